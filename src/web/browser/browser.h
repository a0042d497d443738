#pragma once
// CBrowser: the browser host of one web session, as the web-connection layer
// (web/web_connection.h) and the page operations see it. The layer keeps one
// per web session and reaches it only through these operations; the
// concrete host (web/engine/browser_ie.h) shows the pages. What the base does
// itself: the home page, title, popup and UI-refresh flags, scanner mode,
// print buffer, busy count and frame walking.
//
// Called on the user-interface thread. The busy count and the active-element
// tag are guarded by a mutex because a host may touch them from elsewhere.

#include "web/browser/browser_frame.h"
#include "web/browser/browser_settings.h"

#include "platform/win_types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

constexpr int BROWSER_TITLE_SIZE = 100;          // characters kept, the last always 0
constexpr int BROWSER_ACTIVE_TAG_MAX = 499;      // characters of the focused element's start tag
constexpr std::uint32_t PRINT_BUFFER_GROWTH = 4000;  // bytes added beyond what an append needs

// Scanner modes of m_nScannerMode.
constexpr BYTE BROWSER_SCANNER_ENABLED = 0;
constexpr BYTE BROWSER_SCANNER_DISABLED = 1;
constexpr BYTE BROWSER_SCANNER_UNSET = 2;
constexpr BYTE BROWSER_SCANNER_FORWARD_TRIGGER = 3;


// A scan held back for the page: while a page loads (delivered once it has
// loaded, without focusing a field first: replay) or while the scan before
// it still waits for the page's answer (delivered as it came).
struct PendingWebScan {
    std::string data;  // the scan's bytes (a copy)
    int symbology = 0;  // its symbology code
    bool replay = false;
};
// The defaults of the hooks that drop something say so in the log.
void Browser_in_page_action_dropped(CBrowser* browser, int code, const std::u16string& error);
bool Browser_script_link_dropped(int session, const std::string& text);
void Browser_scan_dropped(CBrowser* browser, const PendingWebScan& scan);

// What the browser host asks of the layers above it. The web-connection
// layer binds the entries when it starts; the defaults work without it.
struct BrowserHooks {
    // Asks for the menus and status to be rebuilt at the next web idle pass.
    void (*Request_ui_refresh)() = [] {};
    // Sets the main window caption for the session on display.
    void (*Refresh_caption)() = [] {};
    // Queues an in-page action for the browser, with its error text (code 1).
    void (*Queue_in_page_action)(CBrowser* browser, int code, const std::u16string& error) =
        Browser_in_page_action_dropped;
    // Runs a page's script link (the text after "qvs:") for the session; the
    // script engine's side binds it.
    bool (*Run_web_script)(int session, const std::string& text) = Browser_script_link_dropped;
    // A frame's META tags were read: the session's page hears the device's
    // power and signal state.
    void (*Page_meta_scanned)(int session) = [](int) {};
    // Delivers a held-back scan again.
    void (*Deliver_scan)(CBrowser* browser, const PendingWebScan& scan) = Browser_scan_dropped;
};
// The table in force, and every entry back to its default.
BrowserHooks& Browser_hooks();
void Reset_browser_hooks();

// A key message aimed at a page's window, as the window procedures see keys.
constexpr UINT WEB_WM_KEYDOWN = 0x0100;
constexpr UINT WEB_WM_KEYUP = 0x0101;
constexpr UINT WEB_WM_SYSKEYDOWN = 0x0104;
constexpr UINT WEB_WM_SYSKEYUP = 0x0105;
// lparam: bits 0-15 the repeat count; bit 30 set when the key was down
// already (an auto-repeated press); bit 31 set for a release.
constexpr std::intptr_t WEB_KEY_WAS_DOWN = std::intptr_t{1} << 30;
struct WebKeyMessage {
    UINT message = 0;
    std::uintptr_t wparam = 0;  // the virtual key
    std::intptr_t lparam = 0;
};

class CBrowser {
public:
    CBrowser(int session, bool register_namespaces, bool enhanced_engine);
    virtual ~CBrowser();
    CBrowser(const CBrowser&) = delete;
    CBrowser& operator=(const CBrowser&) = delete;

    virtual int GetBrowserKind() = 0;
    virtual int GetSessionIndex() { return m_nSessionIndex; }
    virtual bool IsReady() { return m_bReady; }
    // Its http and https requests run through the program's engine.
    bool EnhancedEngine() const { return m_bEnhancedEngine; }
    // The page's window (0 none); the window inside it that owns the page's
    // message boxes.
    virtual std::uintptr_t GetControlWindow() = 0;
    virtual std::uintptr_t GetDocumentWindow() = 0;
    // Flags: 2 = no history entry. Post data make the navigation a POST.
    virtual bool NavigateA(const char* url, DWORD flags, const char* target, const BYTE* post, DWORD post_length);
    virtual bool Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post,
                          DWORD post_length) = 0;
    virtual bool NavigateFrameA(const char* frame_path, const char* url);
    virtual bool NavigateFrame(const char* frame_path, const std::u16string& url) = 0;
    // Shows a generated page; with history 0 it takes no history entry.
    virtual bool ShowHtml(const char* html, int history) = 0;
    virtual void ApplySettings() {}
    virtual bool CanStop() { return true; }
    virtual bool Stop() = 0;
    virtual bool Refresh() = 0;
    virtual bool CanGoBack() { return m_bBackAllowed; }
    virtual bool GoBack() = 0;
    virtual bool CanGoForward() { return m_bForwardAllowed; }
    virtual bool GoForward() = 0;
    virtual void DoExtraCommand() {}
    virtual bool IsExtraCommandEnabled() { return false; }
    virtual bool HasHomePage() { return m_bHomeAllowed && !m_pszHomeUrl.empty(); }
    virtual bool GoHome();
    virtual void SetHomePage(const char* url);
    virtual bool IsZoomEnabled() { return m_bZoomAllowed; }
    virtual int GetZoomLevel(bool force) = 0;
    virtual int SetZoomLevel(int level, int flag) = 0;

    bool IsUiUpdatePending() const { return m_bUiUpdatePending; }
    void SetUiUpdatePending() { m_bUiUpdatePending = true; }
    void ClearUiUpdatePending() { m_bUiUpdatePending = false; }
    bool IsOutOfRangePopupShown() const { return m_bOutOfRangePopup; }
    void SetOutOfRangePopupShown(bool shown) { m_bOutOfRangePopup = shown; }
    bool IsLockedPopupShown() const { return m_bLockedPopup; }
    void SetLockedPopupShown(bool shown) { m_bLockedPopup = shown; }

    // Null for an empty title.
    virtual const char16_t* GetTitle();
    virtual void ClearTitle();
    virtual void SetTitle(const std::u16string& title);

    virtual bool Resize() = 0;
    virtual bool Show(bool show) = 0;
    virtual void NotifyKey(WORD) {}
    // Offers a key; true when the page took it. page_handlers_only: only the
    // page's own key handlers may take it.
    virtual bool HandleKey(DWORD key, bool page_handlers_only);
    // Whether a key of the user's, aimed at the page, is taken from it for
    // the terminal's key processing (which offers it back through
    // HandleKey); *drop set: taken and thrown away. Every key message with a
    // virtual key is taken (the keys the host plays itself never come here),
    // an auto-repeated press is dropped.
    virtual bool ShouldInterceptKey(const WebKeyMessage& key, bool* drop);
    // The META of that name on the page (Print_Callback, ...), run with the
    // arguments; false without a main frame.
    virtual bool PerformMetaAction(const char* name, bool all_frames, int least, int most, bool report,
                                   const MetaArguments& arguments);

    // Whether a page at the URL may use what reaches beyond its own page:
    // the start address's host, the access list, the file rule.
    virtual bool IsPageTrusted(const std::string& url);
    // The generated page file the host shows (empty while none).
    virtual std::string OwnPageFile() { return std::string(); }

    void SetBackEnabled(bool enabled);
    void SetForwardEnabled(bool enabled);
    void SetHomeEnabled(bool enabled);
    void SetZoomEnabled(bool enabled);

    void SetScannerMode(int mode) { m_nScannerMode = static_cast<BYTE>(mode); }
    BYTE GetScannerMode() const { return m_nScannerMode; }
    int SetScannerModeFromAction(int code);
    // Queues the in-page action of the stored scanner mode (none while unset).
    void ReapplyScannerMode();

    // Under the mutex; a negative length or one above the limit counts as
    // the limit; a null or empty text or length 0 empties the tag.
    virtual void SetActiveElementTag(const char* text, int length);
    // A console's request for a form element of a frame (path), found by its
    // start tag: focus it (ELEMENT_FOCUS), focus it and set its value, or
    // set the value only. False when the host has no page to look in.
    enum ElementRequest { ELEMENT_FOCUS, ELEMENT_FOCUS_AND_SET, ELEMENT_SET };
    virtual bool RequestElement(const char* /*frame_path*/, const char* /*tag*/, const char* /*value*/,
                                ElementRequest /*kind*/) {
        return false;
    }
    virtual void GetActiveElementTag(char* buffer, std::size_t size);

    // Appends decoded META text to the print buffer (a reset empties it
    // first but keeps its allocation).
    virtual bool AppendPrintData(const char* text, std::uint32_t length, bool reset, bool keep_unknown_escapes);
    // Appends, then prints the whole buffer through a print job of the
    // session; a refused job is reported to the page as a failure.
    virtual bool PrintData(const char* text, std::uint32_t length, bool reset, bool keep_unknown_escapes);
    // The page's print callbacks with "0" (printed) or "1" (failed).
    virtual bool ReportPrintResult(bool success);
    // The kept print data again; the error beep when there is none.
    virtual bool Reprint();
    const std::string& PrintBuffer() const { return m_PrintData; }
    std::size_t PrintBufferCapacity() const { return m_nPrintDataCapacity; }

    virtual CBrowserFrame* GetMainFrame() { return m_pBrowserMainPage.get(); }
    // Depth first, a frame before its children, children before the next
    // sibling; null after the last frame or for a frame not in the tree.
    virtual CBrowserFrame* GetNextFrame(CBrowserFrame* frame);

    virtual void OnClosing(int) {}
    // Deferred work of one idle pass: true while work remains. The base
    // delivers one held-back scan once no page loads and no scan waits for
    // the page's answer, and keeps a progress bar for 5 s after its last
    // update (then takes it down).
    virtual bool DoDeferredWork();

    // ---- Scans for the page
    bool IsNavigating() const { return m_bNavigating; }
    // Held-back scans, oldest first; dropped with the browser.
    void QueuePendingScan(PendingWebScan scan) { m_PendingScans.push_back(std::move(scan)); }
    std::size_t PendingScanCount() const { return m_PendingScans.size(); }
    // A scan's delivery waits for the page's answer (InsertText): the scans
    // after it wait behind it, so they reach the page in order.
    bool IsScanDeliveryPending() const { return m_bScanDeliveryPending; }
    void SetScanDeliveryPending(bool pending) { m_bScanDeliveryPending = pending; }
    // Focuses the active element when it is a text field, else the text
    // field after it (or the first one before it, or the first of the
    // page). The scan data are not used.
    virtual void FocusTextField(const char* /*data*/, int /*length*/, int /*symbology*/) {}
    // Writes the scan into the active text field (appended or replacing,
    // m_bAppendInsertedText). The page answers later: `answer` is called
    // once with whether a field took it. The base has no page: false at once.
    using InsertAnswer = std::function<void(bool taken)>;
    virtual void InsertText(const char* /*data*/, int /*length*/, int /*symbology*/, InsertAnswer answer) {
        if (answer) answer(false);
    }
    // Whether the page on display and every frame of it may use what
    // reaches beyond the page (page_trust.h).
    bool IsShownPageTrusted();
    // Drops the cookies the session's pages set without an expiry (the
    // pages' session cookies); the concrete host owns the cookie store.
    virtual void ExpireSessionCookies() {}

    virtual void BeginBusy();
    virtual void EndBusy(bool force);
    int BusyCount() const;

    // ---- Progress of a page load
    // Shows the bar at position of range (a negative position, range 0 or
    // the progress setting off hide it instead); stamps the time of the
    // update, after which the deferred work hides a bar left standing.
    virtual void ShowProgress(long position, long range);
    virtual void HideProgress();
    bool IsProgressShown() const { return m_bProgressShown; }

    // ---- Enter keys injected into the page
    // Stamps the tick count of an Enter key just sent to the page (a tick of
    // 0 is kept as 0xFFFFFFFF: 0 means none yet).
    void MarkEnterKeyTime();
    // An Enter key was sent at most ms milliseconds ago.
    bool EnterKeyWithin(DWORD ms) const;

    BrowserSettings m_sSettings;

protected:
    const std::string& HomeUrl() const { return m_pszHomeUrl; }
    // The cursor over the page: the busy shape or the arrow. The host draws it.
    virtual void ShowBusyCursor(bool) {}
    // The host's progress bar: drawn at permyriad (0-10000) of the way, or
    // taken down. Without a window of its own the host has none to draw.
    virtual void DrawProgressBar(int /*permyriad*/) {}
    virtual void RemoveProgressBar() {}

    std::unique_ptr<CBrowserFrame> m_pBrowserMainPage;
    int m_nSessionIndex;
    bool m_bReady = false;
    bool m_bEnhancedEngine;
    bool m_bNavigating = false;

private:
    char16_t m_szTitle[BROWSER_TITLE_SIZE] = {};
    bool m_bBackAllowed = true;
    bool m_bForwardAllowed = true;
    bool m_bHomeAllowed = true;
    bool m_bZoomAllowed = true;
    std::string m_pszHomeUrl;
    bool m_bUiUpdatePending = false;
    bool m_bOutOfRangePopup = false;
    bool m_bLockedPopup = false;
    BYTE m_nScannerMode = BROWSER_SCANNER_UNSET;
    std::string m_PrintData;
    std::size_t m_nPrintDataCapacity = 0;
    mutable std::recursive_mutex m_hMutex;
    int m_nBusyCount = 0;
    char m_szActiveElementTag[BROWSER_ACTIVE_TAG_MAX + 1] = {};
    std::deque<PendingWebScan> m_PendingScans;
    bool m_bScanDeliveryPending = false;
    bool m_bProgressShown = false;
    DWORD m_dwProgressTick = 0;
    DWORD m_dwLastEnterTick = 0;
};

// How long a progress bar stays without a further update before the
// deferred work takes it down.
constexpr DWORD PROGRESS_IDLE_LIMIT_MS = 5000;
constexpr int PROGRESS_SCALE = 10000;  // the bar's positions

// Decodes the escapes of META contents into dest (room for the source
// length plus one byte); returns the bytes written, the final 0 not counted.
std::size_t UnescapeMetaText(const char* source, char* dest, bool keep_unknown_escapes);
// 0-15 for a hexadecimal digit, 0 for any other character.
int HexDigitValue(char c);
