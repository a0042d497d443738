#pragma once
// UTF-8 <-> UTF-16 conversion and small UTF-16 helpers used by the platform
// layer. Code-page aware conversion lives in the foundation's translators.

#include <cstddef>
#include <string>
#include <string_view>

// Invalid input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a zero-terminated UTF-16 text; 0 for null.
std::size_t WideLength(const char16_t* text);
// Copies at most size-1 units and terminates (size > 0); returns units copied.
std::size_t WideCopy(char16_t* target, std::size_t size, const char16_t* source);
