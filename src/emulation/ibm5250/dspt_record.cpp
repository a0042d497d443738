// The TN5250 record layer (see dspt_record.h). A record's header is decoded
// only when all of it is at hand: an incomplete header is kept for the next
// chunk. Records whose length fields cannot be right (below the header,
// disagreeing with the end-of-record mark, a variable header too short to
// hold the opcode, an extension past the record) are logged and dropped; the
// next record starts from its own header.
#include "emulation/ibm5250/dspt_record.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_replies.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/byte_io.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Received bytes enter at Handle_dspt_parcel, which cuts them into records by the length in each
// header, has a new record's header decoded and passes what follows the header to
// Parse_5250_packet. The position in a record lives in the session's DsptSession, where a
// record_length of 0 means the next byte starts a header, so a record may be spread over several
// chunks. Init_dspt_layer must have created these structures first. In the other direction,
// Send_5250_data and Transmit_dspt_response put a header in front of the data in the shared
// Outbound_buffer and give the result to the host link.
DWORD Redraw_deadline = 0;

namespace {

// A record being thrown away piece by piece (its header was refused); the
// record counters say where it ends.
BYTE dropping_record[IBM5250_SESSIONS] = {};
// The header just decoded says nothing of its record goes to the parser.
bool no_data_follows = false;

// Reads bytes 2 and 3, so the caller must have at least four bytes at hand.
bool is_record_type(const BYTE* p) { return p[2] == DSPT_TYPE_HIGH && p[3] == DSPT_TYPE_LOW; }

// A non-null pointer is the sign that a header start is being kept, so it is cleared together with
// the memory.
void free_saved(DsptSession& dspt) {
    std::free(dspt.saved_partial_data);
    dspt.saved_partial_data = nullptr;
    dspt.saved_partial_length = 0;
}

// Puts the session between records: with record_length at 0 the parcel loop takes the next byte as
// the start of a header. The two discarding flags are separate and are not touched here.
void clear_counters(DsptSession& dspt) {
    dspt.record_length = 0;
    dspt.record_bytes_processed = 0;
    dropping_record[dspt.session_index] = 0;
}

// Bytes of a record's start that must be at hand before its header is read:
// the ten header bytes, and the extension-length byte when flag byte 2 says
// there is one. Fewer than 4 bytes cannot show the type.
int header_bytes_needed(const BYTE* p, int remaining) {
    if (remaining < 4) return 4;
    if (!is_record_type(p)) return 6;
    if (remaining < DSPT_HEADER_SIZE) return DSPT_HEADER_SIZE;
    // The extension-length byte sits right behind the variable header. With a variable-header
    // length of 4 it is byte 6 + 4 = 10, so 11 bytes are needed. A stated length of 2 would give
    // 9, and the maximum keeps the full ten header bytes required, which header_fault and the
    // opcode step read.
    if (p[DSPT_FLAG2_OFFSET] & DSPT_FLAG2_EXTENSION) return std::max(DSPT_HEADER_SIZE, DSPT_VHL_OFFSET + p[DSPT_VHL_OFFSET] + 1);
    return DSPT_HEADER_SIZE;
}

// Why a header of the right type cannot be used, or null.
const char* header_fault(const BYTE* p, WORD record_length) {
    if (record_length < DSPT_HEADER_SIZE) return "record length below the header";
    if (p[DSPT_VHL_OFFSET] < DSPT_MIN_VHL) return "variable-header length below 4";
    // The variable header starts at byte 6 and its length counts from there: 6 + 4 = 10 is the
    // first byte behind a plain header.
    int data_offset = DSPT_VHL_OFFSET + p[DSPT_VHL_OFFSET];
    if (p[DSPT_FLAG2_OFFSET] & DSPT_FLAG2_EXTENSION) {
        // Tested before the extension-length byte is read, since that byte must itself lie within
        // the record.
        if (data_offset >= record_length) return "header extension past the record";
        // The extension length counts its own byte: a 3 at byte 10 puts the data at byte 13.
        data_offset += p[data_offset];
    }
    // An offset equal to the record length is accepted; such a record is a header without data.
    if (data_offset > record_length) return "header longer than the record";
    return nullptr;
}

const char* opcode_name(BYTE opcode) {
    switch (opcode) {
    case DSPT_OP_ERROR: return "Error";
    case DSPT_OP_INVITE: return "Invite";
    case DSPT_OP_PUT:
    case DSPT_OP_PUT_7: return "Put";
    case DSPT_OP_PUT_GET: return "Put/Get";
    case DSPT_OP_SAVE_SCREEN: return "Save Screen";
    case DSPT_OP_RESTORE_SCREEN: return "Restore Screen";
    case DSPT_OP_READ_IMMEDIATE: return "Read Immediate";
    case DSPT_OP_READ_SCREEN: return "Read Screen";
    case DSPT_OP_CANCEL_INVITE: return "Cancel Invite";
    case DSPT_OP_MESSAGE_LIGHT_ON: return "Turn ON message waiting";
    case DSPT_OP_MESSAGE_LIGHT_OFF: return "Turn OFF message waiting";
    default: return "Unknown";
    }
}

// Cursor updates and the beep are limited to the session on display, so that a background session
// does not disturb the one the user sees.
bool session_shown(int index) { return index == Current_session && Terminal_display_active; }

// With the delay setting on, a record that leaves the screen unfinished is
// painted when the screen completes or after 2 s, whichever comes first, so
// a host that builds a screen from several records does not show each step.
constexpr DWORD DELAYED_REDRAW_MS = 2000;

void request_redraw() {
    if (!pConfig || pConfig->DsptParcelOption25 == 0) {
        Redisplay_needed = 1;
        return;
    }
    // A deadline already running is kept. Records that go on arriving therefore cannot push the
    // repaint further back than 2 s after the first of them.
    if (Redisplay_needed || Redraw_deadline != 0) return;
    // 0 means no deadline: a tick of 0 waits one more millisecond.
    Redraw_deadline = GetTickCount() + DELAYED_REDRAW_MS;
    // The sum wraps at 32 bits: a tick of 0xFFFFF830 plus 2000 gives exactly 0.
    if (Redraw_deadline == 0) Redraw_deadline = 1;
    Note_deadline(Redraw_deadline);
}

// Runs once the stated length of a record that was not dropped has been counted through. The log
// line comes first because clear_counters wipes the two numbers it prints.
void end_of_record_processed(int index, DsptSession& dspt) {
    LogLine(0, LOG_5250, "End of the dspt packet, processed %d of total bytes %d", dspt.record_bytes_processed,
            dspt.record_length);
    clear_counters(dspt);
    End_5250_restore_at_record_end(index);
    if (DataStream5250* stream = Data_stream_5250(index)) stream->discarding = 0;
    request_redraw();
    // Set by the record's own opcode (Invite or Put/Get). The second control byte and the end of
    // an error text are held back to this point, so that they take effect after all data of the
    // record has been parsed.
    if (dspt.response_expected) {
        if (Screen5250* screen = Screen_5250(index)) {
            DataStream5250* stream = Data_stream_5250(index);
            // The pending mark is cleared before the control byte is applied, and this happens
            // ahead of finishing the error code.
            if (stream && stream->control_byte_2_pending) {
                stream->control_byte_2_pending = 0;
                Apply_5250_control_byte_2(*screen);
            }
            if (stream && stream->write_error_code_active) Finish_5250_write_error_code(*stream, *screen);
        }
        if (session_shown(index)) Screen().UpdateCursorStatus();
    }
}

// The record in progress ended at the end-of-record mark before its length:
// what is left of it is dropped, and so is any command the parser held.
void record_cut_by_eor(int index, DsptSession& dspt) {
    LogLine(3, LOG_5250, "Record length %d disagrees with its end of record after %d bytes; record dropped",
            dspt.record_length, dspt.record_bytes_processed);
    clear_counters(dspt);
    dspt.discarding = 0;
    End_5250_restore_at_record_end(index);
    if (DataStream5250* stream = Data_stream_5250(index)) {
        stream->discarding = 0;
        Drop_5250_partial_data(index);
    }
}

}  // namespace

// Makes one structure per session, up to the smaller of the table size and Session_count, and
// keeps those that already exist. If memory runs out at session 3, sessions 0 to 2 stay usable and
// Session_count becomes 3. The result is 0 in both cases, so a caller learns of the reduction from
// Session_count.
int Init_dspt_layer(int, char**) {
    int made = 0;
    for (int i = 0; i < IBM5250_SESSIONS && i < Session_count; ++i) {
        if (!Dspt_sessions[i]) Dspt_sessions[i] = new (std::nothrow) DsptSession();
        if (!Dspt_sessions[i]) {
            LogLine(3, LOG_5250, "Error during malloc of session dspt structure");
            LogLine(3, LOG_5250, "Maximum sessions reduced to %d", made);
            Session_count = made;
            return 0;
        }
        // clear_counters uses this index to find the session's entry in dropping_record, so it
        // must match the slot.
        Dspt_sessions[i]->session_index = i;
        ++made;
    }
    return 0;
}

void Shutdown_dspt_layer() {
    Redraw_deadline = 0;
    // The loop variable is a reference to the table slot, so setting it to null empties the slot
    // itself. The kept header bytes came from malloc and are released with free before the
    // structure goes.
    for (DsptSession*& dspt : Dspt_sessions) {
        if (dspt) free_saved(*dspt);
        delete dspt;
        dspt = nullptr;
    }
    std::memset(dropping_record, 0, sizeof dropping_record);
    LogLine(1, LOG_5250, "Shutdown the 5250 Dspt Layer");
}

void Reset_dspt_session(int index) {
    DsptSession* dspt = Dspt_session(index);
    if (!dspt) return;
    // Raises the state to at least 1; a session already further on keeps its state.
    if (SessionRecord* record = Session_record(index); record && record->host_state < 1) record->host_state = 1;
    dspt->gds_active = 1;
    dspt->response_expected = 0;
    dspt->discarding = 0;
    clear_counters(*dspt);
    free_saved(*dspt);
}

// Acts on the flags, then on the opcode, and returns the header length counted from byte 6, not
// from the start of the record; the caller adds the 6. A plain header gives 4. Opcodes answered
// here from the header alone return `length` and set no_data_follows. The session's structure must
// exist.
int Handle_dspt_opcode(int index, const BYTE* record, int length) {
    DsptSession& dspt = *Dspt_session(index);
    const BYTE flag1 = record[DSPT_FLAG1_OFFSET];
    const BYTE flag2 = record[DSPT_FLAG2_OFFSET];
    const BYTE opcode = record[DSPT_OPCODE_OFFSET];
    const BYTE vhl = record[DSPT_VHL_OFFSET];
    Screen5250* screen = Screen_5250(index);

    // The flags are compared as one whole word, so two flags set together land in the default
    // case. The mask removes the extension bit: flag bytes 0x10 and 0x80 give 0x8010, masked to
    // 0x0010, which is Read MDT. Whatever the flags, the opcode is still carried out.
    switch (static_cast<WORD>(((flag2 << 8) | flag1) & 0x7FFF)) {
    case 0: break;
    case DSPT_RX_TEST_REQUEST_1:
    case DSPT_RX_TEST_REQUEST_2: LogLine(1, LOG_5250, "Unsupported DSPT Test Request Key Received"); break;
    case DSPT_RX_SYSTEM_REQUEST: LogLine(1, LOG_5250, "Unsupported DSPT System Request Key Received"); break;
    case DSPT_RX_READ_MDT_ALT:
        if (screen) screen->read_type = READ_MDT_ALTERNATE;
        LogLine(1, LOG_5250, "DSPT Read MDT Alt Flag received");
        break;
    case DSPT_RX_READ_MDT:
        if (screen) screen->read_type = READ_MDT_FIELDS;
        LogLine(1, LOG_5250, "DSPT Read MDT Flag received");
        break;
    case DSPT_RX_ATTENTION: LogLine(1, LOG_5250, "Unsupported DSPT Attention Key Received"); break;
    case DSPT_RX_ERROR_OUTPUT: LogLine(1, LOG_5250, "Unsupported DSPT Error Output Received"); break;
    default: LogLine(2, LOG_5250, "Unknown DSPT Flag Received -- 0x%02X%02X", flag2, flag1); break;
    }

    LogLine(0, LOG_5250, "DSPT Op Code - %s - Received", opcode_name(opcode));
    dspt.last_opcode = opcode;
    // Stored before the switch because the replies sent from inside it take their opcode from here
    // through Build_dspt_header. The message-light opcodes are left out, so that a light change
    // does not alter the opcode of the next reply.
    if (opcode != DSPT_OP_MESSAGE_LIGHT_ON && opcode != DSPT_OP_MESSAGE_LIGHT_OFF) dspt.outbound_opcode = opcode;
    bool data_follow = true;
    switch (opcode) {
    case DSPT_OP_ERROR: LogLine(2, LOG_5250, "Unsupported DSPT Error Op Code Received"); break;
    case DSPT_OP_INVITE:
        dspt.response_expected = 1;
        // Overrides the value stored above: input sent after an Invite goes out with the Put/Get
        // opcode.
        dspt.outbound_opcode = DSPT_OP_PUT_GET;
        break;
    case DSPT_OP_PUT:
    case DSPT_OP_PUT_7: dspt.response_expected = 0; break;
    case DSPT_OP_PUT_GET: dspt.response_expected = 1; break;
    case DSPT_OP_SAVE_SCREEN:
        Handle_5250_save_screen(index);
        if (screen) screen->read_type = READ_NONE;
        dspt.response_expected = 0;
        data_follow = false;
        break;
    case DSPT_OP_RESTORE_SCREEN: dspt.response_expected = 0; break;
    case DSPT_OP_READ_IMMEDIATE:
        if (screen) Handle_5250_read_immediate(*screen);
        dspt.response_expected = 0;
        data_follow = false;
        break;
    case DSPT_OP_READ_SCREEN:
        if (screen) Send_5250_read_screen(*screen);
        dspt.response_expected = 0;
        data_follow = false;
        break;
    case DSPT_OP_CANCEL_INVITE:
        // The cancel is confirmed at once with a header-only record. data_follow stays true, so
        // bytes behind the header still reach the parser.
        Transmit_dspt_response(index, 0, DSPT_OP_CANCEL_INVITE, nullptr, 0);
        dspt.response_expected = 0;
        break;
    case DSPT_OP_MESSAGE_LIGHT_ON:
        if (SessionRecord* r = Session_record(index)) r->message_waiting = 1;
        break;
    case DSPT_OP_MESSAGE_LIGHT_OFF:
        if (SessionRecord* r = Session_record(index)) r->message_waiting = 0;
        break;
    default: LogLine(3, LOG_5250, "Unknown DSPT Op Code Received -- %02X", opcode); break;
    }
    if (!data_follow) {
        // The returned length alone cannot tell the parcel loop that the rest of the record,
        // perhaps still to come in later chunks, must be kept from the parser; this flag does.
        no_data_follows = true;
        return length;
    }
    const int extension = (flag2 & DSPT_FLAG2_EXTENSION) ? record[DSPT_VHL_OFFSET + vhl] : 0;
    return vhl + extension;
}

int Handle_dspt_data_transfer(int index, const BYTE* record, int length) {
    DsptSession& dspt = *Dspt_session(index);
    no_data_follows = false;
    // From here on the record counts as in progress, and later chunks are measured against this
    // length.
    dspt.record_length = Get_u16be(record);
    if (!is_record_type(record)) {
        LogLine(3, LOG_5250, "GDS record type doesn't match pass through type, received %04X",
                (record[3] << 8) | record[2]);
        if (DataStream5250* stream = Data_stream_5250(index)) stream->discarding = 1;
        dspt.discarding = 1;
        no_data_follows = true;
        return length;
    }
    dspt.discarding = 0;
    const BYTE b4 = record[4];
    const BYTE b5 = record[5];
    const WORD flags = static_cast<WORD>((b5 << 8) | b4);
    int consumed = length;
    // Starts from the assumption that nothing goes to the parser, which holds for the start-up and
    // termination records below; the last branch takes it back.
    no_data_follows = true;
    if (b5 == 0 && (b4 & 0xE0) == GDS_STARTUP_RECORD) {
        LogLine(2, LOG_5250, "Unsupported GDS Startup Record Received");
    } else if (b5 == 0 && (b4 & 0xE0) == GDS_INTERFACE_TERMINATION) {
        LogLine(1, LOG_5250, "GDS Interface Termination Record Received");
        dspt.gds_active = 0;
        // The state is lowered to 2 from anything higher; lower states stay as they are.
        if (SessionRecord* r = Session_record(index); r && r->host_state > 2) r->host_state = 2;
    } else if (b5 == 0 && (b4 & 0xE0) == GDS_STARTUP_RESPONSE) {
        LogLine(1, LOG_5250, "GDS Startup Response Received");
    } else {
        // The diagnostics bit is masked out because it may accompany any of these records and is
        // logged by itself at the end.
        if ((flags & ~GDS_TERMINATION_DIAGNOSTICS) == 0) LogLine(0, LOG_5250, "GDS Flags = 0");
        else LogLine(3, LOG_5250, "Unknown GDS flag received: 0x%X", flags);
        // Must be cleared before Handle_dspt_opcode runs, since that call may set it again.
        no_data_follows = false;
        // When the opcode step returns `length`, adding 6 overshoots: a 10-byte Save Screen record
        // gives 16, and the minimum brings it back to 10.
        consumed = std::min(length, DSPT_VHL_OFFSET + Handle_dspt_opcode(index, record, length));
        LogLine(0, LOG_5250, "Bytes processed by Handle_dspt_data_transfer: %d", consumed);
    }
    if (b4 & GDS_TERMINATION_DIAGNOSTICS)
        LogLine(1, LOG_5250, "GDS Interface Termination Diagnostics Received, Bytes: %d", length);
    return consumed;
}

// Each turn of the loop handles one piece: the rest of the record in progress, or as much of a new
// one as is at hand. With 50 bytes holding a 30-byte record and the start of a 40-byte one, the
// pieces are 30 and 20, and the next chunk supplies the last 20. An empty chunk is valid too and
// can carry just the end-of-record mark.
void Handle_dspt_parcel(int index, const BYTE* data, WORD length, bool end_of_record) {
    DsptSession* dspt_pointer = Dspt_session(index);
    DataStream5250* stream = Data_stream_5250(index);
    if (!dspt_pointer || !stream || (!data && length > 0)) return;
    DsptSession& dspt = *dspt_pointer;

    // Join a kept header start with the new bytes.
    BYTE* joined = nullptr;
    const BYTE* bytes = data;
    int total = length;
    if (dspt.saved_partial_data) {
        joined = static_cast<BYTE*>(std::malloc(dspt.saved_partial_length + length + 1u));
        if (!joined) {
            LogLine(3, LOG_5250, "Failure on malloc, saved dspt header discarded");
        } else {
            std::memcpy(joined, dspt.saved_partial_data, dspt.saved_partial_length);
            if (length) std::memcpy(joined + dspt.saved_partial_length, data, length);
            bytes = joined;
            total = static_cast<int>(dspt.saved_partial_length) + length;
        }
        // The old bytes are released before the loop because the loop may store a new header start
        // if even the joined bytes are too few.
        free_saved(dspt);
    }

    int consumed = 0;
    while (consumed < total) {
        const BYTE* piece = bytes + consumed;
        const int remaining = total - consumed;
        // A record whose end is unknown: everything up to the end-of-record
        // mark goes.
        if (dspt.discarding) {
            LogLine(0, LOG_5250, "Chucking additional packet");
            break;
        }
        int piece_length = 0;
        int header = 0;
        if (dspt.record_length == 0) {
            if (remaining < header_bytes_needed(piece, remaining)) {
                // After the end-of-record mark no more of this header can come, and keeping the
                // bytes would glue them to the front of the next record.
                if (end_of_record) {
                    LogLine(3, LOG_5250, "Incomplete record header of %d bytes at the end of record; dropped", remaining);
                } else if ((dspt.saved_partial_data = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(remaining))))) {
                    std::memcpy(dspt.saved_partial_data, piece, static_cast<std::size_t>(remaining));
                    dspt.saved_partial_length = static_cast<DWORD>(remaining);
                } else {
                    LogLine(3, LOG_5250, "Unable to save dspt header -- Insufficient Memory");
                }
                break;
            }
            const WORD stated = Get_u16be(piece);
            const char* fault = nullptr;
            if (!is_record_type(piece)) {
                LogLine(3, LOG_5250, "GDS record type doesn't match pass through type, received %04X",
                        (piece[3] << 8) | piece[2]);
                fault = "wrong record type";
            } else {
                fault = header_fault(piece, stated);
            }
            if (fault) {
                LogLine(3, LOG_5250, "DSPT record dropped: %s (length %d)", fault, stated);
                // A stated length of 10 or more is still used to step over a refused record; a
                // smaller one cannot be.
                if (stated < DSPT_HEADER_SIZE) {
                    // Where it ends cannot be known: the rest goes up to the
                    // end-of-record mark.
                    dspt.discarding = 1;
                    break;
                }
                // Handle_dspt_data_transfer normally stores the length but is not called for a
                // refused header, so it is set here to let the counters find the record's end.
                dspt.record_length = stated;
                dropping_record[index] = 1;
            }
            piece_length = std::min<int>(stated, remaining);
            if (!fault) {
                if (Screen5250* screen = Screen_5250(index)) screen->help_shown = 0;
                header = Handle_dspt_data_transfer(index, piece, piece_length);
                // A record that is all header by its kind (start-up records,
                // Save Screen, the reads): what follows of it is not data.
                if (no_data_follows) {
                    dropping_record[index] = 1;
                    header = piece_length;
                }
            }
        } else {
            // Stops at the record's end even if the chunk goes on, leaving the following record to
            // the next turn.
            piece_length = std::min<int>(remaining, dspt.record_length - dspt.record_bytes_processed);
        }

        const bool ends_record = dspt.record_bytes_processed + piece_length >= dspt.record_length;
        // The parser is passed over when the piece holds nothing but header or when the rest of
        // the record is being thrown away. The counting below goes on regardless, so the next
        // header is still found.
        if (!dropping_record[index] && header < piece_length && !stream->discarding) {
            LogLine(0, LOG_5250, "Bytes processed within Handle_dspt_parcel: %d", header);
            // Tells the parser how much of the record is still to come. In a record of 300 bytes
            // with 100 done and a piece of 120, 80 bytes remain after it.
            stream->record_ends = ends_record ? 1 : 0;
            stream->record_bytes_after_piece =
                ends_record ? 0 : static_cast<DWORD>(dspt.record_length - dspt.record_bytes_processed - piece_length);
            Parse_5250_packet(index, piece + header, piece_length - header);
        }
        // Cannot exceed record_length, because piece_length was limited to what the record still
        // lacks, so the cast loses nothing.
        dspt.record_bytes_processed = static_cast<WORD>(dspt.record_bytes_processed + piece_length);
        if (ends_record) {
            // Header-only records such as Save Screen also take the first path: their counters are
            // cleared, with no redraw request and no held control byte applied.
            if (dropping_record[index]) clear_counters(dspt);
            else end_of_record_processed(index, dspt);
        }
        consumed += piece_length;
    }

    if (end_of_record) {
        // A length still set after the loop means that fewer bytes came than the header stated. A
        // record being dropped has given nothing to the parser and needs no more than its counters
        // cleared.
        if (dspt.record_length != 0 && !dropping_record[index]) record_cut_by_eor(index, dspt);
        clear_counters(dspt);
        dspt.discarding = 0;
        stream->discarding = 0;
        free_saved(dspt);
    }
    // Released after the loop because `bytes`, and the pieces given to the parser, may point into
    // it.
    std::free(joined);
}

// Writes the ten header bytes in front of data already placed from byte 10 on. The length counts
// the header: 300 data bytes give 310, stored as 0x01 0x36. It also marks the expected response as
// given, so a second record sent before the host's next Invite or Put/Get does not beep.
void Build_dspt_header(int index, int data_length) {
    DsptSession* dspt = Dspt_session(index);
    const int total = data_length + DSPT_HEADER_SIZE;
    Outbound_buffer[0] = static_cast<BYTE>(total >> 8);
    Outbound_buffer[1] = static_cast<BYTE>(total);
    Outbound_buffer[2] = DSPT_TYPE_HIGH;
    Outbound_buffer[3] = DSPT_TYPE_LOW;
    Outbound_buffer[4] = 0;
    Outbound_buffer[5] = 0;
    Outbound_buffer[6] = DSPT_SENT_VHL;
    Outbound_buffer[7] = 0;
    Outbound_buffer[8] = 0;
    Outbound_buffer[9] = dspt ? dspt->outbound_opcode : 0;
    if (!dspt) return;
    // The line turns around: the user hears that the input went.
    if (dspt->response_expected && session_shown(index) && pConfig && pConfig->DsptOption254)
        Screen().SignalMessageBeep();
    dspt->response_expected = 0;
}

void Send_5250_data(int index, int data_length) {
    // Checked before the header is written; a refused record leaves response_expected unchanged.
    if (data_length < 0 || data_length > OUTBOUND_BUFFER_SIZE - DSPT_HEADER_SIZE) {
        LogLine(3, LOG_5250, "Outbound 5250 record of %d bytes does not fit; not sent", data_length);
        return;
    }
    LogLine(1, LOG_5250, "Attempt to send 5250 data, Bytes: %d", data_length);
    Build_dspt_header(index, data_length);
    const int total = data_length + DSPT_HEADER_SIZE;
    const SessionRecord* record = Session_record(index);
    // A piece size of 0 (a session the connection layer did not size) sends
    // the record as one piece.
    int piece_size = record ? static_cast<WORD>(record->setup_word) : 0;
    if (piece_size <= 0) piece_size = total;
    // With a piece size of 400, a record of 1000 bytes goes out as 400, 400 and 200, and the end
    // flag is true for the last piece alone.
    for (int offset = 0; offset < total; offset += piece_size) {
        const int n = std::min(piece_size, total - offset);
        Host_link().Send_to_host(index, offset + n >= total, Outbound_buffer + offset, n);
    }
    if (session_shown(index)) Screen().UpdateCursorStatus();
}

// Differs from Build_dspt_header in taking flags and opcode from the caller and in leaving
// response_expected alone. It overwrites the start of Outbound_buffer, so a reply being built
// there must be sent first. Lengths outside 0 to 255 are ignored without a log line.
void Transmit_dspt_response(int index, WORD flags, BYTE opcode, const BYTE* data, int length) {
    if (length < 0 || length > 255 || (length > 0 && !data)) return;
    LogLine(1, LOG_5250, "In Transmit_dspt_response, Send Bytes: %d", length);
    const int total = length + DSPT_HEADER_SIZE;
    Outbound_buffer[0] = static_cast<BYTE>(total >> 8);
    Outbound_buffer[1] = static_cast<BYTE>(total);
    Outbound_buffer[2] = DSPT_TYPE_HIGH;
    Outbound_buffer[3] = DSPT_TYPE_LOW;
    Outbound_buffer[4] = 0;
    Outbound_buffer[5] = 0;
    Outbound_buffer[6] = DSPT_SENT_VHL;
    // The low byte of the flags goes first, matching the way received flags are put together:
    // DSPT_TX_ERROR ends up as 0x80 in byte 7.
    Outbound_buffer[7] = static_cast<BYTE>(flags);
    Outbound_buffer[8] = static_cast<BYTE>(flags >> 8);
    Outbound_buffer[9] = opcode;
    if (length > 0) std::memcpy(Outbound_buffer + DSPT_HEADER_SIZE, data, static_cast<std::size_t>(length));
    if (opcode != DSPT_OP_RESTORE_SCREEN) Host_link().Send_to_host(index, true, Outbound_buffer, total);
    if (session_shown(index)) Screen().UpdateCursorStatus();
}
