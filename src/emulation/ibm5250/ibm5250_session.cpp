/*
 * Joins the 5250 layer to the terminal core: Bind_ibm5250_emulation fills an EmulationPort with
 * the functions here and with others of the library, and the core then works through that table.
 * Host data goes in through the record layer and keys through the key handler, both of which work
 * on the session's records; Copy_5250_screen paints the presentation space from them. The small
 * queries look the screen record up by session index on each call and give a neutral answer when
 * there is none. Cursor changes made here end in Locate_5250_cursor_field, which keeps the current
 * field in step with the cursor.
 */
#include "emulation/ibm5250/ibm5250_session.h"

#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/field_editing.h"
#include "emulation/ibm5250/field_settings.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ds5250_keys.h"
#include "emulation/ibm5250/scan_input.h"
#include "emulation/ibm5250/typed_keys.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "emulation/ibm_common/ibm_screen_copy.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr BYTE SHIFT_OUT = 0x0E;  // starts a double-byte run
constexpr BYTE SHIFT_IN = 0x0F;   // ends it
constexpr char16_t WIDE_RIGHT_MARKER = 1;  // the screen object's right half of a wide character
constexpr WORD RESET_KEY = 0xDE;
constexpr WORD ESCAPE_KEY = 27;   // ends the wait on a host message

Screen5250* screen_of(int index) { return index >= 0 && index < IBM5250_SESSIONS ? Screen5250_table[index] : nullptr; }

// The translation tables come first, and a failure there is returned at once, before a 5250 layer
// is started.
int start_layer(int argument_count, char** arguments) {
    if (const int status = Start_ibm_tables(); status != 0) return status;
    // The results are not checked: a 5250 layer that cannot start leaves its
    // sessions without records, which every entry tolerates.
    Init_dspt_layer(argument_count, arguments);
    Init_5250_data_stream(argument_count, arguments);
    return 0;
}

// The tables were started first and are stopped last, after both layers that were started on top
// of them.
void stop_layer() {
    Shutdown_dspt_layer();
    Shutdown_5250_data_stream();
    Stop_ibm_tables();
}

void release_work_areas() {
    Clear_5250_field_data_ids();
    Clear_5250_field_prefixes();
}

// Without a screen record the answer is the normal size, 24 rows plus the configured extra one, so
// the core can lay out a session before it is set up.
BYTE rows(int index) {
    const Screen5250* screen = screen_of(index);
    if (screen) return static_cast<BYTE>(Rows_5250(*screen));
    return static_cast<BYTE>(24 + (pConfig && pConfig->ExtraRow5250 ? 1 : 0));
}

BYTE columns(int index) {
    const Screen5250* screen = screen_of(index);
    return screen ? static_cast<BYTE>(Columns_5250(*screen)) : 80;
}

// Either output pointer may be null. A session without a record reports row 0, column 0.
void get_cursor(int index, BYTE* row, BYTE* column) {
    const Screen5250* screen = screen_of(index);
    if (row) *row = screen ? static_cast<BYTE>(screen->cursor_row) : 0;
    if (column) *column = screen ? static_cast<BYTE>(screen->cursor_column) : 0;
}

void set_cursor(int index, BYTE row, BYTE column) {
    if (Screen5250* screen = screen_of(index)) {
        screen->cursor_row = row;
        screen->cursor_column = column;
        // Host text continues at this offset, so it has to follow the cursor: row 5, column 10 on
        // an 80-column screen is cell 410.
        screen->write_position = row * Columns_5250(*screen) + column;
        // The field under the new place: a key typed there must meet that
        // field's rules (or none), not the field the cursor stood in before.
        Locate_5250_cursor_field(index);
    }
}

// Does nothing unless host cursor keys are configured and move mode is on. Unlike set_cursor it
// leaves write_position alone, so the operator's cursor movement does not shift where host data is
// written. The visible cursor moves even when the session has no record.
void move_cursor(int index, int row, int column) {
    if (!(pConfig && pConfig->HostCursorKeys && Cursor_move_mode)) return;
    Screen().SetScreenCursor(row, column);
    if (Screen5250* record = screen_of(index)) {
        record->cursor_row = static_cast<SHORT>(row);
        record->cursor_column = static_cast<SHORT>(column);
        Locate_5250_cursor_field(index);
    }
}

bool has_input_fields(int index) {
    const Screen5250* screen = screen_of(index);
    return screen && screen->field_count > 0;
}

bool cursor_in_last_field(int index) {
    const Screen5250* screen = screen_of(index);
    return screen && screen->field_count > 0 && screen->current_field == screen->field_count - 1;
}

bool cursor_in_input_field(int index) {
    const Screen5250* screen = screen_of(index);
    return screen && screen->cursor_in_input_field;
}

bool cursor_in_hidden_field(int index) {
    const Screen5250* screen = screen_of(index);
    return screen && Field_is_non_display_5250(*screen);
}

// Fields count from 0, and the count is cut to the table's size before n is compared. The outputs
// are optional and are written only when the result is true.
bool input_field(int index, int n, BYTE* row, BYTE* column, WORD* length) {
    const Screen5250* screen = screen_of(index);
    if (!screen || n < 0 || n >= std::min<int>(screen->field_count, IBM5250_FIELD_LIMIT)) return false;
    const Field5250& field = screen->fields[n];
    if (row) *row = field.row;
    if (column) *column = field.column;
    if (length) *length = field.length;
    return true;
}

bool capture_field(int index, int n, BYTE* row, BYTE* column, WORD* length, WORD* attribute) {
    if (!input_field(index, n, row, column, length)) return false;
    // The lookup needs no null test here, because input_field has already confirmed both the
    // record and n.
    if (attribute) *attribute = screen_of(index)->fields[n].ffw;
    return true;
}

bool operator_error(int index) {
    const Screen5250* screen = screen_of(index);
    return screen && (screen->error_state || screen->operator_error_code != NO_OPERATOR_ERROR);
}

// A missing record gives -1, the same value as NO_OPERATOR_ERROR, so callers see no error in
// either case.
int operator_error_code(int index) {
    const Screen5250* screen = screen_of(index);
    return screen ? screen->operator_error_code : -1;
}

// A negative direction steps left; zero and positive values step right.
void step_cursor(int index, int direction) {
    Screen5250* screen = screen_of(index);
    if (!screen) return;
    if (direction < 0) Move_5250_cursor_left(*screen);
    else Move_5250_cursor_right(*screen);
}

// The host holds the keyboard: the session is connected and the host has not
// invited input.
bool host_locked(int index) {
    // Both the session record and the record-layer state are needed to say yes; if either is
    // absent the keyboard counts as free.
    const SessionRecord* record = Session_record(index);
    const DsptSession* dspt = Dspt_session(index);
    return record && dspt && dspt->response_expected == 0 && record->host_state >= 3;
}

// Errors and unacknowledged messages are tested before the host lock, so when both hold, the log
// names the error.
bool input_inhibited(int index) {
    const SessionRecord* record = Session_record(index);
    if (operator_error(index) || (record && record->message_ack_required)) {
        LogLine(0, LOG_CORE, "Input_is_inhibited() 5250 error");
        return true;
    }
    if (host_locked(index)) {
        LogLine(0, LOG_CORE, "Input_is_inhibited() 5250 host");
        return true;
    }
    return false;
}

// Fills cells with one row of the presentation space and returns how many were written, at most
// MESSAGE_ROW_CELLS, or -1 when there is no record or the row is out of range. The row is both
// input and output.
int message_row(int index, int* row, MessageCell* cells) {
    const Screen5250* record = screen_of(index);
    if (!record) return -1;
    const int rows_shown = rows(index);
    const int width = columns(index);
    // The bottom row stands for the message line, whose real place can differ, so it is replaced
    // by the session's error row and the caller gets that row back. The range test comes
    // afterwards and so covers the replaced value as well.
    if (*row == rows_shown - 1) {
        *row = Error_row_5250(*record);
    }
    if (*row < 0 || *row >= rows_shown || (*row + 1) * width > IBM5250_SCREEN_CELLS) return -1;
    const int count = std::min(width, MESSAGE_ROW_CELLS);
    for (int c = 0; c < count; ++c) {
        const BYTE byte = record->presentation_space[*row * width + c];
        // The distance from the first attribute byte gives the attribute's number whatever range
        // is set. With 0xE0 as first, 0xE7 gives 7 and is marked non-display, while 0xE6 gives 6
        // and is not.
        const BYTE code = static_cast<BYTE>(byte - First_5250_attribute);
        const bool attribute = Is_5250_attribute(byte);
        cells[c] = {byte, attribute, attribute && (code & 0x07) == 0x07,
                    static_cast<BYTE>(byte == SHIFT_OUT ? 1 : byte == SHIFT_IN ? 2 : 0)};
    }
    return count;
}

void restore_message_line(int index) {
    if (Terminal().Input_is_inhibited(index)) {
        Screen().SignalErrorBeep();
        Devices().Turn_scanner_off(0);
    }
    Screen().Display_incoming_message(index, false);
    Reset_5250_field_settings(index);
}

// Gives 2 for forwarding, 1 for off and 0 for neither. Forward is tested first because a forward
// request does not clear the off flag.
int scanner_request() { return Ibm5250_scanner_requests().forward ? 2 : Ibm5250_scanner_requests().off ? 1 : 0; }

// With the cursor check configured, a session without a screen record waits too; without the check
// no scan waits here.
bool scanner_waits(int index) {
    if (!pConfig || pConfig->CursorFieldCheck5250 == 0) return false;
    const Screen5250* screen = screen_of(index);
    return !screen || !screen->cursor_in_input_field;
}

void reset_module() {
    Reset_ibm5250_services();
    Reset_5250_field_editing();
    Reset_ibm_unicode_table();
    Reset_ebcdic_tables();
}

}  // namespace

// Repaints the whole screen from the presentation space, row by row. Attribute, hidden and
// double-byte states run on from cell to cell and across row ends, so the rows must be handled in
// order from the top and cannot be painted singly.
void Copy_5250_screen(int index) {
    const Screen5250* record = screen_of(index);
    int shown_rows = 0;
    int shown_columns = 0;
    if (!Screen().Cell_area(&shown_rows, &shown_columns) || !record) return;
    ScreenPort& screen = Screen();
    // A record was found, so the index is within the table. The stream can still be null; display
    // bytes are then used without translation.
    const DataStream5250* stream = Data_streams_5250[index];
    CCodePageTranslator& translator = g_SessionTranslators[index];
    const bool dbcs_display = pConfig && pConfig->DoubleByteDisplay;

    auto is_attribute = [](BYTE b) { return static_cast<BYTE>(b - First_5250_attribute) <= 31; };
    // The cell holds a display byte, while the mapping works on the host's attribute code, so the
    // byte is turned back first.
    auto attribute_of = [&](BYTE code) {
        return screen.Map_attribute(EMULATION_5250, stream ? stream->display_to_host[code] : code);
    };
    const DWORD code7 = screen.Map_attribute(EMULATION_5250, 7);
    const char16_t blank = Ibm_blank();

    // What each byte of a single-byte cell shows, worked out once per copy;
    // a byte kept in the host code page is converted at its first use only.
    constexpr char16_t NOT_YET = 0xFFFF;  // never a shown character (it is no character)
    char16_t shown_of[256];
    // The order of the tests matters: zero and control bytes are blank even when their display
    // flag is set, and flagged bytes are only marked for later. NOT_YET is stored only when there
    // is a stream, which is why shown_char can use the stream without a test.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 0 || (stream && Ibm_control_host_byte(stream->display_to_host[byte]))) shown_of[byte] = blank;
        else if (stream && stream->display_flags[byte]) shown_of[byte] = NOT_YET;
        else shown_of[byte] = Ibm_shown_char(Ibm_unicode_table[byte]);
    }
    auto shown_char = [&](BYTE byte) {
        char16_t& c = shown_of[byte];
        if (c == NOT_YET) c = Ibm_shown_char(Ibm_host_code_page_char(index, stream->display_to_host[byte]));
        return c;
    };

    screen.HideScreenCursor();
    const int total_rows = rows(index);
    const int total_columns = columns(index);
    // A row is built here and handed to the screen whole: the screen's area
    // is looked up per row, not per cell. Two host cells never make more
    // than two display cells, so a row holds the wider of the two widths.
    static ScreenRowCells row_cells;
    row_cells.Fit(static_cast<std::size_t>(std::max(total_columns, shown_columns)));
    // These pointers are taken after Fit has sized the arrays, and the arrays are static so that
    // their storage serves later copies too.
    char16_t* const characters = row_cells.characters.data();
    DWORD* const attributes = row_cells.attributes.data();
    const BYTE* text = record->presentation_space;
    // When cell 0 holds no attribute, the text before the first attribute is shown as if the first
    // attribute of the range stood in front of it.
    DWORD running = attribute_of(is_attribute(text[0]) ? text[0] : First_5250_attribute);
    bool double_byte = false;
    // Until display mapping knows every attribute: a field whose attribute's
    // low three bits are 7 is non-display (passwords), so its cells are
    // painted blank whatever they hold.
    auto non_display = [&](BYTE code) { return (static_cast<BYTE>(code - First_5250_attribute) & 0x07) == 0x07; };
    bool hidden = is_attribute(text[0]) && non_display(text[0]);
    for (int row = 0; row < total_rows; ++row) {
        const BYTE* line = text + row * total_columns;
        if ((row + 1) * total_columns > IBM5250_SCREEN_CELLS) break;
        int host = 0;
        int shown = 0;
        const auto put = [&](char16_t character, DWORD attribute) {
            characters[shown] = character;
            attributes[shown] = attribute;
            ++shown;
        };
        while (host < total_columns) {
            const BYTE byte = line[host];
            // This test comes before the shift and double-byte ones, so in a hidden field even
            // shift bytes are only painted blank and do not change the double-byte state. An
            // attribute byte is let through, as it alone can end the hidden stretch.
            if (hidden && !is_attribute(byte)) {
                put(blank, running);
                ++host;
                continue;
            }
            if (byte == SHIFT_OUT || byte == SHIFT_IN) {
                put(blank, running);
                double_byte = byte == SHIFT_OUT;
                ++host;
                continue;
            }
            // A pair needs both bytes in the same row, so a single byte left in the last column is
            // shown as a single-byte cell. Only the first byte is tested for an attribute; the
            // second is taken as half of the character whatever its value.
            if (double_byte && host + 1 < total_columns && !is_attribute(byte)) {
                const BYTE next = line[host + 1];
                const char16_t wide = (byte != 0 || next != 0) ? translator.ServerCharToWide(byte, next) : 0;
                if (wide != 0) {
                    put(wide, running);
                    // The right-half marker keeps a character two cells wide. On a double-byte
                    // display a character that is not full width takes one cell instead, so ten of
                    // them make an 80-cell host row 70 cells long before it is filled up.
                    if (!dbcs_display || translator.IsFullWidthChar(wide)) put(WIDE_RIGHT_MARKER, running);
                } else {
                    // A pair that gives no character is shown as its two raw bytes, which keeps
                    // the columns after it in place.
                    put(byte, running);
                    put(next, running);
                }
                host += 2;
                continue;
            }
            if (is_attribute(byte)) {
                // The new attribute applies from the next cell on; the attribute's own cell is a
                // blank painted with code 7.
                running = attribute_of(byte);
                hidden = non_display(byte);
                put(blank, code7);
            } else {
                put(shown_char(byte), running);
            }
            ++host;
        }
        // A row that double-byte characters made shorter ends in blanks, not
        // in what the previous screen left there.
        while (shown < shown_columns) put(blank, running);
        screen.Put_cells(row, 0, characters, attributes, shown);
    }
    Ibm_blank_print_data(true, code7);

    // The cursor is placed while still hidden and shown only on the finished screen. Host messages
    // and then scripts come last, so that they meet the new contents and not a half-painted
    // screen.
    screen.MoveScreenCursor(record->cursor_row, record->cursor_column);
    screen.ShowScreenCursor();
    screen.Handle_host_messages(EMULATION_5250);
    Scripts().Scripts_on_screen_update(index);
}

// The port is value-initialised, so slots not set below stay empty. The function also registers
// itself with reset_module as a session module, so it must stand being called again.
void Bind_ibm5250_emulation() {
    EmulationPort p{};
    p.Start_layer = start_layer;
    p.Start_screens = Init_5250_screens;
    p.Stop_layer = stop_layer;
    p.Release_work_areas = release_work_areas;
    p.Set_attribute_range = Set_5250_attribute_range;
    p.Shutdown_session = Free_5250_screen;
    p.Rows = rows;
    p.Columns = columns;
    p.Get_cursor = get_cursor;
    p.Set_cursor = set_cursor;
    p.Move_cursor = move_cursor;
    p.Has_input_fields = has_input_fields;
    p.Cursor_in_input_field = cursor_in_input_field;
    p.Cursor_in_hidden_field = cursor_in_hidden_field;
    p.Input_field = input_field;
    p.Capture_field = capture_field;
    p.Put_field_text = Put_5250_field_text;
    p.Clear_field_at = Clear_5250_field_at;
    // Without a stream record there are no tables, and the byte is returned unchanged.
    p.Host_to_display_byte = [](int index, BYTE host_byte) {
        const DataStream5250* stream = index >= 0 && index < IBM5250_SESSIONS ? Data_streams_5250[index] : nullptr;
        return stream ? stream->host_to_display[host_byte] : host_byte;
    };
    p.Input_inhibited = input_inhibited;
    // A scan waits only for the host lock; an operator error shows up in Input_inhibited but not
    // here.
    p.Scan_must_wait = host_locked;
    p.Operator_error = operator_error;
    p.Operator_error_code = operator_error_code;
    p.Step_cursor = step_cursor;
    p.Insert_mode = [](int index) {
        const Screen5250* screen = screen_of(index);
        return screen && screen->insert_mode != 0;
    };
    p.Message_row = message_row;
    p.error_reset_key = RESET_KEY;
    p.Process_typeahead = Process_5250_typeahead;
    p.Scanner_request = scanner_request;
    p.Scanner_waits = scanner_waits;
    // False means the display byte is not kept in the host code page, and host_byte is then left
    // untouched. Passing null asks the question alone.
    p.Host_code_page_byte = [](int index, BYTE display_byte, BYTE* host_byte) {
        const DataStream5250* stream = index >= 0 && index < IBM5250_SESSIONS ? Data_streams_5250[index] : nullptr;
        if (!stream || !stream->display_flags[display_byte]) return false;
        if (host_byte) *host_byte = stream->display_to_host[display_byte];
        return true;
    };
    p.Monitor_dump = Ibm5250_monitor_dump;
    p.Copy_to_screen = Copy_5250_screen;
    p.Restore_message_line = restore_message_line;
    p.message_end_key = ESCAPE_KEY;
    p.Setup_session = Setup_5250_session;
    p.Host_data = [](int index, const BYTE* data, WORD length, bool end_of_record, bool) {
        Handle_dspt_parcel(index, data, length, end_of_record);
    };
    p.Key = [](int index, WORD key) { Handle_5250_key(index, key, 1); };
    p.Typed_key = Typed_5250_key;
    p.Key_passes_lock = Key_5250_passes_lock;
    // The port gives source before length, while the scan handler takes length before source; both
    // are integers, so a mix-up would compile without complaint.
    p.Scan_data = [](int, const BYTE* data, DWORD source, WORD length) {
        Handle_5250_scan_data(data, length, static_cast<int>(source));
    };
    p.Type_text = [](int, const BYTE* text, int length) {
        // The text comes with a length and need not end in a zero; the string copy supplies one. A
        // null text or a negative length becomes an empty string.
        const std::string typed(reinterpret_cast<const char*>(text), text ? static_cast<std::size_t>(std::max(length, 0)) : 0);
        Type_5250_string(typed.c_str());
    };
    p.Cursor_in_last_field = cursor_in_last_field;
    // The port is handed over once it is complete, so new slots must be set above this call.
    Bind_emulation_port(EMULATION_5250, p);
    Bind_5250_script_fields();
    Register_session_module(Bind_ibm5250_emulation, reset_module);
}
