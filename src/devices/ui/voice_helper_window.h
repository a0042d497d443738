#pragma once
// The voice bridge's hidden helper window ("TarnwickTelnetMerovanHelperWindow"),
// which carries the voice engine's requests from the engine's threads to the
// user-interface thread, and the voice thread's wait on its wake flag and
// its message queue at once. Binds the voice host's window-layer entries.

#include "platform/ui/ui_types.h"

// User-interface thread, before the bridge is initialised.
void Bind_voice_helper_window();
// The helper window's procedure.
LRESULT Voice_helper_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
