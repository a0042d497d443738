// Entries of the VT and HP emulations that the terminal core calls: the
// display character of a cell byte, the private cursor report, and the least
// behaviour of later parts until those parts exist: there is no private
// screen-size report.

#include "emulation/vthp/vthp_services.h"

#include "session/session_state.h"
#include "session/unicode_tables.h"

#include <cstdio>

char16_t Vt_display_char(int, BYTE character) { return Unicode_table_char(Vt_unicode_table, character); }

// ESC % row ; column R, 1-based; a host that is not connected hears nothing.
void Report_cursor_private(VtScreen* screen, int row, int column) {
    const SessionRecord* record = Session_record(Current_session);
    if (!screen || !record || record->host_state < 3) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "\x1b%%%d;%dR", row + 1, column + 1);
    Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(text), static_cast<WORD>(length), true);
}

void Report_screen_size_private(VtScreen*) {}
