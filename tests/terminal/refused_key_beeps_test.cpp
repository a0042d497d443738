// Keys refused by a locked keyboard, as the keyboard queues them: each asks
// for an error beep, but a flood of them queues a beep or two and writes a
// line or two to the log, not a beep and two lines a key; with beeps off it
// queues nothing and logs nothing. The same in 5250 and 3270 sessions, and
// with the error beep sent as bytes to a COM port (here a closed one, which
// logs each beep).
#include "core_test_support.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "session/device_port.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "support/recording_sound_sink.h"
#include "support/temp_dir.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

constexpr int KEYS = 30000;

// Holds the first tone (or the first silence of a beep a COM port sounds)
// until opened, as a speaker still sounding does: the keys all arrive while
// the first beep plays.
class GateSink : public RecordingSoundSink {
public:
    int Tone(const ToneRequest& tone) override {
        wait_open();
        return RecordingSoundSink::Tone(tone);
    }
    void Pause(DWORD ms) override {
        wait_open();
        RecordingSoundSink::Pause(ms);
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    ~GateSink() override { Open(); }

private:
    void wait_open() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class RefusedKeyBeepsTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(1);
        Init_dspt_layer(0, nullptr);
        Current_session = 0;
        Terminal_display_active = 1;  // the session is on the screen, its refused keys beep
        log_file_ = log_dir_.file("keys.log");
        // Warnings of every component, as a site logs them: the flood wrote
        // two of them a key.
        SetLogSettings(2, 0xFFFFFFFF, log_file_.c_str(), 64 * 1024 * 1024, 1);
        beeps_as_tones();
    }
    void TearDown() override {
        Reset_sounds();
        ResetLogForTesting();
        CoreTest::TearDown();
    }
    std::size_t log_lines() {
        const std::string text = test_support::ReadFileBytes(log_file_);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    static void type_keys() {
        for (int i = 0; i < KEYS; ++i) {
            Reset_pending_input();
            ASSERT_TRUE(Append_key(static_cast<WORD>('a' + i % 26), INPUT_KEY, 0));
            Process_pending_input();
        }
    }
    test_support::TempDir log_dir_;
    std::string log_file_;
};

TEST_F(RefusedKeyBeepsTest, AFloodOfRefusedKeysQueuesAFewBeepsAndLogsAFewLines) {
    struct Case {
        const char* name;
        EmulationType type;
        bool hold_input_while_inhibited;
        bool beeps_off;
        const char* error_sound;
    };
    const Case cases[] = {
        {"5250 locked, keys refused", EMULATION_5250, false, false, ""},
        {"5250 locked, keys held until the typeahead is full", EMULATION_5250, true, false, ""},
        {"5250 locked, beeps off", EMULATION_5250, false, true, ""},
        {"5250 typeahead full, beeps off", EMULATION_5250, true, true, ""},
        {"5250 locked, beep on a closed COM port", EMULATION_5250, false, false, "COM:\\07"},
        {"3270 locked, keys refused", EMULATION_3270, false, false, ""},
        {"3270 locked, keys held until the typeahead is full", EMULATION_3270, true, false, ""},
        {"3270 locked, beeps off", EMULATION_3270, false, true, ""},
        {"3270 locked, beep on a closed COM port", EMULATION_3270, false, false, "COM:\\07"},
    };
    Devices().Com_port_write = [](const BYTE*, int) { return -1; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_sounds();
        pConfig->HoldInputWhileInhibited = c.hold_input_while_inhibited;
        pConfig->BeepsOff = c.beeps_off;
        std::snprintf(pConfig->ErrorBeepSound, sizeof pConfig->ErrorBeepSound, "%s", c.error_sound);
        const bool com = c.error_sound[0] != 0;
        if (Get_3270_session(0)) Shutdown_3270_session(0);
        set_type(0, c.type);
        connect(0, 1);
        Session_table[0]->host_state = 3;
        if (c.type == EMULATION_3270) Lock_3270_keyboard(0);  // waiting for the host's answer
        else Dspt_sessions[0]->response_expected = 0;         // the host has not invited input
        GateSink sink;
        const std::size_t lines_before = log_lines();
        type_keys();
        // Everything queued is still there: the first tone is held.
        const std::uint64_t merged = Sound_error_beeps_merged;
        sink.Open();
        const std::vector<std::string> played = sink.Lines();
        const std::size_t lines = log_lines() - lines_before;
        if (c.beeps_off) {
            EXPECT_TRUE(played.empty());
            EXPECT_EQ(merged, 0u);
            EXPECT_LE(lines, 3u) << test_support::ReadFileBytes(log_file_);
        } else {
            // The one sounding and the one after it: two tones each, or the
            // time a COM device sounds each (4 x 100 ms).
            if (com) {
                EXPECT_EQ(played, std::vector<std::string>(MAX_SOUNDING_ERROR_BEEPS, "pause 400"));
            } else {
                EXPECT_EQ(sink.ErrorBeeps(), static_cast<std::size_t>(MAX_SOUNDING_ERROR_BEEPS));
                EXPECT_EQ(played.size(), static_cast<std::size_t>(2 * MAX_SOUNDING_ERROR_BEEPS));
            }
            EXPECT_GT(merged, static_cast<std::uint64_t>(KEYS / 2));
            EXPECT_EQ(Sound_requests_dropped, 0u);
            EXPECT_LE(lines, 5u) << test_support::ReadFileBytes(log_file_);
        }
    }
}

// Once the flood has played out, the next refused key beeps again.
TEST_F(RefusedKeyBeepsTest, ABeepAfterTheFloodSoundsAgain) {
    set_type(0, EMULATION_5250);
    connect(0, 1);
    Session_table[0]->host_state = 3;
    Dspt_sessions[0]->response_expected = 0;
    {
        GateSink sink;
        type_keys();
        sink.Open();
        EXPECT_EQ(sink.ErrorBeeps(), 2u);
    }
    RecordingSoundSink sink;
    Reset_pending_input();
    ASSERT_TRUE(Append_key('x', INPUT_KEY, 0));
    Process_pending_input();
    EXPECT_EQ(sink.ErrorBeeps(), 1u);
}

}  // namespace
