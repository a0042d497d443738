// Window and thread timers. A timer is a record in its thread's queue; the
// queue turns a timer whose interval has run out into one WM_TIMER, and on
// the GUI thread keeps a Qt timer armed for the next one due.
#include "platform/ui/timers.h"

#include "platform/clock.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>

namespace {

UINT clamp_interval(UINT interval_ms) {
    return std::clamp(interval_ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
}

// A window timer belongs to the window's thread, and only that thread sets it.
bool owned_here(HWND hwnd) {
    const auto rec = find_window(hwnd);
    return rec && rec->thread_id == GetCurrentThreadId();
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT interval_ms, TIMERPROC proc) {
    if (hwnd && (id == 0 || !owned_here(hwnd))) return 0;
    const auto q = current_queue();
    const UINT interval = clamp_interval(interval_ms);
    UINT_PTR result = 0;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == id; });
        if (!hwnd && it == q->timers.end()) {
            // A thread timer with an id that is not ours gets a fresh one.
            do {
                id = q->next_thread_timer++;
                if (id == 0) id = q->next_thread_timer++;
            } while (std::any_of(q->timers.begin(), q->timers.end(),
                                 [&](const TimerRecord& t) { return !t.hwnd && t.id == id; }));
        }
        if (it != q->timers.end()) {
            it->interval = interval;
            it->proc = proc;
            it->start = GetTickCount();
            // A new period keeps a socket wake already due: its bytes still wait.
        } else {
            q->timers.push_back(TimerRecord{hwnd, id, interval, proc, GetTickCount(), false});
        }
        result = id;
        ++q->change_count;
        q->changed.notify_all();
    }
    if (is_gui_thread()) rearm_queue_timer(*q);
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd && !owned_here(hwnd)) return FALSE;
    const auto q = current_queue();
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == id; });
        if (it != q->timers.end()) {
            q->timers.erase(it);
            found = true;
        }
    }
    if (found && is_gui_thread()) rearm_queue_timer(*q);
    return found ? TRUE : FALSE;
}

UINT GetTimerInterval(HWND hwnd, UINT_PTR id) {
    const auto q = current_queue();
    std::lock_guard<std::mutex> lock(q->mutex);
    for (const TimerRecord& t : q->timers)
        if (t.hwnd == hwnd && t.id == id) return t.interval;
    return 0;
}
