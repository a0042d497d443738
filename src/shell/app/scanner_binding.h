#pragma once
// The scanner wrapper in the program: its creation function, and the
// program's windows, boxes, extension manager and configuration loads for
// the scanner's host entries. Called once the main window exists.

#include "platform/ui/ui_types.h"

void Bind_scanner_wrapper(HWND main_window, HWND terminal_window);
// The main window's scanner messages: the restart, and the scanner's own
// while it has no helper window. False when `message` is none of them.
bool Main_window_scanner_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// The terminal window's key path: a key of the loaded scanner's scan-key
// list, pressed or released, goes to the scanner (which starts or stops its
// read) and is taken from the keyboard. False when no scanner takes it.
bool Scanner_takes_scan_key(UINT key, bool pressed);
// Program end: the scanner shut down and the interval queue freed.
void End_scanner_wrapper();
