#pragma once
// Binds the connection layer's functions into the session's host-link port
// and registers the layer's reset (see session/session_modules.h).
void Bind_connection_ports();
// The layer's modules back to their start-up state (the TCP library is left
// as it is).
void Reset_connection_state();
