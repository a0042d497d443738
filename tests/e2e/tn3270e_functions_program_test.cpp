// A TN3270E host that agrees to functions the client never asked for, on the
// real program: kelvara on an X server of the test's own, keys through the
// X server, against the scripted TN3270 host in its --unrequested-functions
// mode. The host answers FUNCTIONS IS 00 02 04 05 to a request for none,
// then sends a BIND and a record of data type 09 asking for a response, and
// waits for the terminal. The program refuses the functions (a FUNCTIONS
// REQUEST for none), says on the screen that it ignored the record, and its
// keyboard stays usable: typed text and Enter reach the host, whose answer
// then shows. The screen is left in the build's screenshots folder.
#include "held_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace held_keyboard;

using XServerTest = x_server_run::XServerTest;

const std::string EXTCTL = BIN_DIR + "/extctl";

// The host waits for one terminal record, then writes "APPLICATION SCREEN"
// on row 0 with the keyboard restored.
const char* const FLOW =
    "C 7dffef\n"
    "S f5c21140401d60c1d7d7d3c9c3c1e3c9d6d540e2c3d9c5c5d5ffef\n";

class Tn3270eFunctionsProgramTest : public XServerTest {
protected:
    std::vector<std::string> extctl(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {EXTCTL, "--folder", home_, "--timeout", "20000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        const scripts_run::Result r = scripts_run::run(argv, {}, dir_.file("extctl.out"), SHORT_LIMIT);
        if (r.status != 0) return {};
        return scripts_run::lines_of(r.output);
    }

    bool wait_for_row(int row, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
        while (std::chrono::steady_clock::now() < deadline && program_.wait(std::chrono::seconds(0)) == -1)
            for (const std::string& line : extctl({"13", std::to_string(row)}))
                if (line.rfind("text ", 0) == 0 && line.find(text) != std::string::npos) return true;
        return false;
    }

    std::string home_;
    Child host_;
    Child program_;
};

TEST_F(Tn3270eFunctionsProgramTest, UnrequestedFunctionsAreRefusedAndAnUnsupportedRecordLeavesTheKeyboardUsable) {
    home_ = dir_.file("home");
    const std::string flow = dir_.file("unrequested.flow");
    const std::string host_out = dir_.file("host.out");
    const std::string sent = dir_.file("client_records.txt");
    WriteFileBytes(flow, FLOW);
    // The flow is the test's own file, not one under tools/hosts.
    host_.pid = spawn({"python3", HOSTS + "tn3270_host.py", flow, "--tn3270e", "--unrequested-functions",
                       "--wait-client", "--record", sent, "--limit", "300"},
                      {}, host_out);
    ASSERT_TRUE(wait_for_count(host_out, "port ", 1)) << ReadFileBytes(host_out);
    int port = 0;
    ASSERT_EQ(std::sscanf(ReadFileBytes(host_out).c_str(), "port %d", &port), 1) << ReadFileBytes(host_out);
    const Install install = held_install(dir_, port, "IBM-3278-2-E", false);
    start_held_program(program_, install, home_, display_, dir_.file("kelvara.out"));

    // The counter-request: FUNCTIONS (03) REQUEST (07) with no function.
    ASSERT_TRUE(wait_for_count(host_out, "client functions", 1)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);
    EXPECT_NE(ReadFileBytes(host_out).find("client functions 0307\n"), std::string::npos) << ReadFileBytes(host_out);

    // The type 09 record is dropped, said on the screen, and the keyboard is free.
    ASSERT_TRUE(wait_for_count(install.log, "data type 09 ignored and keyboard unlocked", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program_)) << ReadFileBytes(dir_.file("tools.out"));
    screenshot("tn3270e_unsupported_record.png");
    EXPECT_NE(ReadFileBytes(install.log).find("supported: ignored."), std::string::npos);

    // Keys reach the host: text and Enter go out as one record, and the
    // host's answer shows.
    ASSERT_TRUE(type("HELLO"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_count(sent, "\n", 1)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);
    // The record: the 3270-DATA header, then the Enter AID (7D).
    EXPECT_EQ(ReadFileBytes(sent).rfind("00000000007d", 0), 0u) << ReadFileBytes(sent);
    EXPECT_NE(ReadFileBytes(sent).find("c8c5d3d3d6"), std::string::npos) << ReadFileBytes(sent);  // HELLO
    EXPECT_TRUE(wait_for_row(0, "APPLICATION SCREEN")) << ReadFileBytes(install.log);
    screenshot("tn3270e_after_unsupported_record.png");
}

}  // namespace
