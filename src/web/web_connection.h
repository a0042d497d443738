#pragma once
// The web-connection layer: the rest of the program reaches a session's
// browser only through these functions, by session index (0-3). The layer
// keeps the table of the four browsers, creates and closes them, forwards
// the page operations, runs the web part of the idle loop, handles the web
// session's local keys and keeps the web menu's state. Every operation
// tolerates a session without a browser (0, null, false, or -1 for the zoom
// level). User-interface thread only.

#include "web/browser/browser.h"

#include "platform/win_types.h"

#include <cstdint>
#include <string>

constexpr int WEB_SESSIONS = 4;
constexpr std::size_t WEB_SCRIPT_TEXT_MAX = 1999;     // characters of a page script
constexpr std::size_t WEB_ACTIVE_ELEMENT_MAX = 499;  // characters of the focused element's tag

using WebBrowserFactory = CBrowser* (*)(int session, bool enhanced_engine);
using WebEngineStarter = void (*)();
// What the layer asks of the page host, which binds the entries at start-up.
struct WebConnectionHooks {
    // Makes the concrete browser of a session: null when none can be made
    // (the default makes none, so a web profile ends with "WEB Emulation
    // Not Available"); tests bind a recording fake.
    WebBrowserFactory Make_browser = [](int, bool) -> CBrowser* { return nullptr; };
    // Starts the page engine, once, before a session's first browser and the
    // first purge of the profiles (both need it); the default does nothing.
    WebEngineStarter Start_engine = [] {};
};
WebConnectionHooks& Web_connection_hooks();

void WebConnectionInitialize();
bool CreateWebConnection(int index);
bool CloseWebConnection(int index, bool final_close);
void RestoreBrowserRegistry();
void WebConnectionActivate(int index);
// One idle pass of web work: non-zero while work remains.
int ProcessWebIdle();

CBrowser* WebConnectionBrowser(int index);
bool IsWebBrowserInTable(const CBrowser* browser);

bool WebConnectionResize(int index);
const char16_t* WebConnectionGetTitle(int index);
std::uintptr_t WebConnectionGetControlWindow(int index);
std::uintptr_t WebConnectionGetBrowserWindow(int index);
bool WebConnectionNavigate(int index, const char* url, const char* target, bool make_home);
bool WebConnectionNavigateWide(int index, const std::u16string& url, const char16_t* target);
bool WebConnectionNavigateFrame(int index, const char* frame, const char* url, const BYTE* post, DWORD post_length);
bool WebConnectionShowHtml(int index, const char* html, int history);
void WebConnectionNotifyKey(int index, WORD key);
bool WebConnectionCanStop(int index);
bool WebConnectionCanGoBack(int index);
bool WebConnectionCanGoForward(int index);
bool WebConnectionHasHome(int index);
bool WebConnectionIsExtraCommandEnabled(int index);
bool WebConnectionIsZoomEnabled(int index);
bool WebConnectionStop(int index);
bool WebConnectionRefresh(int index);
bool WebConnectionGoBack(int index);
bool WebConnectionGoForward(int index);
bool WebConnectionGoHome(int index);
void WebConnectionExtraCommand(int index);
int WebConnectionGetZoomLevel(int index);
int WebConnectionSetZoomLevel(int index, int level, int flag);
// The local settings' two scroll-bar values and two pointer values.
void WebConnectionSetScrollBars(int index, int setting_a, int setting_b);
void WebConnectionSetPointerOptions(int index, int value_a, int value_b);

// Page operations of the session on display (Current_session); the leading
// index is not used.
bool WebConnectionRunPageScript(int ignored, const std::u16string& script);
bool WebConnectionPageContainsText(int ignored, const char* text, bool ignore_case, bool all_frames);
bool WebConnectionGetPageTextAfter(int ignored, const char* text, bool ignore_case, bool all_frames, char* buffer,
                                   std::size_t size);
void WebConnectionGetActiveElement(int ignored, char* buffer, std::size_t size);
// A session-monitor console's element requests: false without a browser.
bool WebConnectionFocusElement(int index, const char* frame, const char* element);
bool WebConnectionFocusAndSetElement(int index, const char* frame, const char* element, const char* value);
bool WebConnectionSetElementValue(int index, const char* frame, const char* element, const char* value);

// The web session's key processor (terminal core key codes): true when the
// key was taken.
bool WebConnectionProcessKey(int index, DWORD key, bool local_key);
// A key of the user's aimed at the session's page (its window had it): true
// when it is taken from the page for the terminal's key processing, with
// *drop set when it is taken and thrown away instead. With the Ctrl/Alt
// setting on, the page keeps every key but those typed while Alt or Ctrl is
// held or latched in the shell's modifier state, which its own Shift, Ctrl,
// Alt and Caps Lock keys keep up to date; otherwise the browser decides.
// The page's window puts away the web popup at a key press itself.
bool WebConnectionInterceptKey(int index, const WebKeyMessage& key, bool* drop);
// The same decision before the key is pressed (its shortcut check): the
// modifier state is read, not changed, and nothing is logged.
bool WebConnectionWouldInterceptKey(int index, const WebKeyMessage& key);
// The same two decisions for a browser the caller holds (a page asks about
// itself, whether or not the session table holds it yet); false without one.
bool WebBrowserInterceptKey(CBrowser* browser, const WebKeyMessage& key, bool* drop);
bool WebBrowserWouldInterceptKey(CBrowser* browser, const WebKeyMessage& key);
// The Client Information page of a session, as shown by key 0x1900.
std::string BuildClientInformationPage(int index);
// Sessions with a host profile chosen or a connection under way.
int WebConfiguredSessionCount();
// A print job of the session's page ended: the page's print callbacks.
void WebConnectionReportPrintResult(int index, bool success);

// The state UpdateWebMenu gives the web menu's items (menu 281, ID_WEB_*).
struct WebMenuState {
    bool back = false, forward = false, stop = false, home = false, extra = false, zoom = false;
    int zoom_level = -1;  // radio-checked item: ID_WEB_ZOOM_FIRST + level, none when negative
};
WebMenuState UpdateWebMenu(int index);
// A web menu command for the session; false for an id that is not one.
bool WebConnectionMenuCommand(int index, UINT id);

// Tests: forgets every browser without closing it and restores the defaults.
void ResetWebConnections();
