// The on-screen keyboard in the real program (scripts/run offscreen, the key
// script playing Qt mouse events at the keyboard's window): a VT session to
// the loopback host serving `cat`; the keyboard shown from its menu command,
// docked at the terminal window's corner; "l", "s" and Enter tapped on it
// reach the host, whose terminal echoes them and whose `cat` prints the
// line back. A picture of the window with the keyboard is kept.
#include "scripts_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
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

std::string picture_path(const char* name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

}  // namespace

TEST(OnScreenKeyboardProgram, TappedKeysReachTheHostThroughTheKeyPath) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    // The keyboard docked (terminal configuration group 9, item 14).
    const std::string files = dir.file("files");
    ::mkdir(files.c_str(), 0700);
    ::mkdir((files + "/Config").c_str(), 0700);
    WriteFileBytes(files + "/Config/TERMCFG.BIN", terminal_config_file({config_command(9, 14, std::string(1, '\x01'))}));
    const std::string picture = picture_path("onscreen_keyboard_docked.png");
    const std::string script_file = dir.file("keys.txt");
    WriteFileBytes(script_file,
                   "wait-connected\n"
                   "wait-quiet 1000\n"
                   // The keyboard command shows the keyboard.
                   "command 40136\n"
                   "settle\n"
                   // The caps lock is off for the session: the letters are lower case.
                   "keyboard-tap l\n"
                   "keyboard-tap s\n"
                   "keyboard-tap Enter\n"
                   "wait-count 2 ls\n"
                   "wait-quiet 500\n"
                   "screen\n"
                   "keyboard-picture " + picture + "\n");
    const Result run = scripts_run::run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                                        {{"KELVARA_RUN_STATE", dir.path().c_str()},
                                         {"KELVARA_RUN_PROGRAM", "cat"},
                                         {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                                         {"KELVARA_SCREENSHOT", dir.file("first.png").c_str()},
                                         {"KELVARA_RUN_FILES", files.c_str()},
                                         {"KELVARA_RUN_HOST", nullptr},
                                         {"KELVARA_RUN_SECOND_PROGRAM", nullptr},
                                         {"DISPLAY", nullptr},
                                         {"WAYLAND_DISPLAY", nullptr}},
                                        dir.file("run.out"), RUN_LIMIT);
    const std::string transcript = ReadFileBytes(script_file + ".out");
    ASSERT_EQ(run.status, 0) << run.output << transcript;
    const std::vector<std::string> lines = lines_of(transcript);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(lines.back(), "done") << transcript;
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("no key"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("no picture"), std::string::npos) << transcript;
    // The echo of the terminal and the line `cat` wrote back.
    int rows_with_ls = 0;
    for (const std::string& line : lines)
        if (line.find("ls") != std::string::npos && line.find("tap") == std::string::npos &&
            line.find("wait") == std::string::npos)
            ++rows_with_ls;
    EXPECT_GE(rows_with_ls, 2) << transcript;
}
