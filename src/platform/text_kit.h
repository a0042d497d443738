#pragma once
// Small text helpers shared by every layer: case-insensitive comparison of
// ASCII letters (file names, protocol tokens, setting names; other bytes and
// units compare exactly, whatever the locale), hexadecimal digits and text,
// and the wiping of secrets before their memory is given back.

#include <cstddef>
#include <string>
#include <string_view>

// Only A-Z and a-z are folded; bytes 0x80 and up and UTF-16 units past
// U+007F compare as they are.
bool Equal_no_case(std::string_view a, std::string_view b);
bool Equal_no_case(std::u16string_view a, std::u16string_view b);
bool Starts_no_case(std::string_view text, std::string_view prefix);
bool Starts_no_case(std::u16string_view text, std::u16string_view prefix);
bool Ends_no_case(std::string_view text, std::string_view ending);
bool Ends_no_case(std::u16string_view text, std::u16string_view ending);
// Whether `part` stands anywhere in `text` (an empty part always does).
bool Contains_no_case(std::string_view text, std::string_view part);
// Wide text against a byte name (a keyword or tag from a table of ours):
// each byte stands for the UTF-16 unit of the same value.
bool Equal_no_case(std::u16string_view text, std::string_view name);
bool Starts_no_case(std::u16string_view text, std::string_view prefix);

// The value 0-15 of an ASCII hexadecimal digit of either case, else -1
// (also for every character outside ASCII).
int Hex_value(char32_t c);
inline bool Is_hex_digit(char32_t c) { return Hex_value(c) >= 0; }
// The digit of the low four bits of `value`.
char Hex_digit(unsigned value, bool upper_case = true);
// Two digits per byte, high half first.
std::string Hex_string(std::string_view bytes, bool upper_case = true);
// The bytes of a text of digit pairs; false (and `out` left empty) for an
// odd count or a character that is not a digit.
bool Hex_bytes(std::string_view text, std::string* out);

// Overwrites with zeros in a way the compiler keeps even when the memory is
// not read again. The string forms wipe the whole allocation (what an
// earlier, longer value left there too) and leave the string empty.
void Wipe_secret(void* data, std::size_t size);
void Wipe_secret(std::string& text);
void Wipe_secret(std::u16string& text);
