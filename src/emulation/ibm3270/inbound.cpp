// What the 3270 emulation sends to the host: the AID record with the
// modified fields (or the unformatted screen's text), the Read Buffer and
// Read Modified replies, and the query replies; one send routine puts the
// TN3270E header before the first piece of a record. Also the step that runs
// after each complete host record. Records are built in Send_buffer_3270 and
// go out in pieces when they outgrow the send capacity; only the last piece
// ends the record.
//
// Field contents never reach the log: an unformatted screen's logon may
// carry a password, so the traces give positions and counts only.

#include "emulation/ibm3270/ibm3270_services.h"

#include "emulation/ibm3270/ibm3270_internal.h"
#include "emulation/ibm3270/orders_3270.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

BYTE Send_buffer_3270[SEND_BUFFER_3270_SIZE] = {};

namespace {

constexpr BYTE DISPLAY_SPACE = 0x20;
constexpr int READ_PIECE_LIMIT = 536;   // a read reply's pieces stay below this
constexpr int READ_MARGIN = 10;         // room kept for one position of a read reply
constexpr int UNBOUND_TEXT_LIMIT = 256; // an unbound screen sends at most this much
constexpr int CHARACTER_SETS_ROOM = 46; // the room the Character Sets reply asks
constexpr BYTE CHARACTER_SETS_GF = 0x02; // Character Sets flags: CGCSGIDs present

bool is_short_read(BYTE aid) { return aid == AID_PA1 || aid == AID_PA2 || aid == AID_PA3 || aid == AID_CLEAR; }

// A record being built: appends that would outgrow the capacity send the
// record so far first, without ending it.
struct Builder {
    int index;
    int capacity;
    int length = 0;

    void flush(const char* trace) {
        LogLine(0, LOG_3270, trace);
        Send_3270_record(index, length, false, Send_buffer_3270);
        length = 0;
    }
    void ensure(int count, const char* trace) {
        if (length + count > capacity && length > 0) flush(trace);
    }
    void put(BYTE byte) {
        ensure(1, "--SENDING PARTIAL--");
        Send_buffer_3270[length++] = byte;
    }
    void put_address(WORD address) {
        BYTE code[2];
        Encode_3270_address(0, code, address);
        put(code[0]);
        put(code[1]);
    }
};

// The characters of a run of positions with the null rule: nulls before the
// first character and after the last are dropped, nulls between characters
// go as spaces. Returns the position after the run.
struct NullRun {
    int pending_nulls = 0;
    bool started = false;
    int characters = 0;

    void add(Session3270& s, Builder& out, BYTE character) {
        if (character == 0) {
            if (started) ++pending_nulls;
            return;
        }
        for (; pending_nulls > 0; --pending_nulls) out.put(s.display_to_host[DISPLAY_SPACE]);
        out.put(s.display_to_host[character]);
        started = true;
        ++characters;
    }
};

// A field whose attribute says non-display holds a password: its bytes are
// handed to the connection before any of them is sent, so the dumps of the
// record (which a full buffer may send in pieces) mask them.
void note_non_display_field(int index, Session3270& s, int start) {
    const int total = Total_3270(s);
    const int attribute = (start + total - 1) % total;
    if (!Is_3270_attribute(s, attribute) || (s.characters[attribute] & FA_DISPLAY) != FA_NON_DISPLAY) return;
    std::vector<BYTE> bytes;
    int pending_nulls = 0;
    for (int at = start, count = 0; count < total && !Is_3270_attribute(s, at); ++count, at = Step_3270(at, true, total)) {
        const BYTE c = s.characters[at];
        if (c == 0 || c == DISPLAY_SPACE) {
            if (!bytes.empty()) ++pending_nulls;
            continue;
        }
        for (; pending_nulls > 0; --pending_nulls) bytes.push_back(s.display_to_host[DISPLAY_SPACE]);
        bytes.push_back(s.display_to_host[c]);
    }
    if (!bytes.empty()) Host_link().Note_sent_secret(index, bytes.data(), static_cast<int>(bytes.size()));
}

void append_field(Session3270& s, Builder& out, int start, bool* wrapped) {
    const int total = Total_3270(s);
    note_non_display_field(out.index, s, start);
    out.ensure(3, "--Sending partial--");
    out.put(ORDER_SBA);
    out.put_address(static_cast<WORD>(start));
    NullRun run;
    int at = start;
    int count = 0;
    while (count < total && !Is_3270_attribute(s, at)) {
        run.add(s, out, s.characters[at]);
        ++count;
        if (at + 1 >= total) *wrapped = true;
        at = Step_3270(at, true, total);
    }
    s.cursor = static_cast<WORD>(at);
    LogLine(0, LOG_3270, "  Field at %u: %u positions, %u characters sent", static_cast<unsigned>(start),
            static_cast<unsigned>(count), static_cast<unsigned>(run.characters));
}

void append_modified_fields(int index, Session3270& s, Builder& out) {
    const int total = Total_3270(s);
    s.cursor = 0;
    const int last = total - 1;
    if (!(Is_3270_attribute(s, last) && (s.characters[last] & FA_MDT))) {
        if (Tab_3270_cursor(index, true, FIELD3270_MODIFIED) || s.cursor == 0) return;
    }
    // Each field is sent once: the walk ends when it wraps, also when a field
    // itself runs over the buffer end (the fields after it were sent first).
    for (int n = 0; n < total; ++n) {
        bool wrapped = false;
        append_field(s, out, s.cursor, &wrapped);
        if (wrapped) return;
        if (Tab_3270_cursor(index, true, FIELD3270_MODIFIED) || s.cursor == 0) return;
    }
}

void append_unformatted(Session3270& s, Builder& out, bool bound) {
    LogLine(0, LOG_3270, "  (building host data for unformatted screen)");
    const int total = Total_3270(s);
    int start = 0;
    int end = total;
    if (!bound) {
        start = std::min<int>(s.input_start, total);
        end = std::min(total, start + UNBOUND_TEXT_LIMIT);
    }
    NullRun run;
    for (int at = start; at < end; ++at) run.add(s, out, s.characters[at]);
    LogLine(0, LOG_3270, "  Added pos %u to %u, %u characters", static_cast<unsigned>(start),
            static_cast<unsigned>(end), static_cast<unsigned>(run.characters));
}

void put_word(BYTE* at, int value) {
    at[0] = static_cast<BYTE>(value >> 8);
    at[1] = static_cast<BYTE>(value);
}

// Read Modified and Read Modified All: what the last AID key sent, as it
// sent it (the AID, the cursor address and the modified fields, each after
// Set Buffer Address; an unformatted screen's text). After a short-read AID
// Read Modified gives the AID alone, Read Modified All the whole reply.
void send_read_modified(int index, Session3270& s, bool all) {
    LogLine(0, LOG_3270, all ? "  (Read Modified All reply)" : "  (Read Modified reply)");
    Builder out{index, Send_capacity_3270(index)};
    out.put(s.last_aid);
    if (all || !is_short_read(s.last_aid)) {
        out.put_address(s.cursor);
        const BYTE display_was = Terminal_display_active;
        Terminal_display_active = 0;
        const WORD saved_cursor = s.cursor;
        if (Is_3270_screen_formatted(index)) append_modified_fields(index, s, out);
        else append_unformatted(s, out, true);
        s.cursor = saved_cursor;
        Terminal_display_active = display_was;
    }
    Send_3270_record(index, out.length, true, Send_buffer_3270);
    s.data_sent = 1;
}

}  // namespace

int Send_capacity_3270(int index) {
    const SessionRecord* record = Session_record(index);
    int size = record ? record->max_send_size : 0;
    // No size set: the whole buffer. A size that leaves less than the floor
    // (5 or less leaves nothing) is raised to it, so that every single append
    // fits and the partial sends make progress.
    if (size <= 0 || size > SEND_BUFFER_3270_SIZE) size = SEND_BUFFER_3270_SIZE;
    return std::max(size - TN3270E_HEADER_SIZE, SEND_FLOOR_3270);
}

void Send_3270_record(int index, int length, bool end_of_record, const BYTE* data) {
    Session3270* s = Get_3270_session(index);
    if (!s || length < 0 || (!data && length > 0)) return;
    if (!Host_link().Tn3270e_negotiated(index)) {
        Host_link().Send_to_host(index, end_of_record, data, length);
        return;
    }
    const bool header_first = s->outbound_record_start != 0;
    s->outbound_record_start = end_of_record ? 1 : 0;
    if (!header_first) {
        Host_link().Send_to_host(index, end_of_record, data, length);
        return;
    }
    // RFC 2355, 8.1: 3270-DATA (SSCP-LU data while the SSCP talks to the
    // terminal), no request or response flags, sequence 0.
    const BYTE HEADER[TN3270E_HEADER_SIZE] = {s->sscp_lu ? TN3270E_SSCP_LU_DATA : TN3270E_3270_DATA, 0, 0, 0, 0};
    if (length > Send_capacity_3270(index)) {
        Host_link().Send_to_host(index, false, HEADER, TN3270E_HEADER_SIZE);
        Host_link().Send_to_host(index, end_of_record, data, length);
        return;
    }
    BYTE joined[SEND_BUFFER_3270_SIZE + TN3270E_HEADER_SIZE];
    std::memcpy(joined, HEADER, TN3270E_HEADER_SIZE);
    if (length > 0) std::memcpy(joined + TN3270E_HEADER_SIZE, data, static_cast<std::size_t>(length));
    Host_link().Send_to_host(index, end_of_record, joined, length + TN3270E_HEADER_SIZE);
}

bool Send_3270_aid(int index, BYTE aid) {
    Session3270* s = Get_3270_session(index);
    if (!s || !Host_link().Network_is_available()) return false;
    const BYTE display_was = Terminal_display_active;
    Terminal_display_active = 0;
    const WORD saved_cursor = s->cursor;
    const bool bound = (s->state_flags & SF3270_BOUND) != 0;
    Builder out{index, Send_capacity_3270(index)};
    if (bound) {
        LogLine(0, LOG_3270, "Sending bound data to host, session %d", index);
        out.put(aid);
        if (is_short_read(aid)) LogLine(0, LOG_3270, "  (AID does not include data to the host)");
        else out.put_address(s->cursor);
    } else {
        LogLine(0, LOG_3270, "Sending unbound data to host, session %d", index);
    }
    if (!is_short_read(aid)) {
        if (Is_3270_screen_formatted(index)) append_modified_fields(index, *s, out);
        else append_unformatted(*s, out, bound);
    }
    s->cursor = saved_cursor;
    Terminal_display_active = display_was;
    s->last_aid = aid;
    Lock_3270_keyboard(index);
    Send_3270_record(index, out.length, true, Send_buffer_3270);
    s->input_start = s->cursor;
    s->buffer_address = s->cursor;
    s->data_sent = 1;
    // The configuration has no beep-after-send setting: no beep.
    if (index == Current_session && Terminal_display_active) Screen().UpdateCursorStatus();
    return true;
}

void Send_3270_buffer(int index, int mode) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    LogLine(0, LOG_3270, "    Sending display buffer to the host.");
    if (mode != 0) {
        send_read_modified(index, *s, mode == 2);
        return;
    }
    const int total = Total_3270(*s);
    const int limit = std::min(READ_PIECE_LIMIT, Send_capacity_3270(index));
    Builder out{index, Send_capacity_3270(index)};
    out.put(AID_NONE);
    out.put_address(s->cursor);
    for (int at = 0; at < total; ++at) {
        if (out.length + READ_MARGIN > limit) out.flush("--Sending partial--");
        if (Is_3270_attribute(*s, at)) {
            out.put(ORDER_SF);
            out.put(Encode_3270_field_attribute(s->characters[at]));
        } else {
            out.put(s->display_to_host[s->characters[at]]);
        }
    }
    Send_3270_record(index, out.length, true, Send_buffer_3270);
    s->data_sent = 1;
}

bool Build_3270_query_reply(int index, BYTE qcode, BYTE* buffer, int* length, int capacity, bool monochrome) {
    Session3270* s = Get_3270_session(index);
    if (!s || !buffer || !length) return false;
    const int space = capacity - *length;
    if (space < 4) {
        LogLine(0, LOG_3270, "Not enough space to build QR");
        return false;
    }
    BYTE reply[32] = {};
    int size = 0;
    int room = 0;
    const char* short_text = nullptr;
    const int rows = Rows_3270(*s);
    const int columns = Columns_3270(*s);
    switch (qcode) {
        case QR_SUMMARY: {
            static constexpr BYTE LIST[] = {QR_SUMMARY, QR_COLOR, QR_HIGHLIGHTING, QR_REPLY_MODES,
                                            QR_USABLE_AREA, QR_IMPLICIT_PARTITION, QR_CHARACTER_SETS};
            size = 4 + static_cast<int>(sizeof LIST);
            std::memcpy(reply + 4, LIST, sizeof LIST);
            short_text = "Not enough room for QR_SUMM";
            break;
        }
        case QR_COLOR: {
            static constexpr BYTE PAIRS[] = {0x00, 0x08, 0x00, 0xF4, 0xF1, 0xF1, 0xF2, 0xF2, 0xF3,
                                             0xF3, 0xF4, 0xF4, 0xF5, 0xF5, 0xF6, 0xF6, 0xF7, 0xF7};
            size = 4 + static_cast<int>(sizeof PAIRS);
            std::memcpy(reply + 4, PAIRS, sizeof PAIRS);
            short_text = "Not enough room for QR_COLORS";
            break;
        }
        case QR_HIGHLIGHTING: {
            static constexpr BYTE PAIRS[] = {0x04, 0x00, 0xF0, 0xF1, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4};
            size = 4 + static_cast<int>(sizeof PAIRS);
            std::memcpy(reply + 4, PAIRS, sizeof PAIRS);
            short_text = "Not enough room for QR_HIGHLT";
            break;
        }
        case QR_REPLY_MODES:
            size = 5;
            reply[4] = 0x00;  // field mode
            short_text = "Not enough room for QR_RMODE";
            break;
        case QR_USABLE_AREA:
            size = 23;
            put_word(reply + 6, columns);
            put_word(reply + 8, rows);
            reply[10] = 0x01;  // units: millimetres
            put_word(reply + 11, monochrome ? 0x0002 : 0x000A);
            put_word(reply + 13, monochrome ? 0x0089 : 0x02E5);
            put_word(reply + 15, 0x0002);
            put_word(reply + 17, monochrome ? 0x0085 : 0x006F);
            reply[19] = 0x09;
            reply[20] = monochrome ? 0x10 : 0x0C;
            put_word(reply + 21, rows * columns);
            short_text = "Not enough room for QR_USEABLE";
            break;
        case QR_IMPLICIT_PARTITION:
            size = 17;
            reply[6] = 0x0B;
            reply[7] = 0x01;
            put_word(reply + 9, columns);
            put_word(reply + 11, rows);
            put_word(reply + 13, columns);
            put_word(reply + 15, rows);
            short_text = "Not enough room for QR_IMP_PAR";
            break;
        case QR_CHARACTER_SETS:
            size = 20;
            room = CHARACTER_SETS_ROOM;
            // Flag GF: the descriptor carries its CGCSGID. Without it the
            // descriptor would be 3 bytes long and its last 4 bytes garbage
            // to a host (a dissector refuses the reply as malformed).
            reply[4] = CHARACTER_SETS_GF;
            reply[6] = 0x08;  // SDW
            reply[7] = 0x0E;  // SDH
            reply[12] = 0x07;  // descriptor length
            put_word(reply + 16, static_cast<int>(SessionGetHostCharSetId(index)));
            put_word(reply + 18, static_cast<int>(SessionGetHostCodePageId(index)));
            short_text = "Not enough room for QR_CH_SETS";
            break;
        case QR_NULL: size = 4; break;
        default: LogLine(0, LOG_3270, "Error: Tried to add unsupported qcode %d", qcode); return false;
    }
    if (space < std::max(size, room)) {
        LogLine(0, LOG_3270, short_text ? short_text : "Not enough space to build QR");
        return false;
    }
    put_word(reply, size);
    reply[2] = QR_REPLY;
    reply[3] = qcode;
    std::memcpy(buffer + *length, reply, static_cast<std::size_t>(size));
    *length += size;
    return true;
}

void Send_3270_query_reply(int index, const BYTE* qcodes, int count) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    if (qcodes) Note_3270_feature_hit(20);
    LogLine(0, LOG_3270, "Building a Query Reply packet.");
    const int capacity = Send_capacity_3270(index);
    const bool monochrome = !(s->model & 0x01);
    int length = 0;
    Send_buffer_3270[length++] = AID_STRUCTURED;
    if (qcodes) {
        bool any = false;
        for (int i = 0; i < count; ++i)
            any = Build_3270_query_reply(index, qcodes[i], Send_buffer_3270, &length, capacity, monochrome) || any;
        if (!any) Build_3270_query_reply(index, QR_NULL, Send_buffer_3270, &length, capacity, monochrome);
    } else {
        static constexpr BYTE DEFAULT_REPLIES[] = {QR_SUMMARY,     QR_COLOR,           QR_HIGHLIGHTING,  QR_REPLY_MODES,
                                                   QR_USABLE_AREA, QR_IMPLICIT_PARTITION, QR_CHARACTER_SETS};
        for (BYTE qcode : DEFAULT_REPLIES)
            Build_3270_query_reply(index, qcode, Send_buffer_3270, &length, capacity, monochrome);
    }
    Send_3270_record(index, length, true, Send_buffer_3270);
    s->data_sent = 1;
}

void Complete_3270_screen(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    s->input_start = s->buffer_address;
    LogLine(0, LOG_3270, "^  Complete 3270 Screen, sess %u, home %u, curs %u", static_cast<unsigned>(index),
            static_cast<unsigned>(s->input_start), static_cast<unsigned>(s->cursor));
    SessionRecord* record = Session_record(index);
    if (pConfig && pConfig->MessageDisplayMode == 2 && Screen().Display_incoming_message(index, true)) {
        // The host's message holds the keyboard until Reset.
        if (record) record->message_ack_required = 1;
        Devices().Turn_scanner_off(0);
    }
    if (!(s->state_flags & SF3270_COMPLETION_PENDING)) return;
    s->state_flags &= static_cast<WORD>(~SF3270_COMPLETION_PENDING);
    // A completed host screen is one transaction; a reformatted screen
    // re-checks it. The configuration has no beep-on-new-screen setting: no
    // beep.
    Host_link().StatsCountTransaction(index);
    Reformatter().Note_reformatted_screen_change(index);
    if (index == Current_session && Terminal_display_active) Redisplay_needed = 1;
    // A screen that carries print data goes to the printer; it is no
    // screen of commands.
    const int total = Total_3270(*s);
    std::vector<BYTE> marks(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) marks[static_cast<std::size_t>(i)] = s->attributes[i] & 0x80;
    const PrintScreen screen{s->characters, marks.data(), Rows_3270(*s), Columns_3270(*s)};
    if (pConfig && pConfig->PrintDataDetect && Terminal().Configured_text_on_screen(index, screen) &&
        Terminal().Parse_print_data(index, screen)) {
        if (!record || !record->print_screen_active) Devices().Close_print_job(index);
        return;
    }
    const int row = pConfig ? pConfig->ScreenCommandRow : 2;
    const int column = pConfig ? pConfig->ScreenCommandColumn : 0;
    if (Compare_3270_screen_text(index, "CMD:", 4, row, column)) {
        if (Compare_3270_screen_text(index, "SS0", 3, row, column + 4)) {
            Set_3270_scanner_request(1, 0);
        } else if (Compare_3270_screen_text(index, "SS1", 3, row, column + 4)) {
            Set_3270_scanner_request(0, 0);
        } else if (Compare_3270_screen_text(index, "SS2", 3, row, column + 4)) {
            Set_3270_scanner_request(Ibm3270_request_state().scanner_off, 1);
        }
    }
    // The text after the serial port's trigger goes out of the port; a
    // screen of print data (above) does not.
    if (Serial_input_enabled && Devices().Com_screen_trigger_found(index, screen))
        Devices().Com_screen_trigger_send(index, screen);
    Devices().RfidOnCursorField(0, 0, 0);
}
