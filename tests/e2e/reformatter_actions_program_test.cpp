// The reformatter's supporting, closing and speech actions and the action
// strings through the real program. The recording text-to-speech stand-in
// is installed as the program's speech engine, so what is said lands in a
// file, in order.
//
// 1. A 5250 session to the scripted TN5250 host on the Sign On screen of
//    its signon_keys trace: the group's supporting script types the user and Tab, a
//    "%$.string:" bar code handed in by tools/sendscan types the password
//    and Enter, the host compares the record byte for byte, and leaving the
//    screen speaks the group's closing text.
// 2. A VT session to the key-echo host with the speech-to-text engine
//    reading espeak-ng's recorded "yes": the group's verified speech action
//    asks its question, hears "yes" again as the answer, says the verified
//    text and types what it heard and Enter into the host.
#include "extctl_screen.h"
#include "reformat_source.h"
#include "script/script_store.h"
#include "script_screen_waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace script_test;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
const std::string SENDSCAN = BIN_DIR + "/sendscan";
enum : std::uint32_t { RETURN = 4, KEYPRESS_STRING = 19, KEYPRESS_KEY = 20, SET_AUDIO_TEST_FILE = 181 };

// Waits until the file holds `text` (each check also asks the program for
// its screen, so the wait follows the program's own pace).
bool wait_for_file_text(BackgroundProgram& program, const TempDir& dir, const std::string& home,
                        const std::string& path, const std::string& text) {
    return wait_until(program, [&] {
        screen_rows(dir, home, 12);
        return ReadFileBytes(path).find(text) != std::string::npos;
    });
}

// The reformatter's and the scripts' lines of the program's log, for a
// failure's message.
std::string log_tail(const Install& install) {
    std::string out;
    for (const std::string& line : lines_of(ReadFileBytes(install.log)))
        if (line.find("eformat") != std::string::npos || line.find("cript") != std::string::npos) out += line + "\n";
    return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

void write_reformat_file(const Install& install, const std::string& source) {
    std::string bytes, error;
    ASSERT_TRUE(Build_reformat_file(source, &bytes, &error)) << error;
    WriteFileBytes(install.folder + "/Config/REFORMAT.BIN", bytes);
}

void write_scripts(const Install& install, ScriptRecord* scripts) {
    std::string image;
    ASSERT_TRUE(Build_scripts_image(scripts, nullptr, &image));
    const std::string path = install.folder + "/Config/SCRIPTS.BIN";
    WriteFileBytes(path, image);
    ::chmod(path.c_str(), 0600);
}

// The Sign On screen and the Main Menu of the scripted host's trace, with the
// record the session must send between them: cursor row 7 column 60, Enter,
// the user field QUSER, the password DEMOPWD.
std::string signon_trace() {
    const std::string keys = ReadFileBytes(SOURCE_DIR + "/tools/hosts/traces5250/signon_keys.trace");
    std::vector<std::string> screens;
    for (const std::string& line : lines_of(keys))
        if (line.rfind("< ", 0) == 0 && screens.size() < 2) screens.push_back(line);
    if (screens.size() < 2) return {};
    return screens[0] + "\n> 001f12a0000004000003073cf1110635d8e4e2c5d9110735c4c5d4d6d7e6c4\n" + screens[1] + "\n";
}

TEST(ReformatterActionsProgram, SupportingScriptTypesTheUserAScannedActionTheRestAndLeavingSpeaks) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string trace = signon_trace();
    ASSERT_FALSE(trace.empty());
    WriteFileBytes(dir.file("signon.trace"), trace);
    FlowHost host;
    std::string error;
    ASSERT_TRUE(host.start({"python3", SOURCE_DIR + "/tools/hosts/tn5250_host.py", dir.file("signon.trace")},
                           dir.file("host.log"), &error))
        << error;

    const Install install = make_install(dir, host.port, "Sign On host");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Sign On host\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    write_reformat_file(install, "group \"Sign On\"\n"
                                 "test text-matches 0 35 \"Sign On\"\n"
                                 "test field 5 52 10\n"
                                 "support script \"TypeUser\"\n"
                                 "closing speak \"Signed on\"\n");
    OwnedScript type_user = Make_script("TypeUser");
    Set_text(Add_action(type_user.get(), KEYPRESS_STRING)->values[0], "QUSER");
    Set_number(Add_action(type_user.get(), KEYPRESS_KEY)->values[0], 0x9);  // Tab
    Add_action(type_user.get(), RETURN);  // a script goes on at its first action after its last
    write_scripts(install, type_user.get());
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvtts.so", install.folder + "/Sayburn.so");
    const std::string spoken = dir.file("spoken.txt");
    const std::string home = dir.file("home");

    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, {"KVTTS_RECORD=" + spoken}));
    std::string rows;
    ASSERT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 12);
        return rows.find("QUSER") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out")) << log_tail(install);

    // The password and Enter (key code 0x0A of the 5250 keys) from a bar code.
    const auto sent = scripts_run::run({SENDSCAN, "--folder", home, "%$.string:DEMOPWD\\000A"}, {},
                                       dir.file("sendscan.out"), SHORT_LIMIT);
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_EQ(host.read_line(SHORT_LIMIT), "played 3 steps, 0 differences") << ReadFileBytes(dir.file("host.log"));
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 12);
        return rows.find("Main Menu") != std::string::npos;
    })) << rows;
    EXPECT_TRUE(wait_for_file_text(program, dir, home, spoken, "Signed on")) << log_tail(install);
    EXPECT_EQ(ReadFileBytes(spoken), "Signed on \n");
    program.Stop();
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Starting script \"TypeUser\""), std::string::npos);
    EXPECT_EQ(log.find("DEMOPWD"), std::string::npos) << "the scanned password reached the log";
}

TEST(ReformatterActionsProgram, VerifiedSpeechActionTypesWhatItHeard) {
    if (::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    const std::string fixtures = SOURCE_DIR + "/tests/devices/speech_fixtures";
    TempDir dir;
    const std::string received = dir.file("received");
    const std::string host_program = dir.file("key_echo.sh");
    WriteFileBytes(host_program,
                   "#!/bin/sh\nexec /usr/bin/python3 " + SOURCE_DIR + "/tools/hosts/key_echo.py " + received + "\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program));
    const Install install = make_install(dir, host.port, "echohost");
    // The group holds while the cursor waits below the host's first line:
    // the echo of what was typed ends it.
    write_reformat_file(install,
                        "group \"Echo\"\n"
                        "test text-matches 0 0 \"KEY ECHO READY\"\n"
                        "test cursor 1 0\n"
                        "support script \"UseRecording\" wait\n"
                        "support listen \"commands\" key=0x0D question=\"Did you say #R#?\" answer-grammar=\"commands\" "
                        "affirmative=\"YES\" verified=\"Entering #r#\" not-verified=\"Sorry\" answer-timeout=60\n");
    OwnedScript recording = Make_script("UseRecording");
    ScriptAction* file = Add_action(recording.get(), SET_AUDIO_TEST_FILE);
    Set_text(file->values[0], fixtures + "/yes.wav");
    Set_boolean(file->values[1], false);
    Set_boolean(file->values[2], false);
    Add_action(recording.get(), RETURN);
    write_scripts(install, recording.get());
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvtts.so", install.folder + "/Sayburn.so");
    link_or_copy(BIN_DIR + "/Harkwell.so", install.folder + "/Harkwell.so");
    ::mkdir((install.folder + "/Config/grammars").c_str(), 0755);
    WriteFileBytes(install.folder + "/Config/grammars/commands.gram", ReadFileBytes(fixtures + "/grammars/commands.gram"));
    const std::string spoken = dir.file("spoken.txt");
    const std::string home = dir.file("home");

    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, {"KVTTS_RECORD=" + spoken}));
    EXPECT_TRUE(wait_for_file_text(program, dir, home, received, "yes\r"))
        << ReadFileBytes(spoken) << ReadFileBytes(dir.file("kelvara.out"));
    program.Stop();
    EXPECT_EQ(ReadFileBytes(received), "yes\r");
    EXPECT_EQ(ReadFileBytes(spoken), "Did you say yes?\nEntering yes\n");
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Reformatter Speech-to-Text Verification Succeeded"), std::string::npos);
}

}  // namespace
