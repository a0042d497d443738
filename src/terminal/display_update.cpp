/*
 * Moves the shown session's host screen from its emulation into the screen object, and keeps view,
 * cursor and message line in step with it. Update_terminal_display runs the pass: it settles the
 * size, lets the emulation draw a local screen instead if it has one, places view and cursor, then
 * asks the emulation to copy, which writes back through the cell functions here. Those cut their
 * writes to the area session and screen object share. Host_screen_changed links a copy to the
 * message line: it stays set until Refresh_message_line clears it. The remaining functions move
 * the host cursor and switch whether the view follows it, through Pan_mode and User_scrolled.
 */
#include "terminal/display_update.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/reformatted_screen.h"
#include "session/reformatter_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/screen_capture.h"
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

// The cells a copy may write: the current session's size cut to the screen
// object's, so a session larger than the screen never writes past the arrays.
bool cell_area(int* rows, int* columns) {
    // Without a screen object the area is 0 by 0 and the result false, so a caller that looks only
    // at the sizes still finds nothing to write.
    CTerminalScreen* screen = GetTerminalScreen();
    const int r = screen ? std::min<int>(GetSessionRows(Current_session), screen->GetRows()) : 0;
    const int c = screen ? std::min<int>(GetSessionColumns(Current_session), screen->GetColumns()) : 0;
    if (rows) *rows = r;
    if (columns) *columns = c;
    return screen != nullptr;
}

bool remote_control() { return Host_link().SM_is_remote_control_active(); }

void show_lock_line() { Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0); }

}  // namespace

// ---- Cells of the screen object for the emulations' copies

bool Screen_cell_area(int* rows, int* columns) { return cell_area(rows, columns); }

void Put_screen_cell(int row, int column, char16_t character, DWORD attribute) {
    int rows = 0;
    int columns = 0;
    if (!cell_area(&rows, &columns)) return;
    if (row < 0 || row >= rows || column < 0 || column >= columns) return;
    CTerminalScreen& screen = *GetTerminalScreen();
    char16_t* c = screen.CellCharAt(row, column);
    char16_t* extra = screen.CellExtraAt(row, column);
    DWORD* a = screen.CellAttrAt(row, column);
    // The character and attribute arrays are required, the combining characters optional. Nothing
    // is written unless both required cells exist, so a cell never gets a new character with an
    // old attribute.
    if (!c || !a) return;
    *c = character;
    // Each cell has two combining slots. Left alone, marks of the previous character would stay on
    // the new one.
    if (extra) extra[0] = extra[1] = 0;
    *a = attribute;
}

void Put_screen_cells(int row, int column, const char16_t* characters, const DWORD* attributes, int count) {
    int rows = 0;
    int columns = 0;
    if (!characters || !attributes || !cell_area(&rows, &columns)) return;
    if (row < 0 || row >= rows) return;
    // The part of the run inside the area.
    int first = 0;
    // A run starting left of the screen loses its leading cells: column -3 with count 10 gives
    // first 3 and column 0, so source cells 3 to 9 land in columns 0 to 6.
    if (column < 0) {
        first = -column;
        column = 0;
    }
    // Cuts the right end, as an index into the source: at column 78 of 80 with count 5, end is 2
    // and two cells are copied. A count of zero or less, or a run wholly outside, leaves end at or
    // below first.
    const int end = std::min(count, first + (columns - column));
    if (end <= first) return;
    CTerminalScreen& screen = *GetTerminalScreen();
    // A row's cells lie side by side in each array.
    char16_t* c = screen.CellCharAt(row, column);
    char16_t* extra = screen.CellExtraAt(row, column);
    DWORD* a = screen.CellAttrAt(row, column);
    if (!c || !a) return;
    const auto length = static_cast<std::size_t>(end - first);
    std::memcpy(c, characters + first, length * sizeof *c);
    std::memcpy(a, attributes + first, length * sizeof *a);
    if (extra) std::memset(extra, 0, 2 * length * sizeof *extra);
}

char16_t Screen_cell_char(int row, int column) {
    CTerminalScreen* screen = GetTerminalScreen();
    const char16_t* c = screen ? screen->CellCharAt(row, column) : nullptr;
    return c ? *c : 0;
}

bool Screen_cells(ScreenCellView* view) {
    CTerminalScreen* screen = GetTerminalScreen();
    if (!screen || !view || screen->GetRows() <= 0 || screen->GetColumns() <= 0) return false;
    // Not CellCharAt: it ends a double-byte character being written.
    const char16_t* characters = screen->GetCharacterArray();
    const char16_t* combining = screen->CellExtraAt(0, 0);
    const DWORD* attributes = screen->CellAttrAt(0, 0);
    if (!characters || !combining || !attributes) return false;
    // The view borrows the screen object's own arrays rather than copying them, so it shows later
    // writes too.
    view->characters = characters;
    view->combining = combining;
    view->attributes = attributes;
    view->rows = screen->GetRows();
    view->columns = screen->GetColumns();
    // A row takes one element more than its visible columns: with 80 columns, row 1 starts at
    // index 81. Stepping by columns would drift one cell further on each row.
    view->stride = screen->GetColumns() + 1;
    view->cursor_row = screen->GetCursorRow();
    view->cursor_column = screen->GetCursorColumn();
    return true;
}

DWORD Screen_cell_attribute(int row, int column) {
    CTerminalScreen* screen = GetTerminalScreen();
    const DWORD* a = screen ? screen->CellAttrAt(row, column) : nullptr;
    // 7 is foreground index 7 on background 0 with no display flags.
    return a ? *a : 7;
}

void Render_all_screen_cells() {
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);
}

// ---- The message line after a copy

void Handle_host_messages(EmulationType type) {
    const int index = Current_session;
    if (Host_screen_changed) {
        // The order of the tests matters: Display_incoming_message acts on the screen, so it is
        // reached only for a 5250 session with display mode 2.
        if (type == EMULATION_5250 && pConfig && pConfig->MessageDisplayMode == 2 &&
            Display_incoming_message(index, true)) {
            if (Session_table[index]) Session_table[index]->message_ack_required = 1;
            UpdateCursorStatus();
        }
        // Clears Host_screen_changed, so the next call without a new host screen takes the lock
        // line path below.
        Refresh_message_line();
        return;
    }
    if (remote_control()) {
        show_lock_line();
    } else if (Input_is_inhibited(index)) {
        if (type == EMULATION_3270) show_lock_line();
        else Display_incoming_message(index, false);
    }
}

void Refresh_message_line() {
    if (!Host_screen_changed) return;
    // Cleared before the redraw, so one new host screen restores the message line once.
    Host_screen_changed = 0;
    if (Message_screen().Message_screen_showing) Show_message_lines(true);
    else Restore_host_message_line();
}

void Show_lock_line_if_remote() {
    if (remote_control()) show_lock_line();
}

void Update_terminal_display(int first_row, int first_column, bool force) {
    if (LogLevelEnabled(0)) LogLine(0, DISPLAY_UPDATE_MASK, "  [In Update_terminal_display]");
    const int index = Current_session;
    CTerminalScreen* screen = GetTerminalScreen();
    if (Main_window().Apply_screen_size(index, 0) < 0 && screen) {
        // No main window: the screen object takes the session's size itself.
        screen->Resize(GetSessionRows(index), GetSessionColumns(index));
    }
    if (Message_screen().Message_screen_showing && !Message_screen_keep()) Close_message_screen();
    EmulationPort& emulation = Session_emulation(index);
    // A local screen replaces the host copy: view, cursor, reformatting and capture are all left
    // as they were.
    if (emulation.Draw_local_screen(index)) return;
    if (!screen) return;

    BYTE visible_columns = 0;
    BYTE visible_rows = 0;
    GetScreenView(nullptr, nullptr, &visible_columns, &visible_rows);
    int row = std::max(first_row, 0);
    int column = std::max(first_column, 0);
    const int rows = GetSessionRows(index);
    const int columns = GetSessionColumns(index);
    // Pulls the view back so that it ends at the last row: 24 rows with 20 visible and first row
    // 10 gives row 4. A window taller than the session gives 0 instead of a negative row. Columns
    // work the same way.
    if (row + visible_rows > rows) row = std::max(rows - visible_rows, 0);
    if (column + visible_columns > columns) column = std::max(columns - visible_columns, 0);
    SetViewOrigin(row, column);
    View_top = row;
    View_left = column;

    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    Get_session_cursor(index, &cursor_row, &cursor_column);
    MoveScreenCursor(cursor_row, cursor_column);

    emulation.Copy_to_screen(index);
    // While the shown screen keeps changing, the supporting actions' re-check waits.
    Reformatter().Note_display_refresh();
    // The reformatting stands first so that it runs on each copy; after the || a forced update
    // would skip it.
    if (Reformatter().Update_screen_reformatting() || force) RepaintScreen();
    // Comes after the copy, so the capture gets the new cells.
    if (CScreenCapture* capture = GetScreenCapture()) capture->WriteScreen(screen);
}

void Restore_host_message_line() {
    const int index = Current_session;
    Session_emulation(index).Restore_message_line(index);
    // Each new 5250 screen is a step of a running test cycle.
    if (Link_state().Test_mode_active && index >= 0 && index < SESSION_TABLE_SIZE && Session_table[index] &&
        Session_table[index]->emulation_type == EMULATION_5250)
        Test_cycle_wait(index);
}

void Move_host_cursor(int row, int column) {
    const int index = Current_session;
    if (Message_screen().Message_screen_showing) {
        if (!Message_screen_keep()) Close_message_screen();
        // Checked even when the message screen was kept: closing it or not, inhibited input still
        // has to show the lock line.
        if (Input_is_inhibited(index)) show_lock_line();
    }
    Session_emulation(index).Move_cursor(index, row, column);
}

void Move_cursor_by_user(int row, int column) {
    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    GetScreenCursor(&cursor_row, &cursor_column);
    Scripts().Capture_move_cursor(Current_session, row, column);
    // Compared with the cursor on the screen, not the emulation's. The script capture above gets
    // the position even when nothing moves.
    if (row != cursor_row || column != cursor_column) {
        // The position the user chose: a VT host cursor moves only when the
        // host answers, so the emulation's cursor would still be the old one.
        Host_link().SM_send_cursor_position(Current_session, row, column);
        Move_host_cursor(row, column);
    }
}

void Idle_reformat_cursor_check() {
    Devices().Com_port_keep_open();
    CTerminalScreen* screen = GetTerminalScreen();
    // With a redisplay pending, the reformatted screen may not match the host screen yet, so the
    // check waits for a later idle call.
    if (!screen || Redisplay_needed) return;
    CReformattedScreen* reformatted = screen->GetReformatScreen();
    if (!reformatted) return;
    const int index = Current_session;
    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    Get_session_cursor(index, &cursor_row, &cursor_column);
    const int columns = GetSessionColumns(index);
    const int cursor = cursor_row * columns + cursor_column;
    // Tab moves the host to the next field when the reformatted screen cannot
    // show the start of the field under the cursor.
    auto check = [&](int row, int column, int length) {
        // Positions count on across row ends, so a wrapped field is covered: one at row 2, column
        // 70 with length 20 spans 230 to 249 on 80 columns, and a cursor at row 3, column 5 (245)
        // lies inside it.
        const int start = row * columns + column;
        if (cursor < start || cursor >= start + length) return false;
        int mapped_row = row;
        int mapped_column = column;
        // The mapping gets copies because it may change them; only its result counts here. The Tab
        // is queued like a typed key, so the cursor moves when input is next processed.
        if (!reformatted->MapToReformattedPosition(&mapped_row, &mapped_column)) Append_key(9, INPUT_KEY, 0);
        return true;
    };
    EmulationPort& emulation = Session_emulation(index);
    BYTE row = 0;
    BYTE column = 0;
    WORD length = 0;
    // Fields are asked for by number until the emulation has no more. The first one holding the
    // cursor ends the search, whether or not a Tab was queued.
    for (int n = 0; emulation.Input_field(index, n, &row, &column, &length); ++n) {
        if (check(row, column, length)) break;
    }
}

void SuspendCursorFollow() { Pan_mode = true; }

void ResumeCursorFollow() {
    Pan_mode = false;
    Move_screen_to_cursor();
}

void Clear_message_and_follow_cursor() {
    User_scrolled = false;
    Pan_mode = false;
    // A view that already shows the cursor is left where it is, so the picture does not jump.
    if (!Cursor_in_view()) Move_screen_to_cursor();
}

void Note_user_scroll() {
    Pan_mode = true;
    User_scrolled = true;
    // Closes the message screen without asking Message_screen_keep, unlike a display update or a
    // cursor move. The lock line is shown afterwards, once that screen is gone.
    if (Message_screen().Message_screen_showing) Close_message_screen();
    if (remote_control() || Input_is_inhibited(Current_session)) show_lock_line();
}
