// The 5250 records of a session as a session-monitor console receives them:
// the screen (message type 46), the record layer (47) and the data stream
// (48, with an attachment). Each record's fields go in their order, each at
// its natural alignment in a 32-bit layout, padded to the record's fixed
// size; pointer slots carry 0 (the data stream's two positions go as
// offsets in its attachment). Called through the emulation port on the
// user-interface thread.
#include "emulation/ibm5250/ibm5250_session.h"

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/byte_io.h"
#include "session/record_image.h"

namespace {

constexpr DWORD SM_SCREEN_5250_DUMP = 46;
constexpr DWORD SM_DSPT_DUMP = 47;
constexpr DWORD SM_STREAM_5250_DUMP = 48;
constexpr std::size_t SCREEN_5250_IMAGE_SIZE = 5916;
constexpr std::size_t DSPT_SESSION_IMAGE_SIZE = 24;
constexpr std::size_t DATA_STREAM_5250_IMAGE_SIZE = 1088;

std::vector<BYTE> screen_image(const Screen5250& s) {
    RecordImage r(SCREEN_5250_IMAGE_SIZE);
    r.u16(WORD(s.session_index));
    r.u8(s.control_byte_2);
    r.pointer();  // write position
    r.u32(s.read_type);
    r.u8(s.resequence_start_field);
    r.u8(s.error_row);
    r.bytes(s.key_switches, sizeof s.key_switches);
    r.u8(s.error_row_from_header);
    for (SHORT v : {s.operator_error_code, s.current_field, s.cursor_row, s.cursor_column, s.insert_cursor_row,
                    s.insert_cursor_column, s.saved_cursor_row, s.saved_cursor_column, s.input_field_count,
                    s.device_id_field_count, s.field_count})
        r.u16(WORD(v));
    r.u16(s.position_in_field);
    for (BYTE b : {s.error_state, s.system_request_state, s.ss_message_state, s.modified, s.insert_mode,
                   s.help_shown, s.cursor_in_input_field, s.field_keyed, s.write_wrapped, s.alternate_size})
        r.u8(b);
    r.pointer();  // current field entry
    r.pointer();  // field start
    r.bytes(s.saved_line, sizeof s.saved_line);
    r.bytes(s.pending_negative_response, sizeof s.pending_negative_response);
    r.pointer();  // typeahead buffer: the keys typed ahead stay on the device
    r.u32(s.typeahead_count);
    r.u32(s.typeahead_capacity);
    r.bytes(s.presentation_space, sizeof s.presentation_space);
    for (const Field5250& f : s.fields) {
        r.u8(f.row);
        r.u8(f.column);
        r.u16(f.length);
        r.u16(f.ffw);
        r.u8(f.resequence);
        r.u8(f.control);
    }
    return r.take();
}

std::vector<BYTE> dspt_image(const DsptSession& d) {
    RecordImage r(DSPT_SESSION_IMAGE_SIZE);
    r.u32(std::uint32_t(d.session_index));
    for (BYTE b : {d.outbound_opcode, d.last_opcode, d.gds_active, d.response_expected, d.discarding}) r.u8(b);
    r.u16(d.record_length);
    r.u16(d.record_bytes_processed);
    r.pointer();  // saved partial data
    r.u32(d.saved_partial_length);
    return r.take();
}

std::vector<BYTE> data_stream_image(const DataStream5250& d) {
    RecordImage r(DATA_STREAM_5250_IMAGE_SIZE);
    r.pointer();  // restore write position: an offset in the attachment
    r.pointer();  // saved partial data: its bytes in the attachment
    r.pointer();  // current data
    r.u32(d.session_index);
    for (BYTE b : {d.discarding, d.restore_in_progress, d.restoring_display, d.restoring_fields,
                   d.control_byte_2_pending, d.write_error_code_active, d.error_text_refused, d.error_cursor_given,
                   d.error_text_too_long, d.Shift_state, d.shift_out_written})
        r.u8(b);
    r.u32(d.saved_partial_length);
    r.u32(d.current_data_length);
    r.u32(d.restored_field_count);
    r.u32(d.error_text_count);
    for (BYTE b : {d.error_text_cursor_row, d.error_text_cursor_column, d.error_cursor_row, d.error_cursor_column})
        r.u8(b);
    r.bytes(d.host_to_display, sizeof d.host_to_display);
    r.bytes(d.display_to_host, sizeof d.display_to_host);
    r.bytes(d.host_flags, sizeof d.host_flags);
    r.bytes(d.display_flags, sizeof d.display_flags);
    r.u32(d.table_code_page);
    return r.take();
}

}  // namespace

bool Ibm5250_monitor_dump(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
    if (index < 0 || index >= IBM5250_SESSIONS || !record || !attachment) return false;
    attachment->clear();
    switch (type) {
    case SM_SCREEN_5250_DUMP:
        if (!Screen5250_table[index]) return false;
        *record = screen_image(*Screen5250_table[index]);
        return true;
    case SM_DSPT_DUMP:
        if (!Dspt_sessions[index]) return false;
        *record = dspt_image(*Dspt_sessions[index]);
        return true;
    case SM_STREAM_5250_DUMP: {
        const DataStream5250* d = Data_streams_5250[index];
        if (!d) return false;
        *record = data_stream_image(*d);
        // The two positions relative to the presentation space: where Restore
        // Screen writes next, and the packet being parsed, which no parse
        // holds between two messages (0).
        Append_u32le(*attachment, std::uint32_t(d->restore_write_position));
        Append_u32le(*attachment, 0);
        if (d->saved_partial_data && d->saved_partial_length)
            attachment->insert(attachment->end(), d->saved_partial_data,
                               d->saved_partial_data + d->saved_partial_length);
        return true;
    }
    default:
        return false;
    }
}
