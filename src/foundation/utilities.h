#pragma once
// Small free functions used across the program: text conversion and escaping,
// case-insensitive search, hexadecimal digits, strings of the resource module,
// the program's registry key, the display's colour depth, the choice of a
// fixed-pitch Courier face, creation of a folder path, and the empty function
// that fills "do nothing" slots.
//
// Byte texts here are UTF-8; wide texts are UTF-16. Display and font services
// reach the user interface only through the two seams below, which the UI
// layer fills at start-up; nothing here depends on it.

#include "platform/registry.h"
#include "platform/win_types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// ---- Texts

// A heap UTF-16 copy of a UTF-8 text, zero-filled with room for 10 characters
// more than the text; null for a null text.
std::unique_ptr<char16_t[]> DupToWide(const char* text);

// UTF-8 of a UTF-16 text into buffer: at most size-1 bytes, never part of a
// character, always terminated when size > 0. Returns the bytes stored (no
// 0); with a null buffer, the bytes the whole text needs.
std::size_t WideToBytes(char* buffer, const char16_t* text, std::size_t size);

// Copies bytes, writing each one outside 0x20-0x7E as "<HL>" (its two
// hexadecimal digits), and such a group only while it and a terminating 0
// still fit. When all input fits with a 0 after it, stores the 0 and returns
// the text length plus 1; otherwise stops when the output is full and returns
// the characters stored, without a 0.
int EscapeUnprintable(char* output, std::size_t output_size, const void* bytes, std::size_t length);
// The same into UTF-16 (output_size in characters); the output is empty when
// the count is 0 or less, and terminated only when the count includes the 0.
int EscapeUnprintableToWide(char16_t* output, std::size_t output_size, const void* bytes, std::size_t length);

// Copies a zero-terminated text as bytes, turning "<HH>" and "(HH)" (two
// hexadecimal digits) into the byte of that value; the closing bracket is
// optional. A bracket not followed by two digits is dropped with the digits
// read, and the character that broke the group is read anew. Stops at the
// end of the text or when output_size bytes are written; returns their number
// (no terminating 0).
std::size_t UnescapeHexText(BYTE* output, const char* source, std::size_t output_size);

// 0-15 for 0-9, A-F, a-f; 0 for anything else.
int HexCharValue(int c);

// First case-insensitive match of pattern in text (simple Unicode case
// folding); text itself for a null or empty pattern; null when absent or for a
// null text.
const char16_t* FindTextNoCase(const char16_t* text, const char16_t* pattern);
// The same for byte texts with ASCII case folding; null for a null or empty text.
const char* FindTextNoCaseA(const char* text, const char* pattern);

// ---- Strings of the resource module (resource_strings.h supplies them)

// Longest string the program takes from the resource module.
constexpr std::size_t RESOURCE_STRING_LIMIT = 200;

// The text of a string number, cut to RESOURCE_STRING_LIMIT characters;
// nothing when the module has no such string.
std::optional<std::u16string> LoadResourceString(UINT number);
// The same into target (empty when missing); returns the target's new value.
const std::u16string& LoadResourceString(UINT number, std::u16string& target);

// A text, or a string number of the resource module, where a table or a caller
// may give either. Numbers 1-5000 name strings; 0 (and a null text) is none.
class TextOrStringNumber {
public:
    TextOrStringNumber(const char16_t* text) : text_(text) {}
    TextOrStringNumber(UINT number) : number_(number) {}
    const char16_t* text() const { return text_; }
    UINT number() const { return number_; }

private:
    const char16_t* text_ = nullptr;
    UINT number_ = 0;
};
constexpr UINT MAX_RESOURCE_STRING_NUMBER = 5000;

// Replaces target by a copy of the text, by the resource string of the
// number, or by nothing (empty).
void SetStringFromResource(std::u16string& target, TextOrStringNumber source);

// ---- The program's registry key

// The program's key under HKEY_LOCAL_MACHINE, e.g. u"Software\\Tarnwick\\Telnet".
// The shell sets it at start-up (from resource string 124) before any
// registry helper runs; it lives here because the foundation must not depend
// on the shell. While it is empty the helpers below fail.
extern std::u16string g_ProgramKeyPath;

// Opens g_ProgramKeyPath\subkey (the program key itself for a null or empty
// subkey): opened for KEY_READ, else created when missing with full access.
// The caller closes *key with RegCloseKey.
bool OpenProgramKey(const char16_t* subkey, HKEY* key, DWORD access);
// Clears target, then reads the value (whatever its type, as UTF-16 text up to
// its first 0) of the program key's subkey; false when the key or the value is
// missing.
bool ReadProgramRegistryString(const char16_t* subkey, const char16_t* value_name, std::u16string& target);

// ---- Display and fonts

// Bits per pixel of the display the main window is on; the UI layer installs
// it. Without one (tests, no display) a 24-bit colour display is assumed.
using DisplayDepthProvider = std::function<int()>;
void SetDisplayDepthProvider(DisplayDepthProvider provider);

// 2 when forced (the configuration asks for monochrome), else the display's
// bits per pixel.
int GetDisplayBitsPerPixel(bool force_monochrome);

// One installed font face, as the UI layer's enumeration gives it.
struct FontFace {
    std::string face_name;  // UTF-8
    bool fixed_pitch = false;
};

// Enumeration callback choosing the terminal's default face into *chosen:
// proportional faces are skipped; "Courier" is taken and the enumeration goes
// on; "Courier New" is taken and ends it (so it wins when both exist).
// Returns true to go on, false to stop.
bool CourierFontEnumProc(const FontFace& face, std::string* chosen);

// ---- Files

// Creates every missing folder of a path (`\` or `/` between levels; a
// leading double quote is skipped), each level after the one above it; a
// trailing separator is allowed. A name without a separator needs nothing.
// False as soon as a level cannot be created.
bool CreateDirectoryPath(const char* path);

// ---- Empty operation for unused slots and callbacks.
void NoOperation();

// Tests: the program key, the display provider and the resource source back
// to their initial state.
void ResetUtilitiesForTesting();
