#pragma once
// Where the view lies over the session's screen, and whether it follows the
// cursor. Until view panning is built, moving the view to the cursor brings
// the cursor just into view and nothing ever needs to pan. The panning work
// replaces these in place. User-interface thread only.

#include "platform/win_types.h"
#include "session/session_state.h"

// First visible row and column as the core keeps them.
extern int View_first_row;
extern int View_first_column;
// The view does not follow the cursor (pan mode), and the user moved it.
extern bool Cursor_pan_mode;
extern bool User_scrolled;
// Cursor_move_mode: session/session_state.h.

void Move_screen_to_cursor();
bool Cursor_in_view();
bool Cursor_needs_pan();

// Tests: view at 0, 0 and following the cursor.
void Reset_view_panning();
