// The orders of Write to Display (see ds5250_orders.h).
#include "emulation/ibm5250/ds5250_orders.h"

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "foundation/log.h"

#include <algorithm>

namespace {

int next_escape(const BYTE* data, int position, int end) {
    while (position < end && data[position] != DS_ESCAPE) ++position;
    return position;
}

}  // namespace

void Set_5250_buffer_address(Screen5250& screen, int row, int column) {
    screen.write_wrapped = 0;
    screen.cursor_row = static_cast<SHORT>(row);
    screen.cursor_column = static_cast<SHORT>(column);
    screen.write_position = row * Columns_5250(screen) + column;
}

void Put_5250_data_char(DataStream5250& stream, Screen5250& screen, BYTE byte) {
    if (screen.write_wrapped) return;
    BYTE code = byte;
    if (byte == SHIFT_OUT_BYTE) {
        stream.Shift_state = 1;
    } else if (byte == SHIFT_IN_BYTE) {
        stream.Shift_state = 0;
    } else if (byte < 0x20 && byte != 0x00 && byte != 0x1C) {
        LogLine(3, LOG_5250, "Attempt to write invalid charcter (%02Xh) to display", byte);
        return;
    } else if (!stream.Shift_state) {
        code = stream.host_to_display[byte];
    }
    const int cells = Rows_5250(screen) * Columns_5250(screen);
    if (screen.write_position < 0 || screen.write_position >= cells) {
        screen.write_wrapped = 1;
        return;
    }
    screen.presentation_space[screen.write_position] = code;
    if (screen.write_position == cells - 1) {
        screen.write_wrapped = 1;
        return;
    }
    ++screen.write_position;
    screen.cursor_row = static_cast<SHORT>(screen.write_position / Columns_5250(screen));
    screen.cursor_column = static_cast<SHORT>(screen.write_position % Columns_5250(screen));
}

bool Add_5250_field(Screen5250& screen, WORD ffw, BYTE attribute, WORD length) {
    if (screen.field_count >= IBM5250_FIELD_LIMIT) {
        LogLine(3, LOG_5250, "Field table full: Start of Field refused");
        return false;
    }
    const int columns = Columns_5250(screen);
    const int cells = Rows_5250(screen) * columns;
    if (screen.write_position < 0 || screen.write_position + 1 >= cells) return false;
    const DataStream5250* stream = Data_stream_5250(screen.session_index);
    screen.presentation_space[screen.write_position] =
        stream && stream->host_to_display[attribute] ? stream->host_to_display[attribute]
                                                     : static_cast<BYTE>(First_5250_attribute + (attribute - 0x20));
    const int start = screen.write_position + 1;
    Field5250& field = screen.fields[screen.field_count++];
    field = Field5250();
    field.row = static_cast<BYTE>(start / columns);
    field.column = static_cast<BYTE>(start % columns);
    field.length = static_cast<WORD>(std::min<int>(length, cells - start));
    field.ffw = ffw;
    if (!(ffw & FFW_BYPASS)) ++screen.input_field_count;
    screen.write_position = start;
    return true;
}

void Move_5250_to_field_near_cursor(Screen5250& screen, bool forward) {
    const int columns = Columns_5250(screen);
    const int cursor = screen.cursor_row * columns + screen.cursor_column;
    int best = -1;
    int best_distance = 0;
    const int cells = Rows_5250(screen) * columns;
    for (int n = 0; n < std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT); ++n) {
        const Field5250& field = screen.fields[n];
        if (field.ffw & FFW_BYPASS) continue;
        const int start = field.row * columns + field.column;
        int distance = forward ? start - cursor : cursor - start;
        if (distance < 0) distance += cells;
        if (best < 0 || distance < best_distance) {
            best = n;
            best_distance = distance;
        }
    }
    if (best < 0) return;
    screen.cursor_row = screen.fields[best].row;
    screen.cursor_column = screen.fields[best].column;
}

int Handle_5250_orders(int index, const BYTE* data, int position, int end) {
    Screen5250& screen = *Screen_5250(index);
    DataStream5250& stream = *Data_stream_5250(index);
    while (position < end && data[position] != DS_ESCAPE) {
        const BYTE order = data[position];
        switch (order) {
        case ORDER_SET_BUFFER_ADDRESS:
        case ORDER_INSERT_CURSOR:
        case ORDER_MOVE_CURSOR: {
            if (end - position < 3) {
                LogLine(3, LOG_5250, order == ORDER_SET_BUFFER_ADDRESS ? "Insufficient bytes received for (SBA) Order"
                                     : order == ORDER_INSERT_CURSOR    ? "Insufficient bytes received for (IC) Order"
                                                                       : "Insufficient bytes received for (MC) Order");
                Save_5250_partial_data(index, data + position, end - position);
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
        case ORDER_START_OF_HEADER:
        case ORDER_REPEAT_TO_ADDRESS:
        case ORDER_START_OF_FIELD:
            LogLine(2, LOG_5250, "5250 order %02Xh not handled; skipped to the next command", order);
            position = next_escape(data, position, end);
            break;
        case ORDER_NORMAL_ATTRIBUTE:
            Put_5250_data_char(stream, screen, 0x20);
            ++position;
            break;
        default:
            Put_5250_data_char(stream, screen, order);
            ++position;
            break;
        }
    }
    return position;
}
