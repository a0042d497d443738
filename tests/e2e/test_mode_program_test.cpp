// The kelvara program on a VT session to the loopback Telnet host: the
// diagnostics menu and the Windows keyboard test from the real key path,
// and a test-mode run of 20 cycles of "PING" with aid key F1 and no dwell,
// against a host (a pty in raw mode) that answers and counts every string it
// receives. The pictures stay in the screenshots folder for a look.
#include "program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using namespace program_run;

const char* const PROFILE = "TestModeHost";

std::string picture_path(const char* name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : "screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/test_mode_" + name;
}

// Every string the terminal sends ends in its aid key, a sequence that
// starts with ESC: the host counts those, writes the count to `count_file`
// and answers each one with a line.
std::string counting_host(const TempDir& dir, const std::string& count_file) {
    const std::string path = dir.file("host.sh");
    WriteFileBytes(path,
                   "#!/bin/sh\n"
                   "stty raw -echo\n"
                   "exec python3 -u -c '\n"
                   "import os, sys\n"
                   "count = 0\n"
                   "os.write(1, b\"READY\\r\\n\")\n"
                   "while True:\n"
                   "    data = os.read(0, 256)\n"
                   "    if not data:\n"
                   "        break\n"
                   "    for b in data:\n"
                   "        if b == 27:\n"
                   "            count += 1\n"
                   "            with open(sys.argv[1], \"w\") as f:\n"
                   "                f.write(str(count))\n"
                   "            os.write(1, (\"GOT %d\\r\\n\" % count).encode())\n"
                   "' " + count_file + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

class TestModeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    }
    // Plays the key script in the real program, which must end by itself
    // with code 0 and no step timed out; returns what the script saw.
    std::string play(const Install& install, const std::string& steps) {
        const std::string script = dir_.file("keys.txt");
        WriteFileBytes(script, steps);
        const std::string variable = "KELVARA_KEY_SCRIPT=" + script;
        EXPECT_EQ(run_program(install, dir_, {variable}, RUN_LIMIT), 0) << ReadFileBytes(dir_.file("kelvara.out"));
        const std::string transcript = ReadFileBytes(script + ".out");
        EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
        return transcript;
    }
    TempDir dir_;
};

TEST_F(TestModeProgramTest, DiagnosticsMenuAndWindowsKeyTest) {
    Host host;
    const std::string count_file = dir_.file("count");
    ASSERT_TRUE(start_host(host, dir_, counting_host(dir_, count_file)));
    const Install install = make_install(dir_, host.port, PROFILE);
    const std::string transcript = play(install, "wait-connected\nwait-text READY\n"
                                        "key Alt+D\nwait-text PROGRAM DIAGNOSTICS\nscreen\npicture " +
                                            picture_path("diagnostics_menu.png") +
                                            "\n"
                                            "text w\nwait-text WINDOWS KEYBOARD TEST\nkey F5\nwait-text Key Code\nscreen\npicture " +
                                            picture_path("windows_key_test.png") +
                                            "\n"
                                            "key Shift+Q\nwait-text PROGRAM DIAGNOSTICS\ntext q\nwait-text READY\n"
                                            "command 40027\n");
    EXPECT_NE(transcript.find("K) Keyboard Test"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("  Key Code:   0074"), std::string::npos) << transcript;  // F5's virtual key
    EXPECT_NE(transcript.find("Native: F5  keysym"), std::string::npos) << transcript;
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Diagnostics: PROGRAM DIAGNOSTICS"), std::string::npos);
    EXPECT_NE(log.find("Diagnostics:   Key Code:   0074"), std::string::npos);
}

TEST_F(TestModeProgramTest, TwentyCyclesOfPingReachTheHost) {
    Host host;
    const std::string count_file = dir_.file("count");
    ASSERT_TRUE(start_host(host, dir_, counting_host(dir_, count_file)));
    const Install install = make_install(dir_, host.port, PROFILE);
    const std::string transcript = play(install, "wait-connected\nwait-text READY\n"
                                        "key Alt+U\nwait-text Enter test mode?\ntext y\nwait-text Enter Password\n"
                                        "text jx\nkey Return\nwait-text String #1\n"
                                        "text PING\nkey F1\nwait-text String #2\nkey F2\n"
                                        "text z\nwait-text Test Cycles\ntext 1\nwait-text CYCLE DWELL TIME\nkey Return\n"
                                        "wait-text TERMINAL IS READY\nscreen\nkey space\n"
                                        "wait-text Total cycles: 20\nscreen\npicture " +
                                            picture_path("results.png") +
                                            "\n"
                                            "text k\nwait-quiet 300\ncommand 40027\n");
    EXPECT_NE(transcript.find("Total cycles: 20"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("HIT ANY KEY TO EXIT"), std::string::npos) << transcript;
    EXPECT_EQ(ReadFileBytes(count_file), "20") << transcript;
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Test mode: 2 string(s) of 4 and 0 characters, aid F1 and F2"), std::string::npos);
    EXPECT_NE(log.find("Test results: Total cycles: 20"), std::string::npos);
    EXPECT_EQ(log.find("<006A>"), std::string::npos);  // the access code typed is not traced
    EXPECT_EQ(log.find("<0078>"), std::string::npos);
}

}  // namespace
