// Message boxes raised below the user interface. Until a handler is
// installed a box is written to standard error and queued; installing the
// handler hands it the queue in order, then every new box goes straight to it.
// The handler is called without the module's lock held, so it may raise
// another box itself.
#include "platform/message_box.h"

#include "platform/text.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable handed_over;
    MessageBoxHandler handler;
    std::deque<PlatformMessageBox> queue;
    // Set while SetMessageBoxHandler delivers the queue; a box raised meanwhile
    // on another thread waits so it cannot overtake the queued ones.
    bool handing_over = false;
    std::thread::id handover_thread;
};

State& state() {
    static State s;
    return s;
}

void write_to_stderr(const PlatformMessageBox& box) {
    const std::string caption = Utf16ToUtf8(box.caption);
    const std::string text = Utf16ToUtf8(box.text);
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    std::fflush(stderr);
}

}  // namespace

int ShowPlatformMessageBox(const std::u16string& text, const std::u16string& caption, UINT flags) {
    State& s = state();
    PlatformMessageBox box{text, caption, flags};
    MessageBoxHandler handler;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.handing_over && s.handover_thread != std::this_thread::get_id())
            s.handed_over.wait(lock, [&] { return !s.handing_over; });
        if (!s.handler) {
            s.queue.push_back(box);
            lock.unlock();
            write_to_stderr(box);
            return IDOK;
        }
        handler = s.handler;
    }
    return handler(box);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.handing_over && s.handover_thread != std::this_thread::get_id())
        s.handed_over.wait(lock, [&] { return !s.handing_over; });
    s.handler = std::move(handler);
    if (!s.handler || s.handing_over) return;  // a nested install leaves delivery to the outer one
    s.handing_over = true;
    s.handover_thread = std::this_thread::get_id();
    // Deliver one box at a time without the lock; the handler may change
    // while we deliver, so fetch it anew for each box.
    while (s.handler && !s.queue.empty()) {
        PlatformMessageBox box = std::move(s.queue.front());
        s.queue.pop_front();
        MessageBoxHandler current = s.handler;
        lock.unlock();
        current(box);
        lock.lock();
    }
    s.handing_over = false;
    lock.unlock();
    s.handed_over.notify_all();
}

std::vector<PlatformMessageBox> QueuedMessageBoxes() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return {s.queue.begin(), s.queue.end()};
}

void ClearQueuedMessageBoxes() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queue.clear();
}
