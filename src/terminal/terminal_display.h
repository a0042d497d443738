#pragma once
// What the terminal screen shows for the current session: the host screen
// when connected, a centred status and prompt screen when not, the host's
// message line on demand, and short messages of up to four lines over the
// screen; with the helpers that write centred, word-wrapped lines.
//
// User-interface thread only. Waits (the recursion notice, the host-message
// wait) go through the core services' sleep and the idle loop, so a test
// drives them with a fake clock.

#include "platform/win_types.h"

#include <cstdint>

// The session last shown (-1 at start, matching none).
extern std::int32_t Last_displayed_session;
// Guards Display_incoming_message against itself.
extern BYTE In_incoming_message;
// Set while a host message line is being shown.
extern BYTE Showing_host_message;

void Display_screen(bool full);
void Display_not_connected_screen();
// Each line may be null; time-out in seconds, 0 none.
void Display_zoq_message(const char* line1, const char* line2, const char* line3, const char* line4, int timeout);
void Display_catalog_message(int group, int count, int width, int timeout);
// Collects the host message line of a 5250 or 3270 screen; true when a
// non-blank line was found.
bool Display_incoming_message(int index, bool quiet);
void Display_centered_text(const char* text);
void Display_centered_message(const char* text);
void Clear_screen_and_home();

// Tests: globals back to their start values.
void Reset_terminal_display();
