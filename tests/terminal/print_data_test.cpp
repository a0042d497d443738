// Print data painted on host screens: the start-marker test, the text between
// the markers with its escapes, the next-page request, jobs that run over
// several screens, and markers at or past the screen's edges.

#include "core_test_support.h"

#include "foundation/code_page_session.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/terminal_port.h"
#include "terminal/print_data.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

using core_test::calls;
using core_test::CoreTest;
using core_test::record;

namespace {

// Gathers the bytes of all data calls, however they were split. Tests clear it between screens to
// look at one screen's output.
std::string printed;

// Fixture holding one screen as a flat run of cells, with print and key hooks that record what the
// parser does with it.
class PrintDataTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The sessions must exist before the line that sets the emulation type of session 0.
        make_sessions();
        printed.clear();
        Session_table[0]->emulation_type = EMULATION_5250;
        Devices().Open_print_job = [](int session) {
            record("job %d", session);
            return true;
        };
        // Adds the bytes by their length, so a NUL in the data is kept, and records that length so
        // a test can see how the output was cut into pieces.
        Devices().Print_job_data = [](int, const BYTE* data, int length) {
            printed.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
            record("data %d", length);
            return true;
        };
        EmulationPort port{};
        // The request for the next page reaches the session as a key, so it shows up in the
        // recorded calls.
        port.Key = [](int index, WORD key) { record("key %d 0x%04X", index, key); };
        Bind_emulation_port(EMULATION_5250, port);
    }

    // A blank 24 x 80 screen with `text` written from (row, column) on.
    void paint(int row, int column, const std::string& text) {
        // Cells are numbered row by row: row 23, column 76 is cell 23 * 80 + 76 = 1916. Text
        // longer than its row runs on into the next one, and what would pass the last cell is
        // dropped.
        const std::size_t at = static_cast<std::size_t>(row * columns_ + column);
        for (std::size_t i = 0; i < text.size() && at + i < cells_.size(); ++i) cells_[at + i] = text[i];
    }
    // The result points into cells_ and attributes_ and copies neither, so it must be used before
    // either is resized.
    PrintScreen screen() {
        PrintScreen s;
        s.characters = reinterpret_cast<const BYTE*>(cells_.data());
        // No attributes at all is passed as a null pointer, not as an empty array.
        s.field_attributes = attributes_.empty() ? nullptr : attributes_.data();
        s.rows = rows_;
        s.columns = columns_;
        return s;
    }
    // Also serves to blank the screen between cases. It leaves attributes_ alone, so a test that
    // uses them has to size them itself.
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        cells_.assign(static_cast<std::size_t>(rows * columns), ' ');
    }

    // rows_ times columns_ must equal the size of cells_, which is why resize changes the three
    // together.
    int rows_ = 24;
    int columns_ = 80;
    std::string cells_ = std::string(24 * 80, ' ');
    // One byte for each cell when used; nonzero marks a cell that is not print data.
    std::vector<BYTE> attributes_;
};

TEST_F(PrintDataTest, TextBetweenTheMarkersIsPrinted) {
    struct Case {
        const char* name;
        std::string row_text;
        std::string expected;
        // 1 means the job is still open and goes on with the next screen; 0 means it has ended.
        BYTE active_after;
        std::vector<std::string> calls;
    };
    // The escape with a letter keeps its low five bits: 'a' (0x61) gives 0x01, 'Z' (0x5A) gives
    // 0x1A and '@' (0x40) gives 0x00. That expected string is built with a length of 3 to keep its
    // NUL. In \#4G the lone digit 4 is dropped and G is printed.
    const Case cases[] = {
        {"end with 0: next page", "PRN:HELLO:PRN0", "HELLO", 1, {"job 0", "data 5", "key 0 0x0001"}},
        {"end with 1: job ends", "PRN:HELLO:PRN1", "HELLO", 0, {"job 0", "data 5"}},
        {"ESC by \\&", "PRN:\\&E:PRN", "\x1B" "E", 0, {"job 0", "data 2"}},
        {"hexadecimal \\#41", "PRN:\\#41:PRN", "A", 0, {"job 0", "data 1"}},
        {"\\\\ is one backslash", "PRN:a\\\\b:PRN", "a\\b", 0, {"job 0", "data 3"}},
        {"letters give control codes", "PRN:\\a\\Z\\@:PRN", std::string("\x01\x1A\x00", 3), 0, {"job 0", "data 3"}},
        {"a non-hex digit ends hex mode", "PRN:\\#4G:PRN", "G", 0, {"job 0", "data 1"}},
        {"any other escaped character", "PRN:\\!:PRN", "!", 0, {"job 0", "data 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        printed.clear();
        // The first case leaves the job open. Without this reset the next case would continue it,
        // and no "job 0" would be recorded.
        Session_table[0]->print_screen_active = 0;
        // Blanks the row, since a shorter text would leave the end of the previous one behind it.
        resize(24, 80);
        paint(2, 0, c.row_text);
        ASSERT_TRUE(Configured_text_on_screen(0, screen()));
        EXPECT_TRUE(Parse_print_data(0, screen()));
        EXPECT_EQ(c.expected, printed);
        EXPECT_EQ(c.active_after, Session_table[0]->print_screen_active);
        EXPECT_EQ(c.calls, calls);
    }
}

TEST_F(PrintDataTest, AScreenWithoutTheEndMarkerLeavesTheJobOpenForTheNext) {
    paint(2, 0, "PRN:PAGE ONE");
    EXPECT_TRUE(Parse_print_data(0, screen()));
    EXPECT_EQ(1, Session_table[0]->print_screen_active);
    EXPECT_EQ("PAGE ONE", printed.substr(0, 8));
    // The whole rest of the screen was printed: 4 + 8 text on row 2, then 21 rows.
    EXPECT_EQ(static_cast<std::size_t>(80 - 4 + 21 * 80), printed.size());

    calls.clear();
    printed.clear();
    resize(24, 80);
    // The start marker is on the second screen too. It is skipped there again and doesn't reach
    // the printer.
    paint(2, 0, "PRN:PAGE TWO:PRN");
    EXPECT_TRUE(Parse_print_data(0, screen()));
    EXPECT_EQ(std::vector<std::string>{"data 8"}, calls);  // no second job
    EXPECT_EQ("PAGE TWO", printed);
    EXPECT_EQ(0, Session_table[0]->print_screen_active);
}

// The failure to open the job becomes the parser's result, and no data call is made.
TEST_F(PrintDataTest, AJobThatCannotStartPrintsNothing) {
    Devices().Open_print_job = [](int) { return false; };
    paint(2, 0, "PRN:HELLO:PRN");
    EXPECT_FALSE(Parse_print_data(0, screen()));
    EXPECT_EQ("", printed);
}

TEST_F(PrintDataTest, MarkersAreReadOnlyInsideTheScreen) {
    struct Case {
        const char* name;
        int trigger_row;
        int trigger_column;
        int rows;
        int columns;
        bool on_screen;
    };
    // A 24 x 80 screen ends at cell 1919. A marker at row 23, column 78 would need cells 1918 to
    // 1921, while at column 76 it takes 1916 to 1919 and just fits. On the 3 x 4 screen, row 2 is
    // cells 8 to 11.
    const Case cases[] = {
        {"row past the screen", 30, 0, 24, 80, false},
        {"row 255", 255, 0, 24, 80, false},
        {"column past the row", 2, 200, 24, 80, false},
        {"marker runs past the last cell", 23, 78, 24, 80, false},
        {"marker on the last four cells", 23, 76, 24, 80, true},
        {"a small screen", 2, 0, 3, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->PrintTriggerRow = static_cast<std::uint8_t>(c.trigger_row);
        pConfig->PrintTriggerColumn = static_cast<std::uint8_t>(c.trigger_column);
        resize(c.rows, c.columns);
        // Exactly the screen's cells, so a read past them is caught by the sanitizer.
        std::vector<BYTE> exact(cells_.begin(), cells_.end());
        const std::size_t at = static_cast<std::size_t>(c.trigger_row) * c.columns + c.trigger_column;
        // Writes what fits. For row 2, column 200 the marker really is in the buffer, at cell 360,
        // so that case can be refused only by comparing the column with the row's width.
        for (std::size_t i = 0; i < 4 && at + i < exact.size(); ++i) exact[at + i] = static_cast<BYTE>("PRN:"[i]);
        PrintScreen s;
        s.characters = exact.data();
        s.rows = c.rows;
        s.columns = c.columns;
        EXPECT_EQ(c.on_screen, Configured_text_on_screen(0, s));
        // The case before may have left a job open, which would change how this screen is read.
        Session_table[0]->print_screen_active = 0;
        printed.clear();
        // A trigger position off the screen is no failure: the parser still returns true.
        EXPECT_TRUE(Parse_print_data(0, s));
    }
}

// The marker fills cells 1916 to 1919, so the parser must decide how the job ends without looking
// for a digit after it.
TEST_F(PrintDataTest, AnEndMarkerOnTheLastCellsEndsTheJob) {
    paint(2, 0, "PRN:LAST");
    paint(23, 76, ":PRN");
    EXPECT_TRUE(Parse_print_data(0, screen()));
    EXPECT_EQ(0, Session_table[0]->print_screen_active);  // no digit after it: ended
    // The characters of the end marker are held back from the output, the colon included.
    EXPECT_EQ(std::string::npos, printed.find(':'));
}

// Row 2 holds A, B, a NUL, a C marked as attribute and a D. The C is dropped in both cases; the
// NUL is dropped or becomes a blank, depending on the option.
TEST_F(PrintDataTest, FieldAttributesAndNulsAreSkippedOrBlanked) {
    resize(24, 80);
    // Sized like the cells, since the parser looks up an attribute by its cell's position.
    attributes_.assign(cells_.size(), 0);
    paint(2, 0, "PRN:AB");
    cells_[2 * 80 + 6] = '\0';
    cells_[2 * 80 + 7] = 'C';
    attributes_[2 * 80 + 7] = 1;  // an attribute byte is not print data
    paint(2, 8, "D:PRN");
    struct Case {
        const char* name;
        int option106;
        std::string expected;
    };
    const Case cases[] = {{"NUL skipped", 0, "ABD"}, {"NUL after text becomes a blank", 1, "AB D"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->PrintDataOption106 = static_cast<std::uint8_t>(c.option106);
        printed.clear();
        Session_table[0]->print_screen_active = 0;
        EXPECT_TRUE(Parse_print_data(0, screen()));
        EXPECT_EQ(c.expected, printed);
    }
}

// 450 characters leave as 200, 200 and 50. The text covers several rows, and nothing is added
// where a row ends.
TEST_F(PrintDataTest, LongDataGoesOutInPiecesOfTheBufferSize) {
    std::string text(450, 'x');
    paint(2, 0, "PRN:" + text + ":PRN");
    EXPECT_TRUE(Parse_print_data(0, screen()));
    EXPECT_EQ((std::vector<std::string>{"job 0", "data 200", "data 200", "data 50"}), calls);
    EXPECT_EQ(text, printed);
}

TEST_F(PrintDataTest, ADoubleByteRunSpansTwoScreens) {
    // SO, then one half of a pair at the end of the first screen, the other
    // half on the next: one character of two bytes.
    paint(2, 0, "PRN:");
    // SO (0x0E) opens the double-byte run in the last cell but one, which leaves room for just the
    // first half of a pair.
    cells_[cells_.size() - 2] = '\x0E';
    cells_.back() = 'A';
    Parse_print_data(0, screen());
    EXPECT_EQ(1, Session_table[0]->print_screen_active);
    // Drops the blanks printed from the first screen, so that what remains comes from the second.
    printed.clear();
    resize(24, 80);
    // B follows the marker directly and completes the pair begun with A. The open run and its
    // first half must therefore survive between the two calls.
    paint(2, 0, "PRN:B");
    // SI (0x0F) ends the run, so the z after it is a single byte again.
    cells_[2 * 80 + 5] = '\x0F';
    paint(2, 6, "z:PRN");
    Parse_print_data(0, screen());
    ASSERT_EQ(3u, printed.size());
    const char16_t wide = SessionDisplayCharToWide(0, 'A', 'B');
    // The wide character goes out low byte first: two bytes for the pair and one for z make the 3
    // above.
    EXPECT_EQ(static_cast<char>(wide & 0xFF), printed[0]);
    EXPECT_EQ(static_cast<char>(wide >> 8), printed[1]);
    EXPECT_EQ('z', printed[2]);
}

TEST_F(PrintDataTest, RandomScreensAndSettingsNeverReadOutside) {
    std::mt19937 random(46);
    for (int round = 0; round < 300; ++round) {
        const int rows = 1 + static_cast<int>(random() % 30);
        const int columns = 1 + static_cast<int>(random() % 140);
        std::vector<BYTE> cells(static_cast<std::size_t>(rows * columns));
        std::vector<BYTE> attributes(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const unsigned pick = random() % 8;
            // About one cell in eight is drawn from the marker and escape characters, so that
            // partial markers and escapes turn up more often than in purely random bytes.
            cells[i] = pick == 0 ? static_cast<BYTE>("PRN:\\#0"[random() % 7]) : static_cast<BYTE>(random());
            attributes[i] = random() % 10 == 0;
        }
        // Rows go up to 39 and columns up to 255, beyond the largest screen of 30 x 140, so many
        // triggers lie off the screen.
        pConfig->PrintTriggerRow = static_cast<std::uint8_t>(random() % 40);
        pConfig->PrintTriggerColumn = static_cast<std::uint8_t>(random());
        pConfig->PrintDataOption106 = static_cast<std::uint8_t>(random() % 2);
        PrintScreen s;
        s.characters = cells.data();
        // Odd rounds pass attributes and even rounds a null pointer, to run both paths.
        s.field_attributes = round % 2 ? attributes.data() : nullptr;
        s.rows = rows;
        s.columns = columns;
        Configured_text_on_screen(0, s);
        EXPECT_TRUE(Parse_print_data(0, s));
        // The flag is not reset between rounds, so a job left open by one screen is continued on
        // the next, which may have another size.
        EXPECT_LE(Session_table[0]->print_screen_active, 1);
    }
}

}  // namespace
