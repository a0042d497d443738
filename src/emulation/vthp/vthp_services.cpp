// Entries of later parts of the VT and HP emulations that the terminal core
// already calls, with the least behaviour until those parts exist: keys send
// their character, a cell byte is its own display character, there are no
// HP local screens and no private cursor report.

#include "emulation/vthp/vthp_services.h"

void Handle_vthp_key(int index, WORD key) {
    VtScreen* screen = Vthp_screen(index);
    // Character keys carry the character in the low byte; special keys (low
    // byte 0) wait for the key layer.
    if (!screen || (key & 0xFF) == 0 || (key >> 8) != 0) return;
    const BYTE character = static_cast<BYTE>(key);
    Key_in_progress = 1;
    Vt_send_to_host(screen, &character, 1, false);
    Key_in_progress = 0;
}

char16_t Vt_display_char(int, BYTE character) { return character; }

void Draw_hp_modes_screen(VtScreen*) {}

void Draw_hp_softkey_screen(VtScreen*) {}

void Show_hp_message_row(VtScreen* screen) {
    if (screen) screen->message_pending = 0;
}

void Report_cursor_private(VtScreen*, int, int) {}

void Report_screen_size_private(VtScreen*) {}
