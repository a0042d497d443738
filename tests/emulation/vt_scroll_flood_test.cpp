// Many lines scrolling through the region in one block: the screen must come
// out exactly as when the same bytes arrive one at a time, whatever the
// region, the column count, the modes and the shape of the lines.

#include "vthp_test_support.h"

#include "emulation/vt/vt_services.h"

#include <cstring>
#include <random>

using vthp_test::VthpTest;

namespace {

// Everything of the record that a scroll or a write can touch.
struct Planes {
    // The arrays are copied whole, not just the rows in view, so a stray write past the visible
    // cells also makes two snapshots differ.
    std::vector<BYTE> cells, colours, flags;
    std::vector<WORD> line_attributes;
    int row = 0, column = 0;

    // Copies rather than points, because the services are reset before the second pass. Adding
    // sizeof to the pointer is right for arrays of one-byte elements; line_attributes holds WORDs
    // and is therefore counted in rows.
    static Planes of(const VtScreen* screen) {
        Planes p;
        p.cells.assign(screen->cells, screen->cells + sizeof screen->cells);
        p.colours.assign(screen->colours, screen->colours + sizeof screen->colours);
        p.flags.assign(screen->cell_flags, screen->cell_flags + sizeof screen->cell_flags);
        p.line_attributes.assign(screen->line_attributes, screen->line_attributes + VTHP_MAX_ROWS);
        p.row = screen->cursor_row;
        p.column = screen->cursor_column;
        return p;
    }
    // The defaulted comparison takes in each member, so a plane added to the struct is compared as
    // soon as of() fills it.
    bool operator==(const Planes&) const = default;
};

// The screen's text rows, for a readable failure.
std::string text_of(const VtScreen* screen) {
    std::string text;
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < screen->columns; ++c) {
            // A cell takes two bytes, the character first, and rows are packed at the current
            // column count: row 1 starts at byte 160 with 80 columns and at 264 with 132.
            const BYTE ch = screen->cells[2 * (r * screen->columns + c)];
            text += ch < 0x20 ? '.' : static_cast<char>(ch);
        }
        text += '\n';
    }
    return text + FormatString("cursor %d,%d\n", screen->cursor_row, screen->cursor_column);
}

class VtScrollFloodTest : public VthpTest {
protected:
    // The screen after `setup` and then `stream` in one block, and after the
    // same bytes one at a time (a lone line feed never sees lines after it).
    void expect_same_screen(const std::string& setup, const std::string& stream) {
        // Both passes begin from reset services with the fakes installed again, so nothing the
        // first pass left can help or spoil the second.
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* whole = session(0);
        feed(0, setup);
        feed(0, stream);
        // The snapshot and the text must be taken before the next reset; the screen pointer is not
        // used after it.
        const Planes expected = Planes::of(whole);
        const std::string expected_text = text_of(whole);

        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* bytewise = session(0);
        // The setup goes in whole in both passes, so the two differ just in how the stream is cut.
        feed(0, setup);
        for (char byte : stream) feed(0, std::string(1, byte));
        // The text comes first because its failure message shows the rows and the cursor. The
        // planes then catch differences in colours, flags and line attributes that the text cannot
        // show.
        EXPECT_EQ(text_of(bytewise), expected_text);
        EXPECT_TRUE(Planes::of(bytewise) == expected);
    }
};

std::string numbered_lines(int count, int width, const std::string& ending = "\r\n") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = FormatString("line %d ", i);
        while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + (line.size() + i) % 26);
        // The width leaves out the ending and also shortens the label: 5 leaves "line " and 0
        // leaves bare line ends.
        out += line.substr(0, static_cast<std::size_t>(width)) + ending;
    }
    return out;
}

struct FloodCase {
    const char* name;
    std::string setup;
    std::string stream;
};

TEST_F(VtScrollFloodTest, LinesInOneBlockGiveTheScreenOfOneByteAtATime) {
    // Puts the cursor on the last row, so that the line feed opening each stream scrolls at once.
    // Where a setup changes the region or the column count, the cursor is placed afterwards,
    // because those sequences move it home.
    const std::string bottom = "\x1b[24;1H";
    // The pair with 70 x's sits on either side of the edge: a bare line feed keeps the column, so
    // 10 more characters just fill the 80 columns and 11 wrap.
    const std::vector<FloodCase> cases = {
        {"fewer lines than the screen", bottom, "\n" + numbered_lines(5, 30)},
        {"exactly a screen", bottom, "\n" + numbered_lines(23, 30)},
        {"many screens", bottom, "\n" + numbered_lines(300, 40)},
        {"cursor mid-line first", bottom + "abc", "\n" + numbered_lines(40, 20)},
        {"cursor mid-line, few lines", bottom + "abcdefghij", "\n" + numbered_lines(3, 20)},
        {"lines filling the row", bottom, "\n" + numbered_lines(60, 80)},
        {"first line reaching the edge", bottom + std::string(70, 'x'), "\n" + numbered_lines(4, 10)},
        {"first line wrapping", bottom + std::string(70, 'x'), "\n" + numbered_lines(4, 11)},
        {"a line that wraps", bottom, "\n" + numbered_lines(30, 30) + std::string(100, 'w') + "\r\n" +
                                          numbered_lines(30, 30)},
        {"empty lines", bottom, "\n" + numbered_lines(10, 0) + numbered_lines(10, 5)},
        {"partial line at the end", bottom, "\n" + numbered_lines(50, 30) + "tail"},
        {"LF CR order", bottom, "\n" + numbered_lines(50, 30, "\n\r")},
        {"bare LF", bottom, "\n" + numbered_lines(50, 30, "\n")},
        {"scrolling region", "\x1b[5;12r\x1b[12;1H", "\n" + numbered_lines(100, 50)},
        {"one-row region", "\x1b[7;7r\x1b[7;1H", "\n" + numbered_lines(20, 10)},
        {"below the region", "\x1b[5;12r\x1b[20;1H", "\n" + numbered_lines(30, 10)},
        {"132 columns", "\x1b[?3h" + bottom, "\n" + numbered_lines(100, 132)},
        {"newline mode", "\x1b[20h" + bottom + "abc", "\n" + numbered_lines(40, 30)},
        {"colours and protection", bottom + "\x1b[1;31;44m\x1b[1\"q", "\n" + numbered_lines(40, 30)},
        {"colour changes between lines", bottom,
         "\n" + numbered_lines(30, 20) + "\x1b[32mgreen\r\n" + numbered_lines(30, 20)},
        {"double-width bottom row", bottom + "\x1b#6ab", "\n" + numbered_lines(10, 30)},
        {"line-drawing set", "\x1b(0" + bottom, "\n" + numbered_lines(40, 30)},
        {"no autowrap", "\x1b[?7l" + bottom, "\n" + numbered_lines(20, 80)},
        {"tabs inside lines", bottom, "\n" + numbered_lines(20, 10, "\tx\r\n")},
        {"insert mode", "\x1b[4h" + bottom, "\n" + numbered_lines(40, 30)},
        {"protected cells spared by erasing", "\x1b[1\"q" + bottom + "keep\x1b[0\"q",
         "\n" + numbered_lines(40, 30)},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_screen(c.setup, c.stream);
    }
}

TEST_F(VtScrollFloodTest, RandomLinesAndControlsGiveTheScreenOfOneByteAtATime) {
    // The standard fixes what mt19937 yields for a seed, and plain remainders are used instead of
    // library distributions, so the streams are the same everywhere.
    std::mt19937 random(72);
    // The repeated "\r\n" makes line ends the likeliest piece, 3 in 16. ESC D is written as two
    // literals because D is a hex digit and would be read into the \x1b escape.
    const char* pieces[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\x1b[31m", "\x1b[m", "\x1b[3;20r", "\x1b[r",
                            "\x1b[24H", "\x1b[20;5H", "\x1b[?3h", "\x1b[?3l", "\x1b" "D", "\x1b" "M", "\t"};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(FormatString("round %d", round));
        std::string stream;
        for (int k = 0; k < 200; ++k) {
            if (random() % 3 == 0) {
                stream += pieces[random() % std::size(pieces)];
            } else {
                // Gives 0 to 89 printable characters, from empty lines to ones that wrap at 80
                // columns but not at 132.
                const int n = static_cast<int>(random() % 90);
                for (int i = 0; i < n; ++i) stream += static_cast<char>('!' + random() % 90);
                stream += "\r\n";
            }
        }
        expect_same_screen("\x1b[24;1H", stream);
    }
}

}  // namespace
