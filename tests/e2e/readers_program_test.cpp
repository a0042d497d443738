// The real program with the stand-in reader modules in its folder, driven
// through tools/devfeed, on a VT session to the key-echo host.
// RFID (kvrfid.so): the host asks the reader to start and to say whether it
// opened (ESC $ 1;1 R) and reads the answer ESC $ 1 R; a tag pushed into the
// module then reaches the host as its text.
// Magnetic stripe (kvmsr.so): a swipe of two tracks reaches the host as two
// scans.
// The log holds lengths, never the tag's or the card's bytes.
#include "extctl_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string DEVFEED = BIN_DIR + "/devfeed";
using Program = program_run::BackgroundProgram;

TEST(ReadersProgramTest, HostStartsTheReaderReadsItsAnswerAndGetsATag) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    // The key-echo host, asking first for reading and its answer: ESC $ 1;1 R.
    Host host;
    ASSERT_TRUE(start_key_echo(host, dir, "--first 1b24313b3152"));
    Install install = make_install(dir, host.port, "RFIDHOST");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvrfid.so", install.folder + "/kvrfid.so");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));

    // The reader opened on the host's command, and said so.
    std::string rows;
    ASSERT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 12);
        return rows.find("001 [1B 24 31 52]") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(install.log);
    std::string calls = run_tool(dir, {DEVFEED, "--folder", home, "kvrfid", "calls"}, "devfeed.out").output;
    EXPECT_NE(calls.find("RFID_OpenDevice"), std::string::npos) << calls;

    // A tag of two identifier bytes arrives as their text.
    ASSERT_EQ(run_tool(dir, {DEVFEED, "--folder", home, "kvrfid", "tag", "4c7e"}, "devfeed.out").status, 0);
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 12);
        return rows.find("002 [34 43 37 45") != std::string::npos;
    })) << rows << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_TRUE(program.Running());
    // The log is written behind: its line may follow the screen.
    EXPECT_TRUE(wait_for_file_text(install.log, "RFID tag delivered: code 246, 4 bytes, masked", SHORT_LIMIT));
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(log.find("4C7E"), std::string::npos) << "the tag reached the log";
}

TEST(ReadersProgramTest, ASwipeOfTwoTracksReachesTheHostAsTwoScans) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_key_echo(host, dir));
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
        rows = screen_rows(dir, home, 12);
        return rows.find("KEY ECHO READY") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out"));
    std::string calls = run_tool(dir, {DEVFEED, "--folder", home, "kvmsr", "calls"}, "devfeed.out").output;
    EXPECT_NE(calls.find("MsrInitialize 9447 9448"), std::string::npos) << calls;

    // Track data 5829 and 0417, each ended by a carriage return.
    ASSERT_EQ(run_tool(dir, {DEVFEED, "--folder", home, "kvmsr", "swipe", "353832390d303431370d"}, "devfeed.out")
                  .status,
              0);
    // The host may read the two scans in one read or in two (a busy machine
    // joins them): the bytes come in order, and the log counts the scans.
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 12);
        return rows.find("30 34 31 37 0D]") != std::string::npos;
    })) << rows << ReadFileBytes(install.log);
    const std::size_t first = rows.find("[35 38 32 39 0D");
    EXPECT_NE(first, std::string::npos) << rows;
    EXPECT_LT(first, rows.find("30 34 31 37 0D]")) << rows;
    EXPECT_TRUE(program.Running());
    // The log is written behind: its lines may follow the screen.
    EXPECT_TRUE(wait_for_file_text(install.log, "Swipe received: code 245, 10 bytes, masked", SHORT_LIMIT));
    const auto scans_logged = [&] {
        const std::string text = ReadFileBytes(install.log);
        int count = 0;
        for (std::size_t at = text.find("Raw Scan Data: code 245, 4 bytes"); at != std::string::npos;
             at = text.find("Raw Scan Data: code 245, 4 bytes", at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(wait_until(program, [&] { return scans_logged() == 2; })) << ReadFileBytes(install.log);
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(log.find("5829"), std::string::npos) << "the card reached the log";
}

}  // namespace
