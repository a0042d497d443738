// VT cursor moves, erasing, character and line editing, the scrolling
// region and tab stops. Each case feeds a stream to a fresh VT220 session
// and compares the first rows and the cursor with the expected picture.

#include "vthp_test_support.h"

#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_services.h"
#include "emulation/vthp/vthp_session.h"
#include "foundation/code_page_session.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "terminal/host_services.h"

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using vthp_test::VthpTest;

namespace {

// Table entry for check(). The rows and columns in a "cursor r,c" entry count from 0, while the
// CUP sequences in the streams count from 1, so a cursor put at "\x1b[4;2H" and left there reads
// "cursor 3,1".
struct PictureCase {
    const char* name;
    std::string stream;
    // Row texts from row 0 down, padded with blanks to the compared width, then the cursor entry
    // last. The whole vector is compared at once, so its length must be the row count given to
    // check() plus one.
    std::vector<std::string> expected;
};

// Letters a-f down column 0 of rows 1-6.
const std::string letters = "\x1b[1;1Ha\x1b[2;1Hb\x1b[3;1Hc\x1b[4;1Hd\x1b[5;1He\x1b[6;1Hf";
// "abcdefghij" on rows 1-3.
const std::string text = "\x1b[1;1Habcdefghij\x1b[2;1Habcdefghij\x1b[3;1Habcdefghij";

// Fixture shared by the tests below and base of the XTERM fixture. Tests with one picture per
// stream go through check(); the others keep one session and look at its fields between feeds.
class VtCursorTest : public VthpTest {
protected:
    // VtXtermSequencesTest::SetUp calls this before it adds its host link, so the harness is in
    // place by then.
    void SetUp() override {
        VthpTest::SetUp();
    }
    void TearDown() override {
        VthpTest::TearDown();
    }
    // Runs each table entry on session 0 and compares the first `rows` rows, `width` cells wide,
    // and the cursor. With rows 0 the picture is the cursor entry alone, which suits tests of pure
    // movement.
    void check(const std::vector<PictureCase>& cases, int rows, int width) {
        for (const PictureCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Ends the session of the case before, so that its margins, modes and tab stops do not
            // reach this stream. The screen pointer is fetched again afterwards for the same
            // reason.
            Shutdown_vthp_session(0);
            VtScreen* screen = session(0);
            feed(0, c.stream);
            EXPECT_EQ(picture(screen, rows, width), c.expected);
        }
    }
};

// The region covers rows 1 to 3 counted from 0. A scroll at its bottom margin drops "b", moves "c"
// and "d" up and blanks row 3, while "a", "e" and "f" outside it must stay put.
TEST_F(VtCursorTest, ScrollingRegionIndexReverseIndexAndNextLine) {
    // Each letter is placed by its own CUP, so drawing them with the margins already set scrolls
    // nothing. The cursor ends after the "f", at row 5, column 1, until the case moves it.
    const std::string region = "\x1b[2;4r" + letters;
    // The counted forms mix moving and scrolling. CSI 3 E starts on row 2, steps to the margin at
    // row 3 and spends the other two counts on scrolling, which leaves "d" on row 1. The F case
    // has a count of 2: one step up to row 1, then one scroll down.
    check({
              {"LF at the bottom margin scrolls only the region", region + "\x1b[4;2H\n",
               {"a ", "c ", "d ", "  ", "e ", "f ", "cursor 3,1"}},
              {"IND at the bottom margin", region + "\x1b[4;2H\x1b" "D",
               {"a ", "c ", "d ", "  ", "e ", "f ", "cursor 3,1"}},
              {"NEL at the bottom margin", region + "\x1b[4;2H\x1b" "E",
               {"a ", "c ", "d ", "  ", "e ", "f ", "cursor 3,0"}},
              {"two LFs inside the region", region + "\x1b[3;1H\n\n",
               {"a ", "c ", "d ", "  ", "e ", "f ", "cursor 3,0"}},
              {"RI at the top margin scrolls the region down", region + "\x1b[2;2H\x1bM",
               {"a ", "  ", "b ", "c ", "e ", "f ", "cursor 1,1"}},
              {"RI inside the region moves up", region + "\x1b[3;2H\x1bM",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 1,1"}},
              {"LF below the region moves down", region + "\x1b[5;1H\n",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 5,0"}},
              {"LF on the last row below the region stays", region + "\x1b[24;1H\n",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 23,0"}},
              {"RI above the region moves up", region + "\x1b[1;1H\x1bM",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 0,0"}},
              {"CSI 3 E scrolls at the margin", region + "\x1b[3;3H\x1b[3E",
               {"a ", "d ", "  ", "  ", "e ", "f ", "cursor 3,0"}},
              {"CSI 9 F scrolls down at the margin", region + "\x1b[3;3H\x1b[2F",
               {"a ", "  ", "b ", "c ", "e ", "f ", "cursor 1,0"}},
              {"LF without a region scrolls the whole screen", letters + "\x1b[24;1H\n",
               {"b ", "c ", "d ", "e ", "f ", "  ", "cursor 23,0"}},
          },
          6, 2);
}

// Where a vertical move stops depends on where it starts: from inside the region at its margin,
// from below it at row 23, from above it at row 0.
TEST_F(VtCursorTest, MarginsAndCursorMovesAreBounded) {
    // A refused DECSTBM must leave the earlier region in force. These cases set rows 2 to 4, send
    // the bad margins, then move down 9 from row 4: a cursor still on row 3, counted from 0, shows
    // that the old bottom margin holds. Note also that CSI a without a count moves nothing,
    // whereas CSI e without one moves a row.
    check({
              {"DECSTBM homes the cursor", "\x1b[5;5H\x1b[2;4r", {"cursor 0,0"}},
              {"CSI 20 B stops at the bottom margin", "\x1b[5;10r\x1b[7;1H\x1b[20B", {"cursor 9,0"}},
              {"CSI 20 B below the region stops at the last row", "\x1b[5;10r\x1b[12;1H\x1b[99B", {"cursor 23,0"}},
              {"CSI 9 A inside the region stops at the top margin", "\x1b[5;10r\x1b[7;1H\x1b[9A", {"cursor 4,0"}},
              {"CSI 5 A above the region stops at row 0", "\x1b[5;10r\x1b[3;1H\x1b[5A", {"cursor 0,0"}},
              {"CSI 256 A moves to the top", "\x1b[10;1H\x1b[256A", {"cursor 0,0"}},
              {"CSI 9999 C stops at the last column", "\x1b[9999C", {"cursor 0,79"}},
              {"CSI 9999 D stops at column 0", "\x1b[1;9H\x1b[9999D", {"cursor 0,0"}},
              {"CSI ; H homes", "\x1b[5;5H\x1b[;H", {"cursor 0,0"}},
              {"CSI 0 ; 0 H homes", "\x1b[5;5H\x1b[0;0H", {"cursor 0,0"}},
              {"CSI 99 ; 999 H clamps", "\x1b[99;999H", {"cursor 23,79"}},
              {"a one-row region is ignored", "\x1b[2;4r\x1b[1;1r\x1b[4;1H\x1b[9B", {"cursor 3,0"}},
              {"a region past the screen is ignored", "\x1b[2;4r\x1b[30;40r\x1b[4;1H\x1b[9B", {"cursor 3,0"}},
              {"CSI r resets the region", "\x1b[2;4r\x1b[r\x1b[4;1H\x1b[99B", {"cursor 23,0"}},
              {"CSI a without a count leaves the cursor", "\x1b[3;5H\x1b[a", {"cursor 2,4"}},
              {"CSI 3 a moves right", "\x1b[3;5H\x1b[3a", {"cursor 2,7"}},
              {"CSI e without a count moves down", "\x1b[3;5H\x1b[e", {"cursor 3,4"}},
              {"CSI 99 e stops at the last row", "\x1b[3;5H\x1b[99e", {"cursor 23,4"}},
              {"CSI 7 d", "\x1b[3;5H\x1b[7d", {"cursor 6,4"}},
              {"CSI 5 G", "\x1b[3;9H\x1b[5G", {"cursor 2,4"}},
              {"CSI 999 `", "\x1b[3;9H\x1b[999`", {"cursor 2,79"}},
              {"CSI > 0 s homes without a region", "\x1b[3;9H\x1b[>0s", {"cursor 0,0"}},
              {"CSI > 1 s goes to the last row", "\x1b[3;9H\x1b[>1s", {"cursor 23,0"}},
              {"CSI > 0 s with a region stays", "\x1b[2;9r\x1b[3;9H\x1b[>0s", {"cursor 2,8"}},
          },
          0, 0);
}

TEST_F(VtCursorTest, OriginModeCountsFromTheTopMargin) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[5;10r");
    // Set in the screen record directly, so the test rests on the cursor sequences and not on the
    // one that switches the mode.
    screen->origin_mode = 1;
    feed(0, "\x1b[1;1H");
    EXPECT_EQ(picture(screen, 0), std::vector<std::string>{"cursor 4,0"});
    feed(0, "\x1b[20;3H");
    EXPECT_EQ(picture(screen, 0), std::vector<std::string>{"cursor 9,2"});
    feed(0, "\x1b[20d");
    EXPECT_EQ(picture(screen, 0), std::vector<std::string>{"cursor 9,2"});
    // New margins home the cursor, and with origin mode on home is the new top margin: row 1 for
    // margins 2 to 6, not row 0.
    feed(0, "\x1b[2;6r");
    EXPECT_EQ(picture(screen, 0), std::vector<std::string>{"cursor 1,0"});
}

// An erase leaves the cursor where it is, so each case expects "cursor 1,4". Parameters outside 0
// to 2 must change nothing.
TEST_F(VtCursorTest, EraseInDisplayLineAndCharacters) {
    // Puts the cursor on the "e" of the second row. That cell belongs to both halves: EL 0 leaves
    // "abcd" and EL 1 leaves "fghij", so the "e" goes either way.
    const std::string at = text + "\x1b[2;5H";
    check({
              {"EL", at + "\x1b[K", {"abcdefghij", "abcd      ", "abcdefghij", "cursor 1,4"}},
              {"EL 0", at + "\x1b[0K", {"abcdefghij", "abcd      ", "abcdefghij", "cursor 1,4"}},
              {"EL 1", at + "\x1b[1K", {"abcdefghij", "     fghij", "abcdefghij", "cursor 1,4"}},
              {"EL 2", at + "\x1b[2K", {"abcdefghij", "          ", "abcdefghij", "cursor 1,4"}},
              {"EL 3 does nothing", at + "\x1b[3K", {"abcdefghij", "abcdefghij", "abcdefghij", "cursor 1,4"}},
              {"ED", at + "\x1b[J", {"abcdefghij", "abcd      ", "          ", "cursor 1,4"}},
              {"ED 1", at + "\x1b[1J", {"          ", "     fghij", "abcdefghij", "cursor 1,4"}},
              {"ED 2", at + "\x1b[2J", {"          ", "          ", "          ", "cursor 1,4"}},
              {"ED 5 does nothing", at + "\x1b[5J", {"abcdefghij", "abcdefghij", "abcdefghij", "cursor 1,4"}},
              {"ECH", at + "\x1b[X", {"abcdefghij", "abcd fghij", "abcdefghij", "cursor 1,4"}},
              {"ECH 3", at + "\x1b[3X", {"abcdefghij", "abcd   hij", "abcdefghij", "cursor 1,4"}},
              {"ECH 9999", at + "\x1b[9999X", {"abcdefghij", "abcd      ", "abcdefghij", "cursor 1,4"}},
          },
          3, 10);
}

// The picture shows ten columns of a wider row. After ICH 3 the "hij" has moved on to columns 10
// to 12, outside the picture, and DCH draws blanks in from the right. Counts beyond the row end
// act as if they reached it.
TEST_F(VtCursorTest, InsertAndDeleteCharacters) {
    const std::string at = text + "\x1b[2;5H";
    check({
              {"ICH", at + "\x1b[@", {"abcdefghij", "abcd efghi", "cursor 1,4"}},
              {"ICH 3", at + "\x1b[3@", {"abcdefghij", "abcd   efg", "cursor 1,4"}},
              {"ICH 9999", at + "\x1b[9999@", {"abcdefghij", "abcd      ", "cursor 1,4"}},
              {"DCH", at + "\x1b[P", {"abcdefghij", "abcdfghij ", "cursor 1,4"}},
              {"DCH 2", at + "\x1b[2P", {"abcdefghij", "abcdghij  ", "cursor 1,4"}},
              {"DCH 9999", at + "\x1b[9999P", {"abcdefghij", "abcd      ", "cursor 1,4"}},
          },
          2, 10);
}

// Counts larger than the cells left in the row. The cursor stands on the "y" in column 78 with two
// cells to go, so deleting 3 or inserting 9 both give "wx" and two blanks.
TEST_F(VtCursorTest, CharacterEditingAtTheRowEnd) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[1;77Hwxyz\x1b[1;79H\x1b[3P");
    EXPECT_EQ(row(screen, 0, 80).substr(76), "wx  ");
    feed(0, "\x1b[1;77Hwxyz\x1b[1;79H\x1b[9@");
    EXPECT_EQ(row(screen, 0, 80).substr(76), "wx  ");
    // A cursor left past the last column by a pending wrap edits the last column.
    feed(0, "\x1b[1;77Hwxyz\x1b[P");
    // The "z" in column 79 is the one deleted. The check of row 1 below makes sure that neither
    // the text nor the edit went on to the next row.
    EXPECT_EQ(row(screen, 0, 80).substr(76), "wxy ");
    EXPECT_EQ(row(screen, 1, 80).substr(0, 1), " ");
}

// IL and DL work between the cursor row and the bottom margin and then put the cursor in column 0.
// Outside the region they are ignored altogether, so there the cursor keeps its column 1.
TEST_F(VtCursorTest, InsertAndDeleteLinesInsideTheMargins) {
    const std::string region = "\x1b[2;5r" + letters;
    // Lines pushed past the bottom margin are lost: IL 2 on row 2 moves "c" to row 4, and "d" and
    // "e" drop out, while "f" below the margin stays. A count of 99 blanks the rest of the region
    // and no more.
    check({
              {"IL", region + "\x1b[3;4H\x1b[L", {"a ", "b ", "  ", "c ", "d ", "f ", "cursor 2,0"}},
              {"IL 2", region + "\x1b[3;4H\x1b[2L", {"a ", "b ", "  ", "  ", "c ", "f ", "cursor 2,0"}},
              {"IL 99", region + "\x1b[3;4H\x1b[99L", {"a ", "b ", "  ", "  ", "  ", "f ", "cursor 2,0"}},
              {"DL", region + "\x1b[3;4H\x1b[M", {"a ", "b ", "d ", "e ", "  ", "f ", "cursor 2,0"}},
              {"DL 2", region + "\x1b[3;4H\x1b[2M", {"a ", "b ", "e ", "  ", "  ", "f ", "cursor 2,0"}},
              {"DL 99", region + "\x1b[2;4H\x1b[99M", {"a ", "  ", "  ", "  ", "  ", "f ", "cursor 1,0"}},
              {"IL below the region does nothing", region + "\x1b[6;2H\x1b[L",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 5,1"}},
              {"DL above the region does nothing", region + "\x1b[1;2H\x1b[M",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 0,1"}},
              {"IL without a region", letters + "\x1b[2;1H\x1b[L", {"a ", "  ", "b ", "c ", "d ", "e ", "cursor 1,0"}},
          },
          6, 2);
}

// A new session has stops at columns 8 and 16 among others, hence the 17 columns compared: "x"
// lands in column 8, and the next tab takes "y" to 16.
TEST_F(VtCursorTest, TabStops) {
    // With the stops cleared, a tab runs to the last column, 79. Backward tabs from column 19 go
    // to 16, then 8, and stay at column 0 once no stop is left.
    check({
              {"HT to the default stops", "\tx\ty", {"        x       y", "cursor 0,17"}},
              {"HTS sets a stop", "\x1b[1;4H\x1bH\x1b[1;1H\tx", {"   x             ", "cursor 0,4"}},
              {"TBC 0 clears the stop at the cursor", "\x1b[1;9H\x1b[g\x1b[1;1H\tx", {"                x", "cursor 0,17"}},
              {"TBC 3 clears every stop", "\x1b[3g\t", {"                 ", "cursor 0,79"}},
              {"CBT", "\x1b[1;20H\x1b[Z", {"                 ", "cursor 0,16"}},
              {"CBT 2", "\x1b[1;20H\x1b[2Z", {"                 ", "cursor 0,8"}},
              {"CBT 9", "\x1b[1;20H\x1b[9Z", {"                 ", "cursor 0,0"}},
          },
          1, 17);
    // The last table case left its session open, so the next check begins with a new one.
    Shutdown_vthp_session(0);
    VtScreen* screen = session(0);
    // A tab in the last column has nowhere to go and must neither wrap nor move the cursor past
    // column 79.
    feed(0, "\x1b[1;80H\t");
    EXPECT_EQ(screen->cursor_column, 79);
}

// Changing a row to double width moves the character in column c to column 2c with a blank after
// it, and the cursor goes along: from column 3 to 6. Changing back halves both again.
TEST_F(VtCursorTest, LineSizeReLaysTheRow) {
    VtScreen* screen = session(0);
    feed(0, "ABCDEF\x1b[1;40HYZ\x1b[1;4H\x1b#6");
    EXPECT_EQ(row(screen, 0, 12), "A B C D E F ");
    // Column 39 goes to the last column but one; from column 40 on is lost.
    EXPECT_EQ(row(screen, 0, 80).substr(76), "  Y ");
    EXPECT_EQ(row(screen, 0, 80).find('Z'), std::string::npos);
    // The attribute of a row, as the checks here show: 0 for a normal row, 1 after ESC # 6, 2
    // after ESC # 3 and 3 after ESC # 4.
    EXPECT_EQ(screen->line_attributes[0], 1);
    EXPECT_EQ(screen->cursor_column, 6);
    feed(0, "\x1b#5");
    EXPECT_EQ(row(screen, 0, 12), "ABCDEF      ");
    EXPECT_EQ(screen->line_attributes[0], 0);
    EXPECT_EQ(screen->cursor_column, 3);
    // Column 69 doubled would be 138, past the row end, so the cursor stops at 78, where the last
    // double-width character of an 80-column row begins.
    feed(0, "\x1b[2;70H\x1b#3");
    EXPECT_EQ(screen->line_attributes[1], 2);
    EXPECT_EQ(screen->cursor_column, 78);
    feed(0, "\x1b#4");
    EXPECT_EQ(screen->line_attributes[1], 3);
    // Going from one double form to the other leaves the column alone. The row is laid out double
    // already, and doubling the position a second time would be wrong.
    EXPECT_EQ(screen->cursor_column, 78);
    // An unknown digit is swallowed with its sequence: the row keeps its attribute and the "x"
    // after it is written as text in column 78.
    feed(0, "\x1b#9x");
    EXPECT_EQ(screen->line_attributes[1], 3);
    EXPECT_EQ(row(screen, 1, 80).substr(78), "x ");
}

// The stream first sets what the pattern has to undo: margins 5 to 10, a double-width third row
// and a cursor away from home.
TEST_F(VtCursorTest, AlignmentPatternFillsTheScreenAndResetsTheMargins) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[5;10r\x1b[3;1H\x1b#6\x1b[7;7H\x1b#8");
    // The full width of each row is compared, so the row that was double-width must have its odd
    // columns filled as well.
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row(screen, r, 80), std::string(80, 'E')) << "row " << r;
    EXPECT_EQ(screen->line_attributes[2], 0);
    EXPECT_EQ(screen->top_margin, 0);
    EXPECT_EQ(screen->bottom_margin, 23);
    EXPECT_EQ(screen->cursor_row, 0);
    EXPECT_EQ(screen->cursor_column, 0);
    // An erase after it leaves the frame that alignment checks draw.
    feed(0, "\x1b[2;2H\x1b[1J\x1b[2;2H\x1b[K");
    // ED 1 from row 1, column 1 blanked row 0 and the first two cells of row 1, and EL blanked the
    // rest of row 1. Row 2 was not touched and still shows the pattern.
    EXPECT_EQ(row(screen, 0, 4), "    ");
    EXPECT_EQ(row(screen, 1, 4), "    ");
    EXPECT_EQ(row(screen, 2, 4), "EEEE");
}

// In a double-byte session the cursor column counts display columns while the buffer counts cells.
// The field dbcs_shift holds the difference for the cells to the right of a pair.
TEST_F(VtCursorTest, DoubleByteRowShiftsTheCellsRightOfAHalfWidthPair) {
    VtScreen* screen = session(0);
    CCodePageTranslator& translator = g_SessionTranslators[0];
    // Kept for the end of the test: the translator is a global belonging to session 0 and would
    // carry the Japanese code page into later tests.
    const DWORD server = translator.GetServerCodePage();
    ASSERT_TRUE(translator.SetServerCodePage(932));
    // Setting the server code page may not make the translator multi-byte by itself; in that case
    // the display code page is set too, since the test needs a double-byte session.
    if (!translator.IsMultiByte()) {
        ASSERT_TRUE(translator.SetDisplayCodePage(932));
    }
    pConfig->DoubleByteDisplay = 1;
    ASSERT_TRUE(IsDbcsSession(0));
    // "a", a pair that shows in one display column (0x83 0x9F, Greek alpha),
    // then "bc": display column 2 is the "b" in cell 3.
    const BYTE cells[] = {'a', 0x83, 0x9F, 'b', 'c'};
    // The screen buffer has two bytes per cell, the character at 2 * i and its attribute after it.
    // Writing the characters here directly gives the pair a known place without going through the
    // host data stream.
    for (int i = 0; i < 5; ++i) screen->cells[2 * i] = cells[i];
    feed(0, "\x1b[1;3H");
    // Display columns 0, 1 and 2 are "a", the pair and "b". The pair fills cells 1 and 2, so "b"
    // is in cell 3 and the shift is 3 - 2 = 1.
    EXPECT_EQ(screen->cursor_column, 2);
    EXPECT_EQ(screen->dbcs_shift, 1);
    feed(0, "X");
    // The "X" must go to cell 2 + 1 = 3 and replace the "b". Without the shift it would overwrite
    // the second byte of the pair.
    EXPECT_EQ(row(screen, 0, 5), std::string("a\x83\x9FXc"));
    // Moving to a row without pairs drops the shift.
    feed(0, "\x1b[B");
    EXPECT_EQ(screen->dbcs_shift, 0);
    // The configuration and the translator outlive the session, so they are put back by hand. A
    // server code page of 0 is replaced with 37.
    pConfig->DoubleByteDisplay = 0;
    translator.SetServerCodePage(server ? server : 37);
    translator.SetDisplayCodePage(1252);
}

// Bit 0x01 in cell_flags marks a protected cell, here columns 3 to 5. With erase_all at 0 both EL
// and ECH pass over them; with it at 1 they are blanked like the others and lose the mark.
TEST_F(VtCursorTest, EraseSparesProtectedCellsUnlessErasureModeIsOn) {
    VtScreen* screen = session(0);
    feed(0, "abcdefghij");
    for (int c = 3; c < 6; ++c) screen->cell_flags[c] = 0x01;
    screen->erase_all = 0;
    // EL from column 1 takes "bc" and "ghij" but leaves "def". The ECH after it has a count of 9
    // from column 0, and protected cells count towards it though they are skipped.
    feed(0, "\x1b[1;2H\x1b[K");
    EXPECT_EQ(row(screen, 0, 10), "a  def    ");
    feed(0, "\x1b[1;1H\x1b[9X");
    EXPECT_EQ(row(screen, 0, 10), "   def    ");
    EXPECT_EQ(screen->cell_flags[4], 0x01);
    screen->erase_all = 1;
    feed(0, "\x1b[2K");
    EXPECT_EQ(row(screen, 0, 10), "          ");
    EXPECT_EQ(screen->cell_flags[4], 0);
}

// The erase looks for protected cells several flag bytes at a time: cells
// on either side of each group of eight, next to each other and at the row's
// ends are all kept, and every other cell is blanked with its flags and
// combining bytes cleared.
TEST_F(VtCursorTest, EraseFindsProtectedCellsAnywhereInTheRow) {
    VtScreen* screen = session(0);
    const int columns = screen->columns;
    // The pairs 7/8, 15/16 and 63/64 lie on either side of a multiple of eight, and the run from 1
    // to 12 covers a partial group on each side of 8. The empty set is the plain erase with
    // nothing to keep.
    const std::vector<std::vector<int>> cases = {
        {}, {0}, {7, 8}, {15, 16, 17}, {columns - 1}, {9, 63, 64}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    screen->erase_all = 0;
    for (const std::vector<int>& kept : cases) {
        SCOPED_TRACE(::testing::PrintToString(kept));
        std::string text;
        // The characters run from "!" to at most "z", so none of them is a blank and a blank in
        // the row can come only from the erase.
        for (int c = 0; c < columns; ++c) text += static_cast<char>('!' + c % 90);
        feed(0, "\x1b[1;1H" + text);
        // Flags set for the previous set of columns would otherwise protect cells in this round
        // too.
        std::memset(screen->cell_flags, 0, static_cast<std::size_t>(columns));
        // There are two combining bytes per cell. A value other than 0 in the first one makes it
        // visible whether the erase cleared it.
        for (int c = 0; c < columns; ++c) screen->combining[2 * c] = 0x41;
        std::string expected(static_cast<std::size_t>(columns), ' ');
        for (int c : kept) {
            screen->cell_flags[c] = 0x01;
            expected[static_cast<std::size_t>(c)] = text[static_cast<std::size_t>(c)];
        }
        feed(0, "\x1b[1;1H\x1b[2K");
        EXPECT_EQ(row(screen, 0, columns), expected);
        for (int c = 0; c < columns; ++c) {
            // A kept cell is told by its expected character, which works because the text written
            // has no blanks.
            const bool protected_cell = expected[static_cast<std::size_t>(c)] != ' ';
            EXPECT_EQ(screen->cell_flags[c], protected_cell ? 0x01 : 0) << c;
            EXPECT_EQ(screen->combining[2 * c], protected_cell ? 0x41 : 0) << c;
        }
    }
}

// The private forms CSI ? K and CSI ? J blank characters but leave attributes and protected cells
// alone. The test sets no erase_all of its own.
TEST_F(VtCursorTest, SelectiveEraseKeepsAttributesAndProtectedCells) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[1;1Habcdefghij\x1b[2;1Habcdefghij\x1b[3;1Habcdefghij");
    const int columns = screen->columns;
    for (int c = 3; c < 6; ++c) screen->cell_flags[columns + c] = 0x01;
    // Attribute byte of row 1, column 7: cell columns + 7, second byte. It lies in the part erased
    // next and must still be 0x05 afterwards, though its character is blanked.
    screen->cells[2 * (columns + 7) + 1] = 0x05;
    feed(0, "\x1b[2;2H\x1b[?K");
    EXPECT_EQ(row(screen, 1, 10), "a  def    ");
    EXPECT_EQ(screen->cells[2 * (columns + 7) + 1], 0x05);
    EXPECT_EQ(screen->cell_flags[columns + 4], 0x01);
    // From row 1, column 4, parameter 1 clears row 0 and the start of row 1, where the "a" goes
    // and "def" stays. Parameter 0 then reaches row 2.
    feed(0, "\x1b[2;5H\x1b[?1J");
    EXPECT_EQ(picture(screen, 3, 10),
              (std::vector<std::string>{"          ", "   def    ", "abcdefghij", "cursor 1,4"}));
    feed(0, "\x1b[?0J");
    EXPECT_EQ(picture(screen, 3, 10),
              (std::vector<std::string>{"          ", "   def    ", "          ", "cursor 1,4"}));
    feed(0, "\x1b[?2J");
    EXPECT_EQ(row(screen, 1, 10), "   def    ");
    // A parameter of 3 is ignored in both private forms.
    feed(0, "\x1b[?3J\x1b[?3K");
    EXPECT_EQ(row(screen, 1, 10), "   def    ");
}

// All rounds run on one session, so margins, line sizes and cursor positions left by one sequence
// are the starting point of the next.
TEST_F(VtCursorTest, RandomEditingSequencesStayInsideTheScreen) {
    // The fixed seed gives the same sequences on each run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::string finals = "ABCDEFGHJKLMPXZ@`adefgr";
    VtScreen* screen = session(0);
    for (int i = 0; i < 4000; ++i) {
        // Counts go up to 9999 and second parameters up to 39, well past the 24 rows, so clamping
        // is exercised along with ordinary moves. The final "r" also changes the margins at
        // random.
        std::string stream = "\x1b[" + std::to_string(random() % 10000);
        if (random() % 2) stream += ";" + std::to_string(random() % 40);
        stream += finals[random() % finals.size()];
        if (random() % 3 == 0) stream += "xy\n\x1bM\x1b" "D";
        // Switches the cursor row between the double forms and back to normal, which moves the
        // cursor as well.
        if (random() % 5 == 0) stream += std::string("\x1b#") + "3456"[random() % 4];
        feed(0, stream);
        ASSERT_LT(screen->cursor_row, 24);
        // Column 80 is allowed, one past the last: it is how the screen record shows a cursor that
        // waits for the wrap. Rows and margins have no such extra value.
        ASSERT_LE(screen->cursor_column, 80);
        ASSERT_LE(screen->top_margin, screen->bottom_margin);
        ASSERT_LT(screen->bottom_margin, 24);
    }
}

// Backspace while a wrap is pending used to land on the last column, so the
// next two characters wrapped.
TEST_F(VtCursorTest, BackspaceDuringAPendingWrapGoesToTheColumnBeforeTheLast) {
    struct Case {
        const char* name;
        std::string stream;
        std::string last_columns;  // columns 77-79 of row 0, then row 1's start
        int cursor_row, cursor_column;
    };
    // First case: "X" goes to column 78 and "a" to 79, leaving the cursor at 80. The backspace
    // goes to 78, the blank replaces the "X" and the "b" replaces the "a", so the cursor waits at
    // 80 again and row 1 stays empty.
    const std::vector<Case> cases = {
        {"BS, space, letter at the right margin", "\x1b[?7h\x1b[1;79HXa\b b", "  b|   ", 0, 80},
        {"two BS from a pending wrap", "\x1b[?7h\x1b[1;80Ha\b\bc", "c a|   ", 0, 78},
        {"without autowrap BS leaves the last column", "\x1b[?7l\x1b[1;80Ha\bc", " ca|   ", 0, 79},
        {"BS in the middle of the row", "\x1b[?7h\x1b[1;78Ha\bc", "c  |   ", 0, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0);
        feed(0, c.stream);
        // Both rows are joined into one string with a bar between them, so that a character that
        // wrapped by mistake shows up in the same failure message.
        EXPECT_EQ(c.last_columns, row(screen, 0, 80).substr(77) + "|" + row(screen, 1, 3));
        EXPECT_EQ(c.cursor_row, screen->cursor_row);
        EXPECT_EQ(c.cursor_column, screen->cursor_column);
    }
}

// The wrap test of the cursor-movement screen: in a scrolling region with
// origin mode on, each letter pair is drawn at the margins in one of four
// ways (as is, by wrapping with a backspace at the right margin, by tabs to
// the right margin, by a newline at the right margin). The margins must show
// the letters in order, upper case left, lower case right.
TEST_F(VtCursorTest, WrapTestLettersStandInOrderAtBothMargins) {
    const int width = 80;
    const int region = 18;  // rows 3-21 of 24
    auto cup = [](int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; };
    std::string stream = "\x1b[2J\x1b[?7h\x1b[3;21r\x1b[?6h";
    for (int i = 0; i < 26; ++i) {
        const char left = static_cast<char>('A' + i);
        const char right = static_cast<char>('a' + i);
        // Each way scrolls the region by one line per letter, so pairs end up on consecutive rows
        // whichever way they were drawn.
        switch (i % 4) {
        case 0:
            stream += cup(region + 1, 1) + left + cup(region + 1, width) + right + "\n";
            break;
        case 1:
            // The pair before has just been scrolled up to this line, so its right letter is
            // written again over itself. That leaves a pending wrap, and the left letter then
            // wraps to the start of the bottom line.
            stream += cup(region, width) + static_cast<char>(right - 1) + left;
            stream += cup(region + 1, width) + left + "\b " + right + "\n";
            break;
        case 2:
            // The left letter is a placeholder in the last column. Two backspaces go to column 77,
            // the tabs return to 79, where no further stop exists, and the right letter replaces
            // it.
            stream += cup(region + 1, width) + left + "\b\b\t\t" + right;
            stream += cup(region + 1, 2) + "\b" + left + "\n";
            break;
        default:
            // Here the newline comes first: it scrolls an empty line in at the bottom, and the
            // pair is drawn on the line above it, where the other ways leave theirs after
            // scrolling.
            stream += cup(region + 1, width) + "\n";
            stream += cup(region, 1) + left + cup(region, width) + right;
            break;
        }
    }
    VtScreen* screen = session(0);
    feed(0, stream);
    // 26 pairs through an 19-row region: I/i to Z/z remain, the bottom row blank.
    for (int r = 2; r <= 19; ++r) {
        SCOPED_TRACE(r);
        const std::string line = row(screen, r, width);
        // Rows 2 to 19 hold 18 pairs, so the first 8 of the 26, A to H, have scrolled out and row
        // 2 starts with "I".
        EXPECT_EQ(static_cast<char>('I' + r - 2), line[0]);
        EXPECT_EQ(static_cast<char>('i' + r - 2), line[width - 1]);
        // Helper characters written next to the margins, such as the blank after a backspace, must
        // leave nothing between the two letters.
        EXPECT_EQ(std::string(width - 2, ' '), line.substr(1, width - 2));
    }
    EXPECT_EQ(std::string(width, ' '), row(screen, 20, width));
}

// A session whose connection announced XTERM: the host writes with xterm's
// terminfo, whose repeat and scroll sequences a VT220 does not know.
class VtXtermSequencesTest : public VtCursorTest {
protected:
    // The harness is set up first; then session 0 gets a host link whose terminal type is XTERM.
    void SetUp() override {
        VtCursorTest::SetUp();
        telnet_.term_type = TERM_TYPE_XTERM;
        Telnet_sessions[0] = &telnet_;
    }
    // The global table must let go of the link before the fixture, which owns the record, is
    // destroyed.
    void TearDown() override {
        Telnet_sessions[0] = nullptr;
        VtCursorTest::TearDown();
    }
    // Link record that session 0 points to. Tests comparing both terminal types change term_type
    // here before they open the next session.
    TelnetSession telnet_;
};

// REP writes the last character again as if the host had sent it, so autowrap decides what happens
// at the row end. From column 78 four repeats put one "z" in column 79 and, with autowrap, three
// on the next row.
TEST_F(VtXtermSequencesTest, RepeatAndScrollUpAndDown) {
    const std::string region = "\x1b[2;5r" + letters;
    check({
              {"REP repeats the character before the cursor", "\x1b[1;1HX\x1b[4b|",
               {"XXXXX|    ", "          ", "cursor 0,6"}},
              {"REP without a count repeats once", "\x1b[1;1Hab\x1b[b", {"abb       ", "          ", "cursor 0,3"}},
              {"REP at the start of a row has nothing to repeat", "\x1b[2;1H\x1b[3b", {"          ", "          ", "cursor 1,0"}},
              {"REP without autowrap keeps writing the last column", "\x1b[?7l\x1b[1;79Hz\x1b[4b|",
               {"          ", "          ", "cursor 0,79"}},
              {"REP runs on into the next row with autowrap", "\x1b[?7h\x1b[1;79Hz\x1b[4b",
               {"          ", "zzz       ", "cursor 1,3"}},
              {"REP of a huge count fills the screen", "\x1b[?7h\x1b[24;1Hq\x1b[65535b\x1b[1;1H",
               {"qqqqqqqqqq", "qqqqqqqqqq", "cursor 0,0"}},
          },
          2, 10);
    // Scrolling by SU and SD stays inside rows 1 to 4 and does not move the cursor. Where a case
    // sends no CUP of its own, it is still after the "f" at row 5, column 1.
    check({
              {"SU scrolls the region up, the cursor stays", region + "\x1b[3;2H\x1b[2S",
               {"a ", "d ", "e ", "  ", "  ", "f ", "cursor 2,1"}},
              {"SD scrolls the region down, the cursor stays", region + "\x1b[4;2H\x1b[T",
               {"a ", "  ", "b ", "c ", "d ", "f ", "cursor 3,1"}},
              {"SU larger than the region blanks it", region + "\x1b[99S",
               {"a ", "  ", "  ", "  ", "  ", "f ", "cursor 5,1"}},
              {"five parameters are xterm's mouse highlighting, no scroll", region + "\x1b[1;2;3;4;5T",
               {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 5,1"}},
          },
          6, 2);
}

// The screen after a stream: some rows, trailing spaces cut, and the cursor.
struct ScreenCase {
    const char* name;
    std::string stream;
    // Pairs of a row number and its text. Rows that a case does not list are not compared.
    std::vector<std::pair<int, std::string>> xterm;  // rows of an XTERM session
    std::string xterm_cursor;
    std::vector<std::pair<int, std::string>> vt220;  // the same stream on a VT220
    std::string vt220_cursor;
};

std::string trimmed_row(const VtScreen* screen, int r) {
    std::string text;
    for (int c = 0; c < screen->columns; ++c) {
        // A cell holding 0 is shown as a dot, so it cannot pass for a blank or disappear with the
        // trailing ones.
        const BYTE ch = screen->cells[2 * (r * screen->columns + c)];
        text += ch == 0 ? '.' : static_cast<char>(ch);
    }
    // For a row of blanks the search finds nothing and returns npos; adding 1 wraps it to 0, which
    // yields an empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// XTERM sessions against xterm's documented behaviour (terminfo am, REP of
// the last graphic character, DECSTR), on an 80x24 screen; a VT220 session
// keeps its own (autowrap off after a reset, REP unknown). Each stream is fed
// once through the per-character writer and once through the printable-run
// writer (taken while a repaint is pending).
TEST_F(VtXtermSequencesTest, ScreensFollowXtermsDocumentedBehaviour) {
    const std::string a80(80, 'A');
    const std::string q80(80, 'q');
    // The huge counts can be worked out: "q" and 9000 repeats are 9001 characters, or 112 full
    // rows and 41 more, so the last row shows 41 and the bar goes in column 41. With 9999 repeats
    // the total is 10000, exactly 125 rows, and the cursor waits at column 80.
    const std::vector<ScreenCase> cases = {
        {"100 characters and CR LF wrap onto the second row", std::string(100, 'A') + "\r\n",
         {{0, a80}, {1, std::string(20, 'A')}, {2, ""}}, "cursor 2,0",
         {{0, a80}, {1, ""}}, "cursor 1,0"},
        {"autowrap stays on after a soft reset", "\x1b[!p" + std::string(100, 'A'),
         {{0, a80}, {1, std::string(20, 'A')}}, "cursor 1,20",
         {{0, a80}, {1, ""}}, "cursor 0,79"},
        {"autowrap comes back with a hard reset", "\x1b[?7l\x1b" "c" + std::string(100, 'A'),
         {{0, a80}, {1, std::string(20, 'A')}}, "cursor 1,20",
         {{0, a80}, {1, ""}}, "cursor 0,79"},
        {"the host turns autowrap off", "\x1b[?7l" + std::string(100, 'A'),
         {{0, a80}, {1, ""}}, "cursor 0,79",
         {{0, a80}, {1, ""}}, "cursor 0,79"},
        {"REP repeats the preceding character", "\x1b[1;1HX\x1b[4b|",
         {{0, "XXXXX|"}}, "cursor 0,6",
         {{0, "X|"}}, "cursor 0,2"},
        {"REP after a cursor move repeats nothing", "\x1b[2J\x1b[5;5HQ\x1b[1;1HA\x1b[5;6H\x1b[3b",
         {{0, "A"}, {4, "    Q"}}, "cursor 4,5",
         {{0, "A"}, {4, "    Q"}}, "cursor 4,5"},
        {"REP after a colour change repeats nothing", "\x1b[1;1HA\x1b[31m\x1b[3b",
         {{0, "A"}}, "cursor 0,1",
         {{0, "A"}}, "cursor 0,1"},
        {"REP after a carriage return repeats nothing", "\x1b[1;1HAB\r\x1b[2b",
         {{0, "AB"}}, "cursor 0,0",
         {{0, "AB"}}, "cursor 0,0"},
        {"REP after a line feed repeats nothing", "\x1b[1;1HAB\n\x1b[2b",
         {{0, "AB"}, {1, ""}}, "cursor 1,2",
         {{0, "AB"}, {1, ""}}, "cursor 1,2"},
        {"REP after REP goes on with the character", "\x1b[1;1HA\x1b[2b\x1b[b",
         {{0, "AAAA"}}, "cursor 0,4",
         {{0, "A"}}, "cursor 0,1"},
        {"a huge count writes as that many characters would", "\x1b[1;1Hq\x1b[9000b|",
         {{0, q80}, {22, q80}, {23, std::string(41, 'q') + "|"}}, "cursor 23,42",
         {{0, "q|"}, {22, ""}, {23, ""}}, "cursor 0,2"},
        {"a huge count ends waiting for the wrap", "\x1b[24;1Hq\x1b[9999b",
         {{0, q80}, {23, q80}}, "cursor 23,80",
         {{0, ""}, {23, "q"}}, "cursor 23,1"},
        {"a huge count without autowrap fills the row only", "\x1b[?7l\x1b[3;1Hq\x1b[9999b",
         {{1, ""}, {2, q80}, {3, ""}}, "cursor 2,79",
         {{1, ""}, {2, "q"}, {3, ""}}, "cursor 2,1"},
        {"REP on a double-width row", "\x1b[1;1H\x1b#6AB\x1b[3b",
         {{0, "A B B B B"}}, "cursor 0,10",
         {{0, "A B"}}, "cursor 0,4"},
    };
    for (const bool xterm : {true, false}) {
        telnet_.term_type = xterm ? TERM_TYPE_XTERM : TERM_TYPE_VT220;
        // Both writers must give the same screen, so the expected values do not depend on this
        // flag.
        for (const bool run_writer : {false, true}) {
            for (const ScreenCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (xterm ? " (XTERM)" : " (VT220)") +
                             (run_writer ? ", run writer" : ", per character"));
                Shutdown_vthp_session(0);
                VtScreen* screen = session(0);
                // The expected rows and cursor columns are worked out for 80 columns and mean
                // nothing at another width.
                ASSERT_EQ(screen->columns, 80);
                // Selects the writer: a pending repaint sends printable text through the run
                // writer. The flag is global, so it is cleared again after the loops.
                Redisplay_needed = run_writer ? 1 : 0;
                feed(0, c.stream);
                for (const auto& [r, text] : xterm ? c.xterm : c.vt220) EXPECT_EQ(trimmed_row(screen, r), text) << "row " << r;
                EXPECT_EQ(FormatString("cursor %d,%d", screen->cursor_row, screen->cursor_column),
                          xterm ? c.xterm_cursor : c.vt220_cursor);
            }
        }
    }
    Redisplay_needed = 0;
}

// The character and its REP in different blocks of host data, however the
// blocks are cut.
TEST_F(VtXtermSequencesTest, RepeatAcrossBlocks) {
    // The character to repeat and a half-read sequence have to survive from one feed to the next.
    // A cursor move or a title string in between forgets the character, so REP then adds nothing.
    const struct {
        const char* name;
        std::vector<std::string> blocks;
        const char* row;
    } rows[] = {
        {"cut before the REP", {"\x1b[1;1HA", "\x1b[3b"}, "AAAA"},
        {"cut inside the REP", {"\x1b[1;1HA\x1b[", "3b"}, "AAAA"},
        {"cut after the ESC", {"\x1b[1;1HA\x1b", "[3b"}, "AAAA"},
        {"a move in the next block", {"\x1b[1;1HA", "\x1b[1;5H\x1b[3b"}, "A"},
        {"a string between", {"\x1b[1;1HA\x1b]2;t", "\x07\x1b[3b"}, "A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0);
        // One feed per block, since joining them would hide what is lost at a cut.
        for (const std::string& block : row.blocks) feed(0, block);
        EXPECT_EQ(trimmed_row(screen, 0), row.row);
    }
}

// DECSTR (CSI ! p, as `reset` and `tput init` send it) puts the cursor and
// keypad keys of an XTERM session back to their normal sequences; a VT220
// session's soft reset leaves both modes as they were.
TEST_F(VtXtermSequencesTest, SoftResetClearsCursorKeyAndKeypadModes) {
    for (const bool xterm : {true, false}) {
        SCOPED_TRACE(xterm ? "XTERM" : "VT220");
        telnet_.term_type = xterm ? TERM_TYPE_XTERM : TERM_TYPE_VT220;
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0);
        // Turns on application cursor keys and application keypad. Both are asserted before the
        // reset, as a mode that was off already would prove nothing.
        feed(0, "\x1b[?1h\x1b=");
        ASSERT_EQ(screen->cursor_keys_app, 1);
        ASSERT_EQ(screen->keypad_app, 1);
        feed(0, "\x1b[!p");
        EXPECT_EQ(screen->cursor_keys_app, xterm ? 0 : 1);
        EXPECT_EQ(screen->keypad_app, xterm ? 0 : 1);
        // Drops what was recorded so far, so that the comparison below sees just the two keys.
        vthp_test::calls.clear();
        Handle_vthp_key(0, 0x4800);  // Up
        Handle_vthp_key(0, 0x4939);  // keypad 9
        // The modes are checked by their effect as well: Up sends ESC [ A in normal mode and ESC O
        // A in application mode, keypad 9 sends the digit or ESC O y.
        EXPECT_EQ(vthp_test::sends(), xterm ? (std::vector<std::string>{"send 0 <1B>[A", "send 0 9"})
                                            : (std::vector<std::string>{"send 0 <1B>OA", "send 0 <1B>Oy"}));
    }
}

// The three modes differ in what they keep. 1049 saves and restores the cursor and starts on a
// blank screen, 47 keeps the alternate text, and 1047 clears that text on the way back.
TEST_F(VtXtermSequencesTest, AlternateScreens) {
    // Leaves the cursor after "shell", at row 1, column 5. Cases that do not move it carry on from
    // there.
    const std::string main = "\x1b[1;1Hmain\x1b[2;1Hshell";
    // Setting 1049 twice saves the cursor twice: the second time it stands after "ALT" at row 0,
    // column 3, and that is where the reset puts it. With nothing saved, the reset puts the cursor
    // home.
    check({
              {"1049 shows a blank screen, the cursor where it was", main + "\x1b[2;3H\x1b[?1049h",
               {"        ", "        ", "cursor 1,2"}},
              {"1049 reset brings back the main screen and the saved cursor",
               main + "\x1b[2;3H\x1b[?1049h\x1b[1;1HALT\x1b[?1049l", {"main    ", "shell   ", "cursor 1,2"}},
              {"1049 set again saves the cursor again, the main screen kept",
               main + "\x1b[?1049h\x1b[1;1HALT\x1b[?1049h\x1b[?1049l", {"main    ", "shell   ", "cursor 0,3"}},
              {"47 leaves the cursor and keeps the alternate text for next time",
               main + "\x1b[?47h\x1b[1;1HALT\x1b[?47l\x1b[?47h", {"ALT     ", "        ", "cursor 0,3"}},
              {"47 reset shows the main screen, the cursor staying", main + "\x1b[?47h\x1b[1;1HALT\x1b[?47l",
               {"main    ", "shell   ", "cursor 0,3"}},
              {"1047 reset clears the alternate screen first",
               main + "\x1b[?1047h\x1b[1;1HALT\x1b[?1047l\x1b[?47h", {"        ", "        ", "cursor 0,3"}},
              {"reset on the main screen keeps it", main + "\x1b[?47l\x1b[?1047l",
               {"main    ", "shell   ", "cursor 1,5"}},
              {"1049 reset on the main screen still restores the cursor", main + "\x1b[?1049l",
               {"main    ", "shell   ", "cursor 0,0"}},
              {"each parameter of one sequence is a mode (a VT host takes the first only)",
               main + "\x1b[?12;1049h\x1b[1;1HALT", {"ALT     ", "        ", "cursor 0,3"}},
              {"RIS shows the main screen, cleared, and forgets the other",
               main + "\x1b[?1049hALT\x1b" "c\x1b[?47l", {"        ", "        ", "cursor 0,0"}},
          },
          2, 8);
}

TEST_F(VtXtermSequencesTest, TitleStack) {
    struct Case {
        const char* name;
        std::string stream;
        const char* title;
    };
    // Eleven titles saved, then eleven brought back: the first one saved was
    // dropped, so the last restore finds nothing and "t1" stays.
    std::string eleven;
    std::string eleven_back;
    // Each round sets a title and saves it, giving t0 to t10. The stack holds ten, so t0 is gone,
    // and ten restores end with t1.
    for (int i = 0; i < 11; ++i) {
        eleven += "\x1b]2;t" + std::to_string(i) + "\x07\x1b[22;0t";
        eleven_back += "\x1b[23;0t";
    }
    // A second parameter of 0 or 2, or none, covers the window title; 1 means the icon title
    // alone, so nothing is saved for the restore to find. A different title is set between saving
    // and restoring, since otherwise a restore that did nothing would pass.
    const Case cases[] = {
        {"23 brings back the title 22 saved", "\x1b]2;one\x07\x1b[22;0t\x1b]2;two\x07\x1b[23;0t", "one"},
        {"22 and 23 without a second parameter mean both titles", "\x1b]2;one\x07\x1b[22t\x1b]2;two\x07\x1b[23t",
         "one"},
        {"titles come back last saved first",
         "\x1b]2;one\x07\x1b[22;2t\x1b]2;two\x07\x1b[22;2t\x1b]2;three\x07\x1b[23;2t\x1b[23;2t", "one"},
        {"23 with nothing saved keeps the title", "\x1b]2;one\x07\x1b[23;0t", "one"},
        {"the icon title alone is not kept", "\x1b]2;one\x07\x1b[22;1t\x1b]2;two\x07\x1b[23;0t", "two"},
        {"a full stack drops its oldest title", eleven + "\x1b]2;x\x07" + eleven_back, "t1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0);
        feed(0, c.stream);
        EXPECT_STREQ(screen->window_title, c.title);
    }
}

// The background nibble of each cell of a row ('0'-'f'), `width` cells.
std::string backgrounds(const VtScreen* screen, int r, int width) {
    std::string out;
    // There is one colour byte per cell, background in the high four bits and foreground in the
    // low four, so the index has no factor of 2 as it has for the cells.
    for (int c = 0; c < width; ++c) out += "0123456789abcdef"[screen->colours[r * screen->columns + c] >> 4];
    return out;
}

// xterm's terminfo has bce: what erasing, inserting, deleting and scrolling
// leave takes the current background (blue, 4, here) with the default
// foreground; a VT220 session's blanks keep the default colours.
TEST_F(VtXtermSequencesTest, ErasedCellsTakeTheCurrentBackground) {
    // Several XTERM rows are zeros because the blanks arrive outside the cells compared: DCH fills
    // the end of the row, and DL and SU fill the bottom of the screen.
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> xterm;  // rows 0-2, cells 0-5
    } cases[] = {
        {"ED 0 from the cursor", "\x1b[2;3H\x1b[J", {"000000", "004444", "444444"}},
        {"ED 1 up to the cursor", "\x1b[2;3H\x1b[1J", {"444444", "444000", "000000"}},
        {"ED 2 the whole screen", "\x1b[2J", {"444444", "444444", "444444"}},
        {"EL 0", "\x1b[2;3H\x1b[K", {"000000", "004444", "000000"}},
        {"EL 1", "\x1b[2;3H\x1b[1K", {"000000", "444000", "000000"}},
        {"EL 2", "\x1b[2;3H\x1b[2K", {"000000", "444444", "000000"}},
        {"ECH", "\x1b[2;2H\x1b[3X", {"000000", "044400", "000000"}},
        {"ICH", "\x1b[2;2H\x1b[2@", {"000000", "044000", "000000"}},
        {"DCH blanks the end of the row", "\x1b[2;2H\x1b[2P", {"000000", "000000", "000000"}},
        {"IL", "\x1b[2;1H\x1b[L", {"000000", "444444", "000000"}},
        {"DL brings a blank row in at the bottom", "\x1b[1;1H\x1b[M", {"000000", "000000", "000000"}},
        {"SU", "\x1b[1;24r\x1b[2S", {"000000", "000000", "000000"}},
        {"SD", "\x1b[T", {"444444", "000000", "000000"}},
        {"RI at the top scrolls a blank row in", "\x1b[1;1H\x1bM", {"444444", "000000", "000000"}},
    };
    for (bool xterm : {true, false}) {
        telnet_.term_type = xterm ? TERM_TYPE_XTERM : TERM_TYPE_VT220;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (xterm ? " (XTERM)" : " (VT220)"));
            Shutdown_vthp_session(0);
            VtScreen* screen = session(0);
            // The blue background is chosen before the stream, so the blanks that the stream makes
            // are the ones that can take it.
            feed(0, "\x1b[44m" + c.stream);
            std::vector<std::string> expected = c.xterm;
            // A VT220 session must show the default background in the same places, whatever the
            // pen.
            if (!xterm) expected = {"000000", "000000", "000000"};
            EXPECT_EQ((std::vector<std::string>{backgrounds(screen, 0, 6), backgrounds(screen, 1, 6),
                                                backgrounds(screen, 2, 6)}),
                      expected);
        }
    }
    // The foreground of an erased cell is the default one, whatever the pen;
    // after SGR 0 the blanks are plain again; DECALN fills with the defaults.
    telnet_.term_type = TERM_TYPE_XTERM;
    Shutdown_vthp_session(0);
    VtScreen* screen = session(0);
    feed(0, "\x1b[31;44m\x1b[2J");
    // Background 4 from the pen with foreground 7, the default: the red of SGR 31 does not get
    // into an erased cell.
    EXPECT_EQ(screen->colours[0], 0x47);
    feed(0, "\x1b[0m\x1b[2J");
    EXPECT_EQ(screen->colours[0], 0x07);
    feed(0, "\x1b[44m\x1b#8");
    // The pen is blue again here, yet the pattern has the default colours, unlike an erase.
    EXPECT_EQ(screen->colours[0], 0x07);
}

// xterm shows bold text in colours 0-7 in their bright forms (8-15): the
// screen copy maps the cell with the bright foreground, the cell itself keeps
// what the host chose. Colours 8-15 and plain text are shown as they are; a
// VT220 session is not brightened.
TEST_F(VtXtermSequencesTest, BoldBrightensColoursZeroToSeven) {
    // Arguments are the XTERM switch, the attribute byte with bold as 0x01, and the colour byte.
    // Brightening adds 8 to the foreground half: 0x40 becomes 0x48 with the background kept, while
    // 0x4C is bright already and stays.
    EXPECT_EQ(Vthp_shown_colour(true, 0x01, 0x07), 0x0F);
    EXPECT_EQ(Vthp_shown_colour(true, 0x01, 0x40), 0x48);
    EXPECT_EQ(Vthp_shown_colour(true, 0x00, 0x47), 0x47);
    EXPECT_EQ(Vthp_shown_colour(true, 0x01, 0x4C), 0x4C);
    EXPECT_EQ(Vthp_shown_colour(false, 0x01, 0x47), 0x47);

    std::vector<std::pair<BYTE, BYTE>> mapped;
    // Static, so that the lambda below can use it without a capture. It points to this test's own
    // list.
    static std::vector<std::pair<BYTE, BYTE>>* seen;
    seen = &mapped;
    // Reports a fixed area of 24 rows by 80 columns for the screen copy to work with.
    Screen().Cell_area = [](int* rows, int* columns) {
        *rows = 24;
        *columns = 80;
        return true;
    };
    Screen().Put_cells = [](int, int, const char16_t*, const DWORD*, int) {};
    // Records the attribute and colour that the copy asks for, which is where brightening can be
    // observed. The colour it returns does not matter, as the cells are not drawn.
    Screen().Map_vthp_attribute = [](BYTE attribute, BYTE colour) -> DWORD {
        seen->emplace_back(attribute, colour);
        return 0;
    };
    for (bool xterm : {true, false}) {
        SCOPED_TRACE(xterm ? "XTERM" : "VT220");
        telnet_.term_type = xterm ? TERM_TYPE_XTERM : TERM_TYPE_VT220;
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0);
        // Bold white on white (dialog's light border), then plain red.
        feed(0, "\x1b[1;37;47mX\x1b[0;31mY");
        // The cell keeps white on white, 0x77, for both terminal types; a brightened value stored
        // here would change what the host chose.
        EXPECT_EQ(screen->colours[0], 0x77);
        // Leaves out anything mapped while the text was fed, so the list holds the one copy that
        // follows.
        mapped.clear();
        Copy_vthp_screen(0);
        bool bright_seen = false;
        for (const auto& [attribute, colour] : mapped) {
            // 0x7F is background 7 with foreground 7 + 8. It has to turn up for XTERM and must not
            // for VT220.
            if (attribute & 0x01) bright_seen = bright_seen || colour == 0x7F;
        }
        EXPECT_EQ(bright_seen, xterm);
        bool plain_red = false;
        // The "Y" is not bold, so its red, 0x01, reaches the mapping unchanged in both sessions.
        for (const auto& [attribute, colour] : mapped) plain_red = plain_red || (attribute == 0 && colour == 0x01);
        EXPECT_TRUE(plain_red);
    }
}

TEST_F(VtXtermSequencesTest, AVt220HostGetsNoneOfThem) {
    telnet_.term_type = TERM_TYPE_VT220;
    // The "X" replaces the "a" and the cursor stays right after it, which shows that the three
    // sequences neither wrote nor scrolled. In the second case the letters would be gone if a
    // blank alternate screen had been shown.
    check({{"REP, SU and SD are ignored", letters + "\x1b[1;1HX\x1b[4b\x1b[2S\x1b[T",
            {"X ", "b ", "c ", "d ", "e ", "f ", "cursor 0,1"}},
           {"no alternate screen", letters + "\x1b[?1049h\x1b[?47h", {"a ", "b ", "c ", "d ", "e ", "f ", "cursor 5,1"}}},
          6, 2);
    Shutdown_vthp_session(0);
    VtScreen* screen = session(0);
    feed(0, "\x1b]2;one\x07\x1b[22;0t\x1b]2;two\x07\x1b[23;0t");
    // The title set last stays, because the save and the restore are both ignored.
    EXPECT_STREQ(screen->window_title, "two");
}

}  // namespace
