// The HP terminal reset: the session's HP buffers allocated at the first
// reset (zero-filled) and their cell attributes cleared at later ones, the
// record's HP modes, margins and tab stops to their start values, the
// softkeys and their saved copies to the defaults, the soft reset (keyboard
// unlocked, queue emptied), the screen cleared to NUL cells, and DC1 to the
// host when asked.

#include "emulation/hp/hp_services.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_keyboard.h"
#include "foundation/log.h"
#include "emulation/vthp/vthp_services.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void Reset_hp_terminal(VtScreen* screen, bool send_answer) {
    if (!screen) return;
    Reset_vthp_layer_state(screen);
    if (!screen->HP_buffers) {
        screen->HP_buffers = static_cast<HpBuffers*>(std::calloc(1, sizeof(HpBuffers)));
        if (!screen->HP_buffers) LogLine(3, HP_LOG, "Error during calloc of HP buffers");
        else screen->HP_buffers->size = static_cast<WORD>(sizeof(HpBuffers));
    } else {
        std::memset(screen->HP_buffers->HP_info, 0, sizeof screen->HP_buffers->HP_info);
    }
    Reset_hp_state(screen->session);
    screen->cursor_row = 0;
    screen->cursor_column = 0;
    screen->hp_insert_mode = 0;
    screen->block_mode = screen->format_mode = screen->hp_k_K = screen->hp_x_C = 0;
    screen->modify_all = screen->auto_linefeed = screen->caps_mode = 0;
    screen->hp_reserved = screen->memory_lock = screen->strap_a = screen->strap_b = screen->strap_c = 0;
    screen->page_mode = screen->strap_g = screen->strap_h = screen->strap_n = screen->display_functions = 0;
    screen->remote_mode = screen->modes_key_enabled = screen->message_mode = 1;
    screen->dc1_received = screen->dc1_reply_sent = 0;
    screen->hp_k_bracket = 2;
    screen->hp_return_mode = 3;
    screen->hp_f_mode = 1;
    std::memset(screen->tab_stops, 0, sizeof screen->tab_stops);
    Hp_softkey_defaults(screen->HP_buffers);
    screen->hp_alternate_set = 1;
    Hp_soft_reset(screen);

    screen->left_margin = 0;
    screen->right_margin = static_cast<BYTE>(screen->columns - 1);
    const int columns = std::max<int>(screen->columns, 1);
    const int rows = std::clamp<int>(Vthp_session_rows(screen->session), 1, VTHP_SCREEN_CELLS / columns);
    screen->attribute = static_cast<WORD>((Screen().GetDefaultColorAttribute() & 0xFF) << 8);
    Vt_fill_cells(screen, 0, 0, 0, screen->attribute, rows * columns);
    // The saved copies start as the defaults, with the cleared tab stops and margins.
    Hp_save_softkeys(screen);
    if (send_answer) {
        const BYTE dc1 = 0x11;
        Vt_send_to_host(screen, &dc1, 1, false);
    }
}

