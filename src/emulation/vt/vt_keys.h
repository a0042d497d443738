#pragma once
// Keys to bytes for VT sessions: the terminal core's 16-bit key codes turned
// into the sequences a VT100 or VT220 sends, by the screen's cursor-key and
// keypad modes. Vt_key_action decides (a pure function of the record's modes
// and the key); Vt100_key, Vt200_key_7bit and Vt200_key_8bit act on it.
//
// The VT/HP layer reaches these through its parser table (Bind_vt_keys), so
// it never names this library. User-interface thread only.

#include "platform/win_types.h"

#include <string>

struct VtScreen;

// The three key routines, by level and reply form.
enum class VtKeyForm {
    vt100,       // level 1
    vt200_7bit,  // level 2 and up, 7-bit replies
    vt200_8bit,  // level 2 and up, 8-bit replies (c1_8bit)
    xterm,       // the session announced XTERM: the keys of xterm's terminfo
};

struct VtKeyAction {
    enum Kind {
        send,            // bytes to Vt_send_to_host with force_send
        typed,           // the typed-character path (Vthp_send_typed_char)
        block_transfer,  // Enter in edit mode: the block transfer instead of CR
        soft_reset,      // DECSTR key
        hard_reset,      // RIS key
        nothing,         // the key sends nothing in this form or mode
    };
    Kind kind = nothing;
    std::string bytes;
    bool force_send = false;
    // Enter changes what the reformatter shows: it is told before the send.
    bool notes_screen_change = false;
};

// The key codes this file knows by name (scan code in the high byte).
constexpr WORD VT_KEY_BACK_TAB = 0x0F00;
constexpr WORD VT_KEY_KEYPAD_ENTER = 0x1200;
constexpr WORD VT_KEY_SOFT_RESET = 0x1F00;
constexpr WORD VT_KEY_HARD_RESET = 0x2300;
constexpr WORD VT_KEY_F1 = 0x3B00;
constexpr WORD VT_KEY_F10 = 0x4400;
constexpr WORD VT_KEY_HOME = 0x4700;
constexpr WORD VT_KEY_UP = 0x4800;
constexpr WORD VT_KEY_PAGE_UP = 0x4900;
constexpr WORD VT_KEY_LEFT = 0x4B00;
constexpr WORD VT_KEY_RIGHT = 0x4D00;
constexpr WORD VT_KEY_END = 0x4F00;
constexpr WORD VT_KEY_DOWN = 0x5000;
constexpr WORD VT_KEY_PAGE_DOWN = 0x5100;
constexpr WORD VT_KEY_INSERT = 0x5200;
constexpr WORD VT_KEY_DELETE = 0x5300;
constexpr WORD VT_KEY_SHIFT_F1 = 0x5400;  // also F11
constexpr WORD VT_KEY_SHIFT_F10 = 0x5D00; // also F20
// Shift+F1 and Shift+F2 as the VT key tables give them (0xCB00 + the virtual
// key), so that they differ from F11 and F12: an XTERM session sends xterm's
// Shift+F1 and Shift+F2, a VT100 or VT220 its shifted F1 and F2.
constexpr WORD VT_KEY_SHIFT_F1_OWN = 0xCB70;
constexpr WORD VT_KEY_SHIFT_F2_OWN = 0xCB71;
// Ctrl+H as the VT key tables give it (0xCC00 + its virtual key), apart from
// Backspace: BS for an xterm host, Backspace for a VT100 or VT220.
constexpr WORD VT_KEY_CTRL_H_OWN = 0xCC48;
// Ctrl+? (Ctrl and Shift on the slash key): DEL, apart from Ctrl+Backspace.
constexpr WORD VT_KEY_CTRL_QUESTION_OWN = 0xCCBF;
// Keypad keys: BIOS keypad codes, scan code high and the key's character low
// (keypad 0 0x5230 ... keypad 9 0x4939, . 0x532E, - 0x4A2D, + 0x4E2B).

VtKeyAction Vt_key_action(const VtScreen& screen, VtKeyForm form, WORD key);
// The routine of the screen's level and reply form (level 1 or more); the
// xterm form whenever the session announced XTERM, whatever the level.
VtKeyForm Vt_key_form(const VtScreen& screen);

void Vt100_key(VtScreen* screen, WORD key);
void Vt200_key_7bit(VtScreen* screen, WORD key);
void Vt200_key_8bit(VtScreen* screen, WORD key);

// The function-key part of each routine (F1-F10 and shifted F1-F10).
VtKeyAction Vt100_function_key(const VtScreen& screen, WORD key);
VtKeyAction Vt200_function_key_7bit(const VtScreen& screen, WORD key);
VtKeyAction Vt200_function_key_8bit(const VtScreen& screen, WORD key);
// F1-F12 and shifted F3-F10 as xterm sends them (0x5400 and 0x5500 are F11
// and F12 here; Shift+F1 and Shift+F2 come as VT_KEY_SHIFT_F1_OWN and _F2_OWN).
VtKeyAction Xterm_function_key(const VtScreen& screen, WORD key);
