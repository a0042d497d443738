/*
 * Decides whether a page's URL is trusted, given the start address, the settings and the program's
 * own page file. IsTrustedPageUrl splits the URL with SplitPageUrl, sends file: pages to the
 * folder rule, and compares web pages with the start address before it consults the access list.
 * Whatever fails to parse or matches no rule is refused. The subnet test goes through a
 * replaceable hook, the one piece of shared state here.
 */
#include "web/browser/page_trust.h"

#include "platform/seam_table.h"
#include "platform/socket.h"
#include "platform/text_kit.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Percent escapes decoded; false for a broken escape or a decoded NUL.
bool decode_path(const std::string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both hex digits must be present: a text ending in "%4" is refused.
        if (i + 2 >= text.size()) return false;
        const int a = Hex_value(text[i + 1]);
        const int b = Hex_value(text[i + 2]);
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
    // Runs once more when the path ends in a slash, so "/a/" yields an empty last segment and is
    // refused, as is "/" alone.
    while (at <= path.size()) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, next - at);
        if (segment.empty() || segment == "." || segment == "..") return false;
        at = next + 1;
    }
    return true;
}

// The path must already be decoded, so that an escaped ".." is seen by clean_path as the segment
// it is.
bool file_allowed(const std::string& path, const std::string& start_url, const std::string& own_page_file) {
    if (!clean_path(path)) return false;
    if (!own_page_file.empty() && path == own_page_file) return true;
    PageUrlParts start;
    if (!SplitPageUrl(start_url, &start) || start.scheme != "file" || !clean_path(start.path)) return false;
    const std::string folder = start.path.substr(0, start.path.rfind('/'));
    // A start page directly under the root leaves an empty folder, which would otherwise admit
    // every clean path.
    if (folder.empty()) return false;
    // The slash is part of the comparison: with the folder "/web", "/web/a.htm" passes and
    // "/web2/a.htm" does not.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

unsigned default_port(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

bool web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The host must come in lower case, as SplitPageUrl leaves it, because just the entries are
// lowered here.
bool listed(const std::string& host, const BrowserSettings& settings) {
    for (const WebAccessListEntry& entry : settings.m_pFirstAccessItem)
        if (!entry.address.empty() && lower(entry.address) == host) return true;
    // A host name that does not parse as an IPv4 address is not resolved; it simply fails the
    // subnet test.
    if (settings.m_bAllowOwnSubnet) {
        std::uint32_t address = 0;
        if (ParseIPv4Address(host, &address) && Page_trust_hooks().In_own_subnet(address)) return true;
    }
    return false;
}

}  // namespace

bool Page_in_own_subnet(std::uint32_t address) {
    LocalInterface local;
    // A zero mask would make every address match, so it counts as no subnet.
    if (!GetFirstLocalInterface(&local) || local.netmask == 0) return false;
    return (address & local.netmask) == (local.address & local.netmask);
}

PageTrustHooks& Page_trust_hooks() { return Seam_table<PageTrustHooks>(); }
// A default-constructed table points back to Page_in_own_subnet.
void ResetPageTrust() { Page_trust_hooks() = {}; }

// On false, the parts may be half filled and must not be used.
bool SplitPageUrl(const std::string& url, PageUrlParts* parts) {
    *parts = PageUrlParts();
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    parts->scheme = lower(url.substr(0, colon));
    // A URL such as "about:blank" succeeds with an empty host and path, while http, https and file
    // need the "://".
    if (url.compare(colon, 3, "://") != 0) return parts->scheme != "http" && parts->scheme != "https" &&
                                                  parts->scheme != "file";
    const std::size_t start = colon + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    // Cuts at the last '@', so user information that itself contains one does not end up in the
    // host.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string port;
    // A bracketed host has colons of its own, so the port is looked for after the closing bracket.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
        authority = authority.substr(1, close - 1);
    } else if (const std::size_t colon_at = authority.find(':'); colon_at != std::string::npos) {
        // Everything after the first colon is taken as the port; a second colon then fails the
        // digit test.
        port = authority.substr(colon_at + 1);
        authority.erase(colon_at);
    }
    // A port is digits up to 65535; an empty one is the scheme's own.
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Tested at each digit, so a long run of digits is refused before the value can
            // overflow.
            if (value > 65535) return false;
        }
        parts->port = static_cast<unsigned>(value);
    } else {
        parts->port = default_port(parts->scheme);
    }
    parts->host = lower(authority);
    if (parts->scheme == "file") {
        const std::size_t path_end = std::min(url.find_first_of("?#", end), url.size());
        // A file: URL with a query or fragment is refused, so the path is all that follows the
        // host.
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
    if (!web_scheme(page.scheme) || page.host.empty()) return false;
    PageUrlParts start;
    // False when the start address is a file: URL or does not parse; then no page can match by
    // origin.
    const bool web_start = SplitPageUrl(start_url, &start) && web_scheme(start.scheme);
    if (web_start && page.scheme == start.scheme && page.host == start.host && page.port == start.port) return true;
    if (settings.m_pFirstAccessItem.empty() && !settings.m_bAllowOwnSubnet) return false;
    const bool own_port = page.port == default_port(page.scheme);
    // With a start address of https on port 8443, a listed host passes on https at 443 or 8443,
    // but not at 9000 or over http. Without a web start address, either scheme passes on its own
    // port.
    if (web_start ? page.scheme != start.scheme || (page.port != start.port && !own_port) : !own_port) return false;
    return listed(page.host, settings);
}
