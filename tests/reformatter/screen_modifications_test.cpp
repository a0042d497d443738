// The reformatted screen built from a fake host screen: text layout and
// clipping, variable texts, both copy paths, regions partly off either
// screen, and position mapping.
#include "platform/text_kit.h"
#include "reformatter/screen_modifications.h"

#include "reformat_test_support.h"
#include "session/script_port.h"

#include <gtest/gtest.h>

using reformat_test::FakeScreen;

namespace {

// Each cell becomes one byte, so expected screens can be written as plain strings. Cell markers 1
// to 4 turn into the digits '1' to '4', which makes "A2" an A followed by marker 2; a real digit
// looks the same and is told apart only by its position. Characters from 128 up show as '?'.
std::vector<std::string> picture(CScreenModifications& m) {
    std::vector<std::string> rows;
    for (int r = 0; r < m.m_nRows; ++r) {
        std::string row;
        for (int c = 0; c < m.m_nColumns; ++c) {
            const char16_t ch = *m.CharAt(r, c);
            row.push_back(ch >= 1 && ch <= 4 ? static_cast<char>('0' + ch) : ch < 128 ? static_cast<char>(ch) : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

void apply(CScreenModifications& m, const FakeScreen& host, DWORD default_attribute = 7) {
    m.Apply(host.characters.data(), host.combining.data(), host.attributes.data(), host.cursor_row,
            host.cursor_column, host.rows, host.columns, default_attribute);
}

// The screen takes ownership through Append, so the returned pointer is only a view that lasts as
// long as the screen keeps the action.
CReformatActionText* add_text(CScreenModifications& m, int row, int column, const std::string& text, int mode = 0,
                              DWORD attribute = 0x0702) {
    auto action = std::make_unique<CReformatActionText>(&m);
    action->row = row;
    action->column = column;
    action->SetFixedText(text, attribute, mode);
    return static_cast<CReformatActionText*>(m.Append(std::move(action)));
}

class ScreenModificationsTest : public ::testing::Test {
protected:
    // Tests install callbacks in ports that outlive a single test, so both ends reset them and no
    // fake lookup leaks into the next test.
    void SetUp() override { Reset_ports(); }
    void TearDown() override { Reset_ports(); }
};

}  // namespace

TEST_F(ScreenModificationsTest, TextPlacementAndClipping) {
    FakeScreen host(24, 80);
    struct Case {
        const char* name;
        int row;
        int column;
        const char* text;
        int mode;
        std::vector<std::string> expected;
    };
    // For column -3 the seven letters cover cells -3 to 3; A, B and C fall off the left and D
    // lands in cell 0. In the last case the full-width letter prints as '?', with marker 1 in its
    // second cell on both rows, while B gets marker 3 above and marker 4 below.
    const Case cases[] = {
        {"column -3 shows the text from its fourth cell", 0, -3, "ABCDEFG", 0, {"DEFG      ", "          "}},
        {"past the right edge is cut", 1, 7, "ABCDEFG", 0, {"          ", "       ABC"}},
        {"double width adds marker 2", 0, 0, "AB", 1, {"A2B2      ", "          "}},
        {"double height writes the lower row with marker 4", 0, 1, "AB", 2, {" A3B3     ", " A4B4     "}},
        {"double height on the last row keeps to one row", 1, 0, "A", 2, {"          ", "A3        "}},
        {"a row off the screen writes nothing", 5, 0, "A", 0, {"          ", "          "}},
        {"full-width character in size mode 2 takes marker 1", 0, 0, "\xEF\xBC\xA1" "B", 2,
         {"?1B3      ", "?1B4      "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScreenModifications m(2, 10);
        add_text(m, c.row, c.column, c.text, c.mode);
        apply(m, host);
        EXPECT_EQ(picture(m), c.expected);
    }
}

TEST_F(ScreenModificationsTest, TextLayoutStopsWhenTheRowIsFull) {
    TextCells first, second;
    // 66 characters take 132 cells in size mode 1; the 67th would need 134.
    EXPECT_EQ(Layout_text_cells(std::u16string(70, u'x'), 1, true, &first, &second), 132);
    // In size mode 0 one character takes one cell, so 200 characters stop at 132. The last one is
    // at index 131, and index 132 holds the terminating zero.
    EXPECT_EQ(Layout_text_cells(std::u16string(200, u'x'), 0, true, &first, &second), 132);
    EXPECT_EQ(first.characters[131], u'x');
    EXPECT_EQ(first.characters[132], 0);
    // A full-width character that would straddle the row's end is left out.
    std::u16string wide(130, u'x');
    wide += u"\uFF21\uFF21";
    EXPECT_EQ(Layout_text_cells(wide, 0, true, &first, &second), 132);
    EXPECT_EQ(first.characters[131], CELL_MARKER_FULL_WIDTH);
    EXPECT_EQ(first.characters[132], 0);
}

TEST_F(ScreenModificationsTest, VariableTexts) {
    static int lookups = 0;
    lookups = 0;
    // The return value says which output was filled: 2 for the number, 1 for the text, 0 for an
    // unknown name, which the screen then shows between asterisks. The callback captures nothing
    // and reaches the counter because that is static.
    Scripts().Persistent_variable = [](const char* name, bool last, std::string* text, std::int32_t* number) {
        ++lookups;
        EXPECT_TRUE(last);
        if (Equal_no_case(name, "count")) {
            *number = -12;
            return 2;
        }
        if (Equal_no_case(name, "user")) {
            *text = "ANNA";
            return 1;
        }
        return 0;
    };
    FakeScreen host(24, 80);
    CScreenModifications m(3, 12);
    for (const char* name : {"User", "Count", "Missing"}) {
        auto action = std::make_unique<CReformatActionText>(&m);
        action->row = static_cast<int>(m.Actions().size());
        action->SetVariable(name, 0x0703, 0);
        EXPECT_EQ(action->GetDestinationRect().right, 19) << "a variable text counts as 20 cells wide";
        m.Append(std::move(action));
    }
    apply(m, host);
    EXPECT_EQ(picture(m), (std::vector<std::string>{"ANNA        ", "-12         ", "*Missing*   "}));
    EXPECT_EQ(*m.AttributeAt(0, 0), 0x0703u);
    // "ANNA" fills columns 0 to 3 only, so column 5 is untouched although the rectangle counts as
    // 20 cells wide.
    EXPECT_EQ(*m.AttributeAt(0, 5), 7u) << "cells no action wrote keep the default";
}

TEST_F(ScreenModificationsTest, CopyRegions) {
    FakeScreen host(4, 10);
    host.put(0, 0, "0123456789", 0x00600002);
    host.put(1, 0, "abcdefghij", 0x02000003);
    host.put(2, 0, "ABCDEFGHIJ");
    struct Case {
        const char* name;
        int source_row, source_column, destination_row, destination_column, height, width;
        DWORD options;
        int mode;
        int cursor_row, cursor_column;
        std::vector<std::string> expected;
        int expected_cursor_row, expected_cursor_column;
    };
    // A cursor at 3,9 lies outside the source regions here, and the reformatted cursor is then
    // 0,0. In the doubling case with the cursor, "012" becomes "021222": each character is
    // followed by marker 2, and host column 1 moves to column 2. In the cut case five characters
    // need 10 cells but the row has 6, so three fit.
    const Case cases[] = {
        {"plain copy", 0, 2, 1, 1, 2, 3, 0, 0, 3, 9, {"      ", " 234  ", " cde  "}, 0, 0},
        {"negative source column reads only cells inside", 0, -2, 0, 0, 1, 4, 0, 0, 3, 9, {"  01  ", "      ", "      "}, 0, 0},
        {"negative destination column", 0, 0, 0, -2, 1, 4, 0, 0, 3, 9, {"23    ", "      ", "      "}, 0, 0},
        {"length past the host row's end", 0, 8, 0, 0, 1, 6, 0, 0, 3, 9, {"89    ", "      ", "      "}, 0, 0},
        {"rows past the host screen", 3, 0, 0, 0, 3, 6, 0, 0, 3, 9, {"      ", "      ", "      "}, 0, 0},
        {"cursor inside moves the reformatted cursor", 1, 0, 0, 0, 2, 6, 0, 0, 2, 4, {"abcdef", "ABCDEF", "      "}, 1, 4},
        {"options 2 without the cursor copies plainly", 0, 0, 0, 0, 1, 3, 2, 1, 3, 9, {"012   ", "      ", "      "}, 0, 0},
        {"options 2 with the cursor doubles", 0, 0, 0, 0, 1, 3, 2, 1, 0, 1, {"021222", "      ", "      "}, 0, 2},
        {"options 1 always doubles, cut at the right edge", 1, 0, 1, 0, 1, 5, 1, 1, 3, 9, {"      ", "a2b2c2", "      "}, 0, 0},
        {"cell copy in size mode 2 uses two rows", 2, 0, 0, 1, 1, 2, 1, 2, 3, 9, {" A3B3 ", " A4B4 ", "      "}, 0, 0},
        {"cell copy stops at the host row's end", 0, 8, 0, 0, 1, 5, 1, 0, 3, 9, {"89    ", "      ", "      "}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScreenModifications m(3, 6);
        m.AddCopyRegion(c.source_row, c.source_column, c.destination_row, c.destination_column, c.height, c.width,
                        c.options, 0x0105, c.mode);
        host.cursor_row = c.cursor_row;
        host.cursor_column = c.cursor_column;
        apply(m, host);
        EXPECT_EQ(picture(m), c.expected);
        EXPECT_EQ(static_cast<int>(m.m_nCursorRow), c.expected_cursor_row);
        EXPECT_EQ(static_cast<int>(m.m_nCursorColumn), c.expected_cursor_column);
    }
}

TEST_F(ScreenModificationsTest, CellCopyRecoloursAndKeepsTheHighFlags) {
    FakeScreen host(2, 10);
    host.put(0, 0, "AB", 0xFE6F1234);
    CScreenModifications m(2, 10);
    m.AddCopyRegion(0, 0, 0, 0, 1, 5, 1, 0x0105, 0);
    apply(m, host);
    // Only the bits under 0xFE600000 come from the host: 0xFE6F1234 gives 0xFE600000, and with the
    // action's 0x0105 the cell holds 0xFE600105.
    EXPECT_EQ(*m.AttributeAt(0, 0), (0xFE6F1234u & 0xFE600000u) | 0x0105u);
    EXPECT_EQ(*m.AttributeAt(0, 4), 0x0105u) << "the rest of the rectangle takes the action's colours";
}

TEST_F(ScreenModificationsTest, PositionMapping) {
    FakeScreen host(24, 80);
    CScreenModifications m(10, 20);
    m.AddCopyRegion(5, 10, 2, 2, 3, 5);
    m.AddCopyRegion(0, 0, 2, 2, 8, 8);  // overlaps the first: the first wins
    m.AddCopyRegion(-3, 0, 0, 15, 2, 2);  // its rows lie above the host screen
    apply(m, host);
    struct Case {
        int row, column;
        bool mapped;
        int host_row, host_column;
    };
    // A hit is the region's source corner plus the offset inside its destination. For 3,4 the
    // offset from 2,2 is 1,2, so 5,10 becomes 6,12. Position 8,8 lies outside the first region,
    // which ends at 4,6, and falls to the second. When nothing maps, the position must come back
    // unchanged.
    const Case cases[] = {{3, 4, true, 6, 12}, {8, 8, true, 6, 6}, {9, 9, true, 7, 7}, {1, 1, false, 1, 1}, {0, 15, false, 0, 15},
                          {1, 16, false, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        int row = c.row, column = c.column;
        EXPECT_EQ(m.MapToHostPosition(&row, &column), c.mapped);
        EXPECT_EQ(row, c.host_row);
        EXPECT_EQ(column, c.host_column);
    }
    int row = 6, column = 12;
    EXPECT_TRUE(m.MapToReformattedPosition(&row, &column));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 4);
    row = 20;
    column = 70;
    EXPECT_FALSE(m.MapToReformattedPosition(&row, &column));
}

TEST_F(ScreenModificationsTest, ResizeMovesActionsAndCopyCellsFillsTheRest) {
    CScreenModifications m(10, 20);
    add_text(m, 8, 15, "X");
    // Row 8 and column 15 do not exist on a 5 by 10 screen, so the action is pulled to the last
    // row and column, 4 and 9.
    m.Resize(5, 10);
    EXPECT_EQ(static_cast<const CReformatActionText&>(*m.Actions()[0]).row, 4);
    EXPECT_EQ(static_cast<const CReformatActionText&>(*m.Actions()[0]).column, 9);
    m.Resize(1000, 1000);
    EXPECT_EQ(m.m_nRows, RF_MAX_SCREEN_ROWS);
    EXPECT_EQ(m.m_nColumns, RF_MAX_SCREEN_COLUMNS);

    CScreenModifications small(2, 3);
    add_text(small, 0, 0, "abc");
    FakeScreen host(2, 3);
    apply(small, host, 0x0400);
    // Each output row takes one cell more than its 5 columns for a terminating zero, so rows start
    // at 0, 6 and 12. Combining characters take two entries per cell.
    std::vector<char16_t> characters(3 * 6), combining(2 * 3 * 6);
    std::vector<DWORD> attributes(3 * 6);
    small.CopyCells(characters.data(), combining.data(), attributes.data(), 3, 5);
    EXPECT_EQ(std::u16string(characters.data(), 5), u"abc  ");
    EXPECT_EQ(characters[5], 0);
    // Column 3 is past the small screen's width, so it gets attribute 7 and not the 0x0400 that
    // unwritten cells inside that screen keep.
    EXPECT_EQ(attributes[3], 7u);
    EXPECT_EQ(attributes[6 + 1], 0x0400u) << "unwritten cells of the reformatted screen keep its default";
    EXPECT_EQ(characters[12], u' ');
}
