#pragma once
// The display update: copies the current session's host screen, kept by its
// emulation, into the screen object cell by cell (display character, cleared
// combining characters, screen attribute), positions the view, keeps the
// cursor and the message line in step, and hides print data sent on the
// screen. Also the user's moves of the host cursor and the view-follow
// switches.
//
// Only the shown session is copied; the other sessions' screens stay in
// their emulations until they are shown. User-interface thread only.

#include "platform/win_types.h"
#include "session/screen_port.h"

void Update_terminal_display(int first_row, int first_column, bool force);
// Each emulation copies its screen through the screen port's cells (the
// session's size cut to the screen object's; positions outside are skipped).
bool Screen_cell_area(int* rows, int* columns);
void Put_screen_cell(int row, int column, char16_t character, DWORD attribute);
void Put_screen_cells(int row, int column, const char16_t* characters, const DWORD* attributes, int count);
char16_t Screen_cell_char(int row, int column);     // 0 outside the screen object
DWORD Screen_cell_attribute(int row, int column);   // 7 outside it
// The screen object's host cells for the reformatter's tests.
bool Screen_cells(ScreenCellView* view);
void Render_all_screen_cells();
// After a 5250 or 3270 copy: the incoming message, the lock line or the
// message screen.
void Handle_host_messages(EmulationType emulation_type);
// After a new host screen: the message screen's lines again, else the
// emulation's message line.
void Refresh_message_line();
void Show_lock_line_if_remote();
void Restore_host_message_line();
void Move_host_cursor(int row, int column);
void Move_cursor_by_user(int row, int column);
// Idle hook: keeps the host cursor where the reformatted screen can show it.
void Idle_reformat_cursor_check();
void SuspendCursorFollow();
void ResumeCursorFollow();
void Clear_message_and_follow_cursor();
void Note_user_scroll();
