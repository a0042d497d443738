#pragma once
// The core idle loop: one pass repaints what changed, keeps the network and
// the host connections moving, starts and re-starts connections, sends
// keep-alive probes, runs the periodic work of the other subsystems and,
// once a second, the per-session timers. Main-window timer 1 runs a pass
// every 50 ms (while the loop is quiet every 250 ms if something is polled,
// else only for host data, input, its own timers and the deadlines
// behaviours noted in platform/deadlines.h) through the emulator's idle
// operation, and every wait for a key
// or for time on the user-interface thread runs further passes inside itself
// (Idle_depth counts that nesting). Time comes from the platform clock, so a
// test drives one pass at a time with a fake clock.
//
// User-interface thread only.

#include "platform/win_types.h"
#include "session/session_state.h"

#include <cstdint>

extern BYTE Keep_alive_due;
extern BYTE Keep_alive_reason;           // 2 after a resume, 3 network back up
extern std::int64_t Last_keep_alive_time;
extern std::int64_t Last_idle_second;
extern std::uint32_t Idle_pass_counter;
extern WORD Idle_depth;
extern WORD Idle_depth_deepest;
extern std::uint32_t Network_up_value;
extern WORD Network_up_counter;
extern std::int64_t Last_user_activity_time;
// Stamps of user activity so far: tells two inputs within one second apart,
// which the time in seconds cannot.
extern std::uint64_t User_activity_count;

void Process_idle_routines();
bool Modal_state_step();
// Kinds: 0 start and test-mode events, 3 user input, 5 resume detected.
// Only kind 3 is kept: it stamps the last user-activity time.
void Stamp_activity(std::int32_t kind);
void Check_network_up();
void Poll_com_port_if_enabled();

// True once the top-level passes have found nothing to do for a second: no
// host bytes in or out, no user input, no key waiting, no modal step, test
// run, script or serial port to serve, no connection being set up. The
// shell then runs the passes less often; host data or any input message
// brings the usual pace back at once.
bool Idle_loop_quiet();

// Work of the passes that is looked at on every pass while it lasts, with
// no event or deadline to start a pass for it: the pause after a resume, a
// keep-alive round due, a message screen up. While any of it lasts a quiet
// loop keeps its slow pace instead of resting. (The network check's own
// polling is the connection layer's to tell: Network_check_polls.)
bool Idle_loop_polls();

// Milliseconds until the passes' own clock-driven work falls due (a
// session's automatic key or initialisation time-out, the activity
// time-outs while any is configured); 0 when due now, -1 when there is
// none. A resting loop comes back by then.
std::int64_t Idle_loop_ms_to_next_timer();

// Tests: every global back to its start-up value.
void Reset_idle_loop();
