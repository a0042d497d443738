#pragma once
// The main window's menu: its command ids, the services of other parts of
// the program that decide which items show, and the session helpers that
// label the items. CKelvaraCE::UpdateMenu and the command handler are in
// main_menu.cpp.
//
// User-interface thread only.

#include "foundation/host_config.h"  // ID_EMULATION_PARAMETERS, which the configuration loader posts
#include "platform/ui/menus.h"
#include "platform/ui/ui_types.h"

#include <string>

// Resources of the menu.
constexpr UINT MAIN_MENU_ID = 101;      // the program's own
constexpr UINT SCRIPT_MENU_ID = 233;    // the resource module's scripting popup
constexpr UINT WEB_MENU_ID = 281;       // the resource module's web popup
constexpr UINT STATUS_BAR_ID = 133;

// Command ids.
constexpr UINT ID_TERM_CONNECT = 40007;
constexpr UINT ID_TERM_DISCONNECT = 40008;
constexpr UINT ID_TERM_CLOSE = 40009;
constexpr UINT ID_APP_ABOUT = 40021;
constexpr UINT ID_TERM_EXIT = 40027;
constexpr UINT ID_OPEN_DOCUMENT = 140;
constexpr UINT ID_DISPLAY_TOGGLE = 40072;
constexpr UINT ID_CURRENT_CONFIG = 40078;
constexpr UINT ID_SESSION_SETTINGS = 40079;
constexpr UINT ID_HOST_PROFILES = 40135;
constexpr UINT ID_VIEW_KEYBOARD = 40136;
constexpr UINT ID_LOCAL_SETTINGS = 40156;
constexpr UINT ID_NUMERIC_KEYBOARD = 40157;
constexpr UINT ID_LOCALIZATION = 40159;
constexpr UINT ID_IMPORT_EXPORT = 40161;
constexpr UINT ID_SCRIPT_EDITOR = 40178;
constexpr UINT ID_EXECUTE_SCRIPT = 40179;
constexpr UINT ID_START_CAPTURE = 40181;
constexpr UINT ID_STOP_CAPTURE = 40182;
constexpr UINT ID_CAPTURE_VERIFY = 40183;
constexpr UINT ID_CAPTURE_CURSOR = 40184;
// The web popup's commands (40186-40196) are in web/ui/web_browser_host.h.
constexpr UINT ID_CAPTURE_FIELD_ID = 40197;
constexpr UINT ID_RESOURCE_EDITOR = 40198;
constexpr UINT ID_BROWSER_CLOSED = 40199;
constexpr UINT ID_SCREEN_CAPTURE = 40200;
constexpr UINT ID_MICROPHONE = 40201;
constexpr UINT ID_UPDATE_TELNET = 40202;
constexpr UINT ID_SCREEN_REFORMATTER = 40203;
constexpr UINT ID_SPEAKER_VOLUME = 40204;
constexpr UINT ID_LAUNCH_TAP = 40205;
constexpr UINT ID_KEYBOARD_CREATOR = 40206;
constexpr UINT ID_SCRIPT_DEBUGGER = 40207;
constexpr UINT ID_MODIFY_KEYMAPS = 40208;
constexpr UINT ID_TEST_KEYMAPS = 40209;
constexpr UINT ID_SCREEN_VERIFY = 40210;
constexpr UINT ID_SCRIPT_MANAGER = 40211;
constexpr UINT ID_SESSION_FIRST = 41000;
constexpr UINT ID_SESSION_LAST = 41999;

// What the menu asks of parts of the program that are not built yet, each
// in its least form (nothing there: the item is greyed or removed, the
// command does nothing). A test swaps an entry; Reset_menu_services puts
// the least forms back.
struct MenuServices {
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
