#pragma once
// The two data-stream parsers above the VT/HP layer. The layer hands each
// host block to the parser of the session's level, and a parser hands the
// rest of a block to the other one when the level changes inside it; the
// resets run the parser's own. The VT and HP emulations bind their entries
// here at start-up (Bind_vt_parser, Bind_hp_parser), so the layer and the
// two parsers never name each other.
//
// Defaults: a block is dropped and a reset does nothing, as for a level no
// parser serves; a key is sent as a typed character; no local screen or
// field exists. User-interface thread only.

#include "platform/win_types.h"

#include <vector>

struct VtScreen;

struct VthpParsers {
    // The working defaults, built in emulation/vthp/vthp_parsers.cpp.
    static VthpParsers Defaults();
    // Parses one block (the layer's join buffer, writable; at most 65,535 bytes).
    void (*Parse_vt)(VtScreen* screen, BYTE* data, int length);
    void (*Parse_hp)(VtScreen* screen, BYTE* data, int length);
    // RIS: the record's modes, tab stops, character sets and screen to their
    // start values; a message beep for the session on the screen when asked.
    void (*Vt_hard_reset)(VtScreen* screen, bool beep);
    // The HP modes, margins and tab stops to their start values and the
    // screen cleared; DC1 sent to the host when asked.
    void (*Reset_hp_terminal)(VtScreen* screen, bool send_answer);
    // Counts the host-delimited fields of a block-mode screen.
    void (*Vt_count_fields)(VtScreen* screen);
    // A key for a VT session (level 1 and up) or an HP session (level 0),
    // with Key_in_progress raised. Default: the typed-character path, with
    // keypad Enter as CR.
    void (*Vt_key)(VtScreen* screen, WORD key);
    void (*Hp_key)(VtScreen* screen, WORD key);
    // An HP ESC & sequence met by the VT parser (ESC & k 0 \ returns the
    // session to HP); position is at the family letter and moves past the
    // sequence. Default: skipped up to its final.
    void (*Hp_ampersand)(VtScreen* screen, BYTE* data, int length, int& position);
    // Work of the idle pass (an HP cursor pause ending). Default: none.
    void (*Idle)();
    // The HP local screens drawn over the session (local modes, softkeys)
    // and the host message row shown as a message. Default: nothing drawn.
    void (*Draw_hp_modes_screen)(VtScreen* screen);
    void (*Draw_hp_softkey_screen)(VtScreen* screen);
    void (*Show_hp_message_row)(VtScreen* screen);
    // Input field n (0 up) of the session's screen. Default: none.
    bool (*Input_field)(int index, int n, BYTE* row, BYTE* column, WORD* length);
    // Blanks the input field under row, column. Default: no field.
    bool (*Clear_field_at)(int index, int row, int column, bool move_cursor);
    // A VT edit-mode session sends its block, as a CR of scanned data asks.
    // Default: nothing sent.
    void (*Vt_block_transfer)(VtScreen* screen);
    // The HP cell at the cursor starts an unprotected field (a scan sent into
    // a format-mode screen is followed by a tab otherwise). Default: true.
    bool (*Hp_cursor_at_field_start)(VtScreen* screen);
    // A device sequence (ESC $ or ESC %) on an HP screen, position at the '$'
    // or '%': the VT device handlers run it and leave position past it. False
    // when `length` comes first (the caller holds the sequence, or drops it
    // when it gave only the hold limit's bytes). Default: passed over up to
    // its first byte from 0x40 up.
    bool (*Device_sequence)(VtScreen* screen, BYTE* data, int length, int& position);
    // A control code an HP host asked for by a device sequence (ESC % c C),
    // run as the HP parser runs it. Default: nothing.
    void (*Hp_control)(VtScreen* screen, BYTE control);
    // The image of the session's HP buffers for a console's screen dump,
    // appended to *image; false (nothing appended) when the record has none.
    bool (*Hp_buffers_image)(const VtScreen* screen, std::vector<BYTE>* image);
};

VthpParsers& Vthp_parsers();
// Every entry back to its default.
void Reset_vthp_parsers();
