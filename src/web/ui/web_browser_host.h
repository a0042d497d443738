#pragma once
// The program's side of the web sessions' browser host: the pages' windows
// go under the terminal window, their status texts into the status bar, and
// the web menu (menu 281) shows where a page was right-clicked.

#include "platform/ui/menus.h"
#include "platform/ui/ui_types.h"

#include <string>

// What WM_KELVARACE_PROXY_LOGIN (to the main window) carries: the proxy and the caller's fields.
struct ProxyLoginRequest {
    std::string proxy;
    std::string* user;
    std::string* password;
};

// Lets web profiles make browsers from now on. GUI thread, once the
// terminal window and the status bar exist.
void Install_web_browser_host(HWND main_window, HWND terminal_window, HWND status_bar);
// The web popup menu at a screen position; its commands arrive as the main
// window's menu commands. Nothing while a session-monitor console has remote control.
void ShowWebPopupMenu(int session, int x, int y);
// Greys or enables the web popup's items (menu 281) by what the session's
// page allows, and radio-checks its zoom level.
void Update_web_popup(int session, HMENU popup);
