#include "platform/ui/message_queue.h"
#include "platform/ui/system_event_wait.h"

#include "platform/clock.h"
#include "platform/ui/timers.h"
#include "platform/ui/ui_internal.h"
#include "ui_test_support.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr char16_t kClass[] = u"QueueTestWindow";

struct Seen {
    UINT message;
    WPARAM wparam;
    DWORD thread;
};

std::mutex g_seen_mutex;
std::vector<Seen> g_seen;

// Records every private message; WM_USER + 10 answers twice its wParam.
LRESULT record_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_USER) {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        g_seen.push_back(Seen{message, wparam, GetCurrentThreadId()});
    }
    if (message == WM_USER + 10) return static_cast<LRESULT>(wparam * 2);
    return DefWindowProc(hwnd, message, wparam, lparam);
}

std::size_t seen_count() {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    return g_seen.size();
}

class MessageQueue : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_class(kClass, record_proc);
        {
            std::lock_guard<std::mutex> lock(g_seen_mutex);
            g_seen.clear();
        }
        hwnd_ = CreateWindowEx(0, kClass, u"queue", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, 0, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        uitest::drain();
    }
    void TearDown() override {
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        SetPreTranslateHook(nullptr);
        SetSentMessageHook(nullptr);
        uitest::drain();
        MSG m;
        while (PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    HWND hwnd_ = nullptr;
};

TEST_F(MessageQueue, PostsFromAnotherThreadArriveInOrderOnTheOwnerThread) {
    constexpr int kCount = 200;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) EXPECT_TRUE(PostMessage(hwnd_, WM_USER + 1, static_cast<WPARAM>(i), 0));
    });
    // GetMessage waits in Qt's event loop; each post wakes it.
    int taken = 0;
    while (taken < kCount) {
        MSG m;
        ASSERT_EQ(GetMessage(&m, hwnd_, WM_USER + 1, WM_USER + 1), 1);
        DispatchMessage(&m);
        ++taken;
    }
    poster.join();
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    ASSERT_EQ(g_seen.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(g_seen[i].wparam, static_cast<WPARAM>(i));
        EXPECT_EQ(g_seen[i].thread, GetCurrentThreadId());
    }
}

// Several threads post at once: one wake event carries a whole burst, and
// every message arrives, each thread's in the order it posted them.
TEST_F(MessageQueue, PostsFromSeveralThreadsShareOneWakeAndArriveWholeAndInOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Whatever an earlier step left pending is delivered first.
    ASSERT_TRUE(uitest::pump_until([] { return !HasPendingMessages(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const std::uint64_t wakes_before = QueueWakeEventsPosted();
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessage(hwnd_, WM_USER + 1, static_cast<WPARAM>(t * kEach + i), 0));
        });
    go.store(true);
    for (std::thread& p : posters) p.join();
    // The GUI thread took nothing meanwhile: the first post's event is
    // still pending and the other 1,999 rode on it.
    EXPECT_EQ(QueueWakeEventsPosted() - wakes_before, 1u);
    // That one event, delivered in a Qt loop that is not the queue's, hands
    // the whole burst out.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_EQ(seen_count(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_FALSE(HasPendingMessages());
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    std::vector<int> next(kThreads, 0);
    for (const Seen& seen : g_seen) {
        const int t = static_cast<int>(seen.wparam) / kEach;
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(static_cast<int>(seen.wparam) % kEach, next[t]) << "thread " << t;
        next[t] = static_cast<int>(seen.wparam) % kEach + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// Posts racing the GUI thread's own loop, which takes them one at a time as
// they come: nothing is lost or reordered, and the wakes never outnumber the
// posts.
TEST_F(MessageQueue, PostsFromSeveralThreadsWhileTheLoopTakesThemLoseNothing) {
    constexpr int kThreads = 3;
    constexpr int kEach = 300;
    const std::uint64_t wakes_before = QueueWakeEventsPosted();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(PostMessage(hwnd_, WM_USER + 1, static_cast<WPARAM>(t * kEach + i), 0));
                if (i % 50 == 0) std::this_thread::yield();
            }
        });
    std::vector<int> next(kThreads, 0);
    for (int taken = 0; taken < kThreads * kEach; ++taken) {
        MSG m;
        ASSERT_EQ(GetMessage(&m, hwnd_, WM_USER + 1, WM_USER + 1), 1);
        const int t = static_cast<int>(m.wParam) / kEach;
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(static_cast<int>(m.wParam) % kEach, next[t]);
        next[t] = static_cast<int>(m.wParam) % kEach + 1;
    }
    for (std::thread& p : posters) p.join();
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
    EXPECT_LE(QueueWakeEventsPosted() - wakes_before, static_cast<std::uint64_t>(kThreads * kEach));
}

// A key's messages posted by the GUI thread itself (the key-down from the
// widget, its character from TranslateMessage, a message a procedure posts)
// cost no wake event: the loop looks at the queue before it sleeps.
TEST_F(MessageQueue, TheGuiThreadsOwnPostsNeedNoWakeEvent) {
    ASSERT_TRUE(uitest::pump_until([] { return !HasPendingMessages(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const std::uint64_t wakes_before = QueueWakeEventsPosted();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, static_cast<WPARAM>(i), 0));
    for (int i = 0; i < 3; ++i) {
        MSG m;
        ASSERT_EQ(GetMessage(&m, hwnd_, WM_USER + 1, WM_USER + 1), 1);
        EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
    }
    EXPECT_EQ(QueueWakeEventsPosted(), wakes_before);
}

// A message the GUI thread posted just before a Qt loop of someone else's
// (a modal dialog) starts is handed out by that loop when it would sleep.
TEST_F(MessageQueue, AQtLoopAboutToSleepHandsOutWhatTheGuiThreadPosted) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 7, 0));
    QEventLoop loop;
    QTimer guard;  // a fault fails the check below instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(20000);
    SetPreTranslateHook([&](MSG&) {
        loop.quit();
        return false;
    });
    loop.exec();
    ASSERT_EQ(seen_count(), 1u);
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    EXPECT_EQ(g_seen[0].wparam, 7u);
}

// A message sent from another thread passes the sent-message hook on the
// owner thread before its procedure; one the owner sends itself does not.
TEST_F(MessageQueue, MessagesSentFromAnotherThreadPassTheSentHookFirst) {
    std::vector<std::string> order;
    const DWORD owner = GetCurrentThreadId();
    SetSentMessageHook([&](const MSG& m) {
        EXPECT_EQ(GetCurrentThreadId(), owner);
        EXPECT_EQ(m.hwnd, hwnd_);
        order.push_back("hook " + std::to_string(m.message - WM_USER) + " " + std::to_string(m.wParam) + " seen " +
                        std::to_string(seen_count()));
    });
    SendMessage(hwnd_, WM_USER + 3, 1, 0);  // the owner's own send
    std::thread sender([&] { EXPECT_EQ(SendMessage(hwnd_, WM_USER + 10, 21, 0), 42); });
    ASSERT_TRUE(uitest::pump_until([] { return seen_count() == 2; }));
    sender.join();
    EXPECT_EQ(order, std::vector<std::string>{"hook 10 21 seen 1"});
}

TEST_F(MessageQueue, ThreadMessagesReachAWorkerLoopInOrderUntilQuit) {
    std::promise<DWORD> started;
    std::vector<WPARAM> got;
    std::thread worker([&] {
        MSG m;
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        started.set_value(GetCurrentThreadId());
        while (GetMessage(&m, nullptr, 0, 0) > 0)
            if (m.message == WM_USER + 2 && m.hwnd == nullptr) got.push_back(m.wParam);
        got.push_back(1000 + m.wParam);  // the quit code
    });
    const DWORD id = started.get_future().get();
    for (WPARAM i = 0; i < 50; ++i) ASSERT_TRUE(PostThreadMessage(id, WM_USER + 2, i, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 7, 0));
    worker.join();
    ASSERT_EQ(got.size(), 51u);
    for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
    EXPECT_EQ(got[50], 1007u);
    // The thread is gone, and so is its queue.
    EXPECT_FALSE(PostThreadMessage(id, WM_USER + 2, 0, 0));
}

TEST_F(MessageQueue, SendFromAnotherThreadReturnsTheProcedureResult) {
    std::atomic<bool> done{false};
    LRESULT plain = 0;
    LRESULT timed = 0;
    BOOL timed_ok = FALSE;
    std::thread sender([&] {
        plain = SendMessage(hwnd_, WM_USER + 10, 21, 0);
        timed_ok = SendMessageTimeout(hwnd_, WM_USER + 10, 50, 0, 20000, &timed);
        done = true;
    });
    EXPECT_TRUE(uitest::pump_until([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(plain, 42);
    EXPECT_TRUE(timed_ok);
    EXPECT_EQ(timed, 100);
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].thread, GetCurrentThreadId());  // handled on the owner thread
}

TEST_F(MessageQueue, SendTimesOutWhileTheOwnerIsBlockedAndIsNeverHandledLater) {
    std::promise<BOOL> outcome;
    auto result = outcome.get_future();
    std::thread sender([&] {
        LRESULT r = 12345;
        const BOOL ok = SendMessageTimeout(hwnd_, WM_USER + 10, 1, 0, 50, &r);
        EXPECT_EQ(r, 12345);  // untouched on time-out
        outcome.set_value(ok);
    });
    // The owner thread is blocked here and handles nothing until the sender gave up.
    EXPECT_FALSE(result.get());
    sender.join();
    uitest::drain();
    EXPECT_EQ(seen_count(), 0u);
}

TEST_F(MessageQueue, DestroyingTheTargetReleasesAWaitingSender) {
    std::promise<LRESULT> outcome;
    auto result = outcome.get_future();
    std::thread sender([&] { outcome.set_value(SendMessage(hwnd_, WM_USER + 10, 3, 0)); });
    // Wait (bounded) until the message is queued here, without handling it.
    const auto q = find_queue(GetCurrentThreadId());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            if (!q->sent.empty()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    ASSERT_TRUE(DestroyWindow(hwnd_));
    EXPECT_EQ(result.get(), 0);
    sender.join();
    EXPECT_EQ(seen_count(), 0u);
}

TEST_F(MessageQueue, SendOnTheOwnerThreadCallsTheProcedureDirectly) {
    EXPECT_EQ(SendMessage(hwnd_, WM_USER + 10, 4, 0), 8);
    EXPECT_EQ(seen_count(), 1u);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageQueue, ThreadsSendingToEachOtherDoNotDeadlock) {
    // A worker owns a message-only window whose procedure sends back to the
    // GUI thread's window while the GUI thread is waiting for it.
    static HWND s_back_target;
    static LRESULT s_inner;
    s_back_target = hwnd_;
    s_inner = 0;
    constexpr char16_t kWorkerClass[] = u"QueueTestWorkerWindow";
    uitest::ensure_class(kWorkerClass, [](HWND h, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (message == WM_USER + 20) {
            s_inner = SendMessage(s_back_target, WM_USER + 10, wparam, 0);
            return s_inner + 1;
        }
        return DefWindowProc(h, message, wparam, lparam);
    });
    std::promise<std::pair<HWND, DWORD>> made;
    std::thread worker([&] {
        HWND w = CreateWindowEx(0, kWorkerClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
        made.set_value({w, GetCurrentThreadId()});
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(w);
    });
    const auto [worker_window, worker_thread] = made.get_future().get();
    ASSERT_NE(worker_window, nullptr);
    EXPECT_EQ(GetWindowThreadId(worker_window), worker_thread);
    EXPECT_EQ(SendMessage(worker_window, WM_USER + 20, 5, 0), 11);
    EXPECT_EQ(s_inner, 10);
    ASSERT_TRUE(PostThreadMessage(worker_thread, WM_QUIT, 0, 0));
    worker.join();
}

TEST_F(MessageQueue, AWindowWhoseThreadEndedRefusesPostsAndSends) {
    HWND orphan = nullptr;
    std::thread worker([&] {
        orphan = CreateWindowEx(0, kClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    });
    worker.join();
    ASSERT_NE(orphan, nullptr);
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_FALSE(PostMessage(orphan, WM_USER + 1, 0, 0));
    EXPECT_EQ(SendMessage(orphan, WM_USER + 10, 1, 0), 0);
    LRESULT r = 0;
    EXPECT_FALSE(SendMessageTimeout(orphan, WM_USER + 10, 1, 0, 20000, &r));
    EXPECT_EQ(seen_count(), 0u);
}

TEST_F(MessageQueue, PeekWithoutRemovalLeavesTheMessageForGetMessage) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 5, 99, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 5u);
    ASSERT_TRUE(PeekMessage(&m, hwnd_, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 99u);
    MSG got;
    ASSERT_EQ(GetMessage(&got, nullptr, 0, 0), 1);
    EXPECT_EQ(got.message, WM_USER + 5u);
    EXPECT_EQ(got.hwnd, hwnd_);
    EXPECT_EQ(got.wParam, 99u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageQueue, AFilteredPeekTakesOnlyWhatPassesAndKeepsTheRestInOrder) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 2, 2, 0));
    ASSERT_TRUE(PostMessage(nullptr, WM_USER + 3, 3, 0));  // thread message
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 4, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(PeekMessage(&m, HWND_THREAD_MESSAGES, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER + 2, WM_USER + 3, PM_NOREMOVE));
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.wParam, 4u);
}

// A fetch may take the input at the head of the queue before Qt's turn, which
// must still come: a filter that passes none of ours hands Qt its turn at
// once, and input that never stops coming lets Qt's events through.
TEST_F(MessageQueue, InputQtHoldsIsFoundByAFilteredPeekPastQueuedInput) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));  // Qt had its turn just now
    ASSERT_TRUE(PostMessage(hwnd_, WM_CHAR, 'a', 0));
    QCoreApplication::postEvent(find_window(hwnd_)->widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b"));
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('B'));
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('a'));
}

TEST_F(MessageQueue, QtEventsRunWhileInputKeepsComing) {
    uitest::ensure_class(u"QueueTestRepost", [](HWND h, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_CHAR) PostMessage(h, WM_CHAR, w, 0);  // never an empty queue
        return DefWindowProc(h, message, w, l);
    });
    HWND reposting = CreateWindowEx(0, u"QueueTestRepost", u"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, 0, nullptr);
    ASSERT_NE(reposting, nullptr);
    bool qt_ran = false;
    QTimer::singleShot(0, [&] { qt_ran = true; });
    ASSERT_TRUE(PostMessage(reposting, WM_CHAR, 'x', 0));
    MSG m;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!qt_ran && std::chrono::steady_clock::now() < limit)
        if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_TRUE(qt_ran);
    DestroyWindow(reposting);
}

TEST_F(MessageQueue, QuitComesAfterThePostedMessagesAndEndsGetMessage) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    PostQuitMessage(3);
    MSG m;
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageQueue, GetMessageRefusesAWindowOfAnotherThreadAsFilter) {
    MSG m;
    std::thread other([&] { EXPECT_EQ(GetMessage(&m, hwnd_, 0, 0), -1); });
    other.join();
    EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
}

TEST_F(MessageQueue, MessagesOfADestroyedWindowAreDroppedAndPostsToItFail) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    ASSERT_TRUE(DestroyWindow(hwnd_));
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_FALSE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    EXPECT_EQ(SendMessage(hwnd_, WM_USER + 10, 1, 0), 0);
    LRESULT r = 0;
    EXPECT_FALSE(SendMessageTimeout(hwnd_, WM_USER + 10, 1, 0, 10, &r));
    EXPECT_EQ(DispatchMessage(&m), 0);
}

TEST_F(MessageQueue, RegisteredNamesGiveStableIdsFromC000) {
    const UINT a = RegisterWindowMessage(u"Kelvara Test Message A");
    const UINT b = RegisterWindowMessage(u"Kelvara Test Message B");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage(u"KELVARA test message a"), a);
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
    UINT from_thread = 0;
    std::thread other([&] { from_thread = RegisterWindowMessage(u"Kelvara Test Message B"); });
    other.join();
    EXPECT_EQ(from_thread, b);
}

TEST_F(MessageQueue, PumpPassesMessagesThroughThePreTranslateHook) {
    std::vector<UINT> hooked;
    SetPreTranslateHook([&](MSG& m) {
        hooked.push_back(m.message);
        return m.message == WM_USER + 1;  // swallowed; the others are dispatched
    });
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 2, 2, 0));
    EXPECT_FALSE(PumpQueuedMessages());
    EXPECT_EQ(hooked, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, WM_USER + 2u);
}

TEST_F(MessageQueue, PumpStopsAtQuitAndLeavesItQueued) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    PostQuitMessage(0);
    EXPECT_TRUE(PumpQueuedMessages());
    EXPECT_EQ(seen_count(), 1u);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
}

TEST_F(MessageQueue, AQtLoopOfTheProgramDispatchesWaitingMessagesThroughTheHook) {
    // As a modal Qt dialog would: the wake event dispatches what is queued.
    std::vector<UINT> hooked;
    SetPreTranslateHook([&](MSG& m) {
        hooked.push_back(m.message);
        return false;
    });
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    std::thread poster([&] { PostMessage(hwnd_, WM_USER + 2, 2, 0); });
    poster.join();
    // processEvents only: no call of the queue module runs here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen_count() < 2 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(seen_count(), 2u);
    EXPECT_EQ(hooked, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
}

// The start-up's waits: the 1 s and 2 s waits, and the one between two
// steps. A window shown before is painted, the loop goes through a wait of
// its own (so what follows begins a pass of its own), and a message posted
// before (and one posted from another thread meanwhile) wait for the
// message loop.
TEST_F(MessageQueue, TheStartUpWaitsPaintWindowsAndLeaveMessagesQueued) {
    const struct {
        const char* name;
        void (*wait)();
    } waits[] = {
        {"timed wait", [] { WaitHandlingSystemEvents(300); }},
        {"between two steps", [] { HandleWaitingSystemEvents(); }},
    };
    for (const auto& row : waits) {
        SCOPED_TRACE(row.name);
        struct Counting : QWidget {
            int paints = 0;
            void paintEvent(QPaintEvent*) override { ++paints; }
        } widget;
        widget.resize(100, 50);
        widget.show();
        ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
        int blocks = 0;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        ASSERT_NE(dispatcher, nullptr);
        const QMetaObject::Connection counted =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { ++blocks; });
        // Posted from another thread while the wait runs (or just after it).
        std::thread poster([&] { PostMessage(hwnd_, WM_USER + 2, 2, 0); });
        row.wait();
        poster.join();
        QObject::disconnect(counted);
        EXPECT_GE(blocks, 1);
        EXPECT_GE(widget.paints, 1);
        EXPECT_EQ(seen_count(), 0u);
        MSG m;
        ASSERT_TRUE(PeekMessage(&m, hwnd_, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
        ASSERT_TRUE(PeekMessage(&m, hwnd_, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
    }
}

// A step that waits on the disk runs on a thread of its own: the window is
// painted while it runs (the work goes on only once it was), messages stay
// queued, what the work did is seen after it, and what it threw is thrown.
TEST_F(MessageQueue, WorkRunOffTheThreadLetsItsLoopPaintAndKeepsMessagesQueued) {
    struct Painted : QWidget {
        std::promise<void> first;
        bool told = false;
        void paintEvent(QPaintEvent*) override {
            if (!told) first.set_value();
            told = true;
        }
    } widget;
    std::future<void> painted = widget.first.get_future();
    widget.resize(100, 50);
    widget.show();
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 1, 0));
    const std::thread::id gui = std::this_thread::get_id();
    std::thread::id ran_on;
    bool painted_meanwhile = false;
    std::string written;
    RunHandlingSystemEvents([&] {
        ran_on = std::this_thread::get_id();
        // Only the GUI thread's loop can paint the widget.
        painted_meanwhile = painted.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        written = "done";
    });
    EXPECT_NE(ran_on, gui);
    EXPECT_TRUE(painted_meanwhile);
    EXPECT_EQ(written, "done");
    EXPECT_EQ(seen_count(), 0u);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, hwnd_, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));

    EXPECT_THROW(RunHandlingSystemEvents([] { throw std::runtime_error("disk gone"); }), std::runtime_error);
    // Work that ends before the loop could begin still returns.
    int runs = 0;
    for (int i = 0; i < 20; ++i) RunHandlingSystemEvents([&] { ++runs; });
    EXPECT_EQ(runs, 20);
}

// ---- timers ------------------------------------------------------------

struct TimerLog {
    std::vector<std::string> lines;
    bool in_timer = false;
    int nested_timers = 0;
    FakeClock* clock = nullptr;
};
TimerLog* g_timer_log = nullptr;

// WM_TIMER id 1 runs a "long operation": time passes (the timer is due
// again) and the nested pump runs, which must dispatch the posted message
// but not the timer.
LRESULT timer_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    TimerLog& t = *g_timer_log;
    if (message == WM_TIMER) {
        t.lines.push_back("timer " + std::to_string(wparam));
        if (t.in_timer) ++t.nested_timers;
        if (wparam == 1 && !t.in_timer) {
            t.in_timer = true;
            t.clock->Advance(200);
            PostMessage(hwnd, WM_USER + 1, 0, 0);
            PumpQueuedMessages();
            t.in_timer = false;
        }
        return 0;
    }
    if (message == WM_USER + 1) {
        t.lines.push_back("user");
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        g_timer_log = &log_;
        log_.clock = &fake_.clock;
        uitest::ensure_class(u"TimerTestWindow", timer_proc);
        hwnd_ = CreateWindowEx(0, u"TimerTestWindow", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
        ASSERT_NE(hwnd_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(hwnd_);
        g_timer_log = nullptr;
    }
    // Takes and dispatches until nothing is waiting (time does not move here).
    void run() {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
    ScopedFakeClock fake_;
    TimerLog log_;
    HWND hwnd_ = nullptr;
};

TEST_F(Timers, ANestedPumpSkipsTheTimerAndTheTimerFiresAgainAfterwards) {
    ASSERT_EQ(SetTimer(hwnd_, 1, 50, nullptr), 1u);
    fake_.clock.Advance(50);
    run();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"timer 1", "user"}));
    EXPECT_EQ(log_.nested_timers, 0);
    fake_.clock.Advance(49);
    run();
    EXPECT_EQ(log_.lines.size(), 2u);  // the dropped tick did not leave one behind
    fake_.clock.Advance(1);
    run();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"timer 1", "user", "timer 1", "user"}));
    EXPECT_EQ(log_.nested_timers, 0);
}

TEST_F(Timers, ATimerIdKeepsItsIntervalAndSettingItAgainReplacesIt) {
    ASSERT_EQ(SetTimer(hwnd_, 7, 100, nullptr), 7u);
    EXPECT_EQ(GetTimerInterval(hwnd_, 7), 100u);
    MSG m;
    fake_.clock.Advance(99);
    EXPECT_FALSE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    fake_.clock.Advance(1);
    ASSERT_TRUE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.hwnd, hwnd_);
    // A late timer yields one message, not one per interval missed.
    fake_.clock.Advance(1000);
    ASSERT_TRUE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));
    fake_.clock.Advance(100);
    EXPECT_TRUE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));

    // Same id again: one timer, new interval, counting from now.
    ASSERT_EQ(SetTimer(hwnd_, 7, 300, nullptr), 7u);
    EXPECT_EQ(GetTimerInterval(hwnd_, 7), 300u);
    fake_.clock.Advance(299);
    EXPECT_FALSE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    fake_.clock.Advance(1);
    ASSERT_TRUE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));

    // Ids are independent; killing one leaves the other.
    ASSERT_EQ(SetTimer(hwnd_, 8, 50, nullptr), 8u);
    EXPECT_TRUE(KillTimer(hwnd_, 7));
    EXPECT_FALSE(KillTimer(hwnd_, 7));
    EXPECT_EQ(GetTimerInterval(hwnd_, 7), 0u);
    fake_.clock.Advance(300);
    ASSERT_TRUE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.wParam, 8u);
    EXPECT_FALSE(PeekMessage(&m, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(Timers, PostedMessagesComeBeforeADueTimer) {
    ASSERT_EQ(SetTimer(hwnd_, 3, 10, nullptr), 3u);
    fake_.clock.Advance(10);
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 0, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
}

TEST_F(Timers, AHeldKeysRepeatsDoNotStarveATimer) {
    ASSERT_EQ(SetTimer(hwnd_, 4, 50, nullptr), 4u);
    // A handler slower than the key's repeat: each taken key finds the next
    // one queued already, so the queue is never empty.
    struct Step {
        DWORD advance;
        UINT expected;  // what the next take yields
    } const steps[] = {
        {0, WM_KEYDOWN},    // nothing is due
        {50, WM_KEYDOWN},   // due, but input goes first
        {49, WM_KEYDOWN},   // 99 ms: not yet a whole interval late
        {1, WM_TIMER},      // 100 ms: a whole interval late, before the key
        {0, WM_KEYDOWN},
        {60, WM_KEYDOWN},   // due again, not late
        {40, WM_TIMER},
    };
    MSG m;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(PostMessage(hwnd_, WM_KEYDOWN, 0x09, 0x400F0001));
        fake_.clock.Advance(steps[i].advance);
        ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, steps[i].expected);
    }
    // Private messages still come before a late timer; only input gives way.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    fake_.clock.Advance(200);
    ASSERT_TRUE(PostMessage(hwnd_, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
}

TEST_F(Timers, RefusedForWindowsOfOtherThreadsAndForIdZero) {
    EXPECT_EQ(SetTimer(hwnd_, 0, 10, nullptr), 0u);
    UINT_PTR from_thread = 1;
    std::thread other([&] { from_thread = SetTimer(hwnd_, 5, 10, nullptr); });
    other.join();
    EXPECT_EQ(from_thread, 0u);
    EXPECT_EQ(GetTimerInterval(hwnd_, 5), 0u);
}

TEST_F(Timers, DestroyingTheWindowEndsItsTimers) {
    ASSERT_EQ(SetTimer(hwnd_, 4, 10, nullptr), 4u);
    ASSERT_TRUE(DestroyWindow(hwnd_));
    fake_.clock.Advance(100);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_EQ(GetTimerInterval(hwnd_, 4), 0u);
}

TEST_F(Timers, AThreadTimerWithAProcedureRunsItThroughDispatch) {
    static int s_calls;
    static UINT_PTR s_id;
    s_calls = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND h, UINT msg, UINT_PTR timer, DWORD) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(msg, WM_TIMER);
        s_id = timer;
        ++s_calls;
    });
    ASSERT_NE(id, 0u);
    fake_.clock.Advance(20);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, HWND_THREAD_MESSAGES, WM_TIMER, WM_TIMER, PM_REMOVE));
    DispatchMessage(&m);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(s_id, id);
    // A forged WM_TIMER with a code pointer that is no timer's is not called.
    MSG forged = m;
    forged.wParam = id + 100;
    DispatchMessage(&forged);
    EXPECT_EQ(s_calls, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST(RealTimers, AWorkerThreadWaitingInGetMessageGetsItsTimer) {
    std::vector<UINT_PTR> ticks;
    std::thread worker([&] {
        const UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
        MSG m;
        while (ticks.size() < 3 && GetMessage(&m, nullptr, 0, 0) > 0)
            if (m.message == WM_TIMER) ticks.push_back(m.wParam);
        KillTimer(nullptr, id);
        EXPECT_EQ(ticks, (std::vector<UINT_PTR>{id, id, id}));
    });
    worker.join();
    EXPECT_EQ(ticks.size(), 3u);
}

TEST(RealTimers, AQtTimerWakesAWaitingGetMessage) {
    uitest::ensure_class(u"RealTimerWindow", [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return DefWindowProc(h, m, w, l);
    });
    HWND hwnd = CreateWindowEx(0, u"RealTimerWindow", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(SetTimer(hwnd, 2, 10, nullptr), 2u);
    MSG m;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GetMessage(&m, hwnd, WM_TIMER, WM_TIMER), 1);
        EXPECT_EQ(m.wParam, 2u);
    }
    DestroyWindow(hwnd);
}

}  // namespace

TEST_F(MessageQueue, AWaitForActivityEndsWhenAPostArrivesAndTakesNothing) {
    // The wait's limit is far beyond the test's time: only the post can end
    // it within the bound checked below. On the GUI thread and on a worker
    // with a queue of its own.
    constexpr DWORD kLimitMs = 600000;
    const auto started = std::chrono::steady_clock::now();
    std::thread poster([&] { EXPECT_TRUE(PostMessage(hwnd_, WM_USER + 3, 0, 0)); });
    WaitForQueueActivity(kLimitMs);
    poster.join();
    EXPECT_TRUE(HasPendingMessages()) << "the message stays for the caller's pump";
    uitest::drain();

    std::promise<DWORD> worker_id;
    std::atomic<bool> woke{false};
    std::thread worker([&] {
        MSG m;
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // the worker's queue exists from here
        worker_id.set_value(GetCurrentThreadId());
        WaitForQueueActivity(kLimitMs);
        woke = HasPendingMessages();
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    });
    EXPECT_TRUE(PostThreadMessage(worker_id.get_future().get(), WM_USER + 4, 0, 0));
    worker.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "a post ends the wait";

    // Nothing at all: the limit ends it.
    WaitForQueueActivity(1);
    EXPECT_FALSE(HasPendingMessages());
}

namespace {

// A worker waiting on its wake flag and its queue at once: the flag set by
// another thread wakes it (and is clear again), a posted message wakes it
// and stays queued, a message sent to one of its windows wakes it, and with
// neither the time-out ends the wait. On the GUI thread the wait refuses.
TEST_F(MessageQueue, AWorkerWaitsOnItsWakeFlagAndItsQueueAtOnce) {
    constexpr DWORD kLimitMs = 600000;
    std::promise<std::pair<DWORD, QueueWakeFlag*>> ready;
    std::vector<DWORD> results;
    std::atomic<int> phase{0};
    std::thread worker([&] {
        QueueWakeFlag flag;
        MSG m;
        ready.set_value({GetCurrentThreadId(), &flag});
        results.push_back(MsgWaitForWakeFlag(flag, kLimitMs));  // the flag
        results.push_back(MsgWaitForWakeFlag(flag, 0));         // cleared by the wait: time-out
        phase = 1;
        results.push_back(MsgWaitForWakeFlag(flag, kLimitMs));  // the post
        results.push_back(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message == WM_USER + 5 ? 1 : 0);
        results.push_back(MsgWaitForWakeFlag(flag, 5));         // nothing: time-out
    });
    auto [id, flag] = ready.get_future().get();
    flag->Set();
    while (phase.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(PostThreadMessage(id, WM_USER + 5, 0, 0));
    worker.join();
    const std::vector<DWORD> expected = {MSG_WAIT_FLAG, MSG_WAIT_TIMEOUT, MSG_WAIT_MESSAGE, 1, MSG_WAIT_TIMEOUT};
    EXPECT_EQ(results, expected);

    QueueWakeFlag gui_flag;
    EXPECT_EQ(MsgWaitForWakeFlag(gui_flag, 0), MSG_WAIT_FAILED) << "the GUI thread waits in Qt's loop";
}

}  // namespace
