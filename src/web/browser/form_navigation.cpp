/*
 * Answers focus, matching and display questions over a snapshot of form elements held in document
 * order; the page itself is reached through the focus callback alone. Tab movement filters the
 * list to tab stops, gives each a numeric key and walks the sorted map in a circle. A start tag
 * remembered from earlier is matched back to an element by comparing attributes. Password values
 * are masked or blanked before they leave here, and the tag search compares against that same
 * blanked form. No state is kept between calls.
 */
#include "web/browser/form_navigation.h"

#include "web/browser/html_tags.h"

#include <algorithm>
#include <cctype>

namespace {

bool is_password(const FormElement& e) { return e.tag == "input" && e.type == "password"; }

constexpr std::size_t TAG_PART_MAX = 1100;  // bytes of a tag name or attribute compared

// The unsigned char parameter matters: std::tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// One-sided: the candidate's attributes set the conditions, and extras in wanted are ignored.
// Candidate id="a" value="x" against wanted id="A" value="y" fails with values set and matches
// without.
bool tag_matches(const std::string& candidate, const std::string& wanted, bool values) {
    const char* c_end = candidate.data() + candidate.size();
    const char* w_end = wanted.data() + wanted.size();
    char a[TAG_PART_MAX];
    char b[TAG_PART_MAX];
    if (!GetTagName(candidate.data(), c_end, a, sizeof a) || !GetTagName(wanted.data(), w_end, b, sizeof b) ||
        lower(a) != lower(b))
        return false;
    static const char* const NAMES[] = {"id", "name", "type", "maxlength", "alt", "rows", "columns", "value"};
    for (const char* name : NAMES) {
        if (!values && std::string(name) == "value") continue;
        char n[64];
        char mine[TAG_PART_MAX];
        if (!GetTagAttribute(candidate.data(), c_end, 0, n, sizeof n, mine, sizeof mine, name)) continue;
        char theirs[TAG_PART_MAX];
        if (!GetTagAttribute(wanted.data(), w_end, 0, n, sizeof n, theirs, sizeof theirs, name) ||
            lower(mine) != lower(theirs))
            return false;
    }
    return true;
}

}  // namespace

// The ordinal in the low 16 bits breaks ties in document order. Index 2 with ordinal 3 gives
// 131075; index 0 with ordinal 3 gives -65533, so elements without a positive index come before
// those with one.
TabOrderKey MakeTabOrderKey(int tab_index, int ordinal) {
    TabOrderKey k;
    k.tab_index = tab_index;
    k.ordinal = ordinal;
    const std::int32_t low = ordinal & 0xFFFF;
    if (tab_index <= 0) k.sort_key = low - 65536;
    else k.sort_key = (std::min(tab_index, TAB_INDEX_CEILING) << 16) | low;
    return k;
}

// Two nulls count as the same. Position and markup must both agree, so an element whose outer HTML
// changed is a different one even at the same index.
bool IsSameElement(const FormElement* a, const FormElement* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->source_index == b->source_index && a->outer_html == b->outer_html;
}

// A group is the radios sharing parent and name. The element itself is also visited, so a checked
// radio gets false here.
bool IsFirstOfUncheckedRadioGroup(const std::vector<FormElement>& elements, std::size_t radio) {
    const FormElement& r = elements[radio];
    for (const FormElement& e : elements) {
        if (e.tag != "input" || e.type != "radio" || e.parent != r.parent || e.name != r.name) continue;
        if (e.source_index < r.source_index) return false;
        if (e.checked) return false;
    }
    return true;
}

// A radio group contributes one stop, its checked button or else its first, so Tab doesn't halt at
// each button.
bool IsTabStop(const std::vector<FormElement>& elements, std::size_t index) {
    const FormElement& e = elements[index];
    if (!e.tab_index_readable || e.tab_index < 0) return false;
    if (e.tag == "a") return true;
    if (e.tag == "input") {
        if (e.type != "radio") return true;
        return e.checked || IsFirstOfUncheckedRadioGroup(elements, index);
    }
    return e.tag == "textarea" || e.tag == "select";
}

bool IsTextField(const FormElement& e) {
    if (e.tag == "textarea") return true;
    if (e.tag != "input") return false;
    return e.type.empty() || e.type == "text" || e.type == "password" || e.type == "search" || e.type == "email" ||
           e.type == "tel" || e.type == "url" || e.type == "number";
}

std::map<std::int32_t, std::size_t> TabOrderMap(const std::vector<FormElement>& elements) {
    std::map<std::int32_t, std::size_t> map;
    int ordinal = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!IsTabStop(elements, i)) continue;
        // The ordinal counts accepted stops, not list positions, which keeps keys distinct for up
        // to 65536 stops; emplace would keep the earlier element on an equal key.
        map.emplace(MakeTabOrderKey(elements[i].tab_index, ordinal).sort_key, i);
        ++ordinal;
    }
    return map;
}

std::optional<std::size_t> MoveFocusInTabOrder(const std::vector<FormElement>& elements, const FormElement* active,
                                               bool forward, const std::function<bool(std::size_t)>& focus) {
    const auto map = TabOrderMap(elements);
    if (map.empty()) return std::nullopt;
    // end() stands for "active element not in the order". The map isn't empty here, so stepping
    // back from end() is valid and lands on the last stop.
    auto current = map.end();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (IsSameElement(&elements[it->second], active)) current = it;
    const auto start = current;
    for (int step = 0; step < TAB_STEP_LIMIT; ++step) {
        if (forward) {
            current = current == map.end() ? map.begin() : std::next(current);
            if (current == map.end()) current = map.begin();
        } else {
            current = current == map.begin() ? std::prev(map.end()) : std::prev(current);
        }
        // The starting stop is passed over but uses up a step. If every candidate refuses, the
        // walk keeps circling and offers them again until the step limit.
        if (IsTabStop(elements, current->second) && current != start && focus(current->second))
            return current->second;
    }
    return std::nullopt;
}

std::optional<std::size_t> NextTextField(const std::vector<FormElement>& elements, const FormElement* active) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < elements.size() && active; ++i)
        if (IsSameElement(&elements[i], active)) at = i;
    if (at)
        for (std::size_t i = *at + 1; i < elements.size(); ++i)
            if (IsTextField(elements[i])) return i;
    // The wrapped search stops short of the active element, so that one is never the answer. With
    // no active element found, this loop covers the whole list.
    const std::size_t end = at ? *at : elements.size();
    for (std::size_t i = 0; i < end; ++i)
        if (IsTextField(elements[i])) return i;
    return std::nullopt;
}

std::string ElementTextAfterInsert(const std::string& current, const std::string& text, bool append) {
    std::string out = append ? current + text : text;
    if (out.size() > ELEMENT_TEXT_MAX) out.resize(ELEMENT_TEXT_MAX);
    return out;
}

std::string MonitorElementValue(const FormElement& e) {
    if (e.tag == "select") return e.value;
    if (e.tag == "input" && (e.type == "checkbox" || e.type == "radio")) return e.checked ? "1" : "0";
    // One asterisk per byte of the value, so the length still shows.
    if (is_password(e)) return std::string(e.value.size(), '*');
    return e.value;
}

std::string ElementStartTag(const FormElement& e) {
    const std::size_t end = e.outer_html.find('>');
    std::string tag = end == std::string::npos ? e.outer_html : e.outer_html.substr(0, end + 1);
    if (!is_password(e)) return tag;
    // The value attribute's text goes; the attribute stays, empty.
    std::string lower = tag;
    // The local string hides the helper named lower, hence the inline folding. It has the same
    // length as tag, so offsets found in it apply to the original-case text.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (std::size_t at = lower.find("value"); at != std::string::npos; at = lower.find("value", at + 1)) {
        // Whitespace must come before the word, so the tail of a name such as data-value is not
        // taken for the attribute.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(lower[at - 1]))) continue;
        std::size_t i = at + 5;
        while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
        if (i >= lower.size() || lower[i] != '=') continue;
        ++i;
        while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
        std::size_t begin = i;
        std::size_t stop = i;
        if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
            const char quote = lower[i];
            begin = i + 1;
            stop = lower.find(quote, begin);
            // A '>' inside the quoted value ends the tag early and leaves no closing quote:
            // value="a>b" arrives as value="a> and becomes value=">, keeping the final '>'.
            if (stop == std::string::npos) stop = lower.size() - 1;
        } else {
            while (stop < lower.size() && !std::isspace(static_cast<unsigned char>(lower[stop])) && lower[stop] != '>')
                ++stop;
        }
        tag.erase(begin, stop - begin);
        // Both strings are cut alike, or later offsets would no longer line up.
        lower.erase(begin, stop - begin);
    }
    return tag;
}

std::optional<std::size_t> FindElementByTag(const std::vector<FormElement>& elements, const std::string& frame_path,
                                            const std::string& tag) {
    if (tag.empty()) return std::nullopt;
    // The strict pass covers all elements before the loose one starts, so an exact match further
    // down wins over an earlier element differing in value.
    for (bool values : {true, false})
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const FormElement& e = elements[i];
            if (e.frame_path != frame_path || e.tag == "a") continue;
            if (tag_matches(ElementStartTag(e), tag, values)) return i;
        }
    return std::nullopt;
}
