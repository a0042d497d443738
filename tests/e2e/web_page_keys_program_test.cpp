// The keys a user types into a web page, through the real program on an X
// server of the test's own (keys pressed through the server with xdotool,
// so they reach the page's own window as the user's keys do): with the
// Ctrl/Alt web setting on, the page keeps plain keys (a key the terminal's
// key map binds too) and Ctrl keys are taken for the terminal's key
// processing (Ctrl+R refreshes the page); with it off, every key goes
// through the terminal's key processing first (F2 shows the Client
// Information page). The page's own key listener reports what it saw to
// tools/hosts/web_host.py.
#include "scripts_run.h"
#include "web_program_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace program_run;
using namespace web_program_run;

constexpr int WEB_GROUP = 8;
constexpr int INTERCEPT_CTRL_ALT = 30;

class WebPageKeysProgramTest : public x_server_run::XServerTest {
protected:
    // kelvara on the keys page with the Ctrl/Alt setting as given, its page
    // loaded and its window holding the keyboard focus.
    void start(BackgroundProgram& program, WebHost& host, Install& install, bool intercept_ctrl_alt) {
        install = web_install(dir_, host.Url("/keys"));
        WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                       scripts_run::terminal_config_file({scripts_run::config_command(
                           WEB_GROUP, INTERCEPT_CTRL_ALT, std::string(1, intercept_ctrl_alt ? '\1' : '\0'))}));
        std::vector<std::string> env = engine_environment(dir_);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display_);
        ASSERT_TRUE(program_run::start_program(program, install, dir_, env));
        ASSERT_TRUE(wait_for_text(program, install.log, "Url: " + host.Url("/keys") + "\r\n"))
            << ReadFileBytes(install.log) << ReadFileBytes(dir_.file("kelvara.out"));
        ASSERT_TRUE(wait_for_text(program, install.log, std::string("Browser settings applied: ")));
        ASSERT_TRUE(xdotool({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(program.pid), ".*",
                             "windowfocus", "--sync"}));
    }
    // Waits (bounded) until the window with the keyboard focus has a
    // caption holding `text`.
    bool wait_for_caption(const std::string& text) {
        // Woken by the server's reports of the focus moving and of a
        // window's caption changing.
        const std::string out = dir_.file("caption.out");
        x_server_run::WindowEvents events(display_);
        return events.wait_until(
            [&] {
                ::unlink(out.c_str());
                x_server_run::Child tool;
                tool.pid =
                    x_server_run::spawn({"xdotool", "getwindowfocus", "getwindowname"}, {"DISPLAY=" + display_}, out);
                return tool.wait(SHORT_LIMIT) == 0 && ReadFileBytes(out).find(text) != std::string::npos;
            },
            SHORT_LIMIT);
    }
    // Waits (bounded, while the program runs) until the host saw `text`.
    bool host_saw(const BackgroundProgram& program, const WebHost& host, const std::string& text,
                  std::size_t times = 1) {
        return program.pid > 0 && wait_for_file(host.requests, WEB_LIMIT, program.pid,
                                                 [&](const std::string& now) -> std::optional<bool> {
                                                     if (x_server_run::count_of(now, text) >= times) return true;
                                                     return std::nullopt;
                                                 });
    }
};

TEST_F(WebPageKeysProgramTest, WithTheCtrlAltSettingThePageKeepsPlainKeysAndCtrlKeysGoToTheTerminal) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    WebHost host;
    ASSERT_TRUE(host.Start(dir_));
    Install install;
    BackgroundProgram program;
    start(program, host, install, true);
    if (HasFatalFailure()) return;
    // A plain letter, and F2, which the key map gives the terminal's Client
    // Information key: the page has both as they are.
    ASSERT_TRUE(key("b"));
    EXPECT_TRUE(host_saw(program, host, "GET /key?b\n")) << host.Seen() << ReadFileBytes(dir_.file("kelvara.out"));
    ASSERT_TRUE(key("F2"));
    EXPECT_TRUE(host_saw(program, host, "GET /key?F2\n")) << host.Seen();
    // Ctrl+R: taken from the page; the terminal's key processing refreshes it.
    ASSERT_TRUE(key("ctrl+r"));
    EXPECT_TRUE(host_saw(program, host, "GET /keys", 2)) << host.Seen() << ReadFileBytes(install.log);
    screenshot("web_page_keys_ctrl_alt.png");
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Intercepting CTRL/ALT Key 0100 00000052"), std::string::npos) << log;
    EXPECT_EQ(log.find("Intercepting Key "), std::string::npos);
    const std::string seen = host.Seen();
    // The page never saw the Ctrl key it was refreshed by, nor was the
    // Client Information page shown.
    EXPECT_EQ(seen.find("GET /key?ctrl-r"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("GET /key?ctrl-R"), std::string::npos) << seen;
    EXPECT_NE(::access((dir_.file("runtime") + "/kelvara/XKP_BIE_TMP_0.htm").c_str(), F_OK), 0);
    program.Stop();
}

TEST_F(WebPageKeysProgramTest, WithoutTheSettingEveryKeyGoesThroughTheTerminalFirst) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    WebHost host;
    ASSERT_TRUE(host.Start(dir_));
    Install install;
    BackgroundProgram program;
    start(program, host, install, false);
    if (HasFatalFailure()) return;
    // A plain letter reaches the page through the terminal's key processing.
    ASSERT_TRUE(key("b"));
    EXPECT_TRUE(host_saw(program, host, "GET /key?b\n")) << host.Seen() << ReadFileBytes(dir_.file("kelvara.out"));
    // F2 is the terminal's: the Client Information page, the page's listener
    // never hears of it.
    ASSERT_TRUE(key("F2"));
    const std::string page_file = dir_.file("runtime") + "/kelvara/XKP_BIE_TMP_0.htm";
    EXPECT_TRUE(wait_for_file_text(page_file, "Client Information", WEB_LIMIT, program.pid));
    EXPECT_TRUE(wait_for_caption("Client Information")) << ReadFileBytes(dir_.file("caption.out"));
    screenshot("web_page_keys_no_setting.png");
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Intercepting Key 0100 00000071"), std::string::npos) << log;
    EXPECT_EQ(log.find("Intercepting CTRL/ALT Key"), std::string::npos);
    EXPECT_EQ(host.Seen().find("GET /key?F2"), std::string::npos) << host.Seen();
    program.Stop();
}

}  // namespace
