/*
 * Does the text and number work behind a web session: breaking popup text into lines, unescaping
 * script links and cutting out their arguments, completing bypass-list addresses, and filtering
 * signal reports. Addresses are calculated in host order, so values from the host link pass
 * through ntohl first. The subnet test sends its host text through the same address substitution
 * before resolving it. The device's address and mask sit in two file-level caches shared by the
 * address functions. Script links must be decoded before their arguments are cut out, because the
 * cut looks for literal parentheses.
 */
#include "web/web_features.h"

#include "platform/clock.h"
#include "platform/text_kit.h"
#include "session/host_link_port.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD ADDRESS_NONE = 0xFFFFFFFF;
constexpr DWORD ADDRESS_CACHE_MS = 300000;

std::u16string without_code_1(std::u16string line) {
    std::erase(line, u'\x01');
    return line;
}

std::string dotted(DWORD host_order) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", host_order >> 24 & 0xFF, host_order >> 16 & 0xFF,
                  host_order >> 8 & 0xFF, host_order & 0xFF);
    return text;
}

DWORD resolve(const char* host) {
    return Host_link().Resolve_host_address ? Host_link().Resolve_host_address(host) : ADDRESS_NONE;
}

// The mask of the host part for a prefix length of 0-32.
DWORD host_mask(unsigned prefix) { return prefix >= 32 ? 0 : 0xFFFFFFFFu >> prefix; }

// A suffix of one or two decimal digits giving 0-32; -1 for anything else.
int prefix_length(const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (n == 0 || n > 2) return -1;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from reaching isdigit as negative values, which is
        // undefined.
        if (!std::isdigit(static_cast<unsigned char>(suffix[i]))) return -1;
        value = value * 10 + (suffix[i] - '0');
    }
    return value <= 32 ? value : -1;
}

// The value stays in network order as the reader gave it; 0 means nothing is known yet.
struct CachedAddress {
    DWORD value = 0;
    DWORD read_at = 0;
};
CachedAddress cached_ip, cached_mask;

DWORD cached(CachedAddress& cache, DWORD (*read)()) {
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. A value of 0 never counts as
    // cached, so a device still without an address is asked again on each call.
    if (cache.value == 0 || now - cache.read_at >= ADDRESS_CACHE_MS) {
        cache.value = read ? read() : 0;
        cache.read_at = now;
    }
    return cache.value;
}

}  // namespace

std::array<std::u16string, WEB_POPUP_LINES> LayoutWebPopupText(const std::u16string& text) {
    std::u16string lines[WEB_POPUP_LINES];
    int count = 0;
    const std::size_t length = text.size();
    if (length <= WEB_POPUP_LINE_WIDTH) {
        // A text that fits is kept as it is, leading blanks included; only longer texts have the
        // blanks at line starts skipped.
        lines[count++] = text;
    } else {
        // Blanks the layout may leave at line ends; a text that fills most of
        // the six lines has none to spare and is cut at 20.
        std::size_t budget = length >= 120 ? 0 : 120 - length;
        std::size_t pos = 0;
        while (count < WEB_POPUP_LINES) {
            while (pos < length && text[pos] == u' ') {
                ++pos;
                ++budget;
            }
            if (pos >= length) break;
            if (length - pos <= WEB_POPUP_LINE_WIDTH) {
                lines[count++] = text.substr(pos);
                break;
            }
            std::size_t brk = 0;
            // Searches back from the twentieth column for a blank that follows a non-blank, so brk
            // is the line's length and the line ends without blanks. Each blank passed on the way
            // raises the budget.
            for (std::size_t i = WEB_POPUP_LINE_WIDTH - 1; i >= 1; --i) {
                if (text[pos + i] != u' ') continue;
                ++budget;
                if (text[pos + i - 1] != u' ') {
                    brk = i;
                    break;
                }
            }
            // A 130-character text starts with budget 0. If its first line has a single blank at
            // 12, the budget becomes 1, below the 7 needed, and the line is cut at 20; a single
            // blank at 18 needs only 1, so the line breaks there.
            if (brk == 0 || budget < WEB_POPUP_LINE_WIDTH - 1 - brk) {
                lines[count++] = text.substr(pos, WEB_POPUP_LINE_WIDTH);
                pos += WEB_POPUP_LINE_WIDTH;
            } else {
                lines[count++] = text.substr(pos, brk);
                pos += brk;
            }
        }
    }
    std::array<std::u16string, WEB_POPUP_LINES> controls;
    // Three lines start at control 1 and a single line at control 2; an odd spare line falls below
    // the text.
    const int first = (WEB_POPUP_LINES - count) / 2;
    // Code 1 is removed only after the layout, so it still takes up a column when lines are
    // measured.
    for (int k = 0; k < count; ++k) controls[first + k] = without_code_1(lines[k]);
    return controls;
}

bool WebPopupTextShowable(const char16_t* text) {
    if (!text) return false;
    for (; *text; ++text)
        if (*text != u' ') return true;
    return false;
}

std::string DecodeWebScriptLink(const std::string& link) {
    const std::size_t length = std::min(link.size(), WEB_SCRIPT_LINK_MAX);
    std::string decoded;
    decoded.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Both digits must lie within the capped length, so an escape split by the cap is kept as
        // plain characters.
        if (link[i] == '%' && i + 2 < length) {
            const int high = Hex_value(link[i + 1]), low = Hex_value(link[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high << 4 | low));
                // Steps over the digits so that output is not decoded again: "%2541" gives "%41",
                // not "A".
                i += 2;
                continue;
            }
        }
        decoded.push_back(link[i]);
    }
    return decoded;
}

std::string WebScriptArguments(const std::string& decoded) {
    const std::size_t open = decoded.find('(');
    if (open == std::string::npos) return std::string();
    std::size_t close = decoded.rfind(')');
    if (close == std::string::npos || close < open) close = decoded.size();
    // "run(a=f(1))x" gives "a=f(1)", and "run(a=1" gives "a=1".
    return decoded.substr(open + 1, std::min(close - open - 1, WEB_SCRIPT_ARGUMENTS_MAX));
}

bool NormaliseWebAddress(std::string* out, const char* text, bool resolve_names) {
    if (!out || !text) return false;
    if (Equal_no_case(text, "%DHCPServer%")) {
        const DWORD server = Host_link().Get_dhcp_server_address ? Host_link().Get_dhcp_server_address()
                                                                  : ADDRESS_NONE;
        if (server == ADDRESS_NONE || server == 0) return false;
        *out = dotted(ntohl(server));
        return true;
    }
    if (!resolve_names || std::isdigit(static_cast<unsigned char>(text[0]))) {
        const char* suffix = std::strchr(text, '/');
        if (!suffix) suffix = std::strchr(text, '|');
        // Without a suffix or a leading '0' there is nothing to substitute, so names also pass
        // through unchanged when resolve_names is off.
        if (text[0] != '0' && !suffix) {
            *out = text;
            return true;
        }
        const std::string host = suffix ? std::string(text, suffix) : std::string(text);
        const int prefix = suffix ? prefix_length(suffix + 1) : 0;
        const DWORD given = resolve(host.c_str());
        if (prefix < 0 || given == ADDRESS_NONE) {
            // A mask outside 0-32 or an address that cannot be read converts nothing.
            *out = text;
            return true;
        }
        const DWORD address = ntohl(given);
        // Set bits come from the text, clear bits from the device's address. All ones therefore
        // leaves an address with a non-zero first octet as given.
        DWORD mask = 0xFFFFFFFF;  // the host part
        if (suffix) {
            mask = host_mask(static_cast<unsigned>(prefix));
        } else if ((address >> 24) == 0) {
            const DWORD second = address >> 16 & 0xFF, third = address >> 8 & 0xFF;
            if (second != 0) mask = 0x00FFFFFF;
            else if (third == 0) mask = 0x000000FF;
            else mask = 0x0000FFFF;
        }
        const DWORD own = ntohl(GetCachedIpAddress());
        *out = dotted((address & mask) | (own & ~mask));
        return true;
    }
    const DWORD address = resolve(text);
    if (address == ADDRESS_NONE) return false;
    *out = dotted(ntohl(address));
    return true;
}

bool IsAddressInLocalSubnet(const char* host) {
    const DWORD own = ntohl(GetCachedIpAddress());
    if (own == 0 || !host) return false;
    DWORD mask = ntohl(GetCachedSubnetMask());
    if (mask == 0) {
        // The private range's own mask.
        if ((own >> 24) == 10) mask = 0xFF000000;
        else if ((own >> 20) == (172u << 4 | 1)) mask = 0xFFF00000;
        else if ((own >> 16) == (192u << 8 | 168)) mask = 0xFFFF0000;
        else mask = 0xFFFFFF00;
    }
    std::string normalised;
    // Names are left alone here, since the call below resolves the result in either case.
    if (!NormaliseWebAddress(&normalised, host, false)) return false;
    const DWORD address = resolve(normalised.c_str());
    if (address == ADDRESS_NONE) return false;
    return (ntohl(address) & mask) == (own & mask);
}

DWORD GetCachedIpAddress() { return cached(cached_ip, Host_link().Get_ip_address); }
DWORD GetCachedSubnetMask() { return cached(cached_mask, Host_link().Get_subnet_mask); }
void ResetCachedWebAddresses() { cached_ip = cached_mask = CachedAddress{}; }

int WebSignalLevel(bool have_extension, int adapter_status, int quality) {
    if (!have_extension || adapter_status != 0) return -2;
    if (quality > 100) return 100;
    // A quality of -5 becomes -1, while -2 passes through and reads the same as having no
    // extension.
    if (quality < -2) return -1;
    return quality;
}

bool WebSignalReporter::Take(int level, bool essid_known, bool force) {
    if (!force && level == last_) return false;
    // Applies to forced reports too. The last level stays, so after 60, a refused -1 and 60 again,
    // nothing is reported unless forced.
    if (level == -1 && !essid_known) return false;
    last_ = level;
    return true;
}
