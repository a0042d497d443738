// Keys of VT and HP sessions: the layer's key entry with the keyboard-lock
// rules, and the typed-character path that every key routine falls back on.
// The terminal core calls Handle_vthp_key from its key dispatch; the VT and HP
// key routines are reached through the parser table.
#include "emulation/vthp/vthp_internal.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/log.h"
#include "session/config_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"

#include <algorithm>

namespace {

constexpr WORD KEY_SOFT_RESET = 0x1F00;
constexpr WORD KEY_HARD_RESET = 0x2300;
constexpr WORD KEY_KEYPAD_ENTER = 0x1200;
// Ctrl+Space and Ctrl+2 give this code for NUL, since key code 0 means "no key".
constexpr WORD KEY_NUL = 0xCE32;
constexpr BYTE BS = 0x08;
constexpr BYTE DEL = 0x7F;
constexpr unsigned VTHP_KEY_LOG = 0x80080;
// The message line of a refused key, shown in message mode 2.
constexpr const char* KEYBOARD_LOCKED_TEXT = "  Keyboard Locked";
constexpr int KEYBOARD_LOCKED_MODE = 2;

// Raised for the duration of one key, restored after (a key handler may
// re-enter through a wait).
struct KeyInProgress {
    BYTE saved = Key_in_progress;
    KeyInProgress() { Key_in_progress = 1; }
    ~KeyInProgress() { Key_in_progress = saved; }
};

}  // namespace

void Handle_vthp_key(int index, WORD key) {
    VtScreen* screen = Vthp_screen(index);
    if (!screen) return;
    if (screen->keyboard_disabled && key != KEY_SOFT_RESET) return;
    if (Vthp_keyboard_locked(screen) && key != KEY_HARD_RESET && key != KEY_SOFT_RESET) {
        LogLine(1, VTHP_KEY_LOG, "VT: key refused, keyboard locked");
        Vthp_error_beep(screen);
        // The overlay belongs to the screen on show: a session in the
        // background does not take it over.
        if (Vthp_is_current(screen))
            Screen().Display_zoq_message(KEYBOARD_LOCKED_TEXT, nullptr, nullptr, nullptr, KEYBOARD_LOCKED_MODE);
        return;
    }
    // Return sends what the user typed: one transaction.
    if (key == 13) Host_link().StatsCountTransaction(index);
    // The configured Backspace key (VtBackspaceMode with VtBackspaceKey) is
    // Backspace from here on, with DECBKM's swap below.
    WORD backspace_key = 0;
    if (Setting_backspace_key(&backspace_key) && backspace_key != 0 && key == backspace_key) key = BS;
    KeyInProgress raised;
    if (screen->settings.vt_level == 0) Vthp_parsers().Hp_key(screen, key);
    else Vthp_parsers().Vt_key(screen, key);
}

void Vthp_send_typed_char(VtScreen* screen, WORD key) {
    if (!screen) return;
    if (key == KEY_NUL) key = 0;
    else if (key > 0xFF) return;
    BYTE character = static_cast<BYTE>(key);
    if (screen->settings.vt_level == 0) {
        if (screen->caps_mode && character >= 'a' && character <= 'z') character = static_cast<BYTE>(character - 0x20);
        if (screen->caps_mode) {
            if (character == '{') character = '[';
            else if (character == '|') character = '\\';
            else if (character == '}') character = ']';
            else if (character == '`' || character == '~') {
                Vthp_error_beep(screen);
                return;
            }
        }
        if (!screen->remote_mode) Vthp_show_typed_char(screen, character);
        else Vt_send_to_host(screen, &character, 1, false);
        return;
    }
    if (screen->settings.backarrow_del) {
        if (character == BS && !Setting_line_edit_mode()) character = DEL;
        else if (character == DEL) character = BS;
    }
    Vt_send_to_host(screen, &character, 1, false);
}

void Vthp_show_typed_char(VtScreen* screen, BYTE character) {
    if (!screen) return;
    const BYTE block_mode = screen->block_mode;
    screen->block_mode = 1;
    Vt_send_to_host(screen, &character, 1, false);
    screen->block_mode = block_mode;
}

void Vthp_send_plain_key(VtScreen* screen, WORD key) {
    Vthp_send_typed_char(screen, key == KEY_KEYPAD_ENTER ? WORD{13} : key);
}

void Send_vthp_macro(int index, const BYTE* bytes, int length) {
    VtScreen* screen = Vthp_screen(index);
    if (!screen || !bytes || length <= 0) return;
    KeyInProgress raised;
    // Block mode is the HP block mode, or a VT session's edit mode.
    const bool block = screen->settings.vt_level == 0 ? screen->block_mode != 0 : screen->edit_mode != 0;
    const bool raw = block && bytes[0] == 0x1B;
    Vt_send_to_host(screen, bytes, static_cast<WORD>(std::min(length, 0xFFFF)), raw);
    // A typed line that ends in CR is transmitted as Enter would be.
    if (block && !raw && bytes[length - 1] == 0x0D) Vthp_parsers().Vt_block_transfer(screen);
}
