// The 3270 session table: set-up, reset and shut-down of each session's
// record, the keyboard-lock and bound state, and the 12/14-bit buffer
// address codes. Called by the terminal core through the emulation port and
// by the other 3270 stages; knows no socket and draws nothing itself.

#include "emulation/ibm3270/ibm3270_services.h"

#include "emulation/ibm3270/ibm3270_internal.h"
#include "emulation/ibm3270/orders_3270.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/byte_io.h"
#include "session/device_port.h"
#include "session/host_link_record.h"
#include "session/session_state.h"

#include <algorithm>
#include <iterator>
#include <new>

// Owns the 3270 session records, one heap-allocated record per slot, and the state changes made to
// them. Setup_3270_session needs an empty slot and an existing Session_table entry; after that,
// callers reach the record through Get_3270_session, which gives null for an empty slot. Resetting
// and changing the bound state both go through Clear_3270_display, and the keyboard lock is kept
// as bits in state_flags. The scanner and insert-mode requests are held once for all sessions, not
// per record. The address functions at the end touch no session.
Session3270* Sessions_3270[IBM3270_SESSIONS] = {};

namespace {

// Between screens and keys; Reset_ibm3270_services puts it back.
Ibm3270RequestState requests;

constexpr DWORD LOG_3270_MEMORY = LOG_3270 | LOG_MEMORY;

// The 3270 set-up rewrites the record mode (the 5250 record layer tests for 1 and 2).
constexpr int RECORD_MODE_3270 = 3;

// Terminal-type indexes of the connection layer's table, 10-17.
constexpr int TERM_3279_5_E = 10;
constexpr int TERM_3278_5_E = 11;
constexpr int TERM_3279_2_E = 12;
constexpr int TERM_3278_2_E = 13;
constexpr int TERM_3279_5 = 14;
constexpr int TERM_3278_5 = 15;
constexpr int TERM_3279_2 = 16;
constexpr int TERM_3278_2 = 17;

BYTE right_to_left_memory[IBM3270_SESSIONS] = {};

bool valid_index(int index) { return index >= 0 && index < IBM3270_SESSIONS; }

// Gives -1 when there is no telnet session, which matches no terminal type: model_byte then
// answers 3 and Is_3270_model5_type false.
int terminal_type(int index) {
    const TelnetSession* telnet = Get_telnet_session(index);
    return telnet ? telnet->term_type : -1;
}

// The code separates the terminal families, not the screen sizes: both sizes of a family share a
// value, so the larger size has to be asked for through Is_3270_model5_type.
BYTE model_byte(int type) {
    switch (type) {
        case TERM_3278_5_E:
        case TERM_3278_2_E: return 2;
        case TERM_3279_5:
        case TERM_3279_2: return 1;
        case TERM_3278_5:
        case TERM_3278_2: return 0;
        default: return 3;  // the 3279 "-E" types and any other
    }
}

// Keeps the code page the builder returns, because Rebuild_3270_tables_if_needed compares against
// it to decide whether the tables are out of date.
void build_tables(int index, Session3270& s) {
    s.server_code_page = SessionBuildTranslationTables(index, s.host_to_display, Ebcdic_tables().E2A,
                                                       s.display_to_host, Ebcdic_tables().A2E,
                                                       s.host_to_display_flags, s.display_to_host_flags);
}

}  // namespace

bool Is_3270_model5_type(int index) {
    const int type = terminal_type(index);
    return type == TERM_3279_5_E || type == TERM_3278_5_E || type == TERM_3279_5 || type == TERM_3278_5;
}

void Rebuild_3270_tables_if_needed(int index, Session3270& s) {
    if (SessionGetServerCodePage(index) != s.server_code_page) build_tables(index, s);
}

// Frees every record, so pointers obtained earlier become invalid. Session_table entries are left
// alone, unlike in Shutdown_3270_session. On the first call the slots are null and the deletes do
// nothing.
int Init_3270_layer(int, char**) {
    for (int i = 0; i < IBM3270_SESSIONS; ++i) {
        delete Sessions_3270[i];
        Sessions_3270[i] = nullptr;
        right_to_left_memory[i] = 0;
    }
    return 0;
}

bool Setup_3270_session(int index) {
    // An occupied slot is refused, since overwriting the pointer would leak the record and lose
    // its state.
    if (!valid_index(index) || Sessions_3270[index] || !Session_table[index]) {
        LogLine(3, LOG_3270, "3270: Invalid request, Unable to setup session %d", index);
        return false;
    }
    Session3270* s = new (std::nothrow) Session3270();
    if (!s) {
        LogLine(3, LOG_3270_MEMORY, "3270: Out of memory, Unable to setup session %d", index);
        return false;
    }
    // The record must be in the table before Reset_3270_session runs, because that function looks
    // it up by index.
    Sessions_3270[index] = s;
    // Reset_3270_session doesn't set these two flags or the model, so a later reset leaves them as
    // they are.
    s->inbound_record_start = 1;
    s->outbound_record_start = 1;
    s->model = model_byte(terminal_type(index));
    SessionRecord* record = Session_table[index];
    record->emulation_type = EMULATION_3270;
    record->record_mode = RECORD_MODE_3270;
    record->setup_word = 1;
    // Insert mode is shared, so setting up one session replaces the value for all of them.
    Set_3270_insert_mode(Get_3270_right_to_left(index));
    Reset_3270_session(index);
    LogLine(0, LOG_3270, "Set up 3270 session, index %d", index);
    return true;
}

void Shutdown_3270_session(int index) {
    if (!valid_index(index) || !Sessions_3270[index]) {
        LogLine(3, LOG_3270, "3270: Invalid request, Unable to shutdown session %d", index);
        return;
    }
    // Has to come before the delete, as it finds the record through the table.
    Clear_3270_display(index);
    delete Sessions_3270[index];
    Sessions_3270[index] = nullptr;
    // The general session record may already be gone, hence the test.
    if (Session_table[index]) Session_table[index]->emulation_type = EMULATION_NONE;
    LogLine(0, LOG_3270, "Shut down 3270 session, index %d", index);
}

// Returns a live session to the start of a data stream without reallocating it. The bound flag
// survives, as only the two lock bits and the left-field bit are removed.
void Reset_3270_session(int index) {
    Session3270* s = valid_index(index) ? Sessions_3270[index] : nullptr;
    if (!s) {
        LogLine(3, LOG_3270, "3270: Invalid request, Unable to initialize session %d", index);
        return;
    }
    if (Session_table[index]) Session_table[index]->host_state = 0;
    Clear_3270_display(index);
    // Held bytes are the unfinished part of an item, and parse_state says how to continue with
    // them, so the two must be reset together.
    s->held_data.clear();
    s->header_held_length = 0;
    s->dropping_record = 0;
    s->sscp_lu = 0;
    s->parse_state = PARSE3270_COMMAND;
    s->wcc = 0;
    s->last_aid = AID_NONE;
    s->state_flags &= static_cast<WORD>(~(SF3270_AWAITING_HOST | SF3270_SYSTEM_LOCK | SF3270_LEFT_FIELD));
    build_tables(index, *s);
}

// Fills the whole planes, not just rows x columns, so nothing old appears if the screen size
// changes. With the attributes at zero the screen has no fields. The validation plane and the
// flags are kept, and a caller that wants a repaint must ask for it.
void Clear_3270_display(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    LogLine(0, LOG_3270, "Clearing the display for session %d", index);
    std::fill(std::begin(s->characters), std::end(s->characters), BYTE{0});
    std::fill(std::begin(s->attributes), std::end(s->attributes), BYTE{0});
    s->cursor = 0;
    s->buffer_address = 0;
    s->input_start = 0;
}

// An index that is too large is logged, while a negative one or an empty slot gives null silently.
// Callers must test the result.
Session3270* Get_3270_session(int index) {
    if (index >= IBM3270_SESSIONS) {
        LogLine(3, LOG_3270, "Error: request for 3270 session %d", index);
        return nullptr;
    }
    return index >= 0 ? Sessions_3270[index] : nullptr;
}


bool Is_3270_input_inhibited(int index) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return false;
    const SessionRecord* record = Session_record(index);
    // Either lock bit is enough, and so is a message still waiting for acknowledgement, which
    // Unlock_3270_keyboard doesn't clear.
    return (s->state_flags & (SF3270_AWAITING_HOST | SF3270_SYSTEM_LOCK)) || (record && record->message_ack_required);
}

void Lock_3270_keyboard(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    s->state_flags |= SF3270_AWAITING_HOST | SF3270_SYSTEM_LOCK;
    // The configuration has no keep-scanner-on-while-locked setting yet.
    Devices().Turn_scanner_off(0);
}

// With both false the system lock stays, so input can remain inhibited after this call.
void Unlock_3270_keyboard(int index, bool both) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    s->state_flags &= static_cast<WORD>(~SF3270_AWAITING_HOST);
    if (both) s->state_flags &= static_cast<WORD>(~SF3270_SYSTEM_LOCK);
}

bool Did_3270_cursor_leave_field(int index) {
    const Session3270* s = Get_3270_session(index);
    return s && (s->state_flags & SF3270_LEFT_FIELD);
}

BYTE Get_3270_last_key(int index) {
    const Session3270* s = Get_3270_session(index);
    return s ? s->last_key : 0;
}

void Set_3270_bound_state(int index, bool bound) {
    Session3270* s = Get_3270_session(index);
    // Leaving early when nothing changes matters, because the code below wipes the screen in
    // either direction.
    if (!s || bound == ((s->state_flags & SF3270_BOUND) != 0)) return;
    LogLine(0, LOG_3270, "Treating 3270 Session %u as %s", static_cast<unsigned>(index), bound ? "Bound" : "Unbound");
    Clear_3270_display(index);
    if (bound) s->state_flags |= SF3270_BOUND;
    else s->state_flags &= static_cast<WORD>(~SF3270_BOUND);
    if (index == Current_session) Redisplay_needed = 1;
}

bool Get_3270_right_to_left(int index) {
    if (!valid_index(index)) return false;
    // The configuration has no 3270 right-to-left setting yet: the code page decides.
    const bool result = SessionIsRightToLeft(index);
    if (static_cast<BYTE>(result) != right_to_left_memory[index]) right_to_left_memory[index] = result;
    return result;
}

void Note_3270_feature_hit(int code) { LogLine(2, LOG_3270, "@@ Hit feature, code %d", code); }

// ---- Buffer addresses

namespace {

// The 3270 translation of a 6-bit value into a graphic byte.
constexpr BYTE ADDRESS_CODES[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

}  // namespace

// Reads two bytes. In modes other than 1 the top two bits of the first byte choose the form: 01
// and 11 carry six address bits per byte, 00 a plain binary number. C1 50 gives 1 << 6 | 10h = 80,
// the start of the second row on 80 columns. The result isn't checked against the screen size.
WORD Decode_3270_address(const BYTE* bytes, int mode) {
    if (mode == 1) return Get_u16be(bytes);
    switch (bytes[0] & 0xC0) {
        case 0x40:
        case 0xC0: return static_cast<WORD>((bytes[0] & 0x3F) << 6 | (bytes[1] & 0x3F));
        case 0x00: return Get_u16be(bytes);
        default:
            // The reserved form (top bits 10): refused by every caller like an
            // out-of-range address, rather than taken as the top left.
            LogLine(3, LOG_3270, "Error:  Invalid address header!  (%04Xh)", Get_u16be(bytes));
            return ADDRESS3270_INVALID;
    }
}

// Only the low six bits are sent; the table supplies the top two, so 20h becomes 60h.
BYTE Encode_3270_field_attribute(BYTE stored) { return ADDRESS_CODES[stored & 0x3F]; }

// Mode 0 has room for 12 bits, so addresses above 4095 lose their upper part; 27 x 132 = 3564
// positions fit. Address 80 becomes C1 50 in mode 0 and 00 50 in mode 1.
void Encode_3270_address(int mode, BYTE* destination, WORD address) {
    if (mode == 0) {
        destination[0] = ADDRESS_CODES[(address >> 6) & 0x3F];
        destination[1] = ADDRESS_CODES[address & 0x3F];
    } else if (mode == 1) {
        destination[0] = static_cast<BYTE>(address >> 8);
        destination[1] = static_cast<BYTE>(address);
    } else {
        // Both bytes are written even for an unknown mode, so the caller's buffer holds defined
        // values.
        destination[0] = 0;
        destination[1] = 0;
        LogLine(3, LOG_3270, "Error: unknown address format in build!");
        return;
    }
    LogLine(0, LOG_3270, "      Built Address from %04Xh, to %02Xh, %02Xh", address, destination[0], destination[1]);
}

void Reset_ibm3270_services() {
    Init_3270_layer(0, nullptr);
    requests = {};
}

// The reference is to the live state, so later requests show through it; copy it to keep a
// snapshot.
const Ibm3270RequestState& Ibm3270_request_state() { return requests; }

void Set_3270_scanner_request(BYTE off, BYTE forward) {
    requests.scanner_off = off;
    requests.scanner_forward = forward;
}

void Set_3270_insert_mode(bool on) { requests.insert_mode = on ? 1 : 0; }
