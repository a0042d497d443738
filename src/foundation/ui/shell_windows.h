#pragma once
// The main window and the terminal window of the application, which the
// dialog helpers centre on and own their boxes by. The shell sets them when
// it has made its windows (and clears them when it destroys them).

#include "platform/ui/ui_types.h"

HWND GetMainWindowHandle();
// The terminal child window of the main window (null before it exists).
HWND GetTerminalWindowHandle();
void SetShellWindowHandles(HWND main_window, HWND terminal_window);
