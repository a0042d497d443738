/*
 * Implements the part of a browser host that needs no page engine, leaving loading and drawing to
 * overrides in a derived host. Requests to the layers above go through one table of hooks, whose
 * defaults log or ignore them until real ones are bound. Text for the printer is decoded, gathered
 * in a buffer that outlives the job, and sent whole, so it can be printed again. Scans that had to
 * wait, and a progress bar left standing, are dealt with in idle passes, so DoDeferredWork must be
 * called repeatedly. Busy count and active-element tag share one recursive mutex; the other state
 * has no lock.
 */
#include "web/browser/browser.h"

#include "platform/seam_table.h"
#include "web/browser/page_trust.h"

#include "foundation/log.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

void Browser_in_page_action_dropped(CBrowser*, int code, const std::u16string&) {
    LogLine(2, LOG_WEB, "In-page action %d not performed: no web-connection layer", code);
}
bool Browser_script_link_dropped(int, const std::string& text) {
    LogLine(2, LOG_WEB, "Script link not run: %s", text.c_str());
    return false;
}
void Browser_scan_dropped(CBrowser*, const PendingWebScan& scan) {
    LogLine(2, LOG_WEB, "Held-back scan of %u bytes dropped: no web-connection layer", unsigned(scan.data.size()));
}

BrowserHooks& Browser_hooks() { return Seam_table<BrowserHooks>(); }
// Assigning an empty table restores each member's own initializer, so the entries become the
// default functions again, not null pointers.
void Reset_browser_hooks() { Browser_hooks() = {}; }

CBrowser::CBrowser(int session, bool, bool enhanced_engine)
    : m_nSessionIndex(session), m_bEnhancedEngine(enhanced_engine) {
    // The program's own protocol handler is not part of this host: nothing
    // is registered, so construction alone makes the base ready.
    m_bReady = true;
}

// The order matters: EndBusy reads m_bBusyCursor, so the settings are freed after it. During
// destruction virtual calls reach the versions of CBrowser, so a derived host must restore its own
// cursor and bar in its own destructor. The forced EndBusy also calls the UI refresh hook, which
// therefore has to be callable at this point.
CBrowser::~CBrowser() {
    m_bReady = false;
    m_pBrowserMainPage.reset();
    EndBusy(true);
    m_sSettings.Free();
}

// Narrow texts of the program are UTF-8 on this system.
bool CBrowser::NavigateA(const char* url, DWORD flags, const char* target, const BYTE* post, DWORD post_length) {
    if (!IsReady() || !url || !*url) return false;
    // A null target stays null in the wide call, distinct from an empty one. The converted string
    // is a local, so its pointer holds only until Navigate returns.
    const std::u16string wide_target = target ? Utf8ToUtf16(target) : std::u16string();
    return Navigate(Utf8ToUtf16(url), flags, target ? wide_target.c_str() : nullptr, post, post_length);
}

bool CBrowser::NavigateFrameA(const char* frame_path, const char* url) {
    if (!IsReady() || !url || !*url) return false;
    return NavigateFrame(frame_path, Utf8ToUtf16(url));
}

bool CBrowser::GoHome() {
    if (m_pszHomeUrl.empty()) return false;
    // Works on a copy, so the pointer handed on stays valid even if the navigation leads to
    // SetHomePage.
    const std::string url = m_pszHomeUrl;
    return NavigateA(url.c_str(), 0, nullptr, nullptr, 0);
}

void CBrowser::SetHomePage(const char* url) {
    m_pszHomeUrl = url && *url ? url : "";
    Browser_hooks().Request_ui_refresh();
}

const char16_t* CBrowser::GetTitle() { return m_szTitle[0] ? m_szTitle : nullptr; }

void CBrowser::ClearTitle() {
    m_szTitle[0] = 0;
    Browser_hooks().Refresh_caption();
}

void CBrowser::SetTitle(const std::u16string& title) {
    // Room is kept for the final 0: a title of 120 characters is cut to 99, with the terminator at
    // index 99.
    const std::size_t n = std::min<std::size_t>(title.size(), BROWSER_TITLE_SIZE - 1);
    std::copy_n(title.data(), n, m_szTitle);
    m_szTitle[n] = 0;
    m_szTitle[BROWSER_TITLE_SIZE - 1] = 0;
    Browser_hooks().Refresh_caption();
}

bool CBrowser::HandleKey(DWORD key, bool) {
    CBrowserFrame* main = GetMainFrame();
    return main && main->RunKeyHandler(key);
}

bool CBrowser::ShouldInterceptKey(const WebKeyMessage& key, bool* drop) {
    if (drop) *drop = false;
    const bool key_message = key.message == WEB_WM_KEYDOWN || key.message == WEB_WM_KEYUP ||
                             key.message == WEB_WM_SYSKEYDOWN || key.message == WEB_WM_SYSKEYUP;
    if (!key_message || key.wparam == 0) return false;
    const bool down = key.message == WEB_WM_KEYDOWN || key.message == WEB_WM_SYSKEYDOWN;
    const unsigned repeat = static_cast<unsigned>(key.lparam) & 0xFFFFu;
    // Only presses can be dropped. A release also carries the was-down bit, so testing that bit
    // without `down` would throw away every ordinary release.
    if (down && drop && (repeat > 1 || (key.lparam & WEB_KEY_WAS_DOWN))) *drop = true;
    return true;
}

bool CBrowser::PerformMetaAction(const char* name, bool all_frames, int least, int most, bool report,
                                 const MetaArguments& arguments) {
    CBrowserFrame* main = GetMainFrame();
    return main && main->PerformActionIfMetaExists(name, all_frames, least, most, report, arguments);
}

bool CBrowser::IsPageTrusted(const std::string& url) {
    return IsTrustedPageUrl(url, m_pszHomeUrl, m_sSettings, OwnPageFile());
}

// A single untrusted frame makes the whole page untrusted, and so does having no main frame.
bool CBrowser::IsShownPageTrusted() {
    CBrowserFrame* main = GetMainFrame();
    if (!main) return false;
    for (CBrowserFrame* frame = main; frame; frame = GetNextFrame(frame))
        if (!frame->IsTrusted()) return false;
    return true;
}

bool CBrowser::DoDeferredWork() {
    if (!m_bNavigating && !m_bScanDeliveryPending && !m_PendingScans.empty()) {
        // One a pass, taken off the queue before it is delivered.
        const PendingWebScan scan = std::move(m_PendingScans.front());
        // The entry leaves the queue before the hook runs, so the hook may queue further scans or
        // mark a delivery pending without disturbing the one in hand. The result is true even if
        // that was the last scan; the next pass finds out whether work remains.
        m_PendingScans.pop_front();
        Browser_hooks().Deliver_scan(this, scan);
        return true;
    }
    if (!m_bProgressShown) return false;
    // A bar whose load went quiet (no further progress, no end) goes away.
    if (DWORD(GetTickCount() - m_dwProgressTick) < PROGRESS_IDLE_LIMIT_MS) return true;
    HideProgress();
    return false;
}

void CBrowser::ShowProgress(long position, long range) {
    if (position < 0 || range <= 0 || !m_sSettings.m_bShowProgress) {
        HideProgress();
        return;
    }
    if (!GetControlWindow()) {
        // No window to draw in: whatever bar there was goes.
        RemoveProgressBar();
        m_bProgressShown = false;
        return;
    }
    if (!m_bProgressShown) LogLine(0, LOG_WEB, "Progress bar shown");
    m_bProgressShown = true;
    m_dwProgressTick = GetTickCount();
    // Multiplies in 64 bits, since a large position times 10000 can overflow a 32-bit long.
    // Position 512 of 2048 gives 2500; 300 of 200 would give 15000 and is capped at 10000.
    const long long permyriad = std::min<long long>(static_cast<long long>(position) * PROGRESS_SCALE / range,
                                                    PROGRESS_SCALE);
    DrawProgressBar(static_cast<int>(permyriad));
}

void CBrowser::HideProgress() {
    if (!m_bProgressShown) return;
    m_bProgressShown = false;
    LogLine(0, LOG_WEB, "Progress bar hidden");
    RemoveProgressBar();
}

void CBrowser::MarkEnterKeyTime() {
    const DWORD now = GetTickCount();
    // The substitute for tick 0 lies one millisecond earlier, so EnterKeyWithin, which subtracts
    // with wraparound, is off by just 1 ms.
    m_dwLastEnterTick = now ? now : 0xFFFFFFFFu;
}

bool CBrowser::EnterKeyWithin(DWORD ms) const {
    if (m_dwLastEnterTick == 0) return false;
    return DWORD(GetTickCount() - m_dwLastEnterTick) <= ms;
}

void CBrowser::SetBackEnabled(bool enabled) {
    m_bBackAllowed = enabled;
    Browser_hooks().Request_ui_refresh();
}
void CBrowser::SetForwardEnabled(bool enabled) {
    m_bForwardAllowed = enabled;
    Browser_hooks().Request_ui_refresh();
}
void CBrowser::SetHomeEnabled(bool enabled) {
    m_bHomeAllowed = enabled;
    Browser_hooks().Request_ui_refresh();
}
void CBrowser::SetZoomEnabled(bool enabled) {
    m_bZoomAllowed = enabled;
    Browser_hooks().Request_ui_refresh();
}

// The codes mirror those SetScannerModeFromAction stores: 18 enables, 19 disables, 47 forwards the
// trigger. The two methods must change together.
void CBrowser::ReapplyScannerMode() {
    if (m_nScannerMode == BROWSER_SCANNER_ENABLED) Browser_hooks().Queue_in_page_action(this, 18, {});
    else if (m_nScannerMode == BROWSER_SCANNER_DISABLED) Browser_hooks().Queue_in_page_action(this, 19, {});
    else if (m_nScannerMode == BROWSER_SCANNER_FORWARD_TRIGGER) Browser_hooks().Queue_in_page_action(this, 47, {});
}

// Sends everything gathered so far, so without `reset` the text of earlier calls is printed again
// ahead of the new text. The buffer is kept when the job is refused, which leaves Reprint
// something to send.
bool CBrowser::PrintData(const char* text, std::uint32_t length, bool reset, bool keep_unknown_escapes) {
    if (!AppendPrintData(text, length, reset, keep_unknown_escapes)) return false;
    const int session = GetSessionIndex();
    if (!Devices().Open_print_job(session)) {
        ReportPrintResult(false);
        return false;
    }
    const bool printed =
        Devices().Print_job_data(session, reinterpret_cast<const BYTE*>(m_PrintData.data()), int(m_PrintData.size()));
    Devices().Close_print_job(session);
    return printed;
}

bool CBrowser::ReportPrintResult(bool success) {
    MetaArguments arguments{};
    arguments[0] = success ? "0" : "1";
    bool result = false;
    // Every name is tried, with no stop at the first one found, so a page may define several of
    // these callbacks.
    for (const char* name : {"Print_Callback", "Print_Complete", "ZebraLabel_Complete", "PLSeriesLabel_Complete"})
        result = PerformMetaAction(name, true, 0, 1, true, arguments);
    return result;
}

bool CBrowser::Reprint() {
    if (m_PrintData.empty()) {
        Screen().SignalErrorBeep();
        return false;
    }
    // Length 0 without a reset makes AppendPrintData return at once, leaving the buffer as it was,
    // so PrintData sends the earlier content unchanged.
    return PrintData("", 0, false, false);
}

// Other codes leave the mode alone. The code is handed back unchanged, so the call can sit inside
// an expression that passes it on.
int CBrowser::SetScannerModeFromAction(int code) {
    if (code == 18) m_nScannerMode = BROWSER_SCANNER_ENABLED;
    else if (code == 19) m_nScannerMode = BROWSER_SCANNER_DISABLED;
    else if (code == 47) m_nScannerMode = BROWSER_SCANNER_FORWARD_TRIGGER;
    return code;
}

void CBrowser::SetActiveElementTag(const char* text, int length) {
    std::lock_guard<std::recursive_mutex> lock(m_hMutex);
    if (!text || !*text || length == 0) {
        m_szActiveElementTag[0] = 0;
        return;
    }
    std::size_t n = length < 0 || length > BROWSER_ACTIVE_TAG_MAX ? BROWSER_ACTIVE_TAG_MAX
                                                                   : static_cast<std::size_t>(length);
    // Shortens the count to the text's real end, so the copy never reads past its terminator. With
    // the limit of 499 the final 0 still fits in the 500-byte array.
    n = strnlen(text, n);
    std::memcpy(m_szActiveElementTag, text, n);
    m_szActiveElementTag[n] = 0;
}

void CBrowser::GetActiveElementTag(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    std::lock_guard<std::recursive_mutex> lock(m_hMutex);
    std::strncpy(buffer, m_szActiveElementTag, size);
    // strncpy writes no terminator when the tag fills the buffer, so the last byte is set here.
    buffer[size - 1] = 0;
}

bool CBrowser::AppendPrintData(const char* text, std::uint32_t length, bool reset, bool keep_unknown_escapes) {
    if (reset) m_PrintData.clear();
    // Returns before `text` is looked at, so a null text is fine with length 0, and a reset with
    // length 0 simply empties the buffer.
    if (length == 0) return true;
    if (m_PrintData.size() + length >= m_nPrintDataCapacity) {
        // Extra room spares a reallocation on each small append: 100 bytes into a new buffer set
        // the capacity to 4100.
        m_nPrintDataCapacity = m_PrintData.size() + length + PRINT_BUFFER_GROWTH;
        m_PrintData.reserve(m_nPrintDataCapacity);
    }
    // The escapes only ever shorten the text.
    const std::string source(text, strnlen(text, length));
    std::string decoded(source.size() + 1, '\0');
    // Takes the length from the decoder instead of searching for a 0, so a zero byte written as
    // \00 stays in the print data.
    decoded.resize(UnescapeMetaText(source.c_str(), decoded.data(), keep_unknown_escapes));
    m_PrintData += decoded;
    return true;
}

CBrowserFrame* CBrowser::GetNextFrame(CBrowserFrame* frame) {
    // Walks the whole tree in order; the frame after the given one is the answer.
    CBrowserFrame* root = m_pBrowserMainPage.get();
    if (!root || !frame) return nullptr;
    bool found = false;
    CBrowserFrame* answer = nullptr;
    // Once the given frame is met, the next node visited is the answer: its first child if it has
    // one, else the next sibling, of itself or of the nearest ancestor that has one. In a root
    // with children B and C, B without children is followed by C.
    auto walk = [&](auto&& self, CBrowserFrame* node) -> bool {
        for (; node; node = node->NextSibling()) {
            if (found) {
                answer = node;
                return true;
            }
            if (node == frame) found = true;
            if (self(self, node->FirstChild())) return true;
        }
        return false;
    };
    walk(walk, root);
    return answer;
}

void CBrowser::BeginBusy() {
    if (m_sSettings.m_bBusyCursor) {
        std::lock_guard<std::recursive_mutex> lock(m_hMutex);
        ++m_nBusyCount;
        ShowBusyCursor(true);
    }
    Browser_hooks().Request_ui_refresh();
}

// Ends one level of busy, or all of them when forced. While levels remain it returns early,
// without a UI refresh. The inner block releases the mutex before the hook is called.
void CBrowser::EndBusy(bool force) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_hMutex);
        if (m_sSettings.m_bBusyCursor) {
            // Whatever the count was, 1 makes the decrement below reach 0. An EndBusy without a
            // matching BeginBusy gives -1, which is set back to 0.
            if (force) m_nBusyCount = 1;
            if (--m_nBusyCount > 0) return;
            m_nBusyCount = 0;
            ShowBusyCursor(false);
        } else if (force) {
            m_nBusyCount = 0;
            ShowBusyCursor(false);
        }
    }
    Browser_hooks().Request_ui_refresh();
}

int CBrowser::BusyCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_hMutex);
    return m_nBusyCount;
}

int HexDigitValue(char c) { return HexCharValue(static_cast<unsigned char>(c)); }

// Walks the source once, trying the escape forms in turn; each writes no more bytes than it reads.
// The digit tests short-circuit at the terminating 0, so a cut-off escape is never read past its
// end.
std::size_t UnescapeMetaText(const char* source, char* dest, bool keep_unknown_escapes) {
    std::size_t out = 0;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (const char* p = source; *p;) {
        // A lone backslash at the very end has nothing to escape and is copied as it is.
        if (*p != '\\' || !p[1]) {
            dest[out++] = *p++;
            continue;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
        if (c == 'r' || c == 'n' || c == 't') {
            dest[out++] = c == 'r' ? '\r' : c == 'n' ? '\n' : '\t';
            p += 2;
        } else if (c == '\\') {
            dest[out++] = '\\';
            p += 2;
        } else if (hex(c) && hex(p[2])) {
            dest[out++] = static_cast<char>(HexDigitValue(c) * 16 + HexDigitValue(p[2]));
            p += 3;
        } else if (c == 'x' && hex(p[2]) && hex(p[3])) {
            dest[out++] = static_cast<char>(HexDigitValue(p[2]) * 16 + HexDigitValue(p[3]));
            p += 4;
        } else if (c == '0' && (p[2] == 'x' || p[2] == 'X') && hex(p[3]) && hex(p[4])) {
            dest[out++] = static_cast<char>(HexDigitValue(p[3]) * 16 + HexDigitValue(p[4]));
            p += 5;
        } else {
            if (keep_unknown_escapes) dest[out++] = '\\';
            dest[out++] = c;
            p += 2;
        }
    }
    dest[out] = 0;
    return out;
}
