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

void Update_terminal_display(int first_row, int first_column, bool force);
// The per-emulation copies of the current session (the first row and column
// are not used).
void Copy_5250_screen(int first_row, int first_column);
void Copy_3270_screen(int first_row, int first_column);
void Copy_vthp_screen(int first_row, int first_column);
void Restore_host_message_line();
void Move_host_cursor(int row, int column);
void Move_cursor_by_user(int row, int column);
// Idle hook: keeps the host cursor where the reformatted screen can show it.
void Idle_reformat_cursor_check();
void SuspendCursorFollow();
void ResumeCursorFollow();
void Clear_message_and_follow_cursor();
void Note_user_scroll();
