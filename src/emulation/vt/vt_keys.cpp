// Keys to bytes for VT sessions (see vt_keys.h). The VT/HP layer's key entry
// calls Vt_key through its parser table with Key_in_progress raised; keys no
// routine maps go back to the layer's typed-character path.
#include "emulation/vt/vt_keys.h"

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "session/reformatter_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"

namespace {

constexpr char ESC = '\x1b';
constexpr char SS3_8BIT = '\x8f';
constexpr char CSI_8BIT = '\x9b';

VtKeyAction send(std::string bytes, bool force) {
    VtKeyAction a;
    a.kind = VtKeyAction::send;
    a.bytes = std::move(bytes);
    a.force_send = force;
    return a;
}

VtKeyAction of_kind(VtKeyAction::Kind kind) {
    VtKeyAction a;
    a.kind = kind;
    return a;
}

// xterm's terminfo describes 7-bit sequences only, so an XTERM session sends
// those whatever reply form the host chose.
std::string ss3(VtKeyForm form) { return form == VtKeyForm::vt200_8bit ? std::string(1, SS3_8BIT) : std::string{ESC, 'O'}; }
std::string csi(VtKeyForm form) { return form == VtKeyForm::vt200_8bit ? std::string(1, CSI_8BIT) : std::string{ESC, '['}; }

// The numbers of "CSI n ~" for F6-F10 and shifted F1-F10 (a VT220's F6-F20;
// 22, 27 and 30 are gaps on its keyboard).
constexpr int kTildeF6[5] = {17, 18, 19, 20, 21};
constexpr int kTildeShifted[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};

// xterm: F5-F12 as "CSI n ~" (16 and 22 are gaps), and shifted F3-F10 (its
// F15-F22) with the Shift modifier parameter 2.
constexpr int kXtermTildeF5[8] = {15, 17, 18, 19, 20, 21, 23, 24};
constexpr const char* kXtermShifted[8] = {"1;2R", "1;2S", "15;2~", "17;2~", "18;2~", "19;2~", "20;2~", "21;2~"};

// Keypad keys: the BIOS code and the final of their application-mode SS3
// sequence. The key's own character is the code's low byte.
struct KeypadKey {
    WORD code;
    char final;
};
constexpr KeypadKey kKeypad[] = {
    {0x5230, 'p'}, {0x4F31, 'q'}, {0x5032, 'r'}, {0x5133, 's'}, {0x4B34, 't'},
    {0x4C35, 'u'}, {0x4D36, 'v'}, {0x4737, 'w'}, {0x4838, 'x'}, {0x4939, 'y'},
    {0x532E, 'n'}, {0x4A2D, 'm'}, {0x4E2B, 'l'},
};
constexpr WORD KEYPAD_PLUS = 0x4E2B;
constexpr char XTERM_KEYPAD_PLUS = 'k';  // a VT220 has a comma key ('l') there

// Keys with a modifier, as the VT key tables give them: Shift with a key the
// tables leave unassigned is 0xCB00 + its virtual key, Ctrl and Alt with the
// cursor and editing keys are their BIOS codes (or 0xCA00 + the virtual key
// where there is none), Ctrl and Alt with F1-F10 0x5E00-0x6700 and
// 0x6800-0x7100. xterm sends them with its modifier parameter: 2 Shift,
// 3 Alt, 5 Ctrl, as "CSI 1 ; m X" for the keys whose plain form ends in a
// letter and "CSI n ; m ~" for the others.
struct ModifiedKey {
    WORD code;
    int number;  // the n of "CSI n ; m ~"; 1 for the letter forms
    char final;  // the letter, or '~'
    int modifier;
};
constexpr int SHIFT = 2, ALT = 3, CTRL = 5;
constexpr ModifiedKey kModified[] = {
    // Shift
    {0xCB26, 1, 'A', SHIFT}, {0xCB28, 1, 'B', SHIFT}, {0xCB27, 1, 'C', SHIFT}, {0xCB25, 1, 'D', SHIFT},
    {0xCB24, 1, 'H', SHIFT}, {0xCB23, 1, 'F', SHIFT}, {0xCB2D, 2, '~', SHIFT}, {0xCB2E, 3, '~', SHIFT},
    {0xCB21, 5, '~', SHIFT}, {0xCB22, 6, '~', SHIFT}, {VT_KEY_SHIFT_F1_OWN, 1, 'P', SHIFT},
    {VT_KEY_SHIFT_F2_OWN, 1, 'Q', SHIFT}, {0xCB7A, 23, '~', SHIFT}, {0xCB7B, 24, '~', SHIFT},
    // Ctrl
    {0x8D00, 1, 'A', CTRL}, {0x9100, 1, 'B', CTRL}, {0x7400, 1, 'C', CTRL}, {0x7300, 1, 'D', CTRL},
    {0x7700, 1, 'H', CTRL}, {0x7500, 1, 'F', CTRL}, {0x9200, 2, '~', CTRL}, {0x9300, 3, '~', CTRL},
    {0x8400, 5, '~', CTRL}, {0x7600, 6, '~', CTRL}, {0x5E00, 1, 'P', CTRL}, {0x5F00, 1, 'Q', CTRL},
    {0x6000, 1, 'R', CTRL}, {0x6100, 1, 'S', CTRL}, {0x6200, 15, '~', CTRL}, {0x6300, 17, '~', CTRL},
    {0x6400, 18, '~', CTRL}, {0x6500, 19, '~', CTRL}, {0x6600, 20, '~', CTRL}, {0x6700, 21, '~', CTRL},
    {0xCC7A, 23, '~', CTRL}, {0xCC7B, 24, '~', CTRL},
    // Alt
    {0x9800, 1, 'A', ALT}, {0xA000, 1, 'B', ALT}, {0x9D00, 1, 'C', ALT}, {0x9B00, 1, 'D', ALT},
    {0xCA24, 1, 'H', ALT}, {0xCA23, 1, 'F', ALT}, {0xA200, 2, '~', ALT}, {0xCA2E, 3, '~', ALT},
    {0xCA21, 5, '~', ALT}, {0xCA22, 6, '~', ALT}, {0x6800, 1, 'P', ALT}, {0x6900, 1, 'Q', ALT},
    {0x6A00, 1, 'R', ALT}, {0x6B00, 1, 'S', ALT}, {0x6C00, 15, '~', ALT}, {0x6D00, 17, '~', ALT},
    {0x6E00, 18, '~', ALT}, {0x6F00, 19, '~', ALT}, {0x7000, 20, '~', ALT}, {0x7100, 21, '~', ALT},
    {0xCA7A, 23, '~', ALT}, {0xCA7B, 24, '~', ALT},
};

// Alt with the letters A-Z: the BIOS codes of the key tables. xterm sends
// ESC and the letter. Alt+E, Alt+H and Alt+S stay keypad Enter and the hard
// and soft reset keys (their codes are the same); the program's own Alt
// commands are taken before a key reaches the session.
constexpr WORD kAltLetters[26] = {0x1E00, 0x3000, 0x2E00, 0x2000, 0x1200, 0x2100, 0x2200, 0x2300, 0x1700,
                                  0x2400, 0x2500, 0x2600, 0x3200, 0x3100, 0x1800, 0x1900, 0x1000, 0x1300,
                                  0x1F00, 0x1400, 0x1600, 0x2F00, 0x1100, 0x2D00, 0x1500, 0x2C00};

bool xterm_modified_key(const VtScreen& screen, WORD key, VtKeyAction* action) {
    for (const ModifiedKey& k : kModified) {
        if (k.code != key) continue;
        std::string bytes = "\x1b[" + std::to_string(k.number) + ";" + std::to_string(k.modifier) + k.final;
        // The function keys go as their plain forms do; the editing keys are
        // always sent, the cursor keys like typed data.
        const bool function = (k.final >= 'P' && k.final <= 'S') || (k.final == '~' && k.number >= 15);
        const bool force = function ? screen.edit_mode != 0 : k.final == '~';
        *action = send(std::move(bytes), force);
        return true;
    }
    if (key == VT_KEY_KEYPAD_ENTER || key == VT_KEY_SOFT_RESET || key == VT_KEY_HARD_RESET) return false;
    for (int letter = 0; letter < 26; ++letter) {
        if (kAltLetters[letter] != key) continue;
        *action = send(std::string{ESC, static_cast<char>('a' + letter)}, false);
        return true;
    }
    return false;
}

// Shift+F1 and Shift+F2 have codes of their own in the VT key tables (F11
// and F12 share the BIOS codes of shifted F1 and F2); a VT100 or VT220 sends
// them as its shifted F1 and F2.
WORD vt_own_code(WORD key) {
    if (key == VT_KEY_SHIFT_F1_OWN) return VT_KEY_SHIFT_F1;
    if (key == VT_KEY_SHIFT_F2_OWN) return VT_KEY_SHIFT_F1 + 0x0100;
    if (key == VT_KEY_CTRL_H_OWN) return 0x08;
    if (key == VT_KEY_CTRL_QUESTION_OWN) return 0x7F;
    return key;
}

bool is_function_key(WORD key) {
    return (key >= VT_KEY_F1 && key <= VT_KEY_F10 && (key & 0xFF) == 0) ||
           (key >= VT_KEY_SHIFT_F1 && key <= VT_KEY_SHIFT_F10 && (key & 0xFF) == 0);
}

// Enter and keypad Enter outside application mode.
VtKeyAction enter(const VtScreen& screen, VtKeyForm form) {
    VtKeyAction a;
    if (form != VtKeyForm::vt100 && screen.edit_mode) {
        a.kind = VtKeyAction::block_transfer;
    } else {
        a = send(screen.newline_mode ? "\r\n" : "\r", false);
    }
    a.notes_screen_change = true;
    return a;
}

VtKeyAction cursor_key(const VtScreen& screen, VtKeyForm form, char final) {
    std::string bytes = screen.cursor_keys_app ? ss3(form) : csi(form);
    bytes += final;
    return send(std::move(bytes), false);
}

// Home and End of an xterm: they follow the cursor-key mode like the arrows.
VtKeyAction xterm_home_end(const VtScreen& screen, char final) {
    std::string bytes = screen.cursor_keys_app ? std::string{ESC, 'O'} : std::string{ESC, '['};
    bytes += final;
    return send(std::move(bytes), false);
}

VtKeyAction editing_key(VtKeyForm form, char digit) {
    if (form == VtKeyForm::vt100) return of_kind(VtKeyAction::typed);
    std::string bytes = csi(form);
    bytes += digit;
    bytes += '~';
    return send(std::move(bytes), true);
}

void act(VtScreen* screen, const VtKeyAction& a) {
    if (a.notes_screen_change) Reformatter().Note_reformatted_screen_change(screen->session);
    switch (a.kind) {
    case VtKeyAction::send:
        Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(a.bytes.data()), static_cast<WORD>(a.bytes.size()),
                        a.force_send);
        break;
    case VtKeyAction::block_transfer:
        Send_block_transfer(screen);
        break;
    case VtKeyAction::soft_reset:
        Vt_soft_reset(screen);
        Vt_scanner_on(screen);
        Vt_mark_repaint(screen);
        break;
    case VtKeyAction::hard_reset:
        Vt_hard_reset(screen, true);
        Vt_scanner_on(screen);
        Vt_mark_repaint(screen);
        break;
    case VtKeyAction::typed:
    case VtKeyAction::nothing:
        break;
    }
}

void run_key(VtScreen* screen, VtKeyForm form, WORD key) {
    if (!screen) return;
    const VtKeyAction a = Vt_key_action(*screen, form, key);
    if (a.kind == VtKeyAction::typed) {
        // A VT100 or VT220 types the key the table's own code stands for.
        Vthp_send_typed_char(screen, form == VtKeyForm::xterm ? key : vt_own_code(key));
        return;
    }
    act(screen, a);
}

// The level picks the key routine: VT100 for level 1, the VT220 routines
// by reply form for level 2 and up; an XTERM host has its own table.
void vt_key(VtScreen* screen, WORD key) {
    if (!screen) return;
    switch (Vt_key_form(*screen)) {
    case VtKeyForm::vt100: Vt100_key(screen, key); break;
    case VtKeyForm::vt200_7bit: Vt200_key_7bit(screen, key); break;
    case VtKeyForm::vt200_8bit: Vt200_key_8bit(screen, key); break;
    case VtKeyForm::xterm: run_key(screen, VtKeyForm::xterm, key); break;
    }
}

}  // namespace

VtKeyForm Vt_key_form(const VtScreen& screen) {
    if (Vt_xterm_host(&screen)) return VtKeyForm::xterm;
    if (screen.settings.vt_level <= 1) return VtKeyForm::vt100;
    return screen.settings.c1_8bit ? VtKeyForm::vt200_8bit : VtKeyForm::vt200_7bit;
}

VtKeyAction Vt100_function_key(const VtScreen&, WORD key) {
    if (key >= VT_KEY_F1 && key <= VT_KEY_F1 + 0x0300) return send(std::string{ESC, 'O', static_cast<char>('P' + ((key - VT_KEY_F1) >> 8))}, true);
    switch (key) {
    case VT_KEY_SHIFT_F1: return send("\x1b", false);
    case VT_KEY_SHIFT_F1 + 0x0100: return send("\x08", false);
    case VT_KEY_SHIFT_F1 + 0x0200: return send("\x0a", false);
    default: return of_kind(VtKeyAction::nothing);
    }
}

VtKeyAction Vt200_function_key_7bit(const VtScreen& screen, WORD key) {
    const bool edit = screen.edit_mode != 0;
    const int index = (key >> 8) - (VT_KEY_F1 >> 8);
    if (key >= VT_KEY_F1 && key <= VT_KEY_F10) {
        if (index < 4) return send(std::string{ESC, 'O', static_cast<char>('P' + index)}, edit);
        if (index == 4) return edit ? send("\x1bOT", true) : of_kind(VtKeyAction::nothing);
        return send("\x1b[" + std::to_string(kTildeF6[index - 5]) + "~", edit);
    }
    const int shifted = (key >> 8) - (VT_KEY_SHIFT_F1 >> 8);
    return send("\x1b[" + std::to_string(kTildeShifted[shifted]) + "~", edit);
}

VtKeyAction Vt200_function_key_8bit(const VtScreen& screen, WORD key) {
    const bool edit = screen.edit_mode != 0;
    const int index = (key >> 8) - (VT_KEY_F1 >> 8);
    std::string bytes;
    if (key >= VT_KEY_F1 && key <= VT_KEY_F10) {
        if (index < 4) {
            bytes = {SS3_8BIT, static_cast<char>('P' + index)};
        } else if (index == 4) {
            if (!edit) return of_kind(VtKeyAction::nothing);
            bytes = {SS3_8BIT, 'T'};
        } else {
            bytes = CSI_8BIT + std::to_string(kTildeF6[index - 5]) + "~";
        }
    } else {
        bytes = CSI_8BIT + std::to_string(kTildeShifted[(key >> 8) - (VT_KEY_SHIFT_F1 >> 8)]) + "~";
    }
    if (edit && screen.block_terminator) bytes += static_cast<char>(screen.block_terminator);
    return send(std::move(bytes), edit);
}

VtKeyAction Xterm_function_key(const VtScreen& screen, WORD key) {
    const bool edit = screen.edit_mode != 0;
    if (key >= VT_KEY_F1 && key <= VT_KEY_F10) {
        const int index = (key >> 8) - (VT_KEY_F1 >> 8);
        if (index < 4) return send(std::string{ESC, 'O', static_cast<char>('P' + index)}, edit);
        return send("\x1b[" + std::to_string(kXtermTildeF5[index - 4]) + "~", edit);
    }
    const int shifted = (key >> 8) - (VT_KEY_SHIFT_F1 >> 8);
    if (shifted < 2) return send("\x1b[" + std::to_string(kXtermTildeF5[6 + shifted]) + "~", edit);
    return send(std::string("\x1b[") + kXtermShifted[shifted - 2], edit);
}

VtKeyAction Vt_key_action(const VtScreen& screen, VtKeyForm form, WORD key) {
    if (form == VtKeyForm::xterm) {
        VtKeyAction modified;
        if (xterm_modified_key(screen, key, &modified)) return modified;
    } else {
        key = vt_own_code(key);
    }
    if (is_function_key(key)) {
        switch (form) {
        case VtKeyForm::vt100: return Vt100_function_key(screen, key);
        case VtKeyForm::vt200_7bit: return Vt200_function_key_7bit(screen, key);
        case VtKeyForm::vt200_8bit: return Vt200_function_key_8bit(screen, key);
        case VtKeyForm::xterm: return Xterm_function_key(screen, key);
        }
    }
    for (const KeypadKey& k : kKeypad) {
        if (k.code != key) continue;
        // Numeric keypad mode: the key's own character, as typed.
        if (!screen.keypad_app) return send(std::string(1, static_cast<char>(key & 0xFF)), false);
        const char final = form == VtKeyForm::xterm && key == KEYPAD_PLUS ? XTERM_KEYPAD_PLUS : k.final;
        return send(ss3(form) + final, true);
    }
    if (form == VtKeyForm::xterm && (key == VT_KEY_HOME || key == VT_KEY_END))
        return xterm_home_end(screen, key == VT_KEY_HOME ? 'H' : 'F');
    // xterm's Ctrl+H is BS, typed, while its Backspace sends DEL.
    if (form == VtKeyForm::xterm && key == VT_KEY_CTRL_H_OWN) return send("\x08", false);
    if (form == VtKeyForm::xterm && key == VT_KEY_CTRL_QUESTION_OWN) return send("\x7f", false);
    switch (key) {
    case 9: return send("\t", false);
    case 13: return enter(screen, form);
    case VT_KEY_KEYPAD_ENTER:
        if (screen.keypad_app) return send(ss3(form) + 'M', true);
        return enter(screen, form);
    case VT_KEY_SOFT_RESET: return of_kind(VtKeyAction::soft_reset);
    case VT_KEY_HARD_RESET: return of_kind(VtKeyAction::hard_reset);
    case VT_KEY_BACK_TAB: return send(csi(form) + 'Z', false);
    case VT_KEY_UP: return cursor_key(screen, form, 'A');
    case VT_KEY_DOWN: return cursor_key(screen, form, 'B');
    case VT_KEY_RIGHT: return cursor_key(screen, form, 'C');
    case VT_KEY_LEFT: return cursor_key(screen, form, 'D');
    case VT_KEY_HOME: return editing_key(form, '1');
    case VT_KEY_INSERT: return editing_key(form, '2');
    case VT_KEY_DELETE: return editing_key(form, '3');
    case VT_KEY_END: return editing_key(form, '4');
    case VT_KEY_PAGE_UP: return editing_key(form, '5');
    case VT_KEY_PAGE_DOWN: return editing_key(form, '6');
    default: return of_kind(VtKeyAction::typed);
    }
}

void Vt100_key(VtScreen* screen, WORD key) { run_key(screen, VtKeyForm::vt100, key); }
void Vt200_key_7bit(VtScreen* screen, WORD key) { run_key(screen, VtKeyForm::vt200_7bit, key); }
void Vt200_key_8bit(VtScreen* screen, WORD key) { run_key(screen, VtKeyForm::vt200_8bit, key); }

// ESC $ and ESC % from an HP host: the VT handlers read the block through
// Host_data_block, so the HP block stands in for it while they run.
static bool hp_device_sequence(VtScreen* screen, BYTE* data, int length, int& position) {
    const HostDataBlock outer = Host_data_block;
    Host_data_block = {data, static_cast<WORD>(length)};
    const bool rfid = data[position] == '$';
    const BYTE final = rfid ? Find_escape_final(screen, position) : Find_escape_final_ext(screen, position);
    if (final != 0) {
        ++position;
        if (rfid) Handle_rfid_sequence(screen, position);
        else Dispatch_private_sequence(screen, position);
    }
    Host_data_block = outer;
    return final != 0;
}

void Bind_vt_keys() {
    Vthp_parsers().Vt_key = vt_key;
    Vthp_parsers().Device_sequence = hp_device_sequence;
    Vthp_parsers().Vt_block_transfer = Send_block_transfer;
    Register_session_module(Bind_vt_keys, nullptr);
}
