#pragma once
// Deadlines of work that the user-interface thread serves from its idle
// passes (a message that goes away, a script's Delay, a deferred beep, the
// end of a highlight). The passes slow down while nothing happens; a
// behaviour that arms a deadline notes it here, and the pacing of the
// passes never lets the next one come later than the earliest deadline
// noted. A note is a hint only: the behaviour still compares the clock with
// its own deadline, and a note whose behaviour was cancelled meanwhile
// costs one pass at most.
//
// Any thread may note; the listener runs on the noting thread.

#include "platform/win_types.h"

#include <cstdint>

// A deadline on the tick-count scale (GetTickCount; wrap-safe for deadlines
// up to 24 days ahead or behind).
void Note_deadline(DWORD tick);
// A deadline `ms` milliseconds from now.
void Note_deadline_in(DWORD ms);

// Milliseconds from now to the earliest deadline noted and not yet
// forgotten: 0 when it has come, -1 when there is none.
std::int64_t Milliseconds_to_next_deadline();
// Forgets the deadlines at or before `tick64` (GetTickCount64 scale): a pass
// that began then has served them.
void Forget_deadlines_through(std::uint64_t tick64);

// Called after a note that makes its deadline the earliest, so the pacing
// can bring its next pass forward at once. Null for none.
using DeadlineListener = void (*)();
void Set_deadline_listener(DeadlineListener listener);

// Tests: no deadlines and no listener.
void Reset_deadlines();
