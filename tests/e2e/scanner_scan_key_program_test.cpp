// The real program with the stand-in scanner module on an X server of the
// test's own, a VT session to the key-echo host: the scanner's scan key (F12
// here, the first of the module's scan-key list) pressed and released through
// the X server starts and stops the module's read and never reaches the
// host, while an ordinary key typed after it does.
#include "tool_runs.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::spawn;

// VK_F12: the key xdotool presses as "F12".
constexpr int SCAN_KEY = 0x7B;

class ScannerScanKeyProgramTest : public x_server_run::XServerTest {
protected:
    std::string screen_rows(const std::string& home) { return tool_runs::screen_rows(dir_, home); }
    scripts_run::Result feed(const std::string& home, const std::vector<std::string>& request) {
        return tool_runs::devfeed(dir_, home, "kvscan", request);
    }
    // Each check asks the running program (its screen through extctl, which
    // waits for the program's socket, or the stand-in module), so the wait
    // follows the program's answers.
    bool wait_until(const std::function<bool()>& check) {
        const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
        while (std::chrono::steady_clock::now() < deadline)
            if (check()) return true;
        return false;
    }
};

TEST_F(ScannerScanKeyProgramTest, TheScanKeyStartsAndStopsTheReadAndIsTakenFromTheKeyboard) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    const std::string wrapper = dir_.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    const Install install = make_install(dir_, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    const std::string home = dir_.file("home");
    Child program;
    program.pid = spawn({install.folder + "/kelvara", "/profile", install.profile},
                        {"KELVARA_HOME=" + home, "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_,
                         "KVSTANDIN_VALUES=nothread=1;scan_key=" + std::to_string(SCAN_KEY)},
                        dir_.file("kelvara.out"));
    ASSERT_TRUE(wait_until([&] {
        return screen_rows(home).find("KEY ECHO READY") != std::string::npos &&
               feed(home, {"state", "0"}).status == 0;
    })) << ReadFileBytes(dir_.file("kelvara.out"));
    ASSERT_TRUE(focus(program));
    feed(home, {"calls"});

    ASSERT_TRUE(xdotool({"keydown", "F12"}));
    std::string calls;
    EXPECT_TRUE(wait_until([&] {
        calls += feed(home, {"calls"}).output;
        return calls.find("read started") != std::string::npos;
    })) << calls;
    EXPECT_EQ(calls.find("read stopped"), std::string::npos) << "the read lasts while the key is held";
    ASSERT_TRUE(xdotool({"keyup", "F12"}));
    EXPECT_TRUE(wait_until([&] {
        calls += feed(home, {"calls"}).output;
        return calls.find("read stopped") != std::string::npos;
    })) << calls;
    EXPECT_EQ(x_server_run::count_of(calls, "ScanKeyPressed"), 1u) << calls;
    EXPECT_EQ(x_server_run::count_of(calls, "ScanKeyReleased"), 1u) << calls;

    // An ordinary key after it reaches the host; the scan key did not (F12
    // would have come back as its escape sequence, 1B 5B 32 34 7E).
    ASSERT_TRUE(type("x"));
    std::string rows;
    EXPECT_TRUE(wait_until([&] {
        rows = screen_rows(home);
        return rows.find("[78]") != std::string::npos;
    })) << rows;
    EXPECT_EQ(rows.find("[1B 5B 32 34 7E]"), std::string::npos) << rows;
    screenshot("scanner_scan_key.png");
    program.stop();
}

}  // namespace
