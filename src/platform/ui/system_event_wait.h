#pragma once
// Waits that keep windows painted. Implemented with the message queue
// (message_queue.cpp), whose dispatch they hold back.

#include "platform/win_types.h"

#include <functional>

// Lets `ms` milliseconds pass on the GUI thread while Qt paints, exposes and
// resizes windows and runs its system events; posted messages, sent messages
// and user input stay queued for the message loop that runs later (a wait
// during start-up, before the handlers they need exist). Elsewhere it sleeps.
void WaitHandlingSystemEvents(DWORD ms);

// Between two steps of a long piece of work on the GUI thread (the start-up):
// the loop handles the system events waiting (as the wait above, messages and
// input staying queued) and waits for more once, without a timeout, so that
// no single pass of the loop holds the whole work. Elsewhere nothing.
void HandleWaitingSystemEvents();

// Runs `work` on a thread of its own while the GUI thread handles system
// events (as the wait above), and returns once it is done, with what it
// threw thrown here. For a step that waits on the disk or computes long (a
// password's key derivation) where the caller needs its result: the order of the
// steps stays, the thread's loop does not stall. `work` must not touch
// windows or Qt objects. Elsewhere it runs `work` in place.
void RunHandlingSystemEvents(const std::function<void()>& work);
