// The main window's timer decisions: the background sessions' turns, the
// battery and signal tables and the low-battery warning's rules.
#include "platform/power_supply.h"
#include "shell/main_window_timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks timer decisions as pure calls: inputs go in, and the returned level, session number or
// yes/no is compared with a row of expected values. The session picker keeps its place in a cursor
// owned by the caller and asks a callback which sessions exist. The low-battery limiter instead
// remembers its last warning between calls, so its test resets that state before and after.
struct Sessions {
    bool present[4];
};

bool present(int session, void* user) { return static_cast<Sessions*>(user)->present[session]; }

TEST(BackgroundSessions, TakeTurns) {
    struct Case {
        const char* name;
        Sessions sessions;
        int current;
        int last;
        std::vector<int> expected;  // per tick, -1 = none
    };
    // One call scans from the cursor up to the last session and does not wrap within the call.
    // With session 3 shown and the cursor at 3, nothing is left to serve, so that tick gives -1
    // and the next starts at 0.
    const Case cases[] = {
        {"four sessions, first shown", {{true, true, true, true}}, 0, 3, {1, 2, 3, 1, 2, 3}},
        {"second shown", {{true, true, true, true}}, 1, 3, {0, 2, 3, 0, 2, 3}},
        {"last shown: the wrap tick serves none", {{true, true, true, true}}, 3, 3, {0, 1, 2, -1, 0, 1}},
        {"a missing emulator is skipped", {{true, true, false, true}}, 0, 3, {1, 3, 1, 3}},
        {"one session: nothing", {{true, false, false, false}}, 0, 0, {-1, -1}},
        {"two sessions", {{true, true, false, false}}, 0, 1, {1, 1, 1}},
        {"none else present", {{true, false, false, false}}, 0, 3, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mutable copy, since the callback's user pointer is a plain void* and the cases are
        // const.
        Sessions sessions = c.sessions;
        // Lives outside the tick loop because the turn order carries from one call to the next.
        int cursor = 0;
        std::vector<int> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            got.push_back(Next_background_session(cursor, c.current, c.last, present, &sessions));
        EXPECT_EQ(got, c.expected);
        EXPECT_GE(cursor, 0);
        EXPECT_LE(cursor, c.last < 0 ? 0 : c.last);
    }
}

TEST(BackgroundSessions, CursorOutOfRangeStartsAgain) {
    Sessions sessions{{true, true, true, true}};
    // 9 lies past the last session, so the scan restarts at 0, skips the shown session 0 and gives
    // 1.
    int cursor = 9;
    EXPECT_EQ(Next_background_session(cursor, 0, 3, present, &sessions), 1);
    cursor = -4;
    EXPECT_EQ(Next_background_session(cursor, 2, 3, present, &sessions), 0);
}

TEST(BatteryLevel, Table) {
    struct Case {
        int state;
        int percent;
        int expected;
    };
    // A percent above 100 counts as unknown and the state picks the level: 101 in state 3 gives 2,
    // just as 255 does.
    const Case cases[] = {
        {POWER_STATE_AC, 55, 0},
        {2, 100, 4}, {2, 99, 4}, {2, 75, 4}, {2, 74, 3}, {2, 50, 3}, {2, 49, 2}, {2, 25, 2}, {2, 24, 1}, {4, 0, 1},
        {2, 255, 4}, {3, 255, 2}, {4, 255, 1}, {3, 101, 2},
        {POWER_STATE_UNKNOWN, 50, -1}, {0, 50, -1}, {6, 50, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.percent));
        EXPECT_EQ(Battery_level_for(c.state, c.percent), c.expected);
    }
}

TEST(LowBatteryWarning, Table) {
    struct Case {
        const char* name;
        int state;
        int percent;
        int threshold;
        bool expected;
    };
    // Threshold 0 turns the warning off even at 0 percent. With percent 255 the state decides:
    // state 3 warns from threshold 10, not at 9.
    const Case cases[] = {
        {"at the threshold", 2, 5, 5, true},
        {"above it", 2, 6, 5, false},
        {"off", 4, 0, 0, false},
        {"on external power", POWER_STATE_AC, 1, 50, false},
        {"no battery", POWER_STATE_UNKNOWN, 1, 50, false},
        {"unknown percent, critical", 4, 255, 5, true},
        {"unknown percent, low, small threshold", 3, 255, 9, false},
        {"unknown percent, low, threshold 10", 3, 255, 10, true},
        {"unknown percent, high", 2, 255, 200, false},
        {"threshold 255 covers an unknown percent", 2, 255, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Low_battery_warning_wanted(c.state, c.percent, c.threshold), c.expected);
    }
}

TEST(LowBatteryWarning, AtMostOnceAMinuteAcrossTheTickWrap) {
    Reset_main_window_timers();
    EXPECT_TRUE(Take_low_battery_warning(0xFFFFF000u));
    EXPECT_FALSE(Take_low_battery_warning(0xFFFFF000u + 59999u));  // wraps past 0
    // Due 60000 ms after the accepted warning, though 1 ms after the refused one: a refusal must
    // not restart the minute.
    EXPECT_TRUE(Take_low_battery_warning(0xFFFFF000u + 60000u));
    Reset_main_window_timers();
}

TEST(SignalLevel, Table) {
    EXPECT_EQ(Signal_level_for(0, 100), 4);
    EXPECT_EQ(Signal_level_for(0, 0), 1);
    EXPECT_EQ(Signal_level_for(0, 60), 3);
    // Unlike the battery table, a percent above 100 gives -1 here.
    EXPECT_EQ(Signal_level_for(0, 101), -1);
    EXPECT_EQ(Signal_level_for(1, 80), 0);
    EXPECT_EQ(Signal_level_for(2, 80), -1);
}

}  // namespace
