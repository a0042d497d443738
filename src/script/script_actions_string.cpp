// String building and editing, and the conversions between numbers and text
// (types 65-81, 86, 96-98, 105-108, 110). Values are UTF-8; counting,
// indexing and comparing work on UTF-16 code units, and results go back to
// UTF-8 of at most 4,299 bytes cut on a character boundary. A secret text
// stays secret in whatever a string action makes of it.

#include "script/script_engine.h"

#include "platform/format.h"
#include "platform/text_kit.h"

#include <cstdlib>

namespace {

// Stores a text that is already UTF-8. It is cut before the move, so what lands in the result is
// within the limit whatever length the caller built. The caller decides secrecy, because only it
// knows which arguments went into the text.
void set_text(ActionContext& c, std::string text, bool secret) {
    Cut_utf8_text(text);
    c.result->type = SCRIPT_DATA_STRING;
    c.result->text = std::move(text);
    c.result->secret = secret;
}

// The counterpart of set_text for work done in UTF-16. No cut is made here: the length of the
// result is whatever Script_from_wide returns.
void set_wide(ActionContext& c, const std::u16string& text, bool secret) {
    c.result->type = SCRIPT_DATA_STRING;
    c.result->text = Script_from_wide(text);
    c.result->secret = secret;
}

void set_number(ActionContext& c, std::int32_t n) {
    c.result->type = SCRIPT_DATA_NUMBER;
    c.result->number = n;
}

// Tells whether part stands in text at unit index at. An empty part matches at any index up to
// text.size(), so callers that advance by part.size() must rule it out first.
bool units_equal(const std::u16string& text, std::size_t at, const std::u16string& part, bool ignore_case) {
    // Keeps text[at + i] inside the text; a part that would run past the end is no match.
    if (at + part.size() > text.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        char16_t a = text[at + i];
        char16_t b = part[i];
        if (ignore_case) {
            a = Script_upper(a);
            b = Script_upper(b);
        }
        if (a != b) return false;
    }
    return true;
}

// Six ASCII characters count as blank for the trim actions; a no-break space, for example, is
// kept.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Takes the lowest digit first and puts it in front of the earlier ones: 5 in base 2 grows as "1",
// "01", "101". Negative numbers arrive cast to unsigned, so -1 in base 8 gives "37777777777".
std::string unsigned_digits(std::uint32_t v, unsigned base) {
    // The loop below would give an empty text for zero.
    if (v == 0) return "0";
    std::string out;
    while (v) {
        out.insert(out.begin(), "0123456789abcdef"[v % base]);
        v /= base;
    }
    return out;
}

// Digits of base 2, 8 or 16 after an optional sign (and for 16 an optional
// "0x"), accumulated with the 32-bit wrap of all script arithmetic.
std::int32_t text_to_number(ActionContext& c, const std::string& text, unsigned base) {
    std::size_t i = 0;
    bool negative = false;
    // A sign is taken here for every base, before white space is looked at. The digits are
    // gathered as a positive value and negated at the end.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint32_t v = 0;
    if (base == 10) {
        // The standard conversion: white space, a sign, digits.
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
        bool minus = false;
        // Finds the sign of a text that starts with white space: in " -5" the check at the top saw
        // a blank and took nothing.
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) minus = text[i++] == '-';
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10u + static_cast<unsigned>(text[i++] - '0');
        // Negating in unsigned arithmetic wraps instead of overflowing, so "2147483648" after a
        // minus ends as -2147483648.
        if (minus) v = 0u - v;
    } else {
        // The prefix comes after the sign, so "-0x10" gives -16. A bare "0x" leaves no digits and
        // gives 0.
        if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
        for (; i < text.size(); ++i) {
            const char ch = text[i];
            const int d = Hex_value(static_cast<unsigned char>(ch));
            // Hex_value knows digits up to 15, so the base has to be checked too: an '8' in an
            // octal text ends the number. What was read before the bad character stands, so "12z"
            // in base 8 gives 10.
            if (d < 0 || d >= static_cast<int>(base)) {
                const char* kind = base == 2 ? "binary" : base == 8 ? "octal" : "hexadecimal";
                Log_instance(c.instance, c.depth, "Invalid character '%c' in %s number string.", ch, kind);
                break;
            }
            v = v * base + static_cast<unsigned>(d);
        }
    }
    if (negative) v = 0u - v;
    return static_cast<std::int32_t>(v);
}

}  // namespace

// Runs one string action, picked by type, on the evaluated arguments and writes to c.result. False
// means the type is not handled here, and the result is then untouched.
bool Perform_string_action(ActionContext& c) {
    const std::uint32_t type = c.action->type;
    const EvaluatedValue* a = c.args;
    // The texts made from the first argument below take over its secrecy.
    const bool secret0 = a[0].secret;
    switch (type) {
        case 65: set_text(c, a[0].text, secret0); return true;
        case 66: {
            std::string all;
            // One secret part makes the whole joined text secret.
            bool secret = false;
            for (int i = 0; i < 5; ++i) {
                all += a[i].text;
                secret = secret || a[i].secret;
            }
            // Logged with the byte length before the cut; the action still succeeds, with the text
            // that set_text shortens.
            if (all.size() > SCRIPT_VALUE_TEXT_MAX) {
                Log_instance(c.instance, c.depth,
                             "Combined string was %d characters long.  Maximum string length is %d characters.",
                             static_cast<int>(all.size()), static_cast<int>(SCRIPT_VALUE_TEXT_MAX));
            }
            set_text(c, std::move(all), secret);
            return true;
        }
        case 67: case 68: {
            const std::u16string w = Script_to_wide(a[0].text);
            const std::int32_t n = a[1].number;
            if (type == 67) {
                // A count that is negative, above the limit or not below the length returns the
                // whole text, while 0 gives an empty one.
                if (n < 0 || n > static_cast<std::int32_t>(SCRIPT_VALUE_TEXT_MAX) || static_cast<std::size_t>(n) >= w.size())
                    set_wide(c, w, secret0);
                else set_wide(c, w.substr(0, static_cast<std::size_t>(n)), secret0);
            } else {
                // Takes the last n units: "abcde" with 2 starts at index 3 and gives "de". With 0
                // it starts at the very end, which substr allows, and gives an empty text.
                if (n >= 0 && static_cast<std::size_t>(n) < w.size()) set_wide(c, w.substr(w.size() - n), secret0);
                else set_wide(c, w, secret0);
            }
            return true;
        }
        case 69: {
            const std::u16string w = Script_to_wide(a[0].text);
            const std::int32_t start = a[1].number;
            const std::int32_t n = a[2].number;
            // The start is 0-based: "abcdef" with start 2 and count 3 gives "cde". A negative
            // start returns the whole text, one at or past the end an empty text, and a count out
            // of range the rest from the start.
            if (start < 0) set_wide(c, w, secret0);
            else if (static_cast<std::size_t>(start) >= w.size()) set_wide(c, u"", secret0);
            else if (n >= 0 && n <= static_cast<std::int32_t>(SCRIPT_VALUE_TEXT_MAX))
                set_wide(c, w.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)), secret0);
            else set_wide(c, w.substr(static_cast<std::size_t>(start)), secret0);
            return true;
        }
        case 70: case 71: {
            std::u16string w = Script_to_wide(a[0].text);
            Cut_wide_text(w, SCRIPT_VALUE_TEXT_MAX);
            // Case is mapped unit for unit, so the length from the cut above does not change.
            for (char16_t& ch : w) ch = type == 70 ? Script_upper(ch) : Script_lower(ch);
            set_wide(c, w, secret0);
            return true;
        }
        case 72: {
            const std::u16string w = Script_to_wide(a[0].text);
            const std::u16string from = Script_to_wide(a[1].text);
            const std::u16string to = Script_to_wide(a[2].text);
            // The replacement's secrecy counts even when nothing is found to replace.
            const bool secret = secret0 || a[2].secret;
            // An empty search text would match everywhere without moving i forward, so the loop
            // below could run without end.
            if (from.empty()) {
                set_wide(c, w, secret);
                return true;
            }
            std::u16string out;
            // Works from left to right and does not look again at what it has put in: "aaa" with
            // "aa" replaced by "b" gives "ba". The size test stops needless growth, but the last
            // replacement may still overshoot, hence the cut after the loop.
            for (std::size_t i = 0; i < w.size() && out.size() < SCRIPT_VALUE_TEXT_MAX;) {
                if (units_equal(w, i, from, a[3].boolean != 0)) {
                    out += to;
                    i += from.size();
                } else {
                    out += w[i++];
                }
            }
            Cut_wide_text(out, SCRIPT_VALUE_TEXT_MAX);
            set_wide(c, out, secret);
            return true;
        }
        case 73: case 74: {
            const std::u16string w = Script_to_wide(a[0].text);
            std::u16string set = Script_to_wide(a[1].text);
            const bool ignore_case = a[2].boolean != 0;
            // The set is upper-cased once here, and each character of the text when it is looked
            // up. The output takes the character as it was written.
            if (ignore_case)
                for (char16_t& ch : set) ch = Script_upper(ch);
            std::u16string out;
            for (char16_t ch : w) {
                const char16_t key = ignore_case ? Script_upper(ch) : ch;
                const bool in_set = set.find(key) != std::u16string::npos;
                // Type 73 keeps the characters found in the set, type 74 those not in it: from
                // "a1b2" with the set "12" they give "12" and "ab".
                if (in_set == (type == 73)) out += ch;
            }
            set_wide(c, out, secret0);
            return true;
        }
        case 75: case 76: {
            std::u16string w = Script_to_wide(a[0].text);
            if (type == 75) {
                // Counts the leading blanks first and erases them in one step.
                std::size_t i = 0;
                while (i < w.size() && is_blank(w[i])) ++i;
                w.erase(0, i);
            } else {
                while (!w.empty() && is_blank(w.back())) w.pop_back();
            }
            set_wide(c, w, secret0);
            return true;
        }
        // Here and in the next four types the number is text for people; binary and octal show its
        // 32-bit pattern, so -1 in binary is 32 ones.
        case 77: set_text(c, unsigned_digits(static_cast<std::uint32_t>(a[0].number), 2), false); return true;
        case 78: set_text(c, unsigned_digits(static_cast<std::uint32_t>(a[0].number), 8), false); return true;
        case 79: set_text(c, FormatString("%d", a[0].number), false); return true;
        case 80: set_text(c, FormatString("%x", static_cast<unsigned>(a[0].number)), false); return true;
        case 81: set_text(c, FormatString("%X", static_cast<unsigned>(a[0].number)), false); return true;
        case 86: {
            // Only the low 16 bits count, so 65 and 65601 both give "A". A character that needs
            // two UTF-16 units cannot be made in one such action.
            const std::u16string w(1, static_cast<char16_t>(static_cast<std::uint32_t>(a[0].number) & 0xFFFF));
            set_wide(c, w, false);
            return true;
        }
        // Counts UTF-16 units, so a character outside the basic plane counts as two.
        case 96: set_number(c, static_cast<std::int32_t>(Script_to_wide(a[0].text).size())); return true;
        case 97: case 98: {
            const std::u16string w = Script_to_wide(a[0].text);
            const std::u16string part = Script_to_wide(a[1].text);
            const bool ignore_case = a[2].boolean != 0;
            // Stays -1 when nothing is found. An empty part is found at 0 by type 97 and at the
            // length of the text by type 98.
            std::int32_t at = -1;
            // Without this test the unsigned subtraction would wrap for a part longer than the
            // text.
            if (part.size() <= w.size()) {
                const std::size_t last = w.size() - part.size();
                if (type == 97) {
                    for (std::size_t i = 0; i <= last; ++i)
                        if (units_equal(w, i, part, ignore_case)) {
                            at = static_cast<std::int32_t>(i);
                            break;
                        }
                } else {
                    // The index is unsigned, so it is tested before it is lowered: the first pass
                    // sees last, the final one 0.
                    for (std::size_t i = last + 1; i-- > 0;)
                        if (units_equal(w, i, part, ignore_case)) {
                            at = static_cast<std::int32_t>(i);
                            break;
                        }
                }
            }
            set_number(c, at);
            return true;
        }
        case 105: set_number(c, text_to_number(c, a[0].text, 2)); return true;
        case 106: set_number(c, text_to_number(c, a[0].text, 8)); return true;
        case 107: set_number(c, text_to_number(c, a[0].text, 10)); return true;
        case 108: set_number(c, text_to_number(c, a[0].text, 16)); return true;
        case 110: {
            const std::u16string w = Script_to_wide(a[0].text);
            const std::int32_t i = a[1].number;
            // An index outside the text gives 0, the same as a zero unit inside it would.
            set_number(c, i >= 0 && static_cast<std::size_t>(i) < w.size() ? static_cast<std::int32_t>(w[i]) : 0);
            return true;
        }
        default: return false;
    }
}
