// Test mode's scan test in the real program, with the stand-in scanner
// module (kvscan.so) in its folder on a VT session to the key-echo host: a
// scan pushed into the module while the second test string is entered turns
// the test into a scan test, and once the test runs each cycle turns the
// scanner's beam on (state 3) for the operator's next scan.
#include "extctl_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string DEVFEED = BIN_DIR + "/devfeed";

scripts_run::Result feed(const TempDir& dir, const std::string& home, std::vector<std::string> request) {
    std::vector<std::string> argv = {DEVFEED, "--folder", home, "kvscan"};
    argv.insert(argv.end(), request.begin(), request.end());
    return run_tool(dir, argv, "devfeed.out");
}

TEST(TestModeScanProgramTest, AScanDuringTheStringsMakesEachCycleTurnTheBeamOn) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_key_echo(host, dir));
    Install install = make_install(dir, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    const std::string home = dir.file("home");
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys, "wait-connected\nwait-text KEY ECHO READY\n"
                         "key Alt+U\nwait-text Enter test mode?\ntext y\nwait-text Enter Password\n"
                         "text jx\nkey Return\nwait-text String #1\ntext A\nkey F1\nwait-text String #2\n"
                         "wait-text Scan Test\nscreen\nkey F2\ntext z\nwait-text Test Cycles\ntext 1\n"
                         "wait-text CYCLE DWELL TIME\nkey Return\nwait-text TERMINAL IS READY\nkey space\n"
                         "settle\n");
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "KVSTANDIN_VALUES=nothread=1", "KELVARA_KEY_SCRIPT=" + keys}));
    const std::string transcript = keys + ".out";
    ASSERT_TRUE(wait_for_file_text(transcript, "seen: String #2", RUN_LIMIT, program.pid, "timeout"))
        << ReadFileBytes(transcript);
    // The scan, while the second string is entered.
    ASSERT_TRUE(wait_until(program, [&] { return feed(dir, home, {"push", "0", "55", "5343414E"}).status == 0; }))
        << ReadFileBytes(dir.file("devfeed.out"));
    ASSERT_TRUE(wait_for_file_text(transcript, "done", RUN_LIMIT, program.pid, "timeout")) << ReadFileBytes(transcript);
    const std::string seen = ReadFileBytes(transcript);
    EXPECT_NE(seen.find("Scan Test"), std::string::npos) << seen;
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += feed(dir, home, {"calls"}).output;
        return calls.find("SetScannerState 0 3") != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 4000);
}

}  // namespace
