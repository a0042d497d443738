// The VT hard reset (RIS, the hard-reset key and session set-up): the layer's
// state, the modes the soft reset leaves alone, tab stops and line sizes,
// then the soft reset and a cleared screen. The field count of a block-mode
// transfer waits for the edit-mode work.

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_services.h"
#include "session/config_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

void Vt_hard_reset(VtScreen* screen, bool beep) {
    if (!screen) return;
    // An HP record keeps its buffers: the HP reset that follows uses them.
    if (screen->settings.vt_level != 0 && screen->HP_buffers) {
        Free_hp_buffers(screen->HP_buffers);
        screen->HP_buffers = nullptr;
    }
    Reset_vthp_layer_state(screen);
    Vt_forget_xterm_screens(screen);

    screen->cursor_row = 0;
    screen->cursor_column = 0;
    screen->newline_mode = 0;
    screen->cursor_keys_app = 0;
    screen->keypad_app = 0;
    // xterm's Backspace sends DEL (its terminfo's kbs=^?, DECBKM reset) unless
    // the user configured the Backspace handling (VtBackspaceMode): then the
    // configured swap stays as it is.
    if (Vt_xterm_host(screen) && !Setting_backspace_key(nullptr)) screen->settings.backarrow_del = 1;

    // Stops across the whole table, not only the current width, so that they
    // are there after a later switch to 132 columns.
    std::memset(screen->tab_stops, 0, sizeof screen->tab_stops);
    for (int column = 8; column < VTHP_TAB_STOPS; column += 8) screen->tab_stops[column] = 1;
    std::memset(screen->line_attributes, 0, sizeof screen->line_attributes);

    Vt_soft_reset(screen);
    Vt_cursor_position(screen, 0, 0);
    Vt_erase_in_display(screen, 2);

    screen->field_count = 0;
    screen->fields_before_cursor = 0;
    screen->in_field = 0;
    screen->transfer_started = 0;
    if (beep && screen->session == Current_session) Screen().SignalMessageBeep();
}

