// The orders of Write to Display (see ds5250_orders.h). Host bytes decide
// every address here, so each one is checked against the screen before it is
// used: an order that would put the cursor, the error line or a field off
// the screen is refused and logged, and nothing is written past the last
// cell.
#include "emulation/ibm5250/ds5250_orders.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"

#include <algorithm>
#include <cstring>

namespace {

int cells_of(const Screen5250& screen) { return Rows_5250(screen) * Columns_5250(screen); }

bool shift_run_ends_at_space() { return pConfig && pConfig->Ibm5250OrderOption177; }
bool device_id_fields_on() { return pConfig && pConfig->Ibm5250FieldOption159; }

void follow_write_position(Screen5250& screen) {
    screen.cursor_row = static_cast<SHORT>(screen.write_position / Columns_5250(screen));
    screen.cursor_column = static_cast<SHORT>(screen.write_position % Columns_5250(screen));
}

// One cell further; the last cell sets write-wrapped and the position stays.
void advance_write_position(Screen5250& screen) {
    if (screen.write_position >= cells_of(screen) - 1) {
        screen.write_wrapped = 1;
        return;
    }
    ++screen.write_position;
    follow_write_position(screen);
}

// Stores a display code at the write position and advances.
void store_cell(Screen5250& screen, BYTE code) {
    if (screen.write_position < 0 || screen.write_position >= cells_of(screen)) {
        screen.write_wrapped = 1;
        return;
    }
    screen.presentation_space[screen.write_position] = code;
    advance_write_position(screen);
}

bool negative_response_pending(const Screen5250& screen) {
    static constexpr BYTE NONE[4] = {};
    return std::memcmp(screen.pending_negative_response, NONE, 4) != 0;
}

// Bytes an order we do not act on takes with its parameters; 0 while they
// cannot be known from the bytes present; -1 when its length is invalid.
int skipped_order_length(const BYTE* data, int present) {
    switch (data[0]) {
    case ORDER_ERASE_TO_ADDRESS: {
        if (present < 4) return 0;
        const int length = data[3];
        if (length < EA_MIN_LENGTH || length > EA_MAX_LENGTH) return -1;
        return 3 + length;
    }
    case ORDER_TRANSPARENT_DATA:
        if (present < 3) return 0;
        return 3 + Get_u16be(data + 1);
    case ORDER_WRITE_EXTENDED_ATTRIBUTE: return 3;
    case ORDER_WRITE_DISPLAY_STRUCTURED_FIELD: {
        if (present < 3) return 0;
        const int length = Get_u16be(data + 1);
        if (length < WDSF_MIN_LENGTH) return -1;
        return 1 + length;
    }
    default: return 1;
    }
}

const char* skipped_order_name(BYTE order) {
    switch (order) {
    case ORDER_ERASE_TO_ADDRESS: return "Erase to Address";
    case ORDER_TRANSPARENT_DATA: return "Transparent Data";
    case ORDER_WRITE_EXTENDED_ATTRIBUTE: return "Write Extended Attribute";
    default: return "Write to Display Structured Field";
    }
}

}  // namespace

void Set_5250_buffer_address(Screen5250& screen, int row, int column) {
    screen.write_wrapped = 0;
    screen.cursor_row = static_cast<SHORT>(row);
    screen.cursor_column = static_cast<SHORT>(column);
    screen.write_position = row * Columns_5250(screen) + column;
}

void Handle_5250_start_of_header(Screen5250& screen, const BYTE* order) {
    const int length = order[0];
    if (length <= 1) return;
    screen.resequence_start_field = 0;
    screen.error_row = Default_5250_error_row(screen);
    screen.error_row_from_header = 0;
    std::memset(screen.key_switches, 0, sizeof screen.key_switches);
    screen.field_count = 0;
    screen.input_field_count = 0;
    screen.device_id_field_count = 0;
    screen.insert_cursor_row = 0;
    screen.insert_cursor_column = 0;
    screen.modified = 0;
    // Header bytes after the length: flag, reserved, resequence field, error
    // row (1-based), switches for F24-F17, F16-F9, F8-F1; more are skipped.
    if (length >= 3) screen.resequence_start_field = order[3];
    if (length >= 4) {
        const int row = order[4];
        if (row < 1 || row > Rows_5250(screen)) {
            // The error line is written and saved as a screen row: one off the
            // screen would be written outside the presentation space.
            LogLine(3, LOG_5250, "Start of Header error row %d off the screen refused", row);
        } else {
            screen.error_row = static_cast<BYTE>(row - 1);
            screen.error_row_from_header = 1;
        }
    }
    for (int n = 0; n < 3; ++n)
        if (length >= 5 + n) screen.key_switches[n] = order[5 + n];
}

void Handle_5250_repeat_to_address(Screen5250& screen, const BYTE* parameters) {
    const int row = parameters[0];
    const int column = parameters[1];
    const int columns = Columns_5250(screen);
    if (row < 1 || row > Rows_5250(screen)) {
        LogLine(3, LOG_5250, "Invalid Row parameter in RA Order. Row:%d", row);
        return;
    }
    if (column < 1 || column > columns) {
        LogLine(3, LOG_5250, "Invalid Column parameter in RA Order. Column:%d", column);
        return;
    }
    const int target = (row - 1) * columns + (column - 1);
    if (target < screen.write_position) {
        LogLine(3, LOG_5250, "Invalid Ending Cursor Position (RA) - Before Current Cursor");
        return;
    }
    LogLine(1, LOG_5250, "(RA) Order to (%d,%d). EBCDIC: (%02Xh)", row, column, parameters[2]);
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    const BYTE code = stream ? stream->host_to_display[parameters[2]] : parameters[2];
    for (int cell = std::max(screen.write_position, 0); cell <= target; ++cell) screen.presentation_space[cell] = code;
    if (target == cells_of(screen) - 1) {
        screen.write_position = 0;
    } else {
        screen.write_position = target + 1;
    }
    follow_write_position(screen);
    screen.write_wrapped = 0;
}

namespace {

// Writes the bytes from data[0] up to the first below 0x20 (orders, the
// escape and the shift bytes are all below it), outside a shift-out run, as
// Put_5250_data_char does one by one, with the screen's size looked up once;
// returns the bytes taken. Past the last cell the rest of the run is dropped.
int write_5250_text_run(Screen5250& screen, DataStream5250& stream, const BYTE* data, int length) {
    int n = 0;
    while (n < length && data[n] >= 0x20) ++n;
    if (screen.write_wrapped) return n;
    const int cells = cells_of(screen);
    int position = screen.write_position;
    bool moved = false;
    for (int k = 0; k < n; ++k) {
        if (position < 0 || position >= cells) {
            screen.write_wrapped = 1;
            break;
        }
        screen.presentation_space[position] = stream.host_to_display[data[k]];
        stream.shift_out_written = 0;
        if (position >= cells - 1) {
            screen.write_wrapped = 1;
            break;
        }
        ++position;
        moved = true;
    }
    screen.write_position = position;
    if (moved) follow_write_position(screen);
    return n;
}

}  // namespace

int Put_5250_data_char(Screen5250& screen, BYTE byte, int next, int after) {
    DataStream5250* stream = Data_stream_5250(screen.session_index);
    if (!stream || screen.write_wrapped) return 0;
    int result = 0;
    BYTE code = byte;
    bool unchanged = false;  // stored without translation
    if (shift_run_ends_at_space() && stream->Shift_state) {
        if (byte == 0x20 && next == ORDER_SET_BUFFER_ADDRESS) {
            stream->Shift_state = stream->shift_out_written = 0;
            code = SHIFT_IN_BYTE;
            unchanged = true;
            result = 1;
        } else if (byte == HOST_SPACE) {
            stream->Shift_state = stream->shift_out_written = 0;
            code = SHIFT_IN_BYTE;
            unchanged = true;
            result = 1;
        } else if (byte != SHIFT_OUT_BYTE && byte != SHIFT_IN_BYTE && !stream->shift_out_written &&
                   (next == HOST_SPACE || (next == 0x20 && after == ORDER_SET_BUFFER_ADDRESS))) {
            // A pair cut short by a space or an attribute before an address.
            stream->Shift_state = stream->shift_out_written = 0;
            if (next == HOST_SPACE) {
                code = SHIFT_IN_BYTE;
                unchanged = true;
                result = 1;
            }
        }
    }
    if (!unchanged) {
        if (byte == SHIFT_OUT_BYTE) {
            stream->Shift_state = 1;
            if (shift_run_ends_at_space()) stream->shift_out_written = 1;
            unchanged = true;
        } else if (byte == SHIFT_IN_BYTE) {
            stream->Shift_state = 0;
            if (shift_run_ends_at_space()) stream->shift_out_written = 0;
            unchanged = true;
        } else if (byte < 0x20 && byte != 0x00 && byte != 0x1C) {
            LogLine(3, LOG_5250, "Attempt to write invalid charcter (%02Xh) to display", byte);
            return 0;
        }
    }
    if (stream->Shift_state || unchanged) {
        if (stream->Shift_state) stream->shift_out_written = !stream->shift_out_written;
    } else {
        code = stream->host_to_display[byte];
        stream->shift_out_written = 0;
    }
    store_cell(screen, code);
    return result;
}

int Handle_5250_start_of_field(Screen5250& screen, const BYTE* data, int length, bool more) {
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    // Prefix words, then the attribute and two length bytes.
    int at = 1;
    bool have_ffw = false;
    WORD ffw = 0;
    BYTE resequence = 0;
    bool have_resequence = false;
    while (at < length && data[at] >= SOF_FFW_FIRST && data[at] <= SOF_FCW_LAST && at + 1 < length) {
        if (data[at] <= SOF_FFW_LAST) {
            ffw = Get_u16be(data + at);
            have_ffw = true;
        } else if (data[at] == FCW_RESEQUENCE) {
            resequence = data[at + 1];
            have_resequence = true;
        }
        at += 2;
    }
    if (length - at < 3) {
        LogLine(3, LOG_5250, "Insufficient data in Start of Field.  Storing data available");
        return 0;
    }
    const BYTE attribute = data[at];
    const int field_length = Get_u16be(data + at + 1);
    const int consumed = at + 3;
    // The device-ID mark after the length is looked at only for a field that
    // could be one; when it may still come with the next piece, wait for it.
    const bool device_id_candidate = have_ffw && device_id_fields_on() && field_length > 1 && (ffw & FFW_MDT) &&
                                     !(ffw & FFW_BYPASS);
    if (device_id_candidate && length - consumed < 2 && more) return 0;

    const int columns = Columns_5250(screen);
    const int cells = cells_of(screen);
    Field5250* field = nullptr;
    bool new_field = false;
    if (have_ffw) {
        if (screen.field_count > 0) {
            const Field5250& last = screen.fields[screen.field_count - 1];
            if (screen.write_position < last.row * columns + last.column + last.length) {
                int match = -1;
                for (int b = 0; b < screen.field_count; ++b)
                    if (screen.fields[b].row * columns + screen.fields[b].column == screen.write_position + 1) match = b;
                if (match >= 0) {
                    LogLine(1, LOG_5250, "Modifying Field #%d", match);
                    field = &screen.fields[match];
                } else {
                    Clear_5250_format_table(screen);
                    LogLine(3, LOG_5250, "Field format table initialized -- Field Start out of order");
                }
            }
        }
        if (!field) {
            const int start = screen.write_position + 1;
            if (screen.field_count >= IBM5250_FIELD_LIMIT) {
                LogLine(3, LOG_5250, "Field table full: Start of Field makes no entry");
            } else if (field_length == 0) {
                LogLine(3, LOG_5250, "Start of Field Order received with a length of 0. Aborted!");
                return consumed;
            } else if ((ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC && field_length == 1) {
                LogLine(3, LOG_5250, "Start of Field Order received for Signed Numeric with length of 0. Aborted!");
                return consumed;
            } else if (screen.write_wrapped || start + field_length > cells) {
                LogLine(3, LOG_5250, "Start of Field Order writes off the end of the screen");
                return consumed;
            } else {
                field = &screen.fields[screen.field_count];
                *field = Field5250();
                field->row = static_cast<BYTE>(start / columns);
                field->column = static_cast<BYTE>(start % columns);
                field->length = static_cast<WORD>(field_length);
                field->ffw = ffw;
                if (have_resequence) {
                    field->resequence = resequence;
                    LogLine(1, LOG_5250, "Resequence field %d. next field %d", screen.field_count + 1, resequence);
                }
                if (!(ffw & FFW_BYPASS)) ++screen.input_field_count;
                ++screen.field_count;
                new_field = true;
            }
        } else {
            // A modified field keeps its place and takes the new format word;
            // the counts follow the entry (a device-ID field is judged again).
            if (field->control & FIELD_CONTROL_DEVICE_ID) {
                field->control &= static_cast<BYTE>(~FIELD_CONTROL_DEVICE_ID);
                --screen.device_id_field_count;
            }
            const bool was_input = !(field->ffw & FFW_BYPASS);
            const bool is_input = !(ffw & FFW_BYPASS);
            if (was_input && !is_input) --screen.input_field_count;
            if (!was_input && is_input) ++screen.input_field_count;
            field->ffw = ffw;
        }
    }

    // The attribute, at the write position; the last cell sets write-wrapped.
    if (!screen.write_wrapped && screen.write_position >= 0 && screen.write_position < cells) {
        // Before the tables are first built (a session's first reset) an
        // attribute still shows as one.
        BYTE code = stream ? stream->host_to_display[attribute] : 0;
        if (code == 0 && attribute >= 0x20 && attribute <= 0x3F)
            code = static_cast<BYTE>(First_5250_attribute + (attribute - 0x20));
        screen.presentation_space[screen.write_position] = code;
        advance_write_position(screen);
    }

    if (new_field) {
        const int after = field->row * columns + field->column + field->length;
        if (after < cells) screen.presentation_space[after] = First_5250_attribute;
        else LogLine(3, LOG_5250, "Start of field writes to the end of the screen");
    }
    if (field) {
        LogLine(1, LOG_5250, "Start of Field Order, Field %d row:%d col:%d", static_cast<int>(field - screen.fields),
                field->row, field->column);
        LogLine(1, LOG_5250, "  Len: %d FFW: %04X Attr: %02d", field->length, field->ffw, attribute);
        LogLine(1, LOG_5250, "  Cursor Position after SOF (%d,%d)", screen.cursor_row, screen.cursor_column);
        if (field->ffw & FFW_MDT) screen.modified = 1;
        if (device_id_candidate && length - consumed >= 2 && data[consumed] == DEVICE_ID_MARK_1 &&
            data[consumed + 1] == DEVICE_ID_MARK_2) {
            LogLine(2, LOG_5250, "Field at row %d, column %d is an RUD Input Device ID field", field->row, field->column);
            field->control |= FIELD_CONTROL_DEVICE_ID;
            ++screen.device_id_field_count;
            field->ffw |= FFW_BYPASS;
            --screen.input_field_count;
        }
    }
    return consumed;
}

int Handle_5250_orders(int index, const BYTE* data, int position, int end) {
    Screen5250& screen = *Screen_5250(index);
    DataStream5250& stream = *Data_stream_5250(index);
    const bool more = !stream.record_ends;
    // Bytes of the record from `position` on: this piece and those after it.
    auto in_record = [&](int at) { return static_cast<long>(end - at) + static_cast<long>(stream.record_bytes_after_piece); };
    while (position < end && data[position] != DS_ESCAPE) {
        const BYTE order = data[position];
        const int present = end - position;
        switch (order) {
        case ORDER_SET_BUFFER_ADDRESS:
        case ORDER_INSERT_CURSOR:
        case ORDER_MOVE_CURSOR: {
            if (present < 3) {
                LogLine(3, LOG_5250, order == ORDER_SET_BUFFER_ADDRESS ? "Insufficient bytes received for (SBA) Order"
                                     : order == ORDER_INSERT_CURSOR    ? "Insufficient bytes received for (IC) Order"
                                                                       : "Insufficient bytes received for (MC) Order");
                Save_5250_partial_data(index, data + position, present);
                return end;
            }
            const int row = data[position + 1];
            const int column = data[position + 2];
            if (order == ORDER_SET_BUFFER_ADDRESS) {
                if (row < 1 || row > Rows_5250(screen)) LogLine(3, LOG_5250, "Invalid Row Specified in SBA.  Row: %d", row);
                else if (column < 1 || column > Columns_5250(screen))
                    LogLine(3, LOG_5250, "Invalid Column Specified in SBA.  Column: %d", column);
                else Set_5250_buffer_address(screen, row - 1, column - 1);
                LogLine(0, LOG_5250, "SBA order processed, pos:(%d,%d)", screen.cursor_row, screen.cursor_column);
            } else if (row < 1 || row > Rows_5250(screen) || column < 1 || column > Columns_5250(screen)) {
                // The cursor never leaves the screen: every later use of it
                // indexes the presentation space.
                LogLine(3, LOG_5250, "%s off the screen refused:  Row: %d, Column %d",
                        order == ORDER_INSERT_CURSOR ? "Insert Cursor" : "Move Cursor", row, column);
            } else if (order == ORDER_INSERT_CURSOR) {
                screen.insert_cursor_row = static_cast<SHORT>(row - 1);
                screen.insert_cursor_column = static_cast<SHORT>(column - 1);
                LogLine(0, LOG_5250, "Insert Cursor Order Processed");
            } else {
                screen.cursor_row = static_cast<SHORT>(row - 1);
                screen.cursor_column = static_cast<SHORT>(column - 1);
                LogLine(0, LOG_5250, "Move Cursor Order Processed");
            }
            position += 3;
            break;
        }
        case ORDER_START_OF_HEADER: {
            if (present < 2 || present < 2 + data[position + 1]) {
                LogLine(3, LOG_5250, "Insufficient bytes received for SOH order");
                Save_5250_partial_data(index, data + position, present);
                return end;
            }
            Handle_5250_start_of_header(screen, data + position + 1);
            LogLine(1, LOG_5250, "Start of Header Order Processed");
            position += 2 + data[position + 1];
            break;
        }
        case ORDER_REPEAT_TO_ADDRESS: {
            if (present < 4) {
                LogLine(3, LOG_5250, "Insufficient bytes received for (RA) Order");
                Save_5250_partial_data(index, data + position, present);
                return end;
            }
            Handle_5250_repeat_to_address(screen, data + position + 1);
            LogLine(1, LOG_5250, "Repeat to Address Order Processed");
            position += 4;
            if (negative_response_pending(screen)) return end;
            break;
        }
        case ORDER_START_OF_FIELD: {
            const int consumed = Handle_5250_start_of_field(screen, data + position, present, more);
            if (consumed == 0) {
                Save_5250_partial_data(index, data + position, present);
                return end;
            }
            LogLine(1, LOG_5250, "Start of Field Order Processed");
            position += consumed;
            break;
        }
        case ORDER_ERASE_TO_ADDRESS:
        case ORDER_TRANSPARENT_DATA:
        case ORDER_WRITE_EXTENDED_ATTRIBUTE:
        case ORDER_WRITE_DISPLAY_STRUCTURED_FIELD: {
            // Our query reply does not claim these orders, so a host should not
            // send them; their parameters are skipped rather than shown.
            const int length = skipped_order_length(data + position, present);
            if (length < 0 || (length > 0 && length > in_record(position))) {
                LogLine(3, LOG_5250, "%s order of invalid length; rest of the record dropped", skipped_order_name(order));
                stream.discarding = 1;
                return end;
            }
            if (length == 0 || length > present) {
                Save_5250_partial_data(index, data + position, present);
                return end;
            }
            LogLine(2, LOG_5250, "%s order not supported; %d bytes skipped", skipped_order_name(order), length);
            position += length;
            break;
        }
        case ORDER_NORMAL_ATTRIBUTE:
            Put_5250_data_char(screen, 0x20, -1, -1);
            ++position;
            break;
        default: {
            if (!stream.Shift_state && order >= 0x20) {
                // Text outside a shift-out run, the bulk of a screen, as a run.
                position += write_5250_text_run(screen, stream, data + position, present);
                break;
            }
            // The shift-out rules look two bytes ahead: when those may still
            // come with the next piece, wait for them.
            if (shift_run_ends_at_space() && stream.Shift_state && present < 4 && more) {
                Save_5250_partial_data(index, data + position, present);
                return end;
            }
            const int next = present > 1 ? data[position + 1] : -1;
            const int after = present > 2 ? data[position + 2] : -1;
            const int ended = Put_5250_data_char(screen, order, next, after);
            ++position;
            // The run ended before an address: that Set Buffer Address is skipped.
            if (ended && next == ORDER_SET_BUFFER_ADDRESS) position = std::min(position + 3, end);
            break;
        }
        }
    }
    return position;
}
