#pragma once
// The main-window port: what the core layers need of the application shell
// and its main window, without Qt: the pump, the screen-size and menu
// updates, the host-profile selection, the external-control notices, posted
// messages, the start-up profile and the diagnostics and test-mode steps.
// The session-wide values the shell sets (the install folder, the default
// face, the diagnostics sub-state, the main window's title) are in
// session_values.h.
//
// The defaults are those of a program without a main window: nothing is
// pumped (1), a screen size is not applied (-1: the caller sizes the screen
// object itself), posted messages are kept in Posted_main_window_messages
// and the host-profile selection answers Host_profile_choice. The shell
// binds its table when the main window exists. User-interface thread only.

#include "platform/win_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A box shown without blocking its caller (one a session-monitor console
// asked for). The owner polls it on the user-interface thread; dropping it
// leaves the box up with nobody to hear its answer.
struct ModelessBox {
    virtual ~ModelessBox() = default;
    // True once the user answered: *answer is the button (message box) or
    // 1 OK / 0 cancelled (input box), *text the input box's answer.
    virtual bool Answered(int* answer, std::u16string* text) = 0;
};

// What a session-monitor console is told of a session's emulator object.
struct EmulatorState {
    bool active = false;          // the emulator of the session on the screen
    DWORD screen_option = 1;
    // The on-screen keyboard layout chosen for the session (empty: none).
    std::u16string keyboard_file;
    std::u16string keyboard_name;
};

// The messages of the two windows are in main_window_messages.h and
// terminal_window_messages.h.

// ---- What the defaults keep while there is no main window
// Messages posted while there is no main window.
extern std::vector<unsigned> Posted_main_window_messages;
// Commands posted while there is no main window: command, parameter.
struct PostedCommand {
    unsigned command;
    long parameter;
};
extern std::vector<PostedCommand> Posted_main_window_commands;
// The caps-lock state while there is no main window.
extern bool Main_window_caps_lock;
// The held modifiers while there is no main window: 0x0100 Alt, 0x0200 Ctrl,
// 0x0400 Shift (the bits of the shell's modifier word).
extern WORD Main_window_modifier_keys;
// The answer of the selection while there is no main window (-1: none).
extern int Host_profile_choice;
// The defaults that do more than a line: a plain sleep; Shift, Ctrl, Alt
// and Caps Lock kept in the values above.
void Sleep_on_ui_thread(unsigned milliseconds);
int Track_modifier_without_window(UINT virtual_key, bool key_up, bool sticky_keys);
bool Alt_or_ctrl_held_without_window();

struct MainWindowPort {
    // The main window's pump (flag 0): 0 when the queue is empty, 1 when the
    // program quits or pumping is not allowed.
    int (*Pump)(int flag) = [](int) { return 1; };
    // Sleeps until input may have arrived (a message for the window, a window
    // event) or `milliseconds` passed; false when there is no queue to wait
    // on, and the caller pauses on its own.
    bool (*Wait_for_input)(unsigned milliseconds) = [](unsigned) { return false; };
    // Lets `milliseconds` pass on the user-interface thread (a notice's
    // dwell, a pause between tones or before the next field) while the
    // windows keep painting and the system's events run; posted messages,
    // keys and host data wait for the caller's loop, so nothing runs inside
    // the caller that it is not built for. The default sleeps.
    void (*Pause)(unsigned milliseconds) = Sleep_on_ui_thread;
    void (*Show_cursor_position)() = [] {};
    // Applies the session's screen size (force: even when unchanged); 0 when
    // nothing was done, -1 when there is no main window.
    int (*Apply_screen_size)(int session, int force) = [](int, int) { return -1; };
    // The cells take the session's size now; the layout follows once, at the
    // next display update or posted message. 0 when nothing was to be done,
    // -1 when there is no main window.
    int (*Request_screen_size)(int session) = [](int) { return -1; };
    void (*Update_menu)() = [] {};
    // The host-profile selection (mode, preselected profile, list view): the
    // chosen profile index, negative for none.
    int (*Choose_host_profile)(int mode, int preselected, int list_view) =
        [](int, int, int) { return Host_profile_choice; };
    void (*Notify_connection)(int session, bool connected) = [](int, bool) {};
    void (*Notify_scan_data)(int session, int symbology, const char* text, int length) =
        [](int, int, const char*, int) {};
    void (*Post_message)(unsigned message) = [](unsigned message) { Posted_main_window_messages.push_back(message); };
    // A character typed as from the keyboard: an injected key press posted
    // to the terminal window, so it takes the road of the user's keys.
    void (*Post_injected_character)(WORD character) = [](WORD) {};
    // A private message posted to the terminal window (WM_KELVARACE_BUTTONS_UPDATE).
    void (*Post_terminal_message)(unsigned message, std::uintptr_t wparam) = [](unsigned, std::uintptr_t) {};
    // A private message sent to the terminal window and handled before the
    // call returns: its result, 0 when there is no terminal window.
    std::intptr_t (*Send_terminal_message)(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) =
        [](unsigned, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; };
    // Host profile index to connect at start, or -1; chosen once per session.
    int (*Startup_host_profile)(int index) = [](int) { return -1; };
    // The full-screen modes' input steps: true when the step took the input.
    bool (*Diagnostics_step)() = [] { return false; };
    bool (*Test_mode_step)() = [] { return false; };
    // The diagnostics menu (the caller then sets the diagnostics modal
    // state) and leaving it with the session screen restored.
    void (*Enter_diagnostics)() = [] {};
    void (*Exit_diagnostics)() = [] {};
    // Asks for test mode (access code, then the test state); the results
    // screen, which also ends test mode.
    void (*Prompt_test_mode)() = [] {};
    void (*Show_test_results)() = [] {};
    // A menu command (WM_COMMAND with its parameter) posted to the main window.
    void (*Post_command)(unsigned command, long parameter) = [](unsigned command, long parameter) {
        Posted_main_window_commands.push_back({command, parameter});
    };
    // The on-screen keyboard hidden (0), shown (1) or turned over (2): true
    // when it shows afterwards; false without a main window or keyboard.
    bool (*Show_keyboard)(int mode) = [](int) { return false; };
    // The main window's caps lock: record the wish and set it; read it.
    void (*Set_caps_lock)(bool on) = [](bool on) { Main_window_caps_lock = on; };
    // The main window's caption becomes this text (Main_window_text keeps it).
    void (*Set_title)(const std::u16string& text) = [](const std::u16string&) {};
    bool (*Caps_lock_on)() = [] { return Main_window_caps_lock; };
    // A text asked of the user on the terminal window (the answer replaces
    // *text): 1 answered, 0 cancelled or nobody to ask.
    int (*Input_box)(const std::u16string& prompt, const std::u16string& caption, std::u16string* text,
                     int min_length, int max_length, bool password) =
        [](const std::u16string&, const std::u16string&, std::u16string*, int, int, bool) { return 0; };
    // Boxes on the terminal window that do not block the caller: null when
    // none can be shown. Input boxes take the input-box flags, the number
    // range applying with the number flag.
    std::unique_ptr<ModelessBox> (*Show_modeless_message_box)(const std::u16string& text,
                                                              const std::u16string& caption, UINT style) =
        [](const std::u16string&, const std::u16string&, UINT) {
            return std::unique_ptr<ModelessBox>();
        };
    std::unique_ptr<ModelessBox> (*Show_modeless_input_box)(const std::u16string& prompt,
                                                            const std::u16string& caption,
                                                            const std::u16string& initial, int min_length,
                                                            int max_length, DWORD flags, int min_value,
                                                            int max_value) =
        [](const std::u16string&, const std::u16string&, const std::u16string&, int, int, DWORD, int, int) {
            return std::unique_ptr<ModelessBox>();
        };
    // Makes the session the one shown (as choosing it in the menu does):
    // false when there is no such session or no main window.
    bool (*Set_active_session)(int session) = [](int) { return false; };
    // The session's emulator object: false when the shell made none.
    bool (*Emulator_state)(int session, EmulatorState* state) = [](int, EmulatorState*) { return false; };
    // A message sent to the main window and handled before the call returns
    // (so its parameters may point at the caller's data): its result, 0 when
    // there is no main window.
    std::intptr_t (*Send_message)(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) =
        [](unsigned, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; };
    // A Shift (16), Ctrl (17), Alt (18) or Caps Lock (20) press or release
    // the terminal window did not see (a page's window had it), applied to
    // the shell's modifier state as the terminal window applies its own; a
    // page's key filter then reads that state. 0 when handled, negative for
    // any other key. The default keeps Main_window_modifier_keys: a press
    // holds the modifier, its release lets it go (nothing is latched without
    // the shell), Caps Lock turns Main_window_caps_lock over.
    int (*System_key_check)(UINT virtual_key, bool key_up, bool sticky_keys) = Track_modifier_without_window;
    // Alt or Ctrl held, or latched for the next key (sticky keys), in the
    // shell's modifier state.
    bool (*Alt_or_ctrl_down)() = Alt_or_ctrl_held_without_window;
};

MainWindowPort& Main_window();
void Bind_main_window_port(const MainWindowPort& port);

void Post_main_window_message(unsigned message);
// The host-profile selection (list style from the configuration): the
// chosen profile index, -1 for none.
int SelectHostProfile(int list_style);

// Tests: the values kept above, the session-wide values and the quitting
// flag back to their start-up state.
void Reset_main_window_values();
