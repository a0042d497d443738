#pragma once
// What an emulation's typed-key entry (EmulationPort::Typed_key) asks before
// it takes a key: whether the host session is ready for input, and whether
// the user panned the view away from the cursor, which a typed key ends.
// The terminal core's panning sets the flag. User-interface thread only.

// The view was moved by hand and no longer follows the cursor.
extern bool Pan_mode;

// The host session is ready for input (host state 3 and up); false without
// a record. The 5250, 3270 and web entries hold typed keys back until it is.
bool Session_host_ready(int index);
