#pragma once
// CBrowser_IE: the browser host of one web session, a Qt WebEngine view in a
// child window of the terminal window. Each session has its own named
// profile under KELVARA_HOME (its own cookies and cache). The view lives on
// the GUI thread: the operations the web-connection layer calls post their
// work as numbered messages into this browser's queue, which runs from the
// GUI thread's event loop in order.
//
// Pages are untrusted: new windows, permission requests, downloads,
// developer tools and the engine's own context menu are refused (the web
// menu shows instead); a file: URL opens only for the program's own page
// file or inside the folder of a start address that is itself a file: URL.

#include "web/browser/browser.h"

#include "platform/ui/ui_types.h"

#include <functional>
#include <memory>
#include <string>

// What the program gives the host: the terminal window (parent of the page's
// window), the status bar for the page's status texts (part 0), and the
// web popup menu shown at a screen position, and the login box of a page
// whose server asks for one (true with the user's entries, false for Cancel).
struct BrowserHostWindows {
    HWND parent = nullptr;
    HWND status_bar = nullptr;
    std::function<void(int session, int x, int y)> show_popup_menu;
    std::function<bool(int session, const std::string& site, const std::string& realm, std::string* user,
                       std::string* password)>
        ask_login;
};

// Whether the window lies in a dialog of the main window: from the window
// up its parents (and a top-level window's owner) to the first window of
// the dialog class or of the class exactly "Dialog", which must be the
// main window or lie under it. False when there is no such dialog.
bool IsMainWindowDialog(HWND window, HWND main_window);

// Clears the HTTP cache and/or the cookies of all four sessions' browser
// profiles (GUI thread); Install_web_profile_purge hands it to the
// web-connection layer, which asks for it at the first web connection.
void PurgeWebProfilesNow(bool cache, bool cookies);
void Install_web_profile_purge();

// Starts the page engine once (GUI thread), the loop then handling the
// system events waiting; the web-connection layer calls it before a
// session's first browser.
void StartWebEngine();

// Where a completed page's source goes once the engine has read it: on at
// once. A test holds it back to let a newer load start before it arrives.
struct PageSourceArrival {
    std::function<void(std::function<void()> apply)> Deliver = [](std::function<void()> apply) { apply(); };
};
// The table in force; bound by assigning it or its entry.
PageSourceArrival& Page_source_arrival();

// Makes the host of a session; null when the page's window cannot be made.
CBrowser* CreateBrowserIE(int session, bool enhanced_engine, const BrowserHostWindows& windows);

// The private folder of the generated page files ($XDG_RUNTIME_DIR/kelvara,
// else $KELVARA_HOME/run), made 0700; empty when it cannot be made private.
std::string WebPageFileFolder();
// The zoom factors of the levels 0-4.
double WebZoomFactor(int level);
