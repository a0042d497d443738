/*
 * Reads one HTTP/1.x request from the front of a byte buffer and reports whether it is whole,
 * still short of bytes, or malformed. ParseHttpClientRequest takes the head first, then the
 * framing its headers announce, then the body, handing a buffer offset from step to step. No state
 * is kept between calls: after an incomplete result the caller comes back with a longer buffer and
 * the parse starts again at the first byte. Limits are also tested on lines that have not ended
 * yet, so a sender that never ends one gets bad instead of incomplete for ever.
 */
#include "web/protocol/http_request_parser.h"

#include "platform/text_kit.h"
#include "web/protocol/http_engine.h"

#include <algorithm>
#include <cctype>

namespace {

// The cast matters: isalnum is undefined for the negative values a signed char gives for bytes
// from 0x80 up.
bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Finds the end of the line that begins at `at`: the index of its '\n', or
// npos. A bare '\n' ends a line too; the '\r' before it is not part of it.
std::size_t line_end(std::string_view b, std::size_t at) { return b.find('\n', at); }

// `end` must be an index that line_end found, not npos. Only one '\r' is taken off, so a second
// one stays in the line and meets the caller's checks.
std::string_view line_at(std::string_view b, std::size_t at, std::size_t end) {
    std::string_view l = b.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
}

bool parse_decimal(std::string_view s, std::uint64_t* value) {
    // 19 digits are at most 9999999999999999999, which is below 2^64, so `v` cannot overflow.
    // Leading zeros count as digits.
    if (s.empty() || s.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *value = v;
    return true;
}

bool parse_hex(std::string_view s, std::uint64_t* value) {
    // 15 hex digits are 60 bits, so `v` cannot overflow.
    if (s.empty() || s.size() > 15) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = Hex_value(static_cast<unsigned char>(c));
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *value = v;
    return true;
}

// A chunked body from `at`: the data appended to `body`, `*end` after the
// last trailer line.
HttpParse parse_chunked(std::string_view b, std::size_t at, std::string* body, std::size_t* end) {
    // Example: "4\r\nabcd\r\n0\r\n\r\n" at offset 0 gives the body "abcd" and `*end` 14.
    body->clear();
    for (;;) {
        const std::size_t e = line_end(b, at);
        if (e == std::string_view::npos) return b.size() - at > HTTP_REQUEST_LINE_LIMIT ? HttpParse::bad : HttpParse::incomplete;
        if (e - at > HTTP_REQUEST_LINE_LIMIT) return HttpParse::bad;
        std::string_view size_text = line_at(b, at, e);
        // A chunk extension is dropped: "1A;x=y" is read as 1A, 26 bytes. Without a ';' the find
        // gives npos and substr keeps the whole line.
        size_text = trim(size_text.substr(0, size_text.find(';')));
        std::uint64_t size = 0;
        if (!parse_hex(size_text, &size)) return HttpParse::bad;
        // Each chunk appended so far passed this test, so the body is never over the limit and the
        // subtraction cannot wrap. An oversized chunk is refused from its size line, before its
        // data arrives.
        if (size > HTTP_BODY_LIMIT - body->size()) return HttpParse::bad;
        at = e + 1;
        // The last chunk has no data and no line end of its own; the trailers follow directly.
        if (size == 0) break;
        if (b.size() - at < size) return HttpParse::incomplete;
        body->append(b.substr(at, size));
        at += size;
        // The chunk's own line end.
        if (b.size() - at < 1) return HttpParse::incomplete;
        if (b[at] == '\r') {
            // A '\r' as the last byte received decides nothing yet: its '\n' may come with the
            // next bytes.
            if (b.size() - at < 2) return HttpParse::incomplete;
            if (b[at + 1] != '\n') return HttpParse::bad;
            at += 2;
        } else if (b[at] == '\n') {
            at += 1;
        } else {
            return HttpParse::bad;
        }
    }
    // Trailers, up to an empty line; they count against the header limit.
    const std::size_t trailer_start = at;
    // Trailer lines are stepped over, neither checked nor stored. With no trailers the first line
    // is already the empty one.
    for (;;) {
        const std::size_t e = line_end(b, at);
        if (e == std::string_view::npos)
            return b.size() - trailer_start > HTTP_REQUEST_HEADERS_LIMIT ? HttpParse::bad : HttpParse::incomplete;
        if (e + 1 - trailer_start > HTTP_REQUEST_HEADERS_LIMIT) return HttpParse::bad;
        const bool empty = line_at(b, at, e).empty();
        at = e + 1;
        if (empty) break;
    }
    *end = at;
    return HttpParse::complete;
}

}  // namespace

const std::string* HttpClientRequest::Header(std::string_view name) const {
    for (const auto& h : headers)
        if (Equal_no_case(h.first, name)) return &h.second;
    return nullptr;
}

// Both headers are read as comma-separated lists, so "foo, Close" says close.
bool HttpClientRequest::KeepAlive() const {
    const std::string* c = Header("Connection");
    const std::string* p = Header("Proxy-Connection");
    auto says = [](const std::string* v, std::string_view word) {
        if (!v) return false;
        std::string_view rest = *v;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (Equal_no_case(trim(rest.substr(0, comma)), word)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return false;
    };
    // Close wins over keep-alive, even when both stand in the same header. After that, HTTP/1.0
    // must ask to stay open, while HTTP/1.1 does so by default.
    if (says(c, "close") || says(p, "close")) return false;
    if (version == "HTTP/1.0") return says(c, "keep-alive") || says(p, "keep-alive");
    return true;
}

// `out` is emptied first and filled as parts are accepted, so after incomplete or bad it may hold
// part of a head. `*head_length` is written on complete only.
HttpParse ParseHttpClientRequestHead(std::string_view b, HttpClientRequest* out, std::size_t* head_length) {
    *out = HttpClientRequest();
    // The loop below skips at most four bytes, two CRLF pairs. A third pair is then read as an
    // empty request line and refused.
    std::size_t at = 0;
    // Empty lines before a request are tolerated (a client's stray CRLF after a body).
    while (at < b.size() && (b[at] == '\r' || b[at] == '\n') && at < 4) ++at;
    const std::size_t line_stop = line_end(b, at);
    if (line_stop == std::string_view::npos)
        return b.size() - at > HTTP_REQUEST_LINE_LIMIT ? HttpParse::bad : HttpParse::incomplete;
    if (line_stop - at > HTTP_REQUEST_LINE_LIMIT) return HttpParse::bad;
    const std::string_view line = line_at(b, at, line_stop);
    const std::size_t s1 = line.find(' ');
    // A missing first space carries npos over to `s2`, so one test covers both. In "GET /a
    // HTTP/1.1" the spaces are at 3 and 6, and the target is the two characters from 4. A third
    // space is refused.
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return HttpParse::bad;
    const std::string_view method = line.substr(0, s1);
    const std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view version = line.substr(s2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) return HttpParse::bad;
    // Through the cast, bytes from 0x80 up pass; as signed chars they would compare below 0x20 and
    // be refused.
    if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        }))
        return HttpParse::bad;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return HttpParse::bad;
    out->method.assign(method);
    out->target.assign(target);
    out->version.assign(version);

    // Headers up to the empty line.
    at = line_stop + 1;
    const std::size_t headers_start = at;
    for (;;) {
        const std::size_t e = line_end(b, at);
        if (e == std::string_view::npos)
            return b.size() - headers_start > HTTP_REQUEST_HEADERS_LIMIT ? HttpParse::bad : HttpParse::incomplete;
        // The count includes the '\n' of the current line, so the closing empty line falls under
        // the limit too.
        if (e + 1 - headers_start > HTTP_REQUEST_HEADERS_LIMIT) return HttpParse::bad;
        const std::string_view h = line_at(b, at, e);
        at = e + 1;
        if (h.empty()) break;
        const std::size_t colon = h.find(':');
        // No folded lines, no space before the colon, no control characters.
        if (colon == std::string_view::npos || colon == 0) return HttpParse::bad;
        const std::string_view name = h.substr(0, colon);
        // Space and tab are not token characters, so this refuses "Name : x" and a folded line
        // that happens to contain a colon.
        if (!std::all_of(name.begin(), name.end(), is_token_char)) return HttpParse::bad;
        const std::string_view value = trim(h.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](char c) {
                return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
            }))
            return HttpParse::bad;
        // Repeated names are all kept. Header() shows the first one only, so code that must notice
        // duplicates has to walk the list.
        out->headers.emplace_back(std::string(name), std::string(value));
    }
    *head_length = at;
    return HttpParse::complete;
}

// Walks all headers instead of calling Header(), which would hide a second, conflicting one. A
// repeated Content-Length passes only with identical text: "5" and "05" conflict. The result is
// never incomplete.
HttpParse HttpClientRequestBodyFraming(const HttpClientRequest& request, bool* chunked, std::uint64_t* length) {
    const std::string* te = nullptr;
    const std::string* cl = nullptr;
    for (const auto& h : request.headers) {
        if (Equal_no_case(h.first, "Transfer-Encoding")) {
            if (te) return HttpParse::bad;
            te = &h.second;
        } else if (Equal_no_case(h.first, "Content-Length")) {
            if (cl && *cl != h.second) return HttpParse::bad;
            cl = &h.second;
        }
    }
    *chunked = false;
    *length = 0;
    if (te) {
        // Only the single coding "chunked" is taken; a list such as "gzip, chunked" is refused.
        if (cl || !Equal_no_case(*te, "chunked")) return HttpParse::bad;
        *chunked = true;
        return HttpParse::complete;
    }
    if (cl && !parse_decimal(*cl, length)) return HttpParse::bad;
    if (*length > HTTP_BODY_LIMIT) return HttpParse::bad;
    return HttpParse::complete;
}

HttpParse ParseHttpClientRequest(std::string_view b, HttpClientRequest* out, std::size_t* consumed) {
    std::size_t at = 0;
    const HttpParse head = ParseHttpClientRequestHead(b, out, &at);
    if (head != HttpParse::complete) return head;

    // The body: chunked, or by one Content-Length; both at once is refused
    // (the two could frame the request differently).
    bool chunked = false;
    std::uint64_t length = 0;
    // Bad framing is reported here, before any body bytes are waited for.
    if (HttpClientRequestBodyFraming(*out, &chunked, &length) != HttpParse::complete) return HttpParse::bad;
    if (chunked) {
        std::size_t end = 0;
        const HttpParse r = parse_chunked(b, at, &out->body, &end);
        if (r != HttpParse::complete) return r;
        *consumed = end;
        return HttpParse::complete;
    }
    // Comparing what is left with `length` avoids a sum that could overflow; `at` is never past
    // the end of the buffer. Bytes after the body stay outside `*consumed`.
    if (b.size() - at < length) return HttpParse::incomplete;
    out->body.assign(b.substr(at, length));
    *consumed = at + length;
    return HttpParse::complete;
}
