// The session-monitor messages of web sessions (types 150-156): what a
// console asks of a session's browser (navigate a frame, resend the pages,
// a cached item, focus or set an element) and what the device tells the
// console of its pages and elements. The browser itself sits behind the web
// port; for a session without one the port's answers stand for "not a web
// session" (nothing done, no cached item). Console bodies are read on the
// server's owner thread; every offset is checked against the body length in
// 64 bits and every text must end with a NUL inside the body.
#include "connection/monitor_internal.h"

#include "connection/monitor_protocol.h"
#include "connection/session_monitor.h"
#include "foundation/log.h"
#include "platform/byte_io.h"
#include "platform/files.h"
#include "platform/text.h"
#include "session/web_port.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD LOG_MONITOR = 0x10000 | 0x20;
// A URL goes to and from the console in at most 4000 bytes, a content type
// in at most 500.
constexpr std::size_t URL_LIMIT = 4000;
constexpr std::size_t CONTENT_TYPE_LIMIT = 500;
// A page loaded from a file goes whole; a file larger than this is not a
// page and is not read into memory.
constexpr std::size_t FILE_PAGE_LIMIT = 16 * 1024 * 1024;

// Reads the texts of a console body in order. A text the body lacks (the
// body ends before it) counts as empty; a text that starts but has no NUL
// inside the body makes the body malformed.
class BodyTexts {
public:
    explicit BodyTexts(const SmReceived& m) : m_(m) {}
    bool next(std::string* text) {
        text->clear();
        if (at_ >= m_.length) return true;
        const BYTE* begin = m_.body.data() + at_;
        const BYTE* end = m_.body.data() + m_.length;
        const BYTE* nul = std::find(begin, end, BYTE(0));
        if (nul == end) return false;
        text->assign(reinterpret_cast<const char*>(begin), std::size_t(nul - begin));
        at_ += std::uint64_t(nul - begin) + 1;
        return true;
    }
    std::uint64_t offset() const { return at_; }

private:
    const SmReceived& m_;
    std::uint64_t at_ = 0;
};

// A text and its NUL, cut to at most `limit` bytes without splitting a
// UTF-8 character.
void append_text(std::vector<BYTE>& out, const std::string& text, std::size_t limit) {
    std::size_t length = std::min(text.size(), limit);
    if (length < text.size())
        while (length > 0 && (BYTE(text[length]) & 0xC0) == 0x80) --length;
    out.insert(out.end(), text.begin(), text.begin() + std::ptrdiff_t(length));
    out.push_back(0);
}

void malformed(const SmReceived& m) {
    LogLine(2, LOG_MONITOR, "Session monitor: type %lu body of %lu bytes is malformed, discarded",
            static_cast<unsigned long>(m.type), static_cast<unsigned long>(m.length));
}

// 150 from the console: with no body every page of the session is sent
// again; else {frame, URL, zeros up to a multiple of 4 from the body start,
// 32-bit data length, data}: the frame goes to the URL, the data as its
// POST body. Data that would run past the body discards the message (a
// POST body is never cut).
void navigate_frame(const SmReceived& m) {
    const int session = int(m.session);
    if (m.length == 0) {
        if (!Web().WebConnectionSendPageToMonitor(session, true))
            LogLine(2, LOG_MONITOR, "Session monitor: session %d has no web pages to send", session);
        return;
    }
    BodyTexts texts(m);
    std::string frame;
    std::string url;
    if (!texts.next(&frame) || !texts.next(&url)) return malformed(m);
    const std::uint64_t head = (texts.offset() + 3) & ~std::uint64_t(3);
    std::uint64_t data_length = 0;
    if (head + 4 <= m.length) data_length = Get_u32le(m.body.data() + head);
    if (data_length && head + 4 + data_length > m.length) return malformed(m);
    const BYTE* data = data_length ? m.body.data() + head + 4 : nullptr;
    if (!Web().WebConnectionNavigateFrame(session, frame.c_str(), url.c_str(), data, DWORD(data_length)))
        LogLine(2, LOG_MONITOR, "Session monitor: session %d is not a web session; navigation ignored", session);
}

// 152 from the console: the cached item of that URL, or "text/plain" and a
// single blank when there is none.
void cached_item(SmConnection& c, const SmReceived& m) {
    BodyTexts texts(m);
    std::string url;
    if (!texts.next(&url)) return malformed(m);
    if (url.size() > URL_LIMIT) url.resize(URL_LIMIT);
    std::string content_type;
    std::vector<BYTE> data;
    if (!Web().FindCachedWebItem(int(m.session), url.c_str(), &content_type, &data)) {
        content_type = "text/plain";
        data.assign(1, BYTE(' '));
    }
    std::vector<BYTE> body;
    append_text(body, url, URL_LIMIT);
    append_text(body, content_type, CONTENT_TYPE_LIMIT);
    body.insert(body.end(), data.begin(), data.end());
    SM_queue_on(c, SM_WEB_CACHED_ITEM, m.session, body.data(), body.size());
}

// 154-156 from the console under remote control: focus an element, focus
// it and set its value, or set the value only.
void element(const SmConnection& c, const SmReceived& m) {
    if (!c.remote_control) return;
    BodyTexts texts(m);
    std::string frame;
    std::string name;
    std::string value;
    if (!texts.next(&frame) || !texts.next(&name) || (m.type != SM_WEB_FOCUS && !texts.next(&value)))
        return malformed(m);
    const int session = int(m.session);
    bool done = false;
    if (m.type == SM_WEB_FOCUS) done = Web().WebConnectionFocusElement(session, frame.c_str(), name.c_str());
    else if (m.type == SM_WEB_FOCUS_AND_SET)
        done = Web().WebConnectionFocusAndSetElement(session, frame.c_str(), name.c_str(), value.c_str());
    else done = Web().WebConnectionSetElementValue(session, frame.c_str(), name.c_str(), value.c_str());
    if (!done) LogLine(2, LOG_MONITOR, "Session monitor: session %d has no such web element", session);
}

bool starts_with_file_scheme(const std::string& url) {
    static constexpr char SCHEME[] = "file://";
    if (url.size() < sizeof SCHEME - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof SCHEME; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != SCHEME[i]) return false;
    return true;
}

}  // namespace

void SM_web_message(SmConnection& c, const SmReceived& m) {
    switch (m.type) {
    case SM_WEB_PAGE:
        return navigate_frame(m);
    case SM_WEB_CACHED_ITEM:
        return cached_item(c, m);
    case SM_WEB_FOCUS:
    case SM_WEB_FOCUS_AND_SET:
    case SM_WEB_SET_VALUE:
        return element(c, m);
    default:
        return;
    }
}

// ---- Notifications ------------------------------------------------------------

void SM_send_web_page(int session, const char* frame, const char16_t* url, const void* data, DWORD length) {
    if (!SM_is_attached()) return;
    const std::string address = url ? Utf16ToUtf8(std::u16string_view(url)) : std::string();
    if (starts_with_file_scheme(address)) {
        // The page came from a local file: its whole content instead.
        std::string path = address.substr(7);
        std::replace(path.begin(), path.end(), '/', '\\');
        const std::int64_t size = FileSize(path);
        if (size <= 0 || std::uint64_t(size) > FILE_PAGE_LIMIT) return;
        const std::optional<std::string> content = ReadFileToString(path, FILE_PAGE_LIMIT);
        if (!content || content->empty()) return;
        SM_send_message(SM_WEB_FILE_PAGE, session, content->data(), int(content->size()));
        return;
    }
    if (length && !data) length = 0;
    std::vector<BYTE> body;
    append_text(body, frame ? frame : "", SM_BODY_LIMIT);
    append_text(body, address, URL_LIMIT);
    while (body.size() % 4) body.push_back(0);
    Append_u32le(body, length);
    if (std::uint64_t(body.size()) + length > 0x7FFFFFFF) return;
    if (length) body.insert(body.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + length);
    SM_send_message(SM_WEB_PAGE, session, body.data(), int(body.size()));
}

void SM_send_cached_item(int session, const char16_t* url, const char16_t* content_type, const void* data,
                         DWORD length) {
    if (!SM_is_attached()) return;
    if (length && !data) length = 0;
    std::vector<BYTE> body;
    append_text(body, url ? Utf16ToUtf8(std::u16string_view(url)) : std::string(), URL_LIMIT);
    append_text(body, content_type ? Utf16ToUtf8(std::u16string_view(content_type)) : std::string(),
                CONTENT_TYPE_LIMIT);
    if (std::uint64_t(body.size()) + length > 0x7FFFFFFF) return;
    if (length) body.insert(body.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + length);
    SM_send_message(SM_WEB_CACHED_ITEM, session, body.data(), int(body.size()));
}

void SM_send_browser_event(int session, DWORD event_code) {
    BYTE body[4];
    for (int i = 0; i < 4; ++i) body[i] = BYTE(event_code >> (8 * i));
    SM_send_message(SM_WEB_EVENT, session, body, sizeof body);
}

void SM_send_browser_text(int session, const char* frame, const char* element, int element_length,
                          const char* value, bool focus) {
    if (!SM_is_attached() || SM_is_remote_control_active()) return;
    std::vector<BYTE> body;
    append_text(body, frame ? frame : "", SM_BODY_LIMIT);
    // The element name comes with its length and may hold no NUL of its own.
    const std::size_t name_length = element && element_length > 0 ? std::size_t(element_length) : 0;
    if (name_length) body.insert(body.end(), element, element + name_length);
    body.push_back(0);
    append_text(body, value ? value : "", SM_BODY_LIMIT);
    SM_send_message(focus ? SM_WEB_FOCUS_AND_SET : SM_WEB_SET_VALUE, session, body.data(), int(body.size()));
}
