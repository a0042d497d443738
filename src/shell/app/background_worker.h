#pragma once
// The background worker: one thread that runs the functions other parts of
// the program post to it, one at a time, in posting order, through its
// thread message queue (thread message 1246 with the function in wParam).
//
// Stop posts WM_QUIT and waits for the thread to end within the given time;
// functions still queued then are dropped. A thread is never killed: one that
// is still inside a function when the time runs out is left to finish on its
// own (its state is shared with it, so nothing it uses goes away), and Stop
// reports false.

#include "platform/win_types.h"

#include <memory>

// The worker thread's one message: wParam is the function to run.
constexpr UINT WM_BACKGROUND_WORKER_CALL = 1246;

using BackgroundFunction = void (*)();

class BackgroundWorker {
public:
    BackgroundWorker() = default;
    ~BackgroundWorker() { Stop(500); }
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // True at once when already running; otherwise starts the thread and
    // returns whether it runs (its queue exists when this returns).
    bool Start();
    // False when not running or when the thread did not end in time.
    bool Stop(DWORD milliseconds);
    bool IsRunning() const { return state_ != nullptr; }
    DWORD ThreadId() const;

    // False (nothing posted) when not running or the function is null.
    bool Post(BackgroundFunction function);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The program's one worker (null before start-up and after shutdown).
extern BackgroundWorker* g_pBackgroundWorker;
bool PostToBackgroundWorker(BackgroundFunction function);
