// Replies to the host's read commands (see ds5250_replies.h).
#include "emulation/ibm5250/ds5250_replies.h"

#include "emulation/ibm5250/ds5250_wire.h"
#include "emulation/ibm5250/dspt_record.h"
#include "foundation/log.h"

#include <algorithm>

namespace {

constexpr int DATA_OFFSET = 10;  // the record header comes first

bool read_refused(const Screen5250& screen, const char* what) {
    if (!(screen.ss_message_state || screen.error_state || screen.system_request_state)) return false;
    LogLine(3, LOG_5250, "%s", what);
    LogLine(0, LOG_5250, "In SS Message, Error or System Request State");
    return true;
}

// One display cell as the host byte it stands for; shift bytes and the cells
// of a double-byte run go unchanged.
BYTE host_byte(const DataStream5250& stream, BYTE cell, bool& in_run) {
    if (cell == SHIFT_OUT_BYTE) {
        in_run = true;
        return cell;
    }
    if (cell == SHIFT_IN_BYTE) {
        in_run = false;
        return cell;
    }
    if (in_run || cell == 0) return cell;
    return stream.display_to_host[cell];
}

}  // namespace

void Send_5250_read_screen(Screen5250& screen) {
    if (read_refused(screen, "Read Screen Command rejected")) return;
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    if (!stream) return;
    screen.read_type = READ_SCREEN;
    const int cells = std::min(Rows_5250(screen) * Columns_5250(screen), OUTBOUND_BUFFER_SIZE - DATA_OFFSET);
    bool in_run = false;
    for (int c = 0; c < cells; ++c) Outbound_buffer[DATA_OFFSET + c] = host_byte(*stream, screen.presentation_space[c], in_run);
    Send_5250_data(screen.session_index, cells);
}

void Handle_5250_read_immediate(Screen5250& screen) {
    if (read_refused(screen, "Read Immediate Command rejected")) return;
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    if (!stream) return;
    screen.read_type = READ_INPUT_FIELDS;
    // Cursor (1-based), AID 0, then every input field's cells.
    int n = DATA_OFFSET;
    Outbound_buffer[n++] = static_cast<BYTE>(screen.cursor_row + 1);
    Outbound_buffer[n++] = static_cast<BYTE>(screen.cursor_column + 1);
    Outbound_buffer[n++] = 0;
    const int columns = Columns_5250(screen);
    const int limit = Rows_5250(screen) * columns;
    for (int f = 0; f < std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT); ++f) {
        const Field5250& field = screen.fields[f];
        if (field.ffw & FFW_BYPASS) continue;
        bool in_run = false;
        const int start = field.row * columns + field.column;
        for (int c = start; c < start + field.length && c < limit && n < OUTBOUND_BUFFER_SIZE; ++c)
            Outbound_buffer[n++] = host_byte(*stream, screen.presentation_space[c], in_run);
    }
    Send_5250_data(screen.session_index, n - DATA_OFFSET);
}

void Handle_5250_save_screen(int) { LogLine(2, LOG_5250, "Save Screen not supported yet; nothing sent"); }

void Handle_5250_restore_screen(int index, const BYTE* data, int length) { Restore_5250_screen(index, data, length); }

void Restore_5250_screen(int index, const BYTE*, int length) {
    LogLine(2, LOG_5250, "Restore Screen not supported yet; %d bytes of restore data ignored", length);
    if (DataStream5250* stream = Data_stream_5250(index)) stream->restore_in_progress = 0;
    Transmit_dspt_response(index, 0, DSPT_OP_RESTORE_SCREEN, nullptr, 0);
}

int Build_5250_query_reply(Screen5250&, const BYTE* field, int length) {
    const int field_length = length >= 2 ? (field[0] << 8) | field[1] : length;
    if (length >= 4) LogLine(3, LOG_5250, "Unsupported WSF command received: %02X", field[3]);
    return field_length;
}
