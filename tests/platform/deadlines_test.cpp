#include "platform/deadlines.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

int g_listener_calls = 0;

class Deadlines : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_deadlines();
        g_listener_calls = 0;
        clock_.clock.now_ms = 100000;
    }
    void TearDown() override { Reset_deadlines(); }
    ScopedFakeClock clock_;
};

}  // namespace

TEST_F(Deadlines, NoneNotedMeansNoDeadline) { EXPECT_EQ(Milliseconds_to_next_deadline(), -1); }

TEST_F(Deadlines, TheEarliestNotedDeadlineCounts) {
    Note_deadline_in(300);
    Note_deadline(GetTickCount() + 120);
    Note_deadline_in(200);
    EXPECT_EQ(Milliseconds_to_next_deadline(), 120);
    clock_.clock.Advance(100);
    EXPECT_EQ(Milliseconds_to_next_deadline(), 20);
    // Come but not served yet: due now, not forgotten.
    clock_.clock.Advance(50);
    EXPECT_EQ(Milliseconds_to_next_deadline(), 0);
}

TEST_F(Deadlines, APassForgetsTheDeadlinesDueWhenItBegan) {
    Note_deadline_in(50);
    Note_deadline_in(60);
    Note_deadline_in(250);
    clock_.clock.Advance(55);
    const std::uint64_t pass_began = GetTickCount64();
    clock_.clock.Advance(10);  // the pass took a while: 60 came during it
    Forget_deadlines_through(pass_began);
    EXPECT_EQ(Milliseconds_to_next_deadline(), 0);  // 60 is still to be served
    Forget_deadlines_through(GetTickCount64());
    EXPECT_EQ(Milliseconds_to_next_deadline(), 185);
    clock_.clock.Advance(185);
    Forget_deadlines_through(GetTickCount64());
    EXPECT_EQ(Milliseconds_to_next_deadline(), -1);
}

TEST_F(Deadlines, TickDeadlinesAcrossTheWrapOfTheTickCount) {
    clock_.clock.now_ms = (1ull << 32) - 40;  // GetTickCount wraps in 40 ms
    Note_deadline(GetTickCount() + 100);      // 60 after the wrap
    EXPECT_EQ(Milliseconds_to_next_deadline(), 100);
    Reset_deadlines();
    Note_deadline(GetTickCount() - 30);  // already past
    EXPECT_EQ(Milliseconds_to_next_deadline(), 0);
}

TEST_F(Deadlines, TheListenerHearsOnlyOfANewEarliestDeadline) {
    Set_deadline_listener([] { ++g_listener_calls; });
    Note_deadline_in(200);
    EXPECT_EQ(g_listener_calls, 1);
    Note_deadline_in(300);  // later: the pacing already comes by 200
    EXPECT_EQ(g_listener_calls, 1);
    Note_deadline_in(80);
    EXPECT_EQ(g_listener_calls, 2);
    Set_deadline_listener(nullptr);
    Note_deadline_in(10);
    EXPECT_EQ(g_listener_calls, 2);
    EXPECT_EQ(Milliseconds_to_next_deadline(), 10);
}

// A behaviour that re-arms far ahead in a loop cannot grow the table
// without bound, and the nearest deadline survives.
TEST_F(Deadlines, ManyFarNotesKeepTheNearestOnes) {
    for (int i = 0; i < 5000; ++i) Note_deadline_in(static_cast<DWORD>(10000 + i));
    Note_deadline_in(5);
    EXPECT_EQ(Milliseconds_to_next_deadline(), 5);
    clock_.clock.Advance(5);
    Forget_deadlines_through(GetTickCount64());
    EXPECT_EQ(Milliseconds_to_next_deadline(), 9995);
}
