#pragma once
// Handing one key to a session. Until local keys and macros exist the key
// goes straight to the session's emulation, by the session's connection
// state: on a session that is not connected, Enter (CR or LF) starts the
// connection on demand and other keys are ignored; a session that is being
// connected takes no keys.

#include "platform/win_types.h"

void Handle_session_key(int index, WORD key);
