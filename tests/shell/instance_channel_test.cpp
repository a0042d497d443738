// The start-up lock and the instance channel: a second holder waits and
// times out, stores in separate folders never meet, requests reach the main
// window by value and garbage is cut off without stopping the channel.
#include "platform/local_channel.h"
#include "platform/named_lock.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "session/main_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/instance_channel.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using test_support::TempDir;

// Two lock objects in one process must shut each other out just as two programs would.
TEST(NamedLockTest, SecondHolderTimesOutUntilTheFirstReleases) {
    TempDir dir;
    CNamedLock first, second;
    ASSERT_TRUE(first.Open(dir.path(), u"Tarnwick Telnet Initialization Mutex"));
    ASSERT_TRUE(second.Open(dir.path(), u"Tarnwick Telnet Initialization Mutex"));
    // The file name is made from the lock's name: spaces become underscores and ".lock" is added.
    EXPECT_EQ(first.Path(), dir.file("Tarnwick_Telnet_Initialization_Mutex.lock"));
    ASSERT_TRUE(first.Acquire(0));
    EXPECT_FALSE(second.Acquire(60));
    first.Release();
    // A wait of 0 is enough here, so the release takes effect at once.
    EXPECT_TRUE(second.Acquire(0));
    struct stat st{};
    ASSERT_EQ(::stat(first.Path().c_str(), &st), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedLockTest, LocksOfSeparateFoldersAreSeparate) {
    TempDir one, two;
    CNamedLock a, b;
    ASSERT_TRUE(a.Open(one.path(), u"lock"));
    // None of these three nested folders exists yet; Open has to make them.
    ASSERT_TRUE(b.Open(two.path() + "/made/on/demand", u"lock"));
    EXPECT_TRUE(a.Acquire(0));
    EXPECT_TRUE(b.Acquire(0));
}

TEST(NamedLockTest, ClosingReleases) {
    TempDir dir;
    CNamedLock a, b;
    ASSERT_TRUE(a.Open(dir.path(), u"x"));
    ASSERT_TRUE(b.Open(dir.path(), u"x"));
    ASSERT_TRUE(a.Acquire(0));
    // Closed without Release, so Close itself has to give the lock up.
    a.Close();
    EXPECT_TRUE(b.Acquire(0));
}

TEST(LocalChannelTest, ListenerIsNotTakenOverAndStaleFilesAreReplaced) {
    TempDir dir;
    const int first = LocalChannelListen(dir.path(), "c.sock");
    ASSERT_GE(first, 0);
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("c.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first listener is still alive, so its socket file must not be treated as stale and
    // replaced.
    EXPECT_LT(LocalChannelListen(dir.path(), "c.sock"), 0);
    // A listener that ended without removing its file leaves a stale socket.
    ::close(first);
    const int again = LocalChannelListen(dir.path(), "c.sock");
    EXPECT_GE(again, 0);
    LocalChannelClose(again, dir.path(), "c.sock");
    // LocalChannelClose removes the socket file as well, unlike the bare close above, which left
    // it for the next listener to replace.
    EXPECT_NE(::stat(dir.file("c.sock").c_str(), &st), 0);
    // A file that is not a socket is never removed.
    test_support::WriteFileBytes(dir.file("c.sock"), "data");
    // The name is taken by an ordinary file, so listening has to fail, and the content check below
    // shows that the file was left alone.
    EXPECT_LT(LocalChannelListen(dir.path(), "c.sock"), 0);
    EXPECT_EQ(test_support::ReadFileBytes(dir.file("c.sock")), "data");
}

// Regression: a path too long for a socket address became an abstract name,
// which another user could bind first and so stop the channel. The name the
// old rule gave is taken here first; the channel still works.
TEST(LocalChannelTest, LongFoldersUseASocketFileInThePrivateRuntimeFolder) {
    TempDir dir;
    // The last part alone has 120 characters, more than the 108 bytes of sun_path on Linux, so the
    // full path cannot fit however short the temporary folder is.
    const std::string deep = dir.path() + "/" + std::string(120, 'd');
    ::mkdir(deep.c_str(), 0700);
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un taken{};
    taken.sun_family = AF_UNIX;
    // Enough for the longest name: 8 characters of prefix, up to 20 digits, a dash and 16 hex
    // digits make 45.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "kelvara-%lu-%016zx", static_cast<unsigned long>(::getuid()),
                                std::hash<std::string>{}(deep + "/c.sock"));
    // Copied from the second byte on. The first stays zero, which is what marks an abstract name.
    // Such a name has no end mark, so the length given to bind counts exactly that zero byte and
    // the n characters.
    std::memcpy(taken.sun_path + 1, text, static_cast<std::size_t>(n));
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&taken),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)),
              0);
    ASSERT_EQ(::listen(squatter, 1), 0);
    const int listener = LocalChannelListen(deep, "c.sock");
    ASSERT_GE(listener, 0);
    const int client = LocalChannelConnect(deep, "c.sock");
    ASSERT_GE(client, 0);
    const int server = LocalChannelAccept(listener, 1000);
    ASSERT_GE(server, 0);
    // Both ends live in this process, so the peer's user is our own.
    EXPECT_EQ(LocalChannelPeerUid(server), static_cast<long>(::getuid()));
    // The same socket name under the parent folder must reach nothing: the replacement path still
    // depends on the whole folder.
    EXPECT_LT(LocalChannelConnect(dir.path(), "c.sock"), 0);
    LocalChannelCloseConnection(server);
    LocalChannelCloseConnection(client);
    LocalChannelClose(listener, deep, "c.sock");
    ::close(squatter);
}

// The listeners sleep in this wait (no time slices): a connection ends it
// with the connection, the owner's wake with -1, and the wake stays set so
// a later wait ends at once as well.
TEST(LocalChannelTest, AcceptOrWakeEndsOnAConnectionOrOnTheWake) {
    TempDir dir;
    const int listener = LocalChannelListen(dir.path(), "w.sock");
    ASSERT_GE(listener, 0);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    // The wait below blocks this thread, so the connection has to come from another one.
    std::thread client_thread([&] {
        const int client = LocalChannelConnect(dir.path(), "w.sock");
        if (client >= 0) LocalChannelCloseConnection(client);
    });
    const int server = LocalChannelAcceptOrWake(listener, wake);
    client_thread.join();
    EXPECT_GE(server, 0);
    LocalChannelCloseConnection(server);

    std::thread waker([&] {
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    // Nobody reads the eventfd, so its count stays at 1 and it remains readable. The wait must
    // only look at it: reading it would use up the wake, and the call after the join would sleep
    // for good.
    EXPECT_EQ(LocalChannelAcceptOrWake(listener, wake), -1);
    waker.join();
    EXPECT_EQ(LocalChannelAcceptOrWake(listener, wake), -1);
    ::close(wake);
    LocalChannelClose(listener, dir.path(), "w.sock");
}

// A message-only window stands for the main window; the test thread pumps
// its messages while a client thread talks to the channel.
class InstanceServerTest : public ::testing::Test {
protected:
    // Stands in for the main window's procedure. Each kind of message gets an answer of its own,
    // so a test can tell from the reply which branch was reached.
    static LRESULT proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_KELVARACE_PROBE) return KELVARA_PROBE_ANSWER;
        if (message == WM_KELVARACE_TERMINATE) {
            terminates_.push_back(wparam);
            return 0;
        }
        // Registered numbers are known only at run time, so they are looked up and compared by
        // index.
        const int index = FindRegisteredAppMessage(message);
        if (index == REGISTERED_DISPLAY_MESSAGE) {
            const auto* lines = reinterpret_cast<const DisplayMessageLines*>(lparam);
            // The text is copied into strings, so the tests can look at it after the call has
            // ended. A null line is kept as "(none)" to show that it was absent and not empty.
            for (const char* line : lines->line) display_.push_back(line ? line : "(none)");
            return 77;
        }
        // Scan data would be answered with the sum as well. A request of 40 and 2 that got through
        // would give 42, so the 0 expected by the refusal test cannot come from here.
        if (index == REGISTERED_DEVICE_MANAGEMENT || index == REGISTERED_SCAN_DATA)
            return static_cast<LRESULT>(wparam + lparam);
        return DefWindowProc(hwnd, message, wparam, lparam);
    }

    void SetUp() override {
        // Has to come before any request, because proc recognises the registered messages by the
        // numbers this call stores.
        RegisterAppMessages();
        terminates_.clear();
        display_.clear();
        WNDCLASS c;
        c.lpfnWndProc = proc;
        c.lpszClassName = u"InstanceServerTestWindow";
        RegisterClass(&c);
        window_ = CreateWindowEx(0, u"InstanceServerTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
        ASSERT_NE(window_, nullptr);
        // Started last, since the server needs a window to pass its requests to.
        ASSERT_TRUE(server_.Start(dir_.path(), window_));
    }
    void TearDown() override {
        // Stopped before the window goes, so no request can be passed on to a destroyed window.
        server_.Stop();
        DestroyWindow(window_);
        UnregisterClass(u"InstanceServerTestWindow");
        ResetAppGlobalsForTesting();
    }

    // Runs `work` on another thread while this one handles the window's messages.
    template <typename Work>
    auto with_pump(Work work) {
        // The request needs the window's answer, and the window belongs to this thread. Sending
        // from here would block the very thread that has to handle the message.
        auto result = std::async(std::launch::async, work);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        }
        // The deadline ends only the pumping; get still waits for the work to return. The requests
        // carry time limits of their own, shorter than the 20 seconds, so they normally finish
        // first.
        return result.get();
    }

    TempDir dir_;
    HWND window_ = nullptr;
    CInstanceServer server_;
    // Static because proc is a plain function pointer without a test object. SetUp empties both
    // lists so that nothing is carried over from the test before.
    static std::vector<WPARAM> terminates_;
    static std::vector<std::string> display_;
};

std::vector<WPARAM> InstanceServerTest::terminates_;
std::vector<std::string> InstanceServerTest::display_;

TEST_F(InstanceServerTest, ProbeIsAnsweredByTheWindow) {
    const auto answer = with_pump([&] { return SendInstanceRequest(dir_.path(), {INSTANCE_PROBE, 0, 0, {}}, 5000); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, KELVARA_PROBE_ANSWER);
}

TEST_F(InstanceServerTest, TerminateIsPosted) {
    const auto answer = with_pump([&] { return SendInstanceRequest(dir_.path(), {INSTANCE_TERMINATE, 1, 0, {}}, 5000); });
    ASSERT_TRUE(answer);
    // The answer does not wait for a posted message to be handled, so it may still be in the queue
    // when with_pump returns. It is drained here before the list is checked.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    EXPECT_EQ(terminates_, std::vector<WPARAM>{1});
}

TEST_F(InstanceServerTest, DisplayMessageLinesArriveByValue) {
    const auto answer = with_pump([&] {
        return SendInstanceRequest(dir_.path(), {INSTANCE_REGISTERED_FIRST + REGISTERED_DISPLAY_MESSAGE, 0, 0, {"one", "t\r\nwo"}},
                                   5000);
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 77u);
    // Each control character arrives as a question mark, so "\r\n" becomes two. The two lines that
    // were not sent reach the window as null pointers.
    EXPECT_EQ(display_, (std::vector<std::string>{"one", "t??wo", "(none)", "(none)"}));
}

TEST_F(InstanceServerTest, NumbersArePassedAsNumbers) {
    const auto answer = with_pump([&] {
        return SendInstanceRequest(dir_.path(), {INSTANCE_REGISTERED_FIRST + REGISTERED_DEVICE_MANAGEMENT, 40, 2, {}},
                                   5000);
    });
    ASSERT_TRUE(answer);
    // The procedure adds both numbers, 40 + 2, so the sum shows that neither was lost on the way.
    EXPECT_EQ(*answer, 42u);
}

// The scan-data message carries a record's address in lParam: a number from
// another program must never reach the window as one.
TEST_F(InstanceServerTest, ScanDataMessageIsRefused) {
    const auto answer = with_pump([&] {
        return SendInstanceRequest(dir_.path(), {INSTANCE_REGISTERED_FIRST + REGISTERED_SCAN_DATA, 40, 2, {}}, 5000);
    });
    ASSERT_TRUE(answer);
    // The client still gets a reply, but it is 0 and not the 42 the window would have given.
    EXPECT_EQ(*answer, 0u);
}

TEST_F(InstanceServerTest, GarbageIsCutOffAndTheChannelGoesOn) {
    const int fd = LocalChannelConnect(dir_.path(), INSTANCE_CHANNEL_NAME);
    ASSERT_GE(fd, 0);
    const std::string garbage(40, '\xFF');
    ASSERT_TRUE(LocalChannelSend(fd, garbage.data(), garbage.size(), 1000));
    char reply[4];
    EXPECT_FALSE(LocalChannelRead(fd, reply, sizeof reply, 5000));  // closed without an answer
    LocalChannelCloseConnection(fd);
    // A new connection after the bad one: the server must have dropped only that client and gone
    // back to accepting.
    const auto answer = with_pump([&] { return SendInstanceRequest(dir_.path(), {INSTANCE_PROBE, 0, 0, {}}, 5000); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, KELVARA_PROBE_ANSWER);
}

TEST_F(InstanceServerTest, NoProgramInAnotherFolder) {
    TempDir other;
    // A server is running for dir_, but the folder selects the channel, so a request for another
    // folder finds nobody and comes back empty. No pump is needed, as no window takes part.
    EXPECT_FALSE(SendInstanceRequest(other.path(), {INSTANCE_PROBE, 0, 0, {}}, 1000));
}

}  // namespace
