// Transactions counted as a user makes them: kelvara on an X server of the
// test's own, Return pressed through the X server, against the scripted
// TN5250 and TN3270 hosts and a VT host (key_echo.py behind run_host). The
// program writes its statistics every second here (group 0 command 235) to
// "RealTimeStats.txt" in its configuration folder: the session's
// transaction rate reads 0.0 until Enter has gone to the host (for 3270,
// until the host's answer completes a screen) and more than 0 after.
//
// The 3270 host says nothing until the client's first record, so that no
// screen is counted before the key.
#include "extctl_screen.h"
#include "held_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace held_keyboard;

using XServerTest = x_server_run::XServerTest;

const std::string TRANSACTIONS = "Telnet.Session 1.Transactions=";

// The session's transaction rate as the statistics file gives it ("0.0 per
// Minute"), or empty while the file does not list it (the session is not
// connected yet).
std::string transaction_rate(const std::string& file) {
    const std::size_t at = file.find(TRANSACTIONS);
    if (at == std::string::npos) return {};
    const std::size_t start = at + TRANSACTIONS.size();
    return file.substr(start, file.find('\n', start) - start);
}

bool is_zero_rate(const std::string& rate) { return rate.rfind("0.0 per ", 0) == 0; }
bool is_positive_rate(const std::string& rate) { return !rate.empty() && std::atof(rate.c_str()) > 0.0; }

struct Case {
    const char* name;
    std::vector<std::string> host;  // script and trace under tools/hosts, then options; empty: VT host
    const char* terminal_type;
    // What shows the session is ready for the key: a log line or, with
    // `screen`, a text on the screen.
    const char* ready;
    bool screen;
    const char* enter_key;  // the key that is Enter in the emulation's key map
    const char* screenshot;
};

class TransactionsProgramTest : public XServerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TransactionsProgramTest, EnterRaisesTheSessionsTransactionCount) {
    const Case& c = GetParam();
    Child host;
    Host vt_host;
    int port = 0;
    if (c.host.empty()) {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
        const std::string wrapper = dir_.file("key_echo.sh");
        WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                    "/tools/hosts/key_echo.py\n");
        ::chmod(wrapper.c_str(), 0755);
        ASSERT_TRUE(start_host(vt_host, dir_, wrapper));
        port = vt_host.port;
    } else {
        std::vector<std::string> command{"python3", HOSTS + c.host[0], HOSTS + c.host[1]};
        // The 3270 host's conversation: the client's record first, then a screen.
        if (c.host[1] == "silent.flow") {
            command[2] = dir_.file("silent.flow");
            WriteFileBytes(command[2], "C ffef\nS f5c31140401d60e3e8d7c540c1c8c5c1c411c2601d60c3d6d4d4c1d5c41d4011c3c8"
                                       "1d6011c2e913ffef\n");
        }
        command.insert(command.end(), c.host.begin() + 2, c.host.end());
        const std::string host_out = dir_.file("host.out");
        host.pid = x_server_run::spawn(command, {}, host_out);
        ASSERT_TRUE(x_server_run::wait_for_count(host_out, "port ", 1)) << ReadFileBytes(host_out);
        ASSERT_EQ(std::sscanf(ReadFileBytes(host_out).c_str(), "port %d", &port), 1);
    }
    const Install install = held_install(dir_, port, c.terminal_type, false);
    // Statistics every second (group 0 command 235, 16 bits).
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 235, std::string("\x01\x00", 2))}));
    const std::string home = dir_.file("home");
    const std::string stats = install.folder + "/Config/RealTimeStats.txt";
    Child program;
    start_held_program(program, install, home, display_, dir_.file("kelvara.out"));

    if (c.screen) {
        std::string rows;
        const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
        // Each look waits for the program's answer: its own pace sets the rounds.
        while (std::chrono::steady_clock::now() < deadline && program.wait(std::chrono::seconds(0)) == -1 &&
               (rows = screen_rows(dir_, home, 24)).find(c.ready) == std::string::npos) {
        }
        ASSERT_NE(rows.find(c.ready), std::string::npos) << rows << ReadFileBytes(dir_.file("kelvara.out"));
    } else {
        ASSERT_TRUE(wait_for_file_text(install.log, c.ready, SHORT_LIMIT, program.pid)) << ReadFileBytes(install.log);
    }
    // Connected, and nothing counted yet.
    std::string rate;
    ASSERT_TRUE(wait_for_file(stats, SHORT_LIMIT, program.pid, [&](const std::string& file) -> std::optional<bool> {
        rate = transaction_rate(file);
        if (rate.empty()) return std::nullopt;
        return is_zero_rate(rate);
    })) << "before Enter: " << ReadFileBytes(stats);

    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    ASSERT_TRUE(key(c.enter_key));
    EXPECT_TRUE(wait_for_file(stats, SHORT_LIMIT, program.pid, [&](const std::string& file) -> std::optional<bool> {
        rate = transaction_rate(file);
        if (is_positive_rate(rate)) return true;
        return std::nullopt;
    })) << "after Enter: " << ReadFileBytes(stats) << "\n" << ReadFileBytes(dir_.file("host.out"));
    screenshot(c.screenshot);
    EXPECT_EQ(program.wait(std::chrono::seconds(0)), -1) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(
    Emulations, TransactionsProgramTest,
    ::testing::Values(Case{"Ibm5250", {"tn5250_host.py", "traces5250/signon_demo.flow", "--wait-client", "--limit", "300"},
                           "IBM-3179-2", "End of the dspt packet", false, "KP_Enter", "transactions_5250.png"},
                      Case{"Ibm3270", {"tn3270_host.py", "silent.flow", "--wait-client", "--limit", "300"}, "IBM-3278-2",
                           "Set up 3270 session, index 0", false, "Return", "transactions_3270.png"},
                      Case{"Vt", {}, "VT220", "KEY ECHO READY", true, "Return", "transactions_vt.png"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
