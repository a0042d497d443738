// The least VT hard reset and field count, until the VT emulation's mode and
// edit-mode parts exist: the record's modes, tab stops, character sets,
// saved cursor and screen to their start values.

#include "emulation/vt/vt_services.h"

#include "emulation/hp/hp_services.h"
#include "emulation/vthp/vthp_layer_services.h"
#include "emulation/vthp/vthp_services.h"
#include "terminal/host_services.h"
#include "terminal/session_table.h"

#include <algorithm>
#include <cstring>

void Vt_hard_reset(VtScreen* screen, bool beep) {
    if (!screen) return;
    if (screen->settings.vt_level != 0 && screen->HP_buffers) {
        Free_hp_buffers(screen->HP_buffers);
        screen->HP_buffers = nullptr;
    }
    Reset_vthp_layer_state(screen);
    screen->cursor_row = 0;
    screen->cursor_column = 0;
    screen->newline_mode = 0;
    screen->cursor_keys_app = 0;
    screen->keypad_app = 0;
    std::memset(screen->tab_stops, 0, sizeof screen->tab_stops);
    for (int column = 8; column < screen->columns; column += 8) screen->tab_stops[column] = 1;
    std::memset(screen->line_attributes, 0, sizeof screen->line_attributes);

    // The soft reset's share.
    Clear_keyboard_lock(screen);
    screen->cursor_visible = 1;
    const int columns = std::max<int>(screen->columns, 1);
    const int rows = std::clamp<int>(GetSessionRows(screen->session), 1, VTHP_SCREEN_CELLS / columns);
    screen->top_margin = 0;
    screen->bottom_margin = static_cast<BYTE>(rows - 1);
    screen->origin_mode = 0;
    screen->keyboard_locked = 0;
    screen->autowrap = 0;
    screen->insert_mode = 0;
    screen->erase_all = 1;
    screen->edit_mode = 0;
    screen->gatm = screen->satm = screen->matm = 1;
    screen->dec13 = 0;
    screen->line_transmit = 0;
    screen->ttm = 1;
    screen->dec53 = 1;
    screen->transmit_now = 1;
    screen->esc_s_sent = 0;
    screen->field_separator = '\r';
    screen->block_terminator = 0;
    screen->mark_enabled = 0;
    screen->mark_row = -1;
    screen->rendition = 0;
    screen->attribute = static_cast<WORD>((GetDefaultColorAttribute() & 0xFF) << 8);
    screen->g_sets[0] = 0;
    screen->g_sets[1] = 15;
    screen->g_sets[2] = 2;
    screen->g_sets[3] = 2;
    screen->gl = screen->gl_locked = &screen->g_sets[0];
    screen->gr = &screen->g_sets[2];
    screen->single_shift = 0;
    screen->cluster_second = 255;
    screen->cluster_count = 0;
    screen->saved_row = 0;
    screen->saved_col = 0;
    screen->saved_rendition = screen->rendition;
    screen->saved_attribute = screen->attribute;
    std::memcpy(screen->saved_g_sets, screen->g_sets, sizeof screen->g_sets);

    Vt_fill_cells(screen, 0, 0, ' ', screen->attribute, rows * columns);
    screen->field_count = 0;
    screen->fields_before_cursor = 0;
    screen->in_field = 0;
    screen->transfer_started = 0;
    if (beep && screen->session == Current_session) Vthp_layer_services().SignalMessageBeep();
}

void Vt_count_fields(VtScreen* screen) {
    if (!screen) return;
    screen->field_count = 0;
    screen->fields_before_cursor = 0;
}
