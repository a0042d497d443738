#pragma once
// Stand-in for the VT/HP layer until the key input services exist: the caps
// lock state the emulations ask for. The request is kept; nothing drives the
// keyboard yet.

extern int Caps_lock_requested;  // -1 none yet, else 0 off, 1 on
void SetCapsLockState(bool on);
void Reset_keyboard_state();
