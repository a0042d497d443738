// Whole files replaced by the write-behind thread: nothing is written on the
// caller's thread while the thread runs, the file is replaced in queue order
// after the log bytes queued before it, a newer text for a file still waiting
// takes its place and is what a reader is given until it is on the disk, a failure reaches the caller's function with its error,
// and without the thread the file is replaced at once.
#include "platform/files.h"
#include "platform/write_behind.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;

std::mutex failures_lock;
std::vector<std::pair<std::string, int>> failures;

void note_failure(const std::string& path, int error) {
    std::lock_guard<std::mutex> lock(failures_lock);
    failures.emplace_back(path, error);
}

class WriteBehindReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        StopWriteBehind();
        failures.clear();
    }
    void TearDown() override {
        PauseWriteBehindForTesting(false);
        StopWriteBehind();
    }
    test_support::TempDir dir_;
};

TEST_F(WriteBehindReplaceTest, ReplacedOnTheThreadInOrderWithTheLastTextWaitingKept) {
    const std::string log_path = dir_.file("trace.log");
    const std::string status = dir_.file("status.txt");
    ASSERT_TRUE(WriteFileAtomic(status, "old\n"));
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);

    StartWriteBehind();
    PauseWriteBehindForTesting(true);
    ASSERT_EQ(6, WriteBehind(log, "first\n", 6, nullptr));
    EXPECT_TRUE(ReplaceFileBehind(status, "one\n", note_failure));
    EXPECT_TRUE(ReplaceFileBehind(status, "two\n", note_failure));
    ASSERT_EQ(7, WriteBehind(log, "second\n", 7, nullptr));
    // Held by the stalled thread: the caller wrote nothing itself.
    EXPECT_EQ("old\n", ReadFileBytes(status));
    EXPECT_EQ("", ReadFileBytes(log_path));
    // A reader finds the text on its way.
    EXPECT_EQ(std::optional<std::string>("two\n"), ReplacementWaiting(status));
    EXPECT_EQ(std::nullopt, ReplacementWaiting(log_path));

    PauseWriteBehindForTesting(false);
    FlushWriteBehind();
    EXPECT_EQ("two\n", ReadFileBytes(status));
    EXPECT_EQ("first\nsecond\n", ReadFileBytes(log_path));
    EXPECT_EQ(std::nullopt, ReplacementWaiting(status)) << "on the disk now";
    EXPECT_TRUE(failures.empty());
    CloseBehind(log);
}

TEST_F(WriteBehindReplaceTest, AFailureReachesTheCallersFunction) {
    const std::string nowhere = dir_.file("missing-folder/status.txt");
    StartWriteBehind();
    EXPECT_TRUE(ReplaceFileBehind(nowhere, "text\n", note_failure)) << "queued";
    FlushWriteBehind();
    std::lock_guard<std::mutex> lock(failures_lock);
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(nowhere, failures[0].first);
    EXPECT_EQ(ENOENT, failures[0].second);
}

TEST_F(WriteBehindReplaceTest, WithoutTheThreadTheFileIsReplacedAtOnce) {
    const std::string status = dir_.file("status.txt");
    EXPECT_TRUE(ReplaceFileBehind(status, "now\n", note_failure));
    EXPECT_EQ("now\n", ReadFileBytes(status));

    const std::string nowhere = dir_.file("missing-folder/status.txt");
    EXPECT_FALSE(ReplaceFileBehind(nowhere, "text\n", note_failure));
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(ENOENT, failures[0].second);
}

}  // namespace
