// The 5250 session records and their lifecycle: the data-stream records made
// at start-up, the screen record made at session set-up, the reset of a
// session's state, and the search that ties the cursor to a field. Called
// by the terminal core through the emulation port and by the record layer
// and command parser of this library.
#include "emulation/ibm5250/ibm5250_services.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_orders.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/field_settings.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/session_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The three tables own their records and are indexed by session number; a null entry means the
// session has no such record. Stream records come from Init_5250_data_stream and screen records
// from Setup_5250_session, so one can exist without the other and each must be tested by itself.
// The records are made with new, but the buffers they point to are released with free, so those
// buffers must come from malloc.
Screen5250* Screen5250_table[IBM5250_SESSIONS] = {};
DsptSession* Dspt_sessions[IBM5250_SESSIONS] = {};
DataStream5250* Data_streams_5250[IBM5250_SESSIONS] = {};
BYTE Outbound_buffer[OUTBOUND_BUFFER_SIZE] = {};
BYTE First_5250_attribute = 0xE0;
BYTE Last_5250_attribute = 0xFF;

namespace {

ScannerRequests5250 scanner_requests;

bool valid_index(int index) { return index >= 0 && index < IBM5250_SESSIONS; }

// The field that an empty screen holds: one unprotected alphanumeric field
// from row 0 column 1 to the end of a 24 x 80 screen.
constexpr WORD EMPTY_SCREEN_FIELD_LENGTH = 1918;
constexpr BYTE NORMAL_ATTRIBUTE = 0x20;

}  // namespace

Screen5250* Screen_5250(int index) { return valid_index(index) ? Screen5250_table[index] : nullptr; }
DataStream5250* Data_stream_5250(int index) { return valid_index(index) ? Data_streams_5250[index] : nullptr; }
DsptSession* Dspt_session(int index) { return valid_index(index) ? Dspt_sessions[index] : nullptr; }

// The last value wraps at 8 bits: a first byte of 0xF0 gives 0xF0 + 31 = 0x0F, which is below the
// first.
void Set_5250_attribute_range(BYTE first_display_byte) {
    First_5250_attribute = first_display_byte;
    Last_5250_attribute = static_cast<BYTE>(first_display_byte + 31);
}

// The 8-bit subtraction keeps the test right when the range wraps. With a first byte of 0xF0, code
// 0x05 gives 0x15 (21) and counts as an attribute, where a plain comparison against first and last
// would reject it.
bool Is_5250_attribute(BYTE code) { return static_cast<BYTE>(code - First_5250_attribute) <= 31; }

// The result is 24 or 27, plus one with the extra row, so at most 28, which is the row count the
// cell array is sized for. With no configuration loaded there is no extra row.
int Rows_5250(const Screen5250& screen) {
    const int extra = pConfig && pConfig->ExtraRow5250 ? 1 : 0;
    return (screen.alternate_size ? 27 : 24) + extra;
}

int Columns_5250(const Screen5250& screen) { return screen.alternate_size ? 132 : 80; }

// A failed allocation lowers Session_count to the records already made and still returns 0: if the
// third of four fails, sessions 0 and 1 stay usable and the count becomes 2. Records left from an
// earlier call are kept with their contents, not made afresh.
int Init_5250_data_stream(int, char**) {
    int made = 0;
    for (int i = 0; i < IBM5250_SESSIONS && i < Session_count; ++i) {
        if (!Data_streams_5250[i]) Data_streams_5250[i] = new (std::nothrow) DataStream5250();
        if (!Data_streams_5250[i]) {
            LogLine(3, LOG_5250, "Error during malloc of session ds 5250 strucuture");
            LogLine(3, LOG_5250, "Maximum sessions reduced to %d", made);
            Session_count = made;
            return 0;
        }
        Data_streams_5250[i]->session_index = static_cast<DWORD>(i);
        ++made;
    }
    return 0;
}

// The record has no destructor that releases its partial data, so the buffer is freed before the
// record is deleted. The loop variable is a reference to the table entry, so setting it to null
// clears the table itself.
void Shutdown_5250_data_stream() {
    for (DataStream5250*& stream : Data_streams_5250) {
        if (stream) std::free(stream->saved_partial_data);
        delete stream;
        stream = nullptr;
    }
    LogLine(1, LOG_5250, "Shutdown the 5250 data stream layer");
}

// Leaves the table empty and allocates nothing; a session gets its screen in Setup_5250_session.
void Init_5250_screens() {
    for (Screen5250*& screen : Screen5250_table) {
        if (screen) std::free(screen->typeahead_buffer);
        delete screen;
        screen = nullptr;
    }
}

bool Setup_5250_session(int index, EmulationType type) {
    if (!valid_index(index) || !Session_table[index]) return false;
    if (!Screen5250_table[index]) {
        Screen5250_table[index] = new (std::nothrow) Screen5250();
        if (!Screen5250_table[index]) {
            LogLine(3, LOG_5250, "Error during malloc of 5250 screen data structure, reduced to %d", index);
            return false;
        }
    } else {
        // The assignment that follows overwrites the pointer with null, so the typeahead buffer
        // has to be freed first or it would leak.
        std::free(Screen5250_table[index]->typeahead_buffer);
        *Screen5250_table[index] = Screen5250();
    }
    // A new or reassigned record starts with index 0, so the number is stored again for both paths
    // before the reset runs.
    Screen5250_table[index]->session_index = static_cast<SHORT>(index);
    Session_table[index]->emulation_type = type;
    Reset_5250_screen(index);
    return true;
}

// Only the screen goes; the data-stream and record-layer records of the session stay. The
// session's emulation type is cleared even when there was no screen to free.
void Free_5250_screen(int index) {
    if (!valid_index(index)) return;
    if (Screen5250* screen = Screen5250_table[index]) std::free(screen->typeahead_buffer);
    delete Screen5250_table[index];
    Screen5250_table[index] = nullptr;
    if (Session_table[index]) Session_table[index]->emulation_type = EMULATION_NONE;
}

void Reset_5250_screen(int index) {
    Screen5250* screen = Screen_5250(index);
    if (!screen) return;
    // The cells are zeroed before the state reset, because that reset puts the empty-screen field
    // back and must work on a blank presentation space.
    std::memset(screen->presentation_space, 0, sizeof screen->presentation_space);
    Reset_dspt_session(index);
    Reset_5250_session_state(index);
}

// Brings the session to an empty screen with one field, without touching the record layer. The
// cursor and write position go to 0 before the field is made, and the operator state is set after
// it, so whatever the clear and the field order leave there is overwritten.
void Reset_5250_session_state(int index) {
    Screen5250* screen = Screen_5250(index);
    if (!screen) return;
    screen->ss_message_state = 0;
    screen->error_state = 0;
    Clear_5250_unit(*screen, 0);

    screen->cursor_row = 0;
    screen->cursor_column = 0;
    screen->write_position = 0;
    // The field is built as the bytes of a host order and given to the ordinary order handler, so
    // the field table is filled by one piece of code. Each word goes high byte first: the format
    // word 0x4000 as 40 00, the length 1918 as 07 7E.
    const BYTE empty_screen_field[] = {ORDER_START_OF_FIELD,
                                       static_cast<BYTE>(FFW_IDENTIFIER >> 8),
                                       static_cast<BYTE>(FFW_IDENTIFIER),
                                       NORMAL_ATTRIBUTE,
                                       static_cast<BYTE>(EMPTY_SCREEN_FIELD_LENGTH >> 8),
                                       static_cast<BYTE>(EMPTY_SCREEN_FIELD_LENGTH)};
    Handle_5250_start_of_field(*screen, empty_screen_field, sizeof empty_screen_field, false);

    screen->operator_error_code = NO_OPERATOR_ERROR;
    screen->ss_message_state = 0;
    screen->resequence_start_field = 0;
    screen->error_row = Default_5250_error_row(*screen);
    screen->error_row_from_header = 0;
    if (Session_table[index]) Session_table[index]->message_waiting = 0;

    // A record cut off by the reset must not be continued later, so the parser modes, the kept
    // partial data and its length are cleared together. Freeing a null pointer does nothing, so no
    // test is needed.
    if (DataStream5250* stream = Data_stream_5250(index)) {
        stream->control_byte_2_pending = 0;
        stream->write_error_code_active = 0;
        stream->discarding = 0;
        stream->restore_in_progress = stream->restoring_display = stream->restoring_fields = 0;
        stream->saved_partial_length = 0;
        std::free(stream->saved_partial_data);
        stream->saved_partial_data = nullptr;
        stream->restored_field_count = 0;
        stream->record_ends = 0;
    }
    std::memset(screen->pending_negative_response, 0, sizeof screen->pending_negative_response);

    Move_5250_cursor_to_home(index);

    if (DataStream5250* stream = Data_stream_5250(index)) {
        stream->table_code_page = SessionBuildTranslationTables(index, stream->host_to_display, Ebcdic_tables().E2A,
                                                                stream->display_to_host, Ebcdic_tables().A2E,
                                                                stream->host_flags, stream->display_flags);
    }
}

// Works with linear cell offsets, so a field may run over a row end: at 80 columns a field at row
// 0 column 70 with length 20 covers offsets 70 to 89, and a cursor at row 1 column 5 (85) lies in
// it at position 15.
void Locate_5250_cursor_field(int index) {
    Screen5250* screen = Screen_5250(index);
    if (!screen) return;
    const int columns = Columns_5250(*screen);
    const int count = screen->field_count < IBM5250_FIELD_LIMIT ? screen->field_count : IBM5250_FIELD_LIMIT;
    if (count <= 0) {
        screen->cursor_in_input_field = 0;
    } else {
        // The scan keeps the last entry that starts at or before the cursor, which is the nearest
        // one as long as the table is in screen order.
        int current = -1;
        for (int n = 0; n < count; ++n) {
            const Field5250& field = screen->fields[n];
            if (field.row < screen->cursor_row || (field.row == screen->cursor_row && field.column <= screen->cursor_column))
                current = n;
        }
        const int cursor = screen->cursor_row * columns + screen->cursor_column;
        const int start = current >= 0 ? screen->fields[current].row * columns + screen->fields[current].column : 0;
        if (current < 0 || cursor < start || cursor >= start + screen->fields[current].length) {
            screen->cursor_in_input_field = 0;
            screen->position_in_field = 0;
            screen->current_field = 0;
        } else {
            screen->current_field = static_cast<SHORT>(current);
            screen->position_in_field = static_cast<WORD>(cursor - start);
            // A bypass field still becomes the current field, but does not count as an input
            // field.
            screen->cursor_in_input_field = (screen->fields[current].ffw & FFW_BYPASS) == 0;
            screen->field_start = start;
            screen->field_keyed = 0;
        }
    }
    screen->insert_mode = 0;

    // The entry is read before the count is tested, so current_field must be a valid index even on
    // a screen without fields.
    const Field5250& field = screen->fields[screen->current_field];
    const WORD shift = field.ffw & FFW_SHIFT_MASK;
    const int first = screen->field_start;
    // The reader is told of a field only when the cursor stands on its first cell, that cell is
    // still 0, and the field takes alphanumeric or alphabetic input. The limit of 1900 also keeps
    // out the 1918-cell field of an empty screen. In the other cases zeros are sent, replacing the
    // field reported before.
    if (count > 0 && screen->cursor_in_input_field && (shift == SHIFT_ALPHANUMERIC || shift == SHIFT_ALPHABETIC) &&
        first >= 0 && first < IBM5250_SCREEN_CELLS && screen->presentation_space[first] == 0 &&
        screen->position_in_field == 0 && field.length < 1900) {
        Devices().RfidOnCursorField(field.length, field.column, field.row);
    } else {
        Devices().RfidOnCursorField(0, 0, 0);
    }
    if (pConfig && pConfig->CursorFieldCheck5250 && !screen->cursor_in_input_field) Devices().Turn_scanner_off(0);
}

const ScannerRequests5250& Ibm5250_scanner_requests() { return scanner_requests; }

// Both values end forwarding, so a request to turn the scanner on leaves neither flag set.
void Request_5250_scanner_off(bool off) {
    scanner_requests.off = off ? 1 : 0;
    scanner_requests.forward = 0;
}

// The off flag is left as it was; the port's scanner_request tests forward first, so forwarding
// wins.
void Request_5250_scanner_forward() { scanner_requests.forward = 1; }

void Reset_ibm5250_services() {
    Init_5250_screens();
    Shutdown_dspt_layer();
    Shutdown_5250_data_stream();
    Set_5250_attribute_range(0xE0);
    scanner_requests = {};
    Reset_5250_field_settings_state();
    std::memset(Outbound_buffer, 0, sizeof Outbound_buffer);
}
