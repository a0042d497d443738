// Two sessions in the real program (scripts/run offscreen with a second
// loopback host for session 2): the next-session key shows the other host's
// screen. Waiting is bounded: the run is polled and killed at its limit.
#include "scripts_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using namespace scripts_run;

const std::string BIN_DIR = KELVARA_BIN_DIR;
const std::string RUN_SCRIPT = std::string(KELVARA_SOURCE_DIR) + "/scripts/run";
const char* const TELNETD = "/usr/sbin/telnetd";
constexpr auto RUN_LIMIT = std::chrono::seconds(240);

// Two sessions, session 1 on the first program's host and session 2 on the
// second's, with a key script.
KeyRun run_two_sessions(const TempDir& dir, const std::string& first, const std::string& second,
                        const std::string& script) {
    return scripts_run::run_two_sessions(dir, RUN_SCRIPT, BIN_DIR, first, second, script, RUN_LIMIT);
}

// The screens the transcript shows, each as its rows joined by newlines.
std::vector<std::string> transcript_screens(const std::string& transcript) {
    std::vector<std::string> screens;
    bool in_screen = false;
    for (const std::string& line : lines_of(transcript)) {
        if (line == "screen:") {
            screens.emplace_back();
            in_screen = true;
        } else if (in_screen && line.rfind("| ", 0) == 0) {
            screens.back() += line.substr(2) + "\n";
        } else {
            in_screen = false;
        }
    }
    return screens;
}

const char* const SECOND_HOST_PROGRAM =
    "#!/bin/sh\n"
    "printf 'SECOND HOST SCREEN\\r\\n'\n"
    "exec sleep 300\n";

// Session 1 on the key-echo host, session 2 on SECOND_HOST_PROGRAM.
KeyRun run_echo_and_second_host(const TempDir& dir, const std::string& script) {
    const std::string second = dir.file("second.sh");
    WriteFileBytes(second, SECOND_HOST_PROGRAM);
    ::chmod(second.c_str(), 0755);
    return run_two_sessions(dir, std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py", second, script);
}

// Alt+= is the next-session key: the second session connects to its own
// host and its screen replaces the first one's.
TEST(SessionSwitchProgram, AltEqualsSwitchesToTheSecondSessionAndShowsItsHostsScreen) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const KeyRun r = run_echo_and_second_host(dir,
        "wait-text KEY ECHO READY\n"
        "screen\n"
        "key Alt+=\n"
        "wait-text SECOND HOST SCREEN\n"
        "wait-quiet 500\n"
        "screen\n");
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty()) << r.run.output;
    EXPECT_EQ(lines.back(), "done") << r.transcript;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
    const std::vector<std::string> screens = transcript_screens(r.transcript);
    ASSERT_EQ(screens.size(), 2u) << r.transcript;
    EXPECT_NE(screens[0].find("KEY ECHO READY"), std::string::npos) << r.transcript;
    EXPECT_NE(screens[1].find("SECOND HOST SCREEN"), std::string::npos) << r.transcript;
    EXPECT_EQ(screens[1].find("KEY ECHO READY"), std::string::npos) << r.transcript;
}

// Alt+= twice: back on the first session, its host's screen is shown again
// as it was left.
TEST(SessionSwitchProgram, AltEqualsTwiceComesBackToTheFirstSessionsScreen) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const KeyRun r = run_echo_and_second_host(dir,
        "wait-text KEY ECHO READY\n"
        "key Alt+=\n"
        "wait-text SECOND HOST SCREEN\n"
        "key Alt+=\n"
        "wait-text KEY ECHO READY\n"
        "wait-quiet 500\n"
        "screen\n");
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
    const std::vector<std::string> screens = transcript_screens(r.transcript);
    ASSERT_EQ(screens.size(), 1u) << r.transcript;
    EXPECT_NE(screens[0].find("KEY ECHO READY"), std::string::npos) << r.transcript;
    EXPECT_EQ(screens[0].find("SECOND HOST SCREEN"), std::string::npos) << r.transcript;
}

// Sessions 1 and 2 on key-echo hosts, linked through Alt+L with the access
// code: one typed "z" reaches both hosts once, and nothing typed into the
// dialogue (the code, the session numbers) reaches either of them, so each
// host's first read is the "z".
TEST(SessionSwitchProgram, LinkedSessionsEachReceiveATypedKeyOnce) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string echo = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py";
    const KeyRun r = run_two_sessions(dir, echo, echo,
                                      "wait-text KEY ECHO READY\n"
                                      // Session 2 connects when it is first shown.
                                      "key Alt+=\n"
                                      "wait-quiet 1000\n"
                                      "wait-text KEY ECHO READY\n"
                                      "key Alt+=\n"
                                      "wait-quiet 1000\n"
                                      "key Alt+L\n"
                                      "wait-text Enter Password\n"
                                      "text JX\n"
                                      "key Return\n"
                                      "wait-text First Session\n"
                                      "text 1\n"
                                      "key Return\n"
                                      "wait-text Last Session\n"
                                      "text 2\n"
                                      "key Return\n"
                                      "wait-text KEY ECHO READY\n"
                                      "text z\n"
                                      "wait-text [7A]\n"
                                      "wait-quiet 500\n"
                                      "screen\n"
                                      "key Alt+=\n"
                                      "wait-quiet 1000\n"
                                      "screen\n");
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty()) << r.run.output;
    EXPECT_EQ(lines.back(), "done") << r.transcript;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
    const std::vector<std::string> screens = transcript_screens(r.transcript);
    ASSERT_EQ(screens.size(), 2u) << r.transcript;
    for (const std::string& screen : screens) {
        SCOPED_TRACE(screen);
        EXPECT_NE(screen.find("001 [7A]"), std::string::npos);
        EXPECT_EQ(screen.find("002 ["), std::string::npos);
        EXPECT_EQ(screen.find("4A"), std::string::npos);  // no "J" of the access code
    }
}

}  // namespace
