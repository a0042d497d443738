#pragma once
// Keys typed on a 5250 session, from the terminal core's key codes to the
// 5250 key handler's: the emulation port's Typed_key and Key_passes_lock of
// the 5250 type. User-interface thread only.

#include "platform/win_types.h"

// A typed key once the host session is ready for input (nothing before): CR
// is Field Exit and LF Enter (the other way round with SwapEnterNewLine),
// Esc Reset, Tab and Down the next field, Back-tab and Up the previous one,
// the page keys Roll Up and Down, F1-F24 their attention keys; the side
// arrows move the cursor. A code without a meaning sounds the error signal.
// A view the user panned away follows the cursor again. The codes go to the
// session's emulation port (Key, Step_cursor).
void Typed_5250_key(int index, WORD key);
// The typed key is one the locked keyboard still takes (Attention, Reset,
// System Request).
bool Key_5250_passes_lock(int index, WORD key);
