#pragma once
// Host services for sessions that the queue and the idle loop call: pumping
// the main window's messages, sleeping, assigning a host profile to a
// session and telling the voice bridge about the screen.

#include "platform/win_types.h"

// Dispatches waiting window messages through the main window's pump;
// nonzero when the program quits or pumping is not allowed, and 1 when there
// is no main window.
int ProcessPendingMessages();
void SleepMilliseconds(DWORD milliseconds);
// False for profile -1; otherwise the profile becomes the session's chosen
// profile. Until host profiles can be applied to a session, that is all.
bool SelectHostProfileForSession(int index, int profile_index);
// Until the voice bridge exists there is nobody to tell.
void NotifyVoiceOfScreen(bool cursor_only);
