// The on-screen keyboard the terminal configuration opens at start-up (group
// 0 command 199) in the real program (scripts/run offscreen): with 1 the
// emulation keyboard is shown, its menu item checked, before anything is
// typed or chosen, and keys tapped on it reach the host running `cat`; with
// 0 (the default) the program starts without it. A picture of the window
// with the keyboard is kept to be looked at.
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

std::string picture_path(const std::string& name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

// The main menu's keyboard item as the transcript's "menu" step writes it.
std::string keyboard_item(const std::string& transcript) {
    for (const std::string& line : lines_of(transcript))
        if (line.find("40136 &Keyboard") != std::string::npos) return line;
    return {};
}

struct StartupKeyboardCase {
    const char* name;
    char value;  // group 0 command 199
    bool shown;
};

class StartupKeyboard : public ::testing::TestWithParam<StartupKeyboardCase> {};

TEST_P(StartupKeyboard, ShownAtStartOnlyWhenConfigured) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    const StartupKeyboardCase& c = GetParam();
    TempDir dir;
    // The keyboard docked (group 9 item 14), and the start-up keyboard.
    const std::string files = dir.file("files");
    ::mkdir(files.c_str(), 0700);
    ::mkdir((files + "/Config").c_str(), 0700);
    WriteFileBytes(files + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(9, 14, std::string(1, '\x01')),
                                         config_command(0, 199, std::string(1, c.value))}));
    const std::string picture = picture_path(std::string("startup_keyboard_") + c.name + ".png");
    const std::string script_file = dir.file("keys.txt");
    std::string steps = "wait-connected\nwait-quiet 1000\nsettle\nmenu\n";
    // Nothing chose the keyboard: taps reach the host only through one shown at start.
    if (c.shown) steps += "keyboard-tap l\nkeyboard-tap s\nkeyboard-tap Enter\nwait-count 2 ls\nwait-quiet 500\n";
    steps += "keyboard-picture " + picture + "\n";
    WriteFileBytes(script_file, steps);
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
    EXPECT_EQ(transcript.find("no picture"), std::string::npos) << transcript;
    const std::string item = keyboard_item(transcript);
    ASSERT_FALSE(item.empty()) << transcript;
    EXPECT_EQ(item.find("[check]") != std::string::npos, c.shown) << item;
}

INSTANTIATE_TEST_SUITE_P(Values, StartupKeyboard,
                         ::testing::Values(StartupKeyboardCase{"emulation", '\x01', true},
                                           StartupKeyboardCase{"none", '\x00', false}),
                         [](const ::testing::TestParamInfo<StartupKeyboardCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
