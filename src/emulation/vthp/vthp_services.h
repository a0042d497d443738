#pragma once
// What the terminal core needs of the VT/HP terminal layer: the per-session
// record it reads, the layer's start-up and the holding buffer, session
// set-up and tear-down, received data, keys and the pending block.
//
// Until the VT/HP layer exists, a session's record starts as an empty screen
// with the cursor at 0,0; received data and keys are dropped and nothing is
// ever pending. The VT/HP layer replaces these functions in place.

#include "platform/win_types.h"

constexpr int VTHP_SESSIONS = 4;

struct VtScreen {
    WORD vt_level = 1;  // 0 HP 700/92, 1 VT100, 2 and up VT220 and later
    BYTE columns = 80;
    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    BYTE block_mode = 0;
    BYTE keyboard_mode = 0;
    BYTE bell_enabled = 1;
    BYTE cursor_visible = 1;
    BYTE screen_size_report_pending = 0;
    char window_title[81] = {};
};

extern VtScreen* Vt_screens[VTHP_SESSIONS];
// Bytes of the current session's pending line or block (sent by the idle loop).
extern WORD Vt_pending_block_count;

// 0 on success; any other status ends the emulation start-up with it.
int Init_vthp_layer(int argument_count, char** arguments);
void Free_vt_holding_buffer();
// Allocates the session's record and stores emulation type 4.
bool Setup_vthp_session(int index, int type);
void Shutdown_vthp_session(int index);

void Handle_vthp_host_data(int index, const BYTE* data, WORD length);
void Handle_vthp_key(int index, WORD key);
void Send_vt_pending_block();

// Tests: frees every record.
void Reset_vthp_services();

// ---- For the connection layer (stand-in): the private screen-size reply a
// host asked for before the session was connected. Until the VT/HP layer
// exists no host can ask, so there is nothing to send.
void Report_screen_size_private(VtScreen* screen);
