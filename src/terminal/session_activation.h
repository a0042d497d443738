#pragma once
// Making a session the one on the screen. Until the screen object exists,
// activation only makes the session current (reloading its configuration
// first when asked).

void Activate_session_state(int index, bool reload);
void Activate_session(int index);
