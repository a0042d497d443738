#pragma once
// Display characters and screen attributes of the emulations' cells.
//
// Until the display mapping is built every emulation attribute maps as for a
// session without a mapping (attribute byte 0x70 gives 0x40001, reverse
// white on black; any other byte 7, white on black), except that a 3270
// non-display field attribute maps to 0, black on black. The display table of
// the IBM emulations is theirs (emulation/ibm_common/ibm_screen_copy.h). The display-mapping work
// replaces these in place.

#include "platform/win_types.h"

// Screen attribute of an emulation attribute (low byte the attribute byte,
// the bytes above its extended bits) for a session's emulation type.
DWORD MapAttribute(int emulation_type, DWORD attribute);
// Screen attribute of a VT/HP cell's attribute and colour bytes.
DWORD MapVtHpAttribute(BYTE attribute, BYTE colour);

// Tests: the mapping back to its start-up state.
void Reset_display_mapping();
