#include "terminal/display_mapping.h"

namespace {

DWORD unmapped(BYTE attribute) { return attribute == 0x70 ? 0x40001 : 7; }

}  // namespace

DWORD MapAttribute(int, DWORD attribute) { return unmapped(static_cast<BYTE>(attribute & 0xFF)); }

DWORD MapVtHpAttribute(BYTE attribute, BYTE) { return unmapped(attribute); }

void Reset_display_mapping() {}
