#pragma once
// Where the view lies over the session's screen: it follows the cursor by
// paging or centring, keeps a fixed or preferred placement when configured,
// and the user can pan it or move a free cursor with local keys.
// User-interface thread only.

#include "platform/win_types.h"
#include "session/input_state.h"
#include "session/session_state.h"

// First presentation column and row shown.
extern int View_left;
extern int View_top;
// The arrow keys move the session cursor locally and the view follows it.
extern bool Free_cursor_mode;
// The user scrolled the view (scroll bars, dragging).
extern bool User_scrolled;
// Pan_mode: session/input_state.h; Cursor_move_mode: session/session_state.h.

void Move_screen_to_cursor();
bool Cursor_in_view();
bool Cursor_needs_pan();
void Bring_cursor_into_view();
// Manual pan by one step: 0x9800 up, 0x9B00 left, 0x9D00 right, 0xA000 down.
void Pan_view_key(WORD key);
// Arrow keys in pan or free-cursor mode; true when handled.
bool Pan_with_arrow_key(WORD key);
void Toggle_pan_mode();
void Toggle_free_cursor_mode();

// Tests: view at 0, 0 and following the cursor.
void Reset_view_panning();
