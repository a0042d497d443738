// Modes, rendition, resets and writing a character. For now: a character is
// written as it is with the current attribute, wrapping at the row's end;
// the cursor save keeps the position, rendition and character sets; the soft
// reset resets only the character sets; the modes are not acted on.

#include "emulation/vt/vt_internal.h"

#include "emulation/vthp/vthp_services.h"
#include "terminal/core_services.h"

#include <algorithm>
#include <cstring>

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

void Vt_save_cursor(VtScreen* screen) {
    screen->saved_row = screen->cursor_row;
    screen->saved_col = screen->cursor_column;
    screen->saved_rendition = screen->rendition;
    screen->saved_attribute = screen->attribute;
    std::memcpy(screen->saved_g_sets, screen->g_sets, sizeof screen->g_sets);
}

void Vt_restore_cursor(VtScreen* screen) {
    const int columns = std::max<int>(screen->columns, 1);
    screen->cursor_row = static_cast<BYTE>(std::min(int{screen->saved_row}, Vt_rows(screen) - 1));
    screen->cursor_column = static_cast<BYTE>(std::min(int{screen->saved_col}, columns - 1));
    screen->rendition = screen->saved_rendition;
    screen->attribute = screen->saved_attribute;
    std::memcpy(screen->g_sets, screen->saved_g_sets, sizeof screen->g_sets);
}

void Vt_soft_reset(VtScreen* screen) { Vt_reset_charsets(screen); }

void Vt_dec_private_mode(VtScreen* screen, int& position, BYTE final) {
    if (final == 'i') {
        Vt_media_copy(screen, position, true);
    } else if (final == 'J' || final == 'K' || final == 'n') {
        int values[VT_MAX_PARAMETERS];
        int count = 0;
        if (!Vt_read_parameters(position + 1, final, values, VT_MAX_PARAMETERS, &count)) return;
        if (final == 'J') Vt_selective_erase_in_display(screen, values[0]);
        else if (final == 'K') Vt_selective_erase_in_line(screen, values[0]);
        else Vt_device_status_report(screen, values[0], true);
    }
}

void Vt_select_rendition(VtScreen*, int) {}
void Vt_select_protection(VtScreen*, int) {}
void Vt_set_ansi_mode(VtScreen*, int, BYTE) {}
void Vt_set_conformance_level(VtScreen*, int, int, bool) {}
void Vt_lock_keyboard(VtScreen* screen) { screen->keyboard_locked = 1; }
void Vt_unlock_keyboard(VtScreen* screen) { screen->keyboard_locked = 0; }

void Vt_select_c1_transmission(VtScreen* screen, int& position) {
    const BYTE final = Host_data_block.data[position++];
    if (final == 'F') screen->settings.c1_8bit = 0;
    else if (final == 'G') screen->settings.c1_8bit = 1;
}

void Vt_scanner_on(VtScreen*) {
    if (Core().Turn_scanner_on) Core().Turn_scanner_on(0);
}
