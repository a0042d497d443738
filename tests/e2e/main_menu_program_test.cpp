// The kelvara program on a VT session to the loopback Telnet host, its menu
// read through the key script: connected, the first item of "&Term" names
// the session and its host and the scripting popup is there; answering Yes
// to the disconnect question disconnects, and the item reads "Connect"
// again. The menu command for Exit then ends the program.
#include "program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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

const char* const PROFILE = "MenuHost";

// The transcript's menu blocks, in order.
std::vector<std::vector<std::string>> menus_of(const std::string& transcript) {
    std::vector<std::vector<std::string>> out;
    std::stringstream in(transcript);
    std::string line;
    bool in_menu = false;
    while (std::getline(in, line)) {
        if (line.rfind("menu: ", 0) == 0) {
            if (!in_menu) out.emplace_back();
            out.back().push_back(line.substr(6));
            in_menu = true;
        } else {
            in_menu = false;
        }
    }
    return out;
}

class MainMenuProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    }
    TempDir dir_;
};

TEST_F(MainMenuProgramTest, DisconnectFromTheMenuAfterYes) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "READY\\r\\n")));
    const Install install = make_install(dir_, host.port, PROFILE);
    const std::string script = dir_.file("keys.txt");
    WriteFileBytes(script,
                   "wait-connected\nwait-text READY\nmenu\nanswer yes\ncommand 40008\nwait-disconnected\n"
                   "wait-quiet 300\nmenu\ncommand 40027\n");
    const std::string variable = "KELVARA_KEY_SCRIPT=" + script;
    EXPECT_EQ(run_program(install, dir_, {variable}, RUN_LIMIT), 0) << ReadFileBytes(dir_.file("kelvara.out"));

    const std::string transcript = ReadFileBytes(script + ".out");
    const auto menus = menus_of(transcript);
    ASSERT_EQ(menus.size(), 2u) << transcript;
    ASSERT_GE(menus[0].size(), 3u) << transcript;
    EXPECT_EQ(menus[0][0], "&Term");
    EXPECT_EQ(menus[0][1], "  40008 Disconnect Session &1: 127.0.0.1") << transcript;
    EXPECT_EQ(menus[0][2], "  &Scripting") << transcript;
    EXPECT_NE(transcript.find("box: Confirm Disconnect: Are you sure you want to disconnect session 1?"),
              std::string::npos)
        << transcript;
    ASSERT_GE(menus[1].size(), 3u) << transcript;
    EXPECT_EQ(menus[1][1], "  40007 Connect Session &1") << transcript;
    EXPECT_EQ(menus[1][2], "  -") << "no scripting popup while unconnected: " << transcript;
    EXPECT_NE(transcript.find("done"), std::string::npos) << transcript;
}

}  // namespace
