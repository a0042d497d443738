#pragma once
// Window timers. A timer is known by its window and id; when its interval has
// passed since it was set or last delivered, the owner thread's queue yields
// one WM_TIMER (wParam id, lParam the procedure or 0). Intervals are measured
// on the process clock (GetTickCount), so a fake clock drives them in tests;
// on the GUI thread a Qt timer wakes the queue when one is due.

#include "platform/ui/ui_types.h"

// Minimum and maximum intervals; others are brought into this range.
constexpr UINT USER_TIMER_MINIMUM = 10;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// For a window (owned by the calling thread): sets or replaces timer `id`
// with the new interval and procedure, restarting its count; returns the id.
// Id 0 is refused for a window, since 0 is the failure result. For a null
// window a new thread timer id is chosen and returned. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT interval_ms, TIMERPROC proc);
// Removes the timer and its pending WM_TIMER. False when there was none.
BOOL KillTimer(HWND hwnd, UINT_PTR id);
// The interval of a timer of the calling thread, 0 when there is none.
UINT GetTimerInterval(HWND hwnd, UINT_PTR id);
