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

class PassMarksTest : public ::testing::Test {
protected:
    void SetUp() override { StartPassMarks(); }
    void TearDown() override { StopPassMarks(); }
};

TEST_F(PassMarksTest, OwnTimesLongestFirstWithInnerStepsTakenOut) {
    BeginPassMarks();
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
    const std::string summary = PassMarksSummary(4);
    EXPECT_EQ(0u, summary.find("host data ")) << summary;
    const long long host = listed_ms(summary, "host data");
    const long long polling = listed_ms(summary, "connection polling");
    EXPECT_GE(host, 40) << summary;
    // The outer step's own time is its two runs without the inner 40 ms.
    EXPECT_GE(polling, 10) << summary;
    EXPECT_LT(polling, 40) << summary;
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
    BeginPassMarks();
    busy_for(12);
    const std::string summary = PassMarksSummary(4);
    EXPECT_EQ(-1, listed_ms(summary, "scripts")) << "an earlier pass's step: " << summary;
    const long long key = listed_ms(summary, "key input");
    EXPECT_GE(key, 12) << summary;
    EXPECT_LT(key, 30) << "time before the pass began: " << summary;
}

TEST_F(PassMarksTest, OpenInnerStepIsNotCountedTwice) {
    BeginPassMarks();
    const PassMark outer("key input");
    busy_for(5);
    const PassMark inner("host data");
    busy_for(40);
    const std::string summary = PassMarksSummary(4);
    EXPECT_GE(listed_ms(summary, "host data"), 40) << summary;
    EXPECT_LT(listed_ms(summary, "key input"), 40) << summary;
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
    // after it still nest from the bottom.
    {
        const PassMark outer("scripts");
        const PassMark inner("voice");
        busy_for(3);
    }
    const std::string summary = PassMarksSummary(8);
    EXPECT_GE(listed_ms(summary, "web"), 3) << summary;
    EXPECT_GE(listed_ms(summary, "voice"), 3) << summary;
    EXPECT_EQ(-1, listed_ms(summary, "printers")) << summary;
    EXPECT_EQ(-1, listed_ms(summary, "scripts")) << summary;
}

}  // namespace
