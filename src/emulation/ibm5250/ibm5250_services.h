#pragma once
// The 5250 emulation's records and entries behind its emulation port
// (ibm5250_session.h): the per-session screen and record-layer records, the
// start-up and shutdown of the layer, session set-up and tear-down, received
// data, keys and the type-ahead hook.
//
// Until the 5250 data stream, record layer and operator input exist, a
// session's records are created empty (no fields, no error, cursor at 0,0),
// received records and keys are dropped, and there is no type-ahead to feed.
// The 5250 emulation replaces these functions in place.

#include "platform/win_types.h"
#include "session/session_state.h"

constexpr int IBM5250_SESSIONS = 4;
// Cell bytes of the largest 5250 screen (27 x 132 and the extra row).
constexpr int IBM5250_SCREEN_CELLS = 28 * 132;
// Input fields a screen can list (the field count is cut to it).
constexpr int IBM5250_FIELD_LIMIT = 256;

// One input field of the screen's field list: origin and length in cells.
struct Field5250 {
    BYTE row = 0;
    BYTE column = 0;
    WORD length = 0;
    BYTE reserved[4] = {};
};

// Per-session 5250 screen record (fields the core reads).
struct Screen5250 {
    BYTE rows27 = 0;              // 27 x 132 mode instead of 24 x 80
    BYTE extended_rows = 0;
    WORD cursor_row = 0;
    WORD cursor_column = 0;
    WORD field_count = 0;         // input fields on the screen
    WORD current_field = 0;
    BYTE operator_error = 0;
    SHORT error_code = -1;        // -1: none
    BYTE cursor_in_input_field = 0;
    BYTE message_row = 0;
    // One byte per cell, row by row at the screen's width; attribute codes
    // (First_5250_attribute..Last_5250_attribute) stand in their cells.
    BYTE text[IBM5250_SCREEN_CELLS] = {};
    Field5250 fields[IBM5250_FIELD_LIMIT] = {};
};

// Per-session TN5250 record-layer state (field the core reads).
struct DsptSession {
    BYTE hold = 0;  // 0 while the host holds the keyboard after a record
};

// Per-session 5250 data-stream state.
struct DataStream5250 {
    BYTE local_to_host[256] = {};
    BYTE needs_host_code_page[256] = {};
};

extern Screen5250* Screen5250_table[IBM5250_SESSIONS];
extern DsptSession* Dspt_sessions[IBM5250_SESSIONS];
extern DataStream5250* Data_streams_5250[IBM5250_SESSIONS];

// Display bytes standing for the 32 field attributes: first to first + 31
// (8-bit wrap), initially 0xE0-0xFF.
extern BYTE First_5250_attribute;
extern BYTE Last_5250_attribute;
void Set_5250_attribute_range(BYTE first_display_byte);


// Scanner state the 5250 layer asks for after a screen (read by the core's
// scanner re-arm): stay off, or disabled with the trigger forwarded.
extern BYTE Scanner_off_request_5250;
extern BYTE Scanner_forward_request_5250;

// Start-up (the results are not checked by the core) and shutdown.
int Init_dspt_layer(int argument_count, char** arguments);
int Init_5250_data_stream(int argument_count, char** arguments);
void Init_5250_screens();
void Shutdown_dspt_layer();
void Shutdown_5250_data_stream();

// Allocates the session's screen record and stores `type` (1) in the
// session's record of the session table; false when out of memory or the
// index is outside 0-3.
bool Setup_5250_session(int index, int type);
void Free_5250_screen(int index);

void Handle_dspt_parcel(int index, const BYTE* data, WORD length);
void Handle_5250_key(int index, WORD key, int flag);
void Process_5250_typeahead();

// Field scan settings: Field_scan_work_areas_5250 (session/session_state.h).
// Free the per-field strings kept in the areas (shutdown); the core frees
// the areas themselves.
void Clear_5250_field_data_ids();
void Clear_5250_field_prefixes();

// After the screen record's cursor row and column were set: makes the input
// field under the cursor the current field (searching the field list).
void Locate_5250_cursor_field(int index);
// Refreshes the per-field scan settings after a message screen closed; until
// the 5250 operator input exists there are none.
void Reset_5250_field_settings(int index);

// Tests: frees every record and puts the globals back.
void Reset_ibm5250_services();
