#pragma once
// The main window's menu: its command ids, the services of other parts of
// the program that decide which items show, and the session helpers that
// label the items. CAppMenus::UpdateMenu is in main_menu.cpp, the command
// handler in menu_commands.cpp.
//
// User-interface thread only.

#include "foundation/menu_commands.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_types.h"

#include <string>

// Resources of the menu.
constexpr UINT MAIN_MENU_ID = 101;      // the program's own
constexpr UINT SCRIPT_MENU_ID = 233;    // the resource module's scripting popup
constexpr UINT WEB_MENU_ID = 281;       // the resource module's web popup
constexpr UINT STATUS_BAR_ID = 133;

// The command ids are in foundation/menu_commands.h.

// What the menu asks of parts of the program that are not built yet, each
// in its least form (nothing there: the item is greyed or removed, the
// command does nothing). A test swaps an entry; Reset_menu_services puts
// the least forms back.
struct MenuServices {
    // The working defaults, built in shell/app/main_menu.cpp.
    static MenuServices Defaults();
    bool (*Keyboard_dialog_exists)();
    bool (*Tap_loaded)();
    bool (*Keymap_editor_allowed)();
    bool (*Keymap_tester_allowed)();
    bool (*Stt_can_calibrate_microphone)();
    bool (*Tts_can_calibrate_speaker)();
    int (*Count_menu_scripts)(int session);
    bool (*Scripts_active_on_session)(int session);
    bool (*Capture_active_on_session)(int session);
    bool (*Screen_group_is_current)();
    // Sets the web popup's items for the session.
    void (*Update_web_menu)(int session, HMENU popup);
    // The screen capture of the terminal window into a file.
    bool (*Screen_capture_running)();
    bool (*Open_screen_capture)(const std::u16string& path, HWND window);
    void (*Close_screen_capture)();
    // The desktop's handler opens the document (an absolute path); false
    // when it could not be started.
    bool (*Open_document)(const std::string& path);
};
MenuServices& Menu_services();
void Reset_menu_services();

// The security mark of a session's texts: " (SSH)", " (SSL/TLS)" or empty.
bool IsSessionSsh(int session);
bool IsSessionSsl(int session);

// The number of session items in the menu (0 when there are none).
extern int g_nSessionMenuItems;
void RemoveSessionMenuItems(HMENU menu);
// Returns the current session's text (for status-bar part 1).
std::u16string AddSessionMenuItems(HMENU menu);
