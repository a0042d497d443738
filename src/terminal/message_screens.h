#pragma once
// Message screens: boxes of up to six lines of 20 characters laid over the
// terminal screen as the screen object's status text, with the type that
// decides how each one ends (by a key, at a new host screen, after a number
// of seconds, or when its print job is done).
//
// The line table keeps narrow texts; Show_message_lines turns it into the
// overlay's wide text (display translation, the host code page of 5250 and
// 3270 sessions, 5250 double-byte runs). Texts often come from outside
// (printer errors, host names, the ESSID): their control characters show as
// blanks, since characters 1-4 in a cell are markers to the screen object.
// The numbered notices that use these screens are in notices.h.
// User-interface thread only; the state is one record private to
// message_screens.cpp, read through Message_screen() and changed by the
// operations below.

#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int MESSAGE_SCREEN_LINES = 6;
constexpr std::size_t MESSAGE_SCREEN_WIDTH = 20;
// Cells reserved per line of the overlay text: double-byte characters add a
// placeholder cell, and a pair carried over from a line's last column makes
// the next line one cell longer.
constexpr std::size_t MESSAGE_SCREEN_ROOM = 30;

// The two fixed first lines.
inline constexpr const char* MESSAGE_LOCK_LINE = "-- Session Locked --";
inline constexpr const char* MESSAGE_WAIT_LINE = "       X-WAIT       ";

// Message-screen types (the notice numbers that have end rules of their own).
constexpr DWORD MESSAGE_TYPE_NONE = 0;
constexpr DWORD MESSAGE_TYPE_DISCONNECT = 1;
constexpr DWORD MESSAGE_TYPE_EXIT = 2;
constexpr DWORD MESSAGE_TYPE_PLAIN = 3;
constexpr DWORD MESSAGE_TYPE_PRINTER_ERROR = 13;
constexpr DWORD MESSAGE_TYPE_PRINTING = 26;
constexpr DWORD MESSAGE_TYPE_PROGRAM_INFO = 29;
constexpr DWORD MESSAGE_TYPE_SERVER_INFO = 30;
constexpr DWORD MESSAGE_TYPE_PRINT_RESULT = 37;
constexpr DWORD MESSAGE_TYPE_PRINTING_KEPT = 44;
constexpr DWORD MESSAGE_TYPE_PRINT_FAILED = 45;
constexpr DWORD MESSAGE_TYPE_TCP_PRINTER_ERROR = 46;
constexpr DWORD MESSAGE_TYPE_TCP_PRINT_COMPLETE = 47;
constexpr DWORD MESSAGE_TYPE_TCP_PRINTER_PROMPT = 48;
constexpr DWORD MESSAGE_TYPE_TCP_CONNECTING = 49;

// The line table: at most MESSAGE_SCREEN_LINES lines, each cut to 20 bytes.
// The user's answer to the printer-address prompt, from the input queue.
bool Read_printer_prompt_key(BYTE* given);

// The module's state, put back whole by Reset_message_screens.
struct MessageScreenState {
    std::vector<std::string> Message_screen_lines;
    bool Message_screen_showing = false;
    DWORD Message_screen_type = MESSAGE_TYPE_NONE;
    DWORD Message_screen_timeout = 0;           // seconds, 0 none
    std::int64_t Message_screen_shown_at = 0;   // calendar seconds
    bool Message_screen_end_requested = false;  // the next idle tick ends the screen
    bool Message_screen_redisplay_after_close = false;
};
// The module's state, to read.
const MessageScreenState& Message_screen();

// Marks the showing screen with the type whose end rule applies.
void Set_message_screen_type(DWORD type);
// Arms the showing screen's time-out: `seconds` from `shown_at` (calendar
// seconds), and tells the idle pacing when it falls due.
void Set_message_screen_timeout(DWORD seconds, std::int64_t shown_at);
// Empties the line table (a notice that ends without showing anything).
void Clear_message_screen_lines();
// Has the next idle tick end the showing screen.
void Request_message_screen_end();
// Shows a finished overlay text (already translated) as a screen of
// `type`, closing a showing one first.
void Show_message_text(const std::u16string& text, DWORD type);

// Tells the idle pacing when the showing screen's time-out ends it (the
// first calendar second at which Message_screen_tick expires it). Called
// where a time-out is armed.
void Note_message_screen_deadline();

// Builds the line table from the lock or X-WAIT line and the present texts
// (nulls are skipped), closes a showing screen and shows the table; true
// when a line was shown. With the lock or X-WAIT line, a sixth text has no
// room and is dropped (logged).
bool Display_overlay_lines(const char* line1, const char* line2, const char* line3, const char* line4,
                           const char* line5, const char* line6, bool x_wait);
// The same for wide texts, rendered at once: each line padded to 20.
bool Display_overlay_lines_w(const char16_t* line1, const char16_t* line2, const char16_t* line3,
                             const char16_t* line4, const char16_t* line5, const char16_t* line6, bool x_wait);
// A text too long for one line (a printer's reason, say) as lines of at
// most 20 characters, broken between words (a word longer than a line is
// split), at most `max_lines` of them; a text that still does not fit ends
// its last line with "...". Outer blanks are dropped.
std::vector<std::string> Wrap_message_text(const std::string& text, std::size_t max_lines);
// Renders the line table into the overlay.
void Show_message_lines(bool redisplay_after_close);
// The overlay text the line table gives for the current session (what
// Show_message_lines hands to the screen object).
std::u16string Message_lines_overlay_text();
// Hands a finished overlay text (already translated) to the screen object.
void Set_message_overlay(const std::u16string& text);
void Close_message_screen();

// The end rules by type.
bool Message_screen_keep();
bool Message_screen_key();
bool Message_screen_end();
bool Message_screen_expire();
// The emulator's idle step while a screen shows.
void Message_screen_tick();

// Closes a showing message screen, then clears the screen object.
void Clear_terminal_screen();
void Clear_screen_glue();
bool Clear_screen_ok();

// Tests: nothing showing, empty table.
void Reset_message_screens();
