// The background hot key of the real program on an X server of the test's
// own (Xvfb): with the configured mask Ctrl+Alt+Tab, the keys pressed through the X
// server (xdotool) while Kelvara has the focus send it to the background,
// and pressed while another client (xmessage) has the focus bring Kelvara
// back to the foreground. The program sees them through the
// server's key map, wherever the focus is.
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::spawn;

// Runs a command to its end; its exit status.
int run_tool(const std::vector<std::string>& args, const std::string& display, const std::string& out) {
    const pid_t pid = spawn(args, {"DISPLAY=" + display}, out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the log's last foreground line says the program is in front.
bool in_front(const std::string& log) {
    const std::size_t front = log.rfind("AppBecomesForeground()");
    const std::size_t back = log.rfind("AppNoLongerForeground()");
    return front != std::string::npos && (back == std::string::npos || back < front);
}

// Both woken by the file's changes.
bool wait_in_front(const std::string& path, bool wanted) {
    return wait_for_file(path, SHORT_LIMIT, -1, [&](const std::string& content) -> std::optional<bool> {
        if (in_front(content) == wanted) return true;
        return std::nullopt;
    });
}

bool wait_for_text(const std::string& path, const std::string& text, std::size_t from = 0) {
    return wait_for_file(path, SHORT_LIMIT, -1, [&](const std::string& content) -> std::optional<bool> {
        if (content.size() > from && content.find(text, from) != std::string::npos) return true;
        return std::nullopt;
    });
}

TEST(BackgroundHotKeyProgramTest, CtrlAltTabSendsKelvaraAwayAndBringsItBackFromAnotherClient) {
    TempDir dir;
    // The X server picks a free display and writes its number to the pipe.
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

    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "hot key host\\r\\n")));
    const Install install = make_install(dir, host.port, "HotKey");
    // The background hot key Ctrl+Alt+Tab (group 9 command 73: Ctrl 0x02, Alt 0x04, Tab 0x10).
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(9, 73, "\x16")}));
    Child program;
    program.pid = spawn({install.folder + "/kelvara", "/profile", install.profile},
                        {"KELVARA_HOME=" + dir.file("home"), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display},
                        dir.file("kelvara.out"));
    ASSERT_TRUE(wait_for_text(install.log, "Timers started.")) << ReadFileBytes(dir.file("kelvara.out"));
    // The session is set up (and the window sized to it) before any key.
    ASSERT_TRUE(wait_for_text(install.log, "New emulation type")) << ReadFileBytes(install.log);
    const std::string tools = dir.file("tools.out");
    // Kelvara in front: the combination sends it to the background.
    ASSERT_TRUE(wait_in_front(install.log, true)) << ReadFileBytes(install.log);
    const std::size_t first = ReadFileBytes(install.log).size();
    ASSERT_EQ(run_tool({"xdotool", "keydown", "ctrl+alt+Tab"}, display, tools), 0);
    EXPECT_TRUE(wait_for_text(install.log, "Switching to background state.", first)) << ReadFileBytes(install.log);
    ASSERT_EQ(run_tool({"xdotool", "keyup", "ctrl+alt+Tab"}, display, tools), 0);
    EXPECT_EQ(ReadFileBytes(install.log).find("Switching to foreground state.", first), std::string::npos)
        << ReadFileBytes(install.log).substr(first);
    // Another client has the focus: the keys go to it, and Kelvara sees them
    // through the server's key map.
    Child other;
    other.pid = spawn({"xmessage", "another client"}, {"DISPLAY=" + display}, dir.file("xmessage.out"));
    ASSERT_EQ(run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(other.pid), ".*",
                        "windowfocus", "--sync"},
                       display, tools),
              0)
        << ReadFileBytes(tools);
    ASSERT_TRUE(wait_in_front(install.log, false)) << ReadFileBytes(install.log);
    const std::size_t mark = ReadFileBytes(install.log).size();
    ASSERT_EQ(run_tool({"xdotool", "keydown", "ctrl+alt+Tab"}, display, tools), 0);
    EXPECT_TRUE(wait_for_text(install.log, "Switching to foreground state.", mark)) << ReadFileBytes(install.log);
    // Restored and raised: one of its windows has the focus again.
    EXPECT_TRUE(wait_in_front(install.log, true));
    ASSERT_EQ(run_tool({"xdotool", "keyup", "ctrl+alt+Tab"}, display, tools), 0);
    const std::string log = ReadFileBytes(install.log).substr(mark);
    // The press acted once, however many ticks saw it held.
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Switching to foreground state."), 1u);
    EXPECT_EQ(count("Switching to background state."), 0u);

    other.stop();
    program.stop();
    xvfb.stop();
}

}  // namespace
