#include "terminal/display_mapping.h"

namespace {

DWORD unmapped(BYTE attribute) { return attribute == 0x70 ? 0x40001 : 7; }

}  // namespace

DWORD MapAttribute(int emulation_type, DWORD attribute) {
    // A 3270 field attribute with display bits 11 starts a non-display
    // field: its characters are drawn in the background colour.
    constexpr BYTE FIELD = 0x80;
    constexpr BYTE DISPLAY_BITS = 0x0C;
    const BYTE low = static_cast<BYTE>(attribute & 0xFF);
    if (emulation_type == 2 && (low & FIELD) && (low & DISPLAY_BITS) == DISPLAY_BITS) return 0;
    return unmapped(low);
}

DWORD MapVtHpAttribute(BYTE attribute, BYTE) { return unmapped(attribute); }

void Reset_display_mapping() {}
