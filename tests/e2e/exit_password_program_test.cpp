// The exit password of the real program: TERMCFG.BIN sets "ΣΩ-Test", and
// the key script asks the main window to close as the window manager does
// for Alt+F4. Each request shows the password dialog; a wrong entry (after
// the refusal's box) and Cancel leave the program running and connected,
// and the password typed in the other case ends it with code 0. Neither
// entry nor the configured text reaches the log, the program's output or
// the key script's transcript.
#include "program_run.h"
#include "scripts_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

// The password dialog: its prompt, its entry and the exit-password text
// command of the terminal configuration (group 0).
constexpr int PASSWORD_DIALOG = 3004;
constexpr int PROMPT_TEXT = 1140;
constexpr int ENTRY_EDIT = 1014;
constexpr int EXIT_PASSWORD_COMMAND = 139;

const std::string CONFIGURED = "ΣΩ-Test";
const std::string TYPED = "σω-test";  // the same in the other case
const std::string WRONG = "σω-tesτ";

std::string picture_path(const char* name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

// Polls the file (bounded) until it holds `text`, while the program runs.
bool wait_for_text(BackgroundProgram& program, const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFileBytes(path).find(text) != std::string::npos) return true;
        if (program.Wait(std::chrono::milliseconds(100)) != BackgroundProgram::STILL_RUNNING) return false;
    }
    return false;
}

// The texts' bytes as a log's hex dump would show them, in either case.
std::vector<std::string> hex_forms(const std::string& text) {
    std::string upper, lower, spaced;
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char c : text) {
        upper += digits[c >> 4];
        upper += digits[c & 15];
        spaced += (spaced.empty() ? "" : " ") + upper.substr(upper.size() - 2);
    }
    lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return {upper, lower, spaced};
}

TEST(ExitPasswordProgram, CloseAsksTheExitPasswordAndOnlyTheRightOneInAnyCaseEndsTheProgram) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    // The host goes on once the test has seen the refused entry: its second
    // line shows the session still served after the refusal.
    const std::string go = dir.file("go");
    const std::string host_program = dir.file("host.sh");
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    WriteFileBytes(host_program, "#!/bin/sh\nexec 3<>'" + go + "'\nprintf 'EXIT GATE HOST\\r\\n'\nread line <&3\n"
                                 "printf 'STILL SERVED\\r\\n'\nexec sleep 300\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program)) << "the loopback host did not start";
    const Install install = make_install(dir, host.port, "GateHost");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, EXIT_PASSWORD_COMMAND, CONFIGURED)}));

    const std::string dialog = std::to_string(PASSWORD_DIALOG);
    const std::string entry = dialog + " " + std::to_string(ENTRY_EDIT);
    const std::string shot = picture_path("exit_password_3004.png");
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys,
                   "wait-connected\n"
                   "wait-text EXIT GATE HOST\n"
                   "answer yes\n"
                   // A wrong entry: refused with a box.
                   "close-window\n"
                   "wait-dialog " + dialog + "\n"
                   "dialog-text " + dialog + " " + std::to_string(PROMPT_TEXT) + "\n"
                   "dialog-type " + entry + " " + WRONG + "\n"
                   "dialog-picture " + dialog + " " + shot + "\n"
                   "press " + dialog + " OK\n"
                   "wait-no-dialog " + dialog + "\n"
                   "wait-text STILL SERVED\n"
                   // Cancel: refused without a word.
                   "close-window\n"
                   "wait-dialog " + dialog + "\n"
                   "press " + dialog + " Cancel\n"
                   "wait-no-dialog " + dialog + "\n"
                   "screen\n"
                   // The password in the other case.
                   "close-window\n"
                   "wait-dialog " + dialog + "\n"
                   "dialog-type " + entry + " " + TYPED + "\n"
                   "press " + dialog + " OK\n");
    const std::string transcript = keys + ".out";
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_KEY_SCRIPT=" + keys}));

    // After the wrong entry the program runs on, and no shutdown has begun.
    ASSERT_TRUE(wait_for_text(program, transcript, "box: Invalid Password: The password is not correct."))
        << ReadFileBytes(transcript) << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(program.Wait(std::chrono::milliseconds(0)), BackgroundProgram::STILL_RUNNING);
    EXPECT_EQ(ReadFileBytes(install.log).find("Beginning shutdown process."), std::string::npos);
    ASSERT_TRUE(tell_pipe(go)) << "the host is not waiting on its pipe";

    const int status = program.Wait(RUN_LIMIT);
    const std::string out = ReadFileBytes(transcript);
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 0) << out << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_NE(log.find("Beginning shutdown process."), std::string::npos);

    // The transcript in order: the prompt, the refusal, the session served
    // after it, the Cancel that changed nothing, and never a "failed" step.
    const std::string order[] = {"text " + dialog + " " + std::to_string(PROMPT_TEXT) + ": Input Password To Exit:",
                                 "typed in " + entry,
                                 "picture: " + shot,
                                 "box: Invalid Password: The password is not correct.",
                                 "seen: STILL SERVED",
                                 "| STILL SERVED",
                                 "typed in " + entry};
    std::size_t at = 0;
    for (const std::string& line : order) {
        SCOPED_TRACE(line);
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << out;
        at = found + line.size();
    }
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("timeout"), std::string::npos) << out;
    // One box only: Cancel and the right entry show none.
    EXPECT_EQ(out.find("box:", out.find("box:") + 1), std::string::npos) << out;

    // No entry and no configured text anywhere the program writes.
    const std::string output = ReadFileBytes(dir.file("kelvara.out"));
    for (const std::string& secret : {CONFIGURED, TYPED, WRONG}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(output.find(secret), std::string::npos);
        EXPECT_EQ(out.find(secret), std::string::npos);
        for (const std::string& hex : hex_forms(secret)) EXPECT_EQ(log.find(hex), std::string::npos) << hex;
    }
    const std::string shown = ReadFileBytes(shot);
    EXPECT_GT(shown.size(), 100u) << shot;
}

}  // namespace
