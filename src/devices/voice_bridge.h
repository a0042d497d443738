#pragma once
// The voice bridge as the connection layer sees it.
//
// Until the voice bridge is built there is none, so it is never closing. The
// real bridge reports its closing flag (set while the voice thread shuts
// down), during which host data are left unread.

inline bool Voice_bridge_is_closing() { return false; }
