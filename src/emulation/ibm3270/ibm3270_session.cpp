/*
 * Connects the 3270 layer to the session's emulation port, so the terminal core reaches it only
 * through a table of entries. Host data passes through the table to the parser and keys to the key
 * handler; the queries answer from the session's record, with fixed answers when there is none.
 * Copy_3270_screen then turns the record's character and attribute planes into screen cells.
 * Screen copy, message row and cursor code share the size that rows and columns give or the
 * screen's own width. The binding function has to run before the port can be used for this
 * emulation.
 */
#include "emulation/ibm3270/ibm3270_session.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm3270/scan_input.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "emulation/ibm_common/host_keys.h"
#include "emulation/ibm_common/ibm_screen_copy.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/emulation_port.h"
#include "session/input_state.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>

namespace {

// Sizes the row buffers in Copy_3270_screen, so columns() must not return more than this.
constexpr int MAX_COLUMNS = 132;   // the widest screen (27 x 132)
constexpr BYTE FIELD_MARK = 0x1E;  // shown as ';'
constexpr BYTE DUP = 0x1C;         // shown as '*'
constexpr BYTE FIELD_ATTRIBUTE_FLAG = 0x80;
constexpr BYTE NON_DISPLAY_BITS = 0x0C;
constexpr BYTE UNPROTECTED_BIT = 0x20;  // set in the attribute of a protected field
constexpr WORD ENTER_KEY = 0x12;         // ends the wait on a host message
constexpr WORD BELL_KEY = 7;             // Ctrl+G: refused on a 3270 session

// Null stands both for an index outside 0-3 and for a session without a record, so callers need
// one test for the two cases.
Session3270* session_of(int index) { return index >= 0 && index < IBM3270_SESSIONS ? Sessions_3270[index] : nullptr; }

int start_layer(int argument_count, char** arguments) {
    // The tables come first; a non-zero status is handed back at once and the 3270 layer is not
    // started.
    if (const int status = Start_ibm_tables(); status != 0) return status;
    // Not checked: a session without a record is handled by every entry.
    Init_3270_layer(argument_count, arguments);
    return 0;
}

// The configured extra row is added to either size, giving 25 or 28 rows. The largest case, 28 x
// 132 = 3696, fills the planes exactly, so a taller or wider screen needs a larger
// IBM3270_BUFFER_SIZE.
BYTE rows(int index) {
    const int extra = pConfig && pConfig->ExtraRow5250 ? 1 : 0;
    const Session3270* session = session_of(index);
    return static_cast<BYTE>((session && session->alternate_size ? 27 : 24) + extra);
}

BYTE columns(int index) {
    const Session3270* session = session_of(index);
    return session && session->alternate_size ? 132 : 80;
}

// Splits the linear cursor address by the screen's width: address 165 at 80 columns is row 2,
// column 5. Without a record, or while the width is 0, the answer is 0,0; the width test also
// prevents a division by zero. Either output pointer may be null.
void get_cursor(int index, BYTE* row, BYTE* column) {
    BYTE r = 0;
    BYTE c = 0;
    if (const Session3270* session = session_of(index)) {
        const int width = Screen().GetSessionColumns(index);
        if (width > 0) {
            r = static_cast<BYTE>(session->cursor / width);
            c = static_cast<BYTE>(session->cursor % width);
        }
    }
    if (row) *row = r;
    if (column) *column = c;
}

void set_cursor(int index, BYTE row, BYTE column) {
    Set_3270_cursor(index, row, column);
}

void move_cursor(int index, int row, int column) {
    if (!(pConfig && pConfig->HostCursorKeys && Cursor_move_mode)) return;
    // The screen's cursor and the record's cursor are moved together, so what the operator sees
    // matches the address later keys work from.
    Screen().SetScreenCursor(row, column);
    Set_3270_cursor(index, row, column);
}

bool cursor_in_input_field(int index) {
    const Session3270* session = session_of(index);
    if (!session) return false;
    // The search takes its position by pointer, so it gets a copy and the session's cursor stays
    // where it is.
    WORD position = session->cursor;
    return !(Find_3270_attribute_before(index, &position) & UNPROTECTED_BIT);
}

bool cursor_in_hidden_field(int index) {
    const Session3270* session = session_of(index);
    if (!session) return false;
    WORD position = session->cursor;
    // Both display bits must be set: 0x08 alone is an intensified field, which is visible, while
    // 0x0C is non-display.
    return (Find_3270_attribute_before(index, &position) & FA_DISPLAY) == FA_NON_DISPLAY;
}

bool input_field(int index, int n, BYTE* row, BYTE* column, WORD* length) {
    return Get_3270_input_field(index, n, row, column, length, nullptr);
}

bool input_inhibited(int index) {
    const bool inhibited = Is_3270_input_inhibited(index);
    LogLine(0, LOG_CORE, inhibited ? "Input_is_inhibited() 3270 TRUE" : "Input_is_inhibited() 3270 FALSE");
    return inhibited;
}

int message_row(int index, int* row, MessageCell* cells) {
    const Session3270* record = session_of(index);
    const int rows_shown = rows(index);
    const int width = columns(index);
    // The second size test keeps the whole row inside the planes: row 27 at 132 columns ends at
    // 3696 and just passes. A refused row gives -1, which is distinct from a cell count.
    if (!record || *row >= rows_shown || (*row + 1) * width > IBM3270_BUFFER_SIZE) return -1;
    const int count = std::min(width, MESSAGE_ROW_CELLS);
    for (int c = 0; c < count; ++c) {
        const int at = *row * width + c;
        const bool attribute = (record->attributes[at] & FIELD_ATTRIBUTE_FLAG) != 0;
        // The non-display test applies only at attribute positions. An ordinary character such as
        // 0x4C has the same two bits set and must not be taken for a hidden field.
        cells[c] = {record->characters[at], attribute, attribute && (record->characters[at] & NON_DISPLAY_BITS) == NON_DISPLAY_BITS,
                    0};
    }
    return count;
}

void restore_message_line(int index) {
    if (Terminal().Input_is_inhibited(index)) Screen().SignalErrorBeep();
    Screen().Display_incoming_message(index, false);
}

// A key from the keyboard: the terminal core's code mapped to a host key.
// Nothing before the host session is ready for input; a view the user
// panned away follows the cursor again.
void typed_key(int index, WORD key) {
    if (!Session_host_ready(index)) return;
    if (Pan_mode) Terminal().ResumeCursorFollow();
    WORD host = key;
    // The map overwrites its argument, so it works on a copy of the key. Ctrl+G is tested first
    // and is refused whether or not the map knows it.
    if (key == BELL_KEY || !Map_pc_key_to_host_key(&host)) {
        Screen().SignalErrorBeep();
        return;
    }
    Handle_3270_key(index, host, 1);
}

int scanner_request() {
    const Ibm3270RequestState& requests = Ibm3270_request_state();
    // Forwarding outranks staying off. The SS2 screen command keeps the earlier off flag and sets
    // forward, so off = 1 with forward = 1 gives 2, not 1.
    return requests.scanner_forward ? 2 : requests.scanner_off ? 1 : 0;
}

}  // namespace

// Paints the whole screen from the record, with the cursor hidden meanwhile. Without a cell area
// or a record it returns before touching anything.
void Copy_3270_screen(int index) {
    const Session3270* record = session_of(index);
    int shown_rows = 0;
    int shown_columns = 0;
    if (!Screen().Cell_area(&shown_rows, &shown_columns) || !record) return;
    ScreenPort& screen = Screen();
    screen.HideScreenCursor();
    const int total_rows = rows(index);
    const int total_columns = columns(index);
    const char16_t blank = Ibm_blank();
    WORD position = 0;
    // Cells ahead of the first attribute on the screen have no attribute of their own to start
    // from. The one found from position 0 therefore seeds both the running look and the hidden
    // state.
    const BYTE first_attribute = Find_3270_attribute_before(index, &position);
    DWORD running =
        screen.Map_attribute(EMULATION_3270, first_attribute | (static_cast<DWORD>(record->attributes[0]) << 8));
    const DWORD field_cell = screen.Map_attribute(EMULATION_3270, 0);

    // What each byte of a displayed cell shows, worked out once per copy; a
    // byte kept in the host code page is converted at its first use only.
    constexpr char16_t NOT_YET = 0xFFFF;  // never a shown character (it is no character)
    // The order of the tests matters: field mark and DUP are picked out before the control test,
    // which could otherwise turn them into blanks.
    char16_t shown_of[256];
    for (int byte = 0; byte < 256; ++byte) {
        char16_t c;
        if (byte == 0) c = blank;
        else if (byte == FIELD_MARK) c = Ibm_unicode_table[';'];
        else if (byte == DUP) c = Ibm_unicode_table['*'];
        else if (Ibm_control_host_byte(record->display_to_host[byte])) c = blank;
        // A host character that has no display byte of its own sits on a
        // borrowed one; only the host code page knows what it is.
        else if (record->display_to_host_flags[byte]) {
            shown_of[byte] = NOT_YET;
            continue;
        } else c = Ibm_unicode_table[byte];
        shown_of[byte] = Ibm_shown_char(c);
    }
    auto shown_char = [&](BYTE byte) {
        // A reference into the table, so the converted character is stored and later cells with
        // the same byte need only a look-up.
        char16_t& c = shown_of[byte];
        if (c == NOT_YET) c = Ibm_shown_char(Ibm_host_code_page_char(index, record->display_to_host[byte]));
        return c;
    };

    // A row is built here and handed to the screen whole: the screen's area
    // is looked up per row, not per cell.
    char16_t characters[MAX_COLUMNS];
    DWORD attributes[MAX_COLUMNS];
    // A non-display field shows blanks; its characters stay in the buffer for
    // the host's reads.
    bool hidden = (first_attribute & NON_DISPLAY_BITS) == NON_DISPLAY_BITS;
    // The running look and the hidden state are not reset per row, because a field continues
    // across row ends until the next attribute position.
    for (int row = 0; row < total_rows; ++row) {
        const int start = row * total_columns;
        // Limits the read to what the planes hold; a row starting at or beyond their end would get
        // a count of 0 and not be put on the screen.
        const int count = std::clamp(IBM3270_BUFFER_SIZE - start, 0, total_columns);
        for (int column = 0; column < count; ++column) {
            const BYTE byte = record->characters[start + column];
            const BYTE flags = record->attributes[start + column];
            if (flags & FIELD_ATTRIBUTE_FLAG) {
                // The field attribute goes in the low byte and the attribute plane's byte above
                // it: 0xA8 with flags 0xC0 maps as 0xC0A8. The position itself shows a blank in
                // the neutral look; the new look starts at the next cell.
                running = screen.Map_attribute(EMULATION_3270, byte | (static_cast<DWORD>(flags) << 8));
                hidden = (byte & NON_DISPLAY_BITS) == NON_DISPLAY_BITS;
                characters[column] = blank;
                attributes[column] = field_cell;
                continue;
            }
            characters[column] = hidden ? blank : shown_char(byte);
            attributes[column] = running;
        }
        if (count > 0) screen.Put_cells(row, 0, characters, attributes, count);
    }
    Ibm_blank_print_data(false, 0);

    screen.UpdateCursorStatus();
    screen.Report_session_cursor(index);
    screen.Handle_host_messages(EMULATION_3270);
    screen.ShowScreenCursor();
    // Scripts come last, so they find the cells and the cursor already brought up to date.
    Scripts().Scripts_on_screen_update(index);
}

void Bind_ibm3270_emulation() {
    EmulationPort p{};
    p.Start_layer = start_layer;
    p.Stop_layer = Stop_ibm_tables;
    p.Setup_session = [](int index, EmulationType) { return Setup_3270_session(index); };
    p.Shutdown_session = Shutdown_3270_session;
    // The link's data may begin with a TN3270E header, hence the final true. More data waiting
    // defers the screen-completion step.
    p.Host_data = [](int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) {
        Parse_3270_data_stream(index, data, length, end_of_record, more_data, true);
    };
    // Takes a host key as it stands; codes from the keyboard go through Typed_key, which maps them
    // first.
    p.Key = [](int index, WORD key) { Handle_3270_key(index, key, 1); };
    // The port passes source before length, the scan handler wants length before source; keep the
    // swap when either signature changes.
    p.Scan_data = [](int, const BYTE* data, DWORD source, WORD length) {
        Handle_3270_scan_data(data, length, static_cast<int>(source));
    };
    p.Type_text = [](int, const BYTE* text, int length) { Type_3270_string(text, length); };
    p.Typed_key = typed_key;
    p.Copy_to_screen = Copy_3270_screen;
    p.Restore_message_line = restore_message_line;
    p.Rows = rows;
    p.Columns = columns;
    p.Get_cursor = get_cursor;
    p.Set_cursor = set_cursor;
    p.Move_cursor = move_cursor;
    p.Has_input_fields = Has_3270_input_field;
    p.Cursor_in_last_field = Is_3270_cursor_in_input_field;
    p.Cursor_in_input_field = cursor_in_input_field;
    p.Cursor_in_hidden_field = cursor_in_hidden_field;
    p.Input_field = input_field;
    // Same search as Input_field, but the caller also gets the field's attribute.
    p.Capture_field = Get_3270_input_field;
    p.Put_field_text = Put_3270_field_text;
    p.Move_cursor_to_field = Move_3270_cursor_to_field;
    // Without a record there is no translation table, and the host byte comes back unchanged.
    p.Host_to_display_byte = [](int index, BYTE host_byte) {
        const Session3270* record = index >= 0 && index < IBM3270_SESSIONS ? Sessions_3270[index] : nullptr;
        return record ? record->host_to_display[host_byte] : host_byte;
    };
    p.Input_inhibited = input_inhibited;
    p.Insert_mode = [](int) { return Ibm3270_request_state().insert_mode != 0; };
    // Bound to the plain query, which skips the log line that input_inhibited writes.
    p.Scan_must_wait = Is_3270_input_inhibited;
    // The key arrives as a terminal code, so a copy is mapped before the comparison. A key without
    // a mapping does not pass the lock.
    p.Key_passes_lock = [](int, WORD key) {
        WORD host = key;
        if (!Map_pc_key_to_host_key(&host)) return false;
        return host == HOST_KEY_RESET || host == HOST_KEY_ATTN || host == HOST_KEY_SYSREQ;
    };
    p.Message_row = message_row;
    p.message_end_key = ENTER_KEY;
    p.Scanner_request = scanner_request;
    // True only for a display byte flagged as borrowed by a host character that has none of its
    // own. On false the output is left untouched; a null output just asks the question.
    p.Host_code_page_byte = [](int index, BYTE display_byte, BYTE* host_byte) {
        const Session3270* record = index >= 0 && index < IBM3270_SESSIONS ? Sessions_3270[index] : nullptr;
        if (!record || !record->display_to_host_flags[display_byte]) return false;
        if (host_byte) *host_byte = record->display_to_host[display_byte];
        return true;
    };
    p.Monitor_dump = Ibm3270_monitor_dump;
    Bind_emulation_port(EMULATION_3270, p);
    Register_session_module(Bind_ibm3270_emulation, [] { Reset_ibm3270_services(); });
}
