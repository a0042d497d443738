// Free-cursor mode of the IBM emulations through the real program: the
// recorded TN3270 host (skipped where the recorded conversations are absent)
// and the scripted TN5250 host's own Sign On, the keys played at the terminal window
// as the user's keys (the key script). With the terminal configuration's
// host cursor keys on, Alt+F turns the mode on: each arrow then moves the
// cursor one cell, and a click puts the host cursor on the cell clicked;
// Alt+F again turns it off: Down goes to the next input field once more and
// a click leaves the cursor where it is. The cursor's cell is read from the key script's "where"
// lines; a picture of the window is left in the screenshots folder.
#include "program_run.h"
#include "scripts_run.h"
#include "support/recorded_testdata.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
const std::string TESTDATA = test_support::RecordedTestdata(SOURCE_DIR);

struct Cell {
    int row = -1;
    int column = -1;
    bool operator==(const Cell&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cell& c) { return out << c.row << "," << c.column; }

// The cursor cells of the transcript's "where:" lines, in order.
std::vector<Cell> cursor_cells(const std::string& transcript) {
    std::vector<Cell> cells;
    for (const std::string& line : lines_of(transcript)) {
        Cell c;
        int view_row = 0;
        int view_column = 0;
        if (std::sscanf(line.c_str(), "where: view %d %d cursor %d %d", &view_row, &view_column, &c.row, &c.column) == 4)
            cells.push_back(c);
    }
    return cells;
}

struct Host3270Or5250 {
    const char* name;
    std::vector<std::string> host;  // the host's program and arguments after python3
    const char* terminal_type;
    const char* prompt;             // on the first screen
    const char* recorded;           // the recorded conversation it plays (under TESTDATA), or null
};

class FreeCursorProgramTest : public ::testing::TestWithParam<Host3270Or5250> {};

TEST_P(FreeCursorProgramTest, AltFTurnsOnCellByCellArrowsAndOffAgain) {
    const Host3270Or5250& flow = GetParam();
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
    // Host cursor keys (group 0 command 89) let Alt+F turn the mode on.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 89, std::string(1, '\x01'))}));
    const std::string picture = picture_path(std::string("free_cursor_") + flow.name + ".png");
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, std::string("wait-connected\nwait-text ") + flow.prompt +
                               "\nsettle\nwhere\n"
                               // Off: two cells right, then Down goes to the next field.
                               "key Right\nkey Right\nsettle\nwhere\nkey Down\nsettle\nwhere\n"
                               // On: Down, Right, Up a cell each.
                               "key Alt+F\nsettle\nwhere\nkey Down\nsettle\nwhere\nkey Right\nsettle\nwhere\n"
                               "key Up\nsettle\nwhere\npicture " + picture + "\n"
                               // On: a click puts the host cursor on the cell.
                               "click 12 30\nsettle\nwhere\nkey Left\nsettle\nwhere\n"
                               // Off again: Right twice (the first one may step into a
                               // field), Down to a field; a click moves nothing.
                               "key Alt+F\nsettle\nkey Right\nkey Right\nsettle\nwhere\nkey Down\nsettle\nwhere\n"
                               "click 14 30\nsettle\nwhere\ncommand 40027\n");
    const int status = run_program(install, dir, {"KELVARA_KEY_SCRIPT=" + script}, RUN_LIMIT);
    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript << ReadFileBytes(dir.file("host.log"));
    const std::vector<Cell> c = cursor_cells(transcript);
    ASSERT_EQ(c.size(), 12u) << transcript;
    const Cell start = c[0];
    EXPECT_EQ(c[1], (Cell{start.row, start.column + 2})) << "Right moves a position\n" << transcript;
    // Field to field: not the cell below.
    EXPECT_NE(c[2], (Cell{c[1].row + 1, c[1].column})) << transcript;
    EXPECT_EQ(c[3], c[2]) << "turning the mode on leaves the cursor\n" << transcript;
    EXPECT_EQ(c[4], (Cell{c[3].row + 1, c[3].column})) << "Down a cell\n" << transcript;
    EXPECT_EQ(c[5], (Cell{c[4].row, c[4].column + 1})) << "Right a cell\n" << transcript;
    EXPECT_EQ(c[6], (Cell{c[5].row - 1, c[5].column})) << "Up a cell\n" << transcript;
    EXPECT_EQ(c[7], (Cell{12, 30})) << "the click moved the host cursor\n" << transcript;
    EXPECT_EQ(c[8], (Cell{12, 29})) << "and the arrows go on from there\n" << transcript;
    EXPECT_NE(c[10], (Cell{c[9].row + 1, c[9].column})) << "off again: Down goes to a field\n" << transcript;
    EXPECT_EQ(c[11], c[10]) << "off: a click leaves the host cursor\n" << transcript;
}

const Host3270Or5250 HOSTS[] = {
    {"tn3270",
     {SOURCE_DIR + "/tools/hosts/tn3270_host.py", TESTDATA + "/3270/login.flow", "--wait-client"},
     "IBM-3278-2-E",
     "ENTER USERID",
     "3270/login.flow"},
    // The scripted host's own Sign On: two input fields, one above the other.
    {"tn5250",
     {SOURCE_DIR + "/tools/hosts/tn5250_host.py", SOURCE_DIR + "/tools/hosts/traces5250/signon_demo.flow",
      "--wait-client"},
     "IBM-3179-2",
     "Sign On",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Hosts, FreeCursorProgramTest, ::testing::ValuesIn(HOSTS),
                         [](const ::testing::TestParamInfo<Host3270Or5250>& info) { return std::string(info.param.name); });

}  // namespace
