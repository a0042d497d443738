// The termination signals' self-pipe: each signal reaches the reader as its
// number and nothing else happens in the handler; after removal the signals
// have their earlier action again.
#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// volatile sig_atomic_t is the type a signal handler may portably write and the interrupted code
// read.
volatile sig_atomic_t g_earlier_seen = 0;
void earlier_handler(int signal) { g_earlier_seen = signal; }

// Puts earlier_handler in place of the current actions and restores them on destruction. It must
// be constructed before InstallTerminationSignals and outlive the removal: otherwise the SIGHUP
// raised after the removal could meet the default action, which ends the process.
struct EarlierHandlers {
    struct sigaction saved[3] = {};
    static constexpr int SIGNALS[3] = {SIGTERM, SIGHUP, SIGINT};
    EarlierHandlers() {
        struct sigaction action {};
        action.sa_handler = earlier_handler;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; ++i) ::sigaction(SIGNALS[i], &action, &saved[i]);
    }
    ~EarlierHandlers() {
        for (int i = 0; i < 3; ++i) ::sigaction(SIGNALS[i], &saved[i], nullptr);
    }
};

TEST(TerminationSignals, EachSignalReachesTheReaderInOrderAndTheOldActionComesBack) {
    const EarlierHandlers earlier;
    g_earlier_seen = 0;
    const int fd = InstallTerminationSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(InstallTerminationSignals(), fd) << "one pipe per process";
    EXPECT_EQ(TakeTerminationSignal(), 0) << "nothing waits before a signal";
    // raise returns only after the handler has run, so all three numbers are waiting, in this
    // order, before the first is taken.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(g_earlier_seen, 0) << "the earlier handler is not run meanwhile";
    EXPECT_EQ(TakeTerminationSignal(), SIGTERM);
    EXPECT_EQ(TakeTerminationSignal(), SIGHUP);
    EXPECT_EQ(TakeTerminationSignal(), SIGINT);
    EXPECT_EQ(TakeTerminationSignal(), 0);

    RemoveTerminationSignals();
    // Taking after the removal is allowed and answers 0, the same as an empty pipe.
    EXPECT_EQ(TakeTerminationSignal(), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(g_earlier_seen, SIGHUP) << "the action from before is back";
}

TEST(TerminationSignals, Names) {
    EXPECT_STREQ(TerminationSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(TerminationSignalName(SIGHUP), "SIGHUP");
    EXPECT_STREQ(TerminationSignalName(SIGINT), "SIGINT");
    // A signal outside the three gets a generic word, not null.
    EXPECT_STREQ(TerminationSignalName(SIGUSR1), "signal");
}

}  // namespace
