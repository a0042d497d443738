#pragma once
// The status bar: a child window along the bottom of a top-level window,
// outside its client area (the client area ends above it), with text parts
// and a size grip. The window layer places it; MoveWindow on it is ignored.
//
// GUI thread only. Texts are UTF-16.

#include "platform/ui/ui_types.h"

inline constexpr const char16_t* STATUSCLASSNAME = u"msctls_statusbar32";

constexpr DWORD SBARS_SIZEGRIP = 0x0100;

constexpr UINT SB_SETPARTS = 0x0404;   // wParam: count (at most SB_MAX_PARTS); lParam: int[] right edges, -1 to the end
constexpr UINT SB_GETPARTS = 0x0406;   // wParam: room; lParam: int[] or 0; returns the count
constexpr UINT SB_SETTEXT = 0x040B;    // wParam: part (low byte); lParam: text
constexpr UINT SB_GETTEXT = 0x040D;    // wParam: part; lParam: buffer or 0; returns the length
constexpr int SB_MAX_PARTS = 256;

// Null when the parent is not a top-level window of this thread or already
// has a status bar.
HWND CreateStatusWindow(DWORD style, const char16_t* text, HWND parent, UINT id);
