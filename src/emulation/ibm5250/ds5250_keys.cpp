// 5250 keys (see ds5250_keys.h). A key either reaches the host as an
// attention record, edits the current field, or is refused with the error
// beep; refused keys change nothing. The typeahead buffer holds whole key
// codes, so extended characters (0xC0xx) replay as themselves.
#include "emulation/ibm5250/ds5250_keys.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_replies.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/field_checks.h"
#include "emulation/ibm5250/field_editing.h"
#include "emulation/ibm5250/scan_input.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// SNA flags of the records the keyboard sends without data-stream content.
constexpr WORD FLAG_ATTENTION = 0x40;
constexpr WORD FLAG_SYSTEM_REQUEST = 0x04;
constexpr WORD FLAG_HELP = 0x01;
constexpr BYTE AID_HELP = 0xF3;
constexpr BYTE AID_RECORD_BACKSPACE = 0xF8;
constexpr BYTE HOST_SPACE = 0x40;
// The typeahead buffer grows by this many keys at a time.
constexpr DWORD TYPEAHEAD_STEP = 50;

struct AttentionKey {
    WORD key;
    BYTE aid;
};
// Searched linearly by Attention_key_aid_5250. Keys 1 to 27 lie below the first character code
// 0x20, and 192, 203 and 204 are not character codes either. That matters because dispatch tests
// is_character first: a key in both sets would be typed and never sent.
constexpr AttentionKey ATTENTION_KEYS[] = {
    {1, 0xF1},    {2, 0xF5},    {3, 0xF4},    {4, 0x31},    {5, 0x32},    {6, 0x33},    {7, 0x34},    {8, 0x35},
    {9, 0x36},    {10, 0x37},   {11, 0x38},   {12, 0x39},   {13, 0x3A},   {14, 0x3B},   {15, 0x3C},   {16, 0xB1},
    {17, 0xB2},   {18, 0xB3},   {19, 0xB4},   {20, 0xB5},   {21, 0xB6},   {22, 0xB7},   {23, 0xB8},   {24, 0xB9},
    {25, 0xBA},   {26, 0xBB},   {27, 0xBC},   {192, 0xBD},  {203, 0xF8},  {204, 0xF6},
};
// Adding or removing an entry needs this count changed with it, so an accidental edit of the table
// stops the build.
static_assert(sizeof ATTENTION_KEYS / sizeof ATTENTION_KEYS[0] == 30);

// For extended characters only the high byte is tested. dispatch later keeps just the low byte, so
// 0xC0E9 is typed as 0xE9.
bool is_character(WORD key) {
    return (key >= 0x20 && key <= 0x7E) || key == 155 || key == 170 || key == 179 || (key & 0xFF00) == 0xC000;
}

// Beeps and repaint requests are limited to the session on display; a session in the background
// changes its state silently.
bool shown(const Screen5250& screen) { return screen.session_index == Current_session; }

bool has_fields(const Screen5250& screen) { return screen.field_count > 0; }

// The index range is tested before fields[] is read. A position equal to the field length counts
// as outside: in a field of length 5, positions 0 to 4 pass and 5 does not.
bool inside_input_field(const Screen5250& screen) {
    if (!has_fields(screen) || !screen.cursor_in_input_field || screen.current_field < 0 ||
        screen.current_field >= IBM5250_FIELD_LIMIT)
        return false;
    return screen.position_in_field < screen.fields[screen.current_field].length;
}

// The translation table belongs to the session's data stream. With no stream the byte is returned
// unchanged.
BYTE to_host(int index, BYTE display) {
    const DataStream5250* stream = Data_stream_5250(index);
    return stream ? stream->display_to_host[display] : display;
}

int row_cells(const Screen5250& screen, int row) { return row * Columns_5250(screen); }

// Puts the line saved by Write Error Code (or by the system-request line)
// back into its row: one row of the current width.
void restore_row(Screen5250& screen, int row) {
    const int columns = Columns_5250(screen);
    // The whole row must fit, not just its first cell, since a full row is copied below. A row
    // that does not fit is left as it is.
    if (row < 0 || (row + 1) * columns > IBM5250_SCREEN_CELLS) return;
    std::memcpy(screen.presentation_space + row * columns, screen.saved_line, static_cast<std::size_t>(columns));
}

// Returns false when the key was not stored, either because the limit is reached or because memory
// ran out; the callers turn that into a beep.
bool append_typeahead(Screen5250& screen, WORD key) {
    if (screen.typeahead_count >= TYPEAHEAD_LIMIT_5250) {
        if (screen.typeahead_count == TYPEAHEAD_LIMIT_5250) {
            LogLine(2, LOG_5250, "Typeahead buffer full (%u keys); further keys refused", TYPEAHEAD_LIMIT_5250);
            // Counted one past the limit so that the line is written once.
            ++screen.typeahead_count;
        }
        return false;
    }
    if (screen.typeahead_count >= screen.typeahead_capacity) {
        const DWORD capacity = screen.typeahead_capacity + TYPEAHEAD_STEP;
        // The result goes to a temporary first: when realloc fails the old block stays valid, and
        // the buffer and its capacity must still describe it.
        void* grown = std::realloc(screen.typeahead_buffer, capacity * sizeof(WORD));
        if (!grown) return false;
        screen.typeahead_buffer = static_cast<WORD*>(grown);
        screen.typeahead_capacity = capacity;
    }
    screen.typeahead_buffer[screen.typeahead_count++] = key;
    return true;
}

// Feeds the held keys back through Handle_5250_key with from_keyboard 0, so they skip the hold
// step and cannot be queued again. The refusal tests still apply: if one key raises an operator
// error, the keys after it are refused until a Reset.
void replay_typeahead(Screen5250& screen) {
    const int index = screen.session_index;
    // The count can stand one past the limit, because append_typeahead uses that value to mark
    // that the full buffer was logged. Without the clamp the copy would overrun keys.
    const DWORD count = std::min<DWORD>(screen.typeahead_count, TYPEAHEAD_LIMIT_5250);
    // Taken out first: a replayed key may send and lock the keyboard again.
    WORD keys[TYPEAHEAD_LIMIT_5250];
    std::memcpy(keys, screen.typeahead_buffer, count * sizeof(WORD));
    screen.typeahead_count = 0;
    for (DWORD i = 0; i < count; ++i) Handle_5250_key(index, keys[i], 0);
    Typeahead_redraw = 1;
}

void handle_reset(Screen5250& screen) {
    SessionRecord* record = Session_record(screen.session_index);
    if (!screen.help_shown) {
        screen.operator_error_code = NO_OPERATOR_ERROR;
        // error_state means the error row covers screen content kept in saved_line, so the row is
        // put back before the flag is dropped.
        if (screen.error_state) {
            restore_row(screen, Error_row_5250(screen));
            screen.error_state = 0;
            if (shown(screen)) Redisplay_needed = 1;
        }
    }
    if (record) {
        record->message_ack_required = 0;
        record->message_dismissed = 1;
    }
    screen.insert_mode = 0;
    Screen().UpdateCursorStatus();
}

// Without a host error on screen, Help is an ordinary AID. With one, the error code is read from
// the error row and sent as a packed record, and the covered row is then restored.
void handle_help(Screen5250& screen) {
    const int index = screen.session_index;
    if (!screen.error_state) {
        Send_5250_aid_only(screen, AID_HELP);
        return;
    }
    // From here on Handle_5250_key refuses everything except Attention while this flag stays set.
    screen.help_shown = 1;
    const int row = Error_row_5250(screen);
    BYTE d[4] = {};
    // The code is taken from columns 1 to 4 of the row, hence the + 5 in the bound. If the row
    // does not fit, d stays zero and two zero bytes are sent. This read has to come before
    // restore_row, which overwrites the digits.
    if (row >= 0 && row_cells(screen, row) + 5 <= IBM5250_SCREEN_CELLS)
        for (int i = 0; i < 4; ++i) d[i] = to_host(index, screen.presentation_space[row_cells(screen, row) + 1 + i]);
    // Packs two digits into each byte; the cast drops the high half of the shifted digit. Host
    // digits F1 F2 F3 F4 give 0xF10 ^ 0x02 = 0xF12, cut to 0x12, and likewise 0x34.
    const BYTE packed[2] = {static_cast<BYTE>((d[0] << 4) ^ (d[1] & 0x0F)), static_cast<BYTE>((d[2] << 4) ^ (d[3] & 0x0F))};
    Transmit_dspt_response(index, FLAG_HELP, 0, packed, 2);
    screen.error_state = 0;
    restore_row(screen, row);
    if (shown(screen)) Redisplay_needed = 1;
}

void handle_attention(Screen5250& screen) {
    if (SessionRecord* record = Session_record(screen.session_index)) record->message_ack_required = 0;
    Transmit_dspt_response(screen.session_index, FLAG_ATTENTION, 0, nullptr, 0);
}

void field_exit_key(Screen5250& screen, BYTE sign) {
    if (!has_fields(screen)) return;
    // The sign has to be set first, because Handle_5250_field_exit receives only the screen.
    Set_5250_field_exit(sign, 0);
    Handle_5250_field_exit(screen);
}

// Tries the key as a character, then as an attention key, then as an editing key. Failures are not
// returned: they are left in operator_error_code, where Handle_5250_key picks them up and shows
// them.
void dispatch(Screen5250& screen, WORD key) {
    const int index = screen.session_index;
    if (is_character(key)) {
        Type_5250_char(screen, static_cast<BYTE>(key & 0xFF));
        return;
    }
    if (const BYTE aid = Attention_key_aid_5250(key)) {
        // The current field must satisfy its exit rules before anything is sent. A nonzero result
        // becomes the operator error, and the screen is not transmitted.
        if (const int code = Check_5250_field_exit_rules(screen, 3); code != 0) {
            screen.operator_error_code = static_cast<SHORT>(code);
            return;
        }
        if (!Check_5250_before_send(screen)) return;
        Send_5250_aid(screen, aid);
        LogLine(1, LOG_5250, "Data sent to host for aide key pressed");
        return;
    }
    switch (key) {
    case KEY_5250_CURSOR_RIGHT: Step_5250_cursor_right(screen); break;
    case KEY_5250_CURSOR_LEFT: Step_5250_cursor_left(screen); break;
    case KEY_5250_CURSOR_UP: Move_5250_cursor_up(screen); break;
    case KEY_5250_CURSOR_DOWN: Move_5250_cursor_down(screen); break;
    case KEY_5250_HOME: Handle_5250_home_key(screen); break;
    case KEY_5250_FIELD_ADVANCE:
        if (has_fields(screen)) Move_5250_to_next_field(screen, 0);
        break;
    case KEY_5250_FIELD_BACKSPACE:
        if (has_fields(screen)) Move_5250_to_previous_field(screen, 0);
        break;
    case KEY_5250_ERASE_INPUT: Erase_5250_input(screen); break;
    case KEY_5250_DUP:
        if (has_fields(screen) && screen.cursor_in_input_field) Handle_5250_dup_key(screen);
        break;
    case KEY_5250_INSERT: Toggle_5250_insert_mode(screen); break;
    case KEY_5250_DELETE:
        if (has_fields(screen) && screen.cursor_in_input_field) Delete_5250_char(screen);
        break;
    case KEY_5250_ATTENTION: handle_attention(screen); break;
    case KEY_5250_RESET: handle_reset(screen); break;
    case KEY_5250_HELP: handle_help(screen); break;
    case KEY_5250_SYSTEM_REQUEST: Enter_5250_sysreq_mode(screen); break;
    case KEY_5250_FIELD_MINUS: field_exit_key(screen, EXIT_SIGN_MINUS); break;
    case KEY_5250_FIELD_PLUS: field_exit_key(screen, EXIT_SIGN_PLUS); break;
    case KEY_5250_FIELD_EXIT: field_exit_key(screen, EXIT_SIGN_NONE); break;
    default:
        LogLine(2, LOG_5250, "User Error 02 Due to Key --> %04X", key);
        screen.operator_error_code = 2;
        break;
    }
    (void)index;
}

}  // namespace

// Returns 0 for a key outside the table. No entry has AID 0, so callers can use the result as a
// yes or no.
BYTE Attention_key_aid_5250(WORD key) {
    for (const AttentionKey& a : ATTENTION_KEYS)
        if (a.key == key) return a.aid;
    return 0;
}

// Entry point for typed and replayed keys. The order is fixed: decide on refusal, hand the key to
// an open system-request line, hold it as typeahead, and only then dispatch it and report a new
// error.
void Handle_5250_key(int index, WORD key, int from_keyboard) {
    Screen5250* found = Screen_5250(index);
    if (!found) return;
    Screen5250& screen = *found;
    const SessionRecord* record = Session_record(index);
    const DsptSession* dspt = Dspt_session(index);
    const bool attention = key == KEY_5250_ATTENTION;
    const bool reset = key == KEY_5250_RESET;
    const bool help = key == KEY_5250_HELP;

    bool refused = false;
    // In this host state Attention and System Request still pass. While the system-request line is
    // open the other keys pass too, except Print.
    if (record && record->host_state >= 3 && dspt && dspt->response_expected == 0 && !attention &&
        key != KEY_5250_SYSTEM_REQUEST && !(screen.system_request_state && key != KEY_5250_PRINT))
        refused = true;
    // The states differ in what gets through: a host error or an unacknowledged message allows
    // Attention, Help and Reset, shown help allows only Attention, and an operator error allows
    // Reset and Attention.
    if (screen.error_state && !(attention || help || reset)) refused = true;
    if (screen.help_shown && !attention) refused = true;
    if (record && record->message_ack_required && !(attention || help || reset)) refused = true;
    if (screen.operator_error_code != NO_OPERATOR_ERROR && !(reset || attention)) refused = true;

    if (refused && shown(screen)) Screen().SignalErrorBeep();
    // This stands before the refusal return, so an open request line receives its keys even when
    // they beeped, and can still be closed.
    if (screen.system_request_state) {
        Handle_5250_sysreq_key(screen, key);
        return;
    }
    if (refused) return;

    // Replayed keys arrive with from_keyboard 0 and skip this block. Outside an input field
    // characters are queued, and once anything is queued every later key joins it, which keeps the
    // typing order. With an empty queue, other keys such as cursor movement go straight on.
    if (from_keyboard && pConfig && pConfig->HoldInputWhileInhibited) {
        if (inside_input_field(screen)) {
            if (screen.typeahead_count > 0) {
                if (Terminal().Input_is_inhibited(index)) {
                    if (!append_typeahead(screen, key) && shown(screen)) Screen().SignalErrorBeep();
                    return;
                }
                // The older keys run first; the key just pressed then falls through to dispatch,
                // after them.
                replay_typeahead(screen);
            }
        } else if (is_character(key) || screen.typeahead_count > 0) {
            if (!append_typeahead(screen, key) && shown(screen)) Screen().SignalErrorBeep();
            return;
        }
    }

    // Attention can get here with an error already pending. Comparing with the earlier code keeps
    // that old error from being beeped and shown a second time.
    const SHORT before = screen.operator_error_code;
    dispatch(screen, key);
    if (screen.operator_error_code != NO_OPERATOR_ERROR && screen.operator_error_code != before) {
        const int code = screen.operator_error_code;
        // A character typed into a non-display field is a password's: not logged.
        const WORD logged = Field_is_non_display_5250(screen) && is_character(key) ? 0 : key;
        LogLine(2, LOG_5250, "User error %04Xh when key (%04Xh) was pressed", code, logged);
        // The error stays pending (keys other than Reset and Attention are
        // refused) until Reset clears it; it is shown once, here.
        if (shown(screen)) Screen().SignalErrorBeep();
        Show_5250_operator_error(code);
    }
}

// Serves only the session on display: releases its held keys once input is allowed and the cursor
// is in an input field, then looks after the delayed repaint.
void Process_5250_typeahead() {
    const int index = Current_session;
    Screen5250* screen = Screen_5250(index);
    if (screen && screen->typeahead_count > 0 && !Terminal().Input_is_inhibited(index) && inside_input_field(*screen))
        replay_typeahead(*screen);
    // A delayed repaint is served by any repaint asked for meanwhile, or by
    // its deadline (tick counts compared across the 32-bit wrap).
    if (Redraw_deadline == 0) return;
    // The signed difference works across the wrap: with deadline 0xFFFFFFF0, tick 0x00000010 gives
    // +32 and is due, while tick 0xFFFFFFE0 gives -16 and is not.
    if (Redisplay_needed || static_cast<std::int32_t>(GetTickCount() - Redraw_deadline) >= 0) {
        Redisplay_needed = 1;
        Redraw_deadline = 0;
    }
}

// Whether the cursor was already home is found by moving it and comparing. If it did not move, the
// key is sent to the host as Record Backspace instead.
void Handle_5250_home_key(Screen5250& screen) {
    const SHORT row = screen.cursor_row;
    const SHORT column = screen.cursor_column;
    Move_5250_cursor_to_home(screen.session_index);
    if (screen.cursor_row == row && screen.cursor_column == column) Send_5250_aid(screen, AID_RECORD_BACKSPACE);
}

// Borrows the last screen row as an input line. saved_line is shared with Write Error Code;
// Handle_5250_key refuses System Request while error_state is set, so the row saved for the error
// is not overwritten here.
void Enter_5250_sysreq_mode(Screen5250& screen) {
    const int columns = Columns_5250(screen);
    const int last_row = Rows_5250(screen) - 1;
    const int start = last_row * columns;
    // Leaves before anything changes, so system_request_state is set only once the row and cursor
    // have been saved.
    if (last_row < 0 || start + columns > IBM5250_SCREEN_CELLS) return;
    screen.saved_cursor_row = screen.cursor_row;
    screen.saved_cursor_column = screen.cursor_column;
    std::memcpy(screen.saved_line, screen.presentation_space + start, static_cast<std::size_t>(columns));
    screen.system_request_state = 1;
    std::memset(screen.presentation_space + start, 0, static_cast<std::size_t>(columns));
    // The first and last cells hold attributes, which leaves columns 1 to columns - 2 for typing:
    // 78 characters on an 80-column screen.
    screen.presentation_space[start] = static_cast<BYTE>(First_5250_attribute + 4);
    screen.presentation_space[start + columns - 1] = First_5250_attribute;
    screen.cursor_row = static_cast<SHORT>(last_row);
    screen.cursor_column = 1;
    if (shown(screen)) Redisplay_needed = 1;
}

// Edits the line opened by Enter_5250_sysreq_mode and relies on the bounds check made there. The
// row is worked out afresh for each key, so the screen must keep its size while the line is open.
void Handle_5250_sysreq_key(Screen5250& screen, WORD key) {
    const int index = screen.session_index;
    const int columns = Columns_5250(screen);
    const int last_row = Rows_5250(screen) - 1;
    const int start = last_row * columns;
    BYTE* line = screen.presentation_space + start;
    // Undoes the mode completely, including an operator error raised by an unsupported key on this
    // line.
    auto close_line = [&] {
        std::memcpy(line, screen.saved_line, static_cast<std::size_t>(columns));
        screen.cursor_row = screen.saved_cursor_row;
        screen.cursor_column = screen.saved_cursor_column;
        screen.system_request_state = 0;
        screen.operator_error_code = NO_OPERATOR_ERROR;
        if (shown(screen)) Redisplay_needed = 1;
    };
    auto clear_from = [&](int column) {
        // Stops short of the last column so that the closing attribute survives.
        for (int c = column; c < columns - 1; ++c) line[c] = 0;
    };
    if (key == KEY_5250_ENTER) {
        int last = 0;
        // Finds the last used cell, so trailing empty cells are not sent while gaps become host
        // spaces. A in column 1 and B in column 4 give four bytes: A, 0x40, 0x40, B. An empty line
        // sends a record with no data.
        for (int c = 1; c <= columns - 2; ++c)
            if (line[c] != 0) last = c;
        BYTE data[IBM5250_MAX_COLUMNS] = {};
        int n = 0;
        for (int c = 1; c <= last; ++c) data[n++] = line[c] ? to_host(index, line[c]) : HOST_SPACE;
        Transmit_dspt_response(index, FLAG_SYSTEM_REQUEST, 0, data, n);
        close_line();
        return;
    }
    if (key == KEY_5250_RESET) {
        close_line();
        return;
    }
    if (key == KEY_5250_CURSOR_LEFT) {
        if (screen.cursor_column >= 2) --screen.cursor_column;
        return;
    }
    if (key == KEY_5250_CURSOR_RIGHT || (key >= 0x20 && key <= 0x7E)) {
        if (key != KEY_5250_CURSOR_RIGHT && screen.cursor_column >= 1 && screen.cursor_column < columns - 1) {
            line[screen.cursor_column] = static_cast<BYTE>(key);
            if (shown(screen)) Redisplay_needed = 1;
        }
        ++screen.cursor_column;
        // Typing wraps to the start of the line: on 80 columns a character stored in column 78
        // moves the cursor to 79, which becomes 1, so the next character replaces the first.
        if (screen.cursor_column >= columns - 1) screen.cursor_column = 1;
        return;
    }
    switch (key) {
    case KEY_5250_HOME:
    case KEY_5250_FIELD_ADVANCE:
    case KEY_5250_FIELD_BACKSPACE: screen.cursor_column = 1; return;
    case KEY_5250_ERASE_INPUT:
        clear_from(1);
        screen.cursor_column = 1;
        if (shown(screen)) Redisplay_needed = 1;
        return;
    case KEY_5250_FIELD_EXIT:
        clear_from(screen.cursor_column);
        screen.cursor_column = 1;
        if (shown(screen)) Redisplay_needed = 1;
        return;
    // The line stays open with the error pending; Reset or Enter clears it through close_line.
    default: screen.operator_error_code = 6; Show_5250_operator_error(6); return;
    }
}

// Fills the next input field of the displayed session with the text and sends the screen with AID
// 0xF1, the one key 1 has in ATTENTION_KEYS.
void Type_5250_string(const char* text) {
    const int index = Current_session;
    const EmulationType type = Session_emulation_type(index);
    Screen5250* screen = Screen_5250(index);
    if (type != EMULATION_5250 || !screen || !text || *text == '\0' ||
        Terminal().Input_is_inhibited(index) || !has_fields(*screen)) {
        Screen().SignalErrorBeep();
        return;
    }
    // The move comes before the length and content checks, which need the target field. A text
    // refused by them therefore still leaves the cursor moved.
    Move_5250_to_next_field(*screen, 0);
    Screen().Move_screen_to_cursor();
    const int length = static_cast<int>(std::strlen(text));
    // The clamp only keeps the reference valid; inside_input_field below rejects an index that was
    // out of range.
    const Field5250& field = screen->fields[std::clamp<int>(screen->current_field, 0, IBM5250_FIELD_LIMIT - 1)];
    // A signed numeric field keeps one position back, so a field of length 8 takes at most 7
    // characters.
    const int usable = field.length - ((field.ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC ? 1 : 0);
    int code = 0;
    // The whole text is checked before any of it is stored, so a refused text leaves the field's
    // content as it was.
    if (!inside_input_field(*screen) || length > usable ||
        !Check_5250_field_text(*screen, reinterpret_cast<const BYTE*>(text), length, &code)) {
        Screen().SignalErrorBeep();
        return;
    }
    bool stop = false;
    Put_5250_scan_text(*screen, reinterpret_cast<const BYTE*>(text), length, SYMBOLOGY_STORED_TEXT, false, &stop);
    if (stop) return;
    // If either check fails, the text stays in the field and nothing is sent.
    if (Check_5250_field_exit_rules(*screen, 0) == 0 && Check_5250_before_send(*screen)) Send_5250_aid(*screen, 0xF1);
}
