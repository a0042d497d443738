#pragma once
// The scanner wrapper in the program: its creation function, and the
// program's windows, boxes, extension manager and configuration loads for
// the scanner's host entries. Called once the main window exists.

#include "platform/ui/ui_types.h"

void Bind_scanner_wrapper(HWND main_window, HWND terminal_window);
// The main window's scanner messages: the restart, and the scanner's own
// while it has no helper window. False when `message` is none of them.
bool Main_window_scanner_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// Program end: the scanner shut down and the interval queue freed.
void End_scanner_wrapper();
