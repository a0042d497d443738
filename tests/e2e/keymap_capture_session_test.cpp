// A VT session end to end: the terminal core, the connection manager with
// Telnet and the VT/HP layer, all real, against telnetd on 127.0.0.1.
//
// - With the screen capture running against vttest, the capture file,
//   decoded by the tests' reader, is whole, private to its owner and ends
//   with the screen the screen object showed last.
// - With F5 mapped to the function F1 in the VT set (as the key-map editor
//   does it), F5 through the VT key table sends ESC O P to the key-echo host.
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "support/capture_reader.h"

#include "platform/files.h"
#include "terminal/key_map_files.h"
#include "terminal/key_tables.h"
#include "terminal/keymap_editor.h"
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
        Reset_keymap_editor();
        Reset_key_map_files();
        Set_default_key_tables();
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

TEST_F(KeymapCaptureSession, F5MappedToF1InTheVtSetSendsSs3P) {
    // telnetd runs its program with no PATH: the interpreter is named here.
    const std::string wrapper = dir_.file("key_echo.sh");
    test_support::WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                              "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(wrapper, &error)) << error;
    ASSERT_TRUE(connect(host.port(), "keyecho", "VT220", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    // The host is up and reading once a plain key comes back (the first
    // may go while the option negotiation is still going on).
    ASSERT_TRUE(pass_until(
        [&] {
            if (host.Host_bytes().find("[78]") != std::string::npos) return true;
            type('x');
            return false;
        },
        HOST_LIMIT, QUIET_POLL_MS * 5))
        << "host so far: " << host.Host_bytes() << "; client sent: " << host.Client_bytes().size() << " bytes";

    // As the editor does on closing: F5 mapped with "VT" and "F1" chosen,
    // the working sets put into force.
    Keymap_begin_edit();
    Keymap_store_mapping(KEY_KIND_VT, 0x74, 0, 0x3B00);
    Keymap_apply_edit();
    ASSERT_EQ(Key_tables_vt._translateKey[0x74], 0x3B00u);
    type(static_cast<WORD>(Translate_virtual_key(0x74, 0)));
    // The host lists each read's bytes; a last "x" still on its way may
    // share a read with the key's, so the key's bytes end a read ("[78 1B 4F
    // 50]") rather than fill one.
    EXPECT_TRUE(pass_until([&] { return host.Host_bytes().find("1B 4F 50]") != std::string::npos; }, HOST_LIMIT,
                           QUIET_POLL_MS))
        << "host so far: " << host.Host_bytes();
}

}  // namespace
