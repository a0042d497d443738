#pragma once
// The key-driven actions of the core loop that reach the main window: caps
// lock, the exit prompt, the main menu, host profiles and the disconnect
// prompt. They go to the shell through the main-window port.
//
// User-interface thread only.

#include "platform/win_types.h"

// The last caps-lock state asked for: -1 none yet, else 0 off, 1 on.
extern int Caps_lock_requested;

// Records the wish on the main window and sets it.
void SetCapsLockState(bool on);
// Asks for the opposite of the main window's current caps-lock state.
void ToggleCapsLock();
// "Exit emulation?" (Yes/No); Yes posts the Exit command and returns true.
bool ConfirmProgramExit();
// The main window opens its menu from the keyboard.
void OpenMainMenu();
void OpenHostProfiles();
// Asks before disconnecting the session on the screen, when it has a
// connection or a host session.
void ConfirmDisconnectCurrentSession();
// True when the key is a configured hot key's code: the first one
// (ShowKeyboardKeyCode) is swallowed without further effect, as is the
// magnetic-stripe trigger key; the second (HotKey2Code) shows or hides the
// on-screen keyboard. A code of 0 matches nothing.
bool HandleConfiguredHotKey(WORD key);

void Reset_keyboard_state();
