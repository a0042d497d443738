#pragma once
// Fixed-width types in the shapes the rest of the program was designed
// around. Widths are those of the 32-bit Windows model (LONG and DWORD are
// 32 bits even though `long` is 64 bits here), so byte images and wire
// records keep their layout.

#include <cstdint>
#include <cstddef>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using BOOL = std::int32_t;
using WCHAR = char16_t;
using HRESULT = std::int32_t;
using COLORREF = std::uint32_t;

// UTF-16 text as the program passes it around.
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;

constexpr WORD MakeWord(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }
constexpr BYTE LowByte(WORD w) { return static_cast<BYTE>(w & 0xFF); }
constexpr BYTE HighByte(WORD w) { return static_cast<BYTE>(w >> 8); }
constexpr WORD LowWord(DWORD d) { return static_cast<WORD>(d & 0xFFFF); }
constexpr WORD HighWord(DWORD d) { return static_cast<WORD>(d >> 16); }
