// The external-control socket with a stand-in main window: requests reach
// the window by value, one connection holds one channel, its end closes the
// channel, notifications arrive without the window waiting, and malformed
// frames cut the connection while the socket goes on.
#include "platform/local_channel.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/external_control_server.h"
#include "shell/external_control.h"
#include "shell/external_control_protocol.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <poll.h>

namespace {

using test_support::TempDir;

// The view made from a literal leaves out its closing zero, so the terminator the protocol wants
// is added here.
std::u16string z(std::u16string_view text) { return std::u16string(text) + char16_t(0); }

// One connection to the socket, held from construction to destruction. Its calls block, and a
// reply needs the window to handle the request, so a test waits for replies inside with_pump.
class Client {
public:
    explicit Client(const std::string& folder) : fd_(LocalChannelConnect(folder, EXTERNAL_CONTROL_CHANNEL_NAME)) {}
    ~Client() { LocalChannelCloseConnection(fd_); }
    bool connected() const { return fd_ >= 0; }
    bool send_raw(const std::string& bytes) { return LocalChannelSend(fd_, bytes.data(), bytes.size(), 2000); }
    bool send(std::uint32_t channel, std::uint32_t argument, std::uint32_t command, const std::u16string& text = u"") {
        // The encoder's result is used without a check, so the text must be one it accepts, with
        // its terminator if it isn't empty. Bad frames go out through send_raw.
        return send_raw(*EncodeExtctlFrame({EXTCTL_REQUEST, channel, argument, command, text}));
    }
    // The next frame, or nothing when the connection ends or 5 s pass.
    std::optional<ExtctlFrame> next() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // Asked before reading, because one read can bring in several frames and the later
            // ones are already in the reader.
            if (auto f = ExtctlReaderNext(reader_)) return f;
            if (reader_.failed || std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // Waits 50 ms at a time so that the deadline is looked at even when nothing arrives.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const long n = LocalChannelReadSome(fd_, buffer, sizeof buffer);
            // A negative count ends the wait at once. A count of 0 feeds nothing and goes round
            // again until the deadline.
            if (n < 0) return std::nullopt;
            ExtctlReaderFeed(reader_, buffer, static_cast<std::size_t>(n));
        }
    }
    // Returns whatever frame comes next, which can be a notification when some are queued. Tests
    // that expect both use send and then sort the frames by kind.
    std::optional<ExtctlFrame> call(std::uint32_t channel, std::uint32_t argument, std::uint32_t command,
                                    const std::u16string& text = u"") {
        if (!send(channel, argument, command, text)) return std::nullopt;
        return next();
    }

private:
    int fd_;
    ExtctlReader reader_ = MakeExtctlReader(EXTCTL_ACCEPT_ANSWERS);
};

class ExternalControlServerTest : public ::testing::Test {
protected:
    // Registered messages get their numbers at run time, so the number is looked up here and can't
    // be a case label. The window procedure is where a request from the socket meets the channel
    // list, on the window's own thread.
    static LRESULT proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (FindRegisteredAppMessage(message) == REGISTERED_EXTERNAL_CONTROL)
            return OnExternalControlMessage(wparam, lparam);
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    void SetUp() override {
        // Comes first, since proc tells the messages apart by their registration.
        RegisterAppMessages();
        WNDCLASS c;
        c.lpfnWndProc = proc;
        c.lpszClassName = u"ExternalControlTestWindow";
        RegisterClass(&c);
        // A message-only window: it is never shown, yet messages can be posted and sent to it.
        window_ = CreateWindowEx(0, u"ExternalControlTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(StartExternalControl(dir_.path(), window_));
        // Starts from the services already bound and replaces two, so the rest keep working. The
        // numbers 1 and 4 differ, which lets a reply show which service it came from.
        ExternalControlServices s = External_control_services();
        s.current_session = [] { return 1; };
        s.session_count = [] { return 4; };
        Bind_external_control_services(s);
    }
    // The order matters: the socket stops while the window it reports to still exists, and a
    // window class can be unregistered only after its windows are gone.
    void TearDown() override {
        StopExternalControl();
        DestroyWindow(window_);
        UnregisterClass(u"ExternalControlTestWindow");
        ResetAppGlobalsForTesting();
    }
    // Runs `work` on another thread while this one handles the window's messages.
    template <typename Work>
    auto with_pump(Work work) {
        // The client needs a thread of its own: it blocks until the reply comes, and the reply
        // comes only once this thread has dispatched the request.
        auto result = std::async(std::launch::async, work);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The 2 ms wait also keeps the loop from spinning between messages. After 20 s the pumping
        // stops, and get() then waits for the work to finish through its own timeouts.
        while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        }
        return result.get();
    }
    // Handles messages until `done` holds (at most 5 s).
    template <typename Done>
    bool pump_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
            std::this_thread::yield();
        }
        return true;
    }

    TempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(ExternalControlServerTest, OneConnectionOpensUsesAndClosesItsChannel) {
    const auto answers = with_pump([&] {
        Client c(dir_.path());
        std::vector<std::string> out;
        // Shortens a reply to its first number and text length. "1001 8" is channel 1001 with the
        // seven characters of "7.3.299" and a terminator; "none" means no frame came.
        auto note = [&](const std::optional<ExtctlFrame>& f) {
            out.push_back(f ? std::to_string(f->first) + " " + std::to_string(f->text.size()) : "none");
        };
        note(c.call(0, 1, 0));
        note(c.call(1001, 0, 2));
        note(c.call(0, 1, 0));        // a second channel on the same connection
        note(c.call(1002, 0, 0));     // another connection's channel
        note(c.call(1001, 0, 1));
        note(c.call(1001, 0, 0));     // closed
        note(c.call(0, 1, 0));        // opens again
        return out;
    });
    // "0 2" is success with session "1" and its terminator. The second open and the foreign
    // channel both give "0 0", and the last open gets 1002 because a closed channel's number isn't
    // used again.
    EXPECT_EQ(answers, (std::vector<std::string>{"1001 8", "0 2", "0 0", "0 0", "0 0", "0 0", "1002 8"}));
}

TEST_F(ExternalControlServerTest, TheEndOfAConnectionClosesItsChannel) {
    // The client is destroyed when the lambda returns, so the connection has already ended when
    // with_pump comes back, and no close command was sent.
    with_pump([&] {
        Client c(dir_.path());
        return c.call(0, 1, 0).has_value();
    });
    // The close reaches the list through the window's messages, so they have to be handled until
    // the channel is gone.
    EXPECT_TRUE(pump_until([] { return External_control_list().channels.empty(); }));
    EXPECT_FALSE(HasExternalControlClients());
}

TEST_F(ExternalControlServerTest, NotificationsReachTheClientWithoutWaiting) {
    Client c(dir_.path());
    ASSERT_TRUE(c.connected());
    const auto opened = with_pump([&] { return c.call(0, 1, 0); });
    ASSERT_TRUE(opened);
    // Command 7 with "1" asks for connection notifications; a new channel gets none until it does.
    ASSERT_TRUE(with_pump([&] { return c.call(opened->first, 0, 7, z(u"1")); }));
    ExternalControlServices s = External_control_services();
    s.connected_profile_name = [](int) { return std::u16string(u"HOST"); };
    Bind_external_control_services(s);
    ExternalControlNotifyConnection(External_control_list(), 2, true);
    // Read on the window's own thread with no pumping, so this would time out if delivery needed
    // the window to handle a message.
    const auto notice = c.next();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, EXTCTL_NOTIFICATION);
    EXPECT_EQ(notice->first, opened->first);
    EXPECT_EQ(notice->second, EXTCTL_NOTIFY_CONNECTION);
    // Session 2, connected 1, name HOST. The count of 9 leaves out the literal's own closing zero,
    // as no empty text follows here.
    EXPECT_EQ(notice->text, std::u16string(u"2\0" u"1\0" u"HOST\0", 9));
}

TEST_F(ExternalControlServerTest, AClientThatDoesNotReadLosesNotificationsAndTheWindowNeverWaits) {
    Client c(dir_.path());
    const auto opened = with_pump([&] { return c.call(0, 1, 0); });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(with_pump([&] { return c.call(opened->first, 0, 19, z(u"1")); }));
    // At two bytes a character one notification is about 18,000 bytes, so the 200 below come to
    // some 3.6 million while nobody reads.
    const std::string scan(9000, 'S');
    // Far more than the socket and the queue hold: each call returns at once.
    for (int i = 0; i < 200; ++i) ExternalControlNotifyScanData(External_control_list(), 0, 1, scan.c_str(), -1);
    // Lost notifications cost the client nothing else: its channel stays open.
    EXPECT_EQ(External_control_list().channels.size(), 1u);
    // The client reads again: notifications come, then its reply.
    int notices = 0;
    const auto reply = with_pump([&] {
        // Sent on its own and not through call, because the frames that were queued earlier come
        // before this reply.
        c.send(opened->first, 0, 2);
        for (;;) {
            auto f = c.next();
            if (!f || f->kind == EXTCTL_REPLY) return f;
            ++notices;
        }
    });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, z(u"1"));
    EXPECT_GT(notices, 0);
    // Between 1 and 199 arrived, so the queue kept some and dropped the others.
    EXPECT_LT(notices, 200);
}

TEST_F(ExternalControlServerTest, MalformedFramesCutTheConnectionAndTheSocketGoesOn) {
    // These are 17 of the header's 21 bytes: magic, kind 1 and three zero numbers. Each case that
    // uses them adds the four length bytes, low byte first, so 22 4E is 0x4E22, or 20,002.
    const std::string header = std::string("KXC1") + '\x01' + std::string(12, '\0');
    const std::string cases[] = {
        header + std::string("\x22\x4E\x00\x00", 4),                      // 20,002 bytes
        header + std::string("\x03\x00\x00\x00", 4) + "a\0b",             // odd byte count
        header + std::string("\x04\x00\x00\x00", 4) + std::string("a\0b\0", 4),  // no terminator
        "GET / HTTP/1.0\r\n\r\n",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        Client c(dir_.path());
        // Goes round the encoder, which would refuse to build such frames.
        ASSERT_TRUE(c.send_raw(bytes));
        EXPECT_FALSE(with_pump([&] { return c.next(); }));  // closed without a reply
    }
    // A fresh connection opens a channel after four others were cut, so the listener has outlived
    // them.
    const auto reply = with_pump([&] {
        Client c(dir_.path());
        return c.call(0, 1, 0);
    });
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->first, EXTCTL_FIRST_CHANNEL_ID);
}

}  // namespace
