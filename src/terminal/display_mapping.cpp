#include "terminal/display_mapping.h"

WORD Ibm_unicode_table[256];

namespace {

DWORD unmapped(BYTE attribute) { return attribute == 0x70 ? 0x40001 : 7; }

struct TableInit {
    TableInit() { Reset_display_mapping(); }
} table_init;

}  // namespace

DWORD MapAttribute(int, DWORD attribute) { return unmapped(static_cast<BYTE>(attribute & 0xFF)); }

DWORD MapVtHpAttribute(BYTE attribute, BYTE) { return unmapped(attribute); }

void Reset_display_mapping() {
    for (int i = 0; i < 256; ++i) Ibm_unicode_table[i] = static_cast<WORD>(i);
}
