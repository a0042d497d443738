#include "web/web_connection.h"
#include "platform/seam_table.h"
#include "web/browser/web_insert_items.h"

#include "web/in_page_actions.h"
#include "web/web_browser_registry.h"
#include "web/web_features.h"
#include "web/web_scan_delivery.h"

#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/terminal_config.h"
#include "platform/pass_marks.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

CBrowser* WebBrowserTable[WEB_SESSIONS] = {};

CBrowser* browser_of(int index) { return index >= 0 && index < WEB_SESSIONS ? WebBrowserTable[index] : nullptr; }

void netlog(const char* format, int index) {
    if (!Host_link().Netlog_is_enabled || !Host_link().Netlog_is_enabled()) return;
    char line[64];
    std::snprintf(line, sizeof line, format, index + 1);
    Host_link().Netlog_write(line, true);
}

void refresh_caption() {
    if (Host_link().Set_main_window_title) Host_link().Set_main_window_title(Current_session);
}

void request_ui_refresh() {
    if (CBrowser* b = browser_of(Current_session)) b->SetUiUpdatePending();
}

bool deferred_work() {
    for (CBrowser* b : WebBrowserTable)
        if (b && b->DoDeferredWork()) return true;
    return false;
}

void install_browser_hooks() {
    Browser_hooks().Request_ui_refresh = request_ui_refresh;
    Browser_hooks().Refresh_caption = refresh_caption;
    Browser_hooks().Queue_in_page_action = InPageActionQueue::Append;
    Browser_hooks().Run_web_script = [](int session, const std::string& text) {
        return RunWebScript(session, text.c_str(), nullptr, WebScriptSource::page);
    };
    InstallWebScanDelivery();
    // A page's META tags were read: it hears the power and radio state.
    Browser_hooks().Page_meta_scanned = [](int session) {
        WebConnectionBatteryNavigate(session);
        WebConnectionSignalNavigate(session, true);
    };
}

std::u16string wide_cut(const char* text, std::size_t limit) {
    std::u16string w = Utf8ToUtf16(text ? std::string_view(text, strnlen(text, 4096)) : std::string_view());
    if (w.size() > limit) w.resize(limit);
    return w;
}

void add_access_entry(BrowserSettings& s, const std::string& address) {
    s.m_pFirstAccessItem.insert(s.m_pFirstAccessItem.begin(),
                                WebAccessListEntry{address.substr(0, WEB_ACCESS_ENTRY_MAX)});
}

// The access list of the profile: NUL-separated texts ended by an empty one,
// inside the field. Each is normalised ("%DHCPServer%" and partial addresses
// take the device's network), so it compares with the hosts of requests; a
// host name also lets its resolved address through. A text that gives no
// address (no DHCP server known, a name that does not resolve) adds nothing
// for that part.
void fill_access_list(BrowserSettings& s, const char* list, std::size_t size) {
    for (std::size_t at = 0; at < size && list[at];) {
        const std::size_t n = strnlen(list + at, size - at);
        const std::string text(list + at, n);
        at += n + 1;
        std::string normalised;
        if (!NormaliseWebAddress(&normalised, text.c_str(), false) || normalised.empty()) {
            LogLine(3, LOG_WEB, "Access list: %s gives no address", text.c_str());
            continue;
        }
        add_access_entry(s, normalised);
        if (std::isdigit(static_cast<unsigned char>(normalised[0]))) continue;
        std::string resolved;
        if (NormaliseWebAddress(&resolved, normalised.c_str(), true) && !resolved.empty())
            add_access_entry(s, resolved);
        else
            LogLine(3, LOG_WEB, "Access list: %s cannot be resolved", normalised.c_str());
    }
}

// The configured user agent (web setting 9): the text up to its terminator,
// at most 200 characters. It goes into request headers, so a control
// character (a line break above all) ends it there.
std::string user_agent_of(const char* text, std::size_t size) {
    std::string agent(text, strnlen(text, size));
    const auto control = std::find_if(agent.begin(), agent.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
    if (control != agent.end()) {
        LogLine(3, LOG_WEB, "The configured user agent is cut at a control character");
        agent.erase(control, agent.end());
    }
    if (agent.size() > WEB_USER_AGENT_MAX) agent.resize(WEB_USER_AGENT_MAX);
    return agent;
}

// Fills the browser's settings from the session's web profile and the
// terminal configuration.
void fill_settings(CBrowser& browser, const TelnetSession* t) {
    BrowserSettings& s = browser.m_sSettings;
    const TerminalConfig* c = pConfig;
    if (t) {
        s.m_nHttpProxyKind = t->http_access_type;
        s.m_pszHttpProxyHost.assign(t->http_proxy_server, strnlen(t->http_proxy_server, sizeof t->http_proxy_server));
        s.m_nHttpProxyPort = t->http_proxy_port;
        s.m_bHttpProxyBypassLocal = t->http_proxy_local_bypass;
        s.m_pwszHttpProxyUser = wide_cut(t->http_proxy_username, 30);
        s.m_pwszHttpProxyPassword = wide_cut(t->http_proxy_password, 100);
        s.m_nHttpsProxyKind = t->https_access_type;
        s.m_pszHttpsProxyHost.assign(t->https_proxy_server,
                                     strnlen(t->https_proxy_server, sizeof t->https_proxy_server));
        s.m_nHttpsProxyPort = t->https_proxy_port;
        s.m_bHttpsProxyBypassLocal = t->https_proxy_local_bypass;
        s.m_pwszHttpsProxyUser = wide_cut(t->https_proxy_username, 30);
        s.m_pwszHttpsProxyPassword = wide_cut(t->https_proxy_password, 100);
        s.m_bAllowOwnSubnet = t->web_allow_local;
        fill_access_list(s, t->web_filters, sizeof t->web_filters);
    }
    if (!c) return;
    s.m_bHttp11 = c->WebEnableHttp11;
    s.m_bProxyHttp11 = c->WebProxyHttp11;
    s.m_szUserAgent = user_agent_of(c->WebStartText, sizeof c->WebStartText);
    s.m_bAcceptEncoding = c->WebOption13;
    // The configured level 1-5 is stored as 0-4; 255 means none.
    s.m_nZoomLevel = c->nWebDefaultZoomLevel == 255 ? -1 : static_cast<int>(c->nWebDefaultZoomLevel);
    s.m_nZoomLevel = std::min(s.m_nZoomLevel, 4);
    LogLine(0, LOG_WEB, "CreateWebConnection(): applying config setting: pBrowser->m_sSettings.m_nZoomLevel = %d",
            s.m_nZoomLevel);
    s.m_nZoomLevelScaling = c->nWebDefaultZoomLevelScaling;
    LogLine(0, LOG_WEB,
            "CreateWebConnection(): applying config setting: pBrowser->m_sSettings.m_nZoomLevelScaling = %d",
            s.m_nZoomLevelScaling);
    s.m_bUseCookies = c->WebOption15;
    s.m_bHttpErrorPages = c->WebOption16;
    s.m_bDownloadImages = c->WebOption5;
    s.m_bBackgroundSounds = c->WebOption6;
    s.m_bShowProgress = c->WebOption19;
    s.m_bBusyCursor = c->WebOption25;
    s.m_bSuppressScrollBars = c->ScreenVerticalScrollBar ? 0 : 1;
    s.m_bSuppressScrollBars2 = c->ScreenHorizontalScrollBar ? 0 : 1;
    s.m_bFramesNoScrolling = c->WebOption38;
    s.m_bDragScroll = c->DragPanEnabled;
    s.m_bDragScrollFollowsPointer = c->DragPanInverted;
    s.m_nNavigationScannerMode = c->WebOption10;
    s.m_nDefaultScanTerminator = s.m_nScanTerminator = c->WebOption11;
    s.m_nFunctionKeyMode = c->WebOption18;
    s.m_bTypeAsCharacters = c->WebOption23;
    s.m_bInterceptCtrlAlt = c->WebOption30;
    // The one scan input option the 3270, 5250 and web layers share
    // (ScanFieldMode, 0/209): its value 1 appends a scan to the field's text.
    s.m_bAppendInsertedText = c->ScanFieldMode == 1 ? 1 : 0;
    if (c->WebSessionText1) s.m_pwszNotFoundPage = wide_cut(c->WebSessionText1->c_str(), 5000);
    if (c->WebSessionText2) s.m_pwszCannotConnectPage = wide_cut(c->WebSessionText2->c_str(), 5000);
    s.m_szHeadInsert.assign(c->WebText32, strnlen(c->WebText32, 256));
    s.m_bTypePasswordsAsCharacters = c->WebKeyOption26;
    s.m_nConnectTimeout = c->WebTimeout1Seconds * 1000;
    s.m_nReceiveTimeout = c->WebTimeout2Seconds * 1000;
}

// The page-text search: the main frame, then with all_frames depth first
// into each frame's children and on to its following siblings.
bool find_in_source(const std::string& source, const char* text, bool ignore_case, std::size_t* after) {
    const std::size_t n = std::strlen(text);
    const auto it = ignore_case ? std::search(source.begin(), source.end(), text, text + n,
                                              [](char a, char b) {
                                                  return std::tolower(static_cast<unsigned char>(a)) ==
                                                         std::tolower(static_cast<unsigned char>(b));
                                              })
                                : std::search(source.begin(), source.end(), text, text + n);
    if (it == source.end() && n > 0) return false;
    *after = static_cast<std::size_t>(it - source.begin()) + n;
    return true;
}

const CBrowserFrame* search_frames(const CBrowserFrame* frame, const char* text, bool ignore_case, bool all_frames,
                                   std::size_t* after) {
    if (!frame) return nullptr;
    if (find_in_source(frame->GetPageSource(), text, ignore_case, after)) return frame;
    if (!all_frames) return nullptr;
    for (const CBrowserFrame* child = frame->FirstChild(); child; child = child->NextSibling())
        if (const CBrowserFrame* hit = search_frames(child, text, ignore_case, true, after)) return hit;
    return nullptr;
}

}  // namespace

WebConnectionHooks& Web_connection_hooks() { return Seam_table<WebConnectionHooks>(); }

void WebConnectionInitialize() {
    std::fill(std::begin(WebBrowserTable), std::end(WebBrowserTable), nullptr);
    install_browser_hooks();
    ResetWebSignalState();
    OpenWebScriptRequestQueue();
}

CBrowser* WebConnectionBrowser(int index) { return browser_of(index); }

bool IsWebBrowserInTable(const CBrowser* browser) {
    return browser && std::find(std::begin(WebBrowserTable), std::end(WebBrowserTable), browser) !=
                          std::end(WebBrowserTable);
}

bool CreateWebConnection(int index) {
    if (index < 0 || index >= WEB_SESSIONS) return false;
    install_browser_hooks();
    if (WebBrowserTable[index]) CloseWebConnection(index, true);
    Web_connection_hooks().Start_engine();
    // The first web session starts from an empty cache and cookie jar when
    // the configuration asks for it.
    const bool first = std::none_of(std::begin(WebBrowserTable), std::end(WebBrowserTable),
                                    [](const CBrowser* b) { return b != nullptr; });
    if (first && pConfig) {
        const PassMark mark("web profile purge");
        PurgeWebProfiles(pConfig->WebSessionCallback1 != 0, pConfig->WebSessionCookies != 0);
    }

    BrowserRegistryWishes wishes;
    if (pConfig) {
        wishes.http11 = pConfig->WebEnableHttp11 != 0;
        wishes.proxy_http11 = pConfig->WebProxyHttp11 != 0;
        wishes.underline_links = pConfig->WebAnchorUnderline != 0;
    }
    {
        const PassMark mark("web registry");
        SaveBrowserRegistry(wishes);
    }

    const bool enhanced = !pConfig || pConfig->WebBrowserOption17 != 0;
    CBrowser* browser = nullptr;
    {
        const PassMark mark("web browser");
        browser = Web_connection_hooks().Make_browser(index, enhanced);
    }
    if (!browser) return false;
    if (!browser->IsReady()) {
        delete browser;
        return false;
    }
    const TelnetSession* session = Get_telnet_session(index);
    fill_settings(*browser, session);
    // The profile's HTML inserts: by its alias, else its address. The
    // session's copy of the name is cut at 22 characters; records name the
    // profile whole.
    if (session) {
        std::string name;
        if (session->profile_index >= 0) name = Utf16ToUtf8(GetHostProfileDisplayName(session->profile_index));
        if (name.empty()) name.assign(session->display_name, strnlen(session->display_name, sizeof session->display_name));
        ReadWebInsertItems(name, &browser->m_sSettings.m_pFirstInsertItem);
    }
    browser->ApplySettings();
    netlog("Session %d - Opened Web Connection\r\n", index);
    WebBrowserTable[index] = browser;
    return true;
}

bool CloseWebConnection(int index, bool final_close) {
    CBrowser* browser = browser_of(index);
    if (!browser) return false;
    if (final_close) browser->OnClosing(0);
    browser->EndBusy(true);
    // The page goes: its progress bar with it, so its deferred work (whose
    // only timed part is that bar) has nothing to wait for. Another
    // session's bar is that session's own: its 5 s are not waited for here.
    // Queued in-page actions wait for the idle loop.
    browser->HideProgress();
    while (browser->DoDeferredWork()) {
    }
    // The pages' session cookies go when the last web session closes (not at
    // the program's end, which takes them anyway): the session's own cookie
    // store drops them, and the engine forgets the ones it kept. No page
    // script is built from a server's cookie text.
    if (!Shutting_down && pConfig && pConfig->WebSessionCookies && browser->GetBrowserKind() != 2) {
        bool other = false;
        for (int i = 0; i < WEB_SESSIONS; ++i)
            if (i != index && WebBrowserTable[i] && WebBrowserTable[i]->GetBrowserKind() != 2) other = true;
        if (!other) browser->ExpireSessionCookies();
    }
    WebBrowserTable[index] = nullptr;
    InPageActionQueue::Forget(browser);
    delete browser;
    // A notice left over the page would outlive the page it was about.
    CloseWebPopup();
    netlog("Session %d - Closed Web Connection\r\n", index);
    refresh_caption();
    return true;
}

void RestoreBrowserRegistry() {
    for (int i = 0; i < WEB_SESSIONS; ++i) CloseWebConnection(i, true);
    InPageActionQueue::Clear();
    // Scripts asked for from now on start at once.
    CloseWebScriptRequestQueue();
    RestoreSavedBrowserRegistry();
}

void WebConnectionActivate(int index) {
    // A notice up now was about the session shown until now.
    CloseWebPopup();
    for (int i = 0; i < WEB_SESSIONS; ++i)
        if (i != index && WebBrowserTable[i]) WebBrowserTable[i]->Show(false);
    CBrowser* b = browser_of(index);
    if (!b) return;
    // Every session's requests reach the program's engine through the
    // loopback handler, which knows the session by the request's own
    // credentials: the session shown needs no handler registered for it.
    // The diagnostics draw on the terminal window, which the page would hide.
    b->Show(Diagnostics_state == 0);
    // The page paints first; the indicators and on-screen buttons are then
    // drawn again over it (the terminal window's two-phase update).
    if (b->GetDocumentWindow()) PostButtonsUpdate(0);
}

namespace {

// The connection layer's network check last found the network out of range.
bool network_out_of_range() { return Network_down != 0; }

// The out-of-range notice is on unless the configuration switches it off.
bool out_of_range_notice_on() { return !pConfig || pConfig->WebConnectCheck != 0; }

constexpr std::size_t OUT_OF_RANGE_TEXT_MAX = 120;  // characters of the configured notice
constexpr const char16_t* OUT_OF_RANGE_TEXT = u"Network Out of Range";
constexpr const char16_t* SESSION_LOCKED_TEXT = u"-- Session Locked --";

std::u16string out_of_range_text() {
    std::u16string text;
    if (pConfig && pConfig->NetworkOutOfRangeText)
        text = wide_cut(pConfig->NetworkOutOfRangeText->c_str(), OUT_OF_RANGE_TEXT_MAX);
    return text.empty() ? std::u16string(OUT_OF_RANGE_TEXT) : text;
}

bool remote_control_active() {
    return Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active();
}

}  // namespace

int ProcessWebIdle() {
    // One script a page asked for, in the order they came.
    RunNextWebScriptRequest();
    if (CBrowser* b = browser_of(Current_session)) {
        if (b->IsUiUpdatePending()) {
            if (Terminal().Stamp_activity) Terminal().Stamp_activity(3);
            b->ClearUiUpdatePending();
            if (Screen().RefreshSessionMenu) Screen().RefreshSessionMenu(Current_session);
        }
        // Out of range the page stays under its notice and nothing else of
        // the page runs; a notice the user closed comes back.
        if (out_of_range_notice_on() && network_out_of_range()) {
            if (!(IsWebPopupShown() && b->IsOutOfRangePopupShown())) {
                ShowWebPopup(Current_session, out_of_range_text().c_str(), 0);
                b->SetOutOfRangePopupShown(true);
            }
            return 0;
        }
        if (b->IsOutOfRangePopupShown()) {
            b->SetOutOfRangePopupShown(false);
            CloseWebPopup();
        }
        // The page on display hears the radio's signal level when it changes.
        WebConnectionSignalNavigate(Current_session, false);
        // While a session-monitor console drives the session the page says
        // so (its input is swallowed meanwhile).
        if (!remote_control_active()) {
            if (b->IsLockedPopupShown()) {
                b->SetLockedPopupShown(false);
                CloseWebPopup();
            }
        } else if (!IsWebPopupShown() || !b->IsLockedPopupShown()) {
            ShowWebPopup(Current_session, SESSION_LOCKED_TEXT, 0);
            b->SetLockedPopupShown(true);
        }
    }
    if (deferred_work()) return 1;
    // One queued in-page action a pass, in the order they came.
    const bool acted = InPageActionQueue::RunNext();
    // Scripts still queued are work left, as the browsers' deferred work is.
    return acted || IsWebScriptRequestQueued(nullptr) ? 1 : 0;
}

bool WebConnectionResize(int index) {
    CBrowser* b = browser_of(index);
    return b && b->Resize();
}
const char16_t* WebConnectionGetTitle(int index) {
    CBrowser* b = browser_of(index);
    return b ? b->GetTitle() : nullptr;
}
std::uintptr_t WebConnectionGetControlWindow(int index) {
    CBrowser* b = browser_of(index);
    return b ? b->GetControlWindow() : 0;
}
std::uintptr_t WebConnectionGetBrowserWindow(int index) {
    CBrowser* b = browser_of(index);
    return b ? b->GetDocumentWindow() : 0;
}
bool WebConnectionNavigate(int index, const char* url, const char* target, bool make_home) {
    CBrowser* b = browser_of(index);
    if (!b) return false;
    if (make_home) b->SetHomePage(url);
    return b->NavigateA(url, 0, target, nullptr, 0);
}
bool WebConnectionNavigateWide(int index, const std::u16string& url, const char16_t* target) {
    CBrowser* b = browser_of(index);
    return b && b->Navigate(url, 0, target, nullptr, 0);
}
bool WebConnectionNavigateFrame(int index, const char* frame, const char* url, const BYTE* post, DWORD post_length) {
    CBrowser* b = browser_of(index);
    if (!b) return false;
    if (post && post_length) return b->NavigateA(url, 0, nullptr, post, post_length);
    return b->NavigateFrameA(frame, url);
}
bool WebConnectionShowHtml(int index, const char* html, int history) {
    CBrowser* b = browser_of(index);
    return b && b->ShowHtml(html, history);
}
void WebConnectionNotifyKey(int index, WORD key) {
    if (CBrowser* b = browser_of(index)) b->NotifyKey(key);
}
bool WebConnectionCanStop(int index) { CBrowser* b = browser_of(index); return b && b->CanStop(); }
bool WebConnectionCanGoBack(int index) { CBrowser* b = browser_of(index); return b && b->CanGoBack(); }
bool WebConnectionCanGoForward(int index) { CBrowser* b = browser_of(index); return b && b->CanGoForward(); }
bool WebConnectionHasHome(int index) { CBrowser* b = browser_of(index); return b && b->HasHomePage(); }
bool WebConnectionIsExtraCommandEnabled(int index) {
    CBrowser* b = browser_of(index);
    return b && b->IsExtraCommandEnabled();
}
bool WebConnectionIsZoomEnabled(int index) { CBrowser* b = browser_of(index); return b && b->IsZoomEnabled(); }
bool WebConnectionStop(int index) { CBrowser* b = browser_of(index); return b && b->Stop(); }
bool WebConnectionRefresh(int index) { CBrowser* b = browser_of(index); return b && b->Refresh(); }

namespace {
bool go_or_beep(int index, bool (CBrowser::*can)(), bool (CBrowser::*go)()) {
    CBrowser* b = browser_of(index);
    if (b && (b->*can)()) return (b->*go)();
    if (Screen().SignalErrorBeep) Screen().SignalErrorBeep();
    return false;
}
}  // namespace

bool WebConnectionGoBack(int index) { return go_or_beep(index, &CBrowser::CanGoBack, &CBrowser::GoBack); }
bool WebConnectionGoForward(int index) { return go_or_beep(index, &CBrowser::CanGoForward, &CBrowser::GoForward); }
bool WebConnectionGoHome(int index) { return go_or_beep(index, &CBrowser::HasHomePage, &CBrowser::GoHome); }

void WebConnectionExtraCommand(int index) {
    CBrowser* b = browser_of(index);
    if (b && b->GetBrowserKind() == 2) b->DoExtraCommand();
}
int WebConnectionGetZoomLevel(int index) {
    CBrowser* b = browser_of(index);
    return b ? b->GetZoomLevel(false) : -1;
}
int WebConnectionSetZoomLevel(int index, int level, int flag) {
    CBrowser* b = browser_of(index);
    return b ? b->SetZoomLevel(level, flag) : 0;
}
void WebConnectionSetScrollBars(int index, int setting_a, int setting_b) {
    CBrowser* b = browser_of(index);
    if (!b) return;
    const int a = setting_a ? 0 : 1;
    const int c = setting_b ? 0 : 1;
    if (b->m_sSettings.m_bSuppressScrollBars == a && b->m_sSettings.m_bSuppressScrollBars2 == c) return;
    b->m_sSettings.m_bSuppressScrollBars = a;
    b->m_sSettings.m_bSuppressScrollBars2 = c;
    // The page is laid out again with the scroll bars as now set.
    b->ApplySettings();
    b->Refresh();
}
void WebConnectionReportPrintResult(int index, bool success) {
    if (CBrowser* b = browser_of(index)) b->ReportPrintResult(success);
}
void WebConnectionSetPointerOptions(int index, int value_a, int value_b) {
    if (CBrowser* b = browser_of(index)) {
        b->m_sSettings.m_bDragScroll = value_a;
        b->m_sSettings.m_bDragScrollFollowsPointer = value_b;
    }
}

bool WebConnectionRunPageScript(int, const std::u16string& script) {
    CBrowser* b = browser_of(Current_session);
    CBrowserFrame* main = b ? b->GetMainFrame() : nullptr;
    if (!main) return false;
    const std::u16string text = script.substr(0, WEB_SCRIPT_TEXT_MAX);
    return main->CallScript(text, 1) >= 0;
}

bool WebConnectionPageContainsText(int, const char* text, bool ignore_case, bool all_frames) {
    CBrowser* b = browser_of(Current_session);
    std::size_t after = 0;
    return b && text && search_frames(b->GetMainFrame(), text, ignore_case, all_frames, &after) != nullptr;
}

bool WebConnectionGetPageTextAfter(int, const char* text, bool ignore_case, bool all_frames, char* buffer,
                                   std::size_t size) {
    CBrowser* b = browser_of(Current_session);
    const CBrowserFrame* main = b ? b->GetMainFrame() : nullptr;
    if (!main || !buffer || size == 0 || main->GetPageSource().empty()) return false;
    std::size_t after = 0;
    const CBrowserFrame* hit = main;
    if (text && *text) {
        hit = search_frames(main, text, ignore_case, all_frames, &after);
        if (!hit) return false;
    }
    const std::string& source = hit->GetPageSource();
    const std::size_t n = std::min(source.size() - after, size - 1);
    std::memcpy(buffer, source.data() + after, n);
    buffer[n] = 0;
    return true;
}

void WebConnectionGetActiveElement(int, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    if (CBrowser* b = browser_of(Current_session))
        b->GetActiveElementTag(buffer, std::min(size, WEB_ACTIVE_ELEMENT_MAX + 1));
}

namespace {
bool request_element(int index, const char* frame, const char* element, const char* value,
                     CBrowser::ElementRequest kind) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b || !element || !*element) return false;
    return b->RequestElement(frame ? frame : "", element, value ? value : "", kind);
}
}  // namespace

bool WebConnectionFocusElement(int index, const char* frame, const char* element) {
    return request_element(index, frame, element, nullptr, CBrowser::ELEMENT_FOCUS);
}

bool WebConnectionFocusAndSetElement(int index, const char* frame, const char* element, const char* value) {
    return request_element(index, frame, element, value, CBrowser::ELEMENT_FOCUS_AND_SET);
}

bool WebConnectionSetElementValue(int index, const char* frame, const char* element, const char* value) {
    return request_element(index, frame, element, value, CBrowser::ELEMENT_SET);
}

WebMenuState UpdateWebMenu(int index) {
    WebMenuState m;
    m.back = WebConnectionCanGoBack(index);
    m.forward = WebConnectionCanGoForward(index);
    m.stop = WebConnectionCanStop(index);
    m.home = WebConnectionHasHome(index);
    m.extra = WebConnectionIsExtraCommandEnabled(index);
    m.zoom = WebConnectionIsZoomEnabled(index);
    m.zoom_level = WebConnectionGetZoomLevel(index);
    return m;
}

bool WebConnectionMenuCommand(int index, UINT id) {
    switch (id) {
    case ID_WEB_BACK: WebConnectionGoBack(index); return true;
    case ID_WEB_FORWARD: WebConnectionGoForward(index); return true;
    case ID_WEB_STOP: WebConnectionStop(index); return true;
    case ID_WEB_REFRESH: WebConnectionRefresh(index); return true;
    case ID_WEB_HOME: WebConnectionGoHome(index); return true;
    case ID_WEB_EXTRA:
        if (browser_of(index)) WebConnectionExtraCommand(index);
        return true;
    default:
        if (id >= ID_WEB_ZOOM_FIRST && id <= ID_WEB_ZOOM_LAST) {
            WebConnectionSetZoomLevel(index, static_cast<int>(id - ID_WEB_ZOOM_FIRST), 1);
            return true;
        }
        return false;
    }
}

void ResetWebConnections() {
    std::fill(std::begin(WebBrowserTable), std::end(WebBrowserTable), nullptr);
    Web_connection_hooks().Make_browser = WebConnectionHooks{}.Make_browser;
    ResetBrowserRegistryState();
    InPageActionQueue::Clear();
    CloseWebScriptRequestQueue();
    ResetWebSignalState();
}
