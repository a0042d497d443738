#pragma once
// Terminal key codes as the traces write them: a key that types a character
// is written "**", so what is typed at a password prompt never reaches a
// log; any other key as its code. Any thread.

#include <cstdint>

// A key-table entry with this bit carries a Unicode character in its low 16 bits.
constexpr std::uint32_t KEY_ENTRY_UNICODE = 0x80000000u;

// Text of a key code for a trace, in `buffer` or a constant.
const char* Key_trace_text(std::uint32_t code, char (&buffer)[16]);
