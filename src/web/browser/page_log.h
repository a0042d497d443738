#pragma once
// Text a page made (its console messages, its title, any string it hands
// us) written to the log: marked as the page's, on one line of its own with
// its control characters shown escaped, so a page cannot forge a line of
// the program's, and limited in rate per page, so a page cannot flood the
// log and rotate the program's own lines away.
//
// Pure functions and a plain record; any thread that owns the record.

#include "platform/win_types.h"

#include <cstddef>
#include <string>
#include <string_view>

// A page's text as one log line's worth: C0 and C1 control characters,
// DEL, the Unicode line and paragraph separators and the backslash shown as
// "\r", "\n", "\t", "\\" or "\xNN" / "\uNNNN"; bytes that are not UTF-8 as
// "\xNN". Longer than `limit` bytes: cut there (never inside an escape or
// a character) and "..." added.
std::string Page_log_text(std::string_view utf8, std::size_t limit = 2000);

// The lines one page may write: PAGE_LOG_BURST at once, then one more for
// each PAGE_LOG_INTERVAL_MS that passes; the rest are counted, not written.
constexpr unsigned PAGE_LOG_BURST = 50;
constexpr DWORD PAGE_LOG_INTERVAL_MS = 100;

struct PageLogLimit {
    unsigned tokens = PAGE_LOG_BURST;
    DWORD last_refill = 0;
    bool started = false;
    unsigned dropped = 0;  // not yet reported
    unsigned long long dropped_total = 0;
};

// Writes "<what> from <origin>: <text>" at `level` when the page's limit
// allows, after a line that reports how many of its lines were dropped
// before; counts it as dropped otherwise. `now` is a tick count. True when
// written.
bool Log_page_line(PageLogLimit& limit, DWORD now, DWORD level, const char* what, std::string_view origin,
                   std::string_view text);

// Reports the lines of the page still counted as dropped (when the page
// goes away).
void Log_page_lines_dropped(PageLogLimit& limit, std::string_view origin);

// The console messages of one page (its frames and workers together) the
// program takes each second; the rest are only counted, before any of
// their text is looked at, so that a page whose messages are not bounded
// in the page itself (a worker's, a frame's that has no bound of its own)
// costs the program a counter, not its memory.
constexpr unsigned PAGE_CONSOLE_ADMITTED_PER_SECOND = 1000;

struct PageConsoleGate {
    DWORD second_start = 0;
    bool started = false;
    unsigned used = 0;
    unsigned long long dropped = 0;  // not yet reported
};

// True when a console message arriving at tick `now` is taken; counted as
// dropped otherwise.
bool Page_console_admit(PageConsoleGate& gate, DWORD now);

// Reports the messages the gate dropped since its last report, if any.
void Log_page_console_dropped(PageConsoleGate& gate, std::string_view origin);
