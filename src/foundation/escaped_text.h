#pragma once
// Byte strings shown and typed as text: a printer's wake-up string may hold
// control bytes, which a text field shows as "<XX>" (two hexadecimal digits)
// and which the user types the same way (or as "(XX)").
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>

// Writes the bytes as text into `buffer` (`size` units including the 0):
// 0x20-0x7E as they are, every other byte as "<%X%X>". A byte whose text
// does not fit ends the conversion there. Returns the units written (without
// the 0); 0 and an empty text when there is nothing or no room.
int BytesToEscapedText(char16_t* buffer, std::size_t size, const std::uint8_t* bytes, std::size_t count);

// Copies `text` (up to its 0) as bytes into `buffer`, turning two hexadecimal
// digits (either case) between '<' and '>' or between '(' and ')' into the
// byte of that value; stops at the end of the text or after `limit` bytes.
// Returns the number of bytes written.
std::size_t EscapedTextToBytes(std::uint8_t* buffer, const char* text, std::size_t limit);
