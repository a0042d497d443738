// What a web session tells its page and its neighbours: device events
// pushed to the page as META actions (resume, battery, signal level), the
// pages and items sent to the session-monitor console, the network log's
// web items, and the hooks the page host calls (transactions, the
// secure-page indicator, a closed page window, screen-update scripts,
// on-screen buttons and their updates, the purges). User-interface thread.
#include "web/web_connection.h"
#include "platform/seam_table.h"
#include "web/web_features.h"

#include "foundation/menu_commands.h"
#include "platform/clock.h"
#include "platform/power_supply.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"

#include <cstdio>
#include <string>

namespace {

// The idle loop asks the radio at most this often; a forced report (a page
// was read) does not wait.
constexpr DWORD SIGNAL_POLL_MS = 5000;
// One reporter and one poll record serve every session index. An unforced poll made for one
// session therefore holds back the unforced call of another for the next 5 s.
WebSignalReporter signal_reporter;
// When the radio was last asked, and whether it ever was; ResetWebSignalState
// puts them back whole.
struct WebSignalPoll {
    // Means something only while done is true; 0 is also a possible tick count, so it can't stand
    // for "never asked".
    DWORD last = 0;
    bool done = false;
};
WebSignalPoll signal_poll;

constexpr const char* UNKNOWN = "<unknown>";

// Twelve upper-case hex digits without separators, for example 00A0F81234BC, so the buffer is 13
// bytes with its terminator. A missing hook or a failed query gives the unknown text.
std::string mac_text() {
    BYTE mac[6] = {};
    if (!Devices().Device_mac_address || !Devices().Device_mac_address(mac)) return UNKNOWN;
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// A frame, its children, then its following siblings.
void send_frames(int index, CBrowserFrame* frame) {
    // Siblings are walked by the loop and only children by recursion, so the call depth follows
    // the nesting of frames and not their number. A null frame ends the walk at once, which is how
    // a frame without children is handled.
    for (; frame; frame = frame->NextSibling()) {
        const std::string& url = frame->GetUrl();
        if (Web_item_cache_hooks().send_item && !url.empty()) Web_item_cache_hooks().send_item(index, url.c_str());
        const std::string& page = frame->GetPageSource();
        const std::u16string wide_url = Utf8ToUtf16(url);
        // A frame with an empty URL sends no item above, but its page source still goes out here.
        // The size is passed along, so the receiver need not look for a terminator.
        if (Host_link().SM_send_web_page)
            Host_link().SM_send_web_page(index, frame->GetFramePath().c_str(), wide_url.c_str(), page.data(),
                                         static_cast<DWORD>(page.size()));
        send_frames(index, frame->FirstChild());
    }
}

// Keeps the low byte only, read as unsigned: -1 becomes "255" and 256 becomes "0".
std::string byte_text(int value) { return std::to_string(static_cast<unsigned>(value) & 0xFF); }

}  // namespace

void WebConnectionPowerOn(int index) {
    if (CBrowser* b = WebConnectionBrowser(index)) b->PerformMetaAction("PowerOn", false, 0, 0, false, MetaArguments{});
}

void WebConnectionBatteryNavigate(int index) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b) return;
    const PowerSupplyStatus power = GetPowerSupplyStatus();
    // The texts live in this array because MetaArguments holds bare pointers into them; they must
    // stay alive until PerformMetaAction returns.
    const std::string texts[4] = {byte_text(power.ac_line), byte_text(power.percent), byte_text(power.state),
                                  byte_text(255)};
    MetaArguments arguments{};
    for (int i = 0; i < 4; ++i) arguments[i] = texts[i].c_str();
    b->PerformMetaAction("BatteryNavigate", false, 4, 4, false, arguments);
}

// An unforced call passes two gates, the 5 s interval and a changed level, before it reports. A
// forced call skips both and leaves signal_poll alone, so it doesn't postpone the next regular
// poll.
void WebConnectionSignalNavigate(int index, bool force) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b) return;
    const DWORD now = GetTickCount();
    if (!force) {
        // The unsigned difference stays right when the tick count wraps: last 0xFFFFF000 and now
        // 0x00000400 give 0x1400, 5120 ms, so the poll is due.
        if (signal_poll.done && now - signal_poll.last < SIGNAL_POLL_MS) return;
        signal_poll.done = true;
        signal_poll.last = now;
    }
    int status = 0, quality = 0;
    const bool extension = Devices().NetworkAdapterState && Devices().NetworkAdapterState(&status, &quality);
    const int level = WebSignalLevel(extension, status, quality);
    // Leaves before the network name and the MAC address are asked for, so an unchanged level
    // costs one adapter query.
    if (!force && level == signal_reporter.last_level()) return;
    // At level -2 the network name is not asked for, and the page gets the unknown text in its
    // place.
    const char* essid = level == -2 || !Devices().NetworkGetEssid ? nullptr : Devices().NetworkGetEssid();
    const bool essid_known = essid && *essid;
    // Take may still turn the report down; it hears whether a name was found, not the name itself.
    if (!signal_reporter.Take(level, essid_known, force)) return;
    const std::string level_text = std::to_string(level);
    const std::string essid_text = essid_known ? std::string(essid) : std::string(UNKNOWN);
    const std::string mac = mac_text();
    MetaArguments arguments{};
    arguments[0] = level_text.c_str();
    arguments[1] = essid_text.c_str();
    arguments[2] = mac.c_str();
    b->PerformMetaAction("SignalNavigate", false, 1, 3, false, arguments);
}

// Both parts go together: with signal_poll cleared, the next unforced call asks the radio without
// waiting out the interval.
void ResetWebSignalState() {
    signal_reporter.Reset();
    signal_poll = {};
}

void CountWebTransaction(int index) {
    if (Terminal().Stamp_activity) Terminal().Stamp_activity(3);
    if (Host_link().StatsCountTransaction) Host_link().StatsCountTransaction(index);
}

void SetWebIndicator(int index, int state, bool redraw) {
    if (Screen().SetWebIndicator) Screen().SetWebIndicator(index, state != 0, redraw);
}

void PostBrowserClosedCommand(int index) {
    if (Main_window().Post_command) Main_window().Post_command(ID_BROWSER_CLOSED, index);
}

void PostButtonsUpdate(std::uintptr_t phase) {
    if (Main_window().Post_terminal_message) Main_window().Post_terminal_message(WM_KELVARACE_BUTTONS_UPDATE, phase);
}

void WebScreenUpdate(int index) {
    if (Scripts().Scripts_on_screen_update) Scripts().Scripts_on_screen_update(index);
}

// The result says only that the session has a browser; it is true even when no monitor hook took a
// page. The reset hook has to run before the walk, because the walk calls send_item for the same
// session.
bool WebConnectionSendPageToMonitor(int index, bool reset) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b) return false;
    if (reset && Web_item_cache_hooks().reset_sent) Web_item_cache_hooks().reset_sent(index);
    send_frames(index, b->GetMainFrame());
    return true;
}

WebItemCacheHooks& Web_item_cache_hooks() { return Seam_table<WebItemCacheHooks>(); }
WebPurgeHooks& Web_purge_hooks() { return Seam_table<WebPurgeHooks>(); }

void PurgeWebProfiles(bool cache, bool cookies) {
    if ((cache || cookies) && Web_purge_hooks().purge) Web_purge_hooks().purge(cache, cookies);
}

// Session index 0 is logged as "Session 1". An item with null data or length 0 still gets its
// entry with the length, but no dump; without with_data a remark takes the dump's place.
void LogWebItem(int index, const std::string& url, const std::string& content_type, const BYTE* data, int length,
                bool with_data) {
    if (!Host_link().Netlog_is_enabled || !Host_link().Netlog_is_enabled()) return;
    std::string entry = "Session " + std::to_string(index + 1) + " - Web Item\r\n    URL: " + url + "\r\n";
    if (!content_type.empty()) entry += "    Content Type: " + content_type + "\r\n";
    entry += "    Length: " + std::to_string(length) + " Byte(s)\r\n";
    if (!with_data) entry += "    Item already recorded in the log file.\r\n";
    Host_link().Netlog_write(entry.c_str(), true);
    if (with_data && data && length > 0 && Host_link().Netlog_hex_dump) Host_link().Netlog_hex_dump(data, length, false);
}

// Activity is stamped before the range check, so a refused command counts as activity too. The
// button callback is used twice: with false its answer decides whether the command is accepted,
// with true its answer is ignored.
bool RunWebButtonCommand(int index, int command, int source) {
    if (Terminal().Stamp_activity) Terminal().Stamp_activity(3);
    if (command < 43000 || command > 43999) return false;
    if (!Screen().Screen_button_callback || !Screen().Screen_button_callback(command, false)) return false;
    if (CBrowser* b = WebConnectionBrowser(index))
        if (const std::uintptr_t page = b->GetDocumentWindow(); page && Web_window_hooks().focus_window)
            Web_window_hooks().focus_window(page);
    // Under active remote control only source -1 gets the second callback. Other sources still
    // return true, so the caller treats the command as handled although it was not carried out
    // here.
    const bool remote = Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active();
    if (!remote || source == -1) Screen().Screen_button_callback(command, true);
    return true;
}

WebWindowHooks& Web_window_hooks() { return Seam_table<WebWindowHooks>(); }

void ShowWebPopup(int index, const char16_t* text, int close_on_click) {
    if (Web_window_hooks().show_popup) Web_window_hooks().show_popup(index, text, close_on_click);
}

void CloseWebPopup() {
    if (Web_window_hooks().close_popup) Web_window_hooks().close_popup();
}

bool IsWebPopupShown() { return Web_window_hooks().popup_shown && Web_window_hooks().popup_shown(); }
