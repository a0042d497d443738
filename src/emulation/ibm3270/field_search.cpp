// Field searches and field queries over a 3270 session's planes: the
// attribute in force at a position, the next field of a kind, and the field
// interface the terminal core, the reformatter and the voice bridge call.
// Every walk wraps at rows x columns; positions read from callers are
// checked against it.

#include "emulation/ibm3270/ibm3270_services.h"

#include "emulation/ibm3270/ibm3270_internal.h"
#include "foundation/log.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <cstring>

namespace {

// Answers field questions by walking a session's buffer one position at a time. The attributes
// plane marks which positions hold a field attribute, while the attribute byte itself sits in the
// characters plane at the same position, so a field's text begins one position later.
// Find_3270_attribute_before looks back for the attribute in force, and Find_next_3270_field steps
// from field to field. The yes/no queries and the numbered-field calls are built on these two, and
// the writers at the end use the numbers to fill or empty a field.
constexpr BYTE ASTERISK = '*';  // display code

// An unknown kind matches nothing, so a search for it runs the whole buffer and ends like one that
// found no field.
bool kind_matches(BYTE attribute, int kind) {
    switch (kind) {
        case FIELD3270_ANY: return true;
        case FIELD3270_UNPROTECTED: return !(attribute & FA_PROTECTED);
        case FIELD3270_MODIFIED: return (attribute & FA_MDT) != 0;
        default: return false;
    }
}

// First position of the field whose attribute is at `attribute_at`, and its
// length up to the next attribute (or the buffer end when that lies before).
int field_length(const Session3270& s, int start) {
    const int total = Total_3270(s);
    int at = start;
    while (at < total && !Is_3270_attribute(s, at)) ++at;
    return at - start;
}

}  // namespace

void Report_3270_cursor_field(int) {
    // No RFID hook is bound in this build: nothing to report.
}

// Walks backwards, wrapping from 0 to the last position, and moves *position to the attribute it
// finds. *position stays as it was when it already lies on an attribute or when the screen has
// none. The 0 returned for a screen without attributes lacks FA_PROTECTED, so callers read it as
// unprotected.
BYTE Find_3270_attribute_before(int index, WORD* position) {
    const Session3270* s = Get_3270_session(index);
    if (!s || !position) return 0;
    const int total = Total_3270(*s);
    const int start = *position % total;
    int at = start;
    for (int n = 0; n < total; ++n) {
        if (Is_3270_attribute(*s, at)) {
            // Typing onto an attribute position is refused as protected.
            if (at == start) return FA_PROTECTED;
            *position = static_cast<WORD>(at);
            return s->characters[at];
        }
        at = Step_3270(at, false, total);
    }
    LogLine(0, LOG_3270, "   (No attr found in session)-%d", index);
    return 0;
}

// Returns 0 for a missing session, for no attribute, and for a position that is itself an
// attribute, so a caller can't tell these from an attribute found at position 0.
WORD Find_3270_attribute_position(int index, WORD position) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return 0;
    const int total = Total_3270(*s);
    const int start = position % total;
    int at = start;
    for (int n = 0; n < total; ++n) {
        if (Is_3270_attribute(*s, at)) return at == start ? 0 : static_cast<WORD>(at);
        at = Step_3270(at, false, total);
    }
    return 0;
}

// Sets *position to the first character after the attribute found. True means that the search
// passed the buffer's end or found nothing; in the second case *position is unchanged. Callers
// that start at 0 and go forward can therefore read false as "found". A found position lies
// between 1 and total - 1, which lets callers use position - 1 as the attribute's place.
bool Find_next_3270_field(int index, WORD* position, bool forward, int kind) {
    const Session3270* s = Get_3270_session(index);
    if (!s || !position) return true;
    const int total = Total_3270(*s);
    int at = *position % total;
    bool wrapped = false;
    if (!forward) {
        // Two back, so that the field the position lies in is skipped.
        for (int i = 0; i < 2; ++i) {
            // From position 11 with its attribute at 10, the walk starts at 9; starting at 10
            // would find the same field again.
            if (at == 0) wrapped = true;
            at = Step_3270(at, false, total);
        }
    }
    for (int n = 0; n < total; ++n) {
        // An attribute in the very last position never starts a found field.
        if (Is_3270_attribute(*s, at) && kind_matches(s->characters[at], kind) && at < total - 1) {
            *position = static_cast<WORD>(at + 1);
            Report_3270_cursor_field(index);
            return wrapped;
        }
        if ((forward && at == total - 1) || (!forward && at == 0)) wrapped = true;
        at = Step_3270(at, forward, total);
    }
    Report_3270_cursor_field(index);
    return wrapped;
}

// Starting at 0, a forward search covers the buffer before it can wrap, so an unwrapped result
// proves that a field exists.
bool Has_3270_input_field(int index) {
    WORD position = 0;
    return Get_3270_session(index) && !Find_next_3270_field(index, &position, true, FIELD3270_UNPROTECTED);
}

bool Is_3270_screen_formatted(int index) {
    WORD position = 0;
    return Get_3270_session(index) && !Find_next_3270_field(index, &position, true, FIELD3270_ANY);
}

bool Is_3270_cursor_in_input_field(int index) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return false;
    const int total = Total_3270(*s);
    WORD p = s->cursor;
    Find_3270_attribute_before(index, &p);
    const WORD after = static_cast<WORD>((p + 1) % total);
    WORD position = after;
    Find_next_3270_field(index, &position, true, FIELD3270_UNPROTECTED);
    return position <= after;
}

// Compares positions instead of using the wrap result: a hit at or beyond p means the backward
// search went round the start. With unprotected attributes at 10 and 50, a cursor at 60 gives p =
// 50 and finds 11, so false; a cursor at 12 gives p = 10, wraps and finds 51, so true.
bool Is_3270_cursor_in_first_field(int index) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return false;
    const int total = Total_3270(*s);
    WORD p = s->cursor;
    Find_3270_attribute_before(index, &p);
    WORD position = static_cast<WORD>(Step_3270(p % total, false, total));
    Find_next_3270_field(index, &position, false, FIELD3270_UNPROTECTED);
    return position >= p;
}

bool Is_3270_trigger_field(int index) {
    const Session3270* s = Get_3270_session(index);
    return s && (s->validation[Find_3270_attribute_position(index, s->cursor)] & 0x01);
}

// Compares stored display codes byte for byte. The text may run on into the next row but not past
// the buffer's end, and a length of 0 matches.
bool Compare_3270_screen_text(int index, const char* text, int length, int row, int column) {
    const Session3270* s = Get_3270_session(index);
    if (!s || !text || length < 0 || row < 0 || column < 0 || row >= Rows_3270(*s) || column >= Columns_3270(*s))
        return false;
    const int at = row * Columns_3270(*s) + column;
    if (at + length > Total_3270(*s)) return false;
    return std::memcmp(s->characters + at, text, static_cast<std::size_t>(length)) == 0;
}

bool Next_3270_field_starts_with_asterisk(int index) {
    const Session3270* s = Get_3270_session(index);
    if (!s || !Has_3270_input_field(index)) return false;
    WORD position = s->cursor;
    // Once the cursor has left the field, the search must first go back to it. With an unprotected
    // attribute at 10, a protected one at 30 and the cursor at 31, this gives 11, and the forward
    // search then returns to 31.
    if (s->state_flags & SF3270_LEFT_FIELD) Find_next_3270_field(index, &position, false, FIELD3270_UNPROTECTED);
    Find_next_3270_field(index, &position, true, FIELD3270_ANY);
    return s->characters[position % Total_3270(*s)] == ASTERISK;
}

void Set_3270_cursor(int index, int row, int column) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    if (row < 0 || column < 0 || row >= Rows_3270(*s) || column >= Columns_3270(*s)) {
        LogLine(3, LOG_3270, "3270: cursor position %d,%d refused, session %d", row, column, index);
        return;
    }
    s->cursor = static_cast<WORD>(row * Columns_3270(*s) + column);
    Report_3270_cursor_field(index);
}

// n counts unprotected fields from 0 in buffer order. Each pass resumes at the first character of
// the field just found, and a wrapped result means there are fewer than n + 1 fields. Output
// pointers may be null.
bool Get_3270_input_field(int index, int n, BYTE* row, BYTE* column, WORD* length, WORD* attribute) {
    const Session3270* s = Get_3270_session(index);
    if (!s || n < 0) return false;
    WORD position = 0;
    for (int i = 0; i <= n; ++i) {
        if (Find_next_3270_field(index, &position, true, FIELD3270_UNPROTECTED)) return false;
    }
    const int columns = Columns_3270(*s);
    if (row) *row = static_cast<BYTE>(position / columns);
    if (column) *column = static_cast<BYTE>(position % columns);
    if (length) *length = static_cast<WORD>(field_length(*s, position));
    // High byte from the attributes plane, low byte the field attribute itself.
    if (attribute) *attribute = static_cast<WORD>(s->attributes[position - 1] << 8 | s->characters[position - 1]);
    return true;
}

// Stores the text as given, without translation, and leaves the rest of the field as it was. Text
// that doesn't fit is cut at the next attribute, and the result is still true.
bool Put_3270_field_text(int index, int n, const char* text) {
    Session3270* s = Get_3270_session(index);
    BYTE row = 0;
    BYTE column = 0;
    if (!s || !text || !Get_3270_input_field(index, n, &row, &column, nullptr, nullptr)) return false;
    const int total = Total_3270(*s);
    const WORD saved_cursor = s->cursor;
    int at = row * Columns_3270(*s) + column;
    for (const char* p = text; *p; ++p) {
        WORD probe = static_cast<WORD>(at);
        const BYTE attribute = Find_3270_attribute_before(index, &probe);
        // Also stops before the first write when the field has no room: its first position is then
        // an attribute, which the lookup reports as protected.
        if (attribute & FA_PROTECTED) break;
        s->characters[at] = static_cast<BYTE>(*p);
        s->attributes[at] = 0;
        if (Is_3270_attribute(*s, probe)) s->characters[probe] |= FA_MDT;
        at = Step_3270(at, true, total);
        if (Is_3270_attribute(*s, at)) break;
    }
    s->cursor = saved_cursor;
    if (index == Current_session) Redisplay_needed = 1;
    return true;
}

// Matches only on the row where a field starts. A match empties the field and marks it modified
// even when move_cursor is false.
bool Move_3270_cursor_to_field(int index, int row, int column, bool move_cursor) {
    Session3270* s = Get_3270_session(index);
    if (!s) return false;
    BYTE r = 0;
    BYTE c = 0;
    WORD length = 0;
    for (int n = 0; Get_3270_input_field(index, n, &r, &c, &length, nullptr); ++n) {
        if (r != row || column < c || column >= c + length) continue;
        const int total = Total_3270(*s);
        const int start = r * Columns_3270(*s) + c;
        const int attribute_at = Step_3270(start, false, total);
        s->characters[attribute_at] |= FA_MDT;
        for (int at = start, k = 0; k < total && !Is_3270_attribute(*s, at); at = Step_3270(at, true, total), ++k)
            s->characters[at] = 0;
        if (move_cursor) {
            Screen().SetScreenCursor(r, c);
            Set_3270_cursor(index, r, c);
        }
        return true;
    }
    return false;
}
