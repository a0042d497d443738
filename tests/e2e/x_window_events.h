#pragma once
// Waits on the X server's own reports of its windows instead of asking again
// and again: a top-level window created, mapped, unmapped, moved, resized or
// destroyed, a property of one changed (its caption), and the keyboard focus
// moving to or from one. The X library's names stay in x_window_events.cpp,
// so the tests that include this see none of its macros.

#include <chrono>
#include <functional>
#include <string>

namespace x_server_run {

class WindowEvents {
public:
    // A connection of its own to `display`; every change from now on wakes
    // a wait.
    explicit WindowEvents(const std::string& display);
    ~WindowEvents();
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    // Repeats `check` until it holds: at once, then each time the server
    // reports a change of its windows. False when `limit` passed first or the
    // server could not be reached.
    bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit);

private:
    void watch(unsigned long window);
    void* display_ = nullptr;
};

}  // namespace x_server_run
