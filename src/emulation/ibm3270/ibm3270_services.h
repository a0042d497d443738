#pragma once
// The 3270 emulation's record and entries behind its emulation port
// (ibm3270_session.h): the per-session record, the layer's start-up, session
// set-up and tear-down, received data, keys and the field and keyboard tests.
//
// Until the 3270 data stream and operator input exist, a session's record
// starts as an unformatted 24 x 80 screen with the cursor at 0 and the
// keyboard free; received data and keys are dropped. The 3270 emulation
// replaces these functions in place.

#include "platform/win_types.h"

constexpr int IBM3270_SESSIONS = 4;
constexpr int IBM3270_BUFFER_SIZE = 3696;  // 27 x 132 + 132, the largest screen

struct Session3270 {
    BYTE alternate_size = 0;  // 27 x 132
    WORD cursor_address = 0;
    BYTE keyboard_locked = 0;
    BYTE text[IBM3270_BUFFER_SIZE] = {};
    BYTE field_flags[IBM3270_BUFFER_SIZE] = {};  // 0x80: field attribute position
    BYTE local_to_host[256] = {};         // host byte of each local byte
    BYTE needs_host_code_page[256] = {};  // local bytes converted with the host code page
};

extern Session3270* Sessions_3270[IBM3270_SESSIONS];

// Scanner state the 3270 layer asks for after a screen (read by the core's
// scanner re-arm): stay off, or disabled with the trigger forwarded.
extern BYTE Scanner_off_request_3270;
extern BYTE Scanner_forward_request_3270;

int Init_3270_layer(int argument_count, char** arguments);
// Allocates the session's record and stores emulation type 2 and the record
// mode in the session table's record.
bool Setup_3270_session(int index);
void Shutdown_3270_session(int index);
Session3270* Get_3270_session(int index);

// One block of host data. end_of_record: the block ends a Telnet record;
// defer_completion: the connection layer holds more of the same screen, so
// the screen-completion step waits; header_possible: a TN3270E header may
// lead the record (false for an embedded stream).
void Parse_3270_data_stream(int index, const BYTE* data, WORD length, bool end_of_record, bool defer_completion,
                            bool header_possible);
void Handle_3270_key(int index, WORD key, int flag);

bool Has_3270_input_field(int index);
bool Is_3270_cursor_in_input_field(int index);
bool Is_3270_input_inhibited(int index);
// The attribute in force at *position (searching backwards, wrapping);
// *position becomes the attribute's cell. 0 without a record or attribute.
BYTE Find_3270_attribute_before(int index, WORD* position);
// Cursor address = row x columns + column.
void Set_3270_cursor(int index, int row, int column, int columns);

// The n-th unprotected field (0-based) of the session's screen; each out
// pointer may be null. Until the 3270 data stream exists no screen has
// fields, so this is always false.
bool Get_3270_input_field(int index, int n, BYTE* row, BYTE* column, WORD* length, WORD* attribute);

// Tests: frees every record.
void Reset_ibm3270_services();
