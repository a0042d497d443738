#pragma once
// The two tables that turn an 8-bit display character of the emulations into
// the Unicode character the screen shows: one for the IBM (5250/3270)
// emulations, one for VT/HP. Identity until the terminal core loads
// IBMUni.asc and VTUni.asc at start-up; the IBM host tables rewrite entries of
// the IBM table for the display bytes they assign. They live here because the
// terminal core loads them and the emulations read them.
//
// User-interface thread only.

#include "platform/win_types.h"

extern WORD Ibm_unicode_table[256];
extern WORD Vt_unicode_table[256];

// Both tables to identity.
void Reset_unicode_tables();

// The entry of a table for a display character, where values below 0x20
// show as a blank: 0-4 are the screen object's cell markers (nothing, wide
// right half, double width, double height top and bottom), so neither a
// loaded file nor an identity entry can forge one, and the rest are controls,
// which are never shown.
inline WORD Unicode_table_char(const WORD* table, BYTE character) {
    const WORD value = table[character];
    return value < 0x20 ? WORD{0x20} : value;
}
