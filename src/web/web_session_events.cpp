// Device events pushed to the session's page as META actions, and the web
// items of the network log.
#include "web/web_connection.h"
#include "web/web_features.h"

#include "platform/power_supply.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"

#include <cstdio>
#include <string>

namespace {

WebWindowHooks window_hooks;

std::string byte_text(int value) { return std::to_string(static_cast<unsigned>(value) & 0xFF); }

}  // namespace

void WebConnectionPowerOn(int index) {
    if (CBrowser* b = WebConnectionBrowser(index)) b->PerformMetaAction("PowerOn", false, 0, 0, false, MetaArguments{});
}

void WebConnectionBatteryNavigate(int index) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b) return;
    const PowerSupplyStatus power = GetPowerSupplyStatus();
    const std::string texts[4] = {byte_text(power.ac_line), byte_text(power.percent), byte_text(power.state),
                                  byte_text(255)};
    MetaArguments arguments{};
    for (int i = 0; i < 4; ++i) arguments[i] = texts[i].c_str();
    b->PerformMetaAction("BatteryNavigate", false, 4, 4, false, arguments);
}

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

bool RunWebButtonCommand(int index, int command, int source) {
    if (Terminal().Stamp_activity) Terminal().Stamp_activity(3);
    if (command < 43000 || command > 43999) return false;
    if (!Screen().Screen_button_callback || !Screen().Screen_button_callback(command, false)) return false;
    if (CBrowser* b = WebConnectionBrowser(index))
        if (const std::uintptr_t page = b->GetDocumentWindow(); page && window_hooks.focus_window)
            window_hooks.focus_window(page);
    const bool remote = Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active();
    if (!remote || source == -1) Screen().Screen_button_callback(command, true);
    return true;
}

void SetWebWindowHooks(const WebWindowHooks& hooks) { window_hooks = hooks; }

void ShowWebPopup(int index, const char16_t* text, int close_on_click) {
    if (window_hooks.show_popup) window_hooks.show_popup(index, text, close_on_click);
}
