#pragma once
// Fakes of the reformatter's neighbours for the runner and action-string
// tests: a script table behind the script port, a recording text-to-speech
// port, a speech-to-text engine that fills the result slots from its own
// thread, and the terminal's key entry.

#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "session/main_window_port.h"
#include "session/script_host_port.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"
#include "reformatter/reformatter_runtime.h"
#include "reformatter/support_runner.h"
#include "web/web_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reformat_test {

struct FakeScript {
    std::string name;
    std::vector<ScriptParameterInfo> parameters;
    bool screen_update = false;
    bool running = false;
    ScriptStartRefusal refusal = ScriptStartRefusal::none;
};

struct StartedScript {
    std::string name;
    std::string arguments;  // "<none>" when none were given
    int session = 0;
    bool cancel_flag = false;
    bool operator==(const StartedScript&) const = default;
};

// One key entered: 'K' a key code (AddKey), 'U' a character (AddUnicodeKey),
// 'I' a character posted to the terminal window as an injected key press.
struct EnteredKey {
    char kind;
    WORD value;
    bool operator==(const EnteredKey&) const = default;
};

// The speech-to-text engine: requests are taken on the user-interface
// thread; results are written by the engine's own thread in the contract's
// order (text, result word, done word, release), under the engine's lock so
// that a forget waits for a write in progress.
class FakeSttEngine {
public:
    struct Request {
        char16_t* text = nullptr;
        int capacity = 0;
        std::atomic<int>* done = nullptr;
        std::atomic<int>* success = nullptr;
        int mode = 0;
        std::string grammar;
    };

    FakeSttEngine() : worker_([this] { run(); }) {}
    ~FakeSttEngine() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    bool Start(char16_t* text, int capacity, const char* grammar, int mode, std::atomic<int>* done,
               std::atomic<int>* success) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (refuse_start) return false;
        current_ = Request{text, capacity, done, success, mode, grammar ? grammar : ""};
        has_request_ = true;
        starts.push_back(current_);
        return true;
    }
    void Cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        // An engine already writing its answer cannot take it back.
        if (forget_refusals == 0) has_request_ = false;
        ++cancels;
    }
    // With forget_refusals set, the first forgets of the waiting request are
    // refused: the engine is still to write `in_flight` there, which it does
    // at the next forget (or at FinishWrites).
    bool Forget(const std::atomic<int>* done) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (forget_refusals > 0 && has_request_ && current_.done == done) {
            --forget_refusals;
            write_pending_ = true;
            return false;
        }
        if (current_.done == done) write_in_flight(lock);
        if (has_request_ && current_.done == done) has_request_ = false;
        return true;
    }
    void FinishWrites() {
        std::unique_lock<std::mutex> lock(mutex_);
        write_in_flight(lock);
    }
    // The engine's thread answers the waiting request (an empty text: done
    // without a result); returns once it was written, false without one.
    bool Answer(const std::u16string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!has_request_) return false;
        answer_ = text;
        answer_ready_ = true;
        wake_.notify_all();
        written_.wait(lock, [this] { return !answer_ready_; });
        return true;
    }
    bool Listening() {
        std::lock_guard<std::mutex> lock(mutex_);
        return has_request_;
    }
    Request Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts.back();
    }
    std::size_t Starts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts.size();
    }

    bool refuse_start = false;
    int cancels = 0;
    int forget_refusals = 0;
    std::u16string in_flight;
    std::string error_text;

private:
    void write_in_flight(std::unique_lock<std::mutex>& lock) {
        if (!write_pending_) return;
        write_pending_ = false;
        answer_ = in_flight;
        answer_ready_ = true;
        wake_.notify_all();
        written_.wait(lock, [this] { return !answer_ready_; });
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || answer_ready_; });
            if (stop_) return;
            if (has_request_) {
                const std::size_t n = std::min(answer_.size(), static_cast<std::size_t>(current_.capacity - 1));
                for (std::size_t i = 0; i < n; ++i) current_.text[i] = answer_[i];
                current_.text[n] = 0;
                current_.success->store(answer_.empty() ? 0 : 1, std::memory_order_release);
                current_.done->store(1, std::memory_order_release);
                has_request_ = false;
            }
            answer_ready_ = false;
            written_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    bool stop_ = false;
    bool has_request_ = false;
    bool answer_ready_ = false;
    bool write_pending_ = false;
    std::u16string answer_;
    Request current_;
    std::vector<Request> starts;
    std::thread worker_;
};

// What the neighbours saw, in order.
struct Neighbours {
    std::vector<FakeScript> scripts;
    std::vector<StartedScript> started;
    std::vector<EnteredKey> keys;
    // "speak:<text>", "persistent:<text>", "temporary:<text>", "restore:<name>=<value>",
    // "stt-settings:<text>", "pump".
    std::vector<std::string> speech;
    bool tts_idle = true;
    bool tts_available = true;
    bool tts_speaks = true;
    bool stt_available = true;
    int message_beeps = 0;
    int error_beeps = 0;
    std::vector<std::string> navigations;
    std::vector<std::pair<int, std::string>> take_overs;
    FakeSttEngine* engine = nullptr;

    FakeScript& add_script(const std::string& name, std::vector<ScriptParameterInfo> parameters = {}) {
        scripts.push_back(FakeScript{name, std::move(parameters)});
        return scripts.back();
    }
    FakeScript* script(const std::string& name) {
        for (FakeScript& s : scripts)
            if (s.name == name) return &s;
        return nullptr;
    }
    std::vector<std::string> spoken() const {
        std::vector<std::string> out;
        for (const std::string& s : speech)
            if (s.rfind("speak:", 0) == 0) out.push_back(s.substr(6));
        return out;
    }
};

inline Neighbours* g_neighbours = nullptr;

inline std::string narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

// Binds the fakes into the ports (after Reset_ports).
inline void Bind_fake_neighbours(Neighbours& n) {
    g_neighbours = &n;
    ScriptPort& sp = Scripts();
    sp.Find_script_by_name = [](const char* text) -> const void* {
        std::string name = text;
        name = name.substr(0, name.find('('));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        return g_neighbours->script(name);
    };
    sp.Script_name = [](const void* s) { return static_cast<const FakeScript*>(s)->name; };
    sp.Script_parameters = [](const void* s) { return static_cast<const FakeScript*>(s)->parameters; };
    sp.Script_has_screen_activation = [](const void* s) { return static_cast<const FakeScript*>(s)->screen_update; };
    sp.Script_running_on_session = [](int, const void* s) { return static_cast<const FakeScript*>(s)->running; };
    sp.Script_start_refusal = [](const void* s, int) { return static_cast<const FakeScript*>(s)->refusal; };
    sp.Activate_script = [](const void* s, const char* arguments, int session, bool cancel_flag) {
        g_neighbours->started.push_back(
            {static_cast<const FakeScript*>(s)->name, arguments ? arguments : "<none>", session, cancel_flag});
    };
    sp.Take_over_speech_recognition = [](int session, const char* taker) {
        g_neighbours->take_overs.emplace_back(session, taker);
        return true;
    };
    sp.Key_code_by_name = [](int, const char* name) -> WORD { return std::string(name) == "Enter" ? 0x0D : 0; };

    ScriptSpeechPort& speech = Script_host().speech;
    speech.Tts_available = [](int) { return g_neighbours->tts_available; };
    speech.Tts_all_complete = [] { return g_neighbours->tts_idle; };
    speech.Tts_speak = [](int, const char16_t* text, const char16_t*) {
        g_neighbours->speech.push_back("speak:" + narrow(text));
        return g_neighbours->tts_speaks;
    };
    speech.Tts_apply_settings = [](int, const char16_t* text, std::vector<SpeechSettingValue>* restore, int) {
        g_neighbours->speech.push_back((restore ? "temporary:" : "persistent:") + narrow(text));
        // Each temporary text changes one setting: "rate" from 5.
        if (restore) *restore = {{"rate", 5}};
        return true;
    };
    speech.Tts_add_setting = [](int, const char* name, int value) {
        g_neighbours->speech.push_back("restore:" + std::string(name) + "=" + std::to_string(value));
        return true;
    };
    speech.Stt_apply_settings = [](int, const char16_t* text) {
        g_neighbours->speech.push_back("stt-settings:" + narrow(text));
        return true;
    };
    speech.Stt_available = [](int) { return g_neighbours->stt_available; };
    speech.Stt_start_mode = [](int, char16_t* text, int capacity, const char* grammar, int mode, std::atomic<int>* done,
                               std::atomic<int>* success, const char*) {
        return g_neighbours->engine && g_neighbours->engine->Start(text, capacity, grammar, mode, done, success);
    };
    speech.Stt_cancel = [](int) {
        if (g_neighbours->engine) g_neighbours->engine->Cancel();
    };
    speech.Stt_forget = [](const std::atomic<int>* done) {
        return !g_neighbours->engine || g_neighbours->engine->Forget(done);
    };
    speech.Stt_error_desc = [](int, char* buffer, int size) {
        const std::string text = g_neighbours->engine ? g_neighbours->engine->error_text : std::string();
        std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text.c_str());
    };
    speech.Stt_confidence = [](int) { return 80; };

    TerminalPort& t = Terminal();
    t.AddKey = [](WORD key) {
        g_neighbours->keys.push_back({'K', key});
        return true;
    };
    t.AddUnicodeKey = [](WORD character) {
        g_neighbours->keys.push_back({'U', character});
        return true;
    };
    Main_window().Post_injected_character = [](WORD character) { g_neighbours->keys.push_back({'I', character}); };
    t.ProcessPendingMessages = [] {
        g_neighbours->speech.push_back("pump");
        return 1;
    };
    Web().WebConnectionNavigate = [](int, const char* url, const char*, bool) {
        g_neighbours->navigations.push_back(url);
        return true;
    };
    // The action strings' addresses reach the web layer's scanned-address
    // entry, which holds the scheme rule (tested with the web layer).
    Web().WebConnectionNavigateScanned = [](int, const std::string& url) {
        g_neighbours->navigations.push_back(url);
        return true;
    };
    // Script links through the web layer's own entry; its queue is not open
    // here, so a script starts at once.
    Web().RunWebScript = [](int session, const char* link, std::string* name) {
        return RunWebScript(session, link, name, WebScriptSource::program);
    };
}

inline std::vector<EnteredKey> unicode_keys(const std::string& text, char kind = 'U') {
    std::vector<EnteredKey> out;
    for (char c : text) out.push_back({kind, static_cast<WORD>(static_cast<unsigned char>(c))});
    return out;
}

inline std::vector<std::string> box_texts() {
    std::vector<std::string> out;
    for (const PlatformMessageBox& box : QueuedMessageBoxes()) out.push_back(narrow(box.text.c_str()));
    return out;
}

// Two 5250 sessions, session 0 shown, a fake clock, the fakes bound and the
// real runners installed; everything put back afterwards.
class NeighboursTest : public ::testing::Test {
protected:
    SessionRecord records[2]{};
    FakeClock clock;
    Neighbours n;
    FakeSttEngine engine;

    void SetUp() override {
        Reset_ports();
        Reset_reformatter_runtime();
        ClearQueuedMessageBoxes();
        SetClockSource(&clock);
        clock.now_ms = 5000;
        for (int i = 0; i < 2; ++i) {
            records[i].index = i;
            records[i].emulation_type = EMULATION_5250;
            Session_table[i] = &records[i];
        }
        Current_session = 0;
        n.engine = &engine;
        Bind_fake_neighbours(n);
        Bind_reformatter_action_runners();
        EnsureCurrentTerminalConfig()->ReformatterActionDelayMs = 0;
    }
    void TearDown() override {
        Start_supporting_actions(nullptr);
        Reset_reformatter_runtime();
        EnsureCurrentTerminalConfig()->ReformatterActionDelayMs = 0;
        for (SessionRecord*& r : Session_table) r = nullptr;
        Current_session = 0;
        Reset_ports();
        SetClockSource(nullptr);
        ClearQueuedMessageBoxes();
    }
};

}  // namespace reformat_test
