// The log written through the write-behind thread: lines from many threads
// in order, everything queued written at CloseLog and at a normal exit, the
// queued lines on disk before a crash report, and the bounded queue.
#include "foundation/crash_report.h"
#include "foundation/log.h"
#include "platform/trace_file.h"
#include "platform/write_behind.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

// The text after the "IN <time> | " prefix, or the whole line.
std::string Body(const std::string& line) {
    const std::size_t bar = line.find(" | ");
    return bar == std::string::npos ? line : line.substr(bar + 3);
}

std::vector<std::string> Bodies(const std::string& path) {
    std::vector<std::string> bodies;
    for (const std::string& line : SplitLines(ReadFileBytes(path))) bodies.push_back(Body(line));
    return bodies;
}

class LogWriteBehindTest : public ::testing::Test {
protected:
    void SetUp() override {
        StopWriteBehind();
        ResetLogForTesting();
        SetWriteBehindCapForTesting(0);
    }
    void TearDown() override {
        PauseWriteBehindForTesting(false);
        StopWriteBehind();
        SetWriteBehindCapForTesting(0);
        ResetLogForTesting();
    }
    std::string LogPath() const { return dir_.file("kelvara.log"); }
    void Open(DWORD max_size = 10u << 20) { SetLogSettings(2, 0xFFFFFFFF, LogPath().c_str(), max_size, 1); }

    // Runs body in a forked child (no writer thread of the parent is left to
    // copy); returns the wait status.
    static int RunChild(void (*body)(const std::string&), const std::string& path) {
        const pid_t pid = fork();
        if (pid == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            alarm(60);  // a hang shows up as SIGALRM
            body(path);
            _exit(91);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }

    test_support::TempDir dir_;
};

TEST_F(LogWriteBehindTest, LinesFromManyThreadsKeepTheirOrder) {
    Open();
    StartWriteBehind();
    ASSERT_TRUE(WriteBehindRunning());
    constexpr int THREADS = 4;
    constexpr int LINES = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < LINES; ++i) LogLine(2, 0, "thread %d line %d", t, i);
        });
    for (std::thread& thread : threads) thread.join();
    FlushWriteBehind();

    const std::vector<std::string> bodies = Bodies(LogPath());
    ASSERT_EQ(bodies.size(), std::size_t{THREADS * LINES + 1});  // and the header
    EXPECT_NE(bodies[0].find("log file, level 2"), std::string::npos) << bodies[0];
    int next[THREADS] = {};
    for (std::size_t i = 1; i < bodies.size(); ++i) {
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(bodies[i].c_str(), "thread %d line %d", &t, &n), 2) << bodies[i];
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(n, next[t]) << "thread " << t << " out of order at file line " << i;
        next[t] = n + 1;
    }
}

TEST_F(LogWriteBehindTest, CloseLogWritesEverythingQueued) {
    Open();
    StartWriteBehind();
    PauseWriteBehindForTesting(true);  // a disk that has not caught up
    for (int i = 0; i < 200; ++i) LogLine(2, 0, "queued %d", i);
    LogLine(2, 0, "last");
    CloseLog();
    EXPECT_FALSE(WriteBehindRunning());  // joined

    const std::vector<std::string> bodies = Bodies(LogPath());
    ASSERT_EQ(bodies.size(), 202u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(bodies[i + 1], "queued " + std::to_string(i));
    EXPECT_EQ(bodies.back(), "last");
}

// A flood the disk cannot take before the exit (a trace at level 0 of a busy
// reader, on a slow disk): the program's last step once waited for all of it,
// half a minute and more after its window closed. The drain stops at its
// bound (five writes of 200 ms make the second); the file holds the first
// lines in order and says how many were left out.
TEST_F(LogWriteBehindTest, CloseLogAfterAFloodOnASlowDiskStopsAtTheBoundAndSaysWhatWasLeftOut) {
    Open();
    StartWriteBehind();
    PauseWriteBehindForTesting(true);  // the flood outruns the disk
    // 200 ms a write: the whole backlog would take many seconds.
    SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds(200));
    constexpr int LINES = 100000;
    for (int i = 0; i < LINES; ++i) LogLine(2, 0, "flood %d", i);
    CloseLog();
    SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds(0));
    EXPECT_FALSE(WriteBehindRunning());

    const std::vector<std::string> lines = SplitLines(ReadFileBytes(LogPath()));
    ASSERT_GE(lines.size(), 3u);
    unsigned long dropped = 0;
    ASSERT_EQ(std::sscanf(Body(lines.back()).c_str(), "%lu lines dropped", &dropped), 1) << lines.back();
    const std::size_t kept = lines.size() - 2;  // the header and the count
    EXPECT_GT(kept, 0u);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(kept + dropped, static_cast<std::size_t>(LINES));
    for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(Body(lines[i + 1]), "flood " + std::to_string(i));
}

// Without a flood the bound changes nothing: everything queued is written.
TEST_F(LogWriteBehindTest, CloseLogWritesAQueueTheDiskTakesInTimeWholeWithoutACount) {
    Open();
    StartWriteBehind();
    PauseWriteBehindForTesting(true);
    SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds(5));
    for (int i = 0; i < 5000; ++i) LogLine(2, 0, "queued %d", i);
    CloseLog();
    SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds(0));
    const std::vector<std::string> bodies = Bodies(LogPath());
    ASSERT_EQ(bodies.size(), 5001u);
    EXPECT_EQ(bodies.back(), "queued 4999");
}

// A busy machine keeps the writer waiting for a processor between its exit
// writes: the disk takes every line in time, so none is counted as lost
// however long the waits add up to (the bound once ran from the stop, and
// the last lines of a program's log went missing under load).
TEST_F(LogWriteBehindTest, CloseLogOnABusyMachineWritesEveryLineQueued) {
    Open();
    StartWriteBehind();
    PauseWriteBehindForTesting(true);
    // About 4 MB: sixteen joined writes, each after 100 ms without a
    // processor, to a disk that takes each in 1 ms.
    SetWriteBehindBusyMachineForTesting(std::chrono::milliseconds(100));
    SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds(1));
    const std::string filler(1000, 'x');
    constexpr int LINES = 4000;
    for (int i = 0; i < LINES; ++i) LogLine(2, 0, "busy %d %s", i, filler.c_str());
    CloseLog();
    SetWriteBehindBusyMachineForTesting(std::chrono::milliseconds(0));
    SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds(0));
    const std::vector<std::string> bodies = Bodies(LogPath());
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(LINES) + 1) << bodies.back();
    EXPECT_EQ(bodies.back(), "busy " + std::to_string(LINES - 1) + " " + filler);
}

TEST_F(LogWriteBehindTest, NormalExitWritesEverythingQueued) {
    const int status = RunChild(
        [](const std::string& path) {
            SetLogSettings(2, 0xFFFFFFFF, path.c_str(), 10u << 20, 1);
            StartWriteBehind();
            PauseWriteBehindForTesting(true);
            for (int i = 0; i < 300; ++i) LogLine(2, 0, "before exit %d", i);
            std::exit(7);  // no CloseLog: the process simply ends
        },
        LogPath());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    const std::vector<std::string> bodies = Bodies(LogPath());
    ASSERT_EQ(bodies.size(), 301u);
    EXPECT_EQ(bodies[1], "before exit 0");
    EXPECT_EQ(bodies.back(), "before exit 299");
}

TEST_F(LogWriteBehindTest, CrashWritesQueuedLinesBeforeTheReport) {
    const std::string report = dir_.file("CrashInfo.dbg");
    static std::string s_report;
    s_report = report;
    const int status = RunChild(
        [](const std::string& path) {
            CGlobalExceptionHandler::SetReportPathForTesting(s_report.c_str());
            if (!CGlobalExceptionHandler::Install()) _exit(90);
            SetLogSettings(2, 0xFFFFFFFF, path.c_str(), 10u << 20, 1);
            StartWriteBehind();
            PauseWriteBehindForTesting(true);  // nothing reaches the disk but through the crash path
            for (int i = 0; i < 100; ++i) LogLine(2, 0, "before crash %d", i);
            std::abort();
        },
        LogPath());
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::vector<std::string> bodies = Bodies(LogPath());
    ASSERT_EQ(bodies.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(bodies[i + 1], "before crash " + std::to_string(i));
    EXPECT_FALSE(ReadFileBytes(report).empty()) << "the crash report follows the drain";
}

TEST_F(LogWriteBehindTest, AFullQueueDropsLinesAndSaysHowMany) {
    Open();
    StartWriteBehind();
    PauseWriteBehindForTesting(true);  // the disk stalls
    SetWriteBehindCapForTesting(1000);
    // Each line is 30 bytes of prefix plus "line NN" and CR LF, about 40.
    int results[60];
    for (int i = 0; i < 60; ++i) results[i] = LogLine(2, 0, "line %02d", i);
    for (int i = 0; i < 60; ++i) EXPECT_GT(results[i], 0) << "the caller is never told the disk fell behind";
    PauseWriteBehindForTesting(false);
    FlushWriteBehind();
    SetWriteBehindCapForTesting(0);
    LogLine(2, 0, "after the stall");
    FlushWriteBehind();

    const std::vector<std::string> lines = SplitLines(ReadFileBytes(LogPath()));
    ASSERT_GE(lines.size(), 4u);
    // header, lines 00..k-1, the count, the line after the stall
    const std::string& marker = lines[lines.size() - 2];
    EXPECT_EQ(marker.substr(0, 3), "WA ") << marker;
    unsigned long dropped = 0;
    ASSERT_EQ(std::sscanf(Body(marker).c_str(), "%lu lines dropped", &dropped), 1) << marker;
    const std::size_t kept = lines.size() - 3;
    EXPECT_GT(kept, 10u);
    EXPECT_EQ(kept + dropped, 60u);
    for (std::size_t i = 0; i < kept; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "line %02zu", i);
        EXPECT_EQ(Body(lines[i + 1]), expected);
    }
    EXPECT_EQ(Body(lines.back()), "after the stall");
    // Exactly one count line.
    std::size_t markers = 0;
    for (const std::string& line : lines) markers += line.find("lines dropped") != std::string::npos;
    EXPECT_EQ(markers, 1u);
}

TEST_F(LogWriteBehindTest, RotationKeepsEveryLineInTheFileItWasWrittenFor) {
    Open(1024);  // the smallest size: a new file every few lines
    StartWriteBehind();
    PauseWriteBehindForTesting(true);
    for (int i = 0; i < 40; ++i) LogLine(2, 0, "rotating line %02d", i);
    PauseWriteBehindForTesting(false);
    FlushWriteBehind();
    // The current file and the one backup hold the last lines, in order, as
    // when every line was written at once.
    std::vector<std::string> bodies = Bodies(LogPath() + ".1");
    const std::vector<std::string> current = Bodies(LogPath());
    bodies.insert(bodies.end(), current.begin(), current.end());
    std::vector<std::string> numbered;
    for (const std::string& body : bodies)
        if (body.rfind("rotating line ", 0) == 0) numbered.push_back(body);
    ASSERT_FALSE(numbered.empty());
    EXPECT_EQ(numbered.back(), "rotating line 39");
    for (std::size_t i = 1; i < numbered.size(); ++i) EXPECT_LT(numbered[i - 1], numbered[i]);
    // Each file starts with its header and stays within the size rule.
    EXPECT_NE(Bodies(LogPath()).front().find("log file"), std::string::npos);
    EXPECT_LE(ReadFileBytes(LogPath()).size(), 1024u + 200u);
}

TEST_F(LogWriteBehindTest, TraceFileWritesAndCloseStayInOrder) {
    const std::string path = dir_.file("trace.txt");
    StartWriteBehind();
    PauseWriteBehindForTesting(true);
    const int fd = OpenTraceFile(path, false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteTraceFile(fd, "one ", 4), 4);
    EXPECT_EQ(WriteTraceFile(fd, "two", 3), 3);
    CloseTraceFile(fd);
    const int again = OpenTraceFile(path, true);
    ASSERT_GE(again, 0);
    EXPECT_EQ(WriteTraceFile(again, " three", 6), 6);
    CloseTraceFile(again);
    EXPECT_EQ(ReadFileBytes(path), "");  // nothing written yet: the disk is stalled
    PauseWriteBehindForTesting(false);
    FlushWriteBehind();
    EXPECT_EQ(ReadFileBytes(path), "one two three");
}

}  // namespace
