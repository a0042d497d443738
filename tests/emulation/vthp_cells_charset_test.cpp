// The cell writers and CHARSET.BIN.

#include "vthp_test_support.h"

#include "foundation/code_page_session.h"

#include "emulation/vthp/vt_line_drawing.h"
#include "platform/files.h"
#include "session/session_values.h"
#include "session/unicode_tables.h"
#include "terminal/key_map_files.h"
#include "session/session_state.h"

#include <cstring>
#include <random>

namespace {

using vthp_test::calls;
using vthp_test::VthpTest;

TEST_F(VthpTest, CellWritersSetCharactersAttributesAndColours) {
    VtScreen* screen = session(0);
    // Cell 81 is row 1, column 1 on 80 columns. The cells hold two bytes each, character then
    // attribute, so its attribute is at 2 * 81 + 1, while the colours take one byte for each cell.
    // The 0x33 is a leftover that the write has to clear.
    screen->combining[2 * 81] = 0x33;
    // The attribute word is split: its high byte 0x47 goes to the colours and its low byte 0x02 to
    // the cell.
    Vt_write_text(screen, 1, 0, reinterpret_cast<const BYTE*>("abc"), 0x4702, 3);
    EXPECT_EQ("abc", row(screen, 1, 3));
    EXPECT_EQ(0x02, screen->cells[2 * 81 + 1]);
    EXPECT_EQ(0x47, screen->colours[81]);
    EXPECT_EQ(0, screen->combining[2 * 81]);
    // Changes attribute and colour of one cell and must leave its character alone.
    Vt_set_cell_attributes(screen, 1, 1, 0x1208, 1);
    EXPECT_EQ("abc", row(screen, 1, 3));
    EXPECT_EQ(0x08, screen->cells[2 * 81 + 1]);
    EXPECT_EQ(0x12, screen->colours[81]);
    Vt_fill_cells(screen, 1, 1, '-', 0x0000, 2);
    EXPECT_EQ("a--", row(screen, 1, 3));
    EXPECT_EQ(255, screen->cluster_second);
}

TEST_F(VthpTest, DoubleByteShiftMovesWritesOnItsRowOnly) {
    VtScreen* screen = session(0);
    screen->dbcs_row = 2;
    screen->dbcs_col = 4;
    screen->dbcs_shift = 2;
    // The row matches and column 5 is not left of column 4, so the write moves by the shift of 2
    // and lands on column 7.
    Vt_fill_cells(screen, 2, 5, 'x', 0, 1);
    EXPECT_EQ("       x", row(screen, 2, 8));
    Vt_fill_cells(screen, 2, 1, 'y', 0, 1);
    EXPECT_EQ(" y     x", row(screen, 2, 8)) << "left of the shift column: not moved";
    EXPECT_EQ(0, screen->dbcs_shift) << "and the shift ends";
}

TEST_F(VthpTest, CellWritersStopAtTheEndOfThePlane) {
    VtScreen* screen = session(0);
    screen->columns = 132;
    // Starts at cell 27 * 132 + 130 = 3694, where only two cells are left for a run of 100. The
    // rest must be dropped, not written past the array.
    Vt_fill_cells(screen, 27, 130, 'z', 0, 100);
    EXPECT_EQ('z', screen->cells[2 * (VTHP_SCREEN_CELLS - 1)]);
    // Row 28 begins at cell 3696, the first one past the plane, and row -1 would give a negative
    // index. Neither call may write anything.
    Vt_fill_cells(screen, 28, 0, 'z', 0, 5);
    Vt_fill_cells(screen, -1, 0, 'z', 0, 5);
    // Row 27, column 131 is the last cell, so one of the five characters fits.
    Vt_write_text(screen, 27, 131, reinterpret_cast<const BYTE*>("12345"), 0, 5);
    EXPECT_EQ('1', screen->cells[2 * (VTHP_SCREEN_CELLS - 1)]);
}

std::string image_with(const char* name, BYTE version = 0) {
    BYTE tables[4][CHARSET_TABLE_SIZE];
    for (int t = 0; t < 4; ++t) {
        // Gives the tables different contents, so a test can tell which one an entry came from:
        // entry 5 of table 3 is 3 * 32 + 5 = 101. The largest value, 96 + 127 = 223, still fits a
        // byte.
        for (int i = 0; i < 128; ++i) tables[t][i] = static_cast<BYTE>(t * 32 + i);
    }
    std::string image = Charset_file_image(name, tables);
    // Written into the finished image, since the builder is given no version.
    image[CHARSET_VERSION_OFFSET] = static_cast<char>(version);
    return image;
}

TEST_F(VthpTest, CharsetFileErrorsGiveTheirCodesAndScreenLines) {
    test_support::TempDir dir;
    std::string bad_signature = image_with("Default");
    // Replaces the NUL that ends the signature and leaves the length right, so only the signature
    // check can fail.
    bad_signature[44] = ' ';
    // Code 4 is a header that can't be read, 5 a version other than 0, and 6 missing table data.
    // Each case must also print exactly its one line.
    const struct {
        const char* name;
        std::string image;
        int code;
        const char* line;
    } cases[] = {
        {"empty file", "", 4, "line VT_CPAGE:Read Error in header"},
        {"header cut short", image_with("Default").substr(0, 97), 4, "line VT_CPAGE:Read Error in header"},
        {"signature without its NUL", bad_signature, 4, "line VT_CPAGE:Read Error in header"},
        {"version 1", image_with("Default", 1), 5, "line VT_CPAGE:Invalid version"},
        {"no tables", image_with("Default").substr(0, CHARSET_HEADER_SIZE), 6, "line VT_CPAGE:Read Error in data"},
        {"tables cut short", image_with("Default").substr(0, CHARSET_FILE_SIZE - 1), 6,
         "line VT_CPAGE:Read Error in data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // Empties the tables, so the zero checked below shows that a failed load copied nothing.
        // Even the file that lacks only its last byte, where entry 5 of table 3 is present, must
        // leave it at 0.
        Reset_charset_tables();
        const std::string path = dir.file("CHARSET.BIN");
        test_support::WriteFileBytes(path, c.image);
        EXPECT_EQ(c.code, Load_charset_file_from(path));
        EXPECT_EQ(std::vector<std::string>{c.line}, calls);
        EXPECT_EQ(0, Vt_charset_tables[3][5]) << "tables left as they were";
    }
    calls.clear();
    // A file that can't be opened shares code 4 with a bad header, but it clears the screen and
    // names the path.
    EXPECT_EQ(4, Load_charset_file_from(dir.file("none.bin")));
    EXPECT_EQ((std::vector<std::string>{"clear screen", "line Unable to open\nCHARSET.BIN file at:\n" + dir.file("none.bin")}),
              calls);
}

TEST_F(VthpTest, CharsetFileLoadsAndDanishTurnsEightBitControlsOff) {
    test_support::TempDir dir;
    const std::string path = dir.file("CHARSET.BIN");
    // The name in the header decides this setting; the tables are the same as in the "Default"
    // image loaded later.
    test_support::WriteFileBytes(path, image_with("DANISH national"));
    ASSERT_EQ(0, Load_charset_file_from(path));
    EXPECT_EQ(1, Vt_no_c1_controls);
    EXPECT_EQ(96 + 5, Vt_charset_tables[3][5]);
    EXPECT_EQ(1, session(0)->no_c1_controls) << "a new session starts with the file's setting";
    test_support::WriteFileBytes(path, image_with("Default"));
    ASSERT_EQ(0, Load_charset_file_from(path));
    EXPECT_EQ(0, Vt_no_c1_controls);
    // The session took its copy at set-up, so loading another file changes only the value for
    // sessions to come.
    EXPECT_EQ(1, Vt_screens[0]->no_c1_controls) << "kept per session";
}

TEST_F(VthpTest, DefaultCharsetFileBesideTheProgramLoads) {
    // Set-up looks for the file in this folder, so the real one must lie beside the test program.
    Install_folder = GetExecutableFolder();
    EXPECT_EQ(0, Init_vthp_layer(0, nullptr));
    EXPECT_EQ(std::vector<std::string>{}, calls);
    EXPECT_EQ(0xB0, Vt_charset_tables[0]['f']) << "DEC graphics: degree sign";
    EXPECT_EQ(0x05, Vt_charset_tables[0]['l']) << "a corner the display page lacks: its byte below 0x20";
    EXPECT_EQ(0x10, Vt_charset_tables[0]['q']) << "horizontal line";
    EXPECT_EQ('T', Vt_charset_tables[0]['b']) << "a control picture keeps its letter";
    EXPECT_EQ(0xC1, Vt_charset_tables[1]['A']) << "DEC supplemental: A acute";
    // The tables have 128 entries, so a set for bytes from 0x80 is indexed with 0x80 taken off:
    // 0xDE is entry 94.
    EXPECT_EQ(0xDF, Vt_charset_tables[2][0xDE - 0x80]) << "Roman-8: sharp s";
    EXPECT_EQ(0x17, Vt_charset_tables[3]['.']) << "HP line drawing: vertical line";
    EXPECT_EQ(0x95, Vt_charset_tables[3]['x']) << "HP bullet, which the display page has";
    EXPECT_EQ(0, Vt_no_c1_controls);
    Install_folder = GetExecutableFolder() + "/missing";
    EXPECT_EQ(4, Init_vthp_layer(0, nullptr));
    // A global, emptied so that later tests don't search the missing folder.
    Install_folder.clear();
}

TEST_F(VthpTest, RandomCharsetFilesNeverCrash) {
    test_support::TempDir dir;
    std::mt19937 random(614);
    const std::string path = dir.file("CHARSET.BIN");
    for (int i = 0; i < 200; ++i) {
        std::string image = image_with("x");
        // Gives lengths from 0 to 19 bytes more than a full image. Growth is filled with zeros.
        image.resize(random() % (image.size() + 20));
        // The check for an empty image also keeps the remainder from dividing by zero.
        for (int n = 0; n < 5 && !image.empty(); ++n) image[random() % image.size()] = static_cast<char>(random());
        test_support::WriteFileBytes(path, image);
        const int code = Load_charset_file_from(path);
        EXPECT_TRUE(code == 0 || code == 4 || code == 5 || code == 6);
    }
}

TEST_F(VthpTest, UpperCellBytesShowAsTheSessionsDisplayPageSays) {
    Reset_unicode_tables();
    ASSERT_TRUE(Load_unicode_table_file(JoinPath(GetExecutableFolder(), "VTUni.asc"), Vt_unicode_table));
    // Only session 1 gets another display page, so one cell byte can be read in two ways: 0xC4 is
    // a letter in session 0 and a horizontal line in session 1. ASCII and the drawing bytes below
    // 0x20 stay the same in both.
    ASSERT_TRUE(SessionSetDisplayCodePage(1, 858));
    const struct {
        BYTE cell;
        char16_t session0, session1;
    } cases[] = {
        {0xC4, u'\u00C4', u'\u2500'}, {0xD5, u'\u00D5', u'\u20AC'}, {0x82, u'\u201A', u'\u00E9'},
        {0x41, u'A', u'A'},             {0x10, u'\u2500', u'\u2500'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(Vt_display_char(0, c.cell), c.session0);  // the table's page
        EXPECT_EQ(Vt_display_char(1, c.cell), c.session1);
    }
    // The page belongs to the global session state, so it is put back for the tests that follow.
    SessionSelectSystemCodePage(1);
    Reset_unicode_tables();
}

TEST_F(VthpTest, CellBytesShowThroughTheVtUnicodeTable) {
    Reset_unicode_tables();
    ASSERT_TRUE(Load_unicode_table_file(JoinPath(GetExecutableFolder(), "VTUni.asc"), Vt_unicode_table));
    const struct {
        BYTE cell;
        char16_t shown;
    } cases[] = {
        {0x80, u'\u20AC'}, {0x8C, u'\u0152'}, {0x95, u'\u2022'}, {0x81, u' '},       {0x05, u'\u250C'},
        {0x10, u'\u2500'}, {0x17, u'\u2502'}, {0x1C, u'\u2260'}, {0x41, u'A'},       {0xE9, u'\u00E9'},
        {0x00, u' '},      {0x1D, u' '},      {0x08, u' '},      {0x1B, u' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(Vt_display_char(0, c.cell), c.shown);
    }
    // Entries that would be cell markers show as blanks, whatever the file says.
    Vt_unicode_table[0x41] = 1;
    EXPECT_EQ(Vt_display_char(0, 0x41), u' ');
    // Drops the altered entry for A, which would otherwise blank that letter in later tests.
    Reset_unicode_tables();
}

TEST_F(VthpTest, LineDrawingBytesHaveAsciiLookalikesForTextThatLeaves) {
    Reset_unicode_tables();
    for (std::size_t i = 0; i < VT_LINE_DRAWING_PIECE_COUNT; ++i) {
        const VtLineDrawingPiece& piece = VT_LINE_DRAWING_PIECES[i];
        SCOPED_TRACE(piece.display);
        // No piece sits on NUL, BS-CR or ESC, and none twice.
        EXPECT_TRUE(piece.display > 0 && piece.display < 0x20 && (piece.display < 0x08 || piece.display > 0x0D) &&
                    piece.display != 0x1B);
        // Two pieces on one byte could not be told apart once they are stored in a cell.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(VT_LINE_DRAWING_PIECES[j].display, piece.display);
        // The lookalike is found through the loaded table, so the piece has to be entered there
        // first.
        Vt_unicode_table[piece.display] = piece.unicode;
        const BYTE out = Vt_ascii_lookalike(piece.display);
        // Printable ASCII only, since this text leaves for places that don't know the drawing
        // bytes.
        EXPECT_TRUE(out >= 0x20 && out < 0x7F);
        EXPECT_EQ(out, static_cast<BYTE>(piece.lookalike));
    }
    EXPECT_EQ(Vt_ascii_lookalike(0x03), '+');
    EXPECT_EQ(Vt_ascii_lookalike(0x10), '-');
    EXPECT_EQ(Vt_ascii_lookalike(0x17), '|');
    EXPECT_EQ(Vt_ascii_lookalike('A'), 'A');
    EXPECT_EQ(Vt_ascii_lookalike(0x80), 0x80);
    // A byte below 0x20 that the table does not make a piece: a blank.
    EXPECT_EQ(Vt_ascii_lookalike(0x1D), ' ');
    Reset_unicode_tables();
    // The same byte gave '-' a moment ago. With the table emptied it is no longer a piece and
    // falls back to a blank.
    EXPECT_EQ(Vt_ascii_lookalike(0x10), ' ');
}

}  // namespace
