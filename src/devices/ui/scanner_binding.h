#pragma once
// The scanner wrapper on the program's windows: the scanner host's boxes,
// waits and repaints, the main window's scanner messages, the scan keys of
// the terminal window's key path, and the wrapper's end. The entries that
// only the program holds (its extension manager, install folder and
// configuration loads) are bound by the program beside this.
//
// User-interface thread only, once the main window exists.

#include "platform/ui/ui_types.h"

// Runs the program's pending messages once (a wait of the scanner's that has
// no helper window lets the main window work through it).
using ScannerPumpMessages = void (*)();

void Bind_scanner_wrapper(HWND main_window, HWND terminal_window, ScannerPumpMessages pump_messages);
// The main window's scanner messages: the restart, and the scanner's own
// while it has no helper window. False when `message` is none of them.
bool Main_window_scanner_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// The terminal window's key path: a key of the loaded scanner's scan-key
// list, pressed or released, goes to the scanner (which starts or stops its
// read) and is taken from the keyboard. False when no scanner takes it.
bool Scanner_takes_scan_key(UINT key, bool pressed);
// Program end: the scanner shut down and the interval queue freed.
void End_scanner_wrapper();
