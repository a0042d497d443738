#pragma once
// Print data painted on 5250 and 3270 host screens: the text between the
// configured start and end markers, with its escapes decoded, goes to the
// session's print job; an end marker followed by "0" asks the host for the
// next page. User-interface thread only.

#include "platform/win_types.h"
#include "session/terminal_port.h"

// The start marker stands at the configured row and column (an empty marker
// always matches); a position or marker outside the screen never does.
bool Configured_text_on_screen(int index, const PrintScreen& screen);
// Streams the screen's print data to the session's print job, starting one
// unless a job continues from the last screen; false when none could start.
bool Parse_print_data(int index, const PrintScreen& screen);

// Tests: no double-byte run carried over.
void Reset_print_data();
