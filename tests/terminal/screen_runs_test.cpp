/*
 * Checks how changed screen cells become runs to draw, how a run gets its colours, lines and glyph
 * positions, and how status text is boxed. Most planner tests write cells into a Grid, call plan()
 * once to bring the drawn buffers up to date, change something and plan again, so the second
 * result holds just the difference. Style() supplies 8 by 16 pixel cells, which is where the
 * expected pixel positions come from. The styling, glyph and status tests skip the grid and pass
 * hand-built input straight to the function under test.
 */
#include "terminal/screen_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The sixteen colours all differ, so a matching colour in an expectation identifies exactly one
// palette index.
constexpr COLORREF PALETTE[16] = {
    MakeRgb(0, 0, 0),       MakeRgb(255, 0, 0),     MakeRgb(0, 255, 0),     MakeRgb(255, 255, 0),
    MakeRgb(0, 0, 255),     MakeRgb(255, 0, 255),   MakeRgb(0, 255, 255),   MakeRgb(192, 192, 192),
    MakeRgb(128, 128, 128), MakeRgb(255, 128, 128), MakeRgb(128, 255, 128), MakeRgb(255, 255, 128),
    MakeRgb(128, 128, 255), MakeRgb(255, 128, 255), MakeRgb(128, 255, 255), MakeRgb(255, 255, 255),
};
// Foreground index 15 on background index 0, which is white on black with PALETTE. It is also the
// attribute the drawn buffers are reset to, so a blank cell has to carry it to count as unchanged.
constexpr DWORD PLAIN = MakeScreenAttribute(15, 0);

// A screen of cells and what its back buffer shows, for the planner.
struct Grid {
    int rows, columns;
    // Combining characters take two entries for each cell, so those vectors are twice as long as
    // the others.
    std::vector<char16_t> chars, combining, drawn_chars, drawn_combining;
    std::vector<DWORD> attrs, drawn_attrs;

    Grid(int r, int c) : rows(r), columns(c) {
        // Every row has one slot more than it has columns. A 4 by 20 grid has 4 * 21 = 84 slots,
        // and row 1, column 2 is slot 23.
        std::size_t n = static_cast<std::size_t>(r) * (c + 1);
        chars.assign(n, u' ');
        combining.assign(2 * n, 0);
        attrs.assign(n, PLAIN);
        drawn_chars.assign(n, 0);
        drawn_combining.assign(2 * n, 0);
        drawn_attrs.assign(n, 0);
        // The extra slot at the end of each row holds zero instead of a space.
        for (int row = 0; row < r; ++row) chars[at(row, c)] = 0;
        DrawnCells d = drawn();
        // After this reset, blank PLAIN cells count as drawn. Without it the first plan would not
        // be limited to the cells a test has written.
        ResetDrawnCells(d, rows, columns, PLAIN);
    }
    std::size_t at(int row, int column) const { return static_cast<std::size_t>(row) * (columns + 1) + column; }
    // The pointers are taken afresh from the vectors on each call, so a copied Grid works on its
    // own buffers. Resizing a vector would invalidate pointers handed out earlier.
    ScreenCells cells() const { return {chars.data(), combining.data(), attrs.data(), rows, columns}; }
    DrawnCells drawn() { return {drawn_chars.data(), drawn_combining.data(), drawn_attrs.data()}; }
    // Nothing checks the length: text that goes past the last column lands in the extra slot and
    // then in the next row. Existing combining characters are left as they are.
    void write(int row, int column, const std::u16string& text, DWORD attribute = PLAIN) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            chars[at(row, column + static_cast<int>(i))] = text[i];
            attrs[at(row, column + static_cast<int>(i))] = attribute;
        }
    }
    // The planner records what it returns in the drawn buffers, so each call changes what the next
    // one gives. The range is column first, then row, the reverse of write() and at().
    std::vector<CellRun> plan(const RunStyle& style, int first_column = 0, int first_row = 0,
                              int column_count = SCREEN_WHOLE, int row_count = SCREEN_WHOLE) {
        DrawnCells d = drawn();
        return PlanCellRuns(style, cells(), d, first_column, first_row, column_count, row_count);
    }
};

RunStyle Style() {
    RunStyle style;
    style.palette = PALETTE;
    style.cell_width = 8;
    style.cell_height = 16;
    style.double_width = 16;
    return style;
}

// Runs as text lines: "row,column count 'text'".
std::vector<std::string> Describe(const std::vector<CellRun>& runs) {
    std::vector<std::string> lines;
    for (const CellRun& run : runs) {
        std::string text;
        // Codes 0 to 4 become digits so that cell markers can be read in an expectation: E
        // followed by marker 2 prints as 'E2'. Other characters are cut to one byte, which suits
        // the ASCII text used here.
        for (char16_t c : run.text) text.push_back(c < 5 ? static_cast<char>('0' + c) : static_cast<char>(c));
        lines.push_back(std::to_string(run.row) + "," + std::to_string(run.column) + " " + std::to_string(run.count) +
                        " '" + text + "'");
    }
    return lines;
}

TEST(ScreenRunsTest, RepaintingAnUnchangedScreenDrawsNothing) {
    Grid grid(4, 20);
    grid.write(1, 2, u"HELLO");
    grid.write(2, 0, u"RED", MakeScreenAttribute(1, 0));
    RunStyle style = Style();
    // The untouched blank cells around the words produce no runs.
    EXPECT_EQ(Describe(grid.plan(style)), (std::vector<std::string>{"1,2 5 'HELLO'", "2,0 3 'RED'"}));
    EXPECT_TRUE(grid.plan(style).empty());
}

TEST(ScreenRunsTest, OneChangedCellRedrawsOneRun) {
    Grid grid(4, 20);
    grid.write(1, 0, u"ABCDEFGHIJ");
    RunStyle style = Style();
    // The result is dropped; the call is needed to mark the ten letters as drawn.
    grid.plan(style);
    grid.write(1, 4, u"x");
    std::vector<CellRun> runs = grid.plan(style);
    EXPECT_EQ(Describe(runs), (std::vector<std::string>{"1,4 1 'x'"}));
    // Positions are in pixels: column 4 * 8 = 32 and row 1 * 16 = 16.
    EXPECT_EQ(runs[0].x, 32);
    EXPECT_EQ(runs[0].y, 16);
}

TEST(ScreenRunsTest, ChangedCellTakesTheMarkerAfterIt) {
    Grid grid(2, 10);
    grid.write(0, 2, u"D\x02");  // double-width D
    RunStyle style = Style();
    grid.plan(style);
    // Just the glyph's cell changes. The marker in column 3 is the same as before, yet it must
    // come along, since the glyph covers both cells.
    grid.write(0, 2, u"E");
    EXPECT_EQ(Describe(grid.plan(style)), (std::vector<std::string>{"0,2 2 'E2'"}));
    // A range that ends on the glyph grows to its marker.
    grid.write(0, 2, u"F");
    EXPECT_EQ(Describe(grid.plan(style, 2, 0, 1, 1)), (std::vector<std::string>{"0,2 2 'F2'"}));
}

TEST(ScreenRunsTest, BlinkingCellsAreAlwaysRedrawn) {
    Grid grid(2, 10);
    grid.write(0, 3, u"BL", MakeScreenAttribute(2, 0, SCREEN_ATTR_BLINK));
    RunStyle style = Style();
    grid.plan(style);
    // Nothing was written since the last plan, so the blink attribute alone brings these cells
    // back.
    std::vector<CellRun> runs = grid.plan(style);
    EXPECT_EQ(Describe(runs), (std::vector<std::string>{"0,3 2 'BL'"}));
    EXPECT_EQ(runs[0].foreground, PALETTE[2]);
    // In phase 0 the run is still returned, but its text takes the background colour and so
    // disappears.
    style.blink_phase = 0;
    runs = grid.plan(style);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].foreground, runs[0].background);
}

TEST(ScreenRunsTest, ZeroIsASpaceAndMaskedCellsShowStars) {
    Grid grid(1, 6);
    grid.write(0, 0, u"AB", MakeScreenAttribute(2, 0));
    // Set after write(), so the cell keeps colour index 2 and joins the A in one run. The plain
    // blank in column 2 separates it from the masked run.
    grid.chars[grid.at(0, 1)] = 0;
    grid.write(0, 3, u"pw", MakeScreenAttribute(2 | 0x40, 0));
    std::vector<CellRun> runs = grid.plan(Style());
    EXPECT_EQ(Describe(runs), (std::vector<std::string>{"0,0 2 'A '", "0,3 2 '**'"}));
    // A masked cell keeps the colour of its index without the mask bit.
    EXPECT_EQ(runs[1].foreground, PALETTE[2]);
}

TEST(ScreenRunsTest, ColoursOfARun) {
    // Reverse swaps the two colours, and invisible uses the background for both. Monochrome
    // ignores the indices. Indices past the palette come down to their low four bits: 0x9F gives
    // 15 and 0xF3 gives 3.
    struct Case {
        const char* name;
        DWORD attribute;
        bool monochrome;
        COLORREF foreground, background;
    } cases[] = {
        {"palette", MakeScreenAttribute(1, 4), false, PALETTE[1], PALETTE[4]},
        {"reverse", MakeScreenAttribute(1, 4, SCREEN_ATTR_REVERSE), false, PALETTE[4], PALETTE[1]},
        {"invisible", MakeScreenAttribute(1, 4, SCREEN_ATTR_INVISIBLE), false, PALETTE[4], PALETTE[4]},
        {"monochrome", MakeScreenAttribute(1, 4), true, SCREEN_BLACK, SCREEN_WHITE},
        {"monochrome reverse", MakeScreenAttribute(1, 4, SCREEN_ATTR_REVERSE), true, SCREEN_WHITE, SCREEN_BLACK},
        {"index past the palette", MakeScreenAttribute(0x9F, 0xF3), false, PALETTE[15], PALETTE[3]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunStyle style = Style();
        style.monochrome = c.monochrome;
        CellRun run;
        run.attribute = c.attribute;
        run.text = u"a";
        run.count = 1;
        StyleRun(style, run);
        EXPECT_EQ(run.foreground, c.foreground);
        EXPECT_EQ(run.background, c.background);
    }
}

TEST(ScreenRunsTest, DoubleHeightHalvesMoveTheirLines) {
    // Marker 3 makes the run a top half and marker 4 a bottom half. The middle of a double-height
    // character is the lower edge of its top half, so a middle line is drawn there as an underline
    // and left out of the bottom half. A real underline belongs to the bottom half.
    struct Case {
        const char* name;
        std::u16string text;
        DWORD flags, expected;
    } cases[] = {
        {"top half drops the underline", u"A\x03", SCREEN_ATTR_UNDERLINE, 0},
        {"top half: middle line becomes underline", u"A\x03", SCREEN_ATTR_MIDDLE_LINE, SCREEN_ATTR_UNDERLINE},
        {"bottom half drops the middle line", u"A\x04", SCREEN_ATTR_MIDDLE_LINE | SCREEN_ATTR_UNDERLINE,
         SCREEN_ATTR_UNDERLINE},
        {"plain text keeps both", u"AB", SCREEN_ATTR_MIDDLE_LINE | SCREEN_ATTR_UNDERLINE,
         SCREEN_ATTR_MIDDLE_LINE | SCREEN_ATTR_UNDERLINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellRun run;
        run.attribute = PLAIN | c.flags;
        run.text = c.text;
        run.count = 2;
        StyleRun(Style(), run);
        EXPECT_EQ(run.flags, c.expected);
    }
}

TEST(ScreenRunsTest, GlyphPlacement) {
    RunStyle style = Style();
    // Each glyph is written as x+width:shape, with a trailing c when cell_drawn is set. The style
    // is captured by reference, so the changes made to it further down apply to the later calls.
    auto layout = [&](const std::u16string& text) {
        CellRun run;
        run.text = text;
        run.count = static_cast<int>(text.size());
        LayoutRunGlyphs(style, run);
        std::vector<std::string> out;
        for (const RunGlyph& g : run.glyphs) {
            out.push_back(std::to_string(g.x) + "+" + std::to_string(g.width) + ":" + std::to_string(int(g.shape)) +
                          (g.cell_drawn ? "c" : ""));
        }
        return out;
    };
    // Fixed pitch: one cell each, at the slot's left.
    EXPECT_EQ(layout(u"ab"), (std::vector<std::string>{"0+8:0", "8+8:0"}));
    // A double-width pair is one stretched glyph through the glyph cache.
    EXPECT_EQ(layout(u"a\x02z"), (std::vector<std::string>{"0+16:2c", "16+8:0c"}));
    // The marker's code comes back as the shape number, here 3, and the pair gives one glyph 16
    // pixels wide.
    EXPECT_EQ(layout(u"a\x03"), (std::vector<std::string>{"0+16:3c"}));
    // A wide character and its marker: one glyph over the double width.
    EXPECT_EQ(layout(u"\u3042\x01"), (std::vector<std::string>{"0+16:1c"}));
    // Variable pitch: a narrow character is centred in its cell.
    BYTE widths[256];
    std::fill(std::begin(widths), std::end(widths), 8);
    // With a width of 2 in an 8 pixel cell the glyph starts at (8 - 2) / 2 = 3 and keeps the
    // remaining 5 pixels. M fills its cell and stays at 8.
    widths['i'] = 2;
    style.fixed_pitch = false;
    style.width_table = widths;
    EXPECT_EQ(layout(u"iM"), (std::vector<std::string>{"3+5:0", "8+8:0"}));
}

TEST(ScreenRunsTest, RightToLeftRowsAreReorderedBetweenTheirSpaces) {
    RunStyle style = Style();
    style.right_to_left_vt = true;
    // Stands in for the real reordering by reversing the characters, which makes its effect easy
    // to see in the glyphs.
    style.reorder_line = [](char16_t* out, int, const char16_t* line, int length) {
        for (int i = 0; i < length; ++i) out[i] = line[length - 1 - i];
        return true;
    };
    Grid grid(1, 8);
    grid.write(0, 0, u" abc    ");
    // Asks for column 3 alone, yet the run must start at column 1 and cover all of abc, because
    // reordering can move any of its letters.
    std::vector<CellRun> runs = grid.plan(style, 3, 0, 1, 1);
    // The whole row is planned; only its spaces count as already drawn.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].column, 1);
    EXPECT_EQ(runs[0].count, 3);
    std::u16string drawn;
    for (const RunGlyph& g : runs[0].glyphs) drawn.push_back(g.character);
    EXPECT_EQ(drawn, u"cba");
}

TEST(ScreenRunsTest, StatusTextLayout) {
    RunStyle style = Style();
    // The box is one pixel wider and taller than its text. Twenty characters on 80 columns start
    // at column 80 - 20 = 60 and end at 480 + 161 = 641. On 50 columns the line width falls to 40,
    // so 100 characters need three lines, in rows 21 to 23. The plain hello stays at the left
    // edge.
    struct Case {
        const char* name;
        std::u16string text;
        int visible_rows, visible_columns, cursor_row;
        ScreenRect box;
        int lines, line_width;
    } cases[] = {
        {"X-WAIT right-aligned on 80 columns", u"       X-WAIT       ", 24, 80, 0,
         {60 * 8, 23 * 16, 60 * 8 + 161, 24 * 16 + 1}, 1, 80},
        {"100 characters on 50 columns: three lines of 40", std::u16string(100, u'm'), 24, 50, 0,
         {0, 21 * 16, 40 * 8 + 1, 24 * 16 + 1}, 3, 40},
        {"cursor on the bottom row: the box goes to the top", u"hello", 24, 80, 23, {0, 0, 41, 17}, 1, 80},
        {"session locked, any case", u"-- session LOCKED --", 24, 80, 0,
         {60 * 8, 23 * 16, 60 * 8 + 161, 24 * 16 + 1}, 1, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusTextInput input;
        input.text = c.text;
        input.visible_rows = c.visible_rows;
        input.visible_columns = c.visible_columns;
        input.cursor_row = c.cursor_row;
        input.cell_width = 8;
        input.cell_height = 16;
        input.attribute = MakeScreenAttribute(2, 0, SCREEN_ATTR_REVERSE);
        StatusTextLayout layout = LayoutStatusText(style, input);
        EXPECT_EQ(layout.box, c.box);
        EXPECT_EQ(static_cast<int>(layout.lines.size()), c.lines);
        EXPECT_EQ(layout.line_width, c.line_width);
    }
}

TEST(ScreenRunsTest, ShortLastStatusLineIsPadded) {
    StatusTextInput input;
    // 45 characters at 40 to a line leave 5 for the second line, which is filled up with 35
    // spaces.
    input.text = std::u16string(45, u'q');
    input.visible_rows = 10;
    input.visible_columns = 40;
    input.cell_width = 8;
    input.cell_height = 16;
    StatusTextLayout layout = LayoutStatusText(Style(), input);
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_EQ(layout.lines[1].text, u"qqqqq" + std::u16string(35, u' '));
    EXPECT_EQ(layout.lines[1].y, layout.box.top + 16);
}

TEST(ScreenRunsTest, RandomCellsStayInsideTheirRowAndSettle) {
    Grid grid(6, 30);
    RunStyle style = Style();
    std::uint32_t seed = 12345;
    // A small generator with a fixed seed, so a failure can be repeated with the same build. The
    // multiplication wraps as unsigned arithmetic does, and the upper 16 bits are returned.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 20; ++i) {
            int row = next() % 6, column = next() % 30;
            // About one cell in eight gets a code from 0 to 4, which scatters markers into places
            // where no matching glyph precedes them. The rest get arbitrary 16-bit units.
            grid.chars[grid.at(row, column)] = static_cast<char16_t>(next() % 8 == 0 ? next() % 5 : next());
            grid.attrs[grid.at(row, column)] = next() % 3 == 0 ? next() : PLAIN;
        }
        // The two switches change with different periods, so six successive rounds cover all four
        // combinations.
        style.fixed_pitch = round % 2 == 0;
        style.right_to_left_page = round % 3 == 0;
        // The range may start beyond the 30 columns or 6 rows, run past them or be empty, and the
        // planner has to cut it to the screen. The grid is kept between rounds, so each plan
        // starts from partly drawn contents.
        for (const CellRun& run : grid.plan(style, next() % 40, next() % 8, next() % 40, next() % 8)) {
            ASSERT_GE(run.column, 0);
            ASSERT_LE(run.column + run.count, 30);
            ASSERT_LT(run.row, 6);
            ASSERT_LT(run.count, SCREEN_RUN_LIMIT);
        }
        // Once everything is drawn, only blinking cells come back. (A marker
        // whose glyph has another attribute keeps its row redrawn, so the
        // markers become letters here.)
        Grid plain = grid;
        // Works on a copy, so the grid keeps its markers for the next round. The zero in the slot
        // after each row is outside 1 to 4 and survives.
        for (char16_t& c : plain.chars) {
            if (c >= 1 && c <= 4) c = u'm';
        }
        // The first plan settles the whole copy; the second one is the call being checked.
        plain.plan(style);
        for (const CellRun& run : plain.plan(style)) ASSERT_TRUE(run.attribute & SCREEN_ATTR_BLINK);
    }
}

}  // namespace
