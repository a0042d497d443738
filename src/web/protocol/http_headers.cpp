// Header texts and the session cookie list of the web engine. The cookie
// list is process-wide and guarded by its own mutex (pool threads add,
// the user-interface thread reads and frees).
#include "web/protocol/http_headers.h"

#include "foundation/log.h"
#include "platform/text_kit.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace {

// Not recursive, and RecordSessionCookie logs while holding it, so logging must not call back into
// the cookie functions.
std::mutex g_cookie_lock;
std::vector<std::string> g_cookies;  // newest first

// Calls f(line start, line end without CR LF) for each line.
template <typename F>
void for_each_line(const std::string& text, F f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::size_t stop = end;
        // For "A: b\r\n" f gets start 0, stop 4 and next 6. A last line without LF ends at the
        // text's size, and next is always past start, so the loop ends.
        if (stop > start && text[stop - 1] == '\r') --stop;
        f(start, stop, next);
        start = next;
    }
}

// An attribute of a cookie line (after ';'), blanks skipped, starting with
// `name` followed by optional blanks and '='.
bool has_attribute(const std::string& line, const char* name) {
    // The search begins at the first ';', so a cookie that is itself named like the attribute does
    // not match.
    std::size_t at = line.find(';');
    while (at != std::string::npos) {
        std::size_t p = at + 1;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (Starts_no_case(std::string_view(line).substr(p), name)) {
            std::size_t q = p + std::char_traits<char>::length(name);
            while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
            // The '=' is required so that a longer attribute name with the same beginning does not
            // count.
            if (q < line.size() && line[q] == '=') return true;
        }
        at = line.find(';', at + 1);
    }
    return false;
}

// name=value; attrs -> name=; attrs (the value never reaches the log or the list).
std::string without_value(const std::string& line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return line;
    const std::size_t semi = line.find(';', eq);
    // "sid=abc; Path=/" becomes "sid=; Path=/".
    return line.substr(0, eq + 1) + (semi == std::string::npos ? std::string() : line.substr(semi));
}

}  // namespace

bool FindHeaderValue(std::string* out, const std::string& headers, const char* name, std::size_t size) {
    const std::size_t name_length = std::char_traits<char>::length(name);
    bool found = false;
    for_each_line(headers, [&](std::size_t start, std::size_t stop, std::size_t) {
        // The length test comes first: it keeps the match within this line and the index of the
        // ':' inside the text. Once found is set, later lines are passed over.
        if (found || stop - start <= name_length || !Starts_no_case(std::string_view(headers).substr(start), name) ||
            headers[start + name_length] != ':')
            return;
        found = true;
        // A null out only asks whether the line exists, as HeadersForBrowser does.
        if (!out) return;
        std::size_t p = start + name_length + 1;
        while (p < stop && (headers[p] == ' ' || headers[p] == '\t')) ++p;
        *out = headers.substr(p, std::min(stop - p, size ? size - 1 : 0));
    });
    return found;
}

std::string HeadersForBrowser(const std::string& headers) {
    // Content-Length goes only together with Content-Encoding, because it then counts the
    // compressed bytes; otherwise the text is returned unchanged.
    if (!FindHeaderValue(nullptr, headers, "Content-Encoding")) return headers;
    std::string out;
    for_each_line(headers, [&](std::size_t start, std::size_t, std::size_t next) {
        if (Starts_no_case(std::string_view(headers).substr(start), "Content-Encoding:") ||
            Starts_no_case(std::string_view(headers).substr(start), "Content-Length:"))
            return;
        out.append(headers, start, next - start);
    });
    return out;
}

std::string HeadersForLog(const std::string& headers) {
    std::string out;
    for_each_line(headers, [&](std::size_t start, std::size_t stop, std::size_t next) {
        // Names are compared from the line's start, so "Cookie:" does not cover "Set-Cookie:" and
        // both must be listed.
        for (const char* secret : {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"}) {
            if (Starts_no_case(std::string_view(headers).substr(start), secret)) {
                out.append(headers, start, std::char_traits<char>::length(secret));
                out += " ...\r\n";
                return;
            }
        }
        out.append(headers, start, stop - start);
        out += "\r\n";
        (void)next;
    });
    return out;
}

void RecordSessionCookie(const std::string& value, const std::string& host) {
    std::string line = value.substr(0, value.find_first_of("\r\n"));
    if (has_attribute(line, "Expires")) {
        if (LogLevelEnabled(2))
            LogLine(2, LOG_HTTP, "Not saving persistent cookie: %s", without_value(line).substr(0, 4999).c_str());
        return;
    }
    // With the value gone, "sid=1; Path=/" and "sid=2; Path=/" from one host give the same text
    // and are kept once.
    std::string text = without_value(line);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == ';')) text.pop_back();
    if (!has_attribute(text, "Domain")) text += "; Domain=" + host;
    // Held from the search to the insertion, so two threads cannot both add the same text.
    std::lock_guard<std::mutex> guard(g_cookie_lock);
    for (const std::string& kept : g_cookies) {
        if (Equal_no_case(kept, text)) {
            LogLine(2, LOG_HTTP, "Session cookie already saved: %s", text.c_str());
            return;
        }
    }
    LogLine(2, LOG_HTTP, "Saving new session cookie: %s", text.c_str());
    // Adding in front moves every index up by one, so a walk by index can meet a text twice if a
    // thread adds meanwhile.
    g_cookies.insert(g_cookies.begin(), std::move(text));
}

std::string GetSessionCookieText(std::size_t index) {
    std::lock_guard<std::mutex> guard(g_cookie_lock);
    // Returns a copy, since another thread may change the list once the lock is released. Kept
    // texts always name a domain, so an empty result can only mean the end.
    return index < g_cookies.size() ? g_cookies[index] : std::string();
}

void FreeSessionCookieTexts() {
    std::lock_guard<std::mutex> guard(g_cookie_lock);
    g_cookies.clear();
}
