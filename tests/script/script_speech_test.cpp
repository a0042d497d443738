// The speech actions against a fake speech-to-text engine that answers on
// its own thread: a recognition waited for, two scripts of a session
// listening one after the other (the conflict and its box), a request freed
// only once the engine has let go of it, and the setting names.

#include "script_action_fixture.h"

#include "script/script_action_state.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace script_test;

namespace {

// The engine: each start is kept until the test lets it answer, which its
// thread then does (text, success, done, in that order). A cancel makes it
// answer "not recognised" on its thread; it forgets a request only once
// its thread has finished with it.
struct FakeEngine {
    struct Job {
        char16_t* text = nullptr;
        int capacity = 0;
        std::atomic<int>* done = nullptr;
        std::atomic<int>* success = nullptr;
        std::u16string answer;
        bool release = false;
        bool finished = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Job>> jobs;
    std::vector<std::thread> threads;
    int cancels = 0;

    static FakeEngine*& current() {
        static FakeEngine* e = nullptr;
        return e;
    }

    void Install() {
        current() = this;
        ScriptHostPort p = Script_host();
        p.speech.Stt_available = [](int) { return true; };
        p.speech.Stt_start = [](int, char16_t* text, int capacity, const char*, std::atomic<int>* done,
                                std::atomic<int>* success, const char*) {
            FakeEngine& e = *current();
            auto job = std::make_shared<Job>();
            job->text = text;
            job->capacity = capacity;
            job->done = done;
            job->success = success;
            {
                std::lock_guard<std::mutex> lock(e.mutex);
                e.jobs.push_back(job);
            }
            e.threads.emplace_back([&e, job] {
                std::unique_lock<std::mutex> lock(e.mutex);
                e.changed.wait(lock, [&] { return job->release; });
                const std::size_t n = std::min<std::size_t>(job->answer.size(), static_cast<std::size_t>(job->capacity - 1));
                std::copy(job->answer.begin(), job->answer.begin() + static_cast<long>(n), job->text);
                job->text[n] = 0;
                job->success->store(job->answer.empty() ? 0 : 1, std::memory_order_relaxed);
                job->done->store(1, std::memory_order_release);
                job->finished = true;
                e.changed.notify_all();
            });
            return true;
        };
        p.speech.Stt_cancel = [](int) {
            FakeEngine& e = *current();
            std::lock_guard<std::mutex> lock(e.mutex);
            ++e.cancels;
        };
        p.speech.Stt_forget = [](const std::atomic<int>* done) {
            FakeEngine& e = *current();
            std::lock_guard<std::mutex> lock(e.mutex);
            for (const auto& j : e.jobs)
                if (j->done == done) return j->finished;
            return true;
        };
        p.speech.Get_setting = [](bool stt, const char* name) {
            return (!stt && std::string(name) == "Volume") ? 7 : -2;
        };
        Bind_script_host_port(p);
    }
    // Lets job `n` answer and waits until its thread has.
    void Answer(std::size_t n, const std::u16string& text) {
        std::unique_lock<std::mutex> lock(mutex);
        jobs.at(n)->answer = text;
        jobs.at(n)->release = true;
        changed.notify_all();
        changed.wait(lock, [&] { return jobs.at(n)->finished; });
    }
    // Every job answers (nothing recognised) and every thread ends.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& j : jobs) j->release = true;
            changed.notify_all();
        }
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    ~FakeEngine() {
        Finish();
        current() = nullptr;
    }
};

class Speech : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        engine_ = std::make_unique<FakeEngine>();
        engine_->Install();
    }
    void TearDown() override {
        // The engine's threads end first: the reset then frees requests
        // nothing writes into any more.
        engine_->Finish();
        ActionTest::TearDown();
        engine_.reset();
    }
    std::unique_ptr<FakeEngine> engine_;
};

TEST_F(Speech, RecognitionWaitedForStoresTheText) {
    ScriptAction* a = Act(143, {Var(text_), S("digits")});
    Outcome o = Exec(a);
    EXPECT_EQ(o.code, SCRIPT_RESULT_WAIT);
    o = Exec(a);
    EXPECT_EQ(o.code, SCRIPT_RESULT_WAIT) << "not done yet";
    engine_->Answer(0, u"four two");
    o = Exec(a);
    EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
    EXPECT_EQ(o.result.boolean, 1);
    EXPECT_EQ(Text_value(), "four two");
    EXPECT_NE(o.log.find("Speech-To-Text returned string \"four two\"."), std::string::npos) << o.log;
}

TEST_F(Speech, TwoScriptsListeningOneAfterTheOther) {
    ScriptRecord* second = New_listed_script("Second");
    ScriptVariable* second_text = Add_variable(second, 1, "Heard");
    Append(second, Act(T_RETURN));
    const int other = Start_script_in_slot(second, 0, false);
    ASSERT_GE(other, 0);
    ScriptInstance* second_in = Script_instance_table[0].instances[other];

    ScriptAction* first_listen = Act(143, {Var(text_), S("g")});
    EXPECT_EQ(Exec(first_listen).code, SCRIPT_RESULT_WAIT);
    // The second script starts listening on the same session.
    ScriptAction* second_listen = Act(143, {Var(second_text), S("g")});
    owned_.push_back(second_listen);
    ScriptAction* next = nullptr;
    EvaluatedValue result;
    EXPECT_EQ(Execute_script_actions(second_in, second_listen, &next, &result, 0, other, 0), SCRIPT_RESULT_WAIT);
    // The first gets the conflict, while the engine still holds its request.
    Outcome o = Exec(first_listen);
    EXPECT_EQ(o.result.type, SCRIPT_DATA_BOOLEAN);
    EXPECT_EQ(o.result.boolean, 0);
    EXPECT_NE(o.log.find("Speech-To-Text cancelled due to a conflict."), std::string::npos) << o.log;
    EXPECT_EQ(Exec(Act(155)).result.text, "Speech-To-Text conflict detected.");
    // The engine answers the displaced request after it was dropped: it
    // writes into a request that is still there (the sanitizer would tell).
    engine_->Answer(0, u"late answer");
    Settle_script_speech();
    // Listening again within 30 s cancels the first script with a box.
    ClearQueuedMessageBoxes();
    o = Exec(Act(143, {Var(text_), S("g")}));
    EXPECT_EQ(o.result.boolean, 0);
    EXPECT_EQ(Script_instance_table[0].cancel[slot_], 1);
    const std::vector<PlatformMessageBox> boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Conflict Detected");
    EXPECT_EQ(boxes[0].text, u"Script \"Actions\" cancelled for performing Speech-to-Text at the same time as script \"Second\".");
    ClearQueuedMessageBoxes();
}

TEST_F(Speech, TheScreenReformatterTakesRecognitionOver) {
    EXPECT_FALSE(Take_over_speech_recognition(0, "Screen Reformatter screen \"Orders\"")) << "nothing listens yet";
    ScriptAction* listen = Act(143, {Var(text_), S("g")});
    EXPECT_EQ(Exec(listen).code, SCRIPT_RESULT_WAIT);
    EXPECT_TRUE(Take_over_speech_recognition(0, "Screen Reformatter screen \"Orders\""));
    Outcome o = Exec(listen);
    EXPECT_EQ(o.result.boolean, 0);
    EXPECT_NE(o.log.find("Speech-To-Text cancelled due to a conflict."), std::string::npos) << o.log;
    engine_->Answer(0, u"late answer");
    Settle_script_speech();
    // Listening again within 30 s cancels the script, naming the screen.
    ClearQueuedMessageBoxes();
    o = Exec(Act(143, {Var(text_), S("g")}));
    EXPECT_EQ(o.result.boolean, 0);
    const std::vector<PlatformMessageBox> boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Script \"Actions\" cancelled for performing Speech-to-Text at the same time as Screen "
                             u"Reformatter screen \"Orders\".");
    ClearQueuedMessageBoxes();
}

TEST_F(Speech, ARequestIsFreedOnlyOnceTheEngineLetGoOfIt) {
    ScriptAction* a = Act(152, {Var(flag_), Var(text_), S("g")});
    EXPECT_EQ(Exec(a).result.boolean, 1);
    EXPECT_FALSE(Flag_value());
    // Cancel: the engine has not answered and has not forgotten the request.
    const Outcome o = Exec(Act(153));
    EXPECT_NE(o.log.find("Speech-To-Text canceled."), std::string::npos);
    EXPECT_TRUE(Flag_value());
    EXPECT_EQ(Text_value(), "");
    // Its thread writes now; the request is still alive for it.
    engine_->Answer(0, u"written after the cancel");
    Settle_script_speech();
}

TEST_F(Speech, NoWaitRecognitionCompletesInTheRunLoop) {
    EXPECT_EQ(Exec(Act(152, {Var(flag_), Var(text_), S("g")})).result.boolean, 1);
    Settle_script_speech();
    EXPECT_FALSE(Flag_value());
    engine_->Answer(0, u"yes");
    Settle_script_speech();
    EXPECT_TRUE(Flag_value());
    EXPECT_EQ(Text_value(), "yes");
}

TEST_F(Speech, NoWaitResultsWriteTheirLogLines) {
    ScriptHostPort p = Script_host();
    p.speech.Stt_confidence = [](int) { return 87; };
    Bind_script_host_port(p);
    struct Case {
        const char* name;
        std::u16string heard;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"recognised", u"sign off", "sign off", "Speech-to-Text completed with value \"sign off\", confidence 87"},
        {"nothing recognised", u"", "", "Speech-to-Text failed."},
    };
    std::size_t job = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exec(Act(152, {Var(flag_), Var(text_), S("g")})).result.boolean, 1);
        const std::string before = Read_log(instance()->log_file);
        engine_->Answer(job++, c.heard);
        Settle_script_speech();
        EXPECT_TRUE(Flag_value());
        EXPECT_EQ(Text_value(), c.text);
        const std::string log = Read_log(instance()->log_file).substr(before.size());
        // The line, then an empty one.
        EXPECT_NE(log.find(std::string(c.line) + "\r\n\r\n"), std::string::npos) << log;
    }
}

TEST_F(Speech, ANoWaitRequestDisplacedByAnotherListenerEndsWithTheConflict) {
    EXPECT_EQ(Exec(Act(152, {Var(flag_), Var(text_), S("g")})).result.boolean, 1);
    Set_instance_string_value(Find_instance_string_variable(instance(), text_), "stale", 5);
    ASSERT_TRUE(Take_over_speech_recognition(0, "Screen Reformatter screen \"Orders\""));
    instance()->waiting_for_screen_update = 1;
    const int cancels_before = engine_->cancels;
    const std::string before = Read_log(instance()->log_file);
    // Settled before the engine has answered: the conflict decides.
    Settle_script_speech();
    EXPECT_TRUE(Flag_value());
    EXPECT_EQ(Text_value(), "");
    EXPECT_EQ(engine_->cancels, cancels_before + 1) << "the current session's recogniser is cancelled";
    EXPECT_EQ(instance()->waiting_for_screen_update, 0) << "a screen update was reported";
    const std::string log = Read_log(instance()->log_file).substr(before.size());
    EXPECT_NE(log.find("Speech-to-Text conflict detected.\r\n\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Speech-to-Text failed."), std::string::npos) << log;
    // The engine's late answer writes into a request still kept for it.
    engine_->Answer(0, u"late");
    Settle_script_speech();
    EXPECT_EQ(Text_value(), "");
}

TEST_F(Speech, SettingNamesChooseTheEngine) {
    EXPECT_EQ(Exec(Act(147, {S("TTS_Volume")})).result.number, 7);
    EXPECT_EQ(Exec(Act(147, {S("Volume")})).result.number, -1);
    EXPECT_EQ(Exec(Act(147, {S("stt_Volume")})).result.number, -2);
    EXPECT_EQ(Exec(Act(144, {S("xx")})).result.boolean, 0);
}

}  // namespace
