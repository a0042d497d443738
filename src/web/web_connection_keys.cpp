// The web session's key processor and its Client Information page.

#include "web/web_connection.h"

#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/neighbour_ports.h"
#include "session/session_state.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* PRODUCT_NAME = "Tarnwick Telnet";
constexpr const char* PRODUCT_VERSION = "7.3.299";
constexpr std::size_t DEVICE_TYPE_MAX = 50;  // characters of the device type shown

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
