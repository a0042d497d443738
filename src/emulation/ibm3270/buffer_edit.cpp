// Editing helpers over a 3270 session's planes, shared by the data-stream
// parser and the keyboard: modified-data tags, range fills, erase of
// unprotected positions, cursor steps, insert and delete in a field, tab and
// new line. Ranges are clamped to the presentation space.

#include "emulation/ibm3270/ibm3270_services.h"

#include "emulation/ibm3270/ibm3270_internal.h"
#include "foundation/log.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>

namespace {

constexpr WORD KEY_RIGHT = 0xD0;
constexpr WORD KEY_LEFT = 0xD1;
constexpr WORD KEY_UP = 0xD2;
constexpr WORD KEY_DOWN = 0xD3;
constexpr WORD KEY_RIGHT_TWO = 0xF0;
constexpr WORD KEY_LEFT_TWO = 0xF1;

// A change to a session that is not the current one alters only its planes; no redraw is requested
// for it.
void redraw_if_current(int index) {
    if (index == Current_session) Redisplay_needed = 1;
}

}  // namespace

// Without clear_unprotected only the modified-data tags go and all text stays, which is what a
// write with the reset bit needs. With it, the walk also nulls the data cells behind each
// unprotected attribute, as Erase All Unprotected needs.
void Reset_3270_modified_flags(int index, bool clear_unprotected) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    LogLine(0, LOG_3270,
            clear_unprotected ? "  Resetting all MDT and clearing fields for session %d" : "  Resetting all MDT for session %d",
            index);
    const int total = Total_3270(*s);
    if (!clear_unprotected) {
        // Every write with the reset bit asks for this: one pass without a
        // branch per cell (the attribute bit is the top one), which the
        // compiler turns into vector steps.
        static_assert(AP_FIELD == 0x80);
        // An attribute cell has its top bit set, so the shift gives 1 and the mask clears FA_MDT.
        // A data cell gives 0, the mask is all ones, and its character stays unchanged.
        for (int at = 0; at < total; ++at)
            s->characters[at] &= static_cast<BYTE>(~((s->attributes[at] >> 7) * FA_MDT));
        return;
    }
    bool in_unprotected = false;
    for (int at = 0; at < total; ++at) {
        if (Is_3270_attribute(*s, at)) {
            in_unprotected = !(s->characters[at] & FA_PROTECTED);
            s->characters[at] &= static_cast<BYTE>(~FA_MDT);
        } else if (clear_unprotected && in_unprotected) {
            s->characters[at] = 0;
            s->attributes[at] = 0;
        }
    }
}

// Fills from start up to but not including end; an end below start wraps round the buffer, and
// equal values fill nothing. Without unprotected_only the attribute plane is zeroed too, so field
// attributes inside the range disappear. With it, attributes and protected text survive.
void Fill_3270_range(int index, int start, int end, BYTE character, bool unprotected_only) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    const int total = Total_3270(*s);
    start = std::clamp(start, 0, total);
    end = std::clamp(end, 0, total);
    LogLine(0, LOG_3270, "    Writing char <%02X> to range %03Xh to %03Xh", character, start, end);
    if (unprotected_only) LogLine(0, LOG_3270, "    --(Unprotected Only)");
    // With 1920 cells, start 1900 and end 10, the inner call fills 0 to 9 and this one goes on
    // with 1900 to 1919. The inner call starts at 0, so it cannot recurse again.
    if (end < start) {
        Fill_3270_range(index, 0, end, character, unprotected_only);
        end = total;
    }
    bool in_unprotected = false;
    if (unprotected_only) {
        // The range may begin in mid-field, so the protection in force there comes from the
        // attribute before it. The remainder keeps the probe inside the planes when start was
        // clamped to total.
        WORD probe = static_cast<WORD>(start % total);
        in_unprotected = !(Find_3270_attribute_before(index, &probe) & FA_PROTECTED);
    }
    for (int at = start; at < end; ++at) {
        if (!unprotected_only) {
            s->characters[at] = character;
            s->attributes[at] = 0;
        } else if (Is_3270_attribute(*s, at)) {
            in_unprotected = !(s->characters[at] & FA_PROTECTED);
        } else if (in_unprotected) {
            s->characters[at] = character;
            s->attributes[at] = 0;
        }
    }
}

void Erase_3270_unprotected_to_address(int index, WORD address) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    // The address itself is not erased. From 1900 to 80 in a buffer of 1920, the other branch
    // clears 1900 to 1919 and then 0 to 79.
    if (address > s->buffer_address) {
        Fill_3270_range(index, s->buffer_address, address, 0, true);
    } else {
        // Equal addresses erase the whole buffer.
        Fill_3270_range(index, s->buffer_address, Total_3270(*s), 0, true);
        Fill_3270_range(index, 0, address, 0, true);
    }
    s->buffer_address = address;
}

// Computes the position only; storing it is left to the caller. An unknown key or a missing
// session gives 0, which is also a valid position.
WORD Move_3270_cursor(int index, WORD key) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return 0;
    const int total = Total_3270(*s);
    int at = s->cursor;
    switch (key) {
        case KEY_RIGHT: at += 1; break;
        case KEY_LEFT: at -= 1; break;
        case KEY_UP: at -= Columns_3270(*s); break;
        case KEY_DOWN: at += Columns_3270(*s); break;
        case KEY_RIGHT_TWO: at += 2; break;
        case KEY_LEFT_TWO: at -= 2; break;
        default: return 0;
    }
    // One correction is enough, since no step exceeds a row or two cells. On 24 rows of 80, up
    // from 5 gives -75 and then 1845, the same column of the bottom row.
    if (at < 0) at += total;
    else if (at >= total) at -= total;
    return static_cast<WORD>(at);
}

// Opens a null at the cursor by carrying each cell into the next one. The first null met absorbs
// the shift, so text beyond it stays put; if an attribute comes first, the last carried character
// is lost.
void Shift_3270_field_right(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    LogLine(0, LOG_3270, "Shifting field right, sess %d", index);
    const int total = Total_3270(*s);
    BYTE carried_character = 0;
    BYTE carried_attribute = 0;
    int at = s->cursor % total;
    for (int n = 0; n < total && !Is_3270_attribute(*s, at); ++n) {
        const BYTE taken_character = s->characters[at];
        const BYTE taken_attribute = s->attributes[at];
        s->characters[at] = carried_character;
        s->attributes[at] = carried_attribute;
        carried_character = taken_character;
        carried_attribute = taken_attribute;
        // This null has already been overwritten by the carried cell, so nothing is left to move.
        if (taken_character == 0) break;
        at = Step_3270(at, true, total);
    }
    redraw_if_current(index);
}

// Deletes the cell at the cursor by pulling the rest of the field back one place: with the cursor
// on B, ABC becomes AC and a null.
void Shift_3270_field_left(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    LogLine(0, LOG_3270, "Shifting field left, sess %d", index);
    const int total = Total_3270(*s);
    // An unformatted screen has no attribute to stop at: the shift ends at
    // the buffer end instead of running round into the top of the screen.
    const bool formatted = Is_3270_screen_formatted(index);
    int previous = s->cursor % total;
    for (int n = 1; n < total; ++n) {
        const int at = previous + 1;
        if (at >= total && !formatted) break;
        const int wrapped_at = at % total;
        if (Is_3270_attribute(*s, wrapped_at)) break;
        s->characters[previous] = s->characters[wrapped_at];
        s->attributes[previous] = s->attributes[wrapped_at];
        previous = wrapped_at;
    }
    // The last cell moved still holds its old content and must be nulled, or the final character
    // would appear twice.
    if (!Is_3270_attribute(*s, previous)) {
        s->characters[previous] = 0;
        s->attributes[previous] = 0;
    }
    redraw_if_current(index);
}

// The cursor is reported only if it really moved and the session is the current one. The result is
// the search's own wrap flag.
bool Tab_3270_cursor(int index, bool forward, int kind) {
    Session3270* s = Get_3270_session(index);
    if (!s) return false;
    const WORD before = s->cursor;
    const bool wrapped = Find_next_3270_field(index, &s->cursor, forward, kind);
    if (s->cursor != before && index == Current_session) Screen().Report_session_cursor(index);
    return wrapped;
}

bool New_line_3270_cursor(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return false;
    const int columns = Columns_3270(*s);
    int row = s->cursor / columns + 1;
    bool wrapped = false;
    if (row >= Rows_3270(*s)) {
        row = 0;
        wrapped = true;
    }
    const WORD before = s->cursor;
    const WORD row_start = static_cast<WORD>(row * columns);
    // The cursor must be set before the tab below, because Tab_3270_cursor searches from it.
    s->cursor = row_start;
    if (Is_3270_screen_formatted(index)) {
        WORD probe = row_start;
        if (Find_3270_attribute_before(index, &probe) & FA_PROTECTED) {
            wrapped = Tab_3270_cursor(index, true, FIELD3270_UNPROTECTED);
            // The tab found nowhere to go, so the cursor returns to where it was instead of
            // resting in a protected field.
            if (s->cursor == row_start) s->cursor = before;
        }
    }
    return wrapped;
}

void Erase_3270_to_end_of_field(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    const int total = Total_3270(*s);
    WORD probe = s->cursor;
    const BYTE attribute = Find_3270_attribute_before(index, &probe);
    // Tagging the field as modified makes a later Read Modified include it, even though the
    // operator only erased.
    if (Is_3270_attribute(*s, probe) && probe != s->cursor && !(attribute & FA_PROTECTED))
        s->characters[probe] |= FA_MDT;
    const bool wraps = Has_3270_input_field(index);
    int at = s->cursor % total;
    int count = 0;
    // The count bounds the loop on a screen without attributes, where nothing else would stop a
    // wrapping erase.
    while (count < total && !Is_3270_attribute(*s, at)) {
        s->characters[at] = 0;
        s->attributes[at] = 0;
        ++count;
        if (at + 1 >= total && !wraps) break;
        at = Step_3270(at, true, total);
    }
    LogLine(0, LOG_3270, "    User erase to end of field (%u chars)", static_cast<unsigned>(count));
}
