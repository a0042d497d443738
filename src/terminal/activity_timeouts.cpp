// The inactivity, no-connection and sleep watchdog. Closing sessions and
// ending the program go through the connection layer and the main window;
// this module only decides when.
#include "terminal/activity_timeouts.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/idle_loop.h"

#include <cstdio>
#include <cstring>


namespace {

// Decides at each check whether idleness, a lack of connections or a system sleep should close
// sessions or end the program. CheckActivityTimeouts first corrects its time references for a
// reset, a clock set back or a sleep, and only then applies the configured limits, which rely on
// them. This state carries those references from one check to the next, beside the shared
// Last_user_activity_time. Sessions are closed directly through the connection layer, while the
// program's end is only posted to the main window as a message.
ActivityTimeoutState activity_timeouts;

constexpr DWORD LOG_MASK_WATCHDOG = 0x100000;

// `log_line` serves as a printf format, so it must hold exactly one %d.
struct Notice {
    const char* log_line;  // takes the session number counted from 1
    const char* status_text;
};
constexpr Notice EXIT_INACTIVITY = {"Session %d - Exit Inactivity Timeout Triggered\r\n", "Connection closed: Inactivity timeout."};
constexpr Notice SLEEP = {"Session %d - Sleep Timeout Triggered\r\n", "Connection closed: Sleep timeout."};
constexpr Notice SESSION_INACTIVITY = {"Session %d - Inactivity Timeout Triggered\r\n", "Connection closed: Inactivity timeout."};

bool is_connected(int index) {
    const TelnetSession* s = Telnet_sessions[index];
    return s && s->state == TELNET_CONNECTED;
}

// The reason is logged and put in the session's status text before the close call, after which the
// session is not touched here again.
void close_connected_sessions(const Notice& notice) {
    for (int i = 0; i < TELNET_SESSIONS; ++i) {
        if (!is_connected(i)) continue;
        if (Host_link().Netlog_is_enabled()) {
            char line[96];
            std::snprintf(line, sizeof line, notice.log_line, i + 1);
            Host_link().Netlog_write(line, true);
        }
        TelnetSession* s = Telnet_sessions[i];
        std::snprintf(s->status_text, sizeof s->status_text, "%s", notice.status_text);
        Host_link().Close_telnet_session(i, 0, 0);
    }
}

// A `since` of 0 means no time was recorded and never counts as passed. The limit itself does:
// with since 400 and 600 seconds, 1000 is already true.
bool passed_since(std::int64_t now, std::int64_t since, std::uint32_t seconds) {
    return since != 0 && now - since >= static_cast<std::int64_t>(seconds);
}

}  // namespace

void CheckActivityTimeouts(int reset) {
    const std::int64_t now = GetEpochSeconds();
    const std::uint64_t suspended_ms = GetSuspendedMs();
    if (reset) {
        Stamp_activity(0);
        activity_timeouts.previous_check = now;
        // Taking the current total as the baseline makes slept_ms 0 below, so a sleep from before
        // the reset is not reported.
        activity_timeouts.previous_suspended_ms = suspended_ms;
    } else if (static_cast<std::uint32_t>(now) < static_cast<std::uint32_t>(activity_timeouts.previous_check) ||
               static_cast<std::uint32_t>(now) < static_cast<std::uint32_t>(Last_user_activity_time)) {
        // The clock went back: restart both references instead of firing.
        activity_timeouts.previous_check = now;
        Last_user_activity_time = now;
    }

    bool slept = false;
    const std::uint64_t before = activity_timeouts.previous_suspended_ms;
    // The suspended time is a running total, so its growth since the last check is the time slept.
    // The comparison keeps a smaller total from wrapping the unsigned difference.
    const std::uint64_t slept_ms = suspended_ms > before ? suspended_ms - before : 0;
    // With no previous check there is no baseline, and the whole total so far would pass for one
    // sleep.
    if (activity_timeouts.previous_check != 0 && slept_ms >= SLEEP_DETECT_MS) {
        slept = true;
        Stamp_activity(5);
        Resume_pause = 1;
        Resume_pause_time = now;
        activity_timeouts.last_sleep_seconds = static_cast<std::int64_t>(slept_ms / 1000);
        // A keep-alive that is already due keeps its own reason.
        if (!Keep_alive_due) {
            Keep_alive_due = 1;
            Keep_alive_reason = 2;
        }
    }
    // Stored ahead of the configuration test, so the references stay current without a
    // configuration and one sleep is not detected twice.
    activity_timeouts.previous_check = now;
    activity_timeouts.previous_suspended_ms = suspended_ms;
    if (!pConfig) return;

    // Read as signed, so a setting of 0 or one above 2147483647 turns the check off; the other
    // limits are read the same way.
    const std::int32_t no_connection = static_cast<std::int32_t>(pConfig->NoConnectionShutdownSeconds);
    if (no_connection > 0) {
        bool any_connected = false;
        for (int i = 0; i < TELNET_SESSIONS; ++i) any_connected = any_connected || is_connected(i);
        if (any_connected) {
            // Moved forward while any session is connected, so the wait counts from the last check
            // that saw one. If that was at 1000 and the limit is 300, the first check at 1300 or
            // later fires.
            activity_timeouts.no_connection_start = now;
        } else if (activity_timeouts.no_connection_start == 0) {
            activity_timeouts.no_connection_start = now;
        } else if (now - activity_timeouts.no_connection_start >= no_connection) {
            LogLine(0, LOG_MASK_WATCHDOG, "No Connection timeout Shutdown initiated.");
            Main_window().Post_message(WM_KELVARACE_TERMINATE);
        }
    } else {
        activity_timeouts.no_connection_start = 0;
    }

    const std::int32_t exit_inactivity = static_cast<std::int32_t>(pConfig->InactivityShutdownSeconds);
    const BYTE threshold = pConfig->InactivityMemoryLoadPercent;
    if (exit_inactivity > 0 && passed_since(now, Last_user_activity_time, static_cast<std::uint32_t>(exit_inactivity))) {
        if (threshold != 0) {
            // With a threshold set, idleness alone is not enough: at 80, a load of 79 leaves the
            // sessions open and goes on to the checks below.
            if (GetMemoryLoadPercent() >= threshold) {
                close_connected_sessions(EXIT_INACTIVITY);
                Main_window().Post_message(WM_KELVARACE_LOW_MEMORY_EXIT);
                return;
            }
        } else {
            close_connected_sessions(EXIT_INACTIVITY);
            LogLine(0, LOG_MASK_WATCHDOG, "Inactivity timeout Shutdown initiated.");
            Main_window().Post_message(WM_KELVARACE_TERMINATE);
        }
    }

    const std::int32_t sleep_timeout = static_cast<std::int32_t>(pConfig->SleepTimeoutSeconds);
    // `slept` limits this to the check that noticed the sleep, since last_sleep_seconds keeps its
    // value afterwards.
    if (slept && sleep_timeout > 0 && activity_timeouts.last_sleep_seconds >= sleep_timeout)
        close_connected_sessions(SLEEP);

    // This limit closes the sessions but leaves the program running, unlike the exit limit above.
    const std::int32_t session_inactivity = static_cast<std::int32_t>(pConfig->InactivityDisconnectSeconds);
    if (session_inactivity > 0 &&
        passed_since(now, Last_user_activity_time, static_cast<std::uint32_t>(session_inactivity)))
        close_connected_sessions(SESSION_INACTIVITY);
}

// The reference is to the live state, so a caller that keeps it sees the changes of later checks.
const ActivityTimeoutState& Activity_timeout_state() { return activity_timeouts; }

void Reset_activity_timeouts() {
    // Only this module's state is put back; Last_user_activity_time and the keep-alive and resume
    // variables lie outside it and stay as they are.
    activity_timeouts = {};
}
