/*
 * Finds clickable key names in a row of screen text, such as "12. Display", "F3=Exit" or
 * "[Enter]", and sends the matching key or digits. Detect walks left from the clicked column,
 * trying Parse_hot_spot on the way, and keeps the kind and text in the one shared hot_spot_state.
 * Press_hot_spot then supplies the cells and sets state 1, without which BeginHighlight refuses;
 * state 2 means highlighted and 0 idle. After that either Fire sends the key and resets, or
 * IdleStep ends the highlight once the double-click time is over and may move the cursor to the
 * last mouse cell.
 */
#include "terminal/screen_hot_spot.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/format.h"
#include "terminal/core_services.h"
#include "session/host_link_port.h"
#include "session/session_state.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/key_input.h"
#include "terminal/terminal_screen.h"

#include <string>

namespace {

ScreenHotSpot hot_spot_state;

// Key types of the keys a hot spot sends.
constexpr BYTE KEY_TYPE_KEY = 2;
constexpr BYTE KEY_TYPE_TEXT = 4;
constexpr WORD KEY_ENTER = 13;
constexpr WORD KEY_PAGE_UP = 0x4900;
constexpr WORD KEY_PAGE_DOWN = 0x5100;
// A step slower than this is written to the network log.
constexpr DWORD SLOW_STEP_MS = 1000;

bool is_blank(char16_t c) { return c == u' '; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_letter(char16_t c) {
    // From U+00C0 up everything counts as a letter except the multiplication sign (00D7) and the
    // division sign (00F7), so accented and non-Latin captions are accepted.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x00C0 && c != 0x00D7 && c != 0x00F7);
}

bool vthp_session() { return Session_emulation_type(Current_session) == EMULATION_VTHP; }

bool brackets_enabled() { return pConfig && pConfig->KeyNamesInBrackets; }

// Hot spots are off when no switch is set, and in a VT/HP session whose host
// owns the cursor.
bool hot_spots_on() {
    const TerminalConfig* config = pConfig;
    if (!config) return false;
    if (!config->HotSpotMenuNumbers && !config->HotSpotFunctionKeys && !config->KeyNamesInBrackets) return false;
    return !(vthp_session() && config->VtHostCursorOption);
}

bool kind_enabled(int kind) {
    const TerminalConfig* config = pConfig;
    if (!config) return false;
    switch (kind) {
    case HOT_SPOT_MENU_NUMBER: return config->HotSpotMenuNumbers != 0;
    case HOT_SPOT_FUNCTION_KEY: return config->HotSpotFunctionKeys != 0;
    // A number in brackets needs both switches: the one for its plain form and the one for
    // brackets.
    case HOT_SPOT_BRACKET_NUMBER: return config->HotSpotMenuNumbers && config->KeyNamesInBrackets;
    case HOT_SPOT_BRACKET_FUNCTION: return config->HotSpotFunctionKeys && config->KeyNamesInBrackets;
    case HOT_SPOT_ENTER:
    case HOT_SPOT_PAGE_UP:
    case HOT_SPOT_PAGE_DOWN: return config->KeyNamesInBrackets != 0;
    default: return false;
    }
}

// Reads one or two digits at p (at most `end`); their value, or -1.
int read_function_number(const char16_t* text, int length, int p, int* count) {
    int n = 0;
    *count = 0;
    // Stops after two digits, so "F123=" yields 12 and the caller then meets "3" where it needs
    // "=".
    while (p + *count < length && *count < 2 && is_digit(text[p + *count])) {
        n = n * 10 + (text[p + *count] - u'0');
        ++*count;
    }
    return *count ? n : -1;
}

bool word_at(const char16_t* text, int length, int p, const char16_t* word) {
    for (int k = 0; word[k]; ++k) {
        // The length test comes first, so a word cut off by the row's end is a mismatch and not a
        // read past it.
        if (p + k >= length || text[p + k] != word[k]) return false;
    }
    return true;
}

// Kind 2 at p ("F3=Exit").
int parse_function_label(const char16_t* text, int length, int p, int* start, int* count) {
    int digits = 0;
    const int n = read_function_number(text, length, p + 1, &digits);
    const int q = p + 1 + digits;
    if (n < 0 || q >= length || text[q] != u'=') return 0;
    if (q + 1 >= length || is_blank(text[q + 1]) || text[q + 1] == 0) return 0;
    // The range depends on the session: "F22=" is a label in other sessions but not in a VT/HP
    // one, where the numbers end at 20.
    if (Function_key_code(n, vthp_session()) == 0) return 0;
    *start = p + 1;
    *count = digits;
    return HOT_SPOT_FUNCTION_KEY;
}

// The kinds inside an opening bracket at p.
int parse_bracket(const char16_t* text, int length, int p, int* start, int* count) {
    int q = p + 1;
    while (q < length && is_blank(text[q])) ++q;
    if (q >= length) return 0;
    if (text[q] == u'F') {
        int digits = 0;
        const int n = read_function_number(text, length, q + 1, &digits);
        const int r = q + 1 + digits;
        // Form "[F3 Exit]": one blank and then a letter must follow the number, where the form
        // without brackets has "=".
        if (n >= 0 && r + 1 < length && is_blank(text[r]) && is_letter(text[r + 1]) &&
            Function_key_code(n, vthp_session()) != 0) {
            *start = q + 1;
            *count = digits;
            return HOT_SPOT_BRACKET_FUNCTION;
        }
    }
    if (is_digit(text[q])) {
        int r = q;
        while (r < length && is_digit(text[r])) ++r;
        if (r < length && text[r] == u'.') {
            const bool letter = r + 1 < length && is_letter(text[r + 1]);
            // Looser than the plain menu number: both "[5.Display]" and "[5. Display]" match, but
            // "[1.5]" does not.
            const bool blank_then_text = r + 2 < length && is_blank(text[r + 1]) && !is_blank(text[r + 2]);
            if (letter || blank_then_text) {
                *start = q;
                *count = r - q;
                return HOT_SPOT_BRACKET_NUMBER;
            }
        }
    }
    struct Word {
        const char16_t* text;
        int kind;
    };
    // Prefixes, matched with case: "Page U" is enough for "Page Up" and "Page D" for "Page Down".
    // The matched prefix becomes the stored text, which keeps Fire from taking the hot spot for an
    // empty one.
    static constexpr Word words[] = {{u"Enter", HOT_SPOT_ENTER}, {u"Page U", HOT_SPOT_PAGE_UP}, {u"Page D", HOT_SPOT_PAGE_DOWN}};
    for (const Word& word : words) {
        if (!word_at(text, length, q, word.text)) continue;
        *start = q;
        *count = static_cast<int>(std::char_traits<char16_t>::length(word.text));
        return word.kind;
    }
    return 0;
}

// Kind 1 at p ("12. Display").
int parse_menu_number(const char16_t* text, int length, int p, int* start, int* count) {
    int r = p;
    while (r < length && is_digit(text[r])) ++r;
    if (r == p || r >= length || text[r] != u'.') return 0;
    // Exactly one blank after the full stop, then text.
    if (r + 2 >= length || !is_blank(text[r + 1]) || is_blank(text[r + 2])) return 0;
    *start = p;
    *count = r - p;
    return HOT_SPOT_MENU_NUMBER;
}

bool closing_bracket_from(const char16_t* text, int length, int from) {
    for (int k = from; k < length; ++k) {
        if (text[k] == u']') return true;
    }
    return false;
}

// The row must end in a 0 character; a 0 inside the row hides whatever follows it from Detect.
int row_length(const char16_t* text) {
    int n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

WORD Function_key_code(int n, bool vthp) {
    if (n < 1 || n > (vthp ? 20 : 24)) return 0;
    // Each key adds 0x100 within its group: 1 gives 0x3B00 and 10 gives 0x4400, 12 gives 0x5500,
    // and 21 to 24 run from 0x5E00 to 0x6100.
    if (n <= 10) return static_cast<WORD>(0x3B00 + (n - 1) * 0x100);
    if (n <= 20) return static_cast<WORD>(0x5400 + (n - 11) * 0x100);
    return static_cast<WORD>(0x5E00 + (n - 21) * 0x100);
}

// Tests for a hot spot introduced at column i, which is the blank before the token, or the token
// itself in column 0. So in " F3=Exit" column 0 matches and column 1 does not. Returns the kind or
// 0; the outputs, either of which may be null, are written only on a match. Of the switches only
// the bracket one is looked at here.
int Parse_hot_spot(const char16_t* text, int length, int i, int* text_start, int* text_length) {
    if (!text || i < 0 || i >= length) return 0;
    int p;
    if (i > 0) {
        if (!is_blank(text[i])) return 0;
        p = i + 1;
    } else {
        p = is_blank(text[0]) ? 1 : 0;
    }
    if (p >= length) return 0;
    int start = 0;
    int count = 0;
    int kind = 0;
    if (text[p] == u'F') {
        kind = parse_function_label(text, length, p, &start, &count);
    } else if (text[p] == u'[' && brackets_enabled() && closing_bracket_from(text, length, p + 3)) {
        kind = parse_bracket(text, length, p, &start, &count);
    } else {
        kind = parse_menu_number(text, length, p, &start, &count);
    }
    if (kind != 0) {
        if (text_start) *text_start = start;
        if (text_length) *text_length = count;
    }
    return kind;
}

void ScreenHotSpot::Reset() {
    m_nKind = 0;
    m_szText[0] = 0;
    EndHighlight();
}

// Keeps the kind and text for Fire and reports the columns to highlight. When it returns false,
// the kind and text of an earlier detection are left as they were.
bool ScreenHotSpot::Detect(HotSpotColumns* result, const char16_t* row_text, int column) {
    if (!row_text || !hot_spots_on()) return false;
    const int length = row_length(row_text);
    const int c = column;
    if (c < 0 || c >= length) return false;

    bool inside_brackets = false;
    if (brackets_enabled()) {
        int opening = -1;
        // Looks for the bracket pair around the column. A click on the closing bracket itself
        // still counts as inside, hence the j != c test.
        for (int j = c; j >= 0; --j) {
            if (row_text[j] == u'[') {
                opening = j;
                break;
            }
            if (row_text[j] == u']' && j != c) break;
        }
        if (opening >= 0) {
            for (int j = c; j < length; ++j) {
                if (row_text[j] == u']') {
                    inside_brackets = true;
                    break;
                }
                if (row_text[j] == u'[' && j != opening) break;
            }
        }
    }

    int start = -1;
    int kind = 0;
    int text_start = 0;
    int text_length = 0;
    // Starting at the clicked column itself means that a click on the blank just before a label
    // selects that label.
    for (int i = c; i >= 0; --i) {
        kind = Parse_hot_spot(row_text, length, i, &text_start, &text_length);
        if (kind != 0) {
            start = is_blank(row_text[i]) ? i + 1 : i;
            break;
        }
        // Two blanks in a row separate labels, so the click lies in empty space. Inside brackets
        // such gaps belong to the caption and the walk goes on.
        if (i > 0 && is_blank(row_text[i - 1]) && is_blank(row_text[i]) && !inside_brackets) return false;
        if (row_text[i] == u']' && i != c) return false;
    }
    if (start < 0) return false;

    // A click at or before the token's start looks for its end from three
    // characters on (past "F1=" or "[En"); never past the row's end.
    int p = c > start ? c : start + 3;
    if (p > length) p = length;
    int end = -1;
    // Relies on the bracket kinds having higher numbers than the two plain ones. Their columns
    // include the closing bracket.
    if (kind >= HOT_SPOT_BRACKET_NUMBER) {
        for (int k = p; k < length; ++k) {
            if (row_text[k] == u']') {
                end = k + 1;
                break;
            }
        }
    }
    if (end < 0) {
        end = length;
        for (int k = p; k < length; ++k) {
            // A plain label ends at two blanks or at the blank that introduces the next hot spot.
            // In "F3=Exit F12=Cancel" a click in column 0 searches from 3 and stops at 7, giving
            // start 0 and length 7.
            if ((k + 1 < length && is_blank(row_text[k]) && is_blank(row_text[k + 1])) ||
                Parse_hot_spot(row_text, length, k, nullptr, nullptr) != 0) {
                end = k;
                break;
            }
        }
    }
    // Checked only now, so a label of a disabled kind still bounds its neighbours, and before
    // anything is stored.
    if (!kind_enabled(kind)) return false;

    const int kept = text_length < HOT_SPOT_TEXT_MAX ? text_length : HOT_SPOT_TEXT_MAX;
    for (int k = 0; k < kept; ++k) m_szText[k] = row_text[text_start + k];
    m_szText[kept] = 0;
    m_nKind = kind;
    if (result) {
        result->start = start;
        result->length = end - start;
    }
    return true;
}

// Works only from state 1, so a second call during the highlight cannot invert the cells again.
bool ScreenHotSpot::BeginHighlight() {
    if (m_nState != 1) return false;
    if (CTerminalScreen* screen = GetTerminalScreen()) {
        screen->SetBlinkingEnabled(false);
        screen->SuspendCursor();
        screen->InvertRect(m_rcHotSpot);
        m_dwDoubleClickTime = screen->DoubleClickTime();
    } else {
        m_dwDoubleClickTime = SCREEN_DEFAULT_DOUBLE_CLICK_MS;
    }
    m_nState = 2;
    m_dwHighlightTick = GetTickCount();
    // The highlight ends in the first pass after the double-click time.
    Note_deadline(m_dwHighlightTick + m_dwDoubleClickTime + 1);
    return true;
}

void ScreenHotSpot::EndHighlight() {
    if (m_nState == 2) {
        if (CTerminalScreen* screen = GetTerminalScreen()) {
            // Inverting the same rectangle again restores the cells, so m_rcHotSpot must not
            // change while the state is 2. The steps undo those of BeginHighlight in reverse
            // order.
            screen->InvertRect(m_rcHotSpot);
            screen->ResumeCursor();
            screen->SetBlinkingEnabled(true);
        }
    }
    m_nState = 0;
    m_dwHighlightTick = 0;
}

void ScreenHotSpot::IdleStep() {
    if (m_nState != 2) return;
    const DWORD begun = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFB to 5 is 10
    // ms. Time equal to the limit still waits, which matches the deadline's extra millisecond.
    if (begun - m_dwHighlightTick <= m_dwDoubleClickTime) return;
    EndHighlight();
    CTerminalScreen* screen = GetTerminalScreen();
    // No Fire or Reset came in time, so the click counts as a single one and places the cursor,
    // unless the configuration forbids it.
    if (screen && !(pConfig && pConfig->NoClickToPosition)) {
        int row = -1;
        int column = -1;
        screen->LastMouseCell(&row, &column);
        if (row >= 0 && column >= 0) Move_cursor_by_user(row, column);
    }
    const DWORD elapsed = GetTickCount() - begun;
    if (elapsed > SLOW_STEP_MS && Host_link().Netlog_is_enabled()) {
        const std::string text = FormatString("Screen Input Idle took %u milliseconds to process\r\n", elapsed);
        Host_link().Netlog_write(text.c_str(), true);
    }
}

bool ScreenHotSpot::Fire() {
    if (m_nKind == 0 || m_szText[0] == 0) return false;
    switch (m_nKind) {
    case HOT_SPOT_MENU_NUMBER:
    case HOT_SPOT_BRACKET_NUMBER:
        // Only the digits are queued; no Enter follows them.
        QueueKeyText(m_szText, KEY_TYPE_TEXT);
        break;
    case HOT_SPOT_FUNCTION_KEY:
    case HOT_SPOT_BRACKET_FUNCTION: {
        int n = 0;
        // Turns the stored digits back into the number: "12" gives 1, then 12.
        for (int k = 0; m_szText[k] && k < 2; ++k) n = n * 10 + (m_szText[k] - u'0');
        const WORD code = Function_key_code(n, vthp_session());
        // The code is worked out for the session current now, which may differ from the one at
        // detection; 0 sends nothing, yet Fire still returns true.
        if (code != 0) PutKey(code, KEY_TYPE_KEY);
        break;
    }
    case HOT_SPOT_ENTER: PutKey(KEY_ENTER, KEY_TYPE_KEY); break;
    case HOT_SPOT_PAGE_UP: PutKey(KEY_PAGE_UP, KEY_TYPE_KEY); break;
    case HOT_SPOT_PAGE_DOWN: PutKey(KEY_PAGE_DOWN, KEY_TYPE_KEY); break;
    default: break;
    }
    // Must follow the switch, since it clears the text that the cases read; it also ends a
    // highlight still showing.
    Reset();
    return true;
}

const ScreenHotSpot& Hot_spot() { return hot_spot_state; }

void Clear_hot_spot() { hot_spot_state.Reset(); }

bool Detect_hot_spot(HotSpotColumns* found, const char16_t* row_text, int column) {
    return hot_spot_state.Detect(found, row_text, column);
}

// Takes the cells to invert and arms the highlight; call it after a successful detection and
// before Highlight_hot_spot.
void Press_hot_spot(const ScreenRect& cells) {
    hot_spot_state.m_rcHotSpot = cells;
    hot_spot_state.m_nState = 1;
}

bool Highlight_hot_spot() { return hot_spot_state.BeginHighlight(); }

bool Fire_hot_spot() { return hot_spot_state.Fire(); }

void Hot_spot_idle_step() { hot_spot_state.IdleStep(); }

// Unlike Clear_hot_spot this replaces the state without touching the screen: a showing highlight
// is not inverted back and the cursor is not resumed.
void Reset_screen_hot_spot() { hot_spot_state = ScreenHotSpot{}; }
