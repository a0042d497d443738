// 5250 field checks (see field_checks.h). Everything works on the current
// field of the screen record; a current field outside the table is treated
// as no field.
#include "emulation/ibm5250/field_checks.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "session/screen_port.h"

#include <algorithm>

namespace {

// Decides whether text may go into the current field and whether the cursor may leave it, and
// shifts a field's contents to the right on exit. The functions find the field through current and
// read its rules from the field format word. Cells live in presentation_space, where 0 is an empty
// cell. Refusals are numeric operator error codes, handed back to the caller or left in
// operator_error_code, and Show_5250_operator_error turns such a code into a message.
constexpr BYTE HYPHEN = 0x2D;
// Shape of an operator error message: 4 lines of 20 characters, shown with
// the message-screen option for operator errors.
constexpr int ERROR_LINES = 4;
constexpr int ERROR_WIDTH = 20;
constexpr int ERROR_OPTION = 30;
// Right-to-left setting: 0 automatic (by the session's code page), 2 forced.
constexpr BYTE RTL_AUTOMATIC = 0;
constexpr BYTE RTL_FORCED = 2;

// The limit test keeps the index inside the fields array even if field_count is larger than the
// table.
const Field5250* current(const Screen5250& screen) {
    if (screen.field_count <= 0 || screen.current_field < 0 ||
        screen.current_field >= std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT))
        return nullptr;
    return &screen.fields[screen.current_field];
}

// Row and column count from 0: row 2, column 10 on an 80-column screen is cell 170.
int start_cell(const Screen5250& screen, const Field5250& field) {
    return field.row * Columns_5250(screen) + field.column;
}

// A signed numeric field keeps its last cell for the sign, so a length of 6 leaves 5. A length of
// 0 gives -1, which is why callers test for values of 0 and below.
int usable_length(const Field5250& field) {
    return (field.ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC ? field.length - 1 : field.length;
}

}  // namespace

bool Is_5250_alpha_char(BYTE c) {
    return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || c == 0x20 || c == 0x2C || c == 0x2D || c == 0x2E;
}
bool Is_5250_numeric_char(BYTE c) { return (c >= 0x30 && c <= 0x39) || c == 0x20 || c == 0x2B || c == 0x2C || c == 0x2D || c == 0x2E; }
bool Is_5250_printable_char(BYTE c) { return c >= 0x20; }
bool Is_5250_digit(BYTE c) { return c >= 0x30 && c <= 0x39; }

// Maps an error code to its message group: 0 to 24 become 50 to 74, and 26, 27, 29, 30 and 31
// follow on as 75 to 79. Codes 25 and 28 have no message and give -1, like anything else out of
// range.
int Operator_error_group_5250(int code) {
    if ((code >= 0 && code <= 24) || code == 26 || code == 27) {
        if (code <= 24) return 50 + code;
        return code == 26 ? 75 : 76;
    }
    if (code == 29) return 77;
    if (code == 30) return 78;
    if (code == 31) return 79;
    return -1;
}

void Show_5250_operator_error(int code) {
    if (code == NO_OPERATOR_ERROR) return;
    const int group = Operator_error_group_5250(code);
    if (group < 0) {
        LogLine(3, LOG_5250, "Error: Invalid 5250 error code %04x", code & 0xFFFF);
        return;
    }
    Screen().Display_catalog_message(group, ERROR_LINES, ERROR_WIDTH, ERROR_OPTION);
}

// On refusal the reason is left in operator_error_code: 10 for a character that is not a digit, 11
// when the position is at the sign cell or there is no field. A field of length 6 takes digits at
// positions 0 to 4.
bool Check_5250_signed_numeric_char(Screen5250& screen, BYTE character) {
    const Field5250* field = current(screen);
    if (!Is_5250_digit(character)) {
        screen.operator_error_code = 10;
        return false;
    }
    if (field && screen.position_in_field < field->length - 1) {
        LogLine(0, LOG_5250, "Adding char to signed numeric field. Field Position: %d, Length %d.",
                screen.position_in_field, field->length);
        return true;
    }
    screen.operator_error_code = 11;
    return false;
}

// Tests the text against the field's shift type and stops at the first character that does not
// fit, with its error in *code, which may be null. Nothing is written to the field and the
// position does not move, so every character of a signed numeric text is tested at the same
// position. Without a field any text passes.
bool Check_5250_field_text(Screen5250& screen, const BYTE* text, int length, int* code) {
    const Field5250* field = current(screen);
    if (!field || !text) return true;
    const WORD shift = field->ffw & FFW_SHIFT_MASK;
    auto fail = [&](int value) {
        if (code) *code = value;
        return false;
    };
    for (int i = 0; i < length; ++i) {
        const BYTE c = text[i];
        switch (shift) {
        case SHIFT_ALPHANUMERIC:
        case SHIFT_NUMERIC:
        case SHIFT_KATAKANA:
            if (c < 0x20) return fail(5);
            break;
        case SHIFT_ALPHABETIC:
            if (!Is_5250_alpha_char(c)) return fail(6);
            break;
        case SHIFT_NUMERIC_ONLY:
            if (!Is_5250_numeric_char(c)) return fail(7);
            break;
        case SHIFT_DIGITS_ONLY:
            if (!Is_5250_digit(c)) return fail(8);
            break;
        case SHIFT_SIGNED_NUMERIC:
            if (!Check_5250_signed_numeric_char(screen, c)) {
                // The check above left its own code on the screen record. It is wiped because this
                // function reports through *code, where both reasons become 10.
                screen.operator_error_code = NO_OPERATOR_ERROR;
                return fail(10);
            }
            break;
        default: break;  // input/output fields take everything
        }
    }
    return true;
}

// With 5 usable cells, 3 of them filled, the answer is false; 0 or 5 filled give true. No field,
// or no usable cell, also counts as true.
bool Field_is_empty_or_full(const Screen5250& screen) {
    const Field5250* field = current(screen);
    if (!field) return true;
    const int usable = usable_length(*field);
    if (usable <= 0) return true;
    const int start = start_cell(screen, *field);
    int filled = 0;
    for (int i = 0; i < usable; ++i) {
        const int c = start + i;
        if (c >= 0 && c < IBM5250_SCREEN_CELLS && screen.presentation_space[c] != 0) ++filled;
    }
    return filled == 0 || filled == usable;
}

// Moves the last unbroken run of non-empty cells to the right end and puts `fill` before it. "12"
// in a field of 6 with fill "0" becomes "000012"; in a signed numeric field with minus set it
// becomes "00012-".
void Right_adjust_5250_field(Screen5250& screen, BYTE fill, bool minus) {
    const Field5250* field = current(screen);
    if (!field) return;
    const int start = start_cell(screen, *field);
    int usable = field->length;
    if (start < 0 || start + field->length > IBM5250_SCREEN_CELLS) return;
    BYTE* cells = screen.presentation_space + start;
    if ((field->ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC) {
        if (usable <= 0) return;
        // The sign cell is written first and then left out of the usable length, so that the shift
        // cannot move digits into it.
        cells[usable - 1] = minus ? HYPHEN : 0;
        --usable;
    }
    int last = usable - 1;
    while (last >= 0 && cells[last] == 0) --last;
    if (last < 0) {
        for (int i = 0; i < usable; ++i) cells[i] = fill;
        return;
    }
    int first = last;
    while (first > 0 && cells[first - 1] != 0) --first;
    const int run = last - first + 1;
    const int shift = usable - 1 - last;
    // Copies from the right end because source and target can overlap: moving 4 cells by 1 from
    // the left would overwrite cells not yet copied.
    for (int i = run - 1; i >= 0; --i) cells[first + shift + i] = cells[first + i];
    for (int i = 0; i < usable - run; ++i) cells[i] = fill;
}

// Walks back from the cell before the field to the nearest attribute, across row ends if need be.
// A field at cell 0 has nothing before it and gets First_5250_attribute.
BYTE Find_5250_field_attribute(const Screen5250& screen) {
    const Field5250* field = current(screen);
    if (!field) return First_5250_attribute;
    for (int c = std::min(start_cell(screen, *field) - 1, IBM5250_SCREEN_CELLS - 1); c >= 0; --c)
        if (Is_5250_attribute(screen.presentation_space[c])) return screen.presentation_space[c];
    return First_5250_attribute;
}

bool Field_is_auto_enter(const Screen5250& screen) {
    const Field5250* f = current(screen);
    return f && (f->ffw & FFW_AUTO_ENTER);
}
WORD Get_5250_field_shift(const Screen5250& screen) {
    const Field5250* f = current(screen);
    return f ? static_cast<WORD>(f->ffw & FFW_SHIFT_MASK) : 0;
}
bool Field_is_modified(const Screen5250& screen) {
    const Field5250* f = current(screen);
    return f && (f->ffw & FFW_MDT);
}
void Set_5250_field_modified(Screen5250& screen) {
    if (current(screen)) screen.fields[screen.current_field].ffw |= FFW_MDT;
}

bool Field_is_right_to_left(const Screen5250& screen) {
    // The configuration has no right-to-left setting for 5250 sessions yet:
    // the automatic rule applies.
    const BYTE setting = RTL_AUTOMATIC;
    const bool katakana = Get_5250_field_shift(screen) == SHIFT_KATAKANA && current(screen);
    if (setting == RTL_AUTOMATIC) return katakana && SessionIsRightToLeft(screen.session_index);
    if (setting == RTL_FORCED) return katakana;
    return false;
}

// Returns 0 when the cursor may leave the field, otherwise the operator error code. An untouched
// field can be left freely except in mode 1, where a mandatory-enter field at position 0 gives 21.
// Fields without mandatory fill are then refused just for a right adjustment in mode 3 before the
// end.
int Check_5250_field_exit_rules(Screen5250& screen, int mode) {
    const Field5250* field = current(screen);
    if (!field) return 0;
    const int position = screen.position_in_field;
    const int length = field->length;
    const WORD adjust = field->ffw & FFW_ADJUST_MASK;
    if (!screen.field_keyed && mode != 1) return 0;
    if (mode == 1 && !screen.field_keyed && position == 0 && (field->ffw & FFW_MANDATORY_ENTER)) return 21;
    if (adjust != ADJUST_MANDATORY_FILL) {
        const bool has_adjust = adjust == ADJUST_RIGHT_ZERO || adjust == ADJUST_RIGHT_BLANK;
        return has_adjust && mode == 3 && position < length ? 20 : 0;
    }
    const bool empty_or_full = Field_is_empty_or_full(screen);
    if (!empty_or_full) {
        if (mode == 0 || mode == 3) return 14;
    } else if (mode != 1 || position == length) {
        return mode == 3 && position < length ? 20 : 0;
    }
    // Reached by a partly filled field in a mode other than 0 and 3, or in mode 1 by an empty or
    // full one whose position is not at the end.
    if (position == 0) return 0;
    // Here the position stands on the sign cell, with the digit cells behind it: position 5 in a
    // length of 6 is accepted, while position 3 gives 17.
    if ((field->ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC && position == length - 1) return 0;
    return 17;
}
