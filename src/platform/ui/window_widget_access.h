#pragma once
// The Qt widget behind a window handle, for tests and test tools that play
// real Qt input events (key presses, input-method commits) at a window, so
// they cross the same translation as the user's. GUI thread.

#include "platform/ui/ui_types.h"

class QWidget;

// Null for a handle that is not (or no longer) a window.
QWidget* WindowWidgetForInput(HWND hwnd);
