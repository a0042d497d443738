// Script capture end to end through the real program, against the key-echo
// host on the loopback Telnet host:
//
// - first run: capture is started from the menu (no verification at the
//   start), the host's ready line is verified from the capture toolbar's
//   command, "xyé", Tab, "z" and Return are typed at the host (letters that
//   are none of its mode cues), and the capture is stopped and named on the
//   general page of the Script Editor sheet (a picture of it is left in the
//   screenshots folder), so that the store writes SCRIPTS.BIN;
// - the file is read back: the typed characters are one Keypress_String
//   holding "xyé" in UTF-8 (never an escape text), and the script is made
//   the profile's connection script (the only change to it);
// - second run: the program loads SCRIPTS.BIN, the script waits for the
//   ready line and types what was captured, and the host receives the same
//   bytes as from the user's keys.
#include "program_run.h"

#include "foundation/menu_commands.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_model.h"
#include "script/script_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;

struct ProgramRun {
    int status = -1;
    std::string transcript;
    std::string output;
};

ProgramRun run_keys(const Install& install, const TempDir& dir, const std::string& name, const std::string& keys) {
    const std::string script = dir.file(name + ".txt");
    WriteFileBytes(script, keys);
    ProgramRun out;
    out.status = run_program(install, dir, {"KELVARA_KEY_SCRIPT=" + script}, RUN_LIMIT);
    out.transcript = ReadFileBytes(script + ".out");
    out.output = ReadFileBytes(dir.file("kelvara.out")) + ReadFileBytes(install.log).substr(0, 4000);
    return out;
}

// The bytes the key-echo host reported on the last screen of the
// transcript, in order ("001 [61 62]" lines), as hex words.
std::vector<std::string> echoed_bytes(const std::string& transcript) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : transcript) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    std::size_t last_screen = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "screen:") last_screen = i;
    std::vector<std::string> bytes;
    static const std::regex echo_line(R"(^\| \d{3} \[([0-9A-F ]+)\]$)");
    for (std::size_t i = last_screen; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, echo_line)) continue;
        const std::string hex = m[1];
        for (std::size_t at = 0; at + 1 < hex.size(); at += 3) bytes.push_back(hex.substr(at, 2));
    }
    return bytes;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string picture_path(const std::string& name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

bool tools_missing() { return ::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0; }

TEST(ScriptCaptureProgram, KeysCapturedAtTheHostAreSavedAndReplayTheSameBytes) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    const std::string host_program = dir.file("key_echo.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nexec /usr/bin/python3 " + SOURCE_DIR + "/tools/hosts/key_echo.py\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program)) << "the loopback host did not start";
    const Install install = make_install(dir, host.port, "echohost");
    const std::string scripts_file = install.folder + "/Config/SCRIPTS.BIN";

    // The verify dialog lists the ready line as "row,column<Tab>text".
    const std::string capture_keys =
        "wait-connected\n"
        "wait-text KEY ECHO READY\n"
        "answer no\n"
        "command " + std::to_string(ID_START_CAPTURE) + "\n"
        "settle\n"
        "command " + std::to_string(ID_CAPTURE_VERIFY) + "\n"
        "wait-dialog 234\n"
        "choose 234 1222 1,1\tKEY ECHO READY\n"
        "settle\n"
        "press 234 OK\n"
        "wait-no-dialog 234\n"
        "text xyé\n"
        "key Tab\n"
        "text z\n"
        "key Return\n"
        "wait-text 0D]\n"
        "wait-quiet 500\n"
        "screen\n"
        "command " + std::to_string(ID_STOP_CAPTURE) + "\n"
        "wait-dialog 228\n"
        "dialog-key 228 1208 K\n"
        "dialog-key 228 1208 E\n"
        "dialog-key 228 1208 Y\n"
        "dialog-key 228 1208 S\n"
        "settle\n"
        "dialog-picture 0 " + picture_path("script_capture_naming_sheet.png") + "\n"
        "press 0 OK\n"
        "wait-no-dialog 228\n"
        "settle\n"
        "answer yes\n"
        "command " + std::to_string(ID_TERM_EXIT) + "\n";
    const ProgramRun captured = run_keys(install, dir, "capture", capture_keys);
    ASSERT_EQ(captured.status, 0) << captured.transcript << captured.output;
    const std::vector<std::string> typed = echoed_bytes(captured.transcript);
    ASSERT_FALSE(typed.empty()) << captured.transcript;
    // é goes out as the VT220 session's 8-bit character.
    EXPECT_EQ(joined(typed), "78 79 E9 09 7A 0D") << captured.transcript;

    // SCRIPTS.BIN as the store wrote it.
    const std::string image = ReadFileBytes(scripts_file);
    ASSERT_FALSE(image.empty()) << "the captured script was not saved\n" << captured.transcript << captured.output;
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    ASSERT_EQ(Read_scripts_image(image, &loaded, &groups, &problem, &state), ScriptsImageStatus::Loaded)
        << problem.reason;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->next, nullptr);
    EXPECT_STREQ(loaded->name, "keys");
    std::vector<std::string> strings;
    for (const ScriptAction* a = loaded->actions; a; a = a->next)
        if (a->type == CAPTURE_KEYPRESS_STRING) strings.push_back(a->values[0].text);
    EXPECT_EQ(strings, (std::vector<std::string>{"xy\xC3\xA9", "z"}));

    // Run on connection: the only change made to what was captured.
    loaded->connection = 1;
    std::string rewritten;
    ASSERT_TRUE(Build_scripts_image(loaded, groups, &rewritten));
    while (loaded) {
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
    WriteFileBytes(scripts_file, rewritten);
    ::chmod(scripts_file.c_str(), 0600);

    // No key is played in this run: what the host receives, the script typed.
    const std::string replay_keys =
        "wait-connected\n"
        "wait-text KEY ECHO READY\n"
        "wait-text 0D]\n"
        "wait-quiet 500\n"
        "screen\n"
        "answer yes\n"
        "command " + std::to_string(ID_TERM_EXIT) + "\n";
    const ProgramRun replayed = run_keys(install, dir, "replay", replay_keys);
    ASSERT_EQ(replayed.status, 0) << replayed.transcript << replayed.output;
    EXPECT_EQ(joined(echoed_bytes(replayed.transcript)), joined(typed))
        << "captured run:\n" << captured.transcript << "\nreplay:\n" << replayed.transcript;
}

// The host ends the connection while a capture runs: the box "The script
// capturing has been aborted." comes up, and the capture ends as its Stop
// command ends it (the naming sheet; the script keeps what was typed before).
TEST(ScriptCaptureProgram, TheHostDroppingTheConnectionAbortsTheCaptureWithItsBox) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    // The host reads one line, says BYE and goes a second later: the
    // connection ends while the key script waits, not while it types.
    const std::string host_program = dir.file("one_line.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nprintf 'READY\\r\\n'\nread line\nprintf 'BYE\\r\\n'\nexec sleep 1\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program)) << "the loopback host did not start";
    const Install install = make_install(dir, host.port, "onelinehost");
    const std::string keys =
        "wait-connected\n"
        "wait-text READY\n"
        "answer no\n"
        "command " + std::to_string(ID_START_CAPTURE) + "\n"
        "settle\n"
        "text bye\n"
        "key Return\n"
        "wait-text BYE\n"
        "wait-dialog 228\n"
        "dialog-key 228 1208 C\n"
        "dialog-key 228 1208 U\n"
        "dialog-key 228 1208 T\n"
        "settle\n"
        "press 0 OK\n"
        "wait-no-dialog 228\n"
        "wait-disconnected\n"
        "settle\n"
        "menu\n"
        "answer yes\n"
        "command " + std::to_string(ID_TERM_EXIT) + "\n";
    const ProgramRun run = run_keys(install, dir, "aborted", keys);
    ASSERT_EQ(run.status, 0) << run.transcript << run.output;
    EXPECT_NE(run.transcript.find("box: Session Disconnected: The script capturing has been aborted."),
              std::string::npos)
        << run.transcript;
    EXPECT_EQ(run.transcript.find("timeout"), std::string::npos) << run.transcript;
    // The menu offers no Stop of a capture: it has ended.
    EXPECT_EQ(run.transcript.find(" " + std::to_string(ID_STOP_CAPTURE) + " "), std::string::npos) << run.transcript;

    const std::string image = ReadFileBytes(install.folder + "/Config/SCRIPTS.BIN");
    ASSERT_FALSE(image.empty()) << "the script captured before the drop was not offered for saving\n" << run.transcript;
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    ASSERT_EQ(Read_scripts_image(image, &loaded, &groups, &problem, &state), ScriptsImageStatus::Loaded)
        << problem.reason;
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->name, "cut");
    std::vector<std::string> strings;
    for (const ScriptAction* a = loaded->actions; a; a = a->next)
        if (a->type == CAPTURE_KEYPRESS_STRING) strings.push_back(a->values[0].text);
    EXPECT_EQ(strings, (std::vector<std::string>{"bye"}));
    while (loaded) {
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
}

}  // namespace
