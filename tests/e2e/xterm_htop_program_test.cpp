// htop on an XTERM session: the real program on an X server of the test's
// own, connected to the loopback Telnet host serving htop, which the host's
// terminal description for "xterm" drives with the sequences a VT220 lacks
// (repeat, scroll up and down, the colour forms). The screen shows htop's
// meters, its process header and its key bar on the last row, with no piece
// of a sequence left as text; a picture of the window is left.
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;

const std::string EXTCTL = BIN_DIR + "/extctl";
constexpr const char* HTOP = "/usr/bin/htop";

class XtermHtopProgramTest : public x_server_run::XServerTest {
protected:
    std::vector<std::string> rows() {
        std::vector<std::string> argv = {EXTCTL, "--folder", dir_.file("home"), "--timeout", "20000"};
        for (int row = 0; row < 24; ++row) {
            if (row) argv.push_back("--");
            argv.push_back("13");
            argv.push_back(std::to_string(row));
        }
        // Each answer line is "text " and the row.
        std::vector<std::string> out;
        for (const std::string& line : lines_of(scripts_run::run(argv, {}, dir_.file("extctl.out"), SHORT_LIMIT).output))
            out.push_back(line.rfind("text ", 0) == 0 ? line.substr(5) : line);
        return out;
    }
};

TEST_F(XtermHtopProgramTest, HtopDrawsItsScreen) {
    ASSERT_EQ(::access(HTOP, X_OK), 0) << "htop is not installed (scripts/setup-deps installs it)";
    // Only htop's own line in its list: other tests' command lines may
    // hold escape-like text of their own.
    const std::string wrapper = dir_.file("htop.sh");
    WriteFileBytes(wrapper, std::string("#!/bin/sh\nexec ") + HTOP + " --filter=htop\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    Install install = make_install(dir_, host.port, "Htop");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Htop\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=XTERM\n");
    Child program;
    start_program(program, install, {"/profile", "Htop"});

    // htop redraws its meters and list as it goes; wait for a screen that
    // holds both ends of it.
    std::vector<std::string> screen;
    auto drawn = [&] {
        bool header = false, keys = false;
        for (const std::string& row : screen) {
            header = header || row.find("PID USER") != std::string::npos;
            keys = keys || row.find("F10Quit") != std::string::npos;
        }
        return header && keys;
    };
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        screen = rows();
        if (drawn()) break;
    }
    ASSERT_TRUE(drawn()) << [&] {
        std::string text;
        for (const std::string& row : screen) text += row + "\n";
        return text;
    }();
    ASSERT_FALSE(screen.empty());
    std::string last;
    for (const std::string& row : screen)
        if (row.find("F10Quit") != std::string::npos) last = row;
    EXPECT_EQ(last.rfind("F1Help", 0), 0u) << last;
    // A sequence the parser did not take shows as its text: "[4b", "[2S".
    const std::regex remnant(R"(\x1b|\[[0-9;?]+[A-Za-z@`])");
    for (const std::string& row : screen) EXPECT_FALSE(std::regex_search(row, remnant)) << row;
    ASSERT_TRUE(focus(program));
    screenshot("xterm_htop.png");
}

}  // namespace
