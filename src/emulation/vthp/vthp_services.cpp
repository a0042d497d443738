#include "emulation/vthp/vthp_services.h"

#include "terminal/session_table.h"

#include <new>

VtScreen* Vt_screens[VTHP_SESSIONS] = {};
WORD Vt_pending_block_count = 0;

namespace {

bool valid_index(int index) { return index >= 0 && index < VTHP_SESSIONS; }

}  // namespace

int Init_vthp_layer(int, char**) { return 0; }

void Free_vt_holding_buffer() {}

bool Setup_vthp_session(int index, int type) {
    if (!valid_index(index) || !Session_table[index]) return false;
    if (!Vt_screens[index]) {
        Vt_screens[index] = new (std::nothrow) VtScreen();
        if (!Vt_screens[index]) return false;
    }
    Session_table[index]->emulation_type = type;
    return true;
}

void Shutdown_vthp_session(int index) {
    if (!valid_index(index)) return;
    delete Vt_screens[index];
    Vt_screens[index] = nullptr;
}

void Handle_vthp_host_data(int, const BYTE*, WORD) {}

void Handle_vthp_key(int, WORD) {}

void Send_vt_pending_block() { Vt_pending_block_count = 0; }

void Reset_vthp_services() {
    for (int i = 0; i < VTHP_SESSIONS; ++i) Shutdown_vthp_session(i);
    Vt_pending_block_count = 0;
}

char16_t Vt_display_char(int, BYTE character) { return character; }

void Draw_hp_modes_screen(VtScreen*) {}

void Draw_hp_softkey_screen(VtScreen*) {}

void Show_hp_message_row(VtScreen* screen) {
    if (screen) screen->message_pending = 0;
}

void Report_cursor_private(VtScreen*, int, int) {}
