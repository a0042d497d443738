#include "terminal/display_update.h"

#include "session/neighbour_ports.h"

#include "connection/core_connection_services.h"
#include "connection/session_monitor.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "reformatter/screen_modifications.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/display_mapping.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_screen.h"
#include "terminal/view_panning.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD DISPLAY_UPDATE_MASK = LOG_SHELL;  // 0x100000
constexpr BYTE SHIFT_OUT = 0x0E;                  // starts a double-byte run
constexpr BYTE SHIFT_IN = 0x0F;                   // ends it
constexpr BYTE FIELD_MARK_3270 = 0x1E;
constexpr BYTE DUP_3270 = 0x1C;
constexpr BYTE FIELD_ATTRIBUTE_FLAG = 0x80;
constexpr BYTE HP_LOCAL_MODES = 10;
constexpr BYTE HP_LOCAL_SOFTKEYS = 11;

// Writes whole cells of the screen object; positions outside it are skipped,
// so a session larger than the screen never writes past the arrays.
struct CellWriter {
    CTerminalScreen& screen;
    int rows;
    int columns;

    void put(int row, int column, char16_t character, DWORD attribute) {
        if (row < 0 || row >= rows || column < 0 || column >= columns) return;
        char16_t* c = screen.CellCharAt(row, column);
        char16_t* extra = screen.CellExtraAt(row, column);
        DWORD* a = screen.CellAttrAt(row, column);
        if (!c || !a) return;
        *c = character;
        if (extra) extra[0] = extra[1] = 0;
        *a = attribute;
    }
    DWORD attribute_at(int row, int column) {
        const DWORD* a = screen.CellAttrAt(row, column);
        return a ? *a : 7;
    }
};

CellWriter writer_for(CTerminalScreen& screen) {
    return CellWriter{screen, std::min<int>(GetSessionRows(Current_session), screen.GetRows()),
                      std::min<int>(GetSessionColumns(Current_session), screen.GetColumns())};
}

char16_t blank() { return Ibm_unicode_table[32]; }

// True when the configured print-start marker stands at the configured
// position of the copied screen: the print data that follow it are not shown.
bool print_marker_on_screen(CellWriter& cells) {
    if (!pConfig || pConfig->PrintStartMarker[0] == 0) return false;
    const int row = pConfig->PrintTriggerRow;
    const int column = pConfig->PrintTriggerColumn;
    const std::size_t length = strnlen(pConfig->PrintStartMarker, sizeof pConfig->PrintStartMarker);
    if (row >= cells.rows || column + static_cast<int>(length) > cells.columns) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t* c = cells.screen.CellCharAt(row, column + static_cast<int>(i));
        if (!c || *c != static_cast<BYTE>(pConfig->PrintStartMarker[i])) return false;
    }
    return true;
}

// Every cell from the print-start position to the end of the screen shows a
// blank; `attribute` of 0 keeps each cell's attribute.
void blank_print_data(CellWriter& cells, bool use_attribute, DWORD attribute) {
    if (!print_marker_on_screen(cells)) return;
    const int first = pConfig->PrintTriggerRow * cells.columns + pConfig->PrintTriggerColumn;
    for (int at = first; at < cells.rows * cells.columns; ++at) {
        const int row = at / cells.columns;
        const int column = at % cells.columns;
        cells.put(row, column, blank(), use_attribute ? attribute : cells.attribute_at(row, column));
    }
}

// A byte of the host code page: through the local-to-host table, then the
// session's translator; a failure gives a blank.
char16_t host_code_page_char(int index, BYTE host) {
    if (index < 0 || index >= CODE_PAGE_SESSIONS) return blank();
    const char byte = static_cast<char>(host);
    char16_t wide[4] = {};
    if (g_SessionTranslators[index].ServerToWide(wide, 4, &byte, 1) != 1 || wide[0] == 0) return blank();
    return wide[0];
}

bool remote_control() { return SM_is_remote_control_active(); }

void show_lock_line() { Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0); }

// The message handling after a copy. 5250 and 3270 only; VT/HP has its own.
void handle_messages(int type) {
    const int index = Current_session;
    if (Host_screen_changed) {
        if (type == EMULATION_5250 && pConfig && pConfig->MessageDisplayMode == 2 &&
            Display_incoming_message(index, true)) {
            if (Session_table[index]) Session_table[index]->message_ack_required = 1;
            UpdateCursorStatus();
        }
        Host_screen_changed = 0;
        if (Message_screen_showing) Show_message_lines(true);
        else Restore_host_message_line();
        return;
    }
    if (remote_control()) {
        show_lock_line();
    } else if (Input_is_inhibited(index)) {
        if (type == EMULATION_3270) show_lock_line();
        else Display_incoming_message(index, false);
    }
}

void pad_row(CellWriter& cells, int row, int from, DWORD attribute) {
    for (int column = from; column < cells.columns; ++column) cells.put(row, column, blank(), attribute);
}

}  // namespace

void Update_terminal_display(int first_row, int first_column, bool force) {
    if (LogLevelEnabled(0)) LogLine(0, DISPLAY_UPDATE_MASK, "  [In Update_terminal_display]");
    const int index = Current_session;
    CTerminalScreen* screen = GetTerminalScreen();
    if (Main_window().Apply_screen_size(index, 0) < 0 && screen) {
        // No main window: the screen object takes the session's size itself.
        screen->Resize(GetSessionRows(index), GetSessionColumns(index));
    }
    if (Message_screen_showing && !Message_screen_keep()) Close_message_screen();
    const int type = Session_table[index] ? static_cast<int>(Session_table[index]->emulation_type) : 0;
    if (type == EMULATION_VTHP && Vt_screens[index]) {
        VtScreen* vt = Vt_screens[index];
        if (vt->local_screen == HP_LOCAL_MODES) {
            Draw_hp_modes_screen(vt);
            return;
        }
        if (vt->local_screen == HP_LOCAL_SOFTKEYS) {
            Draw_hp_softkey_screen(vt);
            return;
        }
    }
    if (!screen) return;

    BYTE visible_columns = 0;
    BYTE visible_rows = 0;
    GetScreenView(nullptr, nullptr, &visible_columns, &visible_rows);
    int row = std::max(first_row, 0);
    int column = std::max(first_column, 0);
    const int rows = GetSessionRows(index);
    const int columns = GetSessionColumns(index);
    if (row + visible_rows > rows) row = std::max(rows - visible_rows, 0);
    if (column + visible_columns > columns) column = std::max(columns - visible_columns, 0);
    SetViewOrigin(row, column);
    View_first_row = row;
    View_first_column = column;

    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    Get_session_cursor(index, &cursor_row, &cursor_column);
    MoveScreenCursor(cursor_row, cursor_column);

    switch (type) {
    case EMULATION_3270:
        Copy_3270_screen(row, column);
        break;
    case EMULATION_5250:
        Copy_5250_screen(row, column);
        break;
    case EMULATION_VTHP:
        Copy_vthp_screen(row, column);
        break;
    default:
        break;
    }
    if (Reformatter().Update_screen_reformatting() || force) RepaintScreen();
}

void Copy_5250_screen(int, int) {
    const int index = Current_session;
    CTerminalScreen* screen = GetTerminalScreen();
    const Screen5250* record = index >= 0 && index < IBM5250_SESSIONS ? Screen5250_table[index] : nullptr;
    if (!screen || !record) return;
    const DataStream5250* stream = Data_streams_5250[index];
    CCodePageTranslator& translator = g_SessionTranslators[index];
    const bool dbcs_display = pConfig && pConfig->DoubleByteDisplay;

    auto is_attribute = [](BYTE b) { return static_cast<BYTE>(b - First_5250_attribute) <= 31; };
    auto attribute_of = [&](BYTE code) {
        return MapAttribute(EMULATION_5250, stream ? stream->local_to_host[code] : code);
    };
    const DWORD code7 = MapAttribute(EMULATION_5250, 7);

    screen->HideCursor();
    CellWriter cells = writer_for(*screen);
    const int rows = GetSessionRows(index);
    const int columns = GetSessionColumns(index);
    const BYTE* text = record->text;
    DWORD running = attribute_of(is_attribute(text[0]) ? text[0] : First_5250_attribute);
    bool double_byte = false;
    for (int row = 0; row < rows; ++row) {
        const BYTE* line = text + row * columns;
        if ((row + 1) * columns > IBM5250_SCREEN_CELLS) break;
        int host = 0;
        int shown = 0;
        while (host < columns) {
            const BYTE byte = line[host];
            if (byte == SHIFT_OUT || byte == SHIFT_IN) {
                cells.put(row, shown++, blank(), running);
                double_byte = byte == SHIFT_OUT;
                ++host;
                continue;
            }
            if (double_byte && host + 1 < columns && !is_attribute(byte)) {
                const BYTE next = line[host + 1];
                const char16_t wide = (byte != 0 || next != 0) ? translator.ServerCharToWide(byte, next) : 0;
                if (wide != 0) {
                    cells.put(row, shown++, wide, running);
                    if (!dbcs_display || translator.IsFullWidthChar(wide)) cells.put(row, shown++, MARKER_WIDE_RIGHT, running);
                } else {
                    cells.put(row, shown++, byte, running);
                    cells.put(row, shown++, next, running);
                }
                host += 2;
                continue;
            }
            if (is_attribute(byte)) {
                running = attribute_of(byte);
                cells.put(row, shown++, blank(), code7);
            } else if (byte == 0) {
                cells.put(row, shown++, blank(), running);
            } else if (stream && stream->needs_host_code_page[byte]) {
                cells.put(row, shown++, host_code_page_char(index, stream->local_to_host[byte]), running);
            } else {
                cells.put(row, shown++, Ibm_unicode_table[byte], running);
            }
            ++host;
        }
        // A row that double-byte characters made shorter ends in blanks, not
        // in what the previous screen left there.
        pad_row(cells, row, shown, running);
    }
    blank_print_data(cells, true, code7);

    MoveScreenCursor(record->cursor_row, record->cursor_column);
    ShowScreenCursor();
    handle_messages(EMULATION_5250);
    Scripts().Scripts_on_screen_update(index);
}

void Copy_3270_screen(int, int) {
    const int index = Current_session;
    CTerminalScreen* screen = GetTerminalScreen();
    const Session3270* record = Get_3270_session(index);
    if (!screen || !record) return;
    screen->HideCursor();
    CellWriter cells = writer_for(*screen);
    const int rows = GetSessionRows(index);
    const int columns = GetSessionColumns(index);
    WORD position = 0;
    const BYTE first_attribute = Find_3270_attribute_before(index, &position);
    DWORD running = MapAttribute(EMULATION_3270, first_attribute | (static_cast<DWORD>(record->field_flags[0]) << 8));
    const DWORD field_cell = MapAttribute(EMULATION_3270, 0);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int at = row * columns + column;
            if (at >= IBM3270_BUFFER_SIZE) break;
            const BYTE byte = record->text[at];
            const BYTE flags = record->field_flags[at];
            if (flags & FIELD_ATTRIBUTE_FLAG) {
                running = MapAttribute(EMULATION_3270, byte | (static_cast<DWORD>(flags) << 8));
                cells.put(row, column, blank(), field_cell);
                continue;
            }
            char16_t shown;
            if (byte == 0) shown = blank();
            else if (byte == FIELD_MARK_3270) shown = Ibm_unicode_table[';'];
            else if (byte == DUP_3270) shown = Ibm_unicode_table['*'];
            else if (record->needs_host_code_page[byte]) shown = host_code_page_char(index, record->local_to_host[byte]);
            else shown = Ibm_unicode_table[byte];
            cells.put(row, column, shown, running);
        }
    }
    blank_print_data(cells, false, 0);

    UpdateCursorStatus();
    Report_session_cursor(index);
    handle_messages(EMULATION_3270);
    ShowScreenCursor();
    Scripts().Scripts_on_screen_update(index);
}

void Copy_vthp_screen(int, int) {
    const int index = Current_session;
    CTerminalScreen* screen = GetTerminalScreen();
    const VtScreen* record = index >= 0 && index < VTHP_SESSIONS ? Vt_screens[index] : nullptr;
    if (!screen || !record) return;
    screen->HideCursor();
    CellWriter cells = writer_for(*screen);
    CCodePageTranslator& translator = g_SessionTranslators[index];
    const bool double_byte = translator.IsMultiByte();
    const bool dbcs_display = pConfig && pConfig->DoubleByteDisplay;
    const int rows = std::min<int>(GetSessionRows(index), VTHP_MAX_ROWS);
    const int columns = GetSessionColumns(index);
    bool full_repaint = false;
    for (int row = 0; row < rows; ++row) {
        const int base = row * columns;
        const WORD line_attribute = record->line_attributes[row];
        int host = 0;
        int shown = 0;
        DWORD last = MapVtHpAttribute(0, 0);
        while (host < columns) {
            const BYTE character = record->cells[2 * (base + host)];
            const DWORD attribute = MapVtHpAttribute(record->cells[2 * (base + host) + 1], record->colours[base + host]);
            last = attribute;
            char16_t wide = 0;
            if (double_byte && host + 1 < columns) {
                const BYTE next = record->cells[2 * (base + host + 1)];
                if (translator.CanTestServerLeadBytes()) {
                    if (translator.IsServerLeadByte(character)) wide = translator.ServerCharToWide(character, next);
                } else if (character < 0x20 || character > 0x7E) {
                    const char pair[2] = {static_cast<char>(character), static_cast<char>(next)};
                    char16_t out[4] = {};
                    if (translator.ServerToWide(out, 4, pair, 2) == 1 && out[0] != 0 && out[0] < 0xFFFD) wide = out[0];
                }
            }
            if (wide != 0) {
                cells.put(row, shown++, wide, attribute);
                if (dbcs_display && !translator.IsFullWidthChar(wide)) full_repaint = true;
                else cells.put(row, shown++, MARKER_WIDE_RIGHT, attribute);
                host += 2;
                continue;
            }
            cells.put(row, shown++, Vt_display_char(index, character), attribute);
            ++host;
            if (line_attribute != 0 && host < columns && record->cells[2 * (base + host)] <= 32 && shown < columns) {
                const char16_t marker = line_attribute == 2   ? MARKER_DOUBLE_TOP
                                        : line_attribute == 3 ? MARKER_DOUBLE_BOTTOM
                                                              : MARKER_DOUBLE_WIDTH;
                cells.put(row, shown++, marker, attribute);
                ++host;
            }
        }
        for (int column = shown; column < cells.columns; ++column) cells.put(row, column, u' ', last);
    }

    if (Host_screen_changed) {
        Host_screen_changed = 0;
        if (Message_screen_showing) Show_message_lines(true);
        else Restore_host_message_line();
    }
    Report_session_cursor(index);
    if (record->cursor_visible) ShowScreenCursor();
    if (remote_control()) show_lock_line();
    Scripts().Scripts_on_screen_update(index);
    if (full_repaint) screen->RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);
}

void Restore_host_message_line() {
    const int index = Current_session;
    const int type = Session_table[index] ? static_cast<int>(Session_table[index]->emulation_type) : 0;
    switch (type) {
    case EMULATION_3270:
        if (Input_is_inhibited(index)) SignalErrorBeep();
        Display_incoming_message(index, false);
        break;
    case EMULATION_5250:
        if (Input_is_inhibited(index)) {
            SignalErrorBeep();
            Core().Turn_scanner_off(0);
        }
        Display_incoming_message(index, false);
        Reset_5250_field_settings(index);
        break;
    case EMULATION_VTHP:
        if (VtScreen* vt = Vt_screens[index];
            vt && vt->local_screen == 0 && pConfig && pConfig->HpMessageRow && vt->message_pending) {
            Show_hp_message_row(vt);
        }
        break;
    default:
        break;
    }
}

void Move_host_cursor(int row, int column) {
    const int index = Current_session;
    if (Message_screen_showing) {
        if (!Message_screen_keep()) Close_message_screen();
        if (Input_is_inhibited(index)) show_lock_line();
    }
    const int type = Session_table[index] ? static_cast<int>(Session_table[index]->emulation_type) : 0;
    if (type == EMULATION_NONE) return;
    if (type == EMULATION_5250 || type == EMULATION_5250_OTHER || type == EMULATION_3270) {
        if (!(pConfig && pConfig->HostCursorKeys && Cursor_move_mode)) return;
    }
    if (type == EMULATION_VTHP) {
        if (pConfig && pConfig->VtHostCursorOption) Report_cursor_private(Vt_screens[index], row, column);
        return;
    }
    SetScreenCursor(row, column);
    if (type == EMULATION_3270) {
        Set_3270_cursor(index, row, column, GetSessionColumns(index));
    } else if (type == EMULATION_5250 || type == EMULATION_5250_OTHER) {
        if (Screen5250* record = Screen5250_table[index]) {
            record->cursor_row = static_cast<WORD>(row);
            record->cursor_column = static_cast<WORD>(column);
            Locate_5250_cursor_field(index);
        }
    }
}

void Move_cursor_by_user(int row, int column) {
    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    GetScreenCursor(&cursor_row, &cursor_column);
    if (row != cursor_row || column != cursor_column) {
        Core().SM_notify_cursor_position(Current_session);
        Move_host_cursor(row, column);
    }
}

void Idle_reformat_cursor_check() {
    CTerminalScreen* screen = GetTerminalScreen();
    if (!screen || Redisplay_needed) return;
    CScreenModifications* reformatted = screen->GetReformatScreen();
    if (!reformatted) return;
    const int index = Current_session;
    const int type = Session_table[index] ? static_cast<int>(Session_table[index]->emulation_type) : 0;
    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    Get_session_cursor(index, &cursor_row, &cursor_column);
    const int columns = GetSessionColumns(index);
    const int cursor = cursor_row * columns + cursor_column;
    // Tab moves the host to the next field when the reformatted screen cannot
    // show the start of the field under the cursor.
    auto check = [&](int row, int column, int length) {
        const int start = row * columns + column;
        if (cursor < start || cursor >= start + length) return false;
        int mapped_row = row;
        int mapped_column = column;
        if (!reformatted->MapToReformattedPosition(&mapped_row, &mapped_column)) Append_key(9, INPUT_KEY, 0);
        return true;
    };
    if (type == EMULATION_5250 || type == EMULATION_5250_OTHER) {
        const Screen5250* record = Screen5250_table[index];
        if (!record) return;
        const int count = std::min<int>(record->field_count, IBM5250_FIELD_LIMIT);
        for (int n = 0; n < count; ++n) {
            const Field5250& field = record->fields[n];
            if (check(field.row, field.column, field.length)) break;
        }
    } else if (type == EMULATION_3270) {
        BYTE row = 0;
        BYTE column = 0;
        WORD length = 0;
        for (int n = 0; Get_3270_input_field(index, n, &row, &column, &length, nullptr); ++n) {
            if (check(row, column, length)) break;
        }
    }
}

void SuspendCursorFollow() { Cursor_pan_mode = true; }

void ResumeCursorFollow() {
    Cursor_pan_mode = false;
    Move_screen_to_cursor();
}

void Clear_message_and_follow_cursor() {
    User_scrolled = false;
    Cursor_pan_mode = false;
    if (!Cursor_in_view()) Move_screen_to_cursor();
}

void Note_user_scroll() {
    Cursor_pan_mode = true;
    User_scrolled = true;
    if (Message_screen_showing) Close_message_screen();
    if (remote_control() || Input_is_inhibited(Current_session)) show_lock_line();
}
