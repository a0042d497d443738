#pragma once
// The main window's menu command numbers (WM_COMMAND's id), each defined
// once here and named once: the menu, its handler and every part of the
// program that posts a command to the main window (the configuration loader,
// the core's local keys, the web layer, script capture, external control)
// take these names. It sits in the foundation because the configuration
// loader, the lowest of those callers, posts one.
//
// The numbers are fixed: the resource module's popups (the scripting menu
// 233, the web menu 281), external-control clients and recorded key scripts
// use them. A number added here also goes into MENU_COMMAND_NUMBERS below,
// whose check fails the build on a number defined twice.

#include "platform/number_ranges.h"
#include "platform/win_types.h"

// "&Term"
constexpr UINT ID_TERM_CONNECT = 40007;     // Connect: Enter to the session's emulator
constexpr UINT ID_TERM_DISCONNECT = 40008;  // Disconnect, after asking
constexpr UINT ID_TERM_CLOSE = 40009;       // close the session without asking
constexpr UINT ID_APP_ABOUT = 40021;
constexpr UINT ID_TERM_EXIT = 40027;        // the terminate sequence, exit password asked
constexpr UINT ID_FORCED_EXIT = 176;        // the terminate sequence without the password (device management)
constexpr UINT ID_OPEN_DOCUMENT = 140;      // opens the document named by resource string 160
constexpr UINT ID_SCREEN_CAPTURE = 40200;
constexpr UINT ID_LAUNCH_TAP = 40205;
// "C&onfigure"
constexpr UINT ID_HOST_PROFILES = 40135;
constexpr UINT ID_EMULATION_PARAMETERS = 40158;
constexpr UINT ID_SCRIPT_EDITOR = 40178;
constexpr UINT ID_SCREEN_REFORMATTER = 40203;
constexpr UINT ID_KEYBOARD_CREATOR = 40206;
constexpr UINT ID_RESOURCE_EDITOR = 40198;
constexpr UINT ID_LOCALIZATION = 40159;
constexpr UINT ID_MODIFY_KEYMAPS = 40208;
constexpr UINT ID_TEST_KEYMAPS = 40209;
constexpr UINT ID_IMPORT_EXPORT = 40161;
constexpr UINT ID_UPDATE_TELNET = 40202;
constexpr UINT ID_MICROPHONE = 40201;
constexpr UINT ID_SPEAKER_VOLUME = 40204;
// "&View" and the settings
constexpr UINT ID_VIEW_KEYBOARD = 40136;     // lParam 1 hides, 2 shows the emulation keyboard
constexpr UINT ID_NUMERIC_KEYBOARD = 40157;
constexpr UINT ID_DISPLAY_TOGGLE = 40072;
constexpr UINT ID_CURRENT_CONFIG = 40078;
constexpr UINT ID_SESSION_SETTINGS = 40079;
constexpr UINT ID_LOCAL_SETTINGS = 40156;
constexpr UINT ID_SCREEN_VERIFY = 40210;
// The scripting popup (menu 233) and script capture.
constexpr UINT ID_EXECUTE_SCRIPT = 40179;
constexpr UINT ID_START_CAPTURE = 40181;
constexpr UINT ID_STOP_CAPTURE = 40182;
constexpr UINT ID_CAPTURE_VERIFY = 40183;
constexpr UINT ID_CAPTURE_CURSOR = 40184;
constexpr UINT ID_CAPTURE_FIELD_ID = 40197;
constexpr UINT ID_SCRIPT_DEBUGGER = 40207;
constexpr UINT ID_SCRIPT_MANAGER = 40211;
// The web popup (menu 281): its page commands, the page's extra command and
// the five zoom levels (level = id - ID_WEB_ZOOM_FIRST).
constexpr UINT ID_WEB_BACK = 40186;
constexpr UINT ID_WEB_FORWARD = 40187;
constexpr UINT ID_WEB_STOP = 40188;
constexpr UINT ID_WEB_REFRESH = 40189;
constexpr UINT ID_WEB_HOME = 40190;
constexpr UINT ID_WEB_EXTRA = 40191;
constexpr UINT ID_WEB_ZOOM_FIRST = 40192;
constexpr UINT ID_WEB_ZOOM_LAST = 40196;
// Posted by the web layer when a session's browser window closed (lParam: the session).
constexpr UINT ID_BROWSER_CLOSED = 40199;
// One item per configured session: id - ID_SESSION_FIRST is the session.
constexpr UINT ID_SESSION_FIRST = 41000;
constexpr UINT ID_SESSION_LAST = 41999;

inline constexpr NumberRange MENU_COMMAND_NUMBERS[] = {
    Single_number(ID_TERM_CONNECT),      Single_number(ID_TERM_DISCONNECT),
    Single_number(ID_TERM_CLOSE),        Single_number(ID_APP_ABOUT),
    Single_number(ID_TERM_EXIT),         Single_number(ID_FORCED_EXIT),
    Single_number(ID_OPEN_DOCUMENT),     Single_number(ID_SCREEN_CAPTURE),
    Single_number(ID_LAUNCH_TAP),        Single_number(ID_HOST_PROFILES),
    Single_number(ID_EMULATION_PARAMETERS), Single_number(ID_SCRIPT_EDITOR),
    Single_number(ID_SCREEN_REFORMATTER), Single_number(ID_KEYBOARD_CREATOR),
    Single_number(ID_RESOURCE_EDITOR),   Single_number(ID_LOCALIZATION),
    Single_number(ID_MODIFY_KEYMAPS),    Single_number(ID_TEST_KEYMAPS),
    Single_number(ID_IMPORT_EXPORT),     Single_number(ID_UPDATE_TELNET),
    Single_number(ID_MICROPHONE),        Single_number(ID_SPEAKER_VOLUME),
    Single_number(ID_VIEW_KEYBOARD),     Single_number(ID_NUMERIC_KEYBOARD),
    Single_number(ID_DISPLAY_TOGGLE),    Single_number(ID_CURRENT_CONFIG),
    Single_number(ID_SESSION_SETTINGS),  Single_number(ID_LOCAL_SETTINGS),
    Single_number(ID_SCREEN_VERIFY),     Single_number(ID_EXECUTE_SCRIPT),
    Single_number(ID_START_CAPTURE),     Single_number(ID_STOP_CAPTURE),
    Single_number(ID_CAPTURE_VERIFY),    Single_number(ID_CAPTURE_CURSOR),
    Single_number(ID_CAPTURE_FIELD_ID),  Single_number(ID_SCRIPT_DEBUGGER),
    Single_number(ID_SCRIPT_MANAGER),    Single_number(ID_WEB_BACK),
    Single_number(ID_WEB_FORWARD),       Single_number(ID_WEB_STOP),
    Single_number(ID_WEB_REFRESH),       Single_number(ID_WEB_HOME),
    Single_number(ID_WEB_EXTRA),         {ID_WEB_ZOOM_FIRST, ID_WEB_ZOOM_LAST},
    Single_number(ID_BROWSER_CLOSED),    {ID_SESSION_FIRST, ID_SESSION_LAST},
};
static_assert(Ranges_are_disjoint(MENU_COMMAND_NUMBERS), "a menu command number is defined twice");
