#pragma once
// GetAsyncKeyState: whether a key is down now. On X11 the server's key map
// is asked (xcb_query_keymap), which sees keys wherever the focus is, as a
// background hot key needs; on other platforms it is the state the
// program's own windows last saw for the key (they see keys only while they
// have the focus).
//
// GUI thread only.

#include "platform/win_types.h"

// Bit 15 set while the key is down. VK_SHIFT, VK_CONTROL and VK_MENU count
// either side's key.
SHORT GetAsyncKeyState(int vk);
// The state of several keys at one moment, with one question to the X
// server: down[i] for vks[i].
void GetAsyncKeyStates(const int* vks, bool* down, int count);

// The key state seen by our windows (key events call it).
void NoteWindowKeyState(UINT vk, bool down);
// Tests: every key up again.
void ResetWindowKeyState();
using AsyncKeyQuery = bool (*)(int vk);
struct KeyStateHooks {
    // Tests: a replacement for the server query (null: the real one).
    AsyncKeyQuery Async_key_down = nullptr;
};
KeyStateHooks& Key_state_hooks();
