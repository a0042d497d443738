// The 5250 command loop and the commands that change the screen record (see
// ds5250_commands.h). Every parameter is checked to be at hand before it is
// read: a command cut by the end of a piece is held and finished with the
// next piece of its record, and dropped when its record ends.
#include "emulation/ibm5250/ds5250_commands.h"

#include "emulation/ibm5250/field_editing.h"

#include "emulation/ibm5250/ds5250_orders.h"
#include "emulation/ibm5250/ds5250_replies.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/field_checks.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"
#include "session/host_link_record.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int TEST_COMMAND_OFFSET = 4;   // "CMD:" then the code
constexpr BYTE TEST_COMMAND_TEXT[] = {'C', 'M', 'D', ':'};

// A session in the background, or one whose display output is off, still has its screen record
// updated; only the beep and the redraw request depend on this test.
bool session_shown(int index) { return index == Current_session && Terminal_display_active; }

int cells(const Screen5250& screen) { return Rows_5250(screen) * Columns_5250(screen); }

// The heading doubles as the format string and must hold exactly one %d for the length. An empty
// packet logs the heading alone, so data may be null when length is 0.
void log_packet(const char* heading, const BYTE* data, int length) {
    LogLine(0, LOG_5250, heading, length);
    if (length >= 3) LogLine(0, LOG_5250, "Packet data <%02X><%02X>..<%02X>", data[0], data[1], data[length - 1]);
    else if (length == 2) LogLine(0, LOG_5250, "Packet data <%02X><%02X>", data[0], data[1]);
    else if (length == 1) LogLine(0, LOG_5250, "Packet data <%02X>", data[0]);
}

// Nulls every cell of the fields that `pick` chooses.
template <typename Pick>
void null_fields(Screen5250& screen, Pick pick) {
    // Cells are counted straight through the screen, so a field may run on into the next row. With
    // 80 columns, row 2, column 70 and length 20 cover cells 230 to 249, which ends at row 3,
    // column 9. Cells past the end of the screen are left out.
    const int columns = Columns_5250(screen);
    const int limit = cells(screen);
    for (int n = 0; n < std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT); ++n) {
        const Field5250& field = screen.fields[n];
        if (!pick(field)) continue;
        const int start = field.row * columns + field.column;
        for (int c = start; c < start + field.length && c < limit; ++c)
            if (c >= 0) screen.presentation_space[c] = 0;
    }
}

// The screen-wide modified flag is reset in both forms, even when bypass fields keep their own MDT
// bit.
void clear_mdt(Screen5250& screen, bool bypass_too) {
    for (int n = 0; n < std::min<int>(screen.field_count, IBM5250_FIELD_LIMIT); ++n) {
        Field5250& field = screen.fields[n];
        if (bypass_too || !(field.ffw & FFW_BYPASS)) field.ffw &= static_cast<WORD>(~FFW_MDT);
    }
    screen.modified = 0;
}

bool non_bypass(const Field5250& f) { return !(f.ffw & FFW_BYPASS); }
bool non_bypass_modified(const Field5250& f) { return !(f.ffw & FFW_BYPASS) && (f.ffw & FFW_MDT); }

// Leaves a null pointer and length 0 behind, so a second call does no harm.
void free_saved(DataStream5250& stream) {
    std::free(stream.saved_partial_data);
    stream.saved_partial_data = nullptr;
    stream.saved_partial_length = 0;
}

// One error-text byte of Write Error Code.
void put_error_text(DataStream5250& stream, Screen5250& screen, BYTE byte) {
    const int columns = Columns_5250(screen);
    // The error text may fill one row and no more. On 80 columns, bytes 1 to 80 are stored and
    // byte 81 only raises the flag, which makes Finish_5250_write_error_code undo the whole text.
    if (stream.error_text_count >= static_cast<DWORD>(columns)) {
        stream.error_text_too_long = 1;
        return;
    }
    // Refused text is still counted, so that it is consumed from the stream without touching the
    // screen. In accepted text the two shift bytes take a cell of their own and are stored as they
    // are; bytes between them skip the translation table.
    if (!stream.error_text_refused) {
        BYTE code = byte;
        if (byte == SHIFT_OUT_BYTE) stream.Shift_state = 1;
        else if (byte == SHIFT_IN_BYTE) stream.Shift_state = 0;
        else if (!stream.Shift_state) code = stream.host_to_display[byte];
        const int cell = Error_row_5250(screen) * columns + static_cast<int>(stream.error_text_count);
        if (cell >= 0 && cell < IBM5250_SCREEN_CELLS) screen.presentation_space[cell] = code;
    }
    ++stream.error_text_count;
}

}  // namespace

// Rows count from 0 here. A configured row 26 stays 26 on a 27-row screen and becomes 23, the last
// row, on a 24-row one. Row 30 on 24 rows gives 27 after the subtraction and is then cut to 23.
BYTE Default_5250_error_row(const Screen5250& screen) {
    const int rows = Rows_5250(screen);
    int row = pConfig ? pConfig->MessageLineRow : rows - 1;
    if (row >= rows) row -= 3;
    // A configured row past the screen even so: the last row.
    if (row >= rows) row = rows - 1;
    if (row < 0) row = 0;
    return static_cast<BYTE>(row);
}

BYTE Error_row_5250(const Screen5250& screen) {
    const int rows = Rows_5250(screen);
    int row = screen.error_row;
    // Only a row that did not come from the header is moved up by three. On 24 rows, row 25
    // becomes 22 when it is the default, but is cut to 23 when a header gave it.
    if (!screen.error_row_from_header && row >= rows) row -= 3;
    if (row >= rows) row = rows - 1;
    return static_cast<BYTE>(std::max(row, 0));
}

// Only records the response; Send_5250_pending_negative_response transmits it. A later error
// before that overwrites an earlier one.
void Set_5250_negative_response(Screen5250& screen) {
    std::memcpy(screen.pending_negative_response, NEGATIVE_RESPONSE_INVALID_COMMAND, 4);
}

void Send_5250_pending_negative_response(int index) {
    Screen5250* screen = Screen_5250(index);
    DsptSession* dspt = Dspt_session(index);
    DataStream5250* stream = Data_stream_5250(index);
    if (!screen || !dspt || !stream) return;
    static constexpr BYTE NONE[4] = {};
    // Four zero bytes mean that nothing is pending. When no response is expected the function
    // returns without clearing the bytes, so the error stays recorded.
    if (std::memcmp(screen->pending_negative_response, NONE, 4) == 0 || !dspt->response_expected) return;
    LogLine(2, LOG_5250, "Error found - send it to the host");
    Transmit_dspt_response(index, DSPT_TX_ERROR, 0, screen->pending_negative_response, 4);
    // Cleared after sending so that the same error is not sent twice. The discarding flag is
    // raised together with it.
    std::memset(screen->pending_negative_response, 0, 4);
    stream->discarding = 1;
}

// Takes one piece of a record: joins it to whatever the last piece left over, then runs the
// command loop. The checks here are what allow Handle_5250_command to dereference the stream and
// the screen without testing them.
void Parse_5250_packet(int index, const BYTE* data, int length) {
    DataStream5250* stream = Data_stream_5250(index);
    if (!stream || !Screen_5250(index) || length < 0 || (!data && length > 0)) return;
    log_packet("Begin parse of DS5250 packet, length:%d", data, length);
    Append_5250_saved_data(*stream, data, length);
    log_packet("DS5250 packet to parse, Length %d", stream->current_data, static_cast<int>(stream->current_data_length));
    Handle_5250_command(index);
}

// Sets current_data for the command loop. Without a held tail it points straight at the caller's
// bytes, which must stay valid until the loop is done. With one, the tail and the new bytes are
// copied into a single block: 3 held bytes and 10 new ones give 13, with the cut command at the
// front.
void Append_5250_saved_data(DataStream5250& stream, const BYTE* data, int length) {
    if (stream.saved_partial_data && stream.saved_partial_length > 0) {
        const DWORD total = stream.saved_partial_length + static_cast<DWORD>(length);
        auto* joined = static_cast<BYTE*>(std::malloc(total));
        if (!joined) {
            free_saved(stream);
            LogLine(3, LOG_5250, "Failure on malloc, Buffered 5250 data discarded");
            stream.current_data = data;
            stream.current_data_length = static_cast<DWORD>(length);
            return;
        }
        LogLine(0, LOG_5250, "Add saved data, Length %d", length);
        std::memcpy(joined, stream.saved_partial_data, stream.saved_partial_length);
        if (length > 0) std::memcpy(joined + stream.saved_partial_length, data, static_cast<std::size_t>(length));
        std::free(stream.saved_partial_data);
        // The joined block stays owned as the saved block (freed when the
        // next partial is saved); its saved length is 0.
        stream.saved_partial_data = joined;
        stream.saved_partial_length = 0;
        stream.current_data = joined;
        stream.current_data_length = total;
        return;
    }
    // Also releases a joined block left from the previous piece, which is still owned although its
    // saved length is 0.
    free_saved(stream);
    stream.current_data = data;
    stream.current_data_length = static_cast<DWORD>(length);
}

void Drop_5250_partial_data(int index) {
    DataStream5250* stream = Data_stream_5250(index);
    Screen5250* screen = Screen_5250(index);
    if (!stream) return;
    // A joined block that was fully parsed has length 0 and is freed without an error; a positive
    // length means a command that never got its last bytes.
    if (stream->saved_partial_length > 0) {
        LogLine(3, LOG_5250, "Command cut by the end of its record dropped (%d bytes)", stream->saved_partial_length);
        if (screen) Set_5250_negative_response(*screen);
    }
    free_saved(*stream);
    // Runs even when nothing was held, so an error recorded earlier in the record can still go out
    // here.
    Send_5250_pending_negative_response(index);
}

// Keeps the tail that starts at a cut command or order. The tail may lie in the block that is
// freed here, so the caller must not read its data pointer again: the command loop leaves at once
// after each of its calls.
void Save_5250_partial_data(int index, const BYTE* data, int length) {
    DataStream5250* stream = Data_stream_5250(index);
    Screen5250* screen = Screen_5250(index);
    if (!stream || length <= 0) return;
    if (stream->record_ends) {
        // Never completed with the next record's bytes.
        LogLine(3, LOG_5250, "Command cut by the end of its record dropped (%d bytes)", length);
        if (screen) Set_5250_negative_response(*screen);
        free_saved(*stream);
        return;
    }
    LogLine(0, LOG_5250, "Saving Packet Data - %d bytes: ", length);
    auto* copy = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(length)));
    if (!copy) {
        LogLine(3, LOG_5250, "Unable to save 5250 data -- Insufficient Memory");
        free_saved(*stream);
        return;
    }
    std::memcpy(copy, data, static_cast<std::size_t>(length));  // the tail may lie in the old block
    std::free(stream->saved_partial_data);
    stream->saved_partial_data = copy;
    stream->saved_partial_length = static_cast<DWORD>(length);
}

// Walks the piece byte by byte. An escape starts a command; what other bytes mean depends on two
// flags: orders and text after Write to Display, error text after Write Error Code, and otherwise
// strays to skip. Both flags live in the stream, so the meaning carries over when a record is
// split between pieces.
void Handle_5250_command(int index) {
    DataStream5250& stream = *Data_stream_5250(index);
    Screen5250& screen = *Screen_5250(index);
    const BYTE* data = stream.current_data;
    const int length = static_cast<int>(stream.current_data_length);

    // While a restore is running the bytes belong to the saved screen, and an escape value among
    // them must not be taken for a command.
    if (stream.restore_in_progress) {
        Restore_5250_screen(index, data, length);
        return;
    }
    // The tables are rebuilt only after a change of code page. They must be ready before the loop,
    // since error text is translated as it arrives.
    if (SessionGetServerCodePage(index) != stream.table_code_page) {
        stream.table_code_page = SessionBuildTranslationTables(index, stream.host_to_display, Ebcdic_tables().E2A,
                                                               stream.display_to_host, Ebcdic_tables().A2E,
                                                               stream.host_flags, stream.display_flags);
    }

    int pos = 0;
    bool stop = false;
    while (pos < length && !stop) {
        const BYTE byte = data[pos];
        const int left = length - pos;  // bytes from this one on
        if (byte == DS_ESCAPE) {
            // The command code is not here yet, so the lone escape is held. This comes before the
            // closing steps below, which then run once the code is known.
            if (left < 2) {
                Save_5250_partial_data(index, data + pos, left);
                break;
            }
            // Control byte 2 of the last Write to Display waits until its orders are over, because
            // its cursor move uses the insert-cursor position that may have been set meanwhile.
            // The flag is cleared first, so a command that is held below and parsed again does not
            // apply it a second time.
            if (stream.control_byte_2_pending) {
                stream.control_byte_2_pending = 0;
                Apply_5250_control_byte_2(screen);
            }
            if (stream.write_error_code_active) Finish_5250_write_error_code(stream, screen);
            const BYTE command = data[pos + 1];
            // Parameters that must be at hand before the command is run.
            int needed = 2;
            // The counts include the escape and the command code: two control bytes make 4, the
            // three Roll bytes make 5, and the two length bytes of a structured field make 4.
            switch (command) {
            case CMD_WRITE_TO_DISPLAY:
            case CMD_READ_INPUT_FIELDS:
            case CMD_READ_MDT_FIELDS:
            case CMD_WRITE_STRUCTURED_FIELD: needed = 4; break;
            case CMD_ROLL: needed = 5; break;
            case CMD_RESTORE_SCREEN:
            case CMD_RESTORE_SCREEN_2: needed = 3; break;
            default: break;
            }
            // Held from the escape on, so that the next piece starts with the complete command.
            if (left < needed) {
                Save_5250_partial_data(index, data + pos, left);
                break;
            }
            switch (command) {
            case CMD_SAVE_SCREEN:
                LogLine(1, LOG_5250, "Save Screen Command Handled");
                Handle_5250_save_screen(index);
                pos += 2;
                break;
            case CMD_RESTORE_SCREEN:
            case CMD_RESTORE_SCREEN_2:
                LogLine(1, LOG_5250, "Restore Screen Command Handled");
                // Everything behind the third byte goes to the restore, and the loop ends because
                // those bytes are no longer commands.
                Handle_5250_restore_screen(index, data + pos + 3, left - 3);
                stop = true;
                break;
            case CMD_WRITE_TO_DISPLAY:
                // Control byte 1 acts on the existing fields and so runs before the new orders;
                // byte 2 is only stored and applied when the next escape comes.
                Apply_5250_control_byte_1(screen, data[pos + 2]);
                screen.control_byte_2 = data[pos + 3];
                stream.control_byte_2_pending = 1;
                // A shift left open by earlier text must not carry over into this write.
                stream.Shift_state = 0;
                LogLine(1, LOG_5250, "Write to Display Command Processed");
                pos += 4;
                break;
            case CMD_CLEAR_UNIT_ALTERNATE: {
                const TelnetSession* telnet = Get_telnet_session(index);
                // The wide size is granted only to a terminal type that has it. A session without
                // a telnet record counts as not having it.
                if (telnet && Is_wide_5250_terminal_type(telnet->term_type)) {
                    Clear_5250_unit(screen, 1);
                    LogLine(1, LOG_5250, "Clear Unit Alternate Command Processed");
                    pos += 2;
                } else {
                    LogLine(1, LOG_5250, "Clear Unit Alternate Command Rejected");
                    Set_5250_negative_response(screen);
                    stop = true;
                }
                break;
            }
            case CMD_WRITE_ERROR_CODE:
                Begin_5250_write_error_code(stream, screen);
                pos += 2;
                break;
            case CMD_ROLL:
                LogLine(1, LOG_5250, "Roll Command Handled");
                Roll_5250_screen(screen, data + pos + 2);
                pos += 5;
                break;
            case CMD_CLEAR_UNIT:
                Clear_5250_unit(screen, 0);
                LogLine(1, LOG_5250, "Clear Unit Command Processed");
                pos += 2;
                break;
            case CMD_READ_INPUT_FIELDS:
            case CMD_READ_MDT_FIELDS:
                // A read command has no orders between its control bytes and its end, so both
                // bytes are applied straight away.
                Apply_5250_control_byte_1(screen, data[pos + 2]);
                screen.control_byte_2 = data[pos + 3];
                Apply_5250_control_byte_2(screen);
                screen.read_type = command == CMD_READ_INPUT_FIELDS ? READ_INPUT_FIELDS : READ_MDT_FIELDS;
                // The read type is set before this call, and the cursor, redraw, print and
                // screen-command steps follow from it once the screen is complete.
                Finish_5250_screen_update(index);
                LogLine(1, LOG_5250, command == CMD_READ_INPUT_FIELDS ? "Read Input Fields Command Processed"
                                                                       : "Read MDT Command Processed");
                pos += 4;
                break;
            case CMD_CLEAR_FORMAT_TABLE:
                Clear_5250_format_table(screen);
                LogLine(1, LOG_5250, "Clear Format Table Command Processed");
                pos += 2;
                break;
            case CMD_READ_SCREEN:
            case CMD_READ_IMMEDIATE: {
                const bool read_screen = command == CMD_READ_SCREEN;
                LogLine(1, LOG_5250, read_screen ? "Read Screen Command Received" : "Read Immediate Command Received");
                // Last in its record, not merely in this piece, so that the
                // answer does not depend on where the connection cut.
                if (left == 2 && stream.record_ends) {
                    if (read_screen) Send_5250_read_screen(screen);
                    else Handle_5250_read_immediate(screen);
                } else {
                    LogLine(1, LOG_5250, read_screen ? "Read Screen Command Rejected - Not last in chain"
                                                     : "Read Immediate Command Rejected - Not last in chain");
                }
                // Nothing after this command is parsed, whether it was answered or rejected.
                stop = true;
                break;
            }
            case CMD_WRITE_STRUCTURED_FIELD: {
                const int field_length = Get_u16be(data + pos + 2);
                // Counts what the record still holds from the length bytes on, including bytes
                // that have not arrived. With left at 12 and 20 bytes to come, that is 10 + 20 =
                // 30: a field of 25 is valid but must wait, while one of 31 can never be completed
                // and is refused.
                const long in_record = static_cast<long>(left - 2) + static_cast<long>(stream.record_bytes_after_piece);
                if (field_length < WSF_MIN_LENGTH || field_length > in_record) {
                    LogLine(3, LOG_5250, "Structured field length %d invalid (%ld bytes left in the record)",
                            field_length, in_record);
                    Set_5250_negative_response(screen);
                    stream.discarding = 1;
                    stop = true;
                    break;
                }
                // The escape and the command code are held along with the field, so the next piece
                // runs this whole case again with all the bytes.
                if (field_length > left - 2) {
                    Save_5250_partial_data(index, data + pos, left);
                    stop = true;
                    break;
                }
                Build_5250_query_reply(screen, data + pos + 2, field_length);
                // The field's length counts its own two length bytes, so only the escape and the
                // command code are added.
                pos += 2 + field_length;
                break;
            }
            default:
                LogLine(3, LOG_5250, "Unknown 5250 Command (%02Xh) Received", command);
                Set_5250_negative_response(screen);
                stream.discarding = 1;
                stop = true;
                break;
            }
        } else if (stream.control_byte_2_pending) {
            // The order handler returns the position to go on from. A result that has not moved
            // forward ends the loop, which would otherwise repeat on the same byte for ever.
            const int next = Handle_5250_orders(index, data, pos, length);
            if (next <= pos) break;  // held or refused: nothing more of this piece
            pos = next;
        } else if (stream.write_error_code_active) {
            if (byte == ERROR_TEXT_INSERT_CURSOR) {
                // This order is three bytes long: the order itself, the row and the column.
                if (left < 3) {
                    Save_5250_partial_data(index, data + pos, left);
                    break;
                }
                const int row = data[pos + 1];
                const int column = data[pos + 2];
                if (!stream.error_text_refused) {
                    // The host counts rows and columns from 1, the screen record from 0. On 24
                    // rows, row 24 is stored as 23, while rows 0 and 25 are refused.
                    if (row < 1 || row > Rows_5250(screen) || column < 1 || column > Columns_5250(screen)) {
                        LogLine(3, LOG_5250, "Write error IC off the screen refused:  Row: %d, Column %d", row, column);
                    } else {
                        screen.cursor_row = static_cast<SHORT>(row - 1);
                        screen.cursor_column = static_cast<SHORT>(column - 1);
                        // The position is kept apart from the cursor as well, because
                        // Move_5250_cursor_to_home returns to it for as long as the error state
                        // lasts.
                        stream.error_cursor_given = 1;
                        stream.error_cursor_row = static_cast<BYTE>(row - 1);
                        stream.error_cursor_column = static_cast<BYTE>(column - 1);
                        LogLine(1, LOG_5250, "Write error IC found:  Row: %d, Column %d", row, column);
                    }
                }
                // The three bytes are stepped over even when the position is refused, or they
                // would show up as error text.
                pos += 3;
            } else {
                put_error_text(stream, screen, byte);
                ++pos;
            }
        } else {
            LogLine(1, LOG_5250, "Unknown Command when NOT writing to display: %d, Offset: %d", byte, pos);
            ++pos;
        }
    }
    // Errors met in the loop are only recorded, so the host gets at most one response from this
    // call, after the loop has ended.
    Send_5250_pending_negative_response(index);
}

void Begin_5250_write_error_code(DataStream5250& stream, Screen5250& screen) {
    stream.write_error_code_active = 1;
    stream.error_text_count = 0;
    stream.error_text_too_long = 0;
    stream.error_text_refused = 0;
    stream.error_cursor_given = 0;
    // Another message or state already holds the screen, so this text must not overwrite it. The
    // command stays active all the same: its bytes have to be swallowed up to the next escape.
    if (screen.error_state || screen.system_request_state || screen.ss_message_state) {
        stream.error_text_refused = 1;
        LogLine(2, LOG_5250, "Write error command aborted due to State");
        LogLine(0, LOG_5250, "Error state:%u Sys Req state:%u SS Message state:%u", screen.error_state,
                screen.system_request_state, screen.ss_message_state);
    } else {
        const int columns = Columns_5250(screen);
        const int row = Error_row_5250(screen);
        // The row is saved before the first text byte lands on it, and the cursor before an
        // insert-cursor order can move it. Finish_5250_write_error_code needs both to undo a text
        // that is too long.
        std::memcpy(screen.saved_line, screen.presentation_space + row * columns, static_cast<std::size_t>(columns));
        stream.error_text_cursor_row = static_cast<BYTE>(screen.cursor_row);
        stream.error_text_cursor_column = static_cast<BYTE>(screen.cursor_column);
    }
    LogLine(1, LOG_5250, "Write Error Code Command Processed");
}

void Finish_5250_write_error_code(DataStream5250& stream, Screen5250& screen) {
    stream.write_error_code_active = 0;
    // Refused text changed nothing on the screen, and neither a row nor a cursor was saved for it,
    // so there is nothing to put back or to confirm.
    if (stream.error_text_refused) return;
    const int columns = Columns_5250(screen);
    const int row = Error_row_5250(screen);
    // The first part of the text is already on the screen, so the saved row and cursor go back and
    // the error state is not entered.
    if (stream.error_text_too_long) {
        LogLine(3, LOG_5250, "Too many bytes to write in Write Error Command");
        std::memcpy(screen.presentation_space + row * columns, screen.saved_line, static_cast<std::size_t>(columns));
        screen.cursor_row = stream.error_text_cursor_row;
        screen.cursor_column = stream.error_text_cursor_column;
        return;
    }
    // Entered only now, with the text complete. From here on a further Write Error Code is
    // refused, and so are Roll and Clear Format Table until the state is left.
    screen.error_state = 1;
    LogLine(1, LOG_5250, "Write error. Line: %d, Bytes: %d", row + 1, stream.error_text_count);
}

void Clear_5250_unit(Screen5250& screen, BYTE alternate) {
    if (screen.ss_message_state) {
        LogLine(3, LOG_5250, "Clear Unit command rejected - In SS Message State");
        return;
    }
    screen.alternate_size = alternate;
    // The error state has to be left before Clear_5250_format_table is called, because that
    // function refuses to work in it and the old fields would survive on an empty screen.
    screen.error_state = 0;
    screen.help_shown = 0;
    screen.system_request_state = 0;
    screen.operator_error_code = NO_OPERATOR_ERROR;
    Clear_5250_format_table(screen);
    std::memset(screen.presentation_space, 0, static_cast<std::size_t>(cells(screen)));
    screen.cursor_row = 0;
    screen.cursor_column = 1;
    screen.write_position = 0;
    screen.write_wrapped = 0;
    screen.insert_cursor_row = 0;
    screen.insert_cursor_column = 0;
    screen.modified = 0;
}

// Forgets the fields by setting their counts to 0 and leaves the screen's cells as they are;
// Clear_5250_unit wipes those itself.
void Clear_5250_format_table(Screen5250& screen) {
    if (screen.ss_message_state || screen.error_state) {
        LogLine(3, LOG_5250, "Clear Format Table command rejected");
        LogLine(0, LOG_5250, "In SS Message or Error State");
        return;
    }
    screen.insert_mode = 0;
    screen.resequence_start_field = 0;
    screen.operator_error_code = NO_OPERATOR_ERROR;
    // The row and its origin flag change together, since Error_row_5250 uses the flag to decide
    // how a row past the screen is brought back.
    screen.error_row = Default_5250_error_row(screen);
    screen.error_row_from_header = 0;
    std::memset(screen.key_switches, 0, sizeof screen.key_switches);
    screen.field_count = 0;
    screen.input_field_count = 0;
    screen.device_id_field_count = 0;
    screen.insert_cursor_row = 0;
    screen.insert_cursor_column = 0;
    screen.modified = 0;
}

// Takes three bytes: direction and count, then the top and bottom rows, counted from 1. The caller
// has made sure that all three are at hand.
void Roll_5250_screen(Screen5250& screen, const BYTE* command) {
    if (screen.ss_message_state || screen.error_state || screen.system_request_state) {
        LogLine(3, LOG_5250, "Roll Command Rejected - Invalid State of Terminal");
        return;
    }
    const bool down = (command[0] & 0x80) != 0;
    const int n = command[0] & 0x1F;
    const int top = command[1];
    const int bottom = command[2];
    const int rows = Rows_5250(screen);
    // The last test leaves at least one row to move. For rows 5 to 10 a count of 5 copies row 5 to
    // row 10, and a count of 6 is refused.
    if (!(top >= 1 && top < bottom && bottom <= rows && bottom - top >= n)) {
        LogLine(3, LOG_5250, "Invalid Roll Parameters - Top: %d, Bottom: %d, Rows: %d", top, bottom, n);
        return;
    }
    const int columns = Columns_5250(screen);
    BYTE* ps = screen.presentation_space;
    if (n == 0) return;
    // The copy starts at the end it moves towards, so each row is read before it is overwritten.
    // Rolling rows 3 to 6 down by one copies 5 to 6, 4 to 5 and 3 to 4. Rows that receive no copy,
    // here row 3, keep their old content.
    if (down) {
        for (int r = bottom - 1 - n; r >= top - 1; --r)
            std::memcpy(ps + (r + n) * columns, ps + r * columns, static_cast<std::size_t>(columns));
    } else {
        for (int r = top - 1 + n; r <= bottom - 1; ++r)
            std::memcpy(ps + (r - n) * columns, ps + r * columns, static_cast<std::size_t>(columns));
    }
}

void Apply_5250_control_byte_1(Screen5250& screen, BYTE control) {
    // Only the top three bits count: 0x40 gives 2 and 0xC0 gives 6. Values 0 and 1 change nothing.
    switch (control >> 5) {
    case 2: clear_mdt(screen, false); break;
    case 3: clear_mdt(screen, true); break;
    case 4: null_fields(screen, non_bypass_modified); break;
    case 5:
        clear_mdt(screen, false);
        null_fields(screen, non_bypass);
        break;
    // The order matters in this case: the fields to null are found by their MDT bit, so the bits
    // may be cleared only afterwards. Cases 5 and 7 pick fields by the bypass bit alone and do not
    // depend on it.
    case 6:
        null_fields(screen, non_bypass_modified);
        clear_mdt(screen, false);
        break;
    case 7:
        clear_mdt(screen, true);
        null_fields(screen, non_bypass);
        break;
    default: break;
    }
}

// Reads the byte stored in the screen record, so it can run long after the command that brought
// it.
void Apply_5250_control_byte_2(Screen5250& screen) {
    const BYTE control = screen.control_byte_2;
    const int index = screen.session_index;
    LogLine(1, LOG_5250, "Control character 2 Processed - Value %02Xh", control);
    if (control & 0x08) Move_5250_cursor_to_home(index);
    if ((control & 0x04) && session_shown(index)) Screen().SignalErrorBeep();
    SessionRecord* record = Session_record(index);
    if ((control & 0x02) && record) record->message_waiting = 0;
    // Tested after the bit that turns the message light off, so a byte with both bits set leaves
    // it on.
    if ((control & 0x01) && record) record->message_waiting = 1;
}

// Tries three places in turn: the cursor given with an error text while the error state lasts, the
// insert-cursor position, and the first input field. An insert cursor of (0,0) counts as not
// given, which is why clearing it is enough to reach the last case.
void Move_5250_cursor_to_home(int index) {
    Screen5250* screen = Screen_5250(index);
    DataStream5250* stream = Data_stream_5250(index);
    if (!screen) return;
    LogLine(0, LOG_5250, "Moving to initial cursor pos");
    if (screen->error_state && stream && stream->error_cursor_given) {
        screen->cursor_row = stream->error_cursor_row;
        screen->cursor_column = stream->error_cursor_column;
        LogLine(2, LOG_5250, "Using error cursor position  (%d,%d)", screen->cursor_row, screen->cursor_column);
    } else if (screen->insert_cursor_row != 0 || screen->insert_cursor_column != 0) {
        screen->cursor_row = screen->insert_cursor_row;
        screen->cursor_column = screen->insert_cursor_column;
        LogLine(0, LOG_5250, "IC Address - (%d,%d)", screen->cursor_row, screen->cursor_column);
        // Needed before the right-to-left test, which relies on current_field matching the new
        // cursor position.
        Locate_5250_cursor_field(index);
        if (screen->field_count > 0 && Field_is_right_to_left(*screen)) {
            // Typing in such a field starts at its right end: column 10 with length 5 puts the
            // cursor on column 14.
            const Field5250& field = screen->fields[screen->current_field];
            screen->cursor_column = static_cast<SHORT>(field.column + field.length - 1);
        }
    } else {
        LogLine(0, LOG_5250, "IC Address - (1,1)");
        // The top left corner is where the search for the first field starts, and the cursor's
        // place when the screen has no input field.
        screen->cursor_row = 0;
        screen->cursor_column = 0;
        if (screen->input_field_count > 0) {
            LogLine(0, LOG_5250, "Moving cursor to first field");
            Move_5250_to_field_near_cursor(*screen, false);
        }
    }
    // The cursor may have moved again since the last lookup, so the current field is found anew
    // for whichever case was taken.
    Locate_5250_cursor_field(index);
}

// Runs when the host asks for input, which marks the screen as complete. The checks follow in a
// fixed order: print data first, which ends the function when it is taken, then the screen
// commands, then the serial port.
void Finish_5250_screen_update(int index) {
    Move_5250_cursor_to_home(index);
    if (session_shown(index)) {
        Redisplay_needed = 1;
        Host_screen_changed = 1;
    }
    // A screen that carries print data goes to the printer; it is no
    // screen of commands.
    if (const Screen5250* screen = Screen_5250(index); screen && pConfig && pConfig->PrintDataDetect) {
        const PrintScreen print{screen->presentation_space, nullptr, Rows_5250(*screen), Columns_5250(*screen)};
        // The print data is parsed only if the configured text is on the screen, and the return is
        // taken only if the parsing succeeds too. Otherwise the screen is treated as an ordinary
        // one.
        if (Terminal().Configured_text_on_screen(index, print) && Terminal().Parse_print_data(index, print)) {
            const SessionRecord* record = Session_record(index);
            // While a print screen is active the job stays open here. A missing session record
            // counts as none active.
            if (!record || !record->print_screen_active) Devices().Close_print_job(index);
            return;
        }
    }
    if (pConfig) {
        const int row = pConfig->ScreenCommandRow;
        const int column = pConfig->ScreenCommandColumn;
        // The text is looked for at the configured position only. With the prefix at column 10,
        // the three-character code is compared at column 14.
        if (Compare_5250_screen_text(index, TEST_COMMAND_TEXT, 4, row, column)) {
            auto code = [&](const char* text) {
                return Compare_5250_screen_text(index, reinterpret_cast<const BYTE*>(text), 3, row,
                                                column + TEST_COMMAND_OFFSET);
            };
            if (code("SS0")) Request_5250_scanner_off(true);
            else if (code("SS1")) Request_5250_scanner_off(false);
            else if (code("SS2")) Request_5250_scanner_forward();
        }
    }
    // After the print check: a screen of print data is not sent out of the
    // port. The text after the serial port's trigger goes out of the port; the
    // screen's attribute bytes are not text.
    if (const Screen5250* screen = Screen_5250(index); screen && Serial_input_enabled) {
        const int total = Rows_5250(*screen) * Columns_5250(*screen);
        // One mark per cell, nonzero on an attribute byte. The text record holds only a pointer to
        // the marks, so the vector has to outlive both calls below.
        std::vector<BYTE> marks(static_cast<std::size_t>(std::max(total, 0)));
        for (int i = 0; i < total; ++i) marks[static_cast<std::size_t>(i)] = Is_5250_attribute(screen->presentation_space[i]);
        const PrintScreen text{screen->presentation_space, marks.data(), Rows_5250(*screen), Columns_5250(*screen)};
        if (Devices().Com_screen_trigger_found(index, text)) Devices().Com_screen_trigger_send(index, text);
    }
}

// Row and column count from 0. The text may run over the end of a row but not past the end of the
// screen: on 24 by 80, four bytes at row 23, column 76 end at cell 1920 and are compared, while at
// column 77 the result is false. A length of 0 at a valid position matches.
bool Compare_5250_screen_text(int index, const BYTE* text, int length, int row, int column) {
    const Screen5250* screen = Screen_5250(index);
    if (!screen || !text || length < 0) return false;
    const int rows = Rows_5250(*screen);
    const int columns = Columns_5250(*screen);
    if (row < 0 || row >= rows || column < 0 || column >= columns) return false;
    const int start = row * columns + column;
    if (start + length > rows * columns) return false;
    return std::memcmp(screen->presentation_space + start, text, static_cast<std::size_t>(length)) == 0;
}
