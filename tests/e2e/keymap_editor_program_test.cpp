// The key-map editor and tester in the real program (scripts/run, offscreen)
// on a VT session to the key-echo host, worked by the key script's dialog
// steps as a user works them:
//
// - the editor from its menu command: "VT", "Show All Keys" and "F1" (a
//   function common to all sets) chosen, "Map Key"
//   pressed, F5 pressed on the waiting button, OK: KeyMap.asc of the
//   configuration folder has a "{VT}" part mapping 0x74 to 0x3B00, and F5 on
//   the session then sends ESC O P;
// - the tester: "VT220 - Find" chosen, "Test Key" pressed, Home: the step
//   succeeds and the next one waits;
// - a lone Shift latches on the modifier indicator.
//
// Pictures of both dialogs and of the latched Shift stay in the build's
// screenshots folder, to be looked at.
#include "scripts_run.h"
#include "support/temp_dir.h"

#include "foundation/menu_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;
using namespace scripts_run;

const std::string BIN_DIR = KELVARA_BIN_DIR;
const std::string RUN_SCRIPT = std::string(KELVARA_SOURCE_DIR) + "/scripts/run";
const std::string KEY_ECHO = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py";
const char* const TELNETD = "/usr/sbin/telnetd";
constexpr auto RUN_LIMIT = std::chrono::seconds(240);

struct KeyRun {
    Result run;
    std::string transcript;
};

KeyRun run_with_keys(const TempDir& dir, const std::string& script) {
    const std::string script_file = dir.file("keys.txt");
    test_support::WriteFileBytes(script_file, script);
    const std::string screenshot = dir.file("keys.png");
    // A files folder of the run's own (empty): the run then neither reads nor
    // keeps the user's make-run configuration.
    const std::string files = dir.file("run-files");
    std::filesystem::create_directories(files);
    KeyRun out;
    out.run = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                  {{"KELVARA_RUN_STATE", dir.path().c_str()},
                   {"KELVARA_RUN_PROGRAM", KEY_ECHO.c_str()},
                   {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                   {"KELVARA_SCREENSHOT", screenshot.c_str()},
                   {"KELVARA_RUN_FILES", files.c_str()},
                   {"KELVARA_RUN_HOST", nullptr},
                   {"DISPLAY", nullptr},
                   {"WAYLAND_DISPLAY", nullptr}},
                  dir.file("run.out"), RUN_LIMIT);
    out.transcript = test_support::ReadFileBytes(script_file + ".out");
    return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines of the "{NAME}" part of a key-map file in the transcript.
std::vector<std::string> key_map_part(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> part;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("file: ", 0) != 0) continue;
        const std::string text = line.substr(6);
        if (!text.empty() && text[0] == '{') {
            inside = text == "{" + name + "}";
            continue;
        }
        if (inside) part.push_back(text);
    }
    return part;
}

TEST(KeymapEditorProgram, F5MappedToF1InTheEditorSendsSs3PAndTheTesterFindsHome) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string shots = BIN_DIR + "/../screenshots";
    ::mkdir(shots.c_str(), 0755);
    // Each choice posts the dialog a refill or a description: "settle" lets
    // the program's loop run it before the next step.
    const std::string script =
        "wait-text KEY ECHO READY\n"
        "command " + std::to_string(ID_MODIFY_KEYMAPS) + "\n"
        "wait-dialog 306\n"
        "choose 306 1225 VT\n"
        "settle\n"
        "press 306 Show All Keys\n"
        "settle\n"
        "choose 306 1226 F1\n"
        "settle\n"
        "press 306 Map Key\n"
        "settle\n"
        "dialog-text 306 1338\n"
        "dialog-key 306 1337 F5\n"
        "settle\n"
        "dialog-text 306 1338\n"
        "dialog-picture 306 " + shots + "/keymap_editor.png\n"
        "press 306 OK\n"
        "wait-no-dialog 306\n"
        "config-file KeyMap.asc\n"
        "key F5\n"
        "wait-text 001 [1B 4F 50]\n"
        "command " + std::to_string(ID_TEST_KEYMAPS) + "\n"
        "wait-dialog 318\n"
        "choose 318 1226 VT220 - Find\n"
        "settle\n"
        "press 318 Test Key\n"
        "settle\n"
        "dialog-key 318 1375 Home\n"
        "settle\n"
        "dialog-text 318 1338\n"
        "dialog-picture 318 " + shots + "/keymap_tester.png\n"
        // The next step waits; its "Cancel Test" ends the wait, so that the
        // terminal gets the keys again.
        "press 318 1375\n"
        "key Shift\n"
        "settle\n"
        "picture " + shots + "/modifier_shift_latched.png\n"
        "screen\n";
    const KeyRun r = run_with_keys(dir, script);
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty()) << r.run.output;
    EXPECT_EQ(lines.back(), "done") << r.transcript;

    // The editor waited for the key, then took F5 for F1.
    EXPECT_TRUE(has_line(lines, "text 306 1338: Press the key combination desired....")) << r.transcript;
    // The saved file's VT part maps F5 (0x74) to the VT set's F1 (0x3B00).
    const std::vector<std::string> vt = key_map_part(lines, "VT");
    EXPECT_NE(std::find_if(vt.begin(), vt.end(),
                           [](const std::string& l) { return l.find("0x74") != std::string::npos &&
                                                             l.find("0x3B00") != std::string::npos; }),
              vt.end())
        << r.transcript;
    // F5 on the session: the key-echo host's first line is SS3 P.
    EXPECT_TRUE(has_line(lines, "seen: 001 [1B 4F 50]")) << r.transcript;
    // Home passed the tester's "VT220 - Find" step, and the next step waits.
    const auto tester = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("text 318 1338: ", 0) == 0; });
    ASSERT_NE(tester, lines.end()) << r.transcript;
    EXPECT_EQ(tester->rfind("text 318 1338: Test Succeeded!|Waiting for key combination....", 0), 0u) << *tester;
    for (const char* picture : {"keymap_editor.png", "keymap_tester.png", "modifier_shift_latched.png"})
        EXPECT_TRUE(has_line(lines, "picture: " + shots + "/" + picture)) << r.transcript;
}

}  // namespace
