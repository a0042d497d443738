// The real program with the stand-in scanner module on an X server of the
// test's own (Xvfb), a VT session to the key-echo host and a 10 s scan
// interval: a scan waiting in the interval queue when another client takes
// the focus (the program's foreground check pauses the scanner, and the
// queue's wake-up meets the pause) reaches the host once the program is in
// front again, in order with the scans before and after it, each once. The
// interval leaves the focus change ten seconds to happen while the scan waits.
#include "scripts_run.h"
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

const std::string EXTCTL = BIN_DIR + "/extctl";
const std::string DEVFEED = BIN_DIR + "/devfeed";

int run_x_tool(const std::vector<std::string>& args, const std::string& display, const std::string& out) {
    const pid_t pid = spawn(args, {"DISPLAY=" + display}, out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

scripts_run::Result run_tool(const TempDir& dir, std::vector<std::string> argv, const char* out) {
    return scripts_run::run(argv, {}, dir.file(out), SHORT_LIMIT);
}

// Repeats `check` (bounded); each asks the program or its scanner module
// and waits for the answer, so their pace sets the rounds.
bool wait_until(const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline)
        if (check()) return true;
    return false;
}

// Waits until the log's text answers `check`, woken by its changes.
bool wait_for_log(const std::string& log, const std::function<bool(const std::string&)>& check) {
    return wait_for_file(log, RUN_LIMIT, -1, [&](const std::string& text) -> std::optional<bool> {
        if (check(text)) return true;
        return std::nullopt;
    });
}

// Whether the log's last foreground line says the program is in front.
bool in_front(const std::string& log) {
    const std::size_t front = log.rfind("AppBecomesForeground()");
    const std::size_t back = log.rfind("AppNoLongerForeground()");
    return front != std::string::npos && (back == std::string::npos || back < front);
}

std::string screen_rows(const TempDir& dir, const std::string& home) {
    std::vector<std::string> argv = {EXTCTL, "--folder", home, "--timeout", "20000"};
    for (int row = 0; row < 24; ++row) {
        if (row) argv.push_back("--");
        argv.push_back("13");
        argv.push_back(std::to_string(row));
    }
    return run_tool(dir, argv, "extctl.out").output;
}

scripts_run::Result feed(const TempDir& dir, const std::string& home, std::vector<std::string> request) {
    std::vector<std::string> argv = {DEVFEED, "--folder", home, "kvscan"};
    argv.insert(argv.end(), request.begin(), request.end());
    return run_tool(dir, argv, "devfeed.out");
}

TEST(ScannerBackgroundProgramTest, AQueuedScanWaitsThroughABackgroundTripAndArrivesInOrder) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    Child xvfb;
    xvfb.pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                     dir.file("xvfb.out"), pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (package xvfb)";
    const std::string display = ":" + number;

    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    const Install install = make_install(dir, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    // The scan interval on (group 9 command 40) at 10,000 ms (command 59),
    // and the background hot key Ctrl+Alt+Tab (9/73) that brings the program
    // back while another client has the focus.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(9, 40, std::string(1, '\x01')),
                        scripts_run::config_command(9, 59, std::string("\x10\x27\x00\x00", 4)),
                        scripts_run::config_command(9, 73, "\x16")}));
    const std::string home = dir.file("home");
    Child program;
    program.pid = spawn({install.folder + "/kelvara", "/profile", install.profile},
                        {"KELVARA_HOME=" + home, "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                         "KVSTANDIN_VALUES=nothread=1"},
                        dir.file("kelvara.out"));
    ASSERT_TRUE(wait_until([&] {
        return in_front(ReadFileBytes(install.log)) && feed(dir, home, {"state", "0"}).status == 0 &&
               screen_rows(dir, home).find("KEY ECHO READY") != std::string::npos;
    })) << ReadFileBytes(dir.file("kelvara.out"));

    // A1 goes at once, B2 waits its ten seconds in the queue.
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", "4131"}).status, 0);
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", "4232"}).status, 0);
    std::string calls;
    ASSERT_TRUE(wait_until([&] {
        calls += feed(dir, home, {"calls"}).output;
        return x_server_run::count_of(calls, "GetDecodedData 1") >= 2;
    })) << calls;
    // Another client takes the focus: the program pauses its scanner, and
    // the queue's wake-up for B2 meets the pause.
    const std::size_t mark = ReadFileBytes(install.log).size();
    Child other;
    other.pid = spawn({"xmessage", "another client"}, {"DISPLAY=" + display}, dir.file("xmessage.out"));
    const std::string tools = dir.file("tools.out");
    ASSERT_EQ(run_x_tool({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(other.pid), ".*",
                          "windowfocus", "--sync"},
                         display, tools),
              0)
        << ReadFileBytes(tools);
    ASSERT_TRUE(wait_for_log(install.log, [](const std::string& log) { return !in_front(log); }))
        << ReadFileBytes(install.log);
    EXPECT_TRUE(wait_for_log(install.log, [&](const std::string& log) {
        return log.find("Scan Complete message received", mark) != std::string::npos;
    }));
    const std::string away = ReadFileBytes(install.log).substr(mark);
    EXPECT_EQ(away.find("AppBecomesForeground()"), std::string::npos) << "the wake-up came in the background";
    EXPECT_EQ(screen_rows(dir, home).find("[42 32"), std::string::npos) << "B2 still waits";
    // Back in front through the hot key, pressed while the other client has the focus.
    ASSERT_EQ(run_x_tool({"xdotool", "keydown", "ctrl+alt+Tab"}, display, tools), 0);
    const bool back = wait_for_log(install.log, [](const std::string& log) { return in_front(log); });
    ASSERT_EQ(run_x_tool({"xdotool", "keyup", "ctrl+alt+Tab"}, display, tools), 0);
    ASSERT_TRUE(back) << ReadFileBytes(install.log).substr(mark);
    // B2 comes out of the queue by itself, without another scan to push it.
    std::string rows;
    EXPECT_TRUE(wait_until([&] {
        rows = screen_rows(dir, home);
        return rows.find("[42 32") != std::string::npos;
    })) << rows;
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", "4333"}).status, 0);
    EXPECT_TRUE(wait_until([&] {
        rows = screen_rows(dir, home);
        return rows.find("[43 33") != std::string::npos;
    })) << rows;
    std::size_t last = 0;
    for (const char* echo : {"[41 31", "[42 32", "[43 33"}) {
        SCOPED_TRACE(echo);
        EXPECT_EQ(x_server_run::count_of(rows, echo), 1u) << rows;
        const std::size_t at = rows.find(echo);
        EXPECT_GT(at, last) << rows;
        last = at;
    }
    other.stop();
    program.stop();
    xvfb.stop();
}

}  // namespace
