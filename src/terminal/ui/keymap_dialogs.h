#pragma once
// The key-map editor (template 306) and tester (template 318): two modeless
// dialogs over the model in terminal/keymap_editor.h. The shell opens them
// from its menu, offers every terminal-window key to KeymapCaptureKey and
// gives them their dialog messages from its pre-translation.
//
// User-interface thread only.

#include "foundation/ui/shell_windows.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui_types.h"
#include "platform/win_types.h"

constexpr UINT KEYMAP_EDITOR_DIALOG = 306;
constexpr UINT KEYMAP_TESTER_DIALOG = 318;

// Control ids of both templates.
constexpr int KEYMAP_EMULATION_LIST = 1225;
constexpr int KEYMAP_FUNCTION_LIST = 1226;  // the tester's test list
constexpr int KEYMAP_MAP_BUTTON = 1337;
constexpr int KEYMAP_TEXT_PANEL = 1338;
constexpr int KEYMAP_SHOW_ALL = 1339;
constexpr int KEYMAP_EMULATION_LABEL = 1340;
constexpr int KEYMAP_LIST_LABEL = 1281;
constexpr int KEYMAP_UNDO_BUTTON = 1373;
constexpr int KEYMAP_SKIP_BUTTON = 1374;
constexpr int KEYMAP_TEST_BUTTON = 1375;

// Private messages of the dialogs.
constexpr UINT WM_KEYMAP_REFILL = 1125;    // wParam: a code to select, 0 keeps the selected text
constexpr UINT WM_KEYMAP_DESCRIBE = 1126;
constexpr UINT WM_KEYMAP_END_PROBE = 1127;

extern HWND Keymap_editor_window;
extern HWND Keymap_tester_window;

// What the dialogs need of the shell: its windows and its modifier word.
// Defaults: the shell's registered windows, nothing to clear.
struct KeymapShellHooks {
    HWND (*Main_window)() = GetMainWindowHandle;
    HWND (*Terminal_window)() = GetTerminalWindowHandle;
    // Caps Lock off through the shell's (virtual) caps lock.
    void (*Caps_lock_off)() = [] {};
    // Clears the held and latched modifier bits, and the caps bit when asked,
    // and refreshes the modifier indicator.
    void (*Clear_modifiers)(bool caps_too) = [](bool) {};
};
KeymapShellHooks& Keymap_shell_hooks();

// index: a set index 0-5, or negative for no preselection; code: a key code
// to select.
void OpenKeymapEditor(int index, WORD code);
// False when the save failed and the editor stays open.
bool CloseKeymapEditor(bool save);
void OpenKeymapTester();
void CloseKeymapTester();
bool KeymapCaptureKey(UINT key, WORD modifiers, bool key_up);
// True while a dialog waits for a key (the editor for a key or a probe, the
// tester during a step): the shell then leaves key messages untranslated.
bool Keymap_capture_active();
// The pre-translation's step: true when the open key-map dialog took the
// message as a dialog message.
bool Keymap_dialog_message(MSG* msg);

// Binds the tester's view of the model (Keymap_tester_view).
void Bind_keymap_dialogs();
// Tests: dialogs destroyed, globals and hooks back to their defaults.
void Reset_keymap_dialogs();
