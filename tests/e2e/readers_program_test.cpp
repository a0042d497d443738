// The real program with the stand-in reader modules in its folder, driven
// through tools/devfeed, on a VT session to the key-echo host.
// RFID (kvrfid.so): the host asks the reader to start and to say whether it
// opened (ESC $ 1;1 R) and reads the answer ESC $ 1 R; a tag pushed into the
// module then reaches the host as its text.
// Magnetic stripe (kvmsr.so): a swipe of two tracks reaches the host as two
// scans.
// The log holds lengths, never the tag's or the card's bytes.
#include "program_run.h"
#include "scripts_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string EXTCTL = BIN_DIR + "/extctl";
const std::string DEVFEED = BIN_DIR + "/devfeed";
using Program = program_run::BackgroundProgram;

scripts_run::Result run_tool(const TempDir& dir, std::vector<std::string> argv, const char* out) {
    return scripts_run::run(argv, {}, dir.file(out), SHORT_LIMIT);
}

bool wait_until(Program& program, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && program.Running())
        if (check()) return true;
    return false;
}

std::string screen_rows(const TempDir& dir, const std::string& home) {
    std::vector<std::string> argv = {EXTCTL, "--folder", home, "--timeout", "20000"};
    for (int row = 0; row < 12; ++row) {
        if (row) argv.push_back("--");
        argv.push_back("13");
        argv.push_back(std::to_string(row));
    }
    return run_tool(dir, argv, "extctl.out").output;
}

TEST(ReadersProgramTest, HostStartsTheReaderReadsItsAnswerAndGetsATag) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    // The key-echo host, asking first for reading and its answer: ESC $ 1;1 R.
    const std::string wrapper = dir.file("rfid_host.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py --first 1b24313b3152\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "RFIDHOST");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvrfid.so", install.folder + "/kvrfid.so");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));

    // The reader opened on the host's command, and said so.
    std::string rows;
    ASSERT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return rows.find("001 [1B 24 31 52]") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(install.log);
    std::string calls = run_tool(dir, {DEVFEED, "--folder", home, "kvrfid", "calls"}, "devfeed.out").output;
    EXPECT_NE(calls.find("RFID_OpenDevice"), std::string::npos) << calls;

    // A tag of two identifier bytes arrives as their text.
    ASSERT_EQ(run_tool(dir, {DEVFEED, "--folder", home, "kvrfid", "tag", "4c7e"}, "devfeed.out").status, 0);
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return rows.find("002 [34 43 37 45") != std::string::npos;
    })) << rows << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_TRUE(program.Running());
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("RFID tag delivered: code 246, 4 bytes, masked"), std::string::npos);
    EXPECT_EQ(log.find("4C7E"), std::string::npos) << "the tag reached the log";
}

TEST(ReadersProgramTest, ASwipeOfTwoTracksReachesTheHostAsTwoScans) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvmsr.so", install.folder + "/kvmsr.so");
    // The reader enabled (group 0 command 200).
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 200, "\x01")}));
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    std::string rows;
    ASSERT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return rows.find("KEY ECHO READY") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out"));
    std::string calls = run_tool(dir, {DEVFEED, "--folder", home, "kvmsr", "calls"}, "devfeed.out").output;
    EXPECT_NE(calls.find("MsrInitialize 9447 9448"), std::string::npos) << calls;

    // Track data 5829 and 0417, each ended by a carriage return.
    ASSERT_EQ(run_tool(dir, {DEVFEED, "--folder", home, "kvmsr", "swipe", "353832390d303431370d"}, "devfeed.out")
                  .status,
              0);
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return rows.find("[30 34 31 37") != std::string::npos;
    })) << rows << ReadFileBytes(install.log);
    const std::size_t first = rows.find("[35 38 32 39");
    EXPECT_NE(first, std::string::npos) << rows;
    EXPECT_LT(first, rows.find("[30 34 31 37")) << rows;
    EXPECT_TRUE(program.Running());
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Swipe received: code 245, 10 bytes, masked"), std::string::npos);
    EXPECT_EQ(log.find("5829"), std::string::npos) << "the card reached the log";
}

}  // namespace
