/*
 * Decides what becomes of a request's URL before it runs: refused as an action, rewritten from its
 * subnet form, or tested against the session's access list. CheckLoopbackRequest does this in that
 * order, so the list is asked about the converted host. Address lookups go through the replaceable
 * functions of Loopback_address_hooks. WebAccessCheck stores names that passed by a lookup in
 * g_learned, shared by all threads under g_learned_lock, and finds them there next time;
 * WebAccessCheckedAddress reads the address back from the same store.
 */
#include "web/protocol/loopback_access.h"

#include "foundation/log.h"
#include "platform/seam_table.h"
#include "platform/text_kit.h"
#include "web/browser/in_page_action_names.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>

namespace {

// Names a session learned, each with the list entry that allowed it (empty:
// the own subnet). A learned name counts only while that entry (or the
// option) is still in the session's settings. At most LEARNED_LIMIT per
// session, the oldest dropped first: a page cannot grow the list without end.
struct LearnedName {
    std::string name;  // lower case
    std::string entry;
};
constexpr std::size_t LEARNED_LIMIT = 64;
// Not held while a hook runs, so a slow lookup does not block other sessions. Two threads may
// therefore learn the same name twice, which only takes up a second place.
std::mutex g_learned_lock;
// By session, the newest name at the front.
std::map<int, std::deque<LearnedName>> g_learned;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The test is on the exact text; learn() is given the entry's own address text, so it matches for
// as long as that entry stays in the settings.
bool listed(const BrowserSettings& settings, const std::string& entry) {
    if (entry.empty()) return settings.m_bAllowOwnSubnet != 0;
    return std::any_of(settings.m_pFirstAccessItem.begin(), settings.m_pFirstAccessItem.end(),
                       [&](const WebAccessListEntry& e) { return e.address == entry; });
}

// `name` must be in lower case already. A name whose entry has left the settings is passed over,
// not erased, and counts again if the entry returns.
bool learned(int session, const BrowserSettings& settings, const std::string& name) {
    std::lock_guard<std::mutex> guard(g_learned_lock);
    auto it = g_learned.find(session);
    if (it == g_learned.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const LearnedName& l) { return l.name == name && listed(settings, l.entry); });
}

void learn(int session, const std::string& name, const std::string& entry) {
    if (session < 0) return;
    std::lock_guard<std::mutex> guard(g_learned_lock);
    std::deque<LearnedName>& names = g_learned[session];
    names.push_front({name, entry});
    if (names.size() > LEARNED_LIMIT) names.pop_back();
}

// Up to 5 decimal digits at `at` (more do not fit any part); -1 without one.
long number_at(const std::string& text, std::size_t* at, std::size_t end) {
    // Starting at -1 tells "no digit" from the number 0. The first digit replaces it: "24" gives
    // 2, then 24.
    long value = -1;
    std::size_t digits = 0;
    while (*at < end && std::isdigit(static_cast<unsigned char>(text[*at]))) {
        // `*at` has moved past five digits by now, so a caller must give up on -1 and not read on.
        if (++digits > 5) return -1;
        value = (value < 0 ? 0 : value * 10) + (text[*at] - '0');
        ++*at;
    }
    return value;
}

}  // namespace

LoopbackAddressHooks& Loopback_address_hooks() { return Seam_table<LoopbackAddressHooks>(); }
// An empty initialiser brings back the struct's default functions, both of which answer false.
void Reset_loopback_address_hooks() { Loopback_address_hooks() = {}; }

bool IsRefusedActionUrl(const std::string& url) {
    if (ParseInPageActionNarrow(url.c_str(), nullptr, false) != ZUM_NONE) {
        LogLine(2, LOG_HTTP, "CHttpHandler ZUM Abort");
        return true;
    }
    if (Starts_no_case(url, "qvs:")) {
        LogLine(2, LOG_HTTP, "CHttpHandler QVS Abort");
        return true;
    }
    return false;
}

bool ConvertSubnetUrl(const std::string& url, std::string* out) {
    std::size_t host_start = 0;
    if (Starts_no_case(url, "http://")) host_start = 7;
    else if (Starts_no_case(url, "https://")) host_start = 8;
    else return false;
    std::size_t host_end = url.find_first_of(":/", host_start);
    if (host_end == std::string::npos) host_end = url.size();
    // Four numbers and their three dots, the separator, the prefix length, and nothing more.
    long parts[4];
    std::size_t at = host_start;
    int dots = 0;
    for (int i = 0; i < 4; ++i) {
        parts[i] = number_at(url, &at, host_end);
        if (parts[i] < 0) return false;
        if (i < 3) {
            if (at >= host_end || url[at] != '.') return false;
            ++dots;
            ++at;
        }
    }
    if (at >= host_end) return false;
    // The separator is one character as '|' and three as an escape such as %7C; the bound keeps
    // both hex digits inside the host.
    if (url[at] == '|') at += 1;
    else if (url[at] == '%' && at + 3 <= host_end && std::isxdigit(static_cast<unsigned char>(url[at + 1])) &&
             std::isxdigit(static_cast<unsigned char>(url[at + 2])))
        at += 3;
    else return false;
    const long prefix = number_at(url, &at, host_end);
    // number_at lets values up to 99999 through, so the ranges are tested here. A missing prefix
    // is -1 and fails as below 1; anything left after the prefix fails `at != host_end`.
    if (at != host_end || prefix < 1 || prefix > 31 || dots != 3 || parts[0] >= 255 || parts[1] > 255 ||
        parts[2] > 255 || parts[3] == 0 || parts[3] > 255)
        return false;
    // Rebuilt from the numbers, so leading zeros are gone: "010" becomes "10".
    const std::string text = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                             std::to_string(parts[2]) + "." + std::to_string(parts[3]) + "/" + std::to_string(prefix);
    std::string address;
    if (!Loopback_address_hooks().normalise || !Loopback_address_hooks().normalise(&address, text.c_str(), true)) return false;
    // Only a plain address is a conversion: a text handed back as it came is not.
    if (address.empty() || address.size() > 100 || address.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    *out = url.substr(0, host_start) + address + url.substr(host_end);
    LogLine(2, LOG_HTTP, "Using converted URL: %s", out->c_str());
    return true;
}

std::string LoopbackUrlHost(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    std::size_t start = scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const std::size_t at = url.rfind('@', end);
    if (at != std::string::npos && at >= start) start = at + 1;
    std::string authority = url.substr(start, end - start);
    // An IPv6 address has colons of its own, so it is cut at the bracket, not at the port's colon:
    // "[::1]:443" gives "::1". An unclosed bracket gives an empty host.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool WebAccessCheck(int session, const BrowserSettings& settings, const std::string& host) {
    if (settings.m_pFirstAccessItem.empty() && !settings.m_bAllowOwnSubnet) return true;
    // The cheap tests come first: the host as written in the list, then the learned names. The
    // hooks are asked only after both fail.
    const std::string name = lower(host);
    for (const WebAccessListEntry& e : settings.m_pFirstAccessItem)
        if (lower(e.address) == name) return true;
    if (learned(session, settings, name)) return true;
    // Some restriction is in force by now, so a URL without a host is refused and not handed to
    // the hooks.
    if (host.empty()) return false;
    // A host that starts with a digit is taken for an address: the text comparison above was its
    // test against the list.
    if (!settings.m_pFirstAccessItem.empty() && !std::isdigit(static_cast<unsigned char>(host[0]))) {
        std::string address;
        // A failed lookup ends the check; the own-subnet test below is not tried.
        if (!Loopback_address_hooks().normalise || !Loopback_address_hooks().normalise(&address, host.c_str(), true)) {
            LogLine(3, LOG_HTTP, "Access check: %s cannot be resolved", host.c_str());
            return false;
        }
        for (const WebAccessListEntry& e : settings.m_pFirstAccessItem) {
            if (e.address == address) {
                learn(session, name, e.address);
                return true;
            }
        }
    }
    if (settings.m_bAllowOwnSubnet && Loopback_address_hooks().in_local_subnet && Loopback_address_hooks().in_local_subnet(host.c_str())) {
        // The empty entry ties the name to the own-subnet option, so it stops counting when that
        // is switched off.
        learn(session, name, std::string());
        return true;
    }
    return false;
}

// Takes no settings, so it tells what was learned, not whether that still holds; WebAccessCheck
// tests that and belongs before it.
std::string WebAccessCheckedAddress(int session, const std::string& host) {
    if (session < 0 || host.empty()) return {};
    const std::string name = lower(host);
    std::lock_guard<std::mutex> guard(g_learned_lock);
    auto it = g_learned.find(session);
    if (it == g_learned.end()) return {};
    // Newest first: a name learned again under another address gives the later one.
    for (const LearnedName& l : it->second) {
        // An entry that is one IPv4 address; a network ("a.b.c.d/n") names no one address.
        if (l.name == name && !l.entry.empty() && l.entry.find_first_not_of("0123456789.") == std::string::npos)
            return l.entry;
    }
    return {};
}

void ForgetLearnedAccessNames(int session) {
    std::lock_guard<std::mutex> guard(g_learned_lock);
    g_learned.erase(session);
}

LoopbackVerdict CheckLoopbackRequest(int session, const BrowserSettings& settings, std::string* url) {
    if (IsRefusedActionUrl(*url)) return LoopbackVerdict::no_content;
    // Other schemes return before the conversion and the access list.
    if (!Starts_no_case(*url, "http://") && !Starts_no_case(*url, "https://")) return LoopbackVerdict::engine;
    std::string converted;
    if (ConvertSubnetUrl(*url, &converted)) {
        *url = converted;
        LogLine(2, LOG_HTTP, "URL Changed To: %s", url->c_str());
    }
    // The host comes from `*url` after any conversion, so the list judges the address that will be
    // used.
    if (!WebAccessCheck(session, settings, LoopbackUrlHost(*url))) return LoopbackVerdict::access_error;
    return LoopbackVerdict::engine;
}
