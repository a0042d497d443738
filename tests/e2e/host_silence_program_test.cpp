// Hosts that fall silent, through the real program on an X server of the
// test's own: a host that takes the connection and never sends, and one that
// greets, then leaves the keys typed at it and the program's timing mark
// unanswered (tools/hosts/silent_host.py). Each session ends with the reason
// on the screen, naming the host (the screen without a connection writes
// what it shows to the log, where the test reads it); the session time-out
// is set short in the parameters file so that the waits, which wait for the
// host's lines, the log and the screen, end soon.
#include "extctl_screen.h"
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::wait_for_count;

const std::string SILENT_HOST = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/silent_host.py";

class HostSilenceProgramTest : public x_server_run::XServerTest {
protected:
    // The install on a VT220 profile "Quiet" to the host, with the session
    // time-out of `seconds` (group 9 command 39, 16 bits).
    Install install_for(int port, int seconds) {
        Install install = make_install(dir_, port, "Quiet");
        const std::string timeout{static_cast<char>(seconds), '\0'};
        WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                       scripts_run::terminal_config_file({scripts_run::config_command(9, 39, timeout)}));
        return install;
    }

    // The screen's rows once they hold every one of `texts` (each call waits
    // for the program's answer); the rows last read when the program ended
    // or the limit passed first.
    std::string screen_with(Child& program, const std::vector<std::string>& texts) {
        const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
        std::string rows;
        while (std::chrono::steady_clock::now() < deadline && program.pid > 0 && ::kill(program.pid, 0) == 0) {
            rows = screen_rows(dir_, dir_.file("home"), 24);
            bool all = true;
            for (const std::string& text : texts) all = all && rows.find(text) != std::string::npos;
            if (all) return rows;
        }
        return rows;
    }

    // The host's lines until one that starts with `wanted`; false when the
    // host said nothing more within the limit.
    static bool host_says(FlowHost& host, const std::string& wanted, std::string* heard) {
        for (;;) {
            const std::string line = host.read_line(SHORT_LIMIT);
            if (line.empty()) return false;
            *heard += line + "\n";
            if (line.rfind(wanted, 0) == 0) return true;
        }
    }

    static bool holds(const std::string& text, const std::string& what) {
        return text.find(what) != std::string::npos;
    }
};

TEST_F(HostSilenceProgramTest, AHostThatNeverSendsEndsTheSessionWithWhy) {
    FlowHost host;
    std::string error;
    ASSERT_TRUE(host.start({"python3", SILENT_HOST}, dir_.file("host.err"), &error)) << error;
    const Install install = install_for(host.port, 3);
    Child program;
    start_program(program, install, {"/profile", "Quiet"});
    std::string heard;
    ASSERT_TRUE(host_says(host, "accepted 1", &heard)) << heard;
    // The screen without a connection, drawn with the reason's lines.
    const std::string endpoint = "Quiet (127.0.0.1:" + std::to_string(host.port) + ")";
    EXPECT_TRUE(wait_for_count(install.log,
                               "Display_not_connected_screen: Session initialization failure / " + endpoint +
                                   " accepted the connection / but has sent nothing in 3 seconds.",
                               1))
        << ReadFileBytes(install.log);
    EXPECT_TRUE(host_says(host, "closed 1", &heard)) << heard;
    screenshot("host_silent_from_the_start.png");
}

TEST_F(HostSilenceProgramTest, AHostThatStopsAnsweringMidSessionEndsItWithWhy) {
    FlowHost host;
    std::string error;
    ASSERT_TRUE(host.start({"python3", SILENT_HOST, "--greet", "GREETED AND NOW SILENT"}, dir_.file("host.err"), &error))
        << error;
    // A connected host may stay silent for twice the time-out.
    const Install install = install_for(host.port, 2);
    Child program;
    start_program(program, install, {"/profile", "Quiet"});
    std::string heard;
    ASSERT_TRUE(host_says(host, "greeted 1", &heard)) << heard;
    const std::string greeted = screen_with(program, {"GREETED AND NOW SILENT"});
    ASSERT_TRUE(holds(greeted, "GREETED AND NOW SILENT")) << greeted;

    // Keys typed by the user reach the host, which answers nothing: the
    // program probes it with a timing mark, then ends the session.
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    ASSERT_TRUE(type("ls"));
    ASSERT_TRUE(host_says(host, "read 1", &heard)) << heard;
    ASSERT_TRUE(host_says(host, "probe 1", &heard)) << heard << ReadFileBytes(install.log);
    const std::string endpoint = "Quiet (127.0.0.1:" + std::to_string(host.port) + ")";
    EXPECT_TRUE(wait_for_count(install.log,
                               "Display_not_connected_screen: Connection to " + endpoint +
                                   " was lost. / The host has not answered for 4 seconds.",
                               1))
        << ReadFileBytes(install.log);
    EXPECT_TRUE(host_says(host, "closed 1", &heard)) << heard;
    screenshot("host_stopped_answering.png");
}

}  // namespace
