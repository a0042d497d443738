// Named steps for the slow-pass log: each step's own time (less the marked
// steps inside it), longest first, a pass's times starting from nothing,
// steps still open counted so far, and no counting off or on another thread.

#include "platform/pass_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The thread stays busy, as a slow step's would.
void busy_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// The milliseconds the summary gives `name`, or -1 when it is not listed.
long long listed_ms(const std::string& summary, const std::string& name) {
    const std::size_t at = summary.find(name + " ");
    if (at == std::string::npos) return -1;
    return std::stoll(summary.substr(at + name.size() + 1));
}

// The milliseconds the summary gives `name`, 0 when it is not listed (under
// a millisecond).
long long own_ms(const std::string& summary, const std::string& name) {
    return std::max(0LL, listed_ms(summary, name));
}

// Time that passed on the test's own clock, in whole milliseconds rounded
// up. A step's own time can be any length on a busy machine (the thread may
// wait for a processor between two marks), but no sum of own times within a
// stretch is longer than the stretch: the bounds below are of that kind, so
// that no outcome depends on how long a step took.
class Stretch {
public:
    long long ms() const {
        const auto passed = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::microseconds>(passed).count() / 1000 + 1;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class PassMarksTest : public ::testing::Test {
protected:
    void SetUp() override { StartPassMarks(); }
    void TearDown() override { StopPassMarks(); }
};

TEST_F(PassMarksTest, OwnTimesLongestFirstWithInnerStepsTakenOut) {
    BeginPassMarks();
    const Stretch both;
    {
        const PassMark outer("connection polling");
        busy_for(5);
        {
            const PassMark inner("host data");
            busy_for(40);
        }
    }
    {
        const PassMark again("connection polling");
        busy_for(5);
    }
    const long long passed = both.ms();
    const std::string summary = PassMarksSummary(4);
    const long long host = listed_ms(summary, "host data");
    const long long polling = listed_ms(summary, "connection polling");
    EXPECT_GE(host, 40) << summary;
    // The outer step's own time is its two runs without the inner one's:
    // counted with it, the two would add up to more than the time passed.
    EXPECT_GE(polling, 10) << summary;
    EXPECT_LE(polling + host, passed) << summary;
    // Longest first (which one that is depends on the machine's pace).
    const bool host_first = summary.find("host data ") == 0;
    EXPECT_TRUE(host_first || summary.find("connection polling ") == 0) << summary;
    EXPECT_GE(host_first ? host : polling, host_first ? polling : host) << summary;
    EXPECT_EQ(std::string::npos, summary.find("connection polling", summary.find("connection polling") + 1))
        << "one entry a name: " << summary;
}

TEST_F(PassMarksTest, APassStartsFromNothingAndOpenStepsCountFromItsStart) {
    BeginPassMarks();
    {
        const PassMark earlier("scripts");
        busy_for(20);
    }
    const PassMark open("key input");
    busy_for(30);
    // A nested loop waited here: a new pass begins inside the open step.
    const Stretch pass;
    BeginPassMarks();
    busy_for(12);
    const std::string summary = PassMarksSummary(4);
    const long long passed = pass.ms();
    EXPECT_EQ(-1, listed_ms(summary, "scripts")) << "an earlier pass's step: " << summary;
    const long long key = listed_ms(summary, "key input");
    EXPECT_GE(key, 12) << summary;
    EXPECT_LE(key, passed) << "time before the pass began: " << summary;
}

TEST_F(PassMarksTest, OpenInnerStepIsNotCountedTwice) {
    BeginPassMarks();
    const Stretch both;
    const PassMark outer("key input");
    busy_for(5);
    const PassMark inner("host data");
    busy_for(40);
    const std::string summary = PassMarksSummary(4);
    const long long passed = both.ms();
    EXPECT_GE(listed_ms(summary, "host data"), 40) << summary;
    EXPECT_LE(own_ms(summary, "key input") + listed_ms(summary, "host data"), passed) << summary;
}

TEST_F(PassMarksTest, AtMostCountNamesAndNoneUnderAMillisecond) {
    BeginPassMarks();
    for (const char* name : {"a", "b", "c"}) {
        const PassMark mark(name);
        busy_for(3);
    }
    {
        const PassMark quick("quick");
    }
    const std::string summary = PassMarksSummary(2);
    EXPECT_EQ(2, std::count(summary.begin(), summary.end(), ',') + 1) << summary;
    EXPECT_EQ(std::string::npos, summary.find("quick")) << summary;
}

TEST_F(PassMarksTest, NothingCountedOffOrOnAnotherThread) {
    std::thread other([] {
        const PassMark mark("elsewhere");
        busy_for(5);
    });
    other.join();
    BeginPassMarks();
    EXPECT_EQ("", PassMarksSummary(4));

    StopPassMarks();
    EXPECT_FALSE(PassMarksOn());
    {
        const PassMark mark("off");
        busy_for(3);
    }
    EXPECT_EQ("", PassMarksSummary(4));
}

TEST_F(PassMarksTest, AStepOpenAcrossARestartEndsQuietly) {
    BeginPassMarks();
    const Stretch after_restart_and_more;
    {
        const PassMark across("printers");
        busy_for(3);
        StopPassMarks();
        StartPassMarks();
        BeginPassMarks();
        const PassMark inside("web");
        busy_for(3);
    }
    // The step begun under the earlier start is not counted, and the marks
    // after it still nest from the bottom: the outer step's own time leaves
    // out the inner one's (together they fit in the time passed).
    {
        const PassMark outer("scripts");
        const PassMark inner("voice");
        busy_for(3);
    }
    const long long passed = after_restart_and_more.ms();
    const std::string summary = PassMarksSummary(8);
    EXPECT_GE(listed_ms(summary, "web"), 3) << summary;
    EXPECT_GE(listed_ms(summary, "voice"), 3) << summary;
    EXPECT_EQ(-1, listed_ms(summary, "printers")) << summary;
    EXPECT_LE(own_ms(summary, "web") + own_ms(summary, "scripts") + listed_ms(summary, "voice"), passed) << summary;
}

}  // namespace
