/*
 * Masks keys that type characters and writes the others in hex.
 */
#include "session/key_trace.h"

#include <cstdio>

const char* Key_trace_text(std::uint32_t code, char (&buffer)[16]) {
    const std::uint32_t low = code & 0xFFFF;
    // Without the Unicode bit, 0x7F to 0x9F are not characters: 0x41 gives "**", 0x0D gives
    // "0x000d".
    const bool character = (code & KEY_ENTRY_UNICODE) ? low >= 0x20 : (low >= 0x20 && low < 0x7F) || (low >= 0xA0 && low <= 0xFF);
    if (character) return "**";
    std::snprintf(buffer, sizeof buffer, "0x%4.4x", static_cast<unsigned>(code));
    return buffer;
}
