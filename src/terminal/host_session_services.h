#pragma once
// Host services for sessions that the queue and the idle loop call: pumping
// the main window's messages, sleeping, assigning a host profile to a
// session and telling the voice bridge about the screen.

#include "platform/win_types.h"

#include <cstddef>

// Dispatches waiting window messages through the main window's pump;
// nonzero when the program quits or pumping is not allowed, and 1 when there
// is no main window.
int ProcessPendingMessages();
void SleepMilliseconds(DWORD milliseconds);
// False for profile -1; otherwise StartSessionWithProfile.
bool SelectHostProfileForSession(int index, int profile_index);
// Until the voice bridge exists there is nobody to tell.
void NotifyVoiceOfScreen(bool cursor_only);

// Assigns the host profile to the session through the profile store
// (ConnectSessionToProfile, which applies it with the connection layer's
// Use_host_profile); false for a negative index. The caller connects.
bool StartSessionWithProfile(int index, int profile_index);

// ---- Device-name templates for the connection layer (stand-in). Until the
// agent's property file and terminal identifier are read here, "%v" property
// references give nothing and the terminal identifier is "NOID"; the IP and
// MAC bytes (a-d, m-r) and the session number (s) are filled in. The result
// is always terminated within `size`.
void Expand_device_name(char* destination, std::size_t size, const char* text_template, int session);
