#pragma once
// Handing one key to a session. Until local keys and macros exist the key
// goes straight to the session's emulation.

#include "platform/win_types.h"

void Handle_session_key(int index, WORD key);
