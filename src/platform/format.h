#pragma once
// printf-style formatting with the conventions the program's format strings
// were written for (the 32-bit Windows C library):
//   - `l` on an integer conversion means 32 bits (%lu, %ld, %lX), `ll` and
//     `I64` mean 64 bits, `I` and `z` mean size_t, `h` means 16 bits;
//   - in a byte-text format, %s and %hs take a byte text (const char*), %ls and
//     %S take UTF-16 text (const char16_t*), converted to UTF-8;
//   - in a UTF-16 format, %s and %ls take UTF-16 text, %hs and %S take a byte
//     text (bytes taken as UTF-8, invalid bytes as U+FFFD);
//   - %c, %hc and %lc/%C follow the same rule for single characters;
//   - a null text argument prints "(null)";
//   - flags, width, precision (also `*`), %d %i %u %x %X %o %c %s %p %e %f %g
//     %a and %% as in C; %n is refused (writes nothing; its pointer argument is skipped);
//   - %p prints the address as upper-case hex digits at full pointer width,
//     as the Windows library does (no "0x", no "(nil)");
//   - `w` is the same as `l`, `I32` means 32 bits, `q` and `j` 64 bits.
// Field widths and precisions saturate at INT_MAX; a total beyond INT_MAX
// returns -1.
// Integer arguments are read as promoted by varargs: `%u` with a 32-bit value,
// `%lu` with a 32-bit value, `%llu` with a 64-bit value.

#include <cstdarg>
#include <cstddef>
#include <string>

// vsnprintf semantics: writes at most size-1 bytes and a terminating 0 when
// size > 0; returns the full length the text would have, or -1 on a bad format.
int FormatV(char* buffer, std::size_t size, const char* format, va_list args);
int Format(char* buffer, std::size_t size, const char* format, ...);

std::string FormatStringV(const char* format, va_list args);
std::string FormatString(const char* format, ...);

// The same for UTF-16 formats; size counts char16_t units.
int FormatWideV(char16_t* buffer, std::size_t size, const char16_t* format, va_list args);
int FormatWide(char16_t* buffer, std::size_t size, const char16_t* format, ...);
std::u16string FormatWideStringV(const char16_t* format, va_list args);
std::u16string FormatWideString(const char16_t* format, ...);
