#include "web/web_ports.h"

#include "web/in_page_actions.h"
#include "web/web_connection.h"
#include "web/web_features.h"
#include "web/web_scan_delivery.h"

#include "web/protocol/cached_web_items.h"
#include "web/protocol/loopback_access.h"

#include "foundation/terminal_config.h"
#include "platform/text.h"
#include "session/emulation_port.h"
#include "session/input_state.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/web_port.h"

namespace {
// Keys a web page receives from the terminal's queue carry this bit, which
// tells them apart from the terminal core's own key codes.
constexpr DWORD WEB_QUEUED_KEY = 0x10000;
}  // namespace

void Bind_web_ports() {
    WebConnectionInitialize();
    WebPort& p = Web();
    p.ProcessWebIdle = [] { ProcessWebIdle(); };
    p.CreateWebConnection = CreateWebConnection;
    p.CloseWebConnection = CloseWebConnection;
    p.WebConnectionGetControlWindow = WebConnectionGetControlWindow;
    p.WebConnectionGetBrowserWindow = WebConnectionGetBrowserWindow;
    // Phase 1: before the local key commands; phase 0: before delivery to the page's session.
    p.BuildClientInfoPage = [](int session, DWORD key, int phase) {
        return WebConnectionProcessKey(session, key, phase != 0);
    };
    p.WebConnectionActivate = WebConnectionActivate;
    p.WebConnectionSetScrollBars = [](int session) {
        if (pConfig) WebConnectionSetScrollBars(session, pConfig->ScreenVerticalScrollBar, pConfig->ScreenHorizontalScrollBar);
    };
    p.WebConnectionNavigateFrame = WebConnectionNavigateFrame;
    p.WebConnectionNavigate = WebConnectionNavigate;
    p.WebConnectionNavigateScanned = WebConnectionNavigateScanned;
    p.WebConnectionPerformAction = WebConnectionPerformAction;
    p.WebConnectionRunPageScript = WebConnectionRunPageScript;
    p.WebConnectionPageContainsText = WebConnectionPageContainsText;
    p.WebConnectionGetPageTextAfter = [](int session, const char* text, bool ignore_case, bool all_frames,
                                         std::string* out, std::size_t max_length) {
        std::string buffer(max_length + 1, '\0');
        if (!WebConnectionGetPageTextAfter(session, text, ignore_case, all_frames, buffer.data(), buffer.size()))
            return false;
        if (out) *out = buffer.c_str();
        return true;
    };
    p.WebConnectionGetActiveElement = [](int session) {
        char tag[WEB_ACTIVE_ELEMENT_MAX + 1] = {};
        WebConnectionGetActiveElement(session, tag, sizeof tag);
        return std::string(tag);
    };
    p.WebConnectionMenuCommand = WebConnectionMenuCommand;
    p.WebConnectionFocusElement = WebConnectionFocusElement;
    p.WebConnectionFocusAndSetElement = WebConnectionFocusAndSetElement;
    p.WebConnectionSetElementValue = WebConnectionSetElementValue;
    p.UpdateWebMenu = [](int session, int* zoom_level) {
        const WebMenuState m = UpdateWebMenu(session);
        if (zoom_level) *zoom_level = m.zoom_level;
        return unsigned(m.back) | unsigned(m.forward) << 1 | unsigned(m.stop) << 2 | unsigned(m.home) << 3 |
               unsigned(m.extra) << 4 | unsigned(m.zoom) << 5;
    };
    p.RestoreBrowserRegistry = RestoreBrowserRegistry;
    p.WebConnectionReportPrintResult = [](int session, int success) {
        WebConnectionReportPrintResult(session, success != 0);
    };
    // The local settings' two pointer values: drag panning and its direction.
    p.WebConnectionSetPointerOptions = [](int session) {
        if (pConfig) WebConnectionSetPointerOptions(session, pConfig->DragPanEnabled, pConfig->DragPanInverted);
    };
    p.ShowWebPopup = ShowWebPopup;
    // A console's request for a page or file the session received.
    p.FindCachedWebItem = [](int session, const char* url, std::string* content_type, std::vector<BYTE>* data) {
        CachedWebItem* item = url ? ::FindCachedWebItem(session, url) : nullptr;
        if (!item) return false;
        const CachedWebItemContent c = CachedWebItemContentOf(item);
        ReleaseCachedWebItem(item);
        if (content_type) *content_type = c.content_type;
        if (data) data->assign(c.data->begin(), c.data->end());
        return true;
    };
    p.WebConnectionPowerOn = WebConnectionPowerOn;
    p.WebConnectionBatteryNavigate = WebConnectionBatteryNavigate;
    p.WebConnectionHandleScanData = [](int session, const char* data, int length, int symbology, int replay) {
        return WebConnectionHandleScanData(session, data, length, symbology, replay != 0) ? 1 : 0;
    };
    p.WebConnectionSendPageToMonitor = WebConnectionSendPageToMonitor;
    p.RunWebScript = [](int session, const char* link, std::string* name) {
        return RunWebScript(session, link, name, WebScriptSource::program);
    };
    p.IsWebScriptRequestQueued = IsWebScriptRequestQueued;
    // The request handler's items go to the network trace, and its access
    // list and subnet URLs use the device's own address.
    Cached_web_item_hooks().Log_item = [](int owner, const std::string& url, const std::string& content_type,
                              const std::string& data, bool with_data) {
        LogWebItem(owner, url, content_type, reinterpret_cast<const BYTE*>(data.data()), static_cast<int>(data.size()),
                   with_data);
    };
    // Pages sent to the console bring their cached items along.
    WebItemCacheHooks item_hooks;
    item_hooks.reset_sent = ResetCachedWebItemsSent;
    item_hooks.send_item = [](int index, const char* url) {
        CachedWebItem* item = FindCachedWebItem(index, url ? url : "");
        if (!item) return false;
        SendCachedWebItemToMonitor(item);
        ReleaseCachedWebItem(item);
        return true;
    };
    Web_item_cache_hooks() = item_hooks;
    LoopbackAddressHooks addresses;
    addresses.normalise = NormaliseWebAddress;
    addresses.in_local_subnet = IsAddressInLocalSubnet;
    Loopback_address_hooks() = addresses;

    // A web session needs no emulation records; the user's cursor moves go
    // to the screen as they are.
    EmulationPort e{};
    e.Setup_session = [](int index, EmulationType) {
        SessionRecord* record = Session_record(index);
        if (record) record->emulation_type = EMULATION_WEB;
        return record != nullptr;
    };
    e.Move_cursor = [](int, int row, int column) { Screen().SetScreenCursor(row, column); };
    // A queued web key goes to the page's key hook as a local key first,
    // then as a key for the page.
    e.Key = [](int index, WORD key) {
        if (!Web().BuildClientInfoPage(index, key | WEB_QUEUED_KEY, 1))
            Web().BuildClientInfoPage(index, key | WEB_QUEUED_KEY, 0);
    };
    // A typed key once the page's session is ready for input.
    e.Typed_key = [](int index, WORD key) {
        if (Session_host_ready(index)) Web().BuildClientInfoPage(index, key, 0);
    };
    // The main window's caption shows the page's title.
    e.Window_title = [](int index) -> const char* {
        static std::string titles[WEB_SESSIONS];
        const char16_t* title = WebConnectionGetTitle(index);
        if (!title || index < 0 || index >= WEB_SESSIONS) return nullptr;
        titles[index] = Utf16ToUtf8(title);
        return titles[index].c_str();
    };
    Bind_emulation_port(EMULATION_WEB, e);
    Register_session_module(Bind_web_ports, nullptr);
}
