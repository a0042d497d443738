#pragma once
// Window timers. A timer is known by its window and id; when its interval has
// passed since it was set or last delivered, the owner thread's queue yields
// one WM_TIMER (wParam id, lParam the procedure or 0). Intervals are measured
// on the process clock (GetTickCount), so a fake clock drives them in tests;
// on the GUI thread a Qt timer wakes the queue when one is due.

#include "platform/socket.h"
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

// Socket wake: while armed, bytes arriving on the socket (or its peer
// closing) make window timer `id` due at once instead of after the rest of
// its interval; its WM_TIMER comes after any timer due by its own interval,
// and taking it restarts the count as usual. Each arming wakes once: the
// watch then rests until armed again, so bytes left unread do not keep the
// queue busy, and a socket with nothing waiting wakes nothing. Call it again
// after each run of the timer's work to arm it again (cheap when armed).
// The watch ends when the socket is closed through SocketClose, when the
// timer is gone at wake time, or with DisarmTimerSocketWake. GUI thread
// only (the watch lives in Qt's event loop); FALSE elsewhere, for a window
// of another thread or a timer that is not set.
BOOL ArmTimerSocketWake(HWND hwnd, UINT_PTR id, SOCKET socket);
void DisarmTimerSocketWake(SOCKET socket);
