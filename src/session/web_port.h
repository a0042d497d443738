#pragma once
// The web port: what the terminal core, scripts, devices and the session
// monitor ask of the web sessions. Each entry's default is that of a program
// without a browser: no page, nothing taken. The web layer binds the entries
// at start-up. User-interface thread only.

#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WebPort {
    void (*ProcessWebIdle)() = [] {};
    bool (*CreateWebConnection)(int session) = [](int) { return false; };
    bool (*CloseWebConnection)(int session, bool user_request) = [](int, bool) { return false; };
    // Sends the session's browser to the URL (UTF-8), in the named frame or
    // the whole page, making it the home page when asked: false without a
    // browser or when the navigation could not start.
    bool (*WebConnectionNavigate)(int session, const char* url, const char* target, bool make_home) =
        [](int, const char*, const char*, bool) { return false; };
    // An address from a scan or an action string (UTF-8) for the session's
    // page, under the one scheme rule of scanned addresses: false without a
    // browser; true when the rule refused it (logged) or the navigation started.
    bool (*WebConnectionNavigateScanned)(int session, const std::string& url) =
        [](int, const std::string&) { return false; };
    // An in-page action given by name ("ZUM_BACK", with or without "zum:"),
    // queued for the session's browser: false when the text names none.
    bool (*WebConnectionPerformAction)(int session, const std::u16string& text) =
        [](int, const std::u16string&) { return false; };
    // The page operations the scripts use (texts UTF-8, on the session on
    // display): run a script in the page; whether the page source holds a
    // text; the source after a text (the whole source for an empty text),
    // at most max_length bytes; the focused element's start tag.
    bool (*WebConnectionRunPageScript)(int session, const std::u16string& script) =
        [](int, const std::u16string&) { return false; };
    bool (*WebConnectionPageContainsText)(int session, const char* text, bool ignore_case, bool all_frames) =
        [](int, const char*, bool, bool) { return false; };
    bool (*WebConnectionGetPageTextAfter)(int session, const char* text, bool ignore_case, bool all_frames,
                                          std::string* out, std::size_t max_length) =
        [](int, const char*, bool, bool, std::string*, std::size_t) { return false; };
    std::string (*WebConnectionGetActiveElement)(int session) = [](int) { return std::string(); };
    // A command of the web menu (back, forward, stop, refresh, home, extra,
    // the zoom levels); false for an id that is not one. The menu's state:
    // bit 0 back, 1 forward, 2 stop, 3 home, 4 extra, 5 zoom enabled; the
    // zoom level (0-4, -1 none) in *zoom_level.
    bool (*WebConnectionMenuCommand)(int session, UINT id) = [](int, UINT) { return false; };
    unsigned (*UpdateWebMenu)(int session, int* zoom_level) = [](int, int* zoom_level) {
        if (zoom_level) *zoom_level = -1;
        return 0u;
    };
    // Shutdown: every web connection closed, the browser settings given back.
    void (*RestoreBrowserRegistry)() = [] {};
    // The page's control window, 0 for none.
    std::uintptr_t (*WebConnectionGetControlWindow)(int session) = [](int) -> std::uintptr_t { return 0; };
    // The page's document window (the parent of the buttons over the page),
    // 0 for none.
    std::uintptr_t (*WebConnectionGetBrowserWindow)(int session) = [](int) -> std::uintptr_t { return 0; };
    void (*ShowWebPopup)(int session, const char16_t* text, int show) = [](int, const char16_t*, int) {};
    // The web session's key hook, offered every key first: true when it took it.
    bool (*BuildClientInfoPage)(int session, DWORD key, int flag) = [](int, DWORD, int) { return false; };
    // A print job's result for the session's page (1 success, 0 failure);
    // nothing for a session that is not a web session.
    void (*WebConnectionReportPrintResult)(int session, int success) = [](int, int) {};
    // The session became the shown one; the page's "PowerOn" (a resume) and
    // "BatteryNavigate" (the power supply changed) events; the local
    // settings' scroll-bar and pointer options re-applied to the browser.
    void (*WebConnectionActivate)(int session) = [](int) {};
    void (*WebConnectionPowerOn)(int session) = [](int) {};
    void (*WebConnectionBatteryNavigate)(int session) = [](int) {};
    void (*WebConnectionSetScrollBars)(int session) = [](int) {};
    void (*WebConnectionSetPointerOptions)(int session) = [](int) {};
    // What a session-monitor console asks of a web session (texts UTF-8).
    // Each answers false, doing nothing, for a session without a browser.
    // Navigates the named frame to the URL, with post_data as the POST body
    // when post_length is not 0.
    bool (*WebConnectionNavigateFrame)(int session, const char* frame, const char* url, const BYTE* post_data,
                                       DWORD post_length) =
        [](int, const char*, const char*, const BYTE*, DWORD) { return false; };
    // Scan data for the session's page: non-zero when the page took them
    // (0 also for a session that is not a web session).
    int (*WebConnectionHandleScanData)(int session, const char* data, int length, int symbology, int flag) =
        [](int, const char*, int, int, int) { return 0; };
    // Sends every frame's page of the session to the console again (the
    // sent marks of its cached items reset first when asked).
    bool (*WebConnectionSendPageToMonitor)(int session, bool reset) = [](int, bool) { return false; };
    // The session's cached item of that URL (matched up to any "#"): its
    // content type and data.
    bool (*FindCachedWebItem)(int session, const char* url, std::string* content_type, std::vector<BYTE>* data) =
        [](int, const char*, std::string*, std::vector<BYTE>*) { return false; };
    bool (*WebConnectionFocusElement)(int session, const char* frame, const char* element) =
        [](int, const char*, const char*) { return false; };
    bool (*WebConnectionFocusAndSetElement)(int session, const char* frame, const char* element, const char* value) =
        [](int, const char*, const char*, const char*) { return false; };
    bool (*WebConnectionSetElementValue)(int session, const char* frame, const char* element, const char* value) =
        [](int, const char*, const char*, const char*) { return false; };
    // Starts a script by its link text ("Name(a=1,b='x')", URL-encoded) for
    // the program's own action strings: any script but one started by screen
    // updates; queued for the idle loop while the web layer runs, else at
    // once. The script's name goes to *name when given. False, with a box,
    // when it may not start.
    bool (*RunWebScript)(int session, const char* link, std::string* name) =
        [](int, const char*, std::string*) { return false; };
    // Whether a request of a page or action string for the script of that
    // name (any script when null) still waits for the web layer's idle pass.
    bool (*IsWebScriptRequestQueued)(const char* name) = [](const char*) { return false; };
};

WebPort& Web();
void Bind_web_port(const WebPort& port);
