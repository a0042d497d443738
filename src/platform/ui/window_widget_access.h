#pragma once
// The Qt widget behind a window handle, for tests and test tools that play
// real Qt input events (key presses, input-method commits) at a window, so
// they cross the same translation as the user's. GUI thread.

#include "platform/ui/ui_types.h"

class QKeyEvent;
class QWidget;

// Null for a handle that is not (or no longer) a window.
QWidget* WindowWidgetForInput(HWND hwnd);

// A Qt key event as a window procedure would see it: WM_KEYDOWN,
// WM_SYSKEYDOWN, WM_KEYUP or WM_SYSKEYUP with its virtual key and flags
// (message 0 for a key with neither a virtual key nor text). For a widget
// that is not a window's and wants the window layer's view of its keys.
struct KeyEventMessage {
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};
KeyEventMessage KeyEventMessageOf(const QKeyEvent& event);
