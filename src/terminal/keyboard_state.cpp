#include "terminal/keyboard_state.h"

int Caps_lock_requested = -1;

void SetCapsLockState(bool on) { Caps_lock_requested = on ? 1 : 0; }

void Reset_keyboard_state() { Caps_lock_requested = -1; }
