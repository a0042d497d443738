#pragma once
// Message screens: boxes of up to six lines of 20 characters laid over the
// terminal screen.
//
// Until the message screens themselves are built, the lines are kept here
// (for the overlay and for tests to read) and the keep rules are the general
// ones: a screen with a time-out stays, and so does one over a session whose
// input is inhibited while no new host screen is pending. The message-screen
// work replaces these in place. User-interface thread only.

#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int MESSAGE_SCREEN_LINES = 6;
constexpr std::size_t MESSAGE_SCREEN_WIDTH = 20;

extern bool Message_screen_showing;
extern std::vector<std::string> Message_screen_lines;  // as shown, each cut to 20
extern DWORD Message_screen_timeout;                   // seconds, 0 none
extern std::int64_t Message_screen_shown_at;           // calendar seconds
extern bool Message_screen_redisplay_after_close;

// Shows the present texts (nulls are skipped); true when a line was shown.
bool Display_overlay_lines(const char* line1, const char* line2, const char* line3, const char* line4,
                           const char* line5, const char* line6, bool x_wait);
void Show_message_lines(bool redisplay_after_close);
void Close_message_screen();
bool Message_screen_keep();
// The emulator's idle step while a screen shows, by the rules of a screen
// without a type (the only kind shown so far): a waiting key closes it
// unless the session's input is inhibited while inhibited input is held; a
// screen with a time-out closes once that many seconds have passed.
void Message_screen_tick();
// Closes a showing message screen, then clears the screen object.
void Clear_terminal_screen();

// Tests: nothing showing.
void Reset_message_screens();
