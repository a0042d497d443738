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
// Cells of the largest VT/HP screen (28 x 132).
constexpr int VTHP_SCREEN_CELLS = 28 * 132;
constexpr int VTHP_MAX_ROWS = 28;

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
    // Character and attribute byte of each cell (row by row at `columns`),
    // a colour byte per cell and a line attribute per row (2 and 3: the
    // top and bottom of double-height lines, any other non-zero value double
    // width).
    BYTE cells[2 * VTHP_SCREEN_CELLS + 2] = {};
    BYTE colours[VTHP_SCREEN_CELLS] = {};
    WORD line_attributes[VTHP_MAX_ROWS] = {};
    // HP local screen shown over the session: 0 none, 10 modes, 11 soft keys.
    BYTE local_screen = 0;
    BYTE message_pending = 0;  // an HP message row waits to be shown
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

// The display character of a cell's character byte (the layer's character
// conversion); until the VT/HP layer exists, the byte itself.
char16_t Vt_display_char(int index, BYTE character);
// Draw the HP local screens and the pending message row; until the VT/HP
// layer exists there is none to draw.
void Draw_hp_modes_screen(VtScreen* screen);
void Draw_hp_softkey_screen(VtScreen* screen);
void Show_hp_message_row(VtScreen* screen);
// Private cursor report to the host.
void Report_cursor_private(VtScreen* screen, int row, int column);

// Tests: frees every record.
void Reset_vthp_services();
