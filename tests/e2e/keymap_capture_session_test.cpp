// A VT session end to end with the screen capture running: the terminal
// core, the connection manager with Telnet and the VT/HP layer, all real,
// against vttest served by telnetd on 127.0.0.1. The capture file, decoded
// by the tests' reader, is whole, private to its owner and ends with the
// screen the screen object showed last.
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "support/capture_reader.h"

#include "platform/files.h"
#include "terminal/screen_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* VTTEST_PATH = "/usr/bin/vttest";
constexpr int ROWS = 24;
constexpr int COLUMNS = 80;
constexpr auto HOST_LIMIT = std::chrono::seconds(10);
constexpr int QUIET_POLL_MS = 100;
// Ends vttest's first menu and its first cursor-movement screen.
constexpr const char* MENU_END = "Enter choice number (0 - 12): ";
constexpr const char* FIRST_CURSOR_SCREEN_END = "Push <RETURN>";

class KeymapCaptureSession : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        start_core(ROWS, COLUMNS);
    }
    void TearDown() override {
        SetScreenCapture(nullptr);
        loopback_core::LoopbackCoreTest::TearDown();
    }
    bool show_screen_ending_with(hosts::TelnetHost& host, const char* text) {
        const bool sent = pass_until(
            [&] { return host.Host_bytes().find(text) != std::string::npos || host.Host_closed(); }, HOST_LIMIT,
            QUIET_POLL_MS);
        if (!sent) return false;
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return host.Host_bytes().find(text) != std::string::npos;
    }
    static void type(WORD key) { Core().Handle_session_key(Current_session, key); }
};

std::vector<BYTE> file_bytes(const std::string& path) {
    const std::string s = test_support::ReadFileBytes(path);
    return std::vector<BYTE>(s.begin(), s.end());
}

TEST_F(KeymapCaptureSession, CapturedVttestScreensDecodeToTheRowsShown) {
    if (::access(VTTEST_PATH, X_OK) != 0) GTEST_SKIP() << VTTEST_PATH << " not installed";
    const std::string path = dir_.file("vttest.cap");
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path));
    SetScreenCapture(&capture);

    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(VTTEST_PATH, &error)) << error;
    ASSERT_TRUE(connect(host.port(), "vttest", "VT220", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(show_screen_ending_with(host, MENU_END));
    const std::vector<std::string> menu = ScreenText(*screen_);
    type('1');
    type('\r');
    ASSERT_TRUE(show_screen_ending_with(host, FIRST_CURSOR_SCREEN_END));
    const std::vector<std::string> cursor_screen = ScreenText(*screen_);
    SetScreenCapture(nullptr);
    capture.Close();

    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::printf("capture of the vttest session: %lld bytes\n", static_cast<long long>(info.st_size));

    const auto sessions = capture_reader::CaptureReader(file_bytes(path)).read();
    ASSERT_TRUE(sessions) << "the file is not whole";
    ASSERT_EQ(sessions->size(), 1u);
    const capture_reader::CapturedSession& records = sessions->front();
    ASSERT_FALSE(records.empty());
    // Every record is of the session's size, and the last one holds the
    // screen shown last.
    for (const capture_reader::CapturedRecord& r : records) {
        EXPECT_EQ(r.rows, ROWS);
        EXPECT_EQ(r.columns, COLUMNS);
    }
    EXPECT_NE(records.back().screen, menu);
    EXPECT_EQ(records.back().screen, cursor_screen);
}

}  // namespace
