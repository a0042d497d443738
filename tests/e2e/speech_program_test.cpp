// Speech end to end through the real program: kelvara loads Sayburn.so and
// Harkwell.so from its folder; a connection script speaks a prompt (its
// samples reach ALSA's file plugin), sets a recorded "sign off" as the
// recogniser's audio test file, listens with the "commands" grammar of the
// configuration folder, and types what was recognised to the key-echo host,
// whose echo the script waits for before it ends the program with 42.
#include "program_run.h"

#include "script/script_store.h"
#include "script_screen_waits.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace program_run;
using namespace script_test;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
const std::string FIXTURES = SOURCE_DIR + "/tests/devices/speech_fixtures";

using script_screen_waits::EXIT_APPLICATION;
using script_screen_waits::wait_for_text;
enum : std::uint32_t { KEYPRESS_STRING = 19, LOGGING_ON = 28, SPEECH_FROM_TEXT = 141, SPEECH_TO_TEXT = 143,
                       SET_AUDIO_TEST_FILE = 181 };

ScriptAction* add(ScriptRecord* s, std::uint32_t type) { return Add_action(s, type); }


std::string speech_scripts_file(const std::string& log_path) {
    OwnedScript s = Make_script("Speech");
    s->connection = 1;
    ScriptVariable* heard = Add_variable(s.get(), 1, "Heard");
    ScriptAction* logging = add(s.get(), LOGGING_ON);
    Set_text(logging->values[0], log_path);
    Set_boolean(logging->values[1], true);
    wait_for_text(s.get(), "KEY ECHO READY", 60000, 3);
    ScriptAction* speak = add(s.get(), SPEECH_FROM_TEXT);
    Set_text(speak->values[0], "Say the command.");
    Set_boolean(speak->values[1], true);
    Set_text(speak->values[2], "");
    ScriptAction* file = add(s.get(), SET_AUDIO_TEST_FILE);
    Set_text(file->values[0], FIXTURES + "/sign_off.wav");
    Set_boolean(file->values[1], false);
    Set_boolean(file->values[2], false);
    ScriptAction* listen = add(s.get(), SPEECH_TO_TEXT);
    Set_variable(listen->values[0], heard);
    Set_text(listen->values[1], "commands");
    Set_variable(add(s.get(), KEYPRESS_STRING)->values[0], heard);
    // The echo of the last key ("f"), however the host's reads were cut.
    wait_for_text(s.get(), "66]", 60000, 4);
    Set_number(add(s.get(), EXIT_APPLICATION)->values[0], 42);
    std::string image;
    EXPECT_TRUE(Build_scripts_image(s.get(), nullptr, &image));
    return image;
}

bool tools_missing() { return ::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0; }

TEST(SpeechProgram, ScriptSpeaksThenTypesWhatItRecognised) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    const std::string host_program = dir.file("key_echo.sh");
    const std::string received = dir.file("received");
    WriteFileBytes(host_program,
                   "#!/bin/sh\nexec /usr/bin/python3 " + SOURCE_DIR + "/tools/hosts/key_echo.py " + received + "\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program));
    const Install install = make_install(dir, host.port, "echohost");
    for (const char* module : {"Sayburn.so", "Harkwell.so"})
        link_or_copy(BIN_DIR + "/" + module, install.folder + "/" + module);
    ::mkdir((install.folder + "/Config/grammars").c_str(), 0755);
    WriteFileBytes(install.folder + "/Config/grammars/commands.gram",
                   ReadFileBytes(FIXTURES + "/grammars/commands.gram"));
    const std::string script_log = dir.file("speech_script.log");
    const std::string scripts = install.folder + "/Config/SCRIPTS.BIN";
    WriteFileBytes(scripts, speech_scripts_file(script_log));
    ::chmod(scripts.c_str(), 0600);
    const std::string audio = dir.file("speech.raw");
    const std::string device = "KELVARA_SOUND_DEVICE=file:FILE=" + audio + ",FORMAT=raw";
    const int status = run_program(install, dir, {device}, RUN_LIMIT);
    EXPECT_EQ(status, 42) << ReadFileBytes(script_log) << ReadFileBytes(dir.file("kelvara.out"));
    // The prompt was spoken: about a second of 16-bit samples.
    EXPECT_GT(ReadFileBytes(audio).size(), 20000u);
    EXPECT_NE(ReadFileBytes(script_log).find("Speech-To-Text returned string \"sign off\""), std::string::npos)
        << ReadFileBytes(script_log);
    EXPECT_EQ(ReadFileBytes(received), "sign off");
}

// Without a sound device: the host's speech string and a script's speech
// are logged with the engine's reason and put to the user; the script's
// Speech_From_Text with "Wait Until Done" gives FALSE, and so does a
// recognition from the missing capture device. The script ends the program
// with 51 only when both gave FALSE.
std::string no_device_scripts_file(const std::string& log_path) {
    using script_screen_waits::IF_NOT;
    using script_screen_waits::END_IF;
    OwnedScript s = Make_script("NoDevice");
    s->connection = 1;
    ScriptVariable* heard = Add_variable(s.get(), 1, "Heard");
    ScriptAction* logging = add(s.get(), LOGGING_ON);
    Set_text(logging->values[0], log_path);
    Set_boolean(logging->values[1], true);
    wait_for_text(s.get(), "HOST READY", 60000, 3);
    ScriptAction* speak = New_action(SPEECH_FROM_TEXT);
    Set_text(speak->values[0], "Say the command.");
    Set_boolean(speak->values[1], true);
    Set_text(speak->values[2], "");
    Set_action(add(s.get(), IF_NOT)->values[0], speak, 4);
    ScriptAction* listen = New_action(SPEECH_TO_TEXT);
    Set_variable(listen->values[0], heard);
    Set_text(listen->values[1], "commands");
    Set_action(add(s.get(), IF_NOT)->values[0], listen, 4);
    Set_number(add(s.get(), EXIT_APPLICATION)->values[0], 51);
    add(s.get(), END_IF);
    Set_number(add(s.get(), EXIT_APPLICATION)->values[0], 52);
    add(s.get(), END_IF);
    Set_number(add(s.get(), EXIT_APPLICATION)->values[0], 50);
    std::string image;
    EXPECT_TRUE(Build_scripts_image(s.get(), nullptr, &image));
    return image;
}

TEST(SpeechProgram, WithoutASoundDeviceSpeechSaysWhyAndScriptsGetFalse) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    const std::string host_program = dir.file("host.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nprintf '\\033X%%TTS:Hello from the host\\033\\\\HOST READY\\r\\n'\n"
                                 "exec sleep 300\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program));
    const Install install = make_install(dir, host.port, "speechhost");
    for (const char* module : {"Sayburn.so", "Harkwell.so"})
        link_or_copy(BIN_DIR + "/" + module, install.folder + "/" + module);
    ::mkdir((install.folder + "/Config/grammars").c_str(), 0755);
    WriteFileBytes(install.folder + "/Config/grammars/commands.gram",
                   ReadFileBytes(FIXTURES + "/grammars/commands.gram"));
    const std::string script_log = dir.file("no_device_script.log");
    const std::string scripts = install.folder + "/Config/SCRIPTS.BIN";
    WriteFileBytes(scripts, no_device_scripts_file(script_log));
    ::chmod(scripts.c_str(), 0600);
    const int status = run_program(install, dir, {"KELVARA_SOUND_DEVICE=kelvara_no_such_device"}, RUN_LIMIT);
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 51) << ReadFileBytes(script_log) << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_NE(log.find("Host speech string for session 1: \"Hello from the host\""), std::string::npos) << log;
    EXPECT_NE(log.find("Speech failed: The sound device \"kelvara_no_such_device\" cannot be used"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Speech failed: The capture device \"kelvara_no_such_device\" cannot be used"),
              std::string::npos)
        << log;
    // Put to the user (a box that does not stop the program), once.
    EXPECT_NE(log.find("Speech cannot be used: The sound device"), std::string::npos) << log;
    EXPECT_NE(ReadFileBytes(script_log).find("Speech-From-Text failed"), std::string::npos) << ReadFileBytes(script_log);
}

}  // namespace
