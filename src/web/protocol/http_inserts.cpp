// The HTML inserts of a web session's pages. Every place is found again on
// the page as it stands after the previous change; the items' page-text
// conditions look at the page as it was received. An insert point that
// cannot be found is logged and the page left as it is.
#include "web/protocol/http_inserts.h"

#include "platform/seam_table.h"
#include "web/browser/html_tags.h"

#include "foundation/log.h"
#include "platform/text.h"
#include "platform/text_kit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr std::size_t ATTRIBUTE_VALUE_SIZE = 256;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The offset of the named tag (and with `after`, of the end of that tag),
// searched from `from`; npos when there is none.
std::size_t tag_place(const std::string& page, const char* name, bool after, std::size_t from = 0) {
    const char* begin = page.c_str();
    const char* end = begin + page.size();
    const char* tag = FindFirstTag(begin + from, end, name, nullptr);
    if (!tag) return std::string::npos;
    if (!after) return static_cast<std::size_t>(tag - begin);
    const char* past = SkipTag(tag, end);
    return past ? static_cast<std::size_t>(past - begin) : std::string::npos;
}

// The first of the (name, after) places that exists.
std::size_t first_place(const std::string& page, std::initializer_list<std::pair<const char*, bool>> places) {
    for (const auto& [name, after] : places) {
        const std::size_t at = tag_place(page, name, after);
        if (at != std::string::npos) return at;
    }
    return std::string::npos;
}

void insert_at(std::string* page, std::size_t at, const std::string& text) {
    page->insert(at, "\r\n" + text + "\r\n");
}

// The page text is searched with a method linear in the page, whatever the
// text: a long text of repeats must not cost page times text.
bool page_holds(const std::string& received, const std::string& text) {
    if (text.size() > received.size()) return false;
    const std::boyer_moore_searcher searcher(text.begin(), text.end());
    return std::search(received.begin(), received.end(), searcher) != received.end();
}

bool item_applies(const WebInsertItem& item, const std::string& lower_url, const std::string& received) {
    if (!item.url_pattern.empty() && lower_url.find(lower(Utf16ToUtf8(item.url_pattern))) == std::string::npos)
        return false;
    if (!item.page_text.empty() && !page_holds(received, item.page_text)) return false;
    return true;
}

bool apply_item(std::string* page, const WebInsertItem& item) {
    std::size_t at = std::string::npos;
    bool before_point = false;  // the text ends at the point (positions 2 and 4)
    switch (item.position) {
    case 1:
        at = first_place(*page, {{"head", true}, {"html", true}});
        if (at == std::string::npos) LogLine(3, LOG_HTTP, "Unable to find the header top to insert the data.");
        break;
    case 2:
        at = first_place(*page, {{"/head", false}, {"body", false}, {"/html", false}});
        before_point = true;
        if (at == std::string::npos) LogLine(3, LOG_HTTP, "Unable to find the header bottom to insert the data.");
        break;
    case 3:
        at = first_place(*page, {{"body", true}, {"/head", true}, {"html", true}});
        if (at == std::string::npos) LogLine(3, LOG_HTTP, "Unable to find the body top to insert the data.");
        break;
    case 4:
        at = first_place(*page, {{"/body", false}, {"/html", false}});
        before_point = true;
        if (at == std::string::npos) LogLine(3, LOG_HTTP, "Unable to find the header bottom to insert the data.");
        break;
    default:
        return false;
    }
    if (at == std::string::npos) return false;
    // A page that already holds the item at its place (a page that went
    // through here before) does not get it twice.
    const std::string block = "\r\n" + item.data + "\r\n";
    const bool present = before_point ? at >= block.size() && page->compare(at - block.size(), block.size(), block) == 0
                                      : page->compare(at, block.size(), block) == 0;
    if (present) {
        LogLine(2, LOG_HTTP, "Data already inserted into the web page.  Not inserting it again.");
        return false;
    }
    LogLine(0, LOG_HTTP, "Inserting %u bytes of data into the web page.", static_cast<unsigned>(item.data.size()));
    insert_at(page, at, item.data);
    return true;
}

enum class Viewport { Set, NotSet, OutOfTime };

// A meta tag named viewport between the head tag's end and "/head". The
// look goes on while the inserts' time lasts: a head of many metas is
// checked tag by tag against it, and one left unread answers OutOfTime.
Viewport sets_viewport(const std::string& page, std::size_t from, const std::function<bool()>& out_of_time) {
    const char* begin = page.c_str();
    const char* end = begin + page.size();
    for (const char* tag = FindFirstTag(begin + from, end, "meta", "/head"); tag;) {
        char name[32];
        char value[ATTRIBUTE_VALUE_SIZE];
        if (GetTagAttribute(tag, end, 0, name, sizeof name, value, sizeof value, "name")) {
            // The scanner keeps single quotes around a value.
            std::string v = lower(value);
            if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
            if (v == "viewport") return Viewport::Set;
        }
        const char* past = SkipTag(tag, end);
        if (!past) break;
        // The steps log nothing: a head of thousands of metas must not buy a line each.
        tag = FindFirstTagUnlogged(past, end, "meta", "/head");
        if (tag && out_of_time()) return Viewport::OutOfTime;
    }
    return Viewport::NotSet;
}

// Where the value of a tag's attribute starts and ends (quotes excluded),
// within [tag, tag_end); false when the tag has no such attribute.
bool attribute_span(const std::string& page, std::size_t tag, std::size_t tag_end, const char* name,
                    std::size_t* value_begin, std::size_t* value_end) {
    const std::string text = lower(page.substr(tag, tag_end - tag));
    const std::size_t n = std::strlen(name);
    std::size_t at = 0;
    char quote = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(text[i - 1])) || text.compare(i, n, name) != 0) continue;
        at = i + n;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at >= text.size() || text[at] != '=') continue;
        ++at;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t stop;
        if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
            const char q = text[at++];
            stop = text.find(q, at);
            if (stop == std::string::npos) return false;
        } else {
            stop = at;
            while (stop < text.size() && !std::isspace(static_cast<unsigned char>(text[stop])) && text[stop] != '>' &&
                   !(text[stop] == '/' && stop + 1 < text.size() && text[stop + 1] == '>'))
                ++stop;
        }
        *value_begin = tag + at;
        *value_end = tag + stop;
        return true;
    }
    return false;
}

// Every frame tag after the head gets scrolling="no". The changes are
// found on the page as received and made in one pass at the end, so a page
// of many frames costs one copy, not one per frame.
bool frames_no_scrolling(std::string* page) {
    std::size_t from = tag_place(*page, "body", true);
    if (from == std::string::npos) from = tag_place(*page, "/head", true);
    if (from == std::string::npos) return false;
    struct Edit {
        std::size_t begin, end;  // the span replaced
        const char* text;
    };
    std::vector<Edit> edits;
    const char* begin = page->c_str();
    const char* end = begin + page->size();
    for (;;) {
        const std::size_t tag = tag_place(*page, "frame", false, from);
        if (tag == std::string::npos) break;
        const char* past = SkipTag(begin + tag, end);
        if (!past) break;
        const std::size_t tag_end = static_cast<std::size_t>(past - begin);
        from = tag_end;
        std::size_t value_begin = 0, value_end = 0;
        if (attribute_span(*page, tag, tag_end, "scrolling", &value_begin, &value_end)) {
            if (lower(page->substr(value_begin, value_end - value_begin)) == "no") continue;
            edits.push_back({value_begin, value_end, "no"});
        } else {
            // Before the closing '>', or before the '/' of "/>".
            std::size_t close = tag_end - 1;
            if (close > tag && (*page)[close - 1] == '/') {
                close -= 1;
                while (close > tag && std::isspace(static_cast<unsigned char>((*page)[close - 1]))) --close;
            }
            edits.push_back({close, close, " scrolling=\"no\""});
        }
        LogLine(0, LOG_HTTP, "Inserting frame scrolling=\"no\" attribute into the web page.");
    }
    if (edits.empty()) return false;
    std::string out;
    out.reserve(page->size() + edits.size() * 16);
    std::size_t at = 0;
    for (const Edit& e : edits) {
        out.append(*page, at, e.begin - at);
        out += e.text;
        at = e.end;
    }
    out.append(*page, at, std::string::npos);
    *page = std::move(out);
    return true;
}

}  // namespace

bool IsHtmlContentType(const std::string& content_type) {
    for (const char* prefix : {"text/html", "application/xhtml"}) {
        const std::size_t n = std::strlen(prefix);
        if (!Starts_no_case(content_type, prefix)) continue;
        return content_type.size() == n || !std::isalnum(static_cast<unsigned char>(content_type[n]));
    }
    return false;
}

std::uint64_t Html_inserts_steady_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

HtmlInsertsHooks& Html_inserts_hooks() { return Seam_table<HtmlInsertsHooks>(); }
void ResetHtmlInserts() { Html_inserts_hooks() = {}; }

bool ApplyHtmlInserts(std::string* page, const std::string& url, const BrowserSettings& settings) {
    if (settings.m_pFirstInsertItem.empty() && settings.m_szHeadInsert.empty() && !settings.m_bFramesNoScrolling)
        return false;
    const std::uint64_t started = Html_inserts_hooks().Clock_ms();
    const auto out_of_time = [&] {
        return Html_inserts_hooks().Clock_ms() - started >= static_cast<std::uint64_t>(HTML_INSERT_TIME_LIMIT.count());
    };
    // The page as received: what the items' conditions look at.
    const std::string received = *page;
    const std::string lower_url = lower(url);
    bool changed = false;
    std::size_t applied = 0;
    std::size_t added = 0;
    std::size_t too_large = 0;
    std::size_t index = 0;
    const std::size_t count = settings.m_pFirstInsertItem.size();
    for (; index < count && applied < HTML_INSERT_ITEMS_MAX && !out_of_time(); ++index) {
        const WebInsertItem& item = settings.m_pFirstInsertItem[index];
        if (!item_applies(item, lower_url, received)) continue;
        if (added + item.data.size() > HTML_INSERT_BYTES_MAX) {
            ++too_large;
            continue;
        }
        ++applied;
        if (apply_item(page, item)) {
            changed = true;
            added += item.data.size() + 4;
        }
    }
    if (index < count)
        LogLine(3, LOG_HTTP, "HTML inserts %lu to %lu left out of %s: %s.", static_cast<unsigned long>(index + 1),
                static_cast<unsigned long>(count), url.c_str(),
                applied == HTML_INSERT_ITEMS_MAX ? "a page takes no more inserts"
                                                 : "the page's time for inserts ran out");
    if (too_large)
        LogLine(3, LOG_HTTP, "%lu HTML insert(s) left out of %s: a page takes at most %lu inserted bytes.",
                static_cast<unsigned long>(too_large), url.c_str(), static_cast<unsigned long>(HTML_INSERT_BYTES_MAX));
    if (!settings.m_szHeadInsert.empty()) {
        const std::size_t at = tag_place(*page, "head", true);
        if (at == std::string::npos) {
            LogLine(3, LOG_HTTP, "Unable to find the header top to insert the data.");
        } else {
            switch (sets_viewport(*page, at, out_of_time)) {
            case Viewport::NotSet:
                insert_at(page, at, settings.m_szHeadInsert);
                changed = true;
                break;
            case Viewport::OutOfTime:
                // Whether the page sets its own viewport is not known: a
                // second one could override it, so the text is left out.
                LogLine(3, LOG_HTTP, "HTML head insert left out of %s: the page's time for inserts ran out.",
                        url.c_str());
                break;
            case Viewport::Set: break;
            }
        }
    }
    if (settings.m_bFramesNoScrolling) changed = frames_no_scrolling(page) || changed;
    return changed;
}
