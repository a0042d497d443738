#pragma once
// The terminal's watchdog, called on every idle pass and, with the reset
// flag, by everything that holds the user-interface thread for long. It
// notices a suspend and resume of the machine and applies the configured
// time-outs: no connection, exit and session inactivity, and sleep.
//
// A sleep is measured as the time the machine spent suspended (the boot-time
// clock's lead over the monotonic clock) since the previous check, not as a
// gap in the wall clock: a clock step or a long wait of our own is no sleep.
// User-interface thread only.

#include <cstdint>

// What the checks keep from one pass to the next; Reset_activity_timeouts
// puts it back whole.
struct ActivityTimeoutState {
    std::int64_t previous_check = 0;       // calendar seconds, 0 before the first check
    std::int64_t no_connection_start = 0;  // calendar seconds, 0 while not counting
    std::int64_t last_sleep_seconds = 0;   // length of the last sleep detected
    // Suspended time at the previous check (milliseconds, see GetSuspendedMs).
    std::uint64_t previous_suspended_ms = 0;
};
// The record, to read (it is private to activity_timeouts.cpp).
const ActivityTimeoutState& Activity_timeout_state();

// A suspend of at least this long is taken for a sleep of the device.
constexpr std::uint64_t SLEEP_DETECT_MS = 60000;

void CheckActivityTimeouts(int reset);

// Tests: back to the start-up values.
void Reset_activity_timeouts();
