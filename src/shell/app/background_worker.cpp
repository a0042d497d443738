// The background worker thread and its message loop.
#include "shell/app/background_worker.h"

#include "foundation/log.h"
#include "platform/ui/message_queue.h"
#include "shell/app/app_messages.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Runs posted functions one after another on a single thread, fed by that thread's message queue.
// Start shares this record with the thread and waits until the queue exists and the thread id is
// filled in; from then on Post needs only that id. Stop posts WM_QUIT and waits a limited time for
// the loop to mark its end here. The id and both flags are written under the mutex, and each
// change is announced through the condition variable.
struct BackgroundWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    DWORD thread_id = 0;
    bool started = false;
    bool ended = false;
    std::thread thread;
};

BackgroundWorker* g_pBackgroundWorker = nullptr;

namespace {

void message_loop(const std::shared_ptr<BackgroundWorker::State>& state) {
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue before anyone may post
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->thread_id = GetCurrentThreadId();
        state->started = true;
    }
    state->changed.notify_all();
    // Leaves the loop on 0 (WM_QUIT) and also on -1 (an error), so a failing call cannot spin.
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_BACKGROUND_WORKER_CALL && msg.wParam != 0)
            reinterpret_cast<BackgroundFunction>(msg.wParam)();
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
    }
    state->changed.notify_all();
}

}  // namespace

bool BackgroundWorker::Start() {
    if (state_) return true;
    auto state = std::make_shared<State>();
    try {
        state->thread = std::thread([state] { message_loop(state); });
    } catch (const std::system_error&) {
        // state_ is still null here, so a later Start may try again.
        return false;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return state->started; });
    lock.unlock();
    state_ = std::move(state);
    return true;
}

DWORD BackgroundWorker::ThreadId() const { return state_ ? state_->thread_id : 0; }

bool BackgroundWorker::Post(BackgroundFunction function) {
    if (!state_ || !function) return false;
    return PostThreadMessage(state_->thread_id, WM_BACKGROUND_WORKER_CALL, reinterpret_cast<WPARAM>(function), 0) !=
           FALSE;
}

bool BackgroundWorker::Stop(DWORD milliseconds) {
    if (!state_) return false;
    // Emptied before the wait: Post now returns false and another Stop has nothing to do, even if
    // this one times out.
    std::shared_ptr<State> state = std::move(state_);
    PostThreadMessage(state->thread_id, WM_QUIT, 0, 0);
    bool ended;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        ended = state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return state->ended; });
    }
    if (ended) {
        state->thread.join();
        return true;
    }
    LogLine(3, SHELL_LOG_MASK, "Background worker did not end within %lu ms; left to finish.",
            static_cast<unsigned long>(milliseconds));
    // Destroying a joinable std::thread would terminate the program. The loop's own shared_ptr
    // keeps the mutex and flags alive until it returns.
    state->thread.detach();
    return false;
}

bool PostToBackgroundWorker(BackgroundFunction function) {
    return g_pBackgroundWorker != nullptr && g_pBackgroundWorker->Post(function);
}
