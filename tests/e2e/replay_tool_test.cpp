// The replay tool on a small recorded stream prints the screen as rows of
// text and the cursor, as a person comparing emulators would read it.
#include "support/command_output.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using Result = test_support::CommandOutput;

Result run(const std::string& command) { return test_support::RunCommand(command); }

std::string trim_rows(const std::string& text) {
    std::string out, line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
        line.clear();
    }
    return out;
}

const std::string REPLAY = std::string(KELVARA_BIN_DIR) + "/replay";

}  // namespace

TEST(ReplayTool, PrintsTheRowsAndTheCursor) {
    test_support::TempDir dir;
    // Text, a cursor move, DEC line drawing in G0 and back to ASCII; a CSI cut
    // nowhere (the tool feeds host-sized blocks).
    test_support::WriteFileBytes(dir.file("stream.bin"),
                                 "Hello\r\nWorld\x1b[3;5HX\x1b(0lqk\x1b(B!");
    const Result r = run(REPLAY + " --rows 4 " + dir.file("stream.bin"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(trim_rows(r.out), "Hello\nWorld\n    X\u250C\u2500\u2510!\n\ncursor 2,9\n");
}

TEST(ReplayTool, DecLineDrawingPrintsBoxDrawingCharacters) {
    test_support::TempDir dir;
    test_support::WriteFileBytes(dir.file("frame.bin"), "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B");
    const Result r = run(REPLAY + " --rows 3 " + dir.file("frame.bin"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(trim_rows(r.out), "\u250C\u2500\u2500\u2510\n\u2502  \u2502\n\u2514\u2500\u2500\u2518\ncursor 2,4\n");
    // A Unicode table named but unreadable is an error, not identity.
    const Result raw = run(REPLAY + " --rows 1 --unicode-table /nonexistent/VTUni.asc " + dir.file("frame.bin"));
    EXPECT_EQ(raw.status, 1);
}

// Host characters of page 37 that page 1252 holds above 0xDF (where the 5250
// attributes sit) borrow other display bytes; the replay names them as the
// host page does, never by the borrowed byte (which page 1252 calls a euro
// sign or a low quote).
TEST(ReplayTool, ThreeTwoSeventyAccentedLettersPrintAsTheHostPageNamesThem) {
    test_support::TempDir dir;
    // Erase/Write, then a-circumflex, a-diaeresis, c-cedilla, n-tilde,
    // e-acute, i-grave, o-stroke, eth, division sign, y-diaeresis and the
    // broken bar.
    test_support::WriteFileBytes(dir.file("accents.trace"), "S f5c342434849515870 8ce1df6a\n");
    const Result r = run(REPLAY + " --emulation 3270 " + dir.file("accents.trace"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string expected = "\u00E2\u00E4\u00E7\u00F1\u00E9\u00EC\u00F8\u00F0\u00F7\u00FF\u00A6";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out.substr(0, 80);
}

TEST(ReplayTool, RefusesBadArgumentsAndMissingFiles) {
    EXPECT_EQ(run(REPLAY + " --rows 0 /dev/null 2>/dev/null").status, 2);
    EXPECT_EQ(run(REPLAY + " --emulation vt52 /dev/null 2>/dev/null").status, 2);
    EXPECT_EQ(run(REPLAY + " --emulation vt220 --hp-attributes /dev/null 2>/dev/null").status, 2);
    EXPECT_EQ(run(REPLAY + " --emulation hp --hp-attributes /dev/null 2>/dev/null").status, 0);
    EXPECT_EQ(run(REPLAY + " /nonexistent/stream 2>/dev/null").status, 1);
}
