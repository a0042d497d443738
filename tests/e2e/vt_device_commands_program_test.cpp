// The kelvara program on a VT session to the loopback host (run_host serving
// a small program of the test's own), for host sequences that reach beyond
// the screen: ESC % X ends the whole program through its ordinary terminate
// sequence with the host's exit code, and a printer-controller run goes to
// the print-job service and never onto the screen.
//
// Each test has its own install folder (program files linked, a log at
// level 0 in the test's folder, one VT profile) and its own KELVARA_HOME.
// Waits are bounded polling of the child and of files.
#include "program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using namespace program_run;

const char* const PROFILE = "DeviceCommands";

// The messages of the log's lines ("TAG date time | message").
std::vector<std::string> log_messages(const std::string& log) {
    std::vector<std::string> out;
    std::stringstream in(ReadFileBytes(log));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t bar = line.find(" | ");
        out.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return out;
}

bool has_message(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& m : messages)
        if (m.rfind(text, 0) == 0) return true;
    return false;
}

class VtDeviceCommandsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    }
    TempDir dir_;
};

TEST_F(VtDeviceCommandsProgramTest, ShutdownSequenceEndsTheProgramWithTheHostsExitCode) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "READY\\r\\n\\033%%25X")));
    const Install install = make_install(dir_, host.port, PROFILE);
    EXPECT_EQ(run_program(install, dir_, {}, RUN_LIMIT), 25) << ReadFileBytes(dir_.file("kelvara.out"));
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "Shutdown ESC Sequence detected.")) << ReadFileBytes(install.log);
    // The ordinary end: the emulations stopped, and the log closed last.
    EXPECT_TRUE(has_message(messages, "Emulations stopped.")) << ReadFileBytes(install.log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Log closed.");
}

TEST_F(VtDeviceCommandsProgramTest, PrinterControllerRunGoesToThePrintJobAndNotTheScreen) {
    Host host;
    ASSERT_TRUE(start_host(
        host, dir_,
        write_program(dir_, "BEFORE\\r\\n\\033[?5iHELLO PRINTER\\033[?4iAFTER\\r\\n", "\\033%%21X")));
    const Install install = make_install(dir_, host.port, PROFILE);
    // The key script shows the screen once AFTER is on it; then a line typed
    // to the host makes it send the shutdown sequence that ends the program.
    const std::string script = dir_.file("keys.txt");
    WriteFileBytes(script, "wait-connected\nwait-text AFTER\nwait-quiet 500\nscreen\ntext go\nkey Return\n");
    const std::string variable = "KELVARA_KEY_SCRIPT=" + script;
    EXPECT_EQ(run_program(install, dir_, {variable}, RUN_LIMIT), 21) << ReadFileBytes(dir_.file("kelvara.out"));

    const std::string log = ReadFileBytes(install.log);
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "Print job started for session 1")) << log;
    EXPECT_TRUE(has_message(messages, "Print job data for session 1:")) << log;
    EXPECT_TRUE(has_message(messages, "Print job ended for session 1: 13 bytes")) << log;
    std::string upper = log;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(upper.find("48 45 4C 4C 4F 20 50 52"), std::string::npos) << "the job's bytes in the dump";

    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_NE(transcript.find("AFTER"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("BEFORE"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("HELLO"), std::string::npos) << transcript;
}

}  // namespace
