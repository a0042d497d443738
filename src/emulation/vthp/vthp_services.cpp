// Entries of later parts of the VT and HP emulations that the terminal core
// already calls, with the least behaviour until those parts exist: a cell
// byte is its own display character, there are no HP local screens and no
// private cursor report.

#include "emulation/vthp/vthp_services.h"

char16_t Vt_display_char(int, BYTE character) { return character; }

void Draw_hp_modes_screen(VtScreen*) {}

void Draw_hp_softkey_screen(VtScreen*) {}

void Show_hp_message_row(VtScreen* screen) {
    if (screen) screen->message_pending = 0;
}

void Report_cursor_private(VtScreen*, int, int) {}

void Report_screen_size_private(VtScreen*) {}
