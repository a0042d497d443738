#include "web/browser/page_trust.h"

#include "platform/socket.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool own_subnet(std::uint32_t address) {
    LocalInterface local;
    if (!GetFirstLocalInterface(&local) || local.netmask == 0) return false;
    return (address & local.netmask) == (local.address & local.netmask);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent escapes decoded; false for a broken escape or a decoded NUL.
bool decode_path(const std::string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int a = hex_value(text[i + 1]);
        const int b = hex_value(text[i + 2]);
        if (a < 0 || b < 0 || (a == 0 && b == 0)) return false;
        *out += static_cast<char>(a * 16 + b);
        i += 2;
    }
    return true;
}

// A clean absolute path: no empty, "." or ".." segments.
bool clean_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, next - at);
        if (segment.empty() || segment == "." || segment == "..") return false;
        at = next + 1;
    }
    return true;
}

bool file_allowed(const std::string& path, const std::string& start_url, const std::string& own_page_file) {
    if (!clean_path(path)) return false;
    if (!own_page_file.empty() && path == own_page_file) return true;
    PageUrlParts start;
    if (!SplitPageUrl(start_url, &start) || start.scheme != "file" || !clean_path(start.path)) return false;
    const std::string folder = start.path.substr(0, start.path.rfind('/'));
    if (folder.empty()) return false;
    return path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

bool listed(const std::string& host, const BrowserSettings& settings) {
    for (const WebAccessListEntry& entry : settings.m_pFirstAccessItem)
        if (!entry.address.empty() && lower(entry.address) == host) return true;
    if (settings.m_bAllowOwnSubnet) {
        std::uint32_t address = 0;
        if (ParseIPv4Address(host, &address) && Page_trust_in_own_subnet(address)) return true;
    }
    return false;
}

}  // namespace

bool (*Page_trust_in_own_subnet)(std::uint32_t) = own_subnet;

void ResetPageTrust() { Page_trust_in_own_subnet = own_subnet; }

bool SplitPageUrl(const std::string& url, PageUrlParts* parts) {
    *parts = PageUrlParts();
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    parts->scheme = lower(url.substr(0, colon));
    if (url.compare(colon, 3, "://") != 0) return parts->scheme != "http" && parts->scheme != "https" &&
                                                  parts->scheme != "file";
    const std::size_t start = colon + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        authority = authority.substr(1, close - 1);
    } else if (const std::size_t port = authority.find(':'); port != std::string::npos) {
        authority.erase(port);
    }
    parts->host = lower(authority);
    if (parts->scheme == "file") {
        const std::size_t path_end = std::min(url.find_first_of("?#", end), url.size());
        if (path_end != url.size()) return false;
        if (!decode_path(url.substr(end, path_end - end), &parts->path)) return false;
    }
    return true;
}

bool IsTrustedPageUrl(const std::string& url, const std::string& start_url, const BrowserSettings& settings,
                      const std::string& own_page_file) {
    PageUrlParts page;
    if (url.empty() || !SplitPageUrl(url, &page)) return false;
    if (page.scheme == "file")
        return (page.host.empty() || page.host == "localhost") && file_allowed(page.path, start_url, own_page_file);
    if (page.scheme != "http" && page.scheme != "https") return false;
    if (page.host.empty()) return false;
    PageUrlParts start;
    if (SplitPageUrl(start_url, &start) && (start.scheme == "http" || start.scheme == "https") &&
        start.host == page.host)
        return true;
    if (settings.m_pFirstAccessItem.empty() && !settings.m_bAllowOwnSubnet) return false;
    return listed(page.host, settings);
}
