#pragma once
// Re-applies what depends on the session on the screen: its per-host
// configuration, the scanner's beep and state, caps lock, the VT/HP keyboard
// mode, the global translator's code pages and a full redraw. Run when a
// session's emulation is set up, when the user switches sessions and when a
// session stops. User-interface thread only.

// Activation of the session; `reload` reloads its per-host configuration
// first. The redraw is asked for only when it is the current session.
void Activate_session_state(int index, bool reload);
// Activate_session_state (index, true).
void Activate_session(int index);
// Before the current session is left: its pending VT/HP line or block goes
// to its host.
void Flush_before_session_switch(int index);
