// Reading menu templates (see the header for the format).
#include "platform/ui/menu_template.h"

#include "platform/text.h"

#include <cstdlib>

namespace {

// Turns template text into a tree of MenuTemplateItem in two passes. ParseMenuTemplate splits the
// text into lines, drops blank and # lines, and keeps the number and count of leading blanks of
// the others. Parser then walks that flat list with one shared cursor, going one call deeper for a
// popup's items. The first broken rule sends false up through the levels, and the caller gets no
// partial tree. The string views point into the caller's text, which must stay alive during the
// parse.
struct Line {
    int number = 0;
    int indent = 0;
    std::string_view body;
};

// Cuts the next word off the front of `rest` together with one blank after it. An empty result
// means that only blanks, or nothing, were left.
std::string_view next_word(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

// Ids are 1-65535 as the menu ids of the system the program came from.
bool parse_id(std::string_view word, UINT* id) {
    // Five digits give at most 99999, so the sum cannot overflow. Leading zeros count as digits:
    // 00007 is read as 7, 000007 is refused.
    if (word.empty() || word.size() > 5) return false;
    unsigned value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 0xFFFF) return false;
    *id = value;
    return true;
}

class Parser {
public:
    Parser(std::vector<Line> lines, std::string* error) : lines_(std::move(lines)), error_(error) {}

    bool parse_level(int depth, std::vector<MenuTemplateItem>& out) {
        while (pos_ < lines_.size()) {
            const Line& line = lines_[pos_];
            // The line stays unconsumed for the level above. After a popup at depth 1 (indent 2),
            // its items need indent 4; a line with indent 3 ends that level, and depth 1 then
            // refuses it as too deep for its own 2.
            if (line.indent < depth * 2) return true;  // this level ends
            if (depth >= MENU_TEMPLATE_MAX_DEPTH) return fail(line.number, "popups nested too deeply");
            if (line.indent > depth * 2) return fail(line.number, "indented without a popup above");
            if (++count_ > MENU_TEMPLATE_MAX_ITEMS) return fail(line.number, "too many items");
            MenuTemplateItem item;
            std::string_view rest = line.body;
            const std::string_view kind = next_word(rest);
            if (kind == "separator") {
                if (!next_word(rest).empty()) return fail(line.number, "text after a separator");
                item.kind = MenuTemplateItem::SEPARATOR;
            } else if (kind == "item" || kind == "popup") {
                item.kind = kind == "item" ? MenuTemplateItem::COMMAND : MenuTemplateItem::POPUP;
                if (item.kind == MenuTemplateItem::COMMAND && !parse_id(next_word(rest), &item.id))
                    return fail(line.number, "an item needs an id from 1 to 65535");
                // The word is read from a copy, and `rest` moves on only past a flag. From "grey
                // &Host Profiles..." this takes "grey" and leaves "&Host Profiles..." whole as the
                // text.
                for (;;) {
                    std::string_view peek = rest;
                    const std::string_view word = next_word(peek);
                    if (word == "grey") item.grey = true;
                    else if (word == "check") item.check = true;
                    else break;
                    rest = peek;
                }
                const std::size_t start = rest.find_first_not_of(' ');
                if (start == std::string_view::npos) return fail(line.number, "an item needs a text");
                item.text = Utf8ToUtf16(rest.substr(start));
                if (item.text.size() > MENU_TEMPLATE_MAX_TEXT) return fail(line.number, "text too long");
            } else {
                return fail(line.number, "unknown line");
            }
            // The cursor must pass the popup's own line before the call below, which expects to
            // start at the first child.
            ++pos_;
            if (item.kind == MenuTemplateItem::POPUP && !parse_level(depth + 1, item.children)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }

private:
    bool fail(int number, const char* why) {
        if (error_) *error_ = "line " + std::to_string(number) + ": " + why;
        return false;
    }

    std::vector<Line> lines_;
    std::size_t pos_ = 0;
    int count_ = 0;
    std::string* error_;
};

}  // namespace

std::optional<std::vector<MenuTemplateItem>> ParseMenuTemplate(std::string_view text, std::string* error) {
    std::vector<Line> lines;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::size_t first = raw.find_first_not_of(' ');
        // Skipped lines have already been counted, so error messages match the numbering of the
        // text. Comment lines leave here before the tab check and may contain tabs.
        if (first == std::string_view::npos || raw[first] == '#') continue;
        if (raw.find('\t') != std::string_view::npos) {
            if (error) *error = "line " + std::to_string(number) + ": tab in a line";
            return std::nullopt;
        }
        lines.push_back(Line{number, static_cast<int>(first), raw.substr(first)});
    }
    std::vector<MenuTemplateItem> items;
    Parser parser(std::move(lines), error);
    if (!parser.parse_level(0, items)) return std::nullopt;
    return items;
}
