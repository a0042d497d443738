// The script debugger end to end: kelvara on a VT session to a loopback
// Telnet host whose program records every line it reads, SCRIPTS.BIN with a
// From_Menu script that types a variable's text. kelvara's key script gives
// the Debug Script command; the debugger program it starts plays its own key
// script at its window: breakpoints with F9, Go, the variable changed in the
// Modify Variable dialog, Go again; the host reads the changed text. A second
// Go stops at the breakpoint again and closing the window then stops the
// script: the host reads nothing more, and the debugger program ends.
#include "program_run.h"
#include "script_install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_run;
using script_install::install_script;
using script_install::line_of;
using script_install::scripts_file;

const char* const SCRIPT =
    "Script( Send )\r\nString( S )\r\nActivate( From_Menu )\r\n\r\n"
    "    S = \"original\"\r\n"
    "    Keypress_String( S )\r\n"
    "    Keypress_String( \"\\0D\" )\r\n"
    "    Keypress_String( \"second\\0D\" )\r\n"
    "    Return\r\n";

// A Telnet host on loopback whose program says READY, appends each line
// it reads to `record` and answers it with "got <line>"; the install of a
// profile on it.
void start_recording_host(const TempDir& dir, const std::string& record, Host& host, Install* install) {
    const std::string host_program = dir.file("host.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nprintf 'READY\\r\\n'\nwhile IFS= read -r line; do\n"
                                 "  line=$(printf '%s' \"$line\" | tr -d '\\r')\n"
                                 "  printf '%s\\n' \"$line\" >> " + record + "\n"
                                 "  printf 'got %s\\r\\n' \"$line\"\ndone\nexec sleep 300\n");
    ASSERT_EQ(::chmod(host_program.c_str(), 0755), 0);
    ASSERT_TRUE(start_host(host, dir, host_program));
    *install = make_install(dir, host.port, "DebugHost");
}

std::string repeat(const std::string& step, std::uint32_t times) {
    std::string out;
    for (std::uint32_t i = 0; i < times; ++i) out += step;
    return out;
}

TEST(ScriptDebuggerProgram, BreakpointChangedVariableGoAndCloseWhileStopped) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string record = dir.file("received");
    Host host;
    Install install;
    ASSERT_NO_FATAL_FAILURE(start_recording_host(dir, record, host, &install));

    std::u16string text;
    ASSERT_NO_FATAL_FAILURE(install_script(scripts_file(install), SCRIPT, u"Send.qvk", &text));
    const std::uint32_t first = line_of(text, u"Keypress_String( S )");
    ASSERT_GT(first, 0u) << Utf16ToUtf8(text);

    const std::string kelvara_picture = picture_path("script_debugger_kelvara.png");
    const std::string debugger_stopped = picture_path("script_debugger_stopped.png");
    const std::string debugger_modify = picture_path("script_debugger_modify.png");
    const std::string program_keys = dir.file("keys.txt");
    WriteFileBytes(program_keys, "wait-connected\nwait-text READY\ncommand 40207\nwait-text got changed\n"
                                 "wait-text got second\npicture " + kelvara_picture + "\n");
    const std::string debugger_keys = dir.file("debugger_keys.txt");
    WriteFileBytes(debugger_keys,
                   "wait-dialog 295\nwait-title Send|\n"
                   "dialog-key 295 1286 Ctrl+Home\n" + repeat("dialog-key 295 1286 Down\n", first - 1) +
                       "dialog-key 295 1286 F9\n"
                       "command 1334\nwait-title Send (Debugging)|\n"
                       "dialog-picture 295 " + debugger_stopped + "\n"
                       "choose 295 1330 S\nwait-dialog 305\n"
                       "dialog-key 305 1331 Ctrl+A\ndialog-type 305 1331 changed\n"
                       "dialog-picture 305 " + debugger_modify + "\n"
                       "press 305 1\nwait-no-dialog 305\n"
                       "command 1334\nwait-title Send|\n"
                       "command 1334\nwait-title Send (Debugging)|\n"
                       "command 1011\n");
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_KEY_SCRIPT=" + program_keys, "KELVARA_DEBUGGER_KEY_SCRIPT=" + debugger_keys,
                               "XDG_RUNTIME_DIR=" + runtime}));
    const std::string debugger_transcript = debugger_keys + ".out";
    // The debugger's last step closes its window; the program ends with it
    // and kelvara's bridge closes (its log says the client went).
    EXPECT_TRUE(wait_for_file_text(record, "second\n", RUN_LIMIT))
        << ReadFileBytes(debugger_transcript) << ReadFileBytes(program_keys + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_TRUE(wait_for_file_text(install.log, "Script debugger: client dropped", RUN_LIMIT))
        << ReadFileBytes(debugger_transcript);
    EXPECT_TRUE(wait_for_file_text(program_keys + ".out", "picture", RUN_LIMIT)) << ReadFileBytes(program_keys + ".out");
    const std::string transcript = ReadFileBytes(debugger_transcript);
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    program.Stop();
    // The first run typed the changed text and the second line; the second
    // run, stopped at the breakpoint and closed there, typed nothing.
    EXPECT_EQ(lines_of(ReadFileBytes(record)), (std::vector<std::string>{"changed", "second"}));
    // Both programs write their standard error there: the sanitizers found nothing.
    const std::string output = ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_NE(ReadFileBytes(debugger_stopped).size(), 0u);
    EXPECT_NE(ReadFileBytes(debugger_modify).size(), 0u);
}

// A breakpoint on the action after a Wait_For_Screen_Update: the script
// types "first", waits for the host's answer to change the screen and halts
// there; closing the debugger then stops it, so "after" is never typed.
TEST(ScriptDebuggerProgram, ABreakpointAfterAScreenWaitHaltsWhenTheHostAnswers) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string record = dir.file("received");
    Host host;
    Install install;
    ASSERT_NO_FATAL_FAILURE(start_recording_host(dir, record, host, &install));

    const char* const waiting =
        "Script( Waits )\r\nActivate( From_Menu )\r\n\r\n"
        "    Keypress_String( \"first\\0D\" )\r\n"
        "    Wait_For_Screen_Update\r\n"
        "    Keypress_String( \"after\\0D\" )\r\n"
        "    Return\r\n";
    std::u16string text;
    ASSERT_NO_FATAL_FAILURE(install_script(scripts_file(install), waiting, u"Waits.qvk", &text));
    const std::uint32_t after = line_of(text, u"after");
    ASSERT_GT(after, 0u) << Utf16ToUtf8(text);

    const std::string debugger_stopped = picture_path("script_debugger_stopped_after_wait.png");
    const std::string program_keys = dir.file("keys.txt");
    WriteFileBytes(program_keys, "wait-connected\nwait-text READY\ncommand 40207\nwait-text got first\n");
    const std::string debugger_keys = dir.file("debugger_keys.txt");
    WriteFileBytes(debugger_keys,
                   "wait-dialog 295\nwait-title Waits|\n"
                   "dialog-key 295 1286 Ctrl+Home\n" + repeat("dialog-key 295 1286 Down\n", after - 1) +
                       "dialog-key 295 1286 F9\n"
                       "command 1334\nwait-title Waits (Debugging)|\n"
                       "dialog-picture 295 " + debugger_stopped + "\n"
                       "command 1011\n");
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_KEY_SCRIPT=" + program_keys, "KELVARA_DEBUGGER_KEY_SCRIPT=" + debugger_keys,
                               "XDG_RUNTIME_DIR=" + runtime}));
    const std::string debugger_transcript = debugger_keys + ".out";
    // Closing the window while stopped ends the debugger and cancels the script.
    EXPECT_TRUE(wait_for_file_text(install.log, "Script debugger: client dropped", RUN_LIMIT))
        << ReadFileBytes(debugger_transcript) << ReadFileBytes(program_keys + ".out");
    const std::string transcript = ReadFileBytes(debugger_transcript);
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_TRUE(wait_for_file_text(program_keys + ".out", "got first", RUN_LIMIT)) << ReadFileBytes(program_keys + ".out");
    program.Stop();
    EXPECT_EQ(lines_of(ReadFileBytes(record)), (std::vector<std::string>{"first"}));
    const std::string output = ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_NE(ReadFileBytes(debugger_stopped).size(), 0u);
}

}  // namespace
