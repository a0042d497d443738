// The recorded TN3270 and TN5250 conversations (skipped where they are absent)
// and the scripted TN5250 host's own Sign On through the real program: the
// scripted hosts play the recorded host records in TCP segments of 7 bytes
// (so the program's reads end inside orders, IAC pairs and record ends) and
// wait for the program's answer where the recording had one; the keys go in
// as a user types them, through the terminal window. The last screen equals
// the one the recording saw, and a picture of the window is left in the
// screenshots folder. The 3270 login is also played to s3270, driven through
// the same steps: its screen equals ours, and its rows are pictured beside
// our window.
#include "program_run.h"
#include "scripts_run.h"
#include "support/recorded_testdata.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
const std::string TESTDATA = test_support::RecordedTestdata(SOURCE_DIR);
const std::string OWN_5250 = SOURCE_DIR + "/tools/hosts/traces5250/";

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// The last "screen:" block of a key-script transcript, rows without "| ".
std::vector<std::string> last_screen(const std::string& transcript) {
    const std::vector<std::string> lines = lines_of(transcript);
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        if (line == "screen:") rows.clear();
        else if (line.rfind("| ", 0) == 0) rows.push_back(without_trailing_blanks(line.substr(2)));
        else if (line == "|") rows.push_back("");
    }
    return rows;
}

std::vector<std::string> recorded_screen(const std::string& file) {
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(ReadFileBytes(file))) rows.push_back(without_trailing_blanks(line));
    return rows;
}

struct RecordedFlow {
    const char* name;
    std::vector<std::string> host;  // the host's program and arguments after python3
    const char* terminal_type;
    std::string keys;               // the key script's steps before the last screen
    std::string screen;             // the last screen as the recording (or the host's own picture) has it
    const char* recorded;           // the recorded flow it plays, under TESTDATA; null for the host's own
    std::vector<std::string> oracle_steps;  // s3270_screen.py's steps to the same screen, if any
};

// s3270's rows after `steps` against a fresh host playing the flow.
std::vector<std::string> oracle_screen(const RecordedFlow& flow, const TempDir& dir) {
    FlowHost host;
    std::string error;
    std::vector<std::string> arguments{"python3"};
    arguments.insert(arguments.end(), flow.host.begin(), flow.host.end());
    EXPECT_TRUE(host.start(arguments, dir.file("oracle_host.log"), &error)) << error;
    std::vector<std::string> argv{"/usr/bin/python3", SOURCE_DIR + "/tools/hosts/s3270_screen.py", std::to_string(host.port)};
    argv.insert(argv.end(), flow.oracle_steps.begin(), flow.oracle_steps.end());
    const scripts_run::Result result = scripts_run::run(argv, {}, dir.file("oracle.out"), SHORT_LIMIT);
    EXPECT_EQ(result.status, 0) << result.output << ReadFileBytes(dir.file("oracle_host.log"));
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(result.output)) rows.push_back(without_trailing_blanks(line));
    return rows;
}

class RecordedFlowsProgramTest : public ::testing::TestWithParam<RecordedFlow> {};

TEST_P(RecordedFlowsProgramTest, TheLastScreenIsTheRecordedOneWithTheHostCutEverySeventhByte) {
    const RecordedFlow& flow = GetParam();
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    if (flow.recorded) {
        if (const std::string missing = test_support::MissingRecorded(SOURCE_DIR, {flow.recorded}); !missing.empty())
            GTEST_SKIP() << missing;
    }
    TempDir dir;
    FlowHost host;
    std::string error;
    std::vector<std::string> arguments{"python3"};
    arguments.insert(arguments.end(), flow.host.begin(), flow.host.end());
    ASSERT_TRUE(host.start(arguments, dir.file("host.log"), &error)) << error;

    Install install = make_install(dir, host.port, flow.name);
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   std::string("[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=") + flow.name +
                       "\nport_number=" + std::to_string(host.port) + "\ntelnet_terminal_type=" + flow.terminal_type +
                       "\n");
    const std::string picture = picture_path(std::string("recorded_flow_") + flow.name + ".png");
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, flow.keys + "wait-quiet 1000\nscreen\npicture " + picture + "\ncommand 40027\n");
    const int status = run_program(install, dir, {"KELVARA_KEY_SCRIPT=" + script}, RUN_LIMIT);
    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript << ReadFileBytes(dir.file("host.log"));

    std::vector<std::string> shown = last_screen(transcript);
    std::vector<std::string> expected = recorded_screen(flow.screen);
    while (!shown.empty() && shown.back().empty()) shown.pop_back();
    while (!expected.empty() && expected.back().empty()) expected.pop_back();
    EXPECT_EQ(expected, shown) << transcript << ReadFileBytes(dir.file("host.log"));
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0) << picture;

    if (flow.oracle_steps.empty()) return;
    if (::access("/usr/bin/s3270", X_OK) != 0) GTEST_SKIP() << "s3270 is not installed (scripts/setup-deps)";
    std::vector<std::string> oracle = oracle_screen(flow, dir);
    while (!oracle.empty() && oracle.back().empty()) oracle.pop_back();
    EXPECT_EQ(oracle, shown);
    // Our window beside s3270's rows, for the eye.
    std::string text;
    for (const std::string& row : oracle) text += row + "\n";
    const std::string beside = picture_path(std::string("recorded_flow_") + flow.name + "_beside_s3270.png");
    const scripts_run::Result made = scripts_run::run(
        {"/usr/bin/convert", picture, "(", "-background", "white", "-fill", "black", "-font", "DejaVu-Sans-Mono", "-pointsize",
         "14", "label:s3270:\n" + text, ")", "-gravity", "north", "+append", beside},
        {}, dir.file("convert.out"), SHORT_LIMIT);
    EXPECT_EQ(made.status, 0) << made.output;
}

const RecordedFlow FLOWS[] = {
    {"tn3270_login",
     {SOURCE_DIR + "/tools/hosts/tn3270_host.py", TESTDATA + "/3270/login.flow", "--wait-client", "--cut-every", "7"},
     "IBM-3278-2-E",
     // After the password the host writes its last screen in ten records:
     // LOGON394 comes with the fifth, READY with the ninth, the last that
     // holds text, so both clients' screens are read once READY shows (a
     // quiet moment after LOGON394 is no sign of the end on a busy machine).
     "wait-connected\nwait-text ENTER USERID\ntext testusr\nkey Return\nwait-text TSO/E LOGON\n"
     "text testpsw\nkey Return\nwait-text LOGON394\nwait-text READY\n",
     TESTDATA + "/3270/success.screen.txt",
     "3270/login.flow",
     {"wait-text:ENTER USERID", "string:testusr", "enter", "wait-text:TSO/E LOGON", "string:testpsw", "enter",
      "wait-text:LOGON394", "wait-text:READY"}},
    {"tn5250_signon",
     {SOURCE_DIR + "/tools/hosts/tn5250_host.py", TESTDATA + "/5250/signon.flow", "--wait-client", "--flow-records",
      "4", "--cut-every", "7"},
     "IBM-3179-2",
     // Tab to the password field; keypad Enter is the 5250 Enter (the main
     // Enter key is Field Exit).
     "wait-connected\nwait-text Sign On\ntext TESTUSR\nkey Tab\ntext TESTPSW\nkey Num+Enter\nwait-text Main Menu\n",
     TESTDATA + "/5250/menu.screen.txt",
     "5250/signon.flow",
     {}},
    // The scripted host's own Sign On conversation, cut the same way.
    {"tn5250_own_signon",
     {SOURCE_DIR + "/tools/hosts/tn5250_host.py", OWN_5250 + "signon_demo.flow", "--wait-client", "--cut-every", "7"},
     "IBM-3179-2",
     "wait-connected\nwait-text Sign On\ntext DEMO\nkey Tab\ntext ANY\nkey Num+Enter\nwait-text Demo Main Menu\n",
     OWN_5250 + "menu_demo.screen.txt",
     nullptr,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Flows, RecordedFlowsProgramTest, ::testing::ValuesIn(FLOWS),
                         [](const ::testing::TestParamInfo<RecordedFlow>& info) { return std::string(info.param.name); });

}  // namespace
