// The web session's key processor and its Client Information page.

#include "web/web_connection.h"

#include "foundation/log.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/host_link_record.h"
#include "session/device_port.h"
#include "session/session_state.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* PRODUCT_NAME = "Tarnwick Telnet";
constexpr const char* PRODUCT_VERSION = "7.3.299";
constexpr std::size_t DEVICE_TYPE_MAX = 50;  // characters of the device type shown

// The modifier keys the shell keeps a state of.
constexpr std::uintptr_t VK_SHIFT_KEY = 16;
constexpr std::uintptr_t VK_CONTROL_KEY = 17;
constexpr std::uintptr_t VK_ALT_KEY = 18;
constexpr std::uintptr_t VK_CAPS_LOCK_KEY = 20;
// A browser of this kind keeps its own keys whatever the Ctrl/Alt setting.
constexpr int BROWSER_KIND_OWN_KEYS = 2;

bool key_up(const WebKeyMessage& key) { return key.message == WEB_WM_KEYUP || key.message == WEB_WM_SYSKEYUP; }

// The Ctrl/Alt rule applies to the browser's keys.
bool ctrl_alt_rule(CBrowser* b) {
    return b->m_sSettings.m_bInterceptCtrlAlt != 0 && b->GetBrowserKind() != BROWSER_KIND_OWN_KEYS;
}

// The page is HTML: texts from outside (a network's ESSID, which any nearby
// network chooses; the profile name) are written as text, never as markup.
std::string escaped(const char* text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; text && i < limit && text[i]; ++i) {
        switch (text[i]) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += text[i];
        }
    }
    return out;
}

void append_proxy(std::string& page, const char* label, int kind, const char* host, std::size_t host_size, int port) {
    char line[512];
    if (kind == 3)
        std::snprintf(line, sizeof line, "<b>%s:</b> %s:%d\r\n<br>\r\n", label,
                      escaped(host, host_size).c_str(), port);
    else if (kind == 0)
        std::snprintf(line, sizeof line, "<b>%s:</b> Explorer Default\r\n<br>\r\n", label);
    else
        std::snprintf(line, sizeof line, "<b>%s:</b> None\r\n<br>\r\n", label);
    page += line;
}

}  // namespace

// A session counts as configured when it has a host profile chosen or a
// connection under way (as the session menu counts them).
int WebConfiguredSessionCount() {
    int count = 0;
    for (int i = 0; i < TELNET_SESSIONS; ++i) {
        const TelnetSession* t = Get_telnet_session(i);
        if (t && (t->profile_index >= 0 || t->state != TELNET_NOT_CONNECTED)) ++count;
    }
    return count;
}

std::string BuildClientInformationPage(int index) {
    const TelnetSession* t = Get_telnet_session(index);
    std::string page = "<html>\r\n<head><title>Client Information</title></head>\r\n<body>\r\n<p><b>";
    page += PRODUCT_NAME;
    // The device module's name for the device, written as text.
    const std::u16string type = Devices().GetDeviceType ? Devices().GetDeviceType() : std::u16string();
    if (!type.empty()) {
        const std::string narrow = Utf16ToUtf8(type.substr(0, DEVICE_TYPE_MAX));
        page += " ";
        page += escaped(narrow.c_str(), narrow.size());
    }
    page += "\r\n<br>\r\nVersion ";
    page += PRODUCT_VERSION;
    page += "\r\n<br>\r\n</b></p>\r\n<p>";
    char line[128];
    if (t) {
        const BYTE* mac = t->mac_address;
        if (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) {
            std::snprintf(line, sizeof line, "<b>MAC:</b> %02X%02X%02X%02X%02X%02X\r\n<br>\r\n", mac[0], mac[1],
                          mac[2], mac[3], mac[4], mac[5]);
            page += line;
        }
    }
    const DWORD ip = Host_link().Get_ip_address ? Host_link().Get_ip_address() : 0;  // network order
    if (ip != 0) {
        const BYTE* o = reinterpret_cast<const BYTE*>(&ip);
        std::snprintf(line, sizeof line, "<b>IP:</b> %d.%d.%d.%d\r\n<br>\r\n", o[0], o[1], o[2], o[3]);
        page += line;
    }
    if (const char* essid = Devices().NetworkGetEssid ? Devices().NetworkGetEssid() : nullptr) {
        page += "<b>ESSID:</b> ";
        page += escaped(essid, 32);
        page += "\r\n<br>\r\n";
    }
    page += "</p>\r\n<p>";
    if (WebConfiguredSessionCount() > 1) {
        std::snprintf(line, sizeof line, "<b>Local Session:</b> %d\r\n<br>\r\n", index + 1);
        page += line;
    }
    page += "<b>Type:</b> Web\r\n<br>\r\n<b>Host:</b> ";
    if (t) page += escaped(t->display_name, sizeof t->display_name);
    page += "\r\n</p>\r\n<p>\r\n";
    if (t) {
        append_proxy(page, "HTTP Proxy", t->http_access_type, t->http_proxy_server, sizeof t->http_proxy_server,
                     t->http_proxy_port);
        append_proxy(page, "HTTPS Proxy", t->https_access_type, t->https_proxy_server, sizeof t->https_proxy_server,
                     t->https_proxy_port);
    }
    page += "</p>\r\n<a href=\"zum:ZUM_BACK\">Return to previous page</a>\r\n</body>\r\n</html>\r\n";
    return page;
}

bool WebConnectionInterceptKey(int index, const WebKeyMessage& key, bool* drop) {
    return WebBrowserInterceptKey(WebConnectionBrowser(index), key, drop);
}

bool WebBrowserInterceptKey(CBrowser* b, const WebKeyMessage& key, bool* drop) {
    if (drop) *drop = false;
    if (!b) return false;
    bool intercepted = false;
    const bool ctrl_alt = ctrl_alt_rule(b);
    if (ctrl_alt) {
        // The shell's modifier state follows the modifier keys the page gets
        // as well as those it is given: as plain presses and releases, so
        // nothing latches behind the page's back.
        if (key.wparam == VK_SHIFT_KEY || key.wparam == VK_CONTROL_KEY || key.wparam == VK_ALT_KEY ||
            key.wparam == VK_CAPS_LOCK_KEY)
            Main_window().System_key_check(static_cast<UINT>(key.wparam), key_up(key), false);
        intercepted = Main_window().Alt_or_ctrl_down();
    } else {
        intercepted = b->ShouldInterceptKey(key, drop);
    }
    if (intercepted)
        LogLine(0, LOG_WEB, ctrl_alt ? "Intercepting CTRL/ALT Key %04x %08x %08x" : "Intercepting Key %04x %08x %08x",
                key.message, static_cast<unsigned>(key.wparam), static_cast<unsigned>(key.lparam));
    return intercepted;
}

bool WebConnectionWouldInterceptKey(int index, const WebKeyMessage& key) {
    return WebBrowserWouldInterceptKey(WebConnectionBrowser(index), key);
}

bool WebBrowserWouldInterceptKey(CBrowser* b, const WebKeyMessage& key) {
    if (!b) return false;
    if (ctrl_alt_rule(b)) return Main_window().Alt_or_ctrl_down();
    bool drop = false;
    return b->ShouldInterceptKey(key, &drop);
}

bool WebConnectionProcessKey(int index, DWORD key, bool local_key) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b) return false;
    if (!local_key) return b->HandleKey(key, false);
    if (b->HandleKey(key, true)) return true;
    switch (key) {
    case 0x1500: case 0x1600: case 0x2100: case 0x2600: case 0x2C00: case 0x2F00: case 0x3100: case 0x3200:
        b->HandleKey(key, false);
        return true;
    case 0x1900:
        WebConnectionShowHtml(index, BuildClientInformationPage(index).c_str(), 1);
        return true;
    case 0x3F00:
        if (b->GetBrowserKind() != 1) return false;
        b->Refresh();
        return true;
    case 0xB101: WebConnectionGoBack(index); return true;
    case 0xB102: WebConnectionGoForward(index); return true;
    case 0xB103: WebConnectionGoHome(index); return true;
    case 0xB104: WebConnectionRefresh(index); return true;
    case 0xB105: WebConnectionStop(index); return true;
    default: return false;
    }
}
