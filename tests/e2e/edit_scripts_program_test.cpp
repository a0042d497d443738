// Edit Scripts end to end through the real program (offscreen), against the
// key-echo host on the loopback Telnet host and with sm_console attached as
// the session-monitor console:
//
// - the home holds SCRIPTS.BIN with the menu script "Greet"; an export file
//   made elsewhere holds another script "greet" placed in the group
//   "Receiving";
// - the user opens Edit Scripts from the menu (the installation password is
//   asked first), imports the file, renames the clashing script "Greet2" in
//   the name-conflict box, and ends the dialog with OK (pictures of the
//   dialog are left in the screenshots folder);
// - SCRIPTS.BIN then holds both scripts and the group record of Greet2, the
//   console received the new file whole, the session's Execute Script
//   command lists both scripts, and running Greet2 types its text at the
//   host.
#include "program_run.h"
#include "support/tls_peers.h"
#include "scripts_run.h"

#include "foundation/menu_commands.h"
#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_model.h"
#include "script/script_store.h"
#include "script_editor/script_compiler.h"
#include "script_editor/script_export_file.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
constexpr char MONITOR_PASSWORD[] = "e2e edit scripts monitor password 41c9";
constexpr char INSTALL_PASSWORD[] = "Gate-Keeper-90";

ScriptRecord* compile(const std::string& text) {
    std::vector<CompileDiagnostic> diagnostics;
    ScriptRecord* s = Compile_script_text_bytes("\xEF\xBB\xBF" + text, u"e2e.qvk", diagnostics);
    for (const CompileDiagnostic& d : diagnostics) ADD_FAILURE() << std::string(d.text.begin(), d.text.end());
    return s;
}

bool wait_for_log(const BackgroundProgram& program, const std::string& log, const std::string& text) {
    return wait_for_file_text(log, text, RUN_LIMIT, program.pid);
}

// "kelvara --set-config-password advanced" in the test's home.
int set_install_password(const TempDir& dir) {
    const std::string in_path = dir.file("password.txt");
    WriteFileBytes(in_path, std::string(INSTALL_PASSWORD) + "\n");
    return scripts_run::run({"/bin/sh", "-c", "exec \"$0\" --set-config-password advanced < \"$1\"",
                             BIN_DIR + "/kelvara", in_path},
                            {{"KELVARA_HOME", dir.file("home").c_str()}, {"QT_QPA_PLATFORM", "offscreen"}},
                            dir.file("set_password.out"), RUN_LIMIT)
        .status;
}

bool tools_missing() { return ::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0; }

TEST(EditScriptsProgram, AnExportFromAnotherHomeIsImportedRenamedSavedSentAndRun) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    ::mkdir(dir.file("home").c_str(), 0700);
    ASSERT_EQ(set_install_password(dir), 0) << ReadFileBytes(dir.file("set_password.out"));

    const std::string received = dir.file("host_received.bin");
    const std::string host_program = dir.file("key_echo.sh");
    WriteFileBytes(host_program,
                   "#!/bin/sh\nexec /usr/bin/python3 " + SOURCE_DIR + "/tools/hosts/key_echo.py " + received + "\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program)) << "the loopback host did not start";
    const Install install = make_install(dir, host.port, "echohost");
    const int monitor_port = test_support::FreeLoopbackPort();
    ASSERT_GT(monitor_port, 0);
    const std::string port_bytes = {char(monitor_port & 0xFF), char(monitor_port >> 8)};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, 227, MONITOR_PASSWORD), config_command(0, 229, port_bytes)}));

    // This home's scripts.
    const std::string scripts_file = install.folder + "/Config/SCRIPTS.BIN";
    {
        ScriptRecord* greet = compile("Script( Greet )\nActivate( From_Menu )\nKeypress_String( \"old\" )\nReturn\n");
        ASSERT_NE(greet, nullptr);
        std::string image;
        ASSERT_TRUE(Build_scripts_image(greet, nullptr, &image));
        Free_script(greet, 1);
        WriteFileBytes(scripts_file, image);
        ::chmod(scripts_file.c_str(), 0600);
    }
    // The export file of another home: "greet" in its group "Receiving".
    const std::string export_file = dir.file("greet.qvs");
    {
        ScriptRecord* other =
            compile("Script( greet )\nActivate( From_Menu )\nKeypress_String( \"hello e2e\" )\nReturn\n");
        ASSERT_NE(other, nullptr);
        auto* group = new ScriptGroupEntry();
        group->text = "Receiving";
        group->attributes[1] = 1;
        group->next = new ScriptGroupEntry();
        group->next->text = "Receiving\\greet";
        group->next->attributes[0] = 1;
        ASSERT_TRUE(Write_script_export_file(other, Utf8ToUtf16(export_file), true, group));
        Free_script(other, 1);
        Free_group_list(group);
    }

    const std::string ready = dir.file("console_ready");
    const std::string typed = dir.file("host_has_the_text");
    const std::string keys = dir.file("keys.txt");
    const std::string input_edit = "1161";
    // Each wait's limit only ends a hung run: on a loaded machine the
    // console's login and the first boxes can take longer than the default.
    WriteFileBytes(keys,
                   "wait-limit 180\n"
                   "wait-connected\n"
                   "wait-text KEY ECHO READY\n"
                   "wait-file " + ready + "\n"
                   "answer no\n"  // input boxes show; no message box is expected
                   "answer-file " + export_file + "\n"
                   "command " + std::to_string(ID_SCRIPT_EDITOR) + "\n"
                   "wait-dialog 3004\n"
                   "dialog-type 3004 1014 " + INSTALL_PASSWORD + "\n"
                   "press 3004 OK\n"
                   "wait-dialog 294\n"
                   "settle\n"
                   "dialog-picture 294 " + picture_path("edit_scripts_294_before_import.png") + "\n"
                   "press-later 294 1013\n"
                   "wait-dialog 3005\n"
                   "dialog-text 3005 " + input_edit + "\n"
                   "dialog-key 3005 " + input_edit + " End\n"
                   "dialog-type 3005 " + input_edit + " 2\n"
                   "dialog-picture 3005 " + picture_path("edit_scripts_name_conflict.png") + "\n"
                   "press 3005 OK\n"
                   "wait-no-dialog 3005\n"
                   "settle\n"
                   "dialog-picture 294 " + picture_path("edit_scripts_294_after_import.png") + "\n"
                   "press-later 294 1398\n"
                   "wait-dialog 335\n"
                   "dialog-picture 335 " + picture_path("edit_scripts_add_group_335.png") + "\n"
                   "press 335 Cancel\n"
                   "wait-no-dialog 335\n"
                   "press-later 294 1400\n"
                   "wait-dialog 336\n"
                   "dialog-picture 336 " + picture_path("edit_scripts_move_script_336.png") + "\n"
                   "press 336 Cancel\n"
                   "wait-no-dialog 336\n"
                   "press 294 1405\n"
                   "settle\n"
                   "dialog-picture 294 " + picture_path("edit_scripts_294_list_after_import.png") + "\n"
                   "press 294 1011\n"
                   "wait-no-dialog 294\n"
                   "settle\n"
                   "command " + std::to_string(ID_EXECUTE_SCRIPT) + "\n"
                   "wait-dialog 229\n"
                   "choose 229 1209 Greet\n"
                   "choose 229 1209 greet2\n"
                   "press 229 OK\n"
                   "wait-no-dialog 229\n"
                   // How the host's reads cut the typed text depends on timing;
                   // the test says when all of it has arrived.
                   "wait-file " + typed + "\n"
                   "wait-quiet 500\n"
                   "screen\n"
                   "answer yes\n"
                   "command " + std::to_string(ID_TERM_EXIT) + "\n");

    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_KEY_SCRIPT=" + keys}));
    ASSERT_TRUE(wait_for_log(program, install.log, "Session monitor: listening on"))
        << ReadFileBytes(dir.file("kelvara.out"));
    auto console = std::async(std::launch::async, [&] {
        return scripts_run::run({SM_CONSOLE_PATH, "--port", std::to_string(monitor_port), "login", "expect-close",
                                 "170000"},
                                {{"KELVARA_MONITOR_PASSWORD", MONITOR_PASSWORD}}, dir.file("console.out"), RUN_LIMIT);
    });
    ASSERT_TRUE(wait_for_log(program, install.log, "logged in")) << ReadFileBytes(install.log).substr(0, 4000);
    WriteFileBytes(ready, "");
    auto host_has_the_text = std::async(std::launch::async, [&] {
        const bool arrived = wait_for_file_text(received, "hello e2e", RUN_LIMIT, program.pid);
        if (arrived) WriteFileBytes(typed, "");
        return arrived;
    });
    const int status = program.Wait(RUN_LIMIT);
    EXPECT_TRUE(host_has_the_text.get());
    const std::string transcript = ReadFileBytes(keys + ".out");
    ASSERT_EQ(status, 0) << transcript << ReadFileBytes(dir.file("kelvara.out"));
    const scripts_run::Result console_run = console.get();
    EXPECT_EQ(console_run.status, 0) << console_run.output;

    // The name-conflict box offered the clashing name.
    EXPECT_NE(transcript.find("greet"), std::string::npos) << transcript;
    // SCRIPTS.BIN: both scripts, Greet2 in its group.
    const std::string image = ReadFileBytes(scripts_file);
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    ASSERT_EQ(Read_scripts_image(image, &loaded, &groups, &problem, &state), ScriptsImageStatus::Loaded)
        << problem.reason;
    std::vector<std::string> names;
    for (const ScriptRecord* s = loaded; s; s = s->next) names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"greet2", "Greet"}));
    std::vector<std::string> records;
    for (const ScriptGroupEntry* g = groups; g; g = g->next) records.push_back(g->text);
    EXPECT_NE(std::find(records.begin(), records.end(), "Receiving\\greet2"), records.end())
        << testing::PrintToString(records);
    while (loaded) {
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
    struct stat st{};
    ASSERT_EQ(::stat(scripts_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The console received that file whole.
    EXPECT_EQ(scripts_run::received_scripts_files(console_run.output).first, image) << console_run.output;
    // Running greet2 typed its text at the host.
    EXPECT_NE(ReadFileBytes(received).find("hello e2e"), std::string::npos) << transcript;
}

}  // namespace

namespace {

// Import Text through Edit Scripts as the user does it: two texts that the
// text editor builds (ASCII without a closing Return, UTF-16 with its mark)
// are taken and shown in the groups tree at once; a broken one is refused
// with its line and error named, then mended in the text editor the refusal
// offers, and the script the editor stores shows in the tree at once. OK
// writes all three to SCRIPTS.BIN. A picture of the dialog is left in the
// screenshots folder.
TEST(EditScriptsProgram, ImportTextTakesWhatTheEditorBuildsAndNamesTheLineOfABrokenText) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "READY\\r\\n")));
    const Install install = make_install(dir, host.port, "ImportHost");
    const std::string hello = dir.file("hello.qvk");
    WriteFileBytes(hello, "Script( Hello )\r\nActivate( From_Menu )\r\n\r\n    Keypress_String( \"hi\" )\r\n");
    const std::string wide = dir.file("wide.qvk");
    {
        const std::string text = "Script( Wide )\r\nActivate( From_Menu )\r\n\r\n    Keypress_String( \"w\" )\r\n";
        std::string bytes = "\xFF\xFE";
        for (const char c : text) bytes += std::string{c, '\0'};
        WriteFileBytes(wide, bytes);
    }
    const std::string broken = dir.file("broken.qvk");
    WriteFileBytes(broken, "Script( Mend )\r\nActivate( From_Menu )\r\n\r\n    Keypress_String( \"ok\" ) extra\r\n");
    const std::string picture = picture_path("edit_scripts_import_text_tree.png");
    ::unlink(picture.c_str());
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys, "wait-connected\nwait-text READY\n"
                         "answer no\n"
                         "command " + std::to_string(ID_SCRIPT_EDITOR) + "\n"
                         "wait-dialog 294\nsettle\n"
                         "answer-file " + hello + "\n"
                         "press-later 294 1285\nsettle\n"
                         "choose 294 1392 Hello\n"
                         "answer-file " + wide + "\n"
                         "press-later 294 1285\nsettle\n"
                         "choose 294 1392 Wide\n"
                         // Refused and not edited.
                         "answer-file " + broken + "\n"
                         "press-later 294 1285\nsettle\n"
                         // Refused again, edited this time: " extra" goes,
                         // and closing the editor saves and stores it.
                         "answer yes\n"
                         "press-later 294 1285\n"
                         "wait-dialog 295\nsettle\n"
                         "dialog-key 295 1286 Ctrl+Home\n"
                         "dialog-key 295 1286 Down\ndialog-key 295 1286 Down\ndialog-key 295 1286 Down\n"
                         "dialog-key 295 1286 End\n"
                         "dialog-key 295 1286 Backspace\ndialog-key 295 1286 Backspace\n"
                         "dialog-key 295 1286 Backspace\ndialog-key 295 1286 Backspace\n"
                         "dialog-key 295 1286 Backspace\ndialog-key 295 1286 Backspace\n"
                         "settle\n"
                         "dialog-key 295 1286 Escape\n"
                         "wait-no-dialog 295\nsettle\n"
                         "choose 294 1392 Mend\nsettle\n"
                         "dialog-picture 294 " + picture + "\n"
                         "press 294 1011\n"
                         "wait-no-dialog 294\n"
                         "command " + std::to_string(ID_TERM_EXIT) + "\n");
    const int status = run_program(install, dir, {"KELVARA_KEY_SCRIPT=" + keys}, RUN_LIMIT);
    const std::string transcript = ReadFileBytes(keys + ".out");
    EXPECT_EQ(status, 0) << transcript << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    // The two texts the editor builds raised no question.
    EXPECT_EQ(transcript.find("hello.qvk"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("wide.qvk"), std::string::npos) << transcript;
    // The broken one was refused twice, naming its line and the error.
    std::size_t refusals = 0;
    for (std::size_t at = transcript.find("box: Script Text Error: "); at != std::string::npos;
         at = transcript.find("box: Script Text Error: ", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2u) << transcript;
    EXPECT_NE(transcript.find("broken.qvk(4) : error QV2020: extra characters after action"), std::string::npos)
        << transcript;
    // All three in SCRIPTS.BIN.
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    ASSERT_EQ(Read_scripts_image(ReadFileBytes(install.folder + "/Config/SCRIPTS.BIN"), &loaded, &groups, &problem,
                                 &state),
              ScriptsImageStatus::Loaded)
        << problem.reason << transcript;
    std::vector<std::string> names;
    for (const ScriptRecord* s = loaded; s; s = s->next) names.push_back(s->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Hello", "Mend", "Wide"})) << transcript;
    while (loaded) {
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0) << picture;
}

}  // namespace
