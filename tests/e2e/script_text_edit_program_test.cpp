// The script text editor in edit mode, reached as the user reaches it: the
// main window's Script Editor command opens Edit Scripts, the script "Greet"
// is chosen in the groups tree and "Edit as text" opens the text editor
// window with its text; a word of its Keypress_String is retyped and the
// window closed (Escape), which stores the script, and OK ends Edit Scripts. The
// scripts file then holds the new text and not the old one. A picture of the
// editor is left in the screenshots folder. With sm_console attached, the
// text editor's store alone (Edit Scripts then cancelled) sends the console
// the new scripts file.
#include "program_run.h"
#include "script_install.h"
#include "scripts_run.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using script_install::install_script;
using script_install::line_of;
using script_install::scripts_file;

// Stores the script "Greet", which types zqold, at `scripts`, and gives the
// keys that open it in the text editor from the menu (Script Editor, the
// script chosen, Edit as text) and retype the word as zqnew: on its line End,
// then left past ` )` and the closing quote, the five letters out and the new
// word in.
void install_greet_and_retype_keys(const std::string& scripts, std::string* keys) {
    std::u16string text;
    ASSERT_NO_FATAL_FAILURE(install_script(scripts,
                                           "Script( Greet )\r\nActivate( From_Menu )\r\n\r\n"
                                           "    Keypress_String( \"zqold\" )\r\n    Return\r\n",
                                           u"Greet.qvk", &text));
    const std::uint32_t line = line_of(text, u"zqold");
    ASSERT_GT(line, 0u) << Utf16ToUtf8(text);
    std::string down;
    for (std::uint32_t i = 1; i < line; ++i) down += "dialog-key 295 1286 Down\n";
    *keys = "command 40178\n"
            "wait-dialog 294\nsettle\n"
            "choose 294 1392 Greet\nsettle\n"
            "press-later 294 1283\n"
            "wait-dialog 295\nsettle\n"
            "dialog-key 295 1286 Ctrl+Home\n" + down +
            "dialog-key 295 1286 End\n"
            "dialog-key 295 1286 Left\ndialog-key 295 1286 Left\ndialog-key 295 1286 Left\n"
            "dialog-key 295 1286 Backspace\ndialog-key 295 1286 Backspace\n"
            "dialog-key 295 1286 Backspace\ndialog-key 295 1286 Backspace\n"
            "dialog-key 295 1286 Backspace\n"
            "dialog-type 295 1286 zqnew\n"
            "settle\n";
}

TEST(ScriptTextEditProgram, AScriptStoredFromTheTextEditorReachesTheConsole) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "READY\\r\\n")));
    const Install install = make_install(dir, host.port, "EditHost");
    const int monitor_port = test_support::FreeLoopbackPort();
    ASSERT_GT(monitor_port, 0);
    const std::string password = "e2e text editor monitor password 7d2e";
    const std::string port_bytes = {char(monitor_port & 0xFF), char(monitor_port >> 8)};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 227, password),
                                                      scripts_run::config_command(0, 229, port_bytes)}));
    const std::string scripts = scripts_file(install);
    std::string retype;
    ASSERT_NO_FATAL_FAILURE(install_greet_and_retype_keys(scripts, &retype));
    const std::string ready = dir.file("console_ready");
    const std::string keys = dir.file("keys.txt");
    // The word retyped and the window closed, which stores the script; then
    // Edit Scripts cancelled (its question answered yes), which sends nothing.
    WriteFileBytes(keys, "wait-connected\nwait-text READY\nwait-file " + ready + "\nanswer yes\n"
                         + retype +
                         "dialog-key 295 1286 Escape\n"
                         "wait-no-dialog 295\n"
                         "press-later 294 Cancel\n"
                         "wait-no-dialog 294\n"
                         "settle\n"
                         "command 40027\n");
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_KEY_SCRIPT=" + keys}));
    ASSERT_TRUE(wait_for_file_text(install.log, "Session monitor: listening on", RUN_LIMIT, program.pid))
        << ReadFileBytes(dir.file("kelvara.out"));
    auto console = std::async(std::launch::async, [&] {
        return scripts_run::run({SM_CONSOLE_PATH, "--port", std::to_string(monitor_port), "login", "touch", ready,
                                 "expect-close", "170000"},
                                {{"KELVARA_MONITOR_PASSWORD", password.c_str()}}, dir.file("console.out"), RUN_LIMIT);
    });
    const int status = program.Wait(RUN_LIMIT);
    const std::string transcript = ReadFileBytes(keys + ".out");
    EXPECT_EQ(status, 0) << transcript << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    const scripts_run::Result console_run = console.get();
    EXPECT_EQ(console_run.status, 0) << console_run.output;
    const std::string stored = ReadFileBytes(scripts);
    EXPECT_NE(stored.find("zqnew"), std::string::npos) << transcript;
    // One file went to the console, the text editor's, and it is the stored one.
    const scripts_run::ConsoleFiles files = scripts_run::received_scripts_files(console_run.output);
    EXPECT_EQ(files.closings, 1) << console_run.output;
    EXPECT_EQ(files.first, stored) << console_run.output;
}

TEST(ScriptTextEditProgram, EditAsTextFromTheMenuStoresTheRetypedScript) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "READY\\r\\n")));
    const Install install = make_install(dir, host.port, "EditHost");
    const std::string scripts = scripts_file(install);
    std::string retype;
    ASSERT_NO_FATAL_FAILURE(install_greet_and_retype_keys(scripts, &retype));
    const std::string picture = picture_path("script_text_editor_edit_mode.png");
    const std::string keys = dir.file("keys.txt");
    // The word retyped, a picture of the editor, the window closed (which
    // stores the script) and Edit Scripts ended with OK.
    WriteFileBytes(keys, "wait-connected\nwait-text READY\nanswer yes\n"
                         + retype +
                         "dialog-picture 295 " + picture + "\n"
                         // Escape closes the window as its Close command does.
                         "dialog-key 295 1286 Escape\n"
                         "wait-no-dialog 295\n"
                         "press 294 1011\n"
                         "wait-no-dialog 294\n"
                         "command 40027\n");
    const int status = run_program(install, dir, {"KELVARA_KEY_SCRIPT=" + keys}, RUN_LIMIT);
    const std::string transcript = ReadFileBytes(keys + ".out");
    EXPECT_EQ(status, 0) << transcript << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    const std::string stored = ReadFileBytes(scripts);
    EXPECT_NE(stored.find("zqnew"), std::string::npos) << transcript;
    EXPECT_EQ(stored.find("zqold"), std::string::npos) << transcript;
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0) << picture;
}

}  // namespace
