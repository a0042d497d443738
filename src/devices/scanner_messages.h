#pragma once
// What the scanner's window messages do: scans ready, scanner events,
// switching and restarting, the module's own scan-data and time-out
// messages. The helper window (or, without one, the main window) hands each
// message here. User-interface thread only.

#include "devices/scanner_module.h"
#include "platform/win_types.h"
#include "session/terminal_window_messages.h"

// A posted scan goes to the terminal window as WM_KELVARACE_POSTED_SCAN.

// True when `message` is one of the scanner's (fixed or registered).
bool Is_scanner_message(UINT message);
// Handles a scanner message; *handled false for anything that is not one
// (the caller's default procedure then answers). Without a scanner every
// scanner message is answered 0 and does nothing.
std::intptr_t Scanner_message(UINT message, std::uintptr_t wparam, std::intptr_t lparam, bool* handled);
void Process_scanner_event(int index, std::uintptr_t wparam, std::intptr_t lparam);
// Fetches a decoded scan through the interval queue and posts a copy to the
// terminal window.
void PostScannerData(int index, std::uintptr_t wparam, std::intptr_t lparam);
// A scan record: handed to the scan entry. The poster's copy is freed by
// the caller; a module's record stays the module's.
void HandlePostedScanData(std::uintptr_t wparam, std::intptr_t lparam);
// The empty-scan beep of the configuration (a decoded scan of length 0).
extern bool bErrorBeepOnEmptyScan;
