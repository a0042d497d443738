// Socket wakes of window timers on a fake clock: bytes on an armed socket
// make the timer due at once, a quiet socket wakes nothing, a wake is taken
// once per arming and after the timers due by their own interval, and a
// closed socket is let go.
#include "platform/ui/timers.h"

#include "platform/clock.h"
#include "platform/socket.h"
#include "ui_test_support.h"

#include <QCoreApplication>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

std::vector<std::string>* g_lines = nullptr;

LRESULT wake_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER) {
        if (g_lines) g_lines->push_back("timer " + std::to_string(wparam));
        return 0;
    }
    if (message == WM_USER + 1) {
        if (g_lines) g_lines->push_back("user");
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

class TimerSocketWake : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines = &lines_;
        uitest::ensure_class(u"SocketWakeWindow", wake_proc);
        hwnd_ = CreateWindowEx(0, u"SocketWakeWindow", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        ASSERT_EQ(SetTimer(hwnd_, 1, 50, nullptr), 1u);
    }
    void TearDown() override {
        SocketClose(pair_[0]);
        SocketClose(pair_[1]);
        DestroyWindow(hwnd_);
        g_lines = nullptr;
    }

    void host_sends(const char* bytes) { ASSERT_GT(::write(pair_[1], bytes, std::strlen(bytes)), 0); }
    void read_all() {
        char buffer[64];
        while (::recv(pair_[0], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    // Lets Qt's event loop look at the sockets a few times, then takes and
    // dispatches what is waiting. Time does not move.
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        uitest::drain();
    }
    // Waits in Qt's event loop (bounded) until the window saw `line`.
    bool wait_for(const std::string& line) {
        return uitest::pump_until([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); },
                                  std::chrono::seconds(10));
    }

    ScopedFakeClock fake_;
    std::vector<std::string> lines_;
    HWND hwnd_ = nullptr;
    int pair_[2] = {-1, -1};
};

TEST_F(TimerSocketWake, BytesOnAnArmedSocketMakeTheTimerDueAtOnce) {
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    host_sends("x");
    ASSERT_TRUE(wait_for("timer 1"));
    // The clock never moved: the socket, not the interval, brought the tick.
    EXPECT_EQ(fake_.clock.now_ms, 0u);
    EXPECT_EQ(lines_, (std::vector<std::string>{"timer 1"}));
}

TEST_F(TimerSocketWake, AQuietSocketWakesNothing) {
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    settle();
    EXPECT_TRUE(lines_.empty());
    // After a wake whose bytes were read, arming again wakes nothing either.
    host_sends("x");
    ASSERT_TRUE(wait_for("timer 1"));
    read_all();
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    settle();
    EXPECT_EQ(lines_, (std::vector<std::string>{"timer 1"}));
    // The interval still runs as before.
    fake_.clock.Advance(50);
    settle();
    EXPECT_EQ(lines_, (std::vector<std::string>{"timer 1", "timer 1"}));
}

TEST_F(TimerSocketWake, OneWakePerArmingWhileTheBytesWaitUnread) {
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    host_sends("x");
    ASSERT_TRUE(wait_for("timer 1"));
    settle();
    EXPECT_EQ(lines_.size(), 1u);  // unread bytes do not keep the timer due
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    lines_.clear();
    ASSERT_TRUE(wait_for("timer 1"));  // armed again with bytes waiting: due again
    EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(TimerSocketWake, PostedMessagesAndTimersDueByIntervalComeFirst) {
    ASSERT_EQ(SetTimer(hwnd_, 2, 10, nullptr), 2u);
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    host_sends("x");
    // Let the notifier mark timer 1 due without taking anything yet: a peek
    // for a message nobody posts runs Qt's event loop inside the queue's call.
    MSG none;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(PeekMessage(&none, hwnd_, WM_USER + 5, WM_USER + 5, PM_NOREMOVE));
    fake_.clock.Advance(10);
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 0, 0));
    ASSERT_TRUE(wait_for("timer 1"));
    EXPECT_EQ(lines_, (std::vector<std::string>{"user", "timer 2", "timer 1"}));
}

TEST_F(TimerSocketWake, TakingTheWakeRestartsTheIntervalCount) {
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    fake_.clock.Advance(30);
    host_sends("x");
    ASSERT_TRUE(wait_for("timer 1"));
    fake_.clock.Advance(49);  // 79 ms: the old count would have fired at 50
    settle();
    EXPECT_EQ(lines_.size(), 1u);
    fake_.clock.Advance(1);
    settle();
    EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(TimerSocketWake, AClosedSocketOrAKilledTimerEndsTheWatch) {
    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    SocketClose(pair_[0]);
    // A new socket may take the same number; it is not watched.
    int again[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
    pair_[0] = again[0];
    SocketClose(pair_[1]);
    pair_[1] = again[1];
    host_sends("x");
    settle();
    EXPECT_TRUE(lines_.empty());

    ASSERT_TRUE(ArmTimerSocketWake(hwnd_, 1, pair_[0]));
    ASSERT_TRUE(KillTimer(hwnd_, 1));
    settle();
    EXPECT_TRUE(lines_.empty());
    // Set again, the timer is not woken by the old watch: it ended.
    ASSERT_EQ(SetTimer(hwnd_, 1, 50, nullptr), 1u);
    settle();
    EXPECT_TRUE(lines_.empty());
}

TEST_F(TimerSocketWake, RefusedWithoutATimerOrAWindowOfThisThread) {
    EXPECT_FALSE(ArmTimerSocketWake(hwnd_, 9, pair_[0]));   // no timer 9
    EXPECT_FALSE(ArmTimerSocketWake(hwnd_, 1, -1));
    EXPECT_FALSE(ArmTimerSocketWake(nullptr, 1, pair_[0]));
    BOOL from_thread = TRUE;
    std::thread other([&] { from_thread = ArmTimerSocketWake(hwnd_, 1, pair_[0]); });
    other.join();
    EXPECT_FALSE(from_thread);
    host_sends("x");
    settle();
    EXPECT_TRUE(lines_.empty());
}

}  // namespace
