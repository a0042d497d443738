// 5250 field editing (see field_editing.h). Every change is made inside the
// current field's usable cells (the sign cell of a signed-numeric field is
// not usable): a shift that would reach past them is refused with an
// operator error before anything is written, so typing never overwrites the
// next field's attribute or data.
#include "emulation/ibm5250/field_editing.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_replies.h"
#include "emulation/ibm5250/field_checks.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/win_types.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

namespace {

// One state object serves all sessions: a lead byte waiting for its second half, the sign of the
// last exit key and a one-time pause. The waiting byte is tagged with its session, so a byte typed
// in another session is not joined to it.
FieldEditingState5250 field_editing_state;

constexpr BYTE SHIFT_OUT = 0x0E;  // opens a double-byte run
constexpr BYTE SHIFT_IN = 0x0F;   // closes it
constexpr BYTE SPACE = 0x20;
constexpr BYTE DIGIT_ZERO = 0x30;
constexpr BYTE HYPHEN = 0x2D;
constexpr BYTE DUP_CHARACTER = 0x1C;
constexpr BYTE NEGATIVE_ZERO = 0x7D;
// Digits 1-9 in a numeric-only field's last cell become 0x4A-0x52 for Field-.
constexpr BYTE NEGATIVE_DIGIT_OFFSET = 25;
constexpr BYTE AID_ENTER = 0xF1;

// Auto-enter when a Field Exit advance leaves a field: 3 every time, 4 when
// the advance wraps to the first field.
constexpr int AUTO_ENTER_EVERY_EXIT = 3;
constexpr int AUTO_ENTER_EXIT_WRAPS = 4;

// Insert-mode tones, Hz and ms.
constexpr int INSERT_OFF_GROUP = 0;
constexpr int INSERT_ON_GROUP = 1;

// The current field's cells as one view: every index used below is checked
// against `usable` (or `length` for the sign cell) before it is written.
struct FieldCells {
    Field5250* field = nullptr;
    // Points straight into the screen's presentation space, not at a copy, so a write through the
    // view changes the screen at once and there is nothing to store back.
    BYTE* cells = nullptr;
    int length = 0;
    // For a signed-numeric field of length 6 this is 5, and cell 5 holds the sign. With length 1
    // it is 0, so nothing can be typed into such a field.
    int usable = 0;
};

// Fills the view for the current field, or returns false and leaves it untouched when the index is
// out of range, the field has no length, or its cells would run off the screen. Callers must test
// the result, because a default view has a null cell pointer.
bool current_field(Screen5250& screen, FieldCells* view) {
    if (screen.field_count <= 0 || screen.current_field < 0 ||
        screen.current_field >= std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT))
        return false;
    Field5250& field = screen.fields[screen.current_field];
    const int start = field.row * Columns_5250(screen) + field.column;
    if (field.length == 0 || start < 0 || start + field.length > IBM5250_SCREEN_CELLS) return false;
    view->field = &field;
    view->cells = screen.presentation_space + start;
    view->length = field.length;
    view->usable = (field.ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC ? field.length - 1 : field.length;
    return true;
}

WORD shift_of(const Field5250& field) { return field.ffw & FFW_SHIFT_MASK; }

bool session_shown(const Screen5250& screen) { return screen.session_index == Current_session; }

void request_redraw(const Screen5250& screen) {
    // A background session is still changed in its own buffer, but asks for no repaint, since the
    // window shows another one.
    if (session_shown(screen)) Redisplay_needed = 1;
}

void set_error(Screen5250& screen, int code) { screen.operator_error_code = static_cast<SHORT>(code); }

// Puts the cursor on a cell of field n and makes it the current field.
void place_in_field(Screen5250& screen, int n, int position) {
    const Field5250& field = screen.fields[n];
    const int columns = Columns_5250(screen);
    const int start = field.row * columns + field.column;
    // The cell is clamped to the screen first and the offset is then worked out from the clamped
    // cell, so that offset, row and column still describe the same place.
    const int cell = std::clamp(start + position, 0, IBM5250_SCREEN_CELLS - 1);
    screen.current_field = static_cast<SHORT>(n);
    screen.field_start = start;
    screen.position_in_field = static_cast<WORD>(cell - start);
    screen.cursor_row = static_cast<SHORT>(cell / columns);
    screen.cursor_column = static_cast<SHORT>(cell % columns);
    screen.cursor_in_input_field = (field.ffw & FFW_BYPASS) == 0;
    screen.field_keyed = 0;
    screen.insert_mode = 0;
}

int field_count(const Screen5250& screen) { return std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT); }

// Reads the offset and input flag that place_in_field sets, so it must run after the move. Only an
// empty alphanumeric or alphabetic input field with the cursor on its first cell is announced; any
// other case passes three zeros.
void rfid_hook(Screen5250& screen) {
    const Field5250& field = screen.fields[screen.current_field];
    const WORD shift = shift_of(field);
    const int first = screen.field_start;
    if (screen.cursor_in_input_field && (shift == SHIFT_ALPHANUMERIC || shift == SHIFT_ALPHABETIC) && first >= 0 &&
        first < IBM5250_SCREEN_CELLS && screen.presentation_space[first] == 0 && screen.position_in_field == 0 &&
        field.length < 1900)
        Devices().RfidOnCursorField(field.length, field.column, field.row);
    else
        Devices().RfidOnCursorField(0, 0, 0);
}

void mark_modified(Screen5250& screen, Field5250& field) {
    screen.modified = 1;
    screen.field_keyed = 1;
    field.ffw |= FFW_MDT;
}

// Whether `position` lies inside a double-byte run, and where that run's
// shift-out stands.
bool inside_run(const FieldCells& v, int position, int* run_start) {
    for (int i = std::min(position, v.usable) - 1; i >= 0; --i) {
        if (v.cells[i] == SHIFT_IN) return false;
        if (v.cells[i] == SHIFT_OUT) {
            if (run_start) *run_start = i;
            return true;
        }
    }
    return false;
}

// The last `count` usable cells are empty and `count` bytes fit from `at`.
bool room_at_end(const FieldCells& v, int at, int count) {
    if (at < 0 || count > v.usable || at + count > v.usable) return false;
    for (int i = v.usable - count; i < v.usable; ++i)
        if (v.cells[i] != 0) return false;
    return true;
}

// Inserts bytes at `at`, moving the cells up to the last usable one right.
void insert_bytes(const FieldCells& v, int at, const BYTE* bytes, int count) {
    std::memmove(v.cells + at + count, v.cells + at, static_cast<std::size_t>(v.usable - count - at));
    std::memcpy(v.cells + at, bytes, static_cast<std::size_t>(count));
}

// Removes `count` cells at `at`; the last usable cells become empty.
void remove_bytes(const FieldCells& v, int at, int count) {
    // Cuts the count at the usable end, so the sign cell is neither pulled in nor cleared. With 6
    // usable cells, removing 2 at 5 removes 1.
    count = std::min(count, v.usable - at);
    if (count <= 0) return;
    std::memmove(v.cells + at, v.cells + at + count, static_cast<std::size_t>(v.usable - at - count));
    std::memset(v.cells + v.usable - count, 0, static_cast<std::size_t>(count));
}

// After a change: an empty run (shift-out then shift-in) becomes two spaces,
// and shift-outs and spaces from the field's end back to the position
// become empty cells.
void tidy_field(const FieldCells& v, int position) {
    for (int i = 0; i + 1 < v.usable; ++i)
        if (v.cells[i] == SHIFT_OUT && v.cells[i + 1] == SHIFT_IN) v.cells[i] = v.cells[i + 1] = SPACE;
    for (int i = v.usable - 1; i >= std::max(position, 0); --i) {
        // The trim stops at the first cell holding real data. A shift-out met on the way from the
        // end has nothing behind it, so it opens no run and is emptied too.
        if (v.cells[i] != SHIFT_OUT && v.cells[i] != SPACE && v.cells[i] != 0) break;
        v.cells[i] = 0;
    }
}

// Whether a shift check refuses the character; sets the operator error.
bool shift_refuses(Screen5250& screen, const Field5250& field, BYTE c) {
    switch (shift_of(field)) {
    case SHIFT_ALPHANUMERIC:
    case SHIFT_NUMERIC:
    case SHIFT_KATAKANA:
        if (c >= 0x20) return false;
        // What is typed into a non-display field (a password) never reaches the log.
        LogLine(2, LOG_5250, "User Error 02 Due to Key (%s Field) --> %02x",
                shift_of(field) == SHIFT_ALPHANUMERIC ? "AS" : shift_of(field) == SHIFT_NUMERIC ? "NS" : "KS",
                Field_is_non_display_5250(screen) ? 0 : c);
        set_error(screen, 2);
        return true;
    case SHIFT_ALPHABETIC:
        if (Is_5250_alpha_char(c)) return false;
        set_error(screen, 8);
        return true;
    case SHIFT_NUMERIC_ONLY:
        if (Is_5250_numeric_char(c)) return false;
        set_error(screen, 9);
        return true;
    case SHIFT_DIGITS_ONLY:
        if (Is_5250_digit(c)) return false;
        set_error(screen, 24);
        return true;
    case SHIFT_IO:
        // In an I/O field keyed characters are refused while the session is the one shown; for a
        // session in the background they pass.
        if (!session_shown(screen)) return false;
        set_error(screen, 4);
        return true;
    // No error code is set here; the answer is the one from the signed-numeric check, turned
    // round.
    case SHIFT_SIGNED_NUMERIC: return !Check_5250_signed_numeric_char(screen, c);
    default: return false;
    }
}

// Writes one single-byte character; returns the cell it went into, or -1
// with error 12 when the field has no room.
int put_single(Screen5250& screen, const FieldCells& v, int pos, BYTE c, bool right_to_left) {
    int run_start = 0;
    const bool in_run = inside_run(v, pos, &run_start);
    if (right_to_left) {
        if (screen.insert_mode) {
            // Right-to-left insertion pushes text toward cell 0, so that is the cell that must be
            // empty. With the cursor at 4, cells 1-4 move to 0-3 and the character takes cell 4.
            if (v.cells[0] != 0) return set_error(screen, 12), -1;
            std::memmove(v.cells, v.cells + 1, static_cast<std::size_t>(pos));
        }
        v.cells[pos] = c;
        return pos;
    }
    if (screen.insert_mode) {
        if (!in_run) {
            if (!room_at_end(v, pos, 1)) return set_error(screen, 12), -1;
            insert_bytes(v, pos, &c, 1);
            return pos;
        }
        // On the closing shift-in the character goes behind it, so the double-byte run stays whole
        // and the new byte is read as single-byte text.
        if (v.cells[pos] == SHIFT_IN) {
            if (!room_at_end(v, pos + 1, 2)) return set_error(screen, 12), -1;
            insert_bytes(v, pos + 1, &c, 1);
            return pos + 1;
        }
        // Split the run: close it, the character, open it again.
        if (!room_at_end(v, pos, 3)) return set_error(screen, 12), -1;
        // Inserting x before the second pair of SO a1 a2 b1 b2 SI gives SO a1 a2 SI x SO b1 b2 SI.
        // Before the first pair it leaves SO SI in front of x, which tidy_field then turns into
        // two spaces.
        const BYTE split[] = {SHIFT_IN, c, SHIFT_OUT};
        insert_bytes(v, pos, split, 3);
        return pos + 1;
    }
    if (!in_run) {
        if (v.cells[pos] == SHIFT_OUT) {
            // The run starts two cells later; its first pair gives way.
            if (pos + 2 >= v.usable) return set_error(screen, 12), -1;
            // SO a1 a2 b1 b2 SI becomes x, space, SO b1 b2 SI: three cells replace the old
            // shift-out and first pair, so the second pair keeps its place. If there was just one
            // pair, the leftover SO SI is cleaned up by tidy_field.
            v.cells[pos] = c;
            v.cells[pos + 1] = SPACE;
            v.cells[pos + 2] = SHIFT_OUT;
            return pos;
        }
        v.cells[pos] = c;
        return pos;
    }
    if (pos >= v.usable - 1) return set_error(screen, 12), -1;
    if (v.cells[pos] == SHIFT_IN) {
        v.cells[pos + 1] = c;
        return pos + 1;
    }
    // Close the run over the pair at the position, then reopen the rest.
    int end = pos + 2;
    while (end < v.usable && v.cells[end] != SHIFT_IN) ++end;
    const bool closes_soon = end < v.usable && end <= pos + 3;
    if (!closes_soon && pos + 3 >= v.usable) return set_error(screen, 12), -1;
    // With one pair, SO a1 a2 SI typed over at a1 becomes SO SI x space, and tidy_field blanks the
    // empty run. With three pairs, typing over the first gives SO SI x space SO c1 c2 SI: the
    // second pair is used up by the space and the new shift-out, and the third survives.
    v.cells[pos] = SHIFT_IN;
    v.cells[pos + 1] = c;
    if (closes_soon) {
        v.cells[end] = SPACE;
    } else {
        v.cells[pos + 2] = SPACE;
        v.cells[pos + 3] = SHIFT_OUT;
    }
    return pos + 1;
}

// Writes a double-byte character b1 b2; returns the cell after its bytes
// (on a closing shift-in written behind them), or -1 with error 12.
int put_double(Screen5250& screen, const FieldCells& v, int pos, BYTE b1, BYTE b2) {
    const bool in_run = inside_run(v, pos, nullptr);
    const BYTE pair[] = {b1, b2};
    if (screen.insert_mode) {
        if (in_run) {
            if (!room_at_end(v, pos, 2)) return set_error(screen, 12), -1;
            // Two cells are enough, because the run's own shift bytes are kept. On the closing
            // shift-in the pair slips in before it and the shift-in moves right.
            insert_bytes(v, pos, pair, 2);
            return pos + 2;
        }
        if (v.cells[pos] == SHIFT_OUT) {
            if (!room_at_end(v, pos + 1, 3)) return set_error(screen, 12), -1;
            // The pair goes just behind the existing shift-out and becomes the run's first. From a
            // shift-out at 2 it takes cells 3 and 4, and the result is 5, where the old first pair
            // now starts.
            insert_bytes(v, pos + 1, pair, 2);
            return pos + 3;
        }
        if (!room_at_end(v, pos, 4)) return set_error(screen, 12), -1;
        // Outside a run one character costs four cells, two for the pair and two for the shift
        // bytes. In a field with three cells free it is refused with error 12.
        const BYTE whole[] = {SHIFT_OUT, b1, b2, SHIFT_IN};
        insert_bytes(v, pos, whole, 4);
        return pos + 3;
    }
    // Overwrite: the pair and a closing shift-in must fit.
    if (in_run) {
        if (pos + 2 >= v.usable) return set_error(screen, 12), -1;
        const bool extends = v.cells[pos] == SHIFT_IN;
        v.cells[pos] = b1;
        v.cells[pos + 1] = b2;
        if (extends) {
            // The pair went where the run ended: close it after the pair
            // unless the cell there already closes it.
            if (v.cells[pos + 2] != 0 && v.cells[pos + 2] != SPACE && v.cells[pos + 2] != SHIFT_IN)
                return set_error(screen, 12), -1;
            v.cells[pos + 2] = SHIFT_IN;
        }
        return pos + 2;
    }
    if (pos > 0 && v.cells[pos - 1] == SHIFT_IN) {
        // Continue the run that ends just before the position.
        const int at = pos - 1;
        if (at + 2 >= v.usable) return set_error(screen, 12), -1;
        for (int i = at + 1; i <= at + 2; ++i)
            if (v.cells[i] == SHIFT_OUT || v.cells[i] == SHIFT_IN) return set_error(screen, 12), -1;
        // The old shift-in gives its cell to the first byte and a new one is written after the
        // pair. With the shift-in at 3 and the cursor at 4, the pair takes 3 and 4 and the
        // shift-in moves to 5, so two adjoining runs are not created.
        v.cells[at] = b1;
        v.cells[at + 1] = b2;
        v.cells[at + 2] = SHIFT_IN;
        return at + 2;
    }
    if (v.cells[pos] == SHIFT_OUT) {
        if (pos + 3 >= v.usable || v.cells[pos + 1] == SHIFT_IN) return set_error(screen, 12), -1;
        // The shift-out under the cursor stays and the run's first pair is replaced, which keeps
        // the shift bytes balanced without moving anything.
        v.cells[pos + 1] = b1;
        v.cells[pos + 2] = b2;
        return pos + 3;
    }
    // A new run of one pair; a run beginning in the cells it takes would be
    // cut apart, so that is refused rather than corrupted.
    if (pos + 3 >= v.usable) return set_error(screen, 12), -1;
    for (int i = pos; i <= pos + 3; ++i)
        if (v.cells[i] == SHIFT_OUT || v.cells[i] == SHIFT_IN) return set_error(screen, 12), -1;
    v.cells[pos] = SHIFT_OUT;
    v.cells[pos + 1] = b1;
    v.cells[pos + 2] = b2;
    v.cells[pos + 3] = SHIFT_IN;
    return pos + 3;
}

// Looks only at later entries in the field table; bypass fields do not count, as the operator
// cannot type in them.
bool last_input_field(const Screen5250& screen) {
    for (int n = screen.current_field + 1; n < field_count(screen); ++n)
        if (!(screen.fields[n].ffw & FFW_BYPASS)) return false;
    return true;
}

// Returns true only when Enter was really handed on. On false nothing was sent, and the
// before-send check may have moved the cursor to a mandatory field and set an error.
bool send_enter(Screen5250& screen, const char* reason) {
    if (!Check_5250_before_send(screen)) return false;
    Send_5250_aid(screen, AID_ENTER);
    LogLine(1, LOG_5250, "Data sent to host due to %s", reason);
    return true;
}

// Tests the rules for leaving the current field, then finds the next field open to input. A broken
// rule sets its error and leaves the cursor where it is.
void advance(Screen5250& screen, int mode) {
    const int count = field_count(screen);
    if (count <= 0) return;
    if (const int code = Check_5250_field_exit_rules(screen, mode); code != 0) {
        set_error(screen, code);
        return;
    }
    const int from = std::clamp<int>(screen.current_field, 0, count - 1);
    int next = -1;
    bool wrapped = false;
    // The count runs up to and including `count`, so the starting field is tried last. With a
    // single input field the advance comes back to that same field, and this counts as a wrap.
    for (int i = 1; i <= count; ++i) {
        const int n = (from + i) % count;
        if (from + i >= count) wrapped = true;
        if (!(screen.fields[n].ffw & FFW_BYPASS)) {
            next = n;
            break;
        }
    }
    if (next < 0) {
        // All fields are bypass fields, so there is nowhere to go, and the flag is cleared to keep
        // typing from being accepted.
        screen.cursor_in_input_field = 0;
        return;
    }
    const int setting = pConfig ? pConfig->AutoEnterMode : 0;
    // Only the Field Exit mode can send Enter here; a plain advance with mode 0 just moves. With
    // three input fields, leaving the last one sets `wrapped`, which is what the second setting
    // waits for.
    if (mode == 1 && (setting == AUTO_ENTER_EVERY_EXIT || (setting == AUTO_ENTER_EXIT_WRAPS && wrapped)) &&
        send_enter(screen, "auto send field (6)"))
        return;
    // The direction test looks at the current field, so the target is made current for the call
    // and the old index is put back before the real move.
    const bool right_to_left_field = [&] {
        const SHORT keep = screen.current_field;
        screen.current_field = static_cast<SHORT>(next);
        const bool rtl = Field_is_right_to_left(screen);
        screen.current_field = keep;
        return rtl;
    }();
    // A right-to-left field is entered at its right end, since its text grows toward cell 0.
    place_in_field(screen, next, right_to_left_field ? screen.fields[next].length - 1 : 0);
    rfid_hook(screen);
}

void step_cursor(Screen5250& screen, int row_step, int column_step) {
    const int rows = Rows_5250(screen);
    const int columns = Columns_5250(screen);
    int cell = screen.cursor_row * columns + screen.cursor_column + row_step * columns + column_step;
    const int cells = rows * columns;
    // The second addition is needed because % gives a negative result for a negative cell. On 24
    // by 80, moving up from row 0, column 5 gives cell -75, which becomes 1845: row 23, column 5.
    cell = ((cell % cells) + cells) % cells;
    screen.cursor_row = static_cast<SHORT>(cell / columns);
    screen.cursor_column = static_cast<SHORT>(cell % columns);
    // The cursor may now be in another field or in none, so the field index, offset and input flag
    // have to be found again from its place.
    Locate_5250_cursor_field(screen.session_index);
}

// Clears the cells from the position to the field's end; a double-byte run
// open at the position is closed there, or dropped without a complete pair.
void clear_to_end(const FieldCells& v, int pos) {
    int run_start = 0;
    int from = pos;
    if (inside_run(v, pos, &run_start)) {
        // Counts the bytes of whole pairs before the position. With the shift-out at 0 and the
        // position at 4, the second byte of the second pair, this is 2, so the shift-in goes into
        // cell 3 and clearing starts at 4. At position 2 it is 0, and the whole run goes from cell
        // 0.
        const int complete = (pos - run_start - 1) / 2 * 2;
        if (complete == 0) {
            from = run_start;
        } else {
            v.cells[run_start + 1 + complete] = SHIFT_IN;
            from = run_start + 2 + complete;
        }
    }
    for (int i = from; i < v.length; ++i) v.cells[i] = 0;
}

}  // namespace

bool Field_is_non_display_5250(const Screen5250& screen) {
    // The attribute's offset from the first attribute code is tested on its low three bits, so
    // offsets 7, 15, 23 and 31 all count as non-display. Outside an input field the answer is
    // false.
    return screen.cursor_in_input_field && (static_cast<BYTE>(Find_5250_field_attribute(screen) - First_5250_attribute) & 0x07) == 0x07;
}

// Refusals come before any cell is written. An accepted character is placed, the field tidied and
// marked modified, and then either the cursor moves on or the field-full rules run. A double-byte
// character takes two calls, the first of which just stores the lead byte.
void Type_5250_char(Screen5250& screen, BYTE character) {
    FieldCells v;
    if (!screen.cursor_in_input_field || !current_field(screen, &v)) {
        set_error(screen, 5);
        return;
    }
    int pos = screen.position_in_field;
    if (pos >= v.length) {
        set_error(screen, 18);
        return;
    }
    Field5250& field = *v.field;
    if ((field.ffw & FFW_MONOCASE) && character >= 'a' && character <= 'z') character = static_cast<BYTE>(character - 0x20);

    const int index = screen.session_index;
    const bool waiting_pair = field_editing_state.pending_lead != 0 && field_editing_state.pending_session == index;
    if (!waiting_pair && SessionIsDisplayLeadByte(index, character)) {
        field_editing_state.pending_lead = character;
        field_editing_state.pending_session = index;
        return;
    }
    if (!waiting_pair && shift_refuses(screen, field, character)) return;

    // On the second byte of a pair: the pair's cells are one character.
    int run_start = 0;
    // The first byte after a shift-out has an even distance and the second an odd one. With the
    // shift-out at 2 and the position at 4 the remainder is 1, so the position moves to 5, the
    // next pair or the shift-in.
    if (inside_run(v, pos, &run_start) && v.cells[pos] != SHIFT_IN && (pos - run_start - 1) % 2 == 1) {
        ++pos;
        if (pos >= v.usable) {
            set_error(screen, 18);
            return;
        }
    }
    const bool right_to_left = Field_is_right_to_left(screen);
    int after = -1;
    if (waiting_pair) {
        const char display[] = {static_cast<char>(field_editing_state.pending_lead), static_cast<char>(character)};
        // The waiting byte is dropped before the conversion, so a failed conversion cannot make
        // the next key be taken as a second half too.
        field_editing_state.pending_lead = 0;
        field_editing_state.pending_session = -1;
        char server[8] = {};
        const int made = SessionDisplayToServer(index, server, sizeof server, display, 2, false);
        // Exactly one converted pair in its shift bytes is accepted. Any other result drops the
        // character with the field unchanged and no error set.
        if (made != 4 || static_cast<BYTE>(server[0]) != SHIFT_OUT || static_cast<BYTE>(server[3]) != SHIFT_IN) return;
        if (pos >= v.usable) {
            set_error(screen, 18);
            return;
        }
        after = put_double(screen, v, pos, static_cast<BYTE>(server[1]), static_cast<BYTE>(server[2]));
        if (after < 0) return;
    } else {
        // The cursor is on the sign cell, which is filled by the field exit keys and not by
        // typing.
        if (pos >= v.usable && shift_of(field) == SHIFT_SIGNED_NUMERIC) {
            set_error(screen, 11);
            return;
        }
        const int at = put_single(screen, v, pos, character, right_to_left);
        if (at < 0) return;
        after = right_to_left ? at - 1 : at + 1;
    }
    tidy_field(v, right_to_left ? 0 : after);
    request_redraw(screen);
    mark_modified(screen, field);

    const bool full = right_to_left ? after < 0 : after >= v.usable;
    if (full) {
        // Filling a 5-cell left-to-right field leaves the offset at 5, one past the end. If no
        // advance follows, the next key is then refused with error 18 instead of overwriting the
        // last cell.
        screen.position_in_field = static_cast<WORD>(right_to_left ? 0 : v.usable);
        // Enter when a field is filled: 3 for every field, 4 for the last input field.
        const int on_full = pConfig ? pConfig->AutoEnterMode3270 : 0;
        if ((on_full == AUTO_ENTER_EVERY_EXIT || (on_full == AUTO_ENTER_EXIT_WRAPS && last_input_field(screen))) &&
            Check_5250_field_exit_rules(screen, 0) == 0 && send_enter(screen, "auto field full"))
            return;
        const WORD adjust = field.ffw & FFW_ADJUST_MASK;
        // A field that requires Field Exit, or has a right adjustment, waits here for the
        // operator, because the adjustment is done by the exit key and a silent advance would skip
        // it.
        if (!(field.ffw & FFW_FIELD_EXIT_REQUIRED) && (adjust == 0 || adjust == ADJUST_MANDATORY_FILL)) {
            if (!(field.ffw & FFW_AUTO_ENTER)) {
                Move_5250_to_next_field(screen, 0);
            } else if (const int code = Check_5250_field_exit_rules(screen, 0); code != 0) {
                set_error(screen, code);
            } else {
                send_enter(screen, "auto send field (1)");
            }
        }
        return;
    }
    const int cell = screen.field_start + after;
    const int columns = Columns_5250(screen);
    screen.position_in_field = static_cast<WORD>(after);
    screen.cursor_row = static_cast<SHORT>(cell / columns);
    screen.cursor_column = static_cast<SHORT>(cell % columns);
}

void Step_5250_cursor_right(Screen5250& screen) { step_cursor(screen, 0, 1); }
void Step_5250_cursor_left(Screen5250& screen) { step_cursor(screen, 0, -1); }
void Move_5250_cursor_up(Screen5250& screen) { step_cursor(screen, -1, 0); }
void Move_5250_cursor_down(Screen5250& screen) { step_cursor(screen, 1, 0); }

void Move_5250_cursor_left(Screen5250& screen) {
    step_cursor(screen, 0, -1);
    // Stepping out of an input field jumps on to an earlier one, while Step_5250_cursor_left stays
    // on the cell it reached. Without any fields both behave alike.
    if (!screen.cursor_in_input_field && screen.field_count > 0) Move_5250_to_previous_field(screen, 0);
}

void Move_5250_cursor_right(Screen5250& screen) {
    step_cursor(screen, 0, 1);
    if (!screen.cursor_in_input_field && screen.field_count > 0) Move_5250_to_next_field(screen, 0);
}

void Move_5250_to_next_field(Screen5250& screen, int mode) {
    if (!screen.cursor_in_input_field) {
        Move_5250_to_field_near_cursor(screen, false);
        return;
    }
    advance(screen, mode);
}

void Move_5250_to_previous_field(Screen5250& screen, int mode) {
    if (!screen.cursor_in_input_field) {
        Move_5250_to_field_near_cursor(screen, true);
        return;
    }
    const int count = field_count(screen);
    if (count <= 0) return;
    const int from = std::clamp<int>(screen.current_field, 0, count - 1);
    const Field5250& field = screen.fields[from];
    const bool right_to_left = Field_is_right_to_left(screen);
    // The first press returns to the field's beginning, which is its right end for right-to-left
    // text. Only from there does a further press leave the field, and only then are the exit rules
    // tested.
    if (!right_to_left && screen.position_in_field > 0) {
        place_in_field(screen, from, 0);
        return;
    }
    if (right_to_left && screen.position_in_field + 1 < field.length) {
        place_in_field(screen, from, field.length - 1);
        return;
    }
    if (const int code = Check_5250_field_exit_rules(screen, mode); code != 0) {
        set_error(screen, code);
        return;
    }
    for (int i = 1; i <= count; ++i) {
        // The added count keeps the index positive: from field 0 of 3, one step back is -1, which
        // becomes 2, the last field.
        const int n = ((from - i) % count + count) % count;
        if (screen.fields[n].ffw & FFW_BYPASS) continue;
        place_in_field(screen, n, screen.fields[n].length - 1);
        // Going back to an earlier field is the operator's move: the capture
        // and the console hear of it as of a click.
        if (session_shown(screen)) Screen().Move_cursor_by_user(screen.cursor_row, screen.cursor_column);
        Screen().Move_screen_to_cursor();
        rfid_hook(screen);
        return;
    }
    screen.cursor_in_input_field = 0;
}

void Move_5250_to_field_near_cursor(Screen5250& screen, bool backward) {
    const int count = field_count(screen);
    if (count <= 0) return;
    const int columns = Columns_5250(screen);
    const int cursor = screen.cursor_row * columns + screen.cursor_column;
    int found = -1;
    for (int n = 0; n < count; ++n) {
        // Takes the first table entry that starts at or after the cursor, which relies on the
        // fields being listed in screen order.
        if (screen.fields[n].row * columns + screen.fields[n].column >= cursor) {
            found = n;
            break;
        }
    }
    // The search treats the chosen field as current and moves from it; the
    // field-keyed state of the field the cursor left does not apply.
    screen.field_keyed = 0;
    if (backward) {
        screen.current_field = static_cast<SHORT>(found >= 0 ? found : 0);
        screen.position_in_field = 0;
        // Must be set before the call: with the flag at 0 Move_5250_to_previous_field would call
        // back into this function without end. Offset 0 makes it leave a left-to-right field at
        // once instead of going to its start.
        screen.cursor_in_input_field = 1;
        Move_5250_to_previous_field(screen, 0);
        return;
    }
    int before = count - 1;
    if (found >= 0) {
        const Field5250& f = screen.fields[found];
        // Picks the field whose successor is wanted. If the cursor is at 100 and the found field
        // starts at 120, the one before it is chosen so that the advance lands on 120. With none
        // found, the last field is chosen and the advance wraps to the first.
        before = f.row * columns + f.column == cursor ? found : (found > 0 ? found - 1 : count - 1);
    }
    screen.current_field = static_cast<SHORT>(before);
    advance(screen, 0);
}

void Handle_5250_field_exit(Screen5250& screen) {
    if (!screen.cursor_in_input_field) {
        Move_5250_to_field_near_cursor(screen, false);
        return;
    }
    FieldCells v;
    if (!current_field(screen, &v)) return;
    Field5250& field = *v.field;
    const WORD shift = shift_of(field);
    const bool numeric = shift == SHIFT_NUMERIC_ONLY || shift == SHIFT_SIGNED_NUMERIC;
    // The rules are tested before anything is cleared, so a refused exit loses no data, and again
    // after the clearing, as both the cells and the modified flag have changed by then.
    if (const int code = Check_5250_field_exit_rules(screen, 1); code != 0) return set_error(screen, code);
    if (field_editing_state.exit_sign == EXIT_SIGN_MINUS && !numeric) return set_error(screen, 16);

    const bool right_to_left = Field_is_right_to_left(screen);
    const int pos = std::min<int>(screen.position_in_field, v.length);
    if (right_to_left) {
        for (int i = 0; i <= std::min(pos, v.length - 1); ++i) v.cells[i] = 0;
    } else {
        clear_to_end(v, pos);
    }
    mark_modified(screen, field);
    if (const int code = Check_5250_field_exit_rules(screen, 1); code != 0) return set_error(screen, code);
    Devices().RfidOnCursorField(0, 0, 0);
    request_redraw(screen);

    const bool auto_enter = (field.ffw & FFW_AUTO_ENTER) != 0;
    // Nothing needs moving in an empty or full field, so adjustment is skipped. Numeric-only and
    // signed-numeric fields go on regardless, because their sign may still have to be applied.
    if (Field_is_empty_or_full(screen) && !numeric) {
        if (auto_enter) send_enter(screen, "auto send field (2)");
        else Move_5250_to_next_field(screen, 1);
        return;
    }
    const WORD adjust = field.ffw & FFW_ADJUST_MASK;
    const bool minus = field_editing_state.exit_sign == EXIT_SIGN_MINUS;
    if (adjust == ADJUST_RIGHT_ZERO) {
        // Zeros would be invalid in an alphabetic field, so it is padded with spaces even under
        // zero fill.
        Right_adjust_5250_field(screen, shift == SHIFT_ALPHABETIC ? SPACE : DIGIT_ZERO, minus);
    } else if (adjust == ADJUST_RIGHT_BLANK) {
        Right_adjust_5250_field(screen, shift == SHIFT_SIGNED_NUMERIC || shift == SHIFT_DIGITS_ONLY ? 0 : SPACE, minus);
    } else if (adjust == 0 && shift == SHIFT_SIGNED_NUMERIC) {
        Right_adjust_5250_field(screen, 0, minus);
    }
    // Must follow the right adjustment, which brings the number's last digit into the last cell,
    // where the sign is folded into it.
    if (minus && shift == SHIFT_NUMERIC_ONLY) {
        BYTE& last = v.cells[v.length - 1];
        if (last == SPACE || last == HYPHEN) return set_error(screen, 26);
        // An empty or zero last cell gets a separate negative zero, as the offset covers 1 to 9
        // only: 5 is 0x35, and adding 25 gives 0x4E.
        if (last == DIGIT_ZERO || last == 0) last = NEGATIVE_ZERO;
        else if (last >= 0x31 && last <= 0x39) last = static_cast<BYTE>(last + NEGATIVE_DIGIT_OFFSET);
    }
    if (auto_enter) {
        send_enter(screen, "auto send field (3)");
        return;
    }
    if (field_editing_state.auto_enter_delay != 0) {
        // The screen keeps painting; keys and host data wait for the pause.
        Main_window().Pause(field_editing_state.auto_enter_delay);
        // The pause is used up by one exit and must be set again for the next.
        field_editing_state.auto_enter_delay = 0;
    }
    Move_5250_to_next_field(screen, 1);
}

void Handle_5250_dup_key(Screen5250& screen) {
    FieldCells v;
    if (!current_field(screen, &v)) return;
    Field5250& field = *v.field;
    if (!(field.ffw & FFW_DUP_ENABLE)) return set_error(screen, 19);
    const int pos = std::min<int>(screen.position_in_field, v.length);
    // An open double-byte run is closed first, so that no pair is left half.
    clear_to_end(v, pos);
    for (int i = pos; i < v.length; ++i)
        if (v.cells[i] == 0) v.cells[i] = DUP_CHARACTER;
    screen.position_in_field = static_cast<WORD>(v.length);
    mark_modified(screen, field);
    request_redraw(screen);
    if (!(field.ffw & FFW_AUTO_ENTER)) {
        Move_5250_to_next_field(screen, 0);
        return;
    }
    if (const int code = Check_5250_field_exit_rules(screen, 0); code != 0) return set_error(screen, code);
    send_enter(screen, "auto send field (4)");
}

void Delete_5250_char(Screen5250& screen) {
    FieldCells v;
    if (!current_field(screen, &v)) return;
    Field5250& field = *v.field;
    const int pos = screen.position_in_field;
    if (pos >= v.length) return;
    if (Field_is_right_to_left(screen)) {
        // Text to the left of the cursor closes up rightward. With the cursor at 4, cells 0-3 move
        // to 1-4 and cell 0 becomes empty.
        std::memmove(v.cells + 1, v.cells, static_cast<std::size_t>(pos));
        v.cells[0] = 0;
    } else {
        if (pos >= v.usable) return;  // the sign position of a signed-numeric field
        int run_start = 0;
        if (v.cells[pos] == SHIFT_OUT) {
            // The run's first pair goes; the run stays open.
            if (pos + 1 < v.usable && v.cells[pos + 1] != SHIFT_IN) remove_bytes(v, pos + 1, 2);
            else remove_bytes(v, pos, 2);
        } else if (v.cells[pos] == SHIFT_IN) {
            // The shift-in stays and the character behind it is removed, since deleting the
            // shift-in would turn the following text into double-byte data.
            if (pos + 1 < v.usable) remove_bytes(v, pos + 1, 1);
        } else if (inside_run(v, pos, &run_start)) {
            // Both halves go together from either byte. With the shift-out at 2 and the cursor at
            // 4, the remainder is 1 and removal starts at 3. If that was the only pair, tidy_field
            // clears the empty run.
            const int first = (pos - run_start - 1) % 2 == 1 ? pos - 1 : pos;
            remove_bytes(v, first, 2);
        } else {
            remove_bytes(v, pos, 1);
        }
    }
    mark_modified(screen, field);
    tidy_field(v, pos);
    request_redraw(screen);
}

void Erase_5250_input(Screen5250& screen) {
    const int columns = Columns_5250(screen);
    for (int n = 0; n < field_count(screen); ++n) {
        const Field5250& field = screen.fields[n];
        // Only input fields changed since their modified flag was last cleared are emptied;
        // protected text and untouched defaults stay.
        if (!(field.ffw & FFW_MDT) || (field.ffw & FFW_BYPASS)) continue;
        const int start = field.row * columns + field.column;
        if (start < 0 || start + field.length > IBM5250_SCREEN_CELLS) continue;
        std::memset(screen.presentation_space + start, 0, field.length);
    }
    request_redraw(screen);
    Move_5250_cursor_to_home(screen.session_index);
}

void Toggle_5250_insert_mode(Screen5250& screen) {
    if (!screen.cursor_in_input_field) return;
    screen.insert_mode = screen.insert_mode ? 0 : 1;
    Screen().UpdateCursorStatus();
    // Moving to a field clears insert mode through place_in_field without this message, which
    // belongs to the operator's own toggle.
    Screen().Display_catalog_message(screen.insert_mode ? INSERT_ON_GROUP : INSERT_OFF_GROUP, 3, 20, 2);
}

// Passes at once when nothing on the screen was modified. Otherwise the first mandatory field
// still without its modified flag gets the cursor and error 7, and later ones are found on the
// next attempt.
bool Check_5250_mandatory_enter(Screen5250& screen) {
    if (!screen.modified) return true;
    const int columns = Columns_5250(screen);
    for (int n = 0; n < field_count(screen); ++n) {
        const Field5250& field = screen.fields[n];
        if (!(field.ffw & FFW_MANDATORY_ENTER) || (field.ffw & (FFW_MDT | FFW_BYPASS))) continue;
        const SHORT keep = screen.current_field;
        screen.current_field = static_cast<SHORT>(n);
        const bool rtl = Field_is_right_to_left(screen);
        screen.current_field = keep;
        place_in_field(screen, n, rtl ? field.length - 1 : 0);
        (void)columns;
        set_error(screen, 7);
        Screen().Move_screen_to_cursor();
        return false;
    }
    return true;
}

// The mandatory fields come first, so the operator is taken to a missing entry even while the
// network is down. A missing network gives false without an error code from here.
bool Check_5250_before_send(Screen5250& screen) {
    if (!Check_5250_mandatory_enter(screen)) return false;
    return Host_link().Network_is_available();
}

// Must be called before Handle_5250_field_exit, which reads both values. The sign stays in force
// until it is set again or the state is reset.
void Set_5250_field_exit(BYTE sign, DWORD auto_enter_delay) {
    field_editing_state.exit_sign = sign;
    field_editing_state.auto_enter_delay = auto_enter_delay;
}

void Reset_5250_field_editing() {
    // Drops a waiting lead byte along with the sign and the pause, for whichever session it
    // belonged to.
    field_editing_state = {};
}
