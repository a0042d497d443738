#pragma once
// What the two speech wrappers share: the worker thread with its wake event
// and bounded stop, the user-interface thread's waits that keep pumping
// messages instead of blocking on an engine mutex, and the hooks the
// program binds at start-up.

#include "platform/seam_table.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// How long shutdown waits for a worker to end (20,000 ms; tests shorten it).
extern int Speech_shutdown_wait_ms;
// The configuration folder (UTF-8) handed to the recogniser, where its
// grammars are.
extern std::string Speech_config_folder;
// The main window handed to the engines' Initialize and calibration calls.
extern std::uintptr_t Speech_owner_window;

// A hook read and written atomically, so that a table holding it can be
// copied and put back while a worker left running at shutdown may still
// call it.
template <typename Function>
using SpeechAtomicHook = SeamAtomicEntry<Function>;

// What the speech wrappers ask of the program, which binds the entries at
// start-up; Reset_speech_hooks puts the defaults back.
struct SpeechHooks {
    // Called from any thread when the speech-to-text worker has results for
    // the user-interface thread, which then calls SttDeliverResults. Null:
    // the user-interface thread picks them up on its own.
    SpeechAtomicHook<void()> Results_ready;
    // Called from any thread when a speech engine could not speak or listen
    // and the user has not been told since speech last worked; the
    // user-interface thread then shows Take_speech_failure().
    SpeechAtomicHook<void()> Failure_noticed;
    // Sends the message to the main window from any thread. Null: the
    // request runs on the caller's thread.
    std::intptr_t (*Send_to_main_window)(unsigned message, std::intptr_t lparam) = nullptr;
};
SpeechHooks& Speech_hooks();
void Reset_speech_hooks();

// Why an engine could not speak or listen (its own error text): logged at
// once, and put to the user once until speech works again. Any thread.
void Note_speech_failure(const std::string& text);
// Speech worked: the next failure is put to the user again.
void Note_speech_success();
// The failure to show, once; empty when there is none.
std::string Take_speech_failure();

// An auto-reset event.
class SpeechWakeEvent {
public:
    void Set();
    // Waits until set (and clears it).
    void Wait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

// A worker thread whose end can be awaited for a bounded time.
class SpeechWorker {
public:
    // Starts `body`; false when the thread could not be made.
    bool Start(std::function<void()> body);
    bool Running() const { return started_; }
    // Waits at most `wait_ms` for the body to return: true (joined) when it
    // did, false when it still runs (the thread is then left behind).
    bool Stop(int wait_ms);

private:
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<Done> done_;
    std::thread thread_;
    bool started_ = false;
};

// Handles the user-interface thread's pending messages once, then gives the
// processor away briefly.
void Pump_speech_wait();
// Takes `m` from the user-interface thread without blocking it: try-lock,
// and while the worker holds it, handle pending messages (the worker may be
// sending one and waiting for it).
template <typename Mutex>
void Lock_pumping(Mutex& m) {
    while (!m.try_lock()) Pump_speech_wait();
}
// Pumps messages until `ready` answers true, asking every `period_ms`.
void Wait_pumping(const std::function<bool()>& ready, int period_ms);
