#pragma once
// Display characters and screen attributes of the emulations' cells.
//
// Until the display mapping is built every emulation attribute maps as for a
// session without a mapping (attribute byte 0x70 gives 0x40001, reverse
// white on black; any other byte 7, white on black), and the display table of
// the IBM emulations holds each byte's own value. The display-mapping work
// replaces these in place.

#include "platform/win_types.h"

// 256 display characters by local character byte; entry 32 is the blank.
extern WORD Ibm_unicode_table[256];

// Screen attribute of an emulation attribute (low byte the attribute byte,
// the bytes above its extended bits) for a session's emulation type.
DWORD MapAttribute(int emulation_type, DWORD attribute);
// Screen attribute of a VT/HP cell's attribute and colour bytes.
DWORD MapVtHpAttribute(BYTE attribute, BYTE colour);

// Tests: the table back to identity.
void Reset_display_mapping();
