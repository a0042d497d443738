#pragma once
// What the screen object needs of the script engine: the screen-update
// trigger after each character output and the hold time of the status text.

#include "platform/win_types.h"

// Tick count until which requests to change the status text are ignored:
// 0 none, all ones always.
// Status_text_hold_until: session/script_port.h.

// Resumes scripts waiting for a screen update of the session and starts its
// screen-update scripts.
void Scripts_on_screen_update(int session);
