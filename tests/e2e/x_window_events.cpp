// The X server's window reports for waits; see x_window_events.h.
#include "x_window_events.h"

#include <X11/Xlib.h>

#include <poll.h>

namespace x_server_run {

namespace {

// A window can go between its report and our request for its events; the
// X library's default answer to that error ends the process.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Focus, size and place, and properties (a caption is one).
constexpr long TOP_LEVEL_EVENTS = FocusChangeMask | StructureNotifyMask | PropertyChangeMask;

}  // namespace

WindowEvents::WindowEvents(const std::string& display) {
    XSetErrorHandler(ignore_error);
    Display* d = XOpenDisplay(display.c_str());
    display_ = d;
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask | FocusChangeMask);
    Window parent = 0, root_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &root_return, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) watch(children[i]);
        if (children) XFree(children);
    }
    XSync(d, False);
}

WindowEvents::~WindowEvents() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void WindowEvents::watch(unsigned long window) {
    XSelectInput(static_cast<Display*>(display_), window, TOP_LEVEL_EVENTS);
}

bool WindowEvents::wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    Display* d = static_cast<Display*>(display_);
    if (!d) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Windows made since are watched before the check looks, so a change
        // that comes after the check always wakes the wait below.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == CreateNotify) watch(event.xcreatewindow.window);
        }
        XSync(d, False);
        if (check()) return true;
        if (XPending(d) > 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

}  // namespace x_server_run
