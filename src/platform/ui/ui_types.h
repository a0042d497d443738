#pragma once
// Plain types of the window and message layer: window handles, message
// parameters, points, rectangles and the queued message record. Nothing here
// depends on Qt, so core code, the shell and the terminal can use them.
//
// Message parameters are pointer-sized: callers pass heap buffers and
// function pointers through wParam and lParam.

#include "platform/win_types.h"

#include <cstdint>

// A window handle is an identifier, never dereferenced: a handle of a window
// that is gone is simply no longer found (IsWindow is false, posts fail).
struct WindowHandleTag;
using HWND = WindowHandleTag*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ATOM = WORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

struct MSG {
    HWND hwnd = nullptr;    // null for a thread message
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;         // GetTickCount when it was queued
    POINT pt;               // last known cursor position, screen coordinates
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
// Called by DispatchMessage for a WM_TIMER of a timer set with a procedure.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Packing of two 16-bit halves into an lParam (sizes, client positions).
constexpr LPARAM MakeLParam(int low, int high) {
    return static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(low) & 0xFFFF) |
                                                  ((static_cast<DWORD>(high) & 0xFFFF) << 16)));
}
constexpr WPARAM MakeWParam(int low, int high) {
    return static_cast<WPARAM>(static_cast<DWORD>((static_cast<DWORD>(low) & 0xFFFF) |
                                                  ((static_cast<DWORD>(high) & 0xFFFF) << 16)));
}
// Signed coordinates of a mouse message's lParam (they go negative under capture).
constexpr int LParamX(LPARAM lp) { return static_cast<SHORT>(static_cast<DWORD>(lp) & 0xFFFF); }
constexpr int LParamY(LPARAM lp) { return static_cast<SHORT>((static_cast<DWORD>(lp) >> 16) & 0xFFFF); }
// Signed wheel delta in the high word of WM_MOUSEWHEEL's wParam (120 a notch).
constexpr int WheelDelta(WPARAM wp) { return static_cast<SHORT>((static_cast<DWORD>(wp) >> 16) & 0xFFFF); }
