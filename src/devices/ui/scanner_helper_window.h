#pragma once
// The scanner's hidden helper window ("TarnwickTelnetScannerHelperWindow"):
// it receives the scanner module's messages and hands them to the scanner's
// message handling. Binds the scanner host's window entries that belong to
// the window layer. User-interface thread only.

#include "platform/ui/ui_types.h"

// Creates, destroys and waits on the helper window through the scanner host;
// `main_window` and `terminal_window` receive what the helper does not.
void Bind_scanner_helper_window(HWND main_window, HWND terminal_window);
// One millisecond of a transition wait on the helper window: its scanner
// messages dispatched, then 1 ms in which Qt paints and runs its system
// events (other messages and user input stay queued).
void Scanner_helper_wait_one_ms(std::uintptr_t window);
// The helper window's procedure.
LRESULT Scanner_helper_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
