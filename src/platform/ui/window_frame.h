#pragma once
// The frame of a top-level window as the desktop draws it, and its state:
// the outer rectangle with the window manager's decorations (the same as
// GetWindowRect where there are none, as offscreen), whether it is
// maximised, and whether the desktop lets a program place its own windows
// (Wayland's compositor places them itself). GUI thread only.

#include "platform/ui/ui_types.h"

BOOL IsZoomed(HWND hwnd);
// Screen coordinates, decorations included.
BOOL GetWindowFrameRect(HWND hwnd, RECT* out);
bool DesktopPlacesWindows();
// One of the program's windows (of the window layer or Qt's own, such as a
// file dialog) has the keyboard focus of the desktop.
bool ApplicationHasFocusWindow();
