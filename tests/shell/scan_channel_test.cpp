// The scan channel: a frame from another program of this user reaches the
// scan entry through the window's registered scan-data message; claims past
// the block's room, cut frames and other users' senders are refused, and a
// background scan without its flag is ignored while the scanner is paused.
#include "devices/scanner_extension.h"
#include "platform/local_channel.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "session/device_port.h"
#include "session/session_modules.h"
#include "shell/app/app_globals.h"
#include "shell/app/scan_channel.h"
#include "shell/scan_channel_protocol.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::TempDir;

// One call of the scan entry. The bytes are copied out by length, so a zero byte inside a scan
// survives.
struct Scan {
    std::string data;
    int code;
};
// Shared by the fake scan entry and the tests. SetUp empties it, so counts start from zero in each
// test.
std::vector<Scan> scans;

// Takes only the registered scan-data message and returns its answer to the sender. The number is
// looked up at run time, so RegisterAppMessages has to run first.
LRESULT proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (FindRegisteredAppMessage(message) == REGISTERED_SCAN_DATA) return ReadSharedScanData(wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Builds a frame by hand, not with EncodeScanFrame, so that it can be wrong. The claimed length is
// written as given and need not match the data: a claim of 10 may be followed by five bytes.
std::string frame_bytes(std::uint32_t code, std::uint32_t wparam, std::uint32_t claimed, const std::string& data) {
    std::string out = "KSD1";
    // Three 32-bit numbers go out low byte first. 0x132 becomes 32 01 00 00, and with the
    // four-letter mark the header is 16 bytes.
    for (std::uint32_t v : {code, wparam, claimed})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out + data;
}

class ScanChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAppMessages();
        scans.clear();
        g_bScannerPausedInBackground = false;
        Devices().ProcessScanData = [](const char* data, int length, int code) {
            scans.push_back({std::string(data, static_cast<std::size_t>(length)), code});
        };
        WNDCLASS c;
        c.lpfnWndProc = proc;
        c.lpszClassName = u"ScanChannelTestWindow";
        RegisterClass(&c);
        // A message-only window is enough, since nothing is drawn. It must exist before the server
        // starts, because the server is given its handle.
        window_ = CreateWindowEx(0, u"ScanChannelTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(server_.Start(dir_.path(), window_));
    }
    void TearDown() override {
        // The server stops first, so it cannot send to a window that is already destroyed.
        server_.Stop();
        DestroyWindow(window_);
        UnregisterClass(u"ScanChannelTestWindow");
        ResetAppGlobalsForTesting();
        g_bScannerPausedInBackground = false;
        Reset_ports();
    }

    // Runs the work on a second thread while this one dispatches messages. The window belongs to
    // this thread, so a sender waiting here for its answer would block the very thread that has to
    // give it.
    template <typename Work>
    auto with_pump(Work work) {
        auto result = std::async(std::launch::async, work);
        // The limit ends the pumping only; the get below still waits until the work has returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        }
        return result.get();
    }

    // Sends raw bytes (then ends the sending half) and returns the answer,
    // or -1 when none came.
    long send_raw(const std::string& bytes) {
        return with_pump([&]() -> long {
            const int fd = LocalChannelConnect(dir_.path(), SCAN_CHANNEL_NAME);
            // A failed connection has its own number, so it cannot pass for a refusal, which is 0
            // or -1.
            if (fd < 0) return -2;
            LocalChannelSend(fd, bytes.data(), bytes.size(), 5000);
            ::shutdown(fd, SHUT_WR);
            unsigned char reply[SCAN_REPLY_SIZE];
            const bool got = LocalChannelRead(fd, reply, sizeof reply, 10000);
            LocalChannelCloseConnection(fd);
            return got ? static_cast<long>(DecodeScanReply(reply)) : -1;
        });
    }

    TempDir dir_;
    HWND window_ = nullptr;
    CScanChannelServer server_;
};

TEST_F(ScanChannelTest, ValidFrameReachesTheScanEntry) {
    // The length is given because the literal holds a zero byte: without it the string would end
    // after "0360". The space keeps the following digits out of the octal escape.
    const std::string data("0360\0 0291452", 13);
    const auto answer = with_pump([&] { return SendScanToProgram(dir_.path(), 0x32, 0, data, 5000); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 1u);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].data, data);
    EXPECT_EQ(scans[0].code, 0x32);
}

TEST_F(ScanChannelTest, RefusedFramesLeaveTheChannelWorking) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Each row breaks one rule. The 4,089 bytes really are sent, so the size is refused and not a
    // shortage. The 20 letters are longer than a header, so the mark is what fails. The low byte
    // of 0x132 is the good code 0x32, so dropping the high bits would let it through.
    const Row rows[] = {
        {"a claim of 4,089 bytes", frame_bytes(0x32, 1, 4089, std::string(4089, '1'))},
        {"a cut frame", frame_bytes(0x32, 1, 10, "12345")},
        {"a cut header", std::string("KSD1\x32\0", 6)},
        {"not a scan frame", std::string(20, 'x')},
        {"a code past 255", frame_bytes(0x132, 1, 1, "1")},
        {"no data", frame_bytes(0x32, 1, 0, "")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scans.clear();
        const long answer = send_raw(row.bytes);
        // A refusal may be an answer of 0 or a closed connection without one.
        EXPECT_TRUE(answer == 0 || answer == -1) << answer;
        EXPECT_TRUE(scans.empty());
    }
    // The block's full room is taken.
    const std::string largest(SCAN_FRAME_DATA_LIMIT, '7');
    // The same server has by now refused six frames, so this also shows that none of them left it
    // stuck.
    EXPECT_EQ(send_raw(frame_bytes(0x37, 0, SCAN_FRAME_DATA_LIMIT, largest)), 1);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].data.size(), SCAN_FRAME_DATA_LIMIT);
}

TEST_F(ScanChannelTest, BackgroundFlagWhileTheScannerIsPaused) {
    g_bScannerPausedInBackground = true;
    // The second number of the frame is the background flag: 0 is refused while paused, 1 passes,
    // and after the pause 0 passes again.
    EXPECT_EQ(send_raw(frame_bytes(0x37, 0, 3, "123")), 0);
    EXPECT_TRUE(scans.empty());
    EXPECT_EQ(send_raw(frame_bytes(0x37, 1, 3, "456")), 1);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].data, "456");
    g_bScannerPausedInBackground = false;
    EXPECT_EQ(send_raw(frame_bytes(0x37, 0, 3, "789")), 1);
    EXPECT_EQ(scans.size(), 2u);
}

// Even with the folder and socket opened to everyone, the peer check turns
// another user's sender away.
TEST_F(ScanChannelTest, AnotherUsersSenderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a sender as another user";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    // Connecting needs write permission on the socket. Without this the child would stop at
    // connect with code 5 and the peer check would not be reached.
    ASSERT_EQ(::chmod(dir_.file(SCAN_CHANNEL_NAME).c_str(), 0777), 0);
    const std::string bytes = frame_bytes(0x37, 1, 3, "999");
    const int status = with_pump([&] {
        // The child gets only the calling thread, so no server runs in it. It leaves through
        // _exit, which skips the parent's test clean-up.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first, because after giving up root the process may no longer change
            // it. Codes 3 to 5 mark a failed preparation, apart from 0 for no answer and 1 for an
            // answer.
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = dir_.file(SCAN_CHANNEL_NAME);
            // The terminating zero must fit too, hence >= and the size plus one in the copy.
            if (path.size() >= sizeof address.sun_path) ::_exit(4);
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(5);
            // The server may already have closed the connection. Without MSG_NOSIGNAL a SIGPIPE
            // would kill the child and it would have no exit code.
            [[maybe_unused]] const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            unsigned char reply[4];
            // An answer would mean the frame was read.
            ::_exit(::recv(fd, reply, sizeof reply, MSG_WAITALL) == 4 ? 1 : 0);
        }
        int s = 0;
        ::waitpid(child, &s, 0);
        return s;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(scans.empty());
}

TEST(ScanFrameCodec, GoldenBytesRoundTripAndEveryPrefixRefused) {
    ScanFrame frame;
    frame.code = 0x35;
    frame.wparam = 1;
    frame.data = "0036000291452";
    const auto bytes = EncodeScanFrame(frame);
    ASSERT_TRUE(bytes);
    // The explicit 16 keeps the zero bytes of the header. The last number, 0x0D, is the 13
    // characters of data.
    EXPECT_EQ(*bytes, std::string("KSD1\x35\0\0\0\x01\0\0\0\x0D\0\0\0", 16) + "0036000291452");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    const auto back = DecodeScanFrame(p, bytes->size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, frame.code);
    EXPECT_EQ(back->wparam, frame.wparam);
    EXPECT_EQ(back->data, frame.data);
    // Tries all lengths from 0 to 28 of the 29 bytes, so a cut in the mark, in a number or in the
    // data is refused alike.
    for (std::size_t n = 0; n < bytes->size(); ++n) {
        std::string prefix = bytes->substr(0, n);
        EXPECT_FALSE(DecodeScanFrame(reinterpret_cast<const unsigned char*>(prefix.data()), n)) << n;
    }
    std::string longer = *bytes + "x";
    ScanFrameError error = ScanFrameError::none;
    EXPECT_FALSE(DecodeScanFrame(reinterpret_cast<const unsigned char*>(longer.data()), longer.size(), &error));
    EXPECT_EQ(error, ScanFrameError::trailing_bytes);
    // One byte past the limit: the encoder refuses it as well, not just the receiving side.
    frame.data.assign(SCAN_FRAME_DATA_LIMIT + 1, '1');
    EXPECT_FALSE(EncodeScanFrame(frame));
}

}  // namespace
