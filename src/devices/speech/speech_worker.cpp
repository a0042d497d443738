// The speech wrappers' worker thread, bounded stop and pumping waits.
#include "devices/speech/speech_worker.h"

#include "foundation/log.h"
#include "platform/seam_table.h"
#include "session/main_window_port.h"

// Runs a speech engine's work on a background thread, ends that thread within a bounded time, and
// lets the user-interface thread wait while still handling its messages. Failures pass through one
// notice behind a mutex: Note_speech_failure stores a text, Take_speech_failure hands it out once,
// and Note_speech_success allows the next one. Start must come before Stop has anything to wait
// for.
int Speech_shutdown_wait_ms = 20000;
std::uintptr_t Speech_owner_window = 0;
std::string Speech_config_folder;

namespace {

constexpr DWORD SPEECH_FAILURE_LOG_MASK = 0x2000;

struct FailureNotice {
    std::mutex lock;
    std::string pending;  // to be shown
    bool told = false;    // the user was told since speech last worked
};
FailureNotice& failure_notice() {
    static FailureNotice notice;
    return notice;
}

}  // namespace

SpeechHooks& Speech_hooks() { return Seam_table<SpeechHooks>(); }
void Reset_speech_hooks() { Speech_hooks() = {}; }

void Note_speech_failure(const std::string& text) {
    LogLine(3, SPEECH_FAILURE_LOG_MASK, "Speech failed: %s", text.empty() ? "(no reason given)" : text.c_str());
    FailureNotice& n = failure_notice();
    {
        std::lock_guard<std::mutex> hold(n.lock);
        if (n.told) return;
        n.told = true;
        n.pending = text.empty() ? "The speech engine gave no reason." : text;
    }
    // Called after the notice's mutex is released: a hook that calls Take_speech_failure directly
    // would otherwise lock the same mutex twice on one thread.
    if (auto noticed = Speech_hooks().Failure_noticed.load()) noticed();
}

void Note_speech_success() {
    FailureNotice& n = failure_notice();
    std::lock_guard<std::mutex> hold(n.lock);
    n.told = false;
}

std::string Take_speech_failure() {
    FailureNotice& n = failure_notice();
    std::lock_guard<std::mutex> hold(n.lock);
    std::string text;
    text.swap(n.pending);
    return text;
}

void SpeechWakeEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_);
        set_ = true;
    }
    cv_.notify_one();
}

void SpeechWakeEvent::Wait() {
    std::unique_lock<std::mutex> lock(m_);
    // The flag remembers a Set made before the wait began, so that wake is not lost. Several Sets
    // before one Wait count as one.
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
}

bool SpeechWorker::Start(std::function<void()> body) {
    done_ = std::make_shared<Done>();
    try {
        // The thread holds its own reference to Done, so a body that returns after Stop has
        // detached it can still signal, even if the SpeechWorker is gone.
        thread_ = std::thread([done = done_, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(done->m);
            done->done = true;
            done->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    started_ = true;
    return true;
}

bool SpeechWorker::Stop(int wait_ms) {
    if (!started_) return true;
    started_ = false;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(done_->m);
        ended = done_->cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return done_->done; });
    }
    if (ended) {
        thread_.join();
        return true;
    }
    thread_.detach();
    return false;
}

void Pump_speech_wait() {
    Main_window().Pump(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Wait_pumping(const std::function<bool()>& ready, int period_ms) {
    while (!ready()) {
        Main_window().Pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    }
}
