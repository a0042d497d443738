// The watchdog on the fake clocks: sleep measured as suspended time, not as
// a wall-clock gap; the clock-back rule; the reset flag; the memory-load
// threshold read from a fake meminfo; the time-outs' messages.
#include "terminal/activity_timeouts.h"

#include "core_test_support.h"
#include "platform/memory_status.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"

#include <gtest/gtest.h>

namespace {

using namespace core_test;

// Messages the code under test posted to the main window, in order. It outlives a single test, so
// SetUp clears it.
std::vector<unsigned> posted;

// Two sessions with the window and the telnet link replaced by recorders: a test moves the fake
// clock, calls CheckActivityTimeouts and compares what was posted and closed.
class ActivityTimeoutsTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(2);
        posted.clear();
        Main_window().Post_message = [](unsigned message) { posted.push_back(message); };
        Host_link().Close_telnet_session = [](int index, int user, int no_shutdown) {
            record("close %d %d %d", index, user, no_shutdown);
            // Marks the session as closed, as the checks that follow read its state.
            Get_telnet_session(index)->state = 0;
        };
    }
    void TearDown() override {
        SetMeminfoPathForTesting("");
        CoreTest::TearDown();
    }
    // Takes 0 to 100; above that the unsigned subtraction would wrap. 79 gives 1000000 - 790000 =
    // 210000 kB available. MemFree stays at 1000 kB, so a load worked out from it would come to 99
    // percent or more and fail the test.
    void write_meminfo(unsigned used_percent) {
        const std::string text = "MemTotal:       1000000 kB\nMemFree:          1000 kB\nMemAvailable:   " +
                                 std::to_string(1000000 - used_percent * 10000) + " kB\n";
        ASSERT_TRUE(WriteFileAtomic(dir.file("meminfo"), text));
        SetMeminfoPathForTesting(dir.file("meminfo"));
    }
    ScopedFakeClock fake;
    test_support::TempDir dir;
};

TEST_F(ActivityTimeoutsTest, SuspendOfSixtySecondsIsASleepFiftyNineIsNot) {
    struct Case {
        const char* name;
        std::uint64_t suspended_ms;
        std::int64_t wall_step_ms;
        bool reset;
        bool sleep;
    } cases[] = {
        {"59 s suspended", 59000, 0, false, false},
        {"60 s suspended", 60000, 0, false, true},
        {"2-hour wall-clock step, no suspend", 0, 7200000, false, false},
        {"a long wait of our own", 0, 0, false, false},
        {"reset flag after a suspend", 600000, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the watchdog's state and both result variables are
        // cleared before each.
        Reset_activity_timeouts();
        Resume_pause = 0;
        Keep_alive_due = 0;
        // Sets the reference point that the next check measures from.
        CheckActivityTimeouts(0);
        fake.clock.Suspend(c.suspended_ms);
        fake.clock.epoch_ms += c.wall_step_ms;
        // The case with neither a suspend nor a wall-clock step runs for 120 s instead of 1 s,
        // twice the sleep limit, and must still not count as sleep.
        fake.clock.Advance(c.wall_step_ms == 0 && c.suspended_ms == 0 ? 120000 : 1000);
        CheckActivityTimeouts(c.reset ? 1 : 0);
        EXPECT_EQ(c.sleep ? 1u : 0u, Resume_pause);
        EXPECT_EQ(c.sleep ? 1 : 0, Keep_alive_due);
        if (c.sleep) {
            EXPECT_EQ(2, Keep_alive_reason);
            // Milliseconds to whole seconds: 60000 must be reported as 60, without the extra
            // second of running time.
            EXPECT_EQ(c.suspended_ms / 1000, static_cast<std::uint64_t>(Activity_timeout_state().last_sleep_seconds));
        }
    }
}

// Only session 1 is connected, and the exact comparison of the calls also proves that session 0
// was left alone. A sleep of 299 s stays under the limit of 300, and the next one of 300 s reaches
// it.
TEST_F(ActivityTimeoutsTest, SleepTimeoutClosesConnectedSessionsOnly) {
    pConfig->SleepTimeoutSeconds = 300;
    connect(1, GetEpochSeconds());
    CheckActivityTimeouts(0);
    fake.clock.Suspend(299000);
    CheckActivityTimeouts(0);
    EXPECT_TRUE(calls.empty());
    fake.clock.Suspend(300000);
    CheckActivityTimeouts(0);
    EXPECT_EQ((std::vector<std::string>{"close 1 0 0"}), calls);
    EXPECT_STREQ("Connection closed: Sleep timeout.", Get_telnet_session(1)->status_text);
}

TEST_F(ActivityTimeoutsTest, ClockBackRestartsBothReferences) {
    pConfig->InactivityDisconnectSeconds = 300;
    connect(0, GetEpochSeconds());
    Stamp_activity(3);
    CheckActivityTimeouts(0);
    // An hour back leaves both references in the future; the check must pull them to the new time.
    // The 299 s that follow are then one second short of the limit.
    fake.clock.epoch_ms -= 3600000;
    CheckActivityTimeouts(0);
    EXPECT_EQ(GetEpochSeconds(), Last_user_activity_time);
    EXPECT_EQ(GetEpochSeconds(), Activity_timeout_state().previous_check);
    fake.clock.Advance(299000);
    CheckActivityTimeouts(0);
    EXPECT_TRUE(calls.empty());
}

// The idle time already equals the 600 s limit at the first check, so the memory load is the one
// condition that changes between the two.
TEST_F(ActivityTimeoutsTest, MemoryThresholdOfEightyFiresAtEightyNotSeventyNine) {
    pConfig->InactivityShutdownSeconds = 600;
    pConfig->InactivityMemoryLoadPercent = 80;
    connect(0, GetEpochSeconds());
    Stamp_activity(3);
    fake.clock.Advance(600000);
    write_meminfo(79);
    EXPECT_EQ(79, GetMemoryLoadPercent());
    CheckActivityTimeouts(0);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(calls.empty());
    write_meminfo(80);
    CheckActivityTimeouts(0);
    EXPECT_EQ((std::vector<unsigned>{WM_KELVARACE_LOW_MEMORY_EXIT}), posted);
    EXPECT_EQ((std::vector<std::string>{"close 0 0 0"}), calls);
    EXPECT_STREQ("Connection closed: Inactivity timeout.", Get_telnet_session(0)->status_text);
}

TEST_F(ActivityTimeoutsTest, NoConnectionTimeoutNeverFiresWhileASessionIsConnected) {
    pConfig->NoConnectionShutdownSeconds = 60;
    connect(0, GetEpochSeconds());
    // Five checks, 60 s apart, cover several times the limit while connected. The loop ends with
    // an advance, so exactly 60 s have passed since its last check.
    for (int i = 0; i < 5; ++i) {
        CheckActivityTimeouts(0);
        fake.clock.Advance(60000);
    }
    EXPECT_TRUE(posted.empty());
    // 60 s after the last check that saw it connected.
    Get_telnet_session(0)->state = 0;
    CheckActivityTimeouts(0);
    EXPECT_EQ((std::vector<unsigned>{WM_KELVARACE_TERMINATE}), posted);
}

}  // namespace
