#pragma once
// The 5250 emulation's per-session records (screen, data stream, record
// layer) and the lifecycle of the layer: start-up, session set-up, reset,
// tear-down and shutdown. The terminal core reaches these only through the
// emulation port (ibm5250_session.h); the record layer (dspt_record.h), the
// command parser (ds5250_commands.h) and the field checks (field_checks.h)
// work on them. User-interface thread only; nothing is locked.

#include "platform/win_types.h"
#include "session/session_state.h"

#include <cstddef>
#include <cstdint>

constexpr int IBM5250_SESSIONS = 4;
// The largest presentation space: 27 x 132 and the extra row of the core.
constexpr int IBM5250_MAX_ROWS = 28;
constexpr int IBM5250_MAX_COLUMNS = 132;
constexpr int IBM5250_SCREEN_CELLS = IBM5250_MAX_ROWS * IBM5250_MAX_COLUMNS;
// Entries of the field table; Start of Field orders past the last are refused.
constexpr int IBM5250_FIELD_LIMIT = 250;
// The longest record we send is a saved screen of the largest presentation
// space with a full field table, every byte that escaping can double doubled:
// command 3, state block 2 x 220, the cells as one run 3 + 2 x cells,
// separator 1, entries 2 x 8 x 250, end 1. Splitting the cells into more runs
// never makes it longer: each further run costs 3 bytes and needs 3 empty
// cells (2 bytes each at worst) that are then not sent.
constexpr int SAVED_SCREEN_WORST_CASE =
    3 + 2 * 220 + 3 + 2 * IBM5250_SCREEN_CELLS + 1 + 2 * 8 * IBM5250_FIELD_LIMIT + 1;
// One outbound record: the record header and the longest data we build.
constexpr int OUTBOUND_BUFFER_SIZE = 10 + SAVED_SCREEN_WORST_CASE;
static_assert(OUTBOUND_BUFFER_SIZE == 11850);

// Field format word bits (first FFW byte in the high half).
constexpr WORD FFW_IDENTIFIER = 0x4000;
constexpr WORD FFW_BYPASS = 0x2000;
constexpr WORD FFW_DUP_ENABLE = 0x1000;
constexpr WORD FFW_MDT = 0x0800;
constexpr WORD FFW_SHIFT_MASK = 0x0700;
constexpr WORD FFW_AUTO_ENTER = 0x0080;
constexpr WORD FFW_FIELD_EXIT_REQUIRED = 0x0040;
constexpr WORD FFW_MONOCASE = 0x0020;
constexpr WORD FFW_MANDATORY_ENTER = 0x0008;
constexpr WORD FFW_ADJUST_MASK = 0x0007;

constexpr WORD SHIFT_ALPHANUMERIC = 0x000;
constexpr WORD SHIFT_ALPHABETIC = 0x100;
constexpr WORD SHIFT_NUMERIC = 0x200;
constexpr WORD SHIFT_NUMERIC_ONLY = 0x300;
constexpr WORD SHIFT_KATAKANA = 0x400;
constexpr WORD SHIFT_DIGITS_ONLY = 0x500;
constexpr WORD SHIFT_IO = 0x600;
constexpr WORD SHIFT_SIGNED_NUMERIC = 0x700;

constexpr WORD ADJUST_RIGHT_ZERO = 5;
constexpr WORD ADJUST_RIGHT_BLANK = 6;
constexpr WORD ADJUST_MANDATORY_FILL = 7;

// Read types of the screen: what the next attention key answers.
constexpr DWORD READ_NONE = 0;
constexpr DWORD READ_MDT_FIELDS = 1;
constexpr DWORD READ_MDT_ALTERNATE = 2;
constexpr DWORD READ_INPUT_FIELDS = 3;
constexpr DWORD READ_SCREEN = 4;

constexpr SHORT NO_OPERATOR_ERROR = -1;

// One field-table entry, 8 bytes in this order.
struct Field5250 {
    BYTE row = 0;
    BYTE column = 0;       // the cell after the field's attribute
    WORD length = 0;
    WORD ffw = 0;          // Field_format_word
    BYTE resequence = 0;   // number of the field that follows in inbound data, 0 none
    BYTE control = 0;      // bit 0: input-device-ID field
};
static_assert(sizeof(Field5250) == 8);

// The host presentation space, the field table, the cursor and the operator
// and host state of one session. Cell offsets stand where the original kept
// addresses into the presentation space.
struct Screen5250 {
    SHORT session_index = 0;
    BYTE control_byte_2 = 0;
    int write_position = 0;          // cell offset of the next data-stream character
    DWORD read_type = READ_NONE;
    BYTE resequence_start_field = 0;
    BYTE error_row = 0;
    BYTE key_switches[3] = {};       // F24-F17, F16-F9, F8-F1
    BYTE error_row_from_header = 0;
    SHORT operator_error_code = NO_OPERATOR_ERROR;  // Operator_error_code
    SHORT current_field = 0;
    SHORT cursor_row = 0;
    SHORT cursor_column = 0;
    SHORT insert_cursor_row = 0;
    SHORT insert_cursor_column = 0;
    SHORT saved_cursor_row = 0;
    SHORT saved_cursor_column = 0;
    SHORT input_field_count = 0;
    SHORT device_id_field_count = 0;
    SHORT field_count = 0;
    WORD position_in_field = 0;
    BYTE error_state = 0;
    BYTE system_request_state = 0;
    BYTE ss_message_state = 0;
    BYTE modified = 0;
    BYTE insert_mode = 0;
    BYTE help_shown = 0;
    BYTE cursor_in_input_field = 0;
    BYTE field_keyed = 0;
    BYTE write_wrapped = 0;
    BYTE alternate_size = 0;         // 27 x 132 after Clear Unit Alternate
    int field_start = 0;             // cell offset of the current field's first cell
    BYTE saved_line[IBM5250_MAX_COLUMNS] = {};
    BYTE pending_negative_response[4] = {};
    WORD* typeahead_buffer = nullptr;  // Typeahead_buffer: whole key codes (malloc)
    DWORD typeahead_count = 0;
    DWORD typeahead_capacity = 0;
    BYTE presentation_space[IBM5250_SCREEN_CELLS] = {};
    Field5250 fields[IBM5250_FIELD_LIMIT] = {};
};

// The parser's state between packets and the session's translation tables.
struct DataStream5250 {
    int restore_write_position = 0;
    BYTE* saved_partial_data = nullptr;  // heap copy kept for the next packet (owned)
    const BYTE* current_data = nullptr;  // the packet being parsed
    DWORD session_index = 0;
    BYTE discarding = 0;                 // drop the rest of the record
    BYTE restore_in_progress = 0;
    BYTE restoring_display = 0;
    BYTE restoring_fields = 0;
    BYTE control_byte_2_pending = 0;     // Write to Display mode
    BYTE write_error_code_active = 0;
    BYTE error_text_refused = 0;
    BYTE error_cursor_given = 0;
    BYTE error_text_too_long = 0;
    BYTE Shift_state = 0;                // inside a shift-out run
    BYTE shift_out_written = 0;
    DWORD saved_partial_length = 0;
    DWORD current_data_length = 0;
    DWORD restored_field_count = 0;
    DWORD error_text_count = 0;
    BYTE error_text_cursor_row = 0;
    BYTE error_text_cursor_column = 0;
    BYTE error_cursor_row = 0;
    BYTE error_cursor_column = 0;
    BYTE host_to_display[256] = {};
    BYTE display_to_host[256] = {};
    BYTE host_flags[256] = {};
    BYTE display_flags[256] = {};        // set: the display byte is shown through the host code page
    DWORD table_code_page = 0;
    // The record piece being parsed ended its record: a command cut there is
    // dropped, never completed with the next record's bytes.
    BYTE record_ends = 0;
    // Bytes of the record after the piece being parsed.
    DWORD record_bytes_after_piece = 0;
};

// The TN5250 record layer's state of one session.
struct DsptSession {
    int session_index = 0;
    BYTE outbound_opcode = 0;
    BYTE last_opcode = 0;
    BYTE gds_active = 0;
    BYTE response_expected = 0;
    BYTE discarding = 0;
    WORD record_length = 0;          // 0: no record in progress
    WORD record_bytes_processed = 0;
    BYTE* saved_partial_data = nullptr;  // an incomplete header kept for the next chunk (owned)
    DWORD saved_partial_length = 0;
};

extern Screen5250* Screen5250_table[IBM5250_SESSIONS];
extern DsptSession* Dspt_sessions[IBM5250_SESSIONS];
extern DataStream5250* Data_streams_5250[IBM5250_SESSIONS];
extern BYTE Outbound_buffer[OUTBOUND_BUFFER_SIZE];

// Display bytes standing for the 32 field attributes: first to first + 31
// (8-bit wrap), initially 0xE0-0xFF.
extern BYTE First_5250_attribute;
extern BYTE Last_5250_attribute;
void Set_5250_attribute_range(BYTE first_display_byte);
bool Is_5250_attribute(BYTE code);

// Scanner requests of the "CMD:" test command, read by the core after the
// host data through the emulation port's `Scanner_request`;
// Reset_ibm5250_services puts them back whole.
struct ScannerRequests5250 {
    BYTE off = 0;
    BYTE forward = 0;
};
// The requests, to read (private to ibm5250_services.cpp).
const ScannerRequests5250& Ibm5250_scanner_requests();
// SS0 (off) and SS1 (on): the scanner off or on, no forwarding.
void Request_5250_scanner_off(bool off);
// SS2: scans forwarded.
void Request_5250_scanner_forward();

// Start-up (the results are not checked by the core) and shutdown.
int Init_dspt_layer(int argument_count, char** arguments);
int Init_5250_data_stream(int argument_count, char** arguments);
void Init_5250_screens();
void Shutdown_dspt_layer();
void Shutdown_5250_data_stream();

// Allocates (or reuses) the session's screen record, stores `type` in the
// session record and resets the screen; false when out of memory or the
// index is outside 0-3.
bool Setup_5250_session(int index, EmulationType type);
void Free_5250_screen(int index);
void Reset_5250_screen(int index);
void Reset_5250_session_state(int index);

void Handle_5250_key(int index, WORD key, int flag);
void Process_5250_typeahead();

// Field scan settings.
void Clear_5250_field_data_ids();
void Clear_5250_field_prefixes();

// After the cursor moved: the field under the cursor becomes the current
// field (field 0 when none), insert mode goes off.
void Locate_5250_cursor_field(int index);
void Reset_5250_field_settings(int index);

// Rows and columns of the session's presentation space as the host writes
// it (24 x 80, 27 x 132 after Clear Unit Alternate, the extra row when
// configured).
int Rows_5250(const Screen5250& screen);
int Columns_5250(const Screen5250& screen);

// The session's records, null when absent or the index is outside 0-3.
Screen5250* Screen_5250(int index);
DataStream5250* Data_stream_5250(int index);
DsptSession* Dspt_session(int index);

// Tests: frees every record and puts the globals back.
void Reset_ibm5250_services();
