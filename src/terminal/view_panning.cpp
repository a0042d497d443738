#include "terminal/view_panning.h"

#include "terminal/host_services.h"
#include "terminal/terminal_screen.h"

#include <algorithm>

int View_first_row = 0;
int View_first_column = 0;
bool Cursor_pan_mode = false;
bool User_scrolled = false;

void Move_screen_to_cursor() {
    CTerminalScreen* screen = GetTerminalScreen();
    if (!screen) return;
    const int rows = screen->GetVisibleRows();
    const int columns = screen->GetVisibleColumns();
    int row = View_first_row;
    int column = View_first_column;
    const int cursor_row = screen->GetCursorRow();
    const int cursor_column = screen->GetCursorColumn();
    if (cursor_row < row) row = cursor_row;
    else if (rows > 0 && cursor_row >= row + rows) row = cursor_row - rows + 1;
    if (cursor_column < column) column = cursor_column;
    else if (columns > 0 && cursor_column >= column + columns) column = cursor_column - columns + 1;
    View_first_row = std::max(row, 0);
    View_first_column = std::max(column, 0);
    SetViewOrigin(View_first_row, View_first_column);
}

bool Cursor_in_view() {
    CTerminalScreen* screen = GetTerminalScreen();
    if (!screen) return true;
    const int row = screen->GetCursorRow() - screen->GetViewRow();
    const int column = screen->GetCursorColumn() - screen->GetViewColumn();
    return row >= 0 && row < screen->GetVisibleRows() && column >= 0 && column < screen->GetVisibleColumns();
}

bool Cursor_needs_pan() { return false; }

void Reset_view_panning() {
    View_first_row = View_first_column = 0;
    Cursor_pan_mode = User_scrolled = Cursor_move_mode = false;
}
