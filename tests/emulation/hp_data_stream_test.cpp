// The HP 700/92 data stream through the VT/HP layer: streams as screen
// pictures (whole, split at every byte, byte by byte), the editing sequences
// a host's terminal description uses, field and enhancement rules, the level
// switch to VT and back, held messages, the cursor pause on the fake clock,
// and fixed-seed random bytes with width switches.

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_screen_ops.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "vthp_test_support.h"

#include <algorithm>
#include <random>

namespace {

using vthp_test::calls;
using vthp_test::VthpTest;

// Feeds byte streams to an HP-level session and checks the screen record they leave: characters,
// attributes, HP info bytes, margins, cursor and held bytes. A test takes a session from hp(),
// sends bytes with feed(), then reads the record directly or compares a picture of it. Where the
// cut between reads matters, fed_every_way() rebuilds the session for every split, so each feeding
// starts from the same state. Other tests write margins, cursor or field marks straight into the
// record to reach a state without the sequences for it. The walk test calls the insert and delete
// functions themselves and compares them with a plain model.
class HpStreamTest : public VthpTest {
protected:
    VtScreen* hp(int index = 0) {
        VtScreen* screen = session(index, 0);
        EXPECT_NE(nullptr, screen->HP_buffers);
        return screen;
    }
    // HP_info holds one byte per cell, row after row at the screen's current width. The same row
    // and column therefore name another byte after a width switch: row 1, column 0 is byte 80 at
    // 80 columns and byte 132 at 132.
    static BYTE info(VtScreen* screen, int row, int column) {
        return screen->HP_buffers->HP_info[row * screen->columns + column];
    }
    // A cell takes two bytes, the character and then its attribute, hence the doubled index and
    // the + 1.
    static BYTE attribute(const VtScreen* screen, int row, int column) {
        return screen->cells[2 * (row * screen->columns + column) + 1];
    }
    // The picture after feeding the stream fed whole; every two-piece split
    // and byte-by-byte feeding must give the same picture.
    std::vector<std::string> fed_every_way(const std::string& stream, int rows, int width) {
        VtScreen* screen = hp();
        feed(0, stream);
        // The picture is kept as strings, so it outlives the resets below, after which the first
        // screen is no longer used.
        const std::vector<std::string> whole = picture(screen, rows, width);
        // A cut leaves at least one byte on each side: a stream of 3 bytes is cut after 1 and
        // after 2. A stream of one byte has no cut and gets only the byte-by-byte pass.
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            Reset_vthp_services();
            vthp_test::install_fakes();
            VtScreen* split = hp();
            feed(0, stream.substr(0, cut));
            feed(0, stream.substr(cut));
            EXPECT_EQ(whole, picture(split, rows, width));
            // No unfinished sequence may be left waiting, so a stream given to this function has
            // to end with its last sequence complete.
            EXPECT_EQ(0, split->held_length);
        }
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* bytewise = hp();
        for (char byte : stream) feed(0, std::string(1, byte));
        EXPECT_EQ(whole, picture(bytewise, rows, width));
        return whole;
    }
};

struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;  // rows 0-3 (10 cells; NUL as '.') and the cursor
};

TEST_F(HpStreamTest, StreamsGiveTheSamePictureWholeSplitAtEveryByteAndByteByByte) {
    // Rows and columns in the sequences count from 0, and a lower-case letter continues a sequence
    // that a capital ends: "&a2r5C" goes to row 2, column 5, so XY fills columns 5 and 6 and the
    // cursor rests at 2,7. Expected rows tell a written blank (a space) from a cell never written
    // (a dot). Some literals are split, as in "\x1b" "A", because a hex escape takes every hex
    // digit after it and would swallow the A.
    const std::vector<StreamCase> cases = {
        {"absolute address row then column", "\x1b&a2r5CXY",
         {"..........", "..........", "     XY...", "..........", "cursor 2,7"}},
        {"relative address moves right two and up one", "\x1b&a3r4C\x1b&a+2c-1RZ",
         {"..........", "..........", "      Z...", "       ...", "cursor 2,7"}},
        {"relative move below zero stops at zero", "\x1b&a1r1C\x1b&a-5c-9RQ",
         {"Q.........", "  ........", "..........", "..........", "cursor 0,1"}},
        {"numbers saturate instead of overflowing", "\x1b&a99999999999999999999r-99999999999999999999C",
         {"..........", "..........", "..........", "..........", "cursor 23,0"}},
        {"cursor up from the first row goes to the last", "\x1b" "A\x1b" "D",
         {"..........", "..........", "..........", "..........", "cursor 22,79"}},
        {"carriage return, line feed and backspace", "abc\r\ndef\x08X",
         {"abc.......", "deX.......", "..........", "..........", "cursor 1,3"}},
        {"clear line from the cursor keeps the left part", "abcdef\x1b&a3C\x1bK",
         {"abc.......", "..........", "..........", "..........", "cursor 0,3"}},
        {"clear display from the cursor", "abc\r\ndef\r\nghi\x1b&a1r1C\x1bJ",
         {"abc.......", "d.........", "..........", "..........", "cursor 1,1"}},
        // Cursor addressing pads the row up to the cursor with blanks, so "two " below.
        {"insert line moves the rows down", "one\r\ntwo\x1b&a1r0C\x1bLnew",
         {"one.......", "new.......", "two ......", "..........", "cursor 1,3"}},
        {"delete line moves the rows up", "one\r\ntwo\r\nsix\x1b&a0r0C\x1bM",
         {"two.......", "six.......", "..........", "..........", "cursor 0,0"}},
        {"delete character closes the gap", "abcdef\x1b&a2C\x1bP",
         {"abdef.....", "..........", "..........", "..........", "cursor 0,2"}},
        {"delete character with wrap pulls up the next row", "abc\x1b&a1r0Cxyz\x1b&a0r0C\x1bO",
         {"bc .......", "yz .......", "..........", "..........", "cursor 0,0"}},
        {"insert mode 2 shifts the cells right", "abcdef\x1b&a2C\x1bQXY\x1bRZ",
         {"abXYZdef..", "..........", "..........", "..........", "cursor 0,5"}},
        {"roll down keeps the cursor and blanks the top row", "one\r\ntwo\x1bT",
         {"..........", "one.......", "two.......", "..........", "cursor 1,3"}},
        {"roll up keeps the cursor", "one\r\ntwo\x1bS",
         {"two.......", "..........", "..........", "..........", "cursor 1,3"}},
        {"tab stops and back tab", "\x1b&a4C\x1b" "1\x1b&a8C\x1b" "1\r\tA\tB\x1bi\x1biC",
         {"    C   B.", "..........", "..........", "..........", "cursor 0,5"}},
        {"an escape sequence never shows as text", "\x1b&dB\x1b&s1a0B\x1b&k0A\x1b)B\x1b*dQok",
         {"ok........", "..........", "..........", "..........", "cursor 0,2"}},
        // Longer than a held sequence may be: skipped to its final, however
        // the reads cut it, and what follows is text again.
        {"an over-long sequence is skipped to its final", "\x1b&" + std::string(4200, 'a') + "Zok",
         {"ok........", "..........", "..........", "..........", "cursor 0,2"}},
        {"an over-long sequence ends before a control", "\x1b&" + std::string(4200, '7') + "\rok",
         {"ok........", "..........", "..........", "..........", "cursor 0,2"}},
        // A device sequence is searched for its final within the hold limit
        // only, as on a VT screen: one not ended there is dropped at that
        // byte, however the reads cut it, and the 106 digits after the limit
        // are text.
        {"a device sequence past the hold limit is dropped at the limit", "a\x1b%" + std::string(4200, '1') + "Kb",
         {"a111111111", "1111111111", "..........", "..........", "cursor 1,29"}},
        // The line transmission runs at the DC1, before XY arrives: it puts
        // the cursor back in column 0, where XY then lands.
        {"a transmission runs at the DC1 that allows it", "abc\x1b" "d\x11XY",
         {"XYc.......", "..........", "..........", "..........", "cursor 0,2"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp runs once for the whole test, so each case needs its own reset, or
        // its first feeding would land on the screen of the case before.
        Reset_vthp_services();
        vthp_test::install_fakes();
        // The picture covers 4 rows of 10 cells, but its last entry gives the cursor on the full
        // screen. A case can therefore expect "cursor 22,79": up from row 0 goes to row 23, then
        // left from column 0 goes to column 79 of the row above.
        EXPECT_EQ(c.expected, fed_every_way(c.stream, 4, 10));
    }
}

TEST_F(HpStreamTest, WritingPastTheRightMarginWrapsAndTheBottomRowScrolls) {
    VtScreen* screen = hp();
    // a and b fill columns 78 and 79, and c goes to column 0 of row 1.
    feed(0, "\x1b&a0r78Cabc");
    EXPECT_EQ("c", row(screen, 1, 1));
    EXPECT_EQ(1, screen->cursor_row);
    feed(0, "\x1b&a23r79CZ");
    EXPECT_EQ(23, screen->cursor_row) << "the last cell of the last row never wraps";
    EXPECT_EQ(79, screen->cursor_column);
    // Y goes to column 78 and W replaces the Z in column 79. The line feed that follows then moves
    // W from row 23 to row 22.
    feed(0, "\x1b&a23r78CYW");
    EXPECT_EQ('W', screen->cells[2 * (23 * 80 + 79)]);
    feed(0, "\r\n");
    EXPECT_EQ(23, screen->cursor_row);
    EXPECT_EQ('W', screen->cells[2 * (22 * 80 + 79)]) << "a line feed on the bottom row scrolled it up";
}

TEST_F(HpStreamTest, StrapCKeepsTheCursorOnTheMarginAndTheNextByteOverwrites) {
    VtScreen* screen = hp();
    // With the strap set, x lands in column 79 and the cursor stays there, so y replaces x.
    // Without it, the second byte would start row 1, as in the test before.
    feed(0, "\x1b&s1C\x1b&a0r79Cxy");
    EXPECT_EQ('y', screen->cells[2 * 79]);
    EXPECT_EQ(0, screen->cursor_row);
    EXPECT_EQ(79, screen->cursor_column);
}

TEST_F(HpStreamTest, InsertModeOneWrapsTheCellPushedOffTheMargin) {
    VtScreen* screen = hp();
    // Row 0 ends in wxyz from column 76 and row 1 starts with abc. Q inserted at column 76 pushes
    // z off the margin into column 0 of row 1, which shifts abc right by one. Insert mode 2 in the
    // stream cases is started by ESC Q instead of the ESC N used here.
    feed(0, "\x1b&a0r76Cwxyz\x1b&a1r0Cabc\x1b&a0r76C\x1bNQ");
    EXPECT_EQ("Qwxy", row(screen, 0, 80).substr(76));
    EXPECT_EQ("zabc", row(screen, 1, 4));
}

// Inserting and deleting a character, with and without wrap, moves the cells
// with their colours, combining bytes and HP attributes exactly as a cell-by-
// cell walk does: checked against such a walk on fixed-seed random screens,
// cursors and margins (full-width rows and narrower ones, rows whose margin
// cell is empty ending an insert's push).
TEST_F(HpStreamTest, InsertAndDeleteCharacterMoveCellsAsACellByCellWalk) {
    // Copies of the four arrays that describe a cell: two bytes each in cells and combining, one
    // each in colours and info. A move has to carry all six bytes together.
    struct Planes {
        std::vector<BYTE> cells, colours, combining, info;
    };
    // Copies VTHP_SCREEN_CELLS cells and not just rows * columns, so any cells beyond the picture
    // in use are compared too.
    auto planes_of = [](VtScreen* s) {
        const int n = VTHP_SCREEN_CELLS;
        return Planes{std::vector<BYTE>(s->cells, s->cells + 2 * n), std::vector<BYTE>(s->colours, s->colours + n),
                      std::vector<BYTE>(s->combining, s->combining + 2 * n),
                      std::vector<BYTE>(s->HP_buffers->HP_info, s->HP_buffers->HP_info + n)};
    };
    VtScreen* screen = hp();
    const int columns = screen->columns;
    const int rows = Hp_rows(screen);
    const int last = columns - 1;
    auto index = [&](int row, int column) { return row * columns + column; };
    // The numbers come straight from the generator with %, since the standard fixes mt19937's
    // output but not that of its distributions. Some draws depend on earlier ones, so adding or
    // reordering a draw changes all the screens after it.
    std::mt19937 random(700921u);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(FormatString("round %d", round));
        for (int at = 0; at < rows * columns; ++at) {
            // About one cell in twelve empty, so some margin cells stop a push.
            screen->cells[2 * at] = random() % 12 == 0 ? 0 : static_cast<BYTE>('!' + random() % 90);
            screen->cells[2 * at + 1] = static_cast<BYTE>(random());
            screen->colours[at] = static_cast<BYTE>(random());
            screen->combining[2 * at] = static_cast<BYTE>(random());
            screen->combining[2 * at + 1] = static_cast<BYTE>(random());
            screen->HP_buffers->HP_info[at] = static_cast<BYTE>(random());
        }
        // Half of the rounds use full-width rows. In the others the left margin is 0-29 and the
        // right one 40-79, so left stays below right.
        const bool full = random() % 2 == 0;
        screen->left_margin = full ? 0 : static_cast<BYTE>(random() % 30);
        screen->right_margin = full ? static_cast<BYTE>(last) : static_cast<BYTE>(40 + random() % 40);
        screen->cursor_row = static_cast<BYTE>(random() % rows);
        // The cursor may fall outside the margins. Right of the right margin, the walk starts at
        // the margin: with a margin of 50 and the cursor at 75, it works from column 50.
        screen->cursor_column = static_cast<BYTE>(random() % columns);
        const bool insert = random() % 2 == 0;
        const bool wrap = random() % 2 == 0;
        // Taken before the call under test; the walk changes only this copy.
        Planes expected = planes_of(screen);
        // Works in place, so the order of the copies matters: a source cell has to be read before
        // anything is copied over it.
        auto copy = [&](int to, int from) {
            expected.cells[2 * to] = expected.cells[2 * from];
            expected.cells[2 * to + 1] = expected.cells[2 * from + 1];
            expected.colours[to] = expected.colours[from];
            expected.combining[2 * to] = expected.combining[2 * from];
            expected.combining[2 * to + 1] = expected.combining[2 * from + 1];
            expected.info[to] = expected.info[from];
        };
        const BYTE blank_colour = static_cast<BYTE>(Screen().GetDefaultColorAttribute() & 0xFF);
        // An emptied cell is all zeros except its colour, which takes the low byte of the default
        // colour attribute. Its character is NUL and not a space, so it can end the push of a
        // later insert.
        auto blank = [&](int cell) {
            expected.cells[2 * cell] = expected.cells[2 * cell + 1] = 0;
            expected.colours[cell] = blank_colour;
            expected.combining[2 * cell] = expected.combining[2 * cell + 1] = 0;
            expected.info[cell] = 0;
        };
        const int right = std::min<int>(screen->right_margin, last);
        const int left = std::min<int>(screen->left_margin, right);
        if (insert) {
            int last_row = screen->cursor_row;
            // The push goes on to the next row only while the margin cell is occupied. With the
            // cursor on row 5, rows 5 and 6 occupied at the margin and row 7 empty there, last_row
            // becomes 7 and the rows below stay as they are. On the bottom row the push ends
            // anyway and the margin cell is lost.
            if (wrap)
                while (last_row + 1 < rows && expected.cells[2 * index(last_row, right)] != 0) ++last_row;
            // From the bottom row up: the row below has already shifted and freed its left cell
            // when this row's margin cell is copied there. Going down, that copy would overwrite a
            // cell not yet moved.
            for (int row = last_row; row >= screen->cursor_row; --row) {
                // Only the cursor's row shifts from the cursor; the rows below it shift from the
                // left margin.
                const int from = row == screen->cursor_row ? std::min<int>(screen->cursor_column, right) : left;
                if (row < last_row) copy(index(row + 1, left), index(row, right));
                for (int c = right; c > from; --c) copy(index(row, c), index(row, c - 1));
                if (row == screen->cursor_row) blank(index(row, from));
            }
            // Called after the walk is finished, because the walk reads the cursor and margins
            // from the screen.
            Hp_insert_char(screen, wrap);
        } else {
            int row = screen->cursor_row;
            int column = std::min<int>(screen->cursor_column, right);
            // Each row closes its gap to the left, then takes the first cell of the next row into
            // its margin cell. Unlike the insert, an empty margin cell does not end this: with
            // wrap it runs to the bottom row, whose margin cell is blanked. Without wrap it ends
            // on the cursor's row.
            for (;;) {
                for (int c = column; c < right; ++c) copy(index(row, c), index(row, c + 1));
                if (!wrap || row + 1 >= rows) {
                    blank(index(row, right));
                    break;
                }
                ++row;
                column = std::min<int>(screen->left_margin, right);
                // The next row's first cell is saved here before the following pass shifts that
                // row and overwrites it.
                copy(index(row - 1, right), index(row, column));
            }
            Hp_delete_char(screen, wrap);
        }
        const Planes got = planes_of(screen);
        ASSERT_EQ(expected.cells, got.cells) << (insert ? "insert" : "delete") << (wrap ? " with wrap" : "");
        ASSERT_EQ(expected.colours, got.colours);
        ASSERT_EQ(expected.combining, got.combining);
        ASSERT_EQ(expected.info, got.info);
    }
}

TEST_F(HpStreamTest, EnhancementRunsRecolourTheirTextAndSoSiSwitchTheCharacterSet) {
    VtScreen* screen = hp();
    // The enhancement comes after the text, so the three cells already written have to be
    // recoloured. Only the cell at the cursor gets the run mark in its info byte, while the
    // attribute 8 reaches all three.
    feed(0, "abc\x1b&a0C\x1b&dB");
    EXPECT_EQ(HP_RUN_START | (1 << 2), info(screen, 0, 0));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(8, attribute(screen, 0, c)) << c;
    // "&d@" starts a run with no enhancement bits: its info byte is HP_RUN_START alone.
    feed(0, "\x1b&a5C\x1b&d@");
    EXPECT_EQ(HP_RUN_START, info(screen, 0, 5));
    EXPECT_EQ(8, attribute(screen, 0, 4) & 8) << "the first run ends where the second starts";
    // The q between shift out and shift in carries the character set bit in its own info byte; the
    // cell after it does not.
    feed(0, "\x1b&a10C\x0eq\x0f");
    EXPECT_EQ(0x40, info(screen, 0, 10) & HP_CHARSET);
    EXPECT_EQ(0, info(screen, 0, 11) & HP_CHARSET);
}

TEST_F(HpStreamTest, FormatModeWritesIntoUnprotectedFieldsOnly) {
    VtScreen* screen = hp();
    // A protected area, an unprotected field at column 4 closed at column 8.
    feed(0, "\x1b&a0r0C\x1b]\x1b&a4C\x1b[\x1b&a8C\x1b]\x1bW");
    EXPECT_EQ(1, screen->format_mode);
    EXPECT_EQ(0, screen->cursor_row);
    EXPECT_EQ(4, screen->cursor_column) << "home goes to the first unprotected field";
    // Column 1 is protected, so a moves on to the field at column 4 and b follows in column 5.
    feed(0, "\x1b&a0r1Cab");
    EXPECT_EQ("    ab", row(screen, 0, 6)) << "a byte typed into a protected area lands in the next field";
    feed(0, "\x1b&a0r5C\x1bK");
    EXPECT_EQ("    a ", row(screen, 0, 6));
    // Set in the record directly, so the cursor is on the last row whatever the fields would
    // allow.
    screen->cursor_row = 23;
    feed(0, "\n");
    EXPECT_EQ(23, screen->cursor_row) << "a line feed on the last row in format mode neither scrolls nor moves";
}

// Text in format mode with no unprotected field anywhere is dropped; after the
// first character the rest of a run is dropped without looking for a field
// again. Fed byte by byte every character looks: the pictures must agree.
TEST_F(HpStreamTest, TextInFormatModeWithoutFieldsIsDroppedAsEachCharacterAloneWouldBe) {
    const std::vector<std::string> picture = fed_every_way("\x1bW\x1b&a2r30Cdropped text\x1b&a1r5Cmore", 4, 40);
    // The last entry is left out because it is the cursor line, and the word "cursor" itself
    // contains letters searched for.
    for (std::size_t r = 0; r + 1 < picture.size(); ++r)
        EXPECT_EQ(std::string::npos, picture[r].find_first_of("dropedtxm")) << picture[r];
}

TEST_F(HpStreamTest, AFieldDefinedAfterDroppedTextTakesTheTextThatFollows) {
    // "lost" is dropped while no field exists. Format mode is then left, a field is defined over
    // columns 4-7, and the mode is entered again. The earlier finding that there is no field must
    // not last beyond that, or ab would be dropped too.
    const std::vector<std::string> picture =
        fed_every_way("\x1bWlost\x1bX\x1b&a0r0C\x1b]\x1b&a4C\x1b[\x1b&a8C\x1b]\x1bWab", 1, 10);
    EXPECT_EQ("    ab", picture[0].substr(0, 6));
}

TEST_F(HpStreamTest, ClearLineOnARunStartInColumnZeroOfRowZeroTakesTheBaseSet) {
    VtScreen* screen = hp();
    // Despite its name this points at the info bytes, not at the characters.
    BYTE* cells = screen->HP_buffers->HP_info;
    feed(0, "\x1b&a0C\x1b[");
    // Cell 0 is the first of the screen, so no cell before it can supply a character set. Cell 1
    // carries the bit as well, to show that the clearing reaches past the run start.
    cells[0] |= HP_RUN_START | 0x40;
    cells[1] |= 0x40;
    screen->format_mode = 1;
    feed(0, "\x1b&a0r0C\x1bK");
    EXPECT_EQ(0, cells[0] & (HP_RUN_START | HP_CHARSET));
    EXPECT_EQ(0, cells[1] & HP_CHARSET);
}

TEST_F(HpStreamTest, InputFieldsAreFoundAndBlanked) {
    VtScreen* screen = hp();
    BYTE* cells = screen->HP_buffers->HP_info;
    screen->format_mode = 1;
    // The mark that closes a field is not part of it: marks at columns 10 and 15 give length 5,
    // and marks at 0 and 7 give length 7.
    cells[2 * 80 + 10] = HP_FIELD_UNPROTECTED;
    cells[2 * 80 + 15] = HP_FIELD_PROTECTED;
    cells[3 * 80 + 0] = HP_FIELD_UNPROTECTED;
    cells[3 * 80 + 7] = HP_FIELD_PROTECTED;
    cells[23 * 80 + 70] = HP_FIELD_UNPROTECTED;  // runs to the last cell: never closed
    BYTE r = 0, c = 0;
    WORD length = 0;
    ASSERT_TRUE(Get_vthp_input_field(0, 0, &r, &c, &length));
    EXPECT_EQ((std::vector<int>{2, 10, 5}), (std::vector<int>{r, c, length}));
    // The row is not wanted here, and a null pointer for it is accepted.
    ASSERT_TRUE(Get_vthp_input_field(0, 1, nullptr, &c, &length));
    EXPECT_EQ((std::vector<int>{0, 7}), (std::vector<int>{c, length}));
    EXPECT_FALSE(Get_vthp_input_field(0, 2, &r, &c, &length)) << "a field open at the last cell is not counted";
    EXPECT_FALSE(Get_vthp_input_field(3, 0, &r, &c, &length)) << "no record";

    // Puts xx in columns 8-9, abcde over the whole field in columns 10-14, and yy in 15-16. Column
    // 9 is then outside the field and refused, while column 12 clears all five cells and puts the
    // cursor on the field's start, column 10.
    Vt_write_text(screen, 2, 8, reinterpret_cast<const BYTE*>("xxabcdeyy"), 0x0708, 9);
    EXPECT_FALSE(Clear_vthp_field_at(0, 2, 9, true));
    EXPECT_TRUE(Clear_vthp_field_at(0, 2, 12, true));
    EXPECT_EQ("xx     yy", row(screen, 2, 17).substr(8));
    EXPECT_EQ(0x08, attribute(screen, 2, 10)) << "attributes kept";
    EXPECT_EQ((std::vector<int>{2, 10}), (std::vector<int>{screen->cursor_row, screen->cursor_column}));
    screen->format_mode = 0;
    EXPECT_FALSE(Get_vthp_input_field(0, 0, &r, &c, &length)) << "an HP screen outside format mode has no fields";
}

TEST_F(HpStreamTest, LevelSwitchInsideABlockHandsTheRestToTheVtParserAndBack) {
    const std::string stream = "ab\x1b&k1\\\x1b[2;3Hc\x1b&k0\\\x1b&a1r1CZ";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        // The switch to VT takes 7 bytes, so these 8 also hold the ESC that opens the VT sequence:
        // the rest of a block already goes to the other parser. The cut then divides what follows;
        // for cuts up to 8 the middle piece is empty.
        feed(0, stream.substr(0, 8));
        if (cut >= 8) {
            EXPECT_EQ(2, screen->settings.vt_level);
        }
        feed(0, stream.substr(8, cut > 8 ? cut - 8 : 0));
        feed(0, stream.substr(std::max<std::size_t>(cut, 8)));
        EXPECT_EQ(0, screen->settings.vt_level);
        ASSERT_NE(nullptr, screen->HP_buffers) << "the HP reset allocates the buffers again";
        // VT addresses count from 1 and HP ones from 0: "[2;3H" put c at row 1, column 2, and
        // "&a1r1C" put Z at row 1, column 1. Z does not cover c, so the empty cell at column 2
        // shows that the reset cleared it.
        EXPECT_EQ(" Z", row(screen, 1, 2));
        EXPECT_EQ('\0', screen->cells[2 * (1 * 80 + 2)]) << "the VT text was cleared by the HP reset";
    }
    Reset_vthp_services();
    vthp_test::install_fakes();
    VtScreen* screen = hp();
    feed(0, "ab\x1b&k1\\\x1b[2;3Hc");
    EXPECT_EQ(2, screen->settings.vt_level);
    EXPECT_EQ("  c", row(screen, 1, 3)) << "the bytes after the switch were parsed as VT";
}

TEST_F(HpStreamTest, LongHostMessageIsHeldBoundedAndItsTailNeverShowsAsText) {
    VtScreen* screen = hp();
    Current_session = 0;
    feed(0, "\x1b&j5000L");
    std::string body;
    for (int i = 0; i < 5000; ++i) body += static_cast<char>('A' + i % 26);
    int largest = 0;
    // The 5000 announced bytes arrive in 20 blocks, and the held length is taken after each one,
    // as the final length alone would not show how far it grew.
    for (std::size_t at = 0; at < body.size(); at += 250) {
        feed(0, body.substr(at, 250));
        largest = std::max<int>(largest, screen->held_length);
    }
    // Four lines of 80 and 16 bytes more, 336 in all, however long the announced message is.
    EXPECT_LE(largest, 4 * 80 + 16);
    EXPECT_EQ(0, screen->held_length);
    feed(0, "ok");
    EXPECT_EQ("ok", row(screen, 0, 2));
    char line[VTHP_MAX_COLUMNS + 1];
    ASSERT_TRUE(Hp_host_message_line(0, 0, line, sizeof line));
    EXPECT_EQ(body.substr(0, 80), line);
    ASSERT_TRUE(Hp_host_message_line(0, 3, line, sizeof line));
    EXPECT_EQ(body.substr(240, 80), line);
    EXPECT_FALSE(Hp_host_message_line(0, 4, line, sizeof line)) << "four lines at most";
}

TEST_F(HpStreamTest, CursorPauseEndsOnTheIdlePassWithoutTheParserWaiting) {
    ScopedFakeClock clock;
    Reset_deadlines();
    VtScreen* screen = hp();
    Current_session = 0;
    screen->cursor_visible = 1;
    // Two pauses in one block hide the cursor twice but do not add up: the deadline is 1000 ms
    // away, not 2000.
    feed(0, "\x1b@\x1b@x");
    EXPECT_EQ(Milliseconds_to_next_deadline(), 1000) << "the idle pacing knows when the pause ends";
    EXPECT_EQ("x", row(screen, 0, 1)) << "text after the pause is written at once";
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "hide cursor"));
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "show cursor"));
    calls.clear();
    clock.clock.Advance(999);
    Hp_idle();
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "show cursor"));
    clock.clock.Advance(1);
    Hp_idle();
    // A second pass at the same time must not show the cursor again.
    Hp_idle();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "show cursor"));
    // Drops whatever was set against the fake clock, so that later tests do not meet it.
    Reset_deadlines();
}

TEST_F(HpStreamTest, WidthChangeClampsTheMarginsSoTheCursorStaysOnItsRow) {
    VtScreen* screen = hp();
    // Wider than the 80 columns in use, but valid at 132, so the switch back to 80 has to bring it
    // down.
    screen->saved_right_margin = 131;
    feed(0, "\x1b&w6f132X");
    EXPECT_EQ(132, screen->columns);
    EXPECT_EQ(131, screen->right_margin);
    feed(0, "\x1b&w6f80X");
    EXPECT_EQ(80, screen->columns);
    EXPECT_EQ(79, screen->right_margin);
    EXPECT_LE(screen->saved_right_margin, 79);
    feed(0, "\x1b&a0r78Cabc");
    // The row is checked as well as the character: with a margin still at 131, c would go to row
    // 0, column 80, which is the same cell as row 1, column 0, and only the cursor would tell the
    // difference.
    EXPECT_EQ(1, screen->cursor_row);
    EXPECT_EQ("c", row(screen, 1, 1));
}

TEST_F(HpStreamTest, SoftkeysAreStoredAndStatusRequestsQueued) {
    VtScreen* screen = hp();
    const std::string label(16, 'L');
    const std::string text(80, 'S');
    // Attribute 2, key 3, a label of 16 bytes and a string of 80. Keys count from 1 in the
    // sequence and from 0 in the table, so key 3 is softkeys[2].
    const std::string stream = "\x1b&f2a3k16d80L" + label + text + "after";
    // Steps of 7 reach every part of the stream: a cut after 8 bytes divides the number 16, and
    // one after 15 falls inside the label.
    for (std::size_t cut = 1; cut < stream.size(); cut += 7) {
        SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
        feed(0, stream.substr(0, cut));
        feed(0, stream.substr(cut));
        const HpSoftkey& key = screen->HP_buffers->softkeys[2];
        EXPECT_EQ(2, key.attribute);
        EXPECT_EQ(label, key.label);
        EXPECT_EQ(text, key.string);
        EXPECT_EQ("after", row(screen, 0, 5));
        // Puts the cursor back so that the next round's "after" starts in column 0 again.
        feed(0, "\x1b&a0r0C");
    }
    feed(0, "\x1b&f3k-1L");
    EXPECT_EQ(std::string(), screen->HP_buffers->softkeys[2].string) << "length -1 empties the string";
    screen->pending_op_count = 0;
    // Four requests in one block; the queue has to keep them in the order they came.
    feed(0, "\x1b*s^\x1b^\x1b~\x1b*s-4^");
    EXPECT_EQ(4, screen->pending_op_count);
    EXPECT_EQ((std::vector<int>{14, 0, 1, 19}),
              (std::vector<int>{screen->HP_buffers->op_queue[0], screen->HP_buffers->op_queue[1],
                                screen->HP_buffers->op_queue[2], screen->HP_buffers->op_queue[3]}));
}

TEST_F(HpStreamTest, RandomBytesWithWidthSwitchesKeepCursorAndMarginsInRange) {
    const char* pieces[] = {"\x1b&w6f132X", "\x1b&w6f80X", "\x1b&a", "\x1b&d", "\x1b&j", "\x1b&f", "\x1b&k",
                            "\x1bW",       "\x1bX",       "\x1b" "4", "\x1b" "5", "\x1b[", "\x1b]", "\x1bQ",
                            "\x1bN",       "\x1bO",       "\x1bP",  "\x1bS",  "\x1bT",  "\x0e", "\x0f"};
    for (int rows : {24, 27}) {
        SCOPED_TRACE(rows);
        Reset_vthp_services();
        vthp_test::install_fakes();
        // Set after the fakes are installed and before the session is made, so that the session
        // starts with this row count.
        pConfig->VtRows = static_cast<std::uint8_t>(rows);
        VtScreen* screen = hp();
        std::mt19937 random(39u + static_cast<unsigned>(rows));
        for (int block = 0; block < 400; ++block) {
            std::string bytes;
            const int length = static_cast<int>(random() % 64);
            for (int i = 0; i < length; ++i) {
                // One choice in six is a whole sequence or opening, and a third of the others are
                // digits, so that openings are often followed by numbers. Evenly random bytes
                // would seldom form a sequence.
                if (random() % 6 == 0) bytes += pieces[random() % (sizeof pieces / sizeof *pieces)];
                else if (random() % 3 == 0) bytes += static_cast<char>('0' + random() % 10);
                else bytes += static_cast<char>(random() % 256);
            }
            feed(0, bytes);
            // Read again from the table after each block, so the checks use the record that is in
            // place now.
            screen = Vt_screens[0];
            ASSERT_NE(nullptr, screen);
            // Random bytes can switch the session to VT. This asks for HP again, but may fall
            // inside an unfinished VT sequence, so the level is tested once more below.
            if (screen->settings.vt_level != 0) feed(0, "\x1b&k0\\");
            ASSERT_TRUE(screen->columns == 80 || screen->columns == 132);
            ASSERT_LT(screen->cursor_row, rows);
            if (screen->settings.vt_level != 0) continue;  // a VT screen may have the cursor waiting to wrap
            ASSERT_LT(screen->cursor_column, screen->columns);
            ASSERT_LE(screen->left_margin, screen->right_margin);
            ASSERT_LT(screen->right_margin, screen->columns);
            ASSERT_LT(screen->saved_right_margin, screen->columns);
            // The hold limit, as in the device sequence case above: its two opening bytes and 4094
            // of the 4200 digits make 4096, which leaves 106 digits as text.
            ASSERT_LE(screen->held_length, 4096);
        }
    }
}

}  // namespace
