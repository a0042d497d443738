/*
 * Escapes page text for the log and limits how much of it one page can write. Page_console_admit
 * is a cheap count per second that needs no text, while Log_page_line spends a token from a bucket
 * that refills with time and then escapes and writes. Both keep their state in records the caller
 * owns, one per page, and count what they refuse until the matching report function logs the count
 * and clears it.
 */
#include "web/browser/page_log.h"

#include "foundation/log.h"

#include <algorithm>
#include <cstdio>

namespace {

// Length of the UTF-8 sequence at `i` (2-4) and its code point, or 0 when
// the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* code) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    // Leads 0x80 to 0xC1 give 0, which also rules out two-byte overlong forms. Leads from 0xF5 up
    // come out as 3 here and are refused on the next line.
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (n == 0 || lead >= 0xF5 || i + n > s.size()) return 0;
    // Keeps the lead's payload bits; each later byte adds six. E2 82 AC goes 0x02, 0x82, 0x20AC.
    char32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

}  // namespace

std::string Page_log_text(std::string_view utf8, std::size_t limit) {
    std::string out;
    char escape[12];
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        std::string piece;
        std::size_t taken = 1;
        if (byte == '\r') piece = "\\r";
        else if (byte == '\n') piece = "\\n";
        else if (byte == '\t') piece = "\\t";
        else if (byte == '\\') piece = "\\\\";
        else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            piece = escape;
        } else if (byte < 0x80) {
            piece.assign(1, static_cast<char>(byte));
        } else {
            char32_t code = 0;
            taken = utf8_sequence(utf8, i, &code);
            // Just the one bad byte is consumed, so decoding resumes at the next: E2 82 followed
            // by 'A' gives "\xE2\x82A".
            if (taken == 0) {
                taken = 1;
                std::snprintf(escape, sizeof escape, "\\x%02X", byte);
                piece = escape;
            } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
                piece = escape;
            } else {
                piece.assign(utf8.substr(i, taken));
            }
        }
        // The limit counts bytes after escaping, and the dots come on top, so the result can reach
        // limit + 3 bytes.
        if (out.size() + piece.size() > limit) {
            out += "...";
            return out;
        }
        out += piece;
        i += taken;
    }
    return out;
}

bool Log_page_line(PageLogLimit& limit, DWORD now, DWORD level, const char* what, std::string_view origin,
                   std::string_view text) {
    if (!limit.started) {
        limit.started = true;
        limit.last_refill = now;
    }
    // Unsigned subtraction keeps the gap right when the tick count wraps.
    const DWORD gained = (now - limit.last_refill) / PAGE_LOG_INTERVAL_MS;
    if (gained > 0) {
        // A long gap fills the bucket directly, so a huge gain is never added to the tokens and
        // cannot overflow.
        limit.tokens = gained >= PAGE_LOG_BURST ? PAGE_LOG_BURST : std::min<unsigned>(PAGE_LOG_BURST, limit.tokens + gained);
        // Advances by whole intervals to keep the remainder: after 250 ms, two tokens are gained
        // and 50 ms count toward the next.
        limit.last_refill += gained * PAGE_LOG_INTERVAL_MS;
    }
    if (limit.tokens == 0) {
        ++limit.dropped;
        ++limit.dropped_total;
        return false;
    }
    --limit.tokens;
    const std::string source = Page_log_text(origin, 200);
    // Reported ahead of the new line so the log shows where the gap was. The report costs no
    // token.
    if (limit.dropped) Log_page_lines_dropped(limit, origin);
    LogLine(level, LOG_WEB, "%s from %s: %s", what, source.c_str(), Page_log_text(text).c_str());
    return true;
}

void Log_page_lines_dropped(PageLogLimit& limit, std::string_view origin) {
    if (!limit.dropped) return;
    LogLine(2, LOG_WEB, "Page %s wrote too many log lines: %u not written (%llu in all)",
            Page_log_text(origin, 200).c_str(), limit.dropped, limit.dropped_total);
    // dropped_total is kept, so later reports still give the page's whole count.
    limit.dropped = 0;
}

bool Page_console_admit(PageConsoleGate& gate, DWORD now) {
    // A new window begins with the first message at least 1000 ms after the last window's start,
    // not at fixed seconds.
    if (!gate.started || now - gate.second_start >= 1000) {
        gate.started = true;
        gate.second_start = now;
        gate.used = 0;
    }
    if (gate.used < PAGE_CONSOLE_ADMITTED_PER_SECOND) {
        ++gate.used;
        return true;
    }
    ++gate.dropped;
    return false;
}

void Log_page_console_dropped(PageConsoleGate& gate, std::string_view origin) {
    if (!gate.dropped) return;
    LogLine(2, LOG_WEB, "Console messages of page %s dropped by the program (over %u a second): %llu",
            Page_log_text(origin, 200).c_str(), PAGE_CONSOLE_ADMITTED_PER_SECOND, gate.dropped);
    gate.dropped = 0;
}
