// Entries of the VT and HP emulations that the terminal core calls: the
// display character of a cell byte, the private cursor report, and the least
// behaviour of later parts until those parts exist: there is no private
// screen-size report.

#include "emulation/vthp/vthp_services.h"

#include "foundation/code_page_session.h"
#include "session/session_state.h"
#include "session/unicode_tables.h"

#include <cstdio>

namespace {

// The page the VT Unicode table describes: its bytes 0x80-0xFF are this
// page's characters.
constexpr DWORD TABLE_DISPLAY_CODE_PAGE = 1252;

}  // namespace

char16_t Vt_display_char(int index, BYTE character) {
    // A session shown in another display page (an OEM page with its box
    // drawing, or the page a UTF-8 host's text was converted into) draws its
    // upper bytes as that page says; the table stays the fallback.
    if (character >= 0x80 && index >= 0 && index < SESSION_TABLE_SIZE) {
        const DWORD page = SessionGetDisplayCodePage(index);
        if (page != 0 && page != TABLE_DISPLAY_CODE_PAGE && !SessionIsMultiByte(index)) {
            const char16_t wide = SessionDisplayCharToWide(index, character, 0);
            if (wide >= 0x20 && wide != u'?' && wide != 0xFFFD) return wide;
        }
    }
    return Unicode_table_char(Vt_unicode_table, character);
}

// ESC % row ; column R, 1-based; a host that is not connected hears nothing.
void Report_cursor_private(VtScreen* screen, int row, int column) {
    const SessionRecord* record = Session_record(Current_session);
    if (!screen || !record || record->host_state < 3) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "\x1b%%%d;%dR", row + 1, column + 1);
    Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(text), static_cast<WORD>(length), true);
}

void Report_screen_size_private(VtScreen*) {}
