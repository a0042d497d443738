// Replies to the host (see ds5250_replies.h). The saved screen comes back
// from the host in a Restore Screen, so on the way in it is outside input
// like any other: every value of its state block and every field entry is
// checked against the screen before it is used, and a restore that does not
// add up clears the screen instead.
#include "emulation/ibm5250/ds5250_replies.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/field_checks.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/byte_io.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/reformatter_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

namespace {

// Positions in the outbound buffer count from its start, while Send_5250_data takes a length
// without this header, so each sender passes its end position minus DATA_OFFSET.
constexpr int DATA_OFFSET = 10;  // the record header comes first
constexpr SHORT NOT_CONNECTED_ERROR = 30;
// Display codes of a signed-numeric field's sign and of the digits.
constexpr BYTE SIGN_MINUS = 0x2D;
constexpr BYTE DIGIT_ZERO = 0x30;
constexpr BYTE DIGIT_ONE = 0x31;
constexpr BYTE DIGIT_NINE = 0x39;
// The display code whose host form is the negative-zoned zero, and the
// distance from a digit to its negative-zoned form's display code.
constexpr BYTE NEGATIVE_ZERO = 0x7D;
// The digit 1 (0x31) becomes 0x4A and 9 (0x39) becomes 0x52. Zero does not fit this step, which is
// why NEGATIVE_ZERO stands apart.
constexpr BYTE NEGATIVE_DIGIT_STEP = 25;

// A true result means the read must not be answered. The callers test it before they change
// read_type, so a refused read leaves the screen's read state as it was.
bool read_refused(const Screen5250& screen, const char* what) {
    if (!(screen.ss_message_state || screen.error_state || screen.system_request_state)) return false;
    LogLine(3, LOG_5250, "%s", what);
    LogLine(0, LOG_5250, "In SS Message, Error or System Request State");
    return true;
}

// One display cell as the host byte it stands for; shift bytes and the cells
// of a double-byte run go unchanged.
BYTE host_byte(const DataStream5250& stream, BYTE cell, bool& in_run) {
    // in_run belongs to the caller and carries the shift state from one cell to the next. It must
    // start false for each field or screen, and the cells must be passed in order, or double-byte
    // cells would be translated as single ones.
    if (cell == SHIFT_OUT_BYTE) {
        in_run = true;
        return cell;
    }
    if (cell == SHIFT_IN_BYTE) {
        in_run = false;
        return cell;
    }
    // An empty cell stays zero here. Append_5250_field_data has turned empty cells into blanks
    // before it calls, while a screen read sends them as zeros.
    if (in_run || cell == 0) return cell;
    return stream.display_to_host[cell];
}

// A session without a record counts as not connected. Send_5250_aid_only makes the same test in
// its opposite form, host_state <= 2, so the two must change together.
bool connected(const Screen5250& screen) {
    const SessionRecord* record = Session_record(screen.session_index);
    return record && record->host_state >= 3;
}

// The error code is set whether or not a connection attempt can be started; the link entry is
// optional and is tested before the call.
void not_connected(Screen5250& screen) {
    screen.operator_error_code = NOT_CONNECTED_ERROR;
    if (Host_link().ConnectSessionOnDemand) Host_link().ConnectSessionOnDemand(screen.session_index);
}

// Every loop over the field table here takes its bound from this clamp, so a count outside the
// table's size cannot index past the entries.
int field_count(const Screen5250& screen) { return std::clamp<int>(screen.field_count, 0, IBM5250_FIELD_LIMIT); }

// Field data go with the AID unless its command-key switch says not, or it
// is one of the keys that never carry data.
bool data_included(const Screen5250& screen, BYTE aid) {
    // Each switch byte covers eight function keys, the lowest key in bit 0, and a set bit means no
    // data. AID 0x33 tests bit 2 of key_switches[2]. The middle byte serves two AID ranges:
    // 0x39-0x3C use bits 0-3 and 0xB1-0xB4 bits 4-7, hence the subtraction of 0xAD (0xB1 - 0xAD =
    // 4).
    auto bit = [](BYTE switches, int n) { return (switches >> n) & 1; };
    if (aid >= 0x31 && aid <= 0x38) return !bit(screen.key_switches[2], aid - 0x31);
    if (aid >= 0x39 && aid <= 0x3C) return !bit(screen.key_switches[1], aid - 0x39);
    if (aid >= 0xB1 && aid <= 0xB4) return !bit(screen.key_switches[1], aid - 0xAD);
    if (aid >= 0xB5 && aid <= 0xBC) return !bit(screen.key_switches[0], aid - 0xB5);
    if (aid == AID_HELP || aid == AID_PRINT || aid == AID_CLEAR || aid == AID_RECORD_BACKSPACE) return false;
    // When no field was modified, a Read Immediate is answered with the cursor address and AID
    // alone.
    if (aid == AID_READ_IMMEDIATE && screen.read_type == READ_INPUT_FIELDS && !screen.modified) return false;
    return true;
}

// Visits the fields in inbound order: table order, or from the resequence
// start field along the resequence bytes. `visit` gets each field number.
template <typename Visit>
void walk_fields(Screen5250& screen, Visit visit) {
    // With three fields, a start field of 2 and resequence bytes 3 in field 2, 1 in field 3 and an
    // end mark in field 1, the visits run 2, 3, 1. The bytes hold 1-based numbers; visit receives
    // 0-based ones.
    const int count = field_count(screen);
    if (count == 0) return;
    // A start field of 0 or beyond the table selects plain table order. A restored screen may
    // carry such a value, since load_state_block does not check it.
    const bool resequence = screen.resequence_start_field >= 1 && screen.resequence_start_field <= count;
    std::vector<BYTE> visited;
    int f = 0;
    if (resequence) {
        f = screen.resequence_start_field - 1;
        LogLine(1, LOG_5250, "Resequence field - Start with field %d", screen.resequence_start_field);
        visited.assign(static_cast<std::size_t>(count), 0);
    }
    while (f >= 0 && f < count) {
        if (resequence && visited[static_cast<std::size_t>(f)]) {
            LogLine(3, LOG_5250, "In an endless resequence loop with field %d", f + 1);
            return;
        }
        visit(f);
        const BYTE next = screen.fields[f].resequence;
        if (!resequence || next == 0) {
            ++f;
            continue;
        }
        visited[static_cast<std::size_t>(f)] = 1;
        // The end marks are tested before the comparison with count, so that a mark larger than
        // the table is not logged as a bad field number.
        if (next == RESEQUENCE_END_1 || next == RESEQUENCE_END_2) return;
        if (next > count) {
            LogLine(3, LOG_5250, "Resequence byte %d names no field (%d defined); inbound data end there", next, count);
            return;
        }
        LogLine(1, LOG_5250, "Resequence next field to %d", next);
        f = next - 1;
    }
}

// The current field's attribute says "non-display" (the low three bits of
// its offset from the first attribute all set).
bool non_display_field(const Screen5250& screen) {
    // The cast keeps the difference within a byte, so offsets 7, 15, 23 and 31 from the first
    // attribute all qualify. The answer depends on the screen's current field, which must be the
    // one being sent.
    return (static_cast<BYTE>(Find_5250_field_attribute(screen) - First_5250_attribute) & 0x07) == 0x07;
}

// Returns the position after the three bytes written, where field data begin. The cursor is kept
// 0-based and sent 1-based, so column index 79 goes out as 80.
int write_cursor_and_aid(const Screen5250& screen, BYTE aid) {
    int n = DATA_OFFSET;
    Outbound_buffer[n++] = static_cast<BYTE>(screen.cursor_row + 1);
    Outbound_buffer[n++] = static_cast<BYTE>(screen.cursor_column + 1);
    Outbound_buffer[n++] = aid;
    return n;
}

// ---- Saved-screen state block: the screen record's state before the
// presentation space, big-endian, at fixed offsets; the rest is zero.
namespace state {
// These offsets are the layout of data the host stores and hands back, so moving one makes screens
// already saved unreadable. The session index, the input and device-ID field counts and the field
// start are written but not loaded; the counts and the start are worked out again from the
// restored entries.
constexpr int SESSION_INDEX = 0;       // 2
constexpr int CONTROL_BYTE_2 = 2;      // 1
constexpr int WRITE_POSITION = 3;      // 2
constexpr int READ_TYPE = 5;           // 1
constexpr int RESEQUENCE_START = 6;    // 1
constexpr int ERROR_ROW = 7;           // 1
constexpr int KEY_SWITCHES = 8;        // 3
constexpr int ERROR_ROW_FROM_HEADER = 11;
constexpr int OPERATOR_ERROR = 12;     // 2, signed
constexpr int CURRENT_FIELD = 14;      // 2, signed
constexpr int CURSOR_ROW = 16;         // 2 each: cursor, Insert Cursor, saved cursor
constexpr int CURSOR_COLUMN = 18;
constexpr int INSERT_CURSOR_ROW = 20;
constexpr int INSERT_CURSOR_COLUMN = 22;
constexpr int SAVED_CURSOR_ROW = 24;
constexpr int SAVED_CURSOR_COLUMN = 26;
constexpr int INPUT_FIELD_COUNT = 28;  // 2 each
constexpr int DEVICE_ID_FIELD_COUNT = 30;
constexpr int FIELD_COUNT = 32;
constexpr int POSITION_IN_FIELD = 34;
// The order is the one flag_slot lists. load_state_block also reads the last of them, alternate
// size, directly at FLAGS + 9, so reordering the list means changing that offset too.
constexpr int FLAGS = 36;              // 10 one-byte flags, in the record's order
constexpr int FLAG_COUNT = 10;
constexpr int FIELD_START = 46;        // 2
constexpr int SAVED_LINE = 48;         // 132
constexpr int NEGATIVE_RESPONSE = 180; // 4
constexpr int END = 184;
// 48 + 132 = 180: the saved line must fill the gap up to the next value exactly, because it is
// copied with the maximum column count.
static_assert(SAVED_LINE + IBM5250_MAX_COLUMNS == NEGATIVE_RESPONSE);
static_assert(END <= SAVED_STATE_BLOCK_SIZE);
}  // namespace state

// Sign extension turns 0xFFFF into -1, so the range checks reject it as negative instead of seeing
// 65535.
int get16_signed(const BYTE* p) { return static_cast<SHORT>(Get_u16be(p)); }

// Saving and loading both go through this list, which keeps the two orders alike. n must be below
// FLAG_COUNT; it is not checked.
BYTE* flag_slot(Screen5250& screen, int n) {
    BYTE* flags[state::FLAG_COUNT] = {&screen.error_state,  &screen.system_request_state, &screen.ss_message_state,
                                      &screen.modified,     &screen.insert_mode,          &screen.help_shown,
                                      &screen.cursor_in_input_field, &screen.field_keyed, &screen.write_wrapped,
                                      &screen.alternate_size};
    return flags[n];
}

void write_state_block(const Screen5250& screen, BYTE* out) {
    // The caller passes an uninitialised array, and the block is larger than the values stored in
    // it. Without the clearing, stray memory would be sent to the host.
    std::memset(out, 0, SAVED_STATE_BLOCK_SIZE);
    Put_u16be(out + state::SESSION_INDEX, screen.session_index);
    out[state::CONTROL_BYTE_2] = screen.control_byte_2;
    Put_u16be(out + state::WRITE_POSITION, screen.write_position);
    out[state::READ_TYPE] = static_cast<BYTE>(screen.read_type);
    out[state::RESEQUENCE_START] = screen.resequence_start_field;
    out[state::ERROR_ROW] = screen.error_row;
    std::memcpy(out + state::KEY_SWITCHES, screen.key_switches, 3);
    out[state::ERROR_ROW_FROM_HEADER] = screen.error_row_from_header;
    Put_u16be(out + state::OPERATOR_ERROR, screen.operator_error_code);
    Put_u16be(out + state::CURRENT_FIELD, screen.current_field);
    Put_u16be(out + state::CURSOR_ROW, screen.cursor_row);
    Put_u16be(out + state::CURSOR_COLUMN, screen.cursor_column);
    Put_u16be(out + state::INSERT_CURSOR_ROW, screen.insert_cursor_row);
    Put_u16be(out + state::INSERT_CURSOR_COLUMN, screen.insert_cursor_column);
    Put_u16be(out + state::SAVED_CURSOR_ROW, screen.saved_cursor_row);
    Put_u16be(out + state::SAVED_CURSOR_COLUMN, screen.saved_cursor_column);
    Put_u16be(out + state::INPUT_FIELD_COUNT, screen.input_field_count);
    Put_u16be(out + state::DEVICE_ID_FIELD_COUNT, screen.device_id_field_count);
    Put_u16be(out + state::FIELD_COUNT, screen.field_count);
    Put_u16be(out + state::POSITION_IN_FIELD, screen.position_in_field);
    // flag_slot needs a writable record because the restore uses it too; here the flags are just
    // read through it.
    Screen5250& s = const_cast<Screen5250&>(screen);
    for (int n = 0; n < state::FLAG_COUNT; ++n) out[state::FLAGS + n] = *flag_slot(s, n);
    Put_u16be(out + state::FIELD_START, screen.field_start);
    std::memcpy(out + state::SAVED_LINE, screen.saved_line, IBM5250_MAX_COLUMNS);
    std::memcpy(out + state::NEGATIVE_RESPONSE, screen.pending_negative_response, 4);
}

// The state a restore carries until its field entries are in.
struct RestoreTarget {
    // The count announced by the state block. screen.field_count grows as entries arrive, so the
    // expected total has to be held separately.
    int field_count = 0;
    int previous_end = 0;  // cell after the last entry restored (entries ascend)
};
// One slot per session, because a restore may span several pieces of a record. load_state_block
// fills it, add_restored_entry moves previous_end on, and finish_restore reads the count.
RestoreTarget restore_target[IBM5250_SESSIONS];

bool wide_terminal(int index) {
    const TelnetSession* telnet = Get_telnet_session(index);
    return telnet && Is_wide_5250_terminal_type(telnet->term_type);
}

// Checks a state block from the host and loads it into the screen; false
// (nothing changed) when a value cannot be right for this screen.
bool load_state_block(int index, Screen5250& screen, const BYTE* in) {
    // The screen size follows from this flag, so it is judged first; the cursor, error row and
    // write position are then checked against that size and not against the size now in use.
    const BYTE alternate = in[state::FLAGS + 9];
    if (alternate > 1 || (alternate && !wide_terminal(index))) {
        LogLine(3, LOG_5250, "Restore screen state: alternate size %d not valid for this terminal type", alternate);
        return false;
    }
    // A scratch record gives the rows and columns for the new size without changing the live
    // screen, which must stay untouched if the block is refused.
    Screen5250 probe;
    probe.alternate_size = alternate;
    const int rows = Rows_5250(probe);
    const int columns = Columns_5250(probe);
    const int cells = rows * columns;
    const int fields = get16_signed(in + state::FIELD_COUNT);
    auto row_ok = [&](int v) { return v >= 0 && v < rows; };
    auto column_ok = [&](int v) { return v >= 0 && v < columns; };
    const int operator_error = get16_signed(in + state::OPERATOR_ERROR);
    const int current = get16_signed(in + state::CURRENT_FIELD);
    static constexpr BYTE NONE[4] = {};
    // The first value found wrong is named in the log and ends the checks. Current field 0 passes
    // even when there are no fields; with five fields, 0 to 4 pass.
    const char* fault = nullptr;
    if (fields < 0 || fields > IBM5250_FIELD_LIMIT) fault = "field count";
    else if (!row_ok(get16_signed(in + state::CURSOR_ROW)) || !column_ok(get16_signed(in + state::CURSOR_COLUMN)))
        fault = "cursor";
    else if (!row_ok(get16_signed(in + state::INSERT_CURSOR_ROW)) ||
             !column_ok(get16_signed(in + state::INSERT_CURSOR_COLUMN)))
        fault = "Insert Cursor";
    else if (!row_ok(get16_signed(in + state::SAVED_CURSOR_ROW)) ||
             !column_ok(get16_signed(in + state::SAVED_CURSOR_COLUMN)))
        fault = "saved cursor";
    else if (!row_ok(in[state::ERROR_ROW])) fault = "error row";
    else if (current < 0 || current >= std::max(fields, 1)) fault = "current field";
    else if (Get_u16be(in + state::WRITE_POSITION) >= cells) fault = "write position";
    else if (in[state::READ_TYPE] > READ_SCREEN) fault = "read type";
    else if (operator_error < NO_OPERATOR_ERROR || operator_error > 0x7FFF) fault = "operator error";
    else if (std::memcmp(in + state::NEGATIVE_RESPONSE, NONE, 4) != 0 &&
             std::memcmp(in + state::NEGATIVE_RESPONSE, NEGATIVE_RESPONSE_INVALID_COMMAND, 4) != 0)
        fault = "pending negative response";
    // Flags must be 0 or 1. This covers the alternate size again, harmlessly, since it passed the
    // same test above.
    for (int n = 0; !fault && n < state::FLAG_COUNT; ++n)
        if (in[state::FLAGS + n] > 1) fault = "flag";
    if (fault) {
        LogLine(3, LOG_5250, "Restore screen state block refused: invalid %s", fault);
        return false;
    }
    // Nothing below can fail. A new check belongs above this point, or a refused block would leave
    // the screen half changed.
    screen.control_byte_2 = in[state::CONTROL_BYTE_2];
    screen.write_position = Get_u16be(in + state::WRITE_POSITION);
    screen.read_type = in[state::READ_TYPE];
    screen.resequence_start_field = in[state::RESEQUENCE_START];
    screen.error_row = in[state::ERROR_ROW];
    std::memcpy(screen.key_switches, in + state::KEY_SWITCHES, 3);
    screen.error_row_from_header = in[state::ERROR_ROW_FROM_HEADER] ? 1 : 0;
    screen.operator_error_code = static_cast<SHORT>(operator_error);
    screen.current_field = static_cast<SHORT>(current);
    screen.cursor_row = static_cast<SHORT>(get16_signed(in + state::CURSOR_ROW));
    screen.cursor_column = static_cast<SHORT>(get16_signed(in + state::CURSOR_COLUMN));
    screen.insert_cursor_row = static_cast<SHORT>(get16_signed(in + state::INSERT_CURSOR_ROW));
    screen.insert_cursor_column = static_cast<SHORT>(get16_signed(in + state::INSERT_CURSOR_COLUMN));
    screen.saved_cursor_row = static_cast<SHORT>(get16_signed(in + state::SAVED_CURSOR_ROW));
    screen.saved_cursor_column = static_cast<SHORT>(get16_signed(in + state::SAVED_CURSOR_COLUMN));
    // This cannot be judged yet, because the current field's length arrives with the entries.
    // finish_restore sets it to 0 when it lies beyond that field.
    screen.position_in_field = static_cast<WORD>(Get_u16be(in + state::POSITION_IN_FIELD));
    // This also switches the screen to the restored size, so from here on Rows_5250 and
    // Columns_5250 answer for the new screen.
    for (int n = 0; n < state::FLAG_COUNT; ++n) *flag_slot(screen, n) = in[state::FLAGS + n];
    std::memcpy(screen.saved_line, in + state::SAVED_LINE, IBM5250_MAX_COLUMNS);
    std::memcpy(screen.pending_negative_response, in + state::NEGATIVE_RESPONSE, 4);
    // The entries come after the screen; until then the table is empty and
    // the counts are derived from the entries as they arrive.
    screen.field_count = 0;
    // add_restored_entry counts these up again from the format words and control bytes, so the
    // counts cannot disagree with the table.
    screen.input_field_count = 0;
    screen.device_id_field_count = 0;
    screen.field_start = 0;
    // previous_end starts at 0, which makes cell 1 the first place a field can begin; cell 0 is
    // left for its attribute.
    restore_target[index] = RestoreTarget{fields, 0};
    return true;
}

// These flags say which stage a restore has reached between pieces. With them clear, the next
// Restore_5250_screen call expects a state block first.
void clear_restore_flags(DataStream5250& stream) {
    stream.restore_in_progress = 0;
    stream.restoring_display = 0;
    stream.restoring_fields = 0;
    stream.restored_field_count = 0;
}

// A restore that cannot be completed: the screen is cleared and the rest of
// the record dropped (it is screen data, not commands).
void abandon_restore(int index, Screen5250& screen, DataStream5250& stream) {
    LogLine(3, LOG_5250, "Restore screen abandoned; the screen is cleared");
    // The states that would refuse Clear Unit came from the restore itself.
    screen.ss_message_state = 0;
    // Both states must be zero before Clear_5250_unit is called, or the clear could be refused and
    // the half-restored screen would remain.
    screen.error_state = 0;
    Clear_5250_unit(screen, 0);
    clear_restore_flags(stream);
    stream.discarding = 1;
    // The host gets the same response as after a completed restore, so a failed one does not leave
    // it without an answer.
    Transmit_dspt_response(index, 0, DSPT_OP_RESTORE_SCREEN, nullptr, 0);
}

// Keeps unescaped bytes for the next piece, escaped again as they came.
void keep_for_next_piece(int index, const std::vector<BYTE>& bytes, std::size_t from, bool held) {
    // The next call unescapes its whole input, so the kept bytes must be in wire form: a plain
    // 0xFF goes back to its two-byte pair. A lone escape whose partner has not come is added last,
    // where the partner will follow it.
    std::vector<BYTE> tail = Escape_5250_save_data(bytes.data() + from, static_cast<int>(bytes.size() - from));
    if (held) tail.push_back(SAVE_ESCAPE);
    Save_5250_partial_data(index, tail.data(), static_cast<int>(tail.size()));
}

void finish_restore(int index, Screen5250& screen, DataStream5250& stream) {
    // The entries have all been read by now, so this count equals the number add_restored_entry
    // stored.
    const int count = restore_target[index].field_count;
    screen.field_count = static_cast<SHORT>(count);
    const int columns = Columns_5250(screen);
    if (count > 0) {
        // load_state_block checked current_field against this same count, so the index lies within
        // the restored entries.
        const Field5250& current = screen.fields[screen.current_field];
        screen.field_start = current.row * columns + current.column;
        if (screen.position_in_field >= current.length) screen.position_in_field = 0;
    } else {
        screen.field_start = 0;
        screen.position_in_field = 0;
    }
    clear_restore_flags(stream);
    LogLine(1, LOG_5250, "Restore screen complete");
    static constexpr BYTE NONE[4] = {};
    // A restored negative response still waits to be sent; in that case the positive response is
    // left out.
    if (std::memcmp(screen.pending_negative_response, NONE, 4) == 0)
        Transmit_dspt_response(index, 0, DSPT_OP_RESTORE_SCREEN, nullptr, 0);
}

// One field entry from the host: on the screen, after the previous one with
// room for its attribute between.
bool add_restored_entry(int index, Screen5250& screen, const BYTE* p) {
    // The eight bytes are read in the order Build_5250_saved_screen writes them, with length and
    // format word high byte first. A change to one side needs the same change to the other.
    Field5250 entry;
    entry.row = p[0];
    entry.column = p[1];
    entry.length = static_cast<WORD>(Get_u16be(p + 2));
    entry.ffw = static_cast<WORD>(Get_u16be(p + 4));
    entry.resequence = p[6];
    entry.control = p[7];
    const int rows = Rows_5250(screen);
    const int columns = Columns_5250(screen);
    const int start = entry.row * columns + entry.column;
    RestoreTarget& target = restore_target[index];
    // A field starting at cell 1 with length 5 fills cells 1-5 and gives previous_end 6. Cell 6 is
    // the next field's attribute, so that field may start at 7 or later. The format word must
    // carry the identifier in its top two bits, and no control bit but the device-ID mark is
    // accepted.
    if (entry.row >= rows || entry.column >= columns || entry.length == 0 || start + entry.length > rows * columns ||
        start < target.previous_end + 1 || (entry.ffw & 0xC000) != FFW_IDENTIFIER ||
        (entry.control & ~FIELD_CONTROL_DEVICE_ID) != 0) {
        LogLine(3, LOG_5250, "Restore field entry %d refused: row %d col %d len %d FFW %04X", screen.field_count + 1,
                entry.row, entry.column, entry.length, entry.ffw);
        return false;
    }
    target.previous_end = start + entry.length;
    // The index stays inside the table because load_state_block limits the announced count and the
    // caller stops at that count.
    screen.fields[screen.field_count++] = entry;
    if (!(entry.ffw & FFW_BYPASS)) ++screen.input_field_count;
    if (entry.control & FIELD_CONTROL_DEVICE_ID) ++screen.device_id_field_count;
    return true;
}

}  // namespace

// ---- Attention keys and reads

void Send_5250_aid(Screen5250& screen, BYTE aid) {
    // The host's last read decides the form of the answer: after a read of input fields the data
    // go by position alone, otherwise just the modified fields go, each behind its address.
    const int index = screen.session_index;
    if (!connected(screen)) {
        LogLine(3, LOG_5250, "Send Key %d (%02Xh) and DATA Discarded for session %d", aid, aid, index + 1);
        not_connected(screen);
        return;
    }
    Host_link().StatsCountTransaction(index);
    // Enter brings the host's next screen: a reformatted screen re-checks it.
    if (aid == AID_ENTER) Reformatter().Note_reformatted_screen_change(index);
    if (screen.read_type == READ_INPUT_FIELDS) {
        Send_5250_input_fields(screen, aid);
        return;
    }
    int n = write_cursor_and_aid(screen, aid);
    // screen.modified saves a walk when no field was changed; with it set, each field's own
    // modified bit still decides.
    if (data_included(screen, aid) && screen.modified) {
        walk_fields(screen, [&](int f) {
            if (!(screen.fields[f].ffw & FFW_MDT)) return;
            // Append_5250_field_data works on the screen's current field, so that is pointed at
            // each field in turn and put back, leaving the user's own field unchanged.
            const SHORT keep = screen.current_field;
            screen.current_field = static_cast<SHORT>(f);
            // The position comes back unchanged when a field does not fit, so a shorter one later
            // in the walk can still be added.
            n = Append_5250_field_data(screen, n);
            screen.current_field = keep;
        });
    }
    Send_5250_data(index, n - DATA_OFFSET);
    Devices().RfidOnCursorField(0, 0, 0);
}

void Send_5250_aid_only(Screen5250& screen, BYTE aid) {
    const int index = screen.session_index;
    // Sends just the cursor address and AID, whatever was typed and whatever the command-key
    // switches say.
    const SessionRecord* record = Session_record(index);
    if (!record || record->host_state <= 2) {
        LogLine(3, LOG_5250, "Session not active, Key (%02Xh) Discarded for session %d", aid, index + 1);
        not_connected(screen);
        return;
    }
    const int n = write_cursor_and_aid(screen, aid);
    Send_5250_data(index, n - DATA_OFFSET);
}

void Send_5250_input_fields(Screen5250& screen, BYTE aid) {
    // Makes no connection test of its own; Send_5250_aid has done that before it calls. Fields go
    // whether modified or not, without addresses, so the host tells them apart by order and
    // length.
    int n = write_cursor_and_aid(screen, aid);
    if (data_included(screen, aid)) {
        walk_fields(screen, [&](int f) {
            const SHORT keep = screen.current_field;
            screen.current_field = static_cast<SHORT>(f);
            n = Append_5250_field_data(screen, n);
            screen.current_field = keep;
        });
    }
    Send_5250_data(screen.session_index, n - DATA_OFFSET);
}

int Append_5250_field_data(Screen5250& screen, int position) {
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    // With no stream tables or no valid current field nothing is appended, and the caller's
    // position is returned as it came.
    if (!stream || screen.current_field < 0 || screen.current_field >= field_count(screen)) return position;
    const Field5250& field = screen.fields[screen.current_field];
    const int columns = Columns_5250(screen);
    const int start = field.row * columns + field.column;
    const int cells = Rows_5250(screen) * columns;
    // A field that would run past the last cell is cut at the end of the screen, so the loops
    // below stay inside the presentation space.
    int n = std::min<int>(field.length, cells - start);
    if (n <= 0) return position;
    BYTE* ps = screen.presentation_space;
    // A signed-numeric field's sign position is not sent; a minus there goes
    // as the negative zone of the digit before it.
    int replaced = -1;
    BYTE replaced_cell = 0;
    if ((field.ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC) {
        // The sign position is the field's last cell. After this, start + n names that cell and
        // start + n - 1 the last digit.
        --n;
        if (n > 0 && ps[start + n] == SIGN_MINUS) {
            // For 12 followed by a minus, the digit 2 (0x32) is replaced by 0x4B, and the host
            // receives 1 and a negative 2. An empty cell before the minus counts as zero.
            const BYTE digit = ps[start + n - 1];
            BYTE negative = 0;
            if (digit == 0 || digit == DIGIT_ZERO) negative = NEGATIVE_ZERO;
            else if (digit >= DIGIT_ONE && digit <= DIGIT_NINE) negative = static_cast<BYTE>(digit + NEGATIVE_DIGIT_STEP);
            if (negative) {
                replaced = start + n - 1;
                replaced_cell = digit;
                // The screen itself is changed for the length of the copy so that the common loop
                // translates the cell. Every way out from here must put replaced_cell back.
                ps[replaced] = negative;
            }
        }
    }
    int out = position;
    // Trailing empty cells are dropped in this form, since the address tells the host where the
    // data belong. A read of input fields keeps the full length, because there position alone
    // separates the fields.
    if (screen.read_type != READ_INPUT_FIELDS) {
        while (n > 0 && ps[start + n - 1] == 0) --n;
        // -1 marks that even the address does not fit, and leads to the refusal below. A field
        // trimmed to 0 cells is different: its address still goes, which tells the host that it
        // was emptied.
        if (out + 3 > OUTBOUND_BUFFER_SIZE) n = -1;
        else {
            Outbound_buffer[out++] = INBOUND_SBA;
            Outbound_buffer[out++] = static_cast<BYTE>(field.row + 1);
            Outbound_buffer[out++] = static_cast<BYTE>(field.column + 1);
        }
    }
    if (n < 0 || out + n > OUTBOUND_BUFFER_SIZE) {
        LogLine(3, LOG_5250, "Field data do not fit the outbound record; field %d left out", screen.current_field + 1);
        if (replaced >= 0) ps[replaced] = replaced_cell;
        // Address bytes already written lie beyond the returned position, so the next field
        // overwrites them or they are not sent.
        return position;
    }
    const BYTE space = stream->host_to_display[HOST_SPACE];
    bool in_run = false;
    // Taken after the address bytes, so that the secret noted below covers the typed data alone.
    const int first = out;
    for (int c = start; c < start + n; ++c) {
        // The blank is written to the screen as well as sent, so an empty cell inside the field
        // remains a blank after the read.
        if (ps[c] == 0) ps[c] = space;
        Outbound_buffer[out++] = host_byte(*stream, ps[c], in_run);
    }
    // Without this the user would see the negative-zoned form in place of the digit just typed.
    if (replaced >= 0) ps[replaced] = replaced_cell;
    if (non_display_field(screen)) {
        // What was typed into a field that is not shown is a password: the
        // dumps of the record must not spell it. Trailing blanks are none of it.
        int last = out;
        while (last > first && (Outbound_buffer[last - 1] == HOST_SPACE || Outbound_buffer[last - 1] == 0)) --last;
        // The callers send the record after this returns, so the link knows which bytes to hide
        // before it handles them. The range points into the outbound buffer as translated for the
        // host.
        if (last > first) Host_link().Note_sent_secret(screen.session_index, Outbound_buffer + first, last - first);
    }
    return out;
}

void Send_5250_read_screen(Screen5250& screen) {
    if (read_refused(screen, "Read Screen Command rejected")) return;
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    if (!stream) return;
    screen.read_type = READ_SCREEN;
    // The answer is the bare cells, without cursor address or AID, cut to what the buffer holds
    // behind the header.
    const int cells = std::min(Rows_5250(screen) * Columns_5250(screen), OUTBOUND_BUFFER_SIZE - DATA_OFFSET);
    bool in_run = false;
    for (int c = 0; c < cells; ++c) Outbound_buffer[DATA_OFFSET + c] = host_byte(*stream, screen.presentation_space[c], in_run);
    Send_5250_data(screen.session_index, cells);
}

void Handle_5250_read_immediate(Screen5250& screen) {
    if (read_refused(screen, "Read Immediate Command rejected")) return;
    // Must be set before the call: it sends Send_5250_aid down the input-field path, and
    // data_included tests it for this AID.
    screen.read_type = READ_INPUT_FIELDS;
    Send_5250_aid(screen, AID_READ_IMMEDIATE);
}

// ---- Save and restore

std::vector<BYTE> Escape_5250_save_data(const BYTE* data, int length) {
    std::vector<BYTE> out;
    // Each byte becomes two at worst, so the result never grows past this reservation.
    out.reserve(static_cast<std::size_t>(std::max(length, 0)) * 2);
    for (int i = 0; i < length; ++i) {
        if (data[i] == SAVE_ESCAPE) {
            out.push_back(SAVE_ESCAPE);
            out.push_back(SAVE_ESCAPE);
        } else if (data[i] == 0xFF) {
            out.push_back(SAVE_ESCAPE);
            out.push_back(SAVE_ESCAPED_FF);
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

std::vector<BYTE> Unescape_5250_save_data(const BYTE* data, int length, bool* held) {
    std::vector<BYTE> out;
    out.reserve(static_cast<std::size_t>(std::max(length, 0)));
    // held may be null when the caller does not care about a cut pair; otherwise it is set on each
    // call, so an old value cannot linger.
    if (held) *held = false;
    for (int i = 0; i < length; ++i) {
        if (data[i] != SAVE_ESCAPE) {
            out.push_back(data[i]);
            continue;
        }
        if (i + 1 >= length) {
            // Its partner is in the next piece.
            if (held) *held = true;
            break;
        }
        // The byte after an escape is consumed whatever it is: the 0xFF mark gives 0xFF, anything
        // else gives a single escape byte.
        out.push_back(data[i + 1] == SAVE_ESCAPED_FF ? 0xFF : SAVE_ESCAPE);
        ++i;
    }
    return out;
}

std::vector<BYTE> Build_5250_saved_screen(const Screen5250& screen) {
    // The image opens with the command bytes. Restore_5250_screen is handed what follows them,
    // starting with the state block.
    std::vector<BYTE> out(SAVED_COMMAND, SAVED_COMMAND + 3);
    BYTE block[SAVED_STATE_BLOCK_SIZE];
    write_state_block(screen, block);
    out.insert(out.end(), block, block + SAVED_STATE_BLOCK_SIZE);
    // Runs of non-empty cells behind their 0-based address; up to two empty
    // cells inside a run go as zeros, a third ends it (the zeros not sent).
    const int columns = Columns_5250(screen);
    const int cells = Rows_5250(screen) * columns;
    // A new address costs three bytes, so carrying one or two zeros is cheaper. Cells A, 0, 0, B
    // from cell 0 go as address 0,0 and A 0 0 B; with three zeros between them, A ends its run and
    // B gets a new address 0,4. Runs may cross row ends, because the restore also counts cells
    // straight through.
    bool in_run = false;
    int empty = 0;
    for (int c = 0; c < cells; ++c) {
        const BYTE cell = screen.presentation_space[c];
        if (cell == 0) {
            if (in_run && ++empty == 3) in_run = false;
            continue;
        }
        if (!in_run) {
            out.push_back(SAVED_SCREEN_ADDRESS);
            out.push_back(static_cast<BYTE>(c / columns));
            out.push_back(static_cast<BYTE>(c % columns));
            in_run = true;
        } else {
            // Zeros are held back until a non-empty cell proves that the run goes on, so those at
            // the end of a run are not sent.
            out.insert(out.end(), static_cast<std::size_t>(empty), 0);
        }
        empty = 0;
        out.push_back(cell);
    }
    out.push_back(SAVED_FIELDS_FOLLOW);
    // The entries go in table order. add_restored_entry refuses a field that starts before the end
    // of the previous one, so the order must be kept.
    for (int f = 0; f < field_count(screen); ++f) {
        const Field5250& field = screen.fields[f];
        const BYTE entry[SAVED_FIELD_ENTRY_SIZE] = {field.row,
                                                    field.column,
                                                    static_cast<BYTE>(field.length >> 8),
                                                    static_cast<BYTE>(field.length),
                                                    static_cast<BYTE>(field.ffw >> 8),
                                                    static_cast<BYTE>(field.ffw),
                                                    field.resequence,
                                                    field.control};
        out.insert(out.end(), entry, entry + SAVED_FIELD_ENTRY_SIZE);
    }
    out.push_back(SAVED_END);
    return out;
}

void Handle_5250_save_screen(int index) {
    LogLine(1, LOG_5250, "All Global buffers in use -- Sending entire buffer");
    Send_5250_saved_screen(index);
}

void Send_5250_saved_screen(int index) {
    const Screen5250* screen = Screen_5250(index);
    if (!screen) return;
    const std::vector<BYTE> image = Build_5250_saved_screen(*screen);
    LogLine(1, LOG_5250, "Sending compressed save screen data to the host");
    // Escaping comes last, over the whole image, so the size test and the copy must use the
    // escaped length.
    const std::vector<BYTE> escaped = Escape_5250_save_data(image.data(), static_cast<int>(image.size()));
    // The buffer holds the worst case; a record that would not fit is not
    // sent at all rather than cut.
    if (static_cast<int>(escaped.size()) > OUTBOUND_BUFFER_SIZE - DATA_OFFSET) {
        LogLine(3, LOG_5250, "Saved screen of %d bytes does not fit; not sent", static_cast<int>(escaped.size()));
        return;
    }
    std::memcpy(Outbound_buffer + DATA_OFFSET, escaped.data(), escaped.size());
    Send_5250_data(index, static_cast<int>(escaped.size()));
}

void Handle_5250_restore_screen(int index, const BYTE* data, int length) { Restore_5250_screen(index, data, length); }

void Restore_5250_screen(int index, const BYTE* data, int length) {
    Screen5250* screen_pointer = Screen_5250(index);
    DataStream5250* stream_pointer = Data_stream_5250(index);
    // Called once for each piece of the record. The flags in the stream record which stage comes
    // next: the state block, the screen cells or the field entries.
    if (!screen_pointer || !stream_pointer || length < 0 || (length > 0 && !data)) return;
    Screen5250& screen = *screen_pointer;
    DataStream5250& stream = *stream_pointer;
    LogLine(1, LOG_5250, "Restore compressed screen");
    if (stream.restore_in_progress) LogLine(1, LOG_5250, " Restoring screen");
    if (stream.restoring_display) LogLine(1, LOG_5250, " Restoring display");
    if (stream.restoring_fields) LogLine(1, LOG_5250, " Restoring fields");
    // Set before any data are looked at, so that End_5250_restore_at_record_end notices a restore
    // cut even inside its state block.
    stream.restore_in_progress = 1;
    bool held = false;
    const std::vector<BYTE> bytes = Unescape_5250_save_data(data, length, &held);
    std::size_t at = 0;

    if (!stream.restoring_display && !stream.restoring_fields) {
        if (bytes.size() < static_cast<std::size_t>(SAVED_STATE_BLOCK_SIZE)) {
            // No stage flag is set yet, so the next call starts here again with the kept bytes in
            // front of the new ones.
            keep_for_next_piece(index, bytes, 0, held);
            return;
        }
        if (!load_state_block(index, screen, bytes.data())) {
            abandon_restore(index, screen, stream);
            return;
        }
        at = SAVED_STATE_BLOCK_SIZE;
        stream.restoring_display = 1;
        // The saved image leaves out longer runs of empty cells, so whatever it does not name has
        // to be zero beforehand.
        std::memset(screen.presentation_space, 0, sizeof screen.presentation_space);
        stream.restore_write_position = 0;
    }

    // Read after the state block is loaded, which may have changed the screen size. In later
    // pieces the size is already the restored one.
    const int rows = Rows_5250(screen);
    const int columns = Columns_5250(screen);
    const int cells = rows * columns;
    int dropped = 0;
    while (stream.restoring_display && at < bytes.size()) {
        const BYTE b = bytes[at];
        if (b == SAVED_SCREEN_ADDRESS) {
            if (bytes.size() - at < 3) {
                // The whole address is kept from its first byte. The display stage stays set, so
                // the next call resumes with it complete.
                keep_for_next_piece(index, bytes, at, held);
                return;
            }
            const int row = bytes[at + 1];
            const int column = bytes[at + 2];
            // A row or column equal to the count is already off the screen.
            if (row >= rows || column >= columns) {
                LogLine(3, LOG_5250, "Invalid restore screen SBA - row,col: (%d,%d)", row, column);
                abandon_restore(index, screen, stream);
                return;
            }
            stream.restore_write_position = row * columns + column;
            LogLine(0, LOG_5250, "Restore screen SBA - new row,col: (%d,%d)", row, column);
            at += 3;
        } else if (b == SAVED_FIELDS_FOLLOW) {
            LogLine(1, LOG_5250, "Restore screen field data encountered");
            stream.restoring_display = 0;
            stream.restoring_fields = 1;
            stream.restored_field_count = 0;
            ++at;
        } else {
            // At the last cell the position comes to rest at cells, and further bytes are counted
            // instead of stored until an address moves it back.
            if (stream.restore_write_position < cells) screen.presentation_space[stream.restore_write_position++] = b;
            else ++dropped;
            ++at;
        }
    }
    if (dropped) LogLine(3, LOG_5250, "Restore screen data past the last cell dropped (%d bytes)", dropped);

    if (stream.restoring_fields) {
        const int target = restore_target[index].field_count;
        // Used for the log alone: the 1-based number of the first entry this piece can bring.
        const int first = static_cast<int>(stream.restored_field_count) + 1;
        // A saved screen without fields skips this loop and goes straight to the end mark.
        while (static_cast<int>(stream.restored_field_count) < target) {
            if (bytes.size() - at < static_cast<std::size_t>(SAVED_FIELD_ENTRY_SIZE)) {
                if (static_cast<int>(stream.restored_field_count) >= first)
                    LogLine(1, LOG_5250, "Restore field info - fields %d-%d", first, stream.restored_field_count);
                keep_for_next_piece(index, bytes, at, held);
                return;
            }
            if (!add_restored_entry(index, screen, bytes.data() + at)) {
                // One bad entry gives up the whole restore, since the later entries and the
                // current field depend on the table being complete.
                abandon_restore(index, screen, stream);
                return;
            }
            ++stream.restored_field_count;
            at += SAVED_FIELD_ENTRY_SIZE;
        }
        if (static_cast<int>(stream.restored_field_count) >= first)
            LogLine(1, LOG_5250, "Restore field info - fields %d-%d", first, stream.restored_field_count);
        if (at >= bytes.size()) {
            // The entries are complete but the end mark is still to come. The field stage stays
            // set, so the next call passes the loop above and tests the mark.
            keep_for_next_piece(index, bytes, at, held);
            return;
        }
        if (bytes[at] != SAVED_END) {
            LogLine(3, LOG_5250, "Restore screen: %02Xh where the end of the field entries belongs", bytes[at]);
            abandon_restore(index, screen, stream);
            return;
        }
        ++at;
        if (at < bytes.size() || held)
            LogLine(2, LOG_5250, "Restore screen: %d bytes after its end ignored",
                    static_cast<int>(bytes.size() - at) + (held ? 1 : 0));
        finish_restore(index, screen, stream);
    }
}

void End_5250_restore_at_record_end(int index) {
    Screen5250* screen = Screen_5250(index);
    DataStream5250* stream = Data_stream_5250(index);
    if (!stream) return;
    // A completed restore has cleared this flag, so finding it set here means the record ended too
    // early.
    if (stream->restore_in_progress && screen) {
        LogLine(3, LOG_5250, "Restore screen cut by the end of its record");
        abandon_restore(index, *screen, *stream);
    }
    // Reached without a screen as well, so the next record cannot be taken for a later piece of
    // this restore.
    clear_restore_flags(*stream);
}

// ---- Query reply

int Build_5250_query_reply(Screen5250& screen, const BYTE* field, int length) {
    // The return value is the length the host's field claims, also for an unsupported request, so
    // that the caller can step over it. With fewer than two bytes there is no length to read and
    // the count present is returned.
    const int field_length = length >= 2 ? Get_u16be(field) : length;
    if (length < WSF_MIN_LENGTH || field[3] != WSF_TYPE_QUERY) {
        LogLine(3, LOG_5250, "Unsupported WSF command received: %02X", length >= WSF_MIN_LENGTH ? field[3] : 0);
        return field_length;
    }
    const bool double_byte = SessionIsMultiByte(screen.session_index);
    // Bytes not set below go out as zero, among them the first two, which stand where other
    // replies carry the cursor row and column.
    BYTE reply[QUERY_REPLY_SIZE] = {};
    reply[2] = AID_QUERY_REPLY;
    reply[3] = 0x00;
    reply[4] = 0x3A;  // the structured field's length
    reply[5] = WSF_CLASS_5250;
    reply[6] = WSF_TYPE_QUERY;
    reply[7] = 0x80;
    reply[8] = double_byte ? 0x04 : 0x06;  // controller hardware class
    reply[9] = 0x00;
    // Controller code level from the version text: version, release and a
    // trailing letter's place in the alphabet.
    const char* version = PROGRAM_VERSION_5250;
    // A version text of 4.12C gives 4, 12 and 3. Without a point the minor number stays 0, and
    // without a trailing letter the third byte is 0. Each number is sent as one byte, so a value
    // above 255 would lose its upper part.
    int major = 0;
    int minor = 0;
    const char* p = version;
    while (*p >= '0' && *p <= '9') major = major * 10 + (*p++ - '0');
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') minor = minor * 10 + (*p++ - '0');
    }
    const std::size_t text_length = std::strlen(version);
    const char last = text_length ? version[text_length - 1] : 0;
    reply[10] = static_cast<BYTE>(major);
    reply[11] = static_cast<BYTE>(minor);
    reply[12] = static_cast<BYTE>((last >= 'A' && last <= 'Z') ? last - 'A' + 1 : (last >= 'a' && last <= 'z') ? last - 'a' + 1 : 0);
    reply[29] = 0x01;  // display station
    static constexpr BYTE SINGLE_TYPE[7] = {0xF5, 0xF2, 0xF5, 0xF1, 0xF0, 0xF1, 0xF1};  // "5251" "011"
    static constexpr BYTE DOUBLE_TYPE[7] = {0xF5, 0xF5, 0xF5, 0xF5, 0xC2, 0xF0, 0xF1};  // "5555" "B01"
    std::memcpy(reply + 30, double_byte ? DOUBLE_TYPE : SINGLE_TYPE, 7);
    std::memset(reply + 40, 0x11, 4);  // display serial number
    // The same limit bounds the field table here, so the host is told the number of fields the
    // session can really hold, high byte first.
    reply[44] = static_cast<BYTE>(IBM5250_FIELD_LIMIT >> 8);
    reply[45] = static_cast<BYTE>(IBM5250_FIELD_LIMIT);
    reply[49] = 0x02;  // capabilities
    reply[50] = 0x31;
    if (DsptSession* dspt = Dspt_session(screen.session_index)) dspt->response_expected = 0;
    std::memcpy(Outbound_buffer + DATA_OFFSET, reply, QUERY_REPLY_SIZE);
    Send_5250_data(screen.session_index, QUERY_REPLY_SIZE);
    return field_length;
}
