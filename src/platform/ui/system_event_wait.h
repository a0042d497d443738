#pragma once
// A wait that keeps windows painted. Implemented with the message queue
// (message_queue.cpp), whose dispatch it holds back.

#include "platform/win_types.h"

#include <functional>

// Lets `ms` milliseconds pass on the GUI thread while Qt paints, exposes and
// resizes windows and runs its system events; posted messages, sent messages
// and user input stay queued for the message loop that runs later (a wait
// during start-up, before the handlers they need exist). Elsewhere it sleeps.
void WaitHandlingSystemEvents(DWORD ms);

// Runs `work` on a thread of its own while the GUI thread waits as above
// (Qt paints and runs its system events; messages and input stay queued),
// and returns once it has ended: for a piece of synchronous work that takes
// long (a password's key derivation) where the caller needs its result
// before going on. Elsewhere `work` runs on the calling thread.
void RunHandlingSystemEvents(const std::function<void()>& work);
