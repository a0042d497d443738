#pragma once
// A wait that keeps windows painted. Implemented with the message queue
// (message_queue.cpp), whose dispatch it holds back.

#include "platform/win_types.h"

// Lets `ms` milliseconds pass on the GUI thread while Qt paints, exposes and
// resizes windows and runs its system events; posted messages, sent messages
// and user input stay queued for the message loop that runs later (a wait
// during start-up, before the handlers they need exist). Elsewhere it sleeps.
void WaitHandlingSystemEvents(DWORD ms);
