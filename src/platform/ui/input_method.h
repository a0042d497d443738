#pragma once
// Input methods that compose text (pre-edit) before they commit it: where a
// window has the composition shown. GUI thread.

#include "platform/ui/ui_types.h"

// Sent to a window at once when an input method begins composing text in
// it, before its first pre-edit text shows: the procedure may place the
// composition with SetImeCompositionPoint.
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;

// Where an input method is to show the text being composed in the window:
// the point (client coordinates) and the height of its line, so a list of
// candidates opens just below it. FALSE for a handle that is not a window
// of this thread.
BOOL SetImeCompositionPoint(HWND hwnd, int x, int y, int line_height);
