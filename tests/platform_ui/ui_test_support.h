#pragma once
// Shared by the window-layer tests. Each test program includes this from its
// one source file: it supplies main, which creates the Qt application on the
// main thread before any test runs (tests run on the offscreen platform).

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace uitest {

// Messages a recording window procedure saw, as text, in order.
inline std::vector<std::string>& log() {
    static std::vector<std::string> lines;
    return lines;
}

inline std::string hex(unsigned long long v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", v);
    return buffer;
}

// Takes and dispatches everything waiting on this thread's queue.
inline void drain() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

// Dispatches this thread's messages until `done` holds, waiting in Qt's event
// loop between rounds. Gives up after a generous bound so a fault fails the
// test instead of hanging it.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    QTimer tick;  // makes sure the wait below returns now and then
    tick.start(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        drain();
        if (done()) break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Registers a class once per name.
inline void ensure_class(const char16_t* name, WNDPROC proc, UINT style = 0) {
    WNDCLASS existing;
    if (GetClassInfo(name, &existing)) return;
    WNDCLASS wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    ASSERT_NE(RegisterClass(&wc), 0);
}

}  // namespace uitest
