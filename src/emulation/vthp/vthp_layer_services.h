#pragma once
// Every call the VT/HP layer makes outside itself: the host connection, the
// terminal screen and its cursor, beeps and the keyboard's caps lock. Each
// entry starts as the owner's function; tests replace single entries with
// recording fakes and put them back with Reset_vthp_layer_services.
// User-interface thread only.

#include "platform/win_types.h"

struct VthpLayerServices {
    // Connection layer.
    int (*Send_to_host)(int session, bool append_eor, const void* data, int length);
    bool (*Network_is_available)();
    // Terminal screen.
    void (*Clear_screen_and_home)();
    void (*PutScreenLine)(const char* text);
    void (*ShowScreenCursor)();
    void (*HideScreenCursor)();
    void (*Report_session_cursor)(int session);
    bool (*Cursor_in_view)();
    bool (*Cursor_needs_pan)();
    // A character drawn at the screen cursor at once, without a repaint.
    void (*PutScreenCharAttr)(BYTE character, DWORD emulation_attribute);
    // The session's screen size after an 80/132-column switch, and the
    // visible part of the screen (each pointer may be null).
    bool (*UpdateSessionScreenSize)(int session);
    void (*GetScreenView)(BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows);
    // Sounds and keyboard.
    void (*SignalErrorBeep)();
    void (*SignalMessageBeep)();
    void (*SetCapsLockState)(bool on);
    // The pass-through COM port.
    void (*Com_port_close)();
};

VthpLayerServices& Vthp_layer_services();
void Reset_vthp_layer_services();
