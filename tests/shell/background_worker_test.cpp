// The background worker: posted functions run on its thread in order; posts
// before start and after stop are refused; a function that outlives the
// time-out is never killed.
#include "shell/app/background_worker.h"

#include "platform/ui/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Guards g_order, which the worker thread appends to while the test thread reads it. The posted
// functions take no arguments, so they report through these globals, and a test that uses them
// sets them back first.
std::mutex g_mutex;
std::vector<int> g_order;
std::atomic<DWORD> g_thread{0};
std::atomic<bool> g_release{false};
std::atomic<bool> g_finished{false};

void first() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_order.push_back(1);
    g_thread = GetCurrentThreadId();
}
void second() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_order.push_back(2);
}
// Holds the worker thread until the test sets g_release; g_finished then shows that the function
// ran to its end.
void slow() {
    while (!g_release.load()) std::this_thread::yield();
    g_finished = true;
}

// Polls with a limit of ten seconds, so a function that is not run fails the test instead of
// hanging it.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(BackgroundWorkerTest, PostsBeforeStartAndAfterStopAreRefused) {
    BackgroundWorker worker;
    EXPECT_FALSE(worker.Post(first));
    EXPECT_FALSE(worker.Stop(500));
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.Start());  // already running
    EXPECT_FALSE(worker.Post(nullptr));
    EXPECT_TRUE(worker.Stop(500));
    EXPECT_FALSE(worker.Post(first));
    g_pBackgroundWorker = nullptr;
    EXPECT_FALSE(PostToBackgroundWorker(first));
}

TEST(BackgroundWorkerTest, FunctionsRunInOrderOnTheWorkerThread) {
    g_order.clear();
    BackgroundWorker worker;
    ASSERT_TRUE(worker.Start());
    g_pBackgroundWorker = &worker;
    EXPECT_TRUE(PostToBackgroundWorker(first));
    EXPECT_TRUE(PostToBackgroundWorker(second));
    ASSERT_TRUE(wait_until([] {
        // The size is read under the lock. Once both entries are there, first has left its locked
        // block, so g_thread is set as well.
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_order.size() == 2;
    }));
    EXPECT_EQ(g_order, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_thread.load(), worker.ThreadId());
    EXPECT_NE(g_thread.load(), GetCurrentThreadId());
    // Cleared while worker still exists, so the global does not point at a destroyed local.
    g_pBackgroundWorker = nullptr;
    EXPECT_TRUE(worker.Stop(500));
}

TEST(BackgroundWorkerTest, AFunctionStillRunningAtTheTimeOutIsLeftToFinish) {
    g_release = false;
    g_finished = false;
    BackgroundWorker worker;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Post(slow));
    // slow cannot end within the 20 ms because g_release is still false, so Stop reports false,
    // yet IsRunning is already false afterwards.
    EXPECT_FALSE(worker.Stop(20));
    EXPECT_FALSE(worker.IsRunning());
    g_release = true;
    // Only a thread left alive by Stop can still set g_finished.
    EXPECT_TRUE(wait_until([] { return g_finished.load(); }));
}

}  // namespace
