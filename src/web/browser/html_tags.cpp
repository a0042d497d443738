#include "web/browser/html_tags.h"

#include "foundation/log.h"
#include "platform/text_kit.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace {


bool at_end(const char* p, const char* end) { return p >= end || *p == 0; }
bool blank(const char* p, const char* end) {
    return !at_end(p, end) && std::isspace(static_cast<unsigned char>(*p)) != 0;
}
const char* skip_blanks(const char* p, const char* end) {
    while (blank(p, end)) ++p;
    return p;
}
// Tag and attribute names are ASCII words: lowered without the locale's
// look-up, which a walk over every tag of a large page would pay per byte.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text at p starts with `word` (any case), within the bounds.
bool starts_with(const char* p, const char* end, const char* word) {
    for (; *word; ++p, ++word)
        if (at_end(p, end) || lower(*p) != lower(*word)) return false;
    return true;
}

bool is_comment(const char* p, const char* end) { return starts_with(p, end, "<!--"); }

// '>' or a blank after a word of n characters at p.
bool word_ends(const char* p, const char* end, std::size_t n) {
    const char* after = p + n;
    return !at_end(after, end) && (*after == '>' || blank(after, end));
}
bool is_script_open(const char* p, const char* end) { return starts_with(p, end, "<script") && word_ends(p, end, 7); }
bool is_script_close(const char* p, const char* end) {
    return starts_with(p, end, "</script") && word_ends(p, end, 8);
}

// Just after the "-->" that closes the comment at p, or null.
const char* after_comment(const char* p, const char* end) {
    for (const char* q = p + 4; !at_end(q, end); ++q)
        if (starts_with(q, end, "-->")) return q + 3;
    return nullptr;
}

// The "</script" after p, comments between stepped over; null when none.
const char* find_script_close(const char* p, const char* end) {
    for (const char* q = p; !at_end(q, end);) {
        if (is_comment(q, end)) {
            q = after_comment(q, end);
            if (!q) return nullptr;
        } else if (is_script_close(q, end)) {
            return q;
        } else {
            ++q;
        }
    }
    return nullptr;
}

const char* next_open(const char* p, const char* end) {
    while (!at_end(p, end) && *p != '<') ++p;
    return at_end(p, end) ? nullptr : p;
}

// The tag at p is named `name`: blanks after '<' skipped, then the name,
// then '>' or a blank.
bool tag_is(const char* p, const char* end, const char* name) {
    if (at_end(p, end) || *p != '<') return false;
    const char* q = skip_blanks(p + 1, end);
    const std::size_t n = std::strlen(name);
    return starts_with(q, end, name) && word_ends(q, end, n);
}

void copy_cut(const std::string& text, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// Where the look-ahead of a quoted value stops (the first CR, LF, '<', '>'
// or the end from some point on) and the last double quote before that stop
// that is followed, after blanks, by a tag end. Every quote of a value asks
// the same question of the rest of its line; the answer is found once per
// stretch of text, so a value with many quotes is read in one pass.
struct QuoteLookAhead {
    const char* from = nullptr;
    const char* stop = nullptr;
    const char* last_closing = nullptr;
    // Whether a closing quote lies in [next, stop).
    bool closes_later(const char* next, const char* end) {
        if (!from || next < from || next >= stop) {
            from = next;
            last_closing = nullptr;
            const char* q = next;
            for (; !at_end(q, end) && *q != '\r' && *q != '\n' && *q != '<' && *q != '>'; ++q)
                if (*q == '"' && IsTagEnd(skip_blanks(q + 1, end), end, false)) last_closing = q;
            stop = q;
            // An empty stretch (next is already a stop) is asked afresh.
            if (stop == from) from = nullptr;
        }
        return last_closing && last_closing >= next;
    }
};

// Appends up to `keep` characters; the rest is read and dropped.
void append_cut(std::string* text, char c, std::size_t keep) {
    if (text->size() < keep) *text += c;
}

// A quoted value from just after its opening quote; p is left after it.
std::string quoted_value(const char*& p, const char* end, std::size_t keep, QuoteLookAhead* look) {
    std::string value;
    while (!at_end(p, end)) {
        const char c = *p;
        if (c == '\r' || c == '\n') return value;
        if (c != '"') {
            append_cut(&value, c, keep);
            ++p;
            continue;
        }
        const char* next = p + 1;
        if (at_end(next, end) || blank(next, end) || IsTagEnd(next, end, false)) {
            p = next;
            return value;
        }
        if (*next == '"') {
            append_cut(&value, '"', keep);
            p += 2;
            continue;
        }
        // A quote before another character: it belongs to the value when a
        // later quote on the line is followed by the tag's end.
        if (!look->closes_later(next, end)) {
            p = next;
            return value;
        }
        append_cut(&value, '"', keep);
        p = next;
    }
    return value;
}

// Where a tag's unquoted text stops: its end, or a '<' (outside double
// quotes), which opens the next tag as SkipTag reads it. Without the second
// stop a tag that lacks its '>' would be read on through every tag after it,
// once for each of them: work that grows with the square of the page.
bool tag_stops(const char* p, const char* end) { return at_end(p, end) || *p == '<' || IsTagEnd(p, end, false); }

// The position after the tag's name (and the blanks after it).
const char* first_attribute(const char* tag, const char* end) {
    const char* p = *tag == '<' ? tag + 1 : tag;
    p = skip_blanks(p, end);
    while (!tag_stops(p, end) && !blank(p, end)) ++p;
    return skip_blanks(p, end);
}

// Reads the attribute at p (not where the tag stops) into name and value,
// each kept to `keep` characters; p is left at the next attribute.
void read_attribute(const char*& p, const char* end, std::size_t keep, QuoteLookAhead* look, std::string* n,
                    std::string* v) {
    n->clear();
    v->clear();
    if (*p == '"') {
        for (++p; !at_end(p, end) && *p != '"' && *p != '\r' && *p != '\n'; ++p) append_cut(n, *p, keep);
        if (!at_end(p, end) && *p == '"') ++p;
    } else {
        for (; !tag_stops(p, end) && !blank(p, end) && *p != '='; ++p) append_cut(n, *p, keep);
    }
    p = skip_blanks(p, end);
    if (!at_end(p, end) && *p == '=') {
        p = skip_blanks(p + 1, end);
        if (!at_end(p, end) && *p == '"') {
            ++p;
            *v = quoted_value(p, end, keep, look);
        } else {
            for (; !tag_stops(p, end) && !blank(p, end); ++p) append_cut(v, *p, keep);
        }
    }
    p = skip_blanks(p, end);
}

}  // namespace

bool IsTagEnd(const char* position, const char* end, bool skip) {
    const char* p = skip ? skip_blanks(position, end) : position;
    if (at_end(p, end)) return false;
    return *p == '>' || (*p == '/' && !at_end(p + 1, end) && p[1] == '>');
}

namespace {

// Just after the tag at p, which is no comment; its end is its '>' or the
// '<' of the next tag, a double-quoted stretch stepped over.
const char* after_tag(const char* p, const char* end) {
    for (const char* q = p + 1; !at_end(q, end); ++q) {
        if (*q == '>') return q + 1;
        if (*q == '<') return q;
        if (*q == '"') {
            const char* close = q + 1;
            while (!at_end(close, end) && *close != '"') ++close;
            // Without a closing quote the quote is an ordinary character.
            if (!at_end(close, end)) q = close;
        }
    }
    return nullptr;
}

}  // namespace

const char* SkipTag(const char* tag, const char* end) {
    if (at_end(tag, end)) return nullptr;
    if (*tag != '<') LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "*pszTag == '<'", 19);
    if (is_comment(tag, end)) return after_comment(tag, end);
    const char* p = tag;
    if (is_script_open(p, end)) {
        p = find_script_close(p + 7, end);
        if (!p) return nullptr;
    }
    return after_tag(p, end);
}

const char* FindNextTag(const char* tag, const char* end) {
    const char* q = nullptr;
    if (is_comment(tag, end)) q = after_comment(tag, end);
    else if (is_script_open(tag, end)) return find_script_close(tag + 7, end);
    else q = after_tag(tag, end);
    while (q) {
        q = next_open(q, end);
        if (!q || !is_comment(q, end)) return q;
        q = after_comment(q, end);
    }
    return nullptr;
}

namespace {

enum class TagFound { Found, Stopped, Missing };

// The search behind FindFirstTag and FindFirstTagUnlogged, which differ only
// in what they log.
TagFound find_first_tag(const char* page, const char* end, const char* name, const char* stop, const char** tag) {
    *tag = nullptr;
    for (const char* q = next_open(page, end); q; q = FindNextTag(q, end)) {
        if (tag_is(q, end, name)) {
            *tag = q;
            return TagFound::Found;
        }
        if (stop && tag_is(q, end, stop)) return TagFound::Stopped;
    }
    return TagFound::Missing;
}

}  // namespace

const char* FindFirstTag(const char* page, const char* end, const char* name, const char* stop) {
    if (LogLevelEnabled(0)) LogLine(0, LOG_WEB, "FindFirstTag(...,%s,...)", name ? name : "");
    if (!page || !name) {
        LogLine(3, LOG_WEB, " page or search tag was null");
        return nullptr;
    }
    const char* tag = nullptr;
    switch (find_first_tag(page, end, name, stop, &tag)) {
    case TagFound::Found: LogLine(0, LOG_WEB, " tag found offset:%u", unsigned(tag - page)); break;
    case TagFound::Stopped: LogLine(0, LOG_WEB, " tag not found, reached %s", stop); break;
    case TagFound::Missing: LogLine(0, LOG_WEB, " tag not found"); break;
    }
    return tag;
}

const char* FindFirstTagUnlogged(const char* page, const char* end, const char* name, const char* stop) {
    if (!page || !name) return nullptr;
    const char* tag = nullptr;
    find_first_tag(page, end, name, stop, &tag);
    return tag;
}

bool GetTagName(const char* tag, const char* end, char* buffer, std::size_t size) {
    std::string name;
    const char* p = at_end(tag, end) ? tag : skip_blanks(tag + 1, end);
    // The name ends where the tag does (a '<' opens the next one); past
    // the buffer's size nothing more is kept, so nothing more is read.
    for (; !at_end(p, end) && *p != '>' && *p != '<' && !blank(p, end) && (name.empty() || name.size() < size);
         ++p)
        name += *p;
    copy_cut(name, buffer, size);
    return !name.empty();
}

namespace {

// The walk behind ForEachTagAttribute, for any callable: GetTagAttribute
// calls it directly, so a walk over every tag of a page makes no
// allocation per tag for its visitor.
template <typename Visit>
void for_each_attribute(const char* tag, const char* end, std::size_t keep, Visit&& visit) {
    if (!tag || at_end(tag, end)) return;
    // The attributes are read within the text SkipTag steps over. A quoted
    // value runs on past '<' and '>' while its closing quote is ahead, and
    // one that never closes would run on through every tag after it, read
    // again for each of them; the tag's extent, which pairs quotes, bounds
    // it to this tag.
    if (const char* stop = after_tag(tag, end)) end = stop;
    const char* p = first_attribute(tag, end);
    if (tag_stops(p, end)) return;
    QuoteLookAhead look;
    std::string n;
    std::string v;
    while (!tag_stops(p, end)) {
        read_attribute(p, end, keep, &look, &n, &v);
        if (!visit(n, v)) return;
    }
}

}  // namespace

bool GetTagAttribute(const char* tag, const char* end, int index, char* name, std::size_t name_size, char* value,
                     std::size_t value_size, const char* wanted) {
    copy_cut(std::string(), name, name_size);
    copy_cut(std::string(), value, value_size);
    bool found = false;
    int count = 0;
    // A wanted name is compared whole, so names are kept one character past
    // it: a longer name never matches a cut copy.
    const std::size_t keep =
        std::max({name_size, value_size, wanted ? std::strlen(wanted) + 1 : std::size_t(0)});
    for_each_attribute(tag, end, keep, [&](const std::string& n, const std::string& v) {
        if (!(wanted ? Equal_no_case(n, wanted) : count++ == index)) return true;
        copy_cut(n, name, name_size);
        copy_cut(v, value, value_size);
        found = true;
        return false;
    });
    return found;
}

void ForEachTagAttribute(const char* tag, const char* end, std::size_t keep,
                         const std::function<bool(const std::string& name, const std::string& value)>& visit) {
    for_each_attribute(tag, end, keep, visit);
}

namespace {

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character of one reference (the text between '&' and ';'); false
// when it is not one this reader knows.
bool reference_code(std::string_view name, std::uint32_t* code) {
    static constexpr struct {
        const char* name;
        std::uint32_t code;
    } NAMED[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (const auto& n : NAMED)
        if (name == n.name) {
            *code = n.code;
            return true;
        }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // At most 0x10FFFF: seven digits are plenty, and bound the sum.
    if (digits.empty() || digits.size() > 7) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (hex ? !std::isxdigit(u) : !std::isdigit(u)) return false;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(Hex_value(u));
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *code = value;
    return true;
}

}  // namespace

std::string Decode_html_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            // References are short: a ';' more than 10 characters on is no end of one.
            const std::size_t semicolon = text.substr(i + 1, 10).find(';');
            std::uint32_t code = 0;
            if (semicolon != std::string_view::npos && reference_code(text.substr(i + 1, semicolon), &code)) {
                append_utf8(out, code);
                i += semicolon + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}
