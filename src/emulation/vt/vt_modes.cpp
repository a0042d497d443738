// Modes, rendition, resets and writing a character. For now: a character is
// written as it is with the current attribute, wrapping at the row's end;
// the modes, the cursor save and the soft reset are not acted on.

#include "emulation/vt/vt_internal.h"

#include "emulation/vthp/vthp_services.h"
#include "terminal/core_services.h"

#include <algorithm>

void Vt_put_char(VtScreen* screen, BYTE character) {
    Vt_end_single_shift(screen);
    const int columns = std::max<int>(screen->columns, 1);
    if (screen->cursor_column >= columns) {
        screen->cursor_column = 0;
        Vt_index(screen);
    }
    Vt_write_text(screen, screen->cursor_row, screen->cursor_column, &character, screen->attribute, 1);
    screen->cursor_column = static_cast<BYTE>(screen->cursor_column + 1);
}

BYTE Vt_mask_for_rendition(VtScreen*, BYTE character) { return character; }

void Vt_save_cursor(VtScreen*) {}

void Vt_restore_cursor(VtScreen*) {}

void Vt_soft_reset(VtScreen*) {}

void Vt_dec_private_mode(VtScreen* screen, int& position, BYTE final) {
    if (final == 'i') Vt_media_copy(screen, position, true);
}

void Vt_select_c1_transmission(VtScreen* screen, int& position) {
    const BYTE final = Host_data_block.data[position++];
    if (final == 'F') screen->settings.c1_8bit = 0;
    else if (final == 'G') screen->settings.c1_8bit = 1;
}

void Vt_scanner_on(VtScreen*) {
    if (Core().Turn_scanner_on) Core().Turn_scanner_on(0);
}
