/*
 * Turns key actions into prompts and requests to the main window, and decides which key codes
 * count as configured hot keys. Both disconnecting and leaving the program wait for a Yes in a
 * message box, and any other answer changes nothing. The one piece of state kept here is the last
 * requested caps-lock value, which SetCapsLockState writes and Reset_keyboard_state puts back to
 * -1.
 */
#include "terminal/keyboard_state.h"

#include "foundation/menu_commands.h"
#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/host_session_services.h"
#include "terminal/session_table.h"

#include <string>

int Caps_lock_requested = -1;

void SetCapsLockState(bool on) {
    Caps_lock_requested = on ? 1 : 0;
    Main_window().Set_caps_lock(on);
}

// Reads the window's real state, not Caps_lock_requested, so it works while that is still -1.
void ToggleCapsLock() { SetCapsLockState(!Main_window().Caps_lock_on()); }

bool ConfirmProgramExit() {
    if (ShowPlatformMessageBox(u"Exit emulation?", u"Program Exit Key", MB_YESNO) != IDYES) return false;
    Main_window().Post_command(ID_TERM_EXIT, 0);
    return true;
}

void OpenMainMenu() { Main_window().Post_message(WM_KELVARACE_OPEN_MENU); }

void OpenHostProfiles() { Main_window().Post_command(ID_HOST_PROFILES, 0); }

void ConfirmDisconnectCurrentSession() {
    if (Current_session < 0 || Current_session >= SESSION_TABLE_SIZE) return;
    const SessionRecord* record = Session_table[Current_session];
    const TelnetSession* session = Get_telnet_session(Current_session);
    // Either a host session or a telnet connection with a nonzero state is enough to ask; with
    // neither, the key does nothing.
    if ((!record || record->host_state == 0) && (!session || session->state == 0)) return;
    const std::u16string text =
        u"Are you sure you want to disconnect session " + std::u16string(1, char16_t(u'1' + Current_session)) + u"?";
    if (ShowPlatformMessageBox(text, u"Confirm Disconnect", MB_YESNO) == IDYES) DisconnectCurrentSession();
}

bool HandleConfiguredHotKey(WORD key) {
    // Tested before the second hot key, so when both settings hold the same code the key is only
    // swallowed.
    if (pConfig && pConfig->ShowKeyboardKeyCode != 0 && pConfig->ShowKeyboardKeyCode == key) return true;
    if (pConfig && pConfig->HotKey2Code != 0 && pConfig->HotKey2Code == key) {
        // The second hot key's code turns the on-screen keyboard over.
        Main_window().Show_keyboard(2);
        return true;
    }
    return IsMsrTriggerKey(key);
}

void Reset_keyboard_state() { Caps_lock_requested = -1; }
