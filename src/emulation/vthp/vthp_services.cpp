// Entries of the VT and HP emulations that the terminal core calls: the
// display character of a cell byte, and the least behaviour of later parts
// until those parts exist: there is no private cursor report.

#include "emulation/vthp/vthp_services.h"

#include "session/unicode_tables.h"

char16_t Vt_display_char(int, BYTE character) { return Unicode_table_char(Vt_unicode_table, character); }

void Report_cursor_private(VtScreen*, int, int) {}

void Report_screen_size_private(VtScreen*) {}
