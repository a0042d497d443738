#pragma once
// Binds the terminal core's functions into the session's screen and terminal
// ports and registers the core's reset (every module of the core back to its
// start-up state; see session/session_modules.h).
void Bind_terminal_ports();
// The core's modules back to their start-up state.
void Reset_terminal_core_state();
