#pragma once
// The program's side of the web sessions' browser host: the pages' windows
// go under the terminal window, their status texts into the status bar, and
// the web menu (menu 281) shows where a page was right-clicked.

#include "platform/ui/menus.h"
#include "platform/ui/ui_types.h"

#include <string>

// Sent to the main window by the web engine's pool threads before each
// request: 0 while web requests are to wait for a wireless association, else 1.
constexpr UINT WM_KELVARACE_NETWORK_CHECK = 9467;
// Sent to the main window by a web pool thread whose upstream proxy refused
// the configured login: lParam is a ProxyLoginRequest, the answer 1 for OK,
// 0 for Cancel.
constexpr UINT WM_KELVARACE_PROXY_LOGIN = 9472;

// What WM_KELVARACE_PROXY_LOGIN carries: the proxy and the caller's fields.
struct ProxyLoginRequest {
    std::string proxy;
    std::string* user;
    std::string* password;
};

// The web popup's command numbers: its page commands from 40186 to 40190,
// the page's extra command, and the five zoom levels.
constexpr UINT ID_WEB_BACK = 40186;
constexpr UINT ID_WEB_EXTRA = 40191;
constexpr UINT ID_WEB_ZOOM_FIRST = 40192;
constexpr UINT ID_WEB_ZOOM_LAST = 40196;

// Lets web profiles make browsers from now on. GUI thread, once the
// terminal window and the status bar exist.
void Install_web_browser_host(HWND main_window, HWND terminal_window, HWND status_bar);
// The web popup menu at a screen position; its commands arrive as the main
// window's menu commands. Nothing while a session-monitor console has remote control.
void ShowWebPopupMenu(int session, int x, int y);
// Greys or enables the web popup's items (menu 281) by what the session's
// page allows, and radio-checks its zoom level.
void Update_web_popup(int session, HMENU popup);
