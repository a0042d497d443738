#pragma once
// The 3270 emulation's record and entries behind its emulation port
// (ibm3270_session.h): the per-session record with its three planes, the
// layer's start-up, session set-up and tear-down, buffer addresses, field
// searches and queries, the buffer-editing helpers, and the data-stream
// parser (data_stream.cpp). Every entry takes the session index (0-3) first.
// User-interface thread only; no lock is taken.

#include "platform/win_types.h"

#include <cstdint>
#include <vector>

constexpr int IBM3270_SESSIONS = 4;
constexpr int IBM3270_BUFFER_SIZE = 3696;  // 27 x 132 + one spare row, the largest screen

// Field attribute byte, as stored in the character plane at an attribute
// position.
constexpr BYTE FA_MARK = 0x80;        // bit 7 set, bit 6 clear
constexpr BYTE FA_PROTECTED = 0x20;
constexpr BYTE FA_NUMERIC = 0x10;
constexpr BYTE FA_DISPLAY = 0x0C;     // 00/01 normal, 10 intensified, 11 non-display
constexpr BYTE FA_NON_DISPLAY = 0x0C;
constexpr BYTE FA_INTENSIFIED = 0x08;
constexpr BYTE FA_MDT = 0x01;
// Attribute plane at an attribute position.
constexpr BYTE AP_FIELD = 0x80;
constexpr BYTE AP_REVERSE = 0x40;
constexpr BYTE AP_BLINK = 0x20;
constexpr BYTE AP_UNDERSCORE = 0x10;
constexpr BYTE AP_COLOUR = 0x0F;

// State flags.
constexpr WORD SF3270_AWAITING_HOST = 0x01;
constexpr WORD SF3270_SYSTEM_LOCK = 0x02;
constexpr WORD SF3270_LEFT_FIELD = 0x04;
constexpr WORD SF3270_WROTE_CHARACTER = 0x08;
constexpr WORD SF3270_COMPLETION_PENDING = 0x10;
constexpr WORD SF3270_BOUND = 0x20;

// Parse states.
constexpr WORD PARSE3270_COMMAND = 0;
constexpr WORD PARSE3270_WRITE = 1;
constexpr WORD PARSE3270_STRUCTURED = 2;

// Field-search kinds.
constexpr int FIELD3270_UNPROTECTED = 2;
constexpr int FIELD3270_MODIFIED = 3;
constexpr int FIELD3270_ANY = 4;

struct Session3270 {
    // The unparsed tail of the previous host data (an item cut by the read).
    std::vector<BYTE> held_data;
    BYTE characters[IBM3270_BUFFER_SIZE] = {};  // display-code bytes; the field attribute byte at attribute positions
    BYTE attributes[IBM3270_BUFFER_SIZE] = {};  // 0x80 marks an attribute position: colour, underscore, blink, reverse
    BYTE validation[IBM3270_BUFFER_SIZE] = {};  // bit 0: the field's trigger bit
    WORD buffer_address = 0;
    WORD cursor = 0;
    WORD input_start = 0;
    BYTE last_key = 0;
    BYTE model = 0;  // bit 0 colour terminal, bit 1 extended terminal
    BYTE wcc = 0;
    WORD parse_state = PARSE3270_COMMAND;
    BYTE inbound_record_start = 1;
    BYTE outbound_record_start = 1;
    BYTE alternate_size = 0;  // 27 x 132
    WORD state_flags = 0;
    // A TN3270E header cut by a read: its bytes so far (at most 4).
    BYTE header_held[5] = {};
    BYTE header_held_length = 0;
    // The record's TN3270E data type is not 3270-DATA: its bytes are dropped
    // up to the end of the record.
    BYTE dropping_record = 0;
    // TN3270E: the host's SSCP talks to the terminal (before a BIND or after
    // an UNBIND). The session stays unbound; what the operator sends goes as
    // SSCP-LU data.
    BYTE sscp_lu = 0;
    BYTE host_to_display[256] = {};
    BYTE display_to_host[256] = {};
    BYTE host_to_display_flags[256] = {};
    BYTE display_to_host_flags[256] = {};
    DWORD server_code_page = 0;
    // An AID or a reply went to the host while the last key was handled.
    BYTE data_sent = 0;
    // The AID a Read Modified reply carries: the last one sent, until a write
    // restores the keyboard (no AID, 0x60).
    BYTE last_aid = 0x60;
};

extern Session3270* Sessions_3270[IBM3270_SESSIONS];

// What the 3270 layer keeps between screens and keys; Reset_ibm3270_services
// puts it back whole.
struct Ibm3270RequestState {
    // Scanner state asked for after a screen (read by the core's scanner
    // re-arm): stay off, or disabled with the trigger forwarded.
    BYTE scanner_off = 0;
    BYTE scanner_forward = 0;
    // Typing inserts rather than overwrites (the Insert key toggles it;
    // Reset puts it back to the screen's direction).
    BYTE insert_mode = 0;
};
// The requests as they stand.
const Ibm3270RequestState& Ibm3270_request_state();
// A screen's scanner order: stay off, or the trigger forwarded.
void Set_3270_scanner_request(BYTE off, BYTE forward);
void Set_3270_insert_mode(bool on);

// The shared buffer outbound records are built in, and the room a record
// may take of it (see Send_capacity_3270).
constexpr int SEND_BUFFER_3270_SIZE = 5941;
extern BYTE Send_buffer_3270[SEND_BUFFER_3270_SIZE];

// ---- Lifecycle
int Init_3270_layer(int argument_count, char** arguments);
bool Setup_3270_session(int index);
void Shutdown_3270_session(int index);
void Reset_3270_session(int index);
void Clear_3270_display(int index);
Session3270* Get_3270_session(int index);

// Rows, columns and rows x columns of the session's presentation space
// (24 x 80, or 27 x 132 in the alternate size); 24 x 80 without a record.
// Inline: the parser asks for them per record and the keys per keystroke.
inline int Rows_3270(const Session3270& session) { return session.alternate_size ? 27 : 24; }
inline int Columns_3270(const Session3270& session) { return session.alternate_size ? 132 : 80; }
inline int Total_3270(const Session3270& session) { return Rows_3270(session) * Columns_3270(session); }

// ---- State
bool Is_3270_input_inhibited(int index);
void Lock_3270_keyboard(int index);
void Unlock_3270_keyboard(int index, bool both);
bool Did_3270_cursor_leave_field(int index);
BYTE Get_3270_last_key(int index);
void Set_3270_bound_state(int index, bool bound);
bool Get_3270_right_to_left(int index);
void Note_3270_feature_hit(int code);

// ---- Addresses. Mode 0: the 12/14-bit codes of the data stream; mode 1:
// plain big-endian. An invalid code (top bits 10) gives 0xFFFF, which every
// caller refuses as out of range.
constexpr WORD ADDRESS3270_INVALID = 0xFFFF;
WORD Decode_3270_address(const BYTE* bytes, int mode);
void Encode_3270_address(int mode, BYTE* destination, WORD address);
// A field attribute as the data stream carries it: its six low bits in the
// graphic code of the address table.
BYTE Encode_3270_field_attribute(BYTE stored);

// ---- Field search and queries
BYTE Find_3270_attribute_before(int index, WORD* position);
WORD Find_3270_attribute_position(int index, WORD position);
bool Find_next_3270_field(int index, WORD* position, bool forward, int kind);
bool Has_3270_input_field(int index);
bool Is_3270_screen_formatted(int index);
bool Is_3270_cursor_in_input_field(int index);
bool Is_3270_cursor_in_first_field(int index);
bool Is_3270_trigger_field(int index);
// False without a record or when the text would run past the buffer.
bool Compare_3270_screen_text(int index, const char* text, int length, int row, int column);
bool Next_3270_field_starts_with_asterisk(int index);

// ---- Interface for the terminal core, reformatter and voice bridge
// A position outside the presentation space is refused.
void Set_3270_cursor(int index, int row, int column);
bool Get_3270_input_field(int index, int n, BYTE* row, BYTE* column, WORD* length, WORD* attribute);
bool Put_3270_field_text(int index, int n, const char* text);
bool Move_3270_cursor_to_field(int index, int row, int column, bool move_cursor);

// ---- Buffer-editing helpers
void Reset_3270_modified_flags(int index, bool clear_unprotected);
void Fill_3270_range(int index, int start, int end, BYTE character, bool unprotected_only);
void Erase_3270_unprotected_to_address(int index, WORD address);
WORD Move_3270_cursor(int index, WORD key);
void Shift_3270_field_right(int index);
void Shift_3270_field_left(int index);
bool Tab_3270_cursor(int index, bool forward, int kind);
bool New_line_3270_cursor(int index);
void Erase_3270_to_end_of_field(int index);

// ---- Host data (data_stream.cpp). end_of_record: the block ends a Telnet
// record; defer_completion: the connection layer holds more of the same
// screen, so the screen-completion step waits; header_possible: a TN3270E
// header may lead the record (false for an embedded stream).
void Parse_3270_data_stream(int index, const BYTE* data, WORD length, bool end_of_record, bool defer_completion,
                            bool header_possible);
void Apply_3270_attribute_mapping(BYTE* character, BYTE* attribute, BYTE* highlight);

// ---- Replies, screen completion and keys (inbound.cpp, keys.cpp)
// The bytes of one outbound record the session's link takes in one piece,
// less room for the TN3270E header; never below SEND_FLOOR_3270.
constexpr int SEND_FLOOR_3270 = 64;
int Send_capacity_3270(int index);
void Send_3270_record(int index, int length, bool end_of_record, const BYTE* data);
bool Send_3270_aid(int index, BYTE aid);
void Send_3270_buffer(int index, int mode);
bool Build_3270_query_reply(int index, BYTE qcode, BYTE* buffer, int* length, int capacity, bool monochrome);
void Send_3270_query_reply(int index, const BYTE* qcodes, int count);
void Complete_3270_screen(int index);
// True when the key sent data to the host. flag: auto-enter allowed.
bool Handle_3270_key(int index, WORD key, int flag);
void Type_3270_char(int index, BYTE character);

// Tests: frees every record.
void Reset_ibm3270_services();
