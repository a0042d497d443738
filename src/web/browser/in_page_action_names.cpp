/*
 * Turns the text of a link or page entry into a numeric action code, and a code back into the name
 * used for logging. Parsing strips what surrounds the name, then tries a fixed list of rows in
 * order, and the first match wins. Some rows compare the whole name; others look only at a prefix
 * and a letter or two after it, so several spellings share one code. A result of 0 means no match
 * throughout, which lets each helper's result be tested directly before the next row is tried.
 */
#include "web/browser/in_page_action_names.h"

#include "platform/text.h"

#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Changes only a to z, so comparisons do not depend on the locale; digits, underscores and
// non-ASCII characters pass through as they are.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The word must be plain ASCII, since its chars are widened one by one. The length test comes
// first and keeps word[i] within the word.
bool equals(std::u16string_view text, const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != upper(char16_t(word[i]))) return false;
    return true;
}

bool starts(std::u16string_view text, const char* word) {
    const std::size_t n = std::strlen(word);
    return text.size() >= n && equals(text.substr(0, n), word);
}

// The upper-case letter at i, 0 past the end.
char16_t letter(std::u16string_view text, std::size_t i) { return i < text.size() ? upper(text[i]) : 0; }

// After whichever of the two prefixes the name starts with; npos for neither.
std::size_t after_prefix(std::u16string_view name, const char* a, const char* b) {
    // The first prefix wins, so the second must not begin with the first. "ZUM_SCANNER_" meets
    // this: it differs from "ZUM_SCAN_" at the ninth character.
    if (starts(name, a)) return std::strlen(a);
    if (starts(name, b)) return std::strlen(b);
    return std::u16string_view::npos;
}

// Takes the text after the zoom prefix. "LEVEL_3" loses its first six characters, d is '3', and
// the result is 32 + 3 = 35.
int zoom_code(std::u16string_view rest) {
    if (starts(rest, "LEVEL_")) rest.remove_prefix(6);
    const char16_t d = letter(rest, 0);
    const char16_t next = letter(rest, 1);
    // A second digit rules the number out: "12" fails here and, as '1' has no case below, ends as
    // ZUM_NONE.
    if (d >= u'0' && d <= u'4' && !(next >= u'0' && next <= u'9')) return ZUM_ZOOM_0 + (d - u'0');
    // The literals are the codes from ZUM_ZOOM_0 to ZUM_ZOOM_4 and must follow the enum if it is
    // renumbered. These words go before the switch because "MEDIUM" would otherwise be taken for
    // minus by its M.
    if (starts(rest, "SMALLEST")) return 32;
    if (starts(rest, "SMALLER")) return 33;
    if (starts(rest, "MEDIUM")) return 34;
    if (starts(rest, "LARGER")) return 35;
    if (starts(rest, "LARGEST")) return 36;
    switch (d) {
    case u'E': return ZUM_ZOOM_ENABLE;
    case u'D': return ZUM_ZOOM_DISABLE;
    case u'P': return ZUM_ZOOM_PLUS;
    case u'M': return ZUM_ZOOM_MINUS;
    default: return ZUM_NONE;
    }
}

// A prefixed row's letter: E enables, D disables.
int enable_code(std::u16string_view name, const char* a, const char* b, int enable, int disable) {
    const std::size_t at = after_prefix(name, a, b);
    if (at == std::u16string_view::npos) return ZUM_NONE;
    // Only this letter decides: "ZUM_URL_HOME_DISABLE" gives offset 13 and 'D'. A name that ends
    // at the prefix yields 0 here and so ZUM_NONE.
    const char16_t c = letter(name, at);
    return c == u'E' ? enable : c == u'D' ? disable : ZUM_NONE;
}

// The rows in the order they are tried; 0 when none matches.
int match_name(std::u16string_view name) {
    if (equals(name, "ZUM_PROGRAM_EXIT")) return ZUM_PROGRAM_EXIT;
    if (equals(name, "ZUM_PROGRAM_EXIT_PROMPT")) return ZUM_PROGRAM_EXIT_PROMPT;
    if (equals(name, "ZUM_WARMBOOT")) return ZUM_WARMBOOT;
    if (equals(name, "ZUM_WARMBOOT_PROMPT")) return ZUM_WARMBOOT_PROMPT;
    if (equals(name, "ZUM_COLDBOOT")) return ZUM_COLDBOOT;
    if (equals(name, "ZUM_COLDBOOT_PROMPT")) return ZUM_COLDBOOT_PROMPT;
    if (equals(name, "ZUM_SESSION_DISCONNECT")) return ZUM_SESSION_DISCONNECT;
    if (equals(name, "ZUM_SESSION_DISCONNECT_PROMPT")) return ZUM_SESSION_DISCONNECT_PROMPT;
    // A prefix test, so "ZUM_SESSION_PREV" and "ZUM_SESSION_PREVIOUS" both match.
    if (starts(name, "ZUM_SESSION_PREV")) return ZUM_SESSION_PREVIOUS;
    if (equals(name, "ZUM_SESSION_NEXT")) return ZUM_SESSION_NEXT;
    if (starts(name, "ZUM_SIP_")) {
        switch (letter(name, 8)) {
        case u'D':
        case u'H': return ZUM_SIP_HIDE;
        case u'S':
        case u'U': return ZUM_SIP_SHOW;
        case u'T': return ZUM_SIP_TOGGLE;
        default: break;
        }
    }
    if (starts(name, "ZUM_KEYBOARD_")) {
        // N alone is ambiguous between NUM and NONE, so the second letter is read too.
        const char16_t a = letter(name, 13);
        const char16_t b = letter(name, 14);
        if (a == u'N' && b == u'U') return ZUM_KEYBOARD_NUM;
        if (a == u'N' && b == u'O') return ZUM_KEYBOARD_NONE;
        if (a == u'D' || a == u'H') return ZUM_KEYBOARD_NONE;
        if (a == u'S' || a == u'U' || a == u'W') return ZUM_KEYBOARD_WEB;
    }
    // The offset is 9 or 12 depending on the prefix, hence the lookup in place of a fixed index.
    if (const std::size_t at = after_prefix(name, "ZUM_SCAN_", "ZUM_SCANNER_"); at != std::u16string_view::npos) {
        switch (letter(name, at)) {
        case u'D':
        case u'S': return ZUM_SCAN_DISABLE;
        case u'E':
        case u'R': return ZUM_SCAN_ENABLE;
        case u'F': return ZUM_SCAN_FORWARD_TRIGGER;
        default: break;
        }
    }
    if (equals(name, "ZUM_REPRINT")) return ZUM_REPRINT;
    if (equals(name, "ZUM_BACK") || equals(name, "ZUM_URL_BACK")) return ZUM_BACK;
    if (equals(name, "ZUM_FORWARD") || equals(name, "ZUM_URL_FORWARD")) return ZUM_FORWARD;
    if (equals(name, "ZUM_STOP") || equals(name, "ZUM_URL_STOP")) return ZUM_STOP;
    if (equals(name, "ZUM_REFRESH") || equals(name, "ZUM_URL_REFRESH")) return ZUM_REFRESH;
    if (equals(name, "ZUM_HOME") || equals(name, "ZUM_URL_HOME")) return ZUM_HOME;
    if (int c = enable_code(name, "ZUM_BACK_", "ZUM_URL_BACK_", ZUM_BACK_ENABLE, ZUM_BACK_DISABLE)) return c;
    if (int c = enable_code(name, "ZUM_FORWARD_", "ZUM_URL_FORWARD_", ZUM_FORWARD_ENABLE, ZUM_FORWARD_DISABLE))
        return c;
    if (int c = enable_code(name, "ZUM_HOME_", "ZUM_URL_HOME_", ZUM_HOME_ENABLE, ZUM_HOME_DISABLE)) return c;
    if (const std::size_t at = after_prefix(name, "ZUM_ZOOM_", "ZUM_FONT_"); at != std::u16string_view::npos)
        if (int c = zoom_code(name.substr(at))) return c;
    // Must stay ahead of the prefix row below, which would also accept the prompt name and return
    // ZUM_SUSPEND.
    if (equals(name, "ZUM_SUSPEND_PROMPT")) return ZUM_SUSPEND_PROMPT;
    if (starts(name, "ZUM_SUSPEND")) return ZUM_SUSPEND;
    for (int s = 0; s < 4; ++s) {
        // Builds "ZUM_SESSION_S1" to "ZUM_SESSION_S4"; s = 2 gives "ZUM_SESSION_S3" and code 45.
        // The codes must stay consecutive.
        const char session[] = {'Z', 'U', 'M', '_', 'S', 'E', 'S', 'S', 'I', 'O', 'N', '_', 'S', char('1' + s), 0};
        if (equals(name, session)) return ZUM_SESSION_S1 + s;
    }
    if (equals(name, "ZUM_BEEP")) return ZUM_BEEP;
    if (equals(name, "ZUM_ERROR_BEEP")) return ZUM_ERROR_BEEP;
    return ZUM_NONE;
}

}  // namespace

int ParseInPageAction(const std::u16string& text, std::u16string* error, bool strict) {
    // Emptied before text is read, so error must not point to the same string as text.
    if (error) error->clear();
    std::u16string_view name(text);
    // The scheme, in any case, forces strict mode whatever the caller passed. The rest is matched
    // whole, without cutting at a slash.
    if (starts(name, "zum:")) {
        name.remove_prefix(4);
        strict = true;
    } else {
        // Keeps the last path segment: "pages/FlrView_ZUM_HOME" becomes "ZUM_HOME" after both
        // cuts. A text ending in a slash leaves an empty name, which matches nothing.
        if (const std::size_t slash = name.rfind(u'/'); slash != std::u16string_view::npos)
            name.remove_prefix(slash + 1);
        if (starts(name, "FlrView_")) name.remove_prefix(8);
    }
    if (const int code = match_name(name)) return code;
    if (!strict) return ZUM_NONE;
    // Quotes the full text as given, not the stripped name.
    if (error) *error = u"The link " + text + u" is not supported.";
    return ZUM_INVALID;
}

int ParseInPageActionNarrow(const char* text, std::u16string* error, bool strict) {
    // The limit counts bytes, and the text needs a terminator only if it is shorter than that.
    // Null is handled as an empty text.
    const std::size_t n = text ? strnlen(text, 999) : 0;
    return ParseInPageAction(Utf8ToUtf16(std::string_view(text ? text : "", n)), error, strict);
}

const char* InPageActionName(int code) {
    // Indexed by the code itself, so the order must mirror the enum and a new action needs its
    // entry at the same position.
    static const char* const names[] = {
        "",
        "ZUM_INVALID_MANDATORY",
        "ZUM_PROGRAM_EXIT",
        "ZUM_PROGRAM_EXIT_PROMPT",
        "ZUM_WARMBOOT",
        "ZUM_WARMBOOT_PROMPT",
        "ZUM_COLDBOOT",
        "ZUM_COLDBOOT_PROMPT",
        "ZUM_SESSION_DISCONNECT",
        "ZUM_SESSION_DISCONNECT_PROMPT",
        "ZUM_SESSION_PREVIOUS",
        "ZUM_SESSION_NEXT",
        "ZUM_SIP_SHOW",
        "ZUM_SIP_HIDE",
        "ZUM_SIP_TOGGLE",
        "ZUM_KEYBOARD_WEB",
        "ZUM_KEYBOARD_NUM",
        "ZUM_KEYBOARD_NONE",
        "ZUM_SCAN_ENABLE",
        "ZUM_SCAN_DISABLE",
        "ZUM_REPRINT",
        "ZUM_BACK",
        "ZUM_BACK_ENABLE",
        "ZUM_BACK_DISABLE",
        "ZUM_FORWARD",
        "ZUM_FORWARD_ENABLE",
        "ZUM_FORWARD_DISABLE",
        "ZUM_STOP",
        "ZUM_REFRESH",
        "ZUM_HOME",
        "ZUM_HOME_ENABLE",
        "ZUM_HOME_DISABLE",
        "ZUM_ZOOM_0",
        "ZUM_ZOOM_1",
        "ZUM_ZOOM_2",
        "ZUM_ZOOM_3",
        "ZUM_ZOOM_4",
        "ZUM_ZOOM_ENABLE",
        "ZUM_ZOOM_DISABLE",
        "ZUM_ZOOM_PLUS",
        "ZUM_ZOOM_MINUS",
        "ZUM_SUSPEND",
        "ZUM_SUSPEND_PROMPT",
        "ZUM_SESSION_S1",
        "ZUM_SESSION_S2",
        "ZUM_SESSION_S3",
        "ZUM_SESSION_S4",
        "ZUM_SCAN_FORWARD_TRIGGER",
        "ZUM_BEEP",
        "ZUM_ERROR_BEEP",
    };
    // Codes outside the table, negative ones included, give "". The pointer refers to static text,
    // which the caller must not free.
    return code >= 0 && code < int(std::size(names)) ? names[code] : "";
}
