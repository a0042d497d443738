#pragma once
// The reformatter's side of the screen container (session/screen_modifications.h).

#include "session/screen_modifications.h"

// Re-tests the current screen against the screen groups and switches the
// reformatted view; true when it changed the reformatting (the caller then
// need not redraw). With no screen groups loaded nothing changes.
bool Update_screen_reformatting();
