#pragma once
// A testing aid: with KELVARA_DEBUGGER_KEY_SCRIPT=<file> the debugger
// program plays the key player's dialog steps (platform/ui/key_player.h)
// while its window runs; "command ID" is a command of the window (its menu
// and toolbar), and "wait-title" reads the window's title followed by "|".
// The transcript goes to "<file>.out". A variable of its own:
// kelvara, which starts the debugger, plays KELVARA_KEY_SCRIPT.
//
// GUI thread only.

inline constexpr const char* DEBUGGER_KEY_SCRIPT_VARIABLE = "KELVARA_DEBUGGER_KEY_SCRIPT";

// Starts playing from Qt's event loop; false when there is none or it
// cannot be read (the transcript then says why).
bool StartDebuggerKeyScript();
// Stops it and frees what it holds.
void StopDebuggerKeyScript();
