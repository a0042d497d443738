/*
 * Exercises CTerminalScreen without a real window: a fake window supplies the client size and
 * records scroll bar, fit and blink calls, fake metrics supply glyph sizes, and a recording canvas
 * keeps the drawn runs. Settings come from the scoped configuration, which a test changes before
 * it makes the screen or applies it again. The tests follow a screen from cell storage and cursor
 * movement through font fitting, scrolling and the reformatted view to the paint plan, and they
 * check limits at both ends. With the default fakes a cell is 8 by 16 pixels, which most expected
 * positions build on.
 */
#include "screen_test_support.h"

#include "foundation/code_page_session.h"
#include "foundation/config_command.h"
#include "platform/clock.h"
#include "reformatter/screen_modifications.h"
#include "script/script_screen_services.h"
#include "session/main_window_port.h"
#include "session/session_values.h"
#include "support/temp_dir.h"
#include "terminal/session_graphic_info.h"
#include "terminal/terminal_screen.h"
#include "session/script_port.h"

#include <gtest/gtest.h>

namespace {

// Shared base of the screen tests. The main window values are global, so they are put back before
// each test and one test's settings do not leak into the next.
class TerminalScreenTest : public ::testing::Test {
protected:
    void SetUp() override { Reset_main_window_values(); }
    // The screen gets plain pointers to the fixture's fakes. It lives in the test body, so it is
    // destroyed before the fakes it points to.
    std::unique_ptr<CTerminalScreen> Make(ScreenNeighbours neighbours = {}) {
        return std::make_unique<CTerminalScreen>(&window, &metrics, &canvas, std::move(neighbours));
    }
    ScopedTerminalConfig config;
    FakeScreenWindow window;
    FakeFontMetrics metrics;
    RecordingCanvas canvas;
};

// Colour index 15 on index 0, the default attribute when no colours are configured.
constexpr DWORD WHITE_ON_BLACK = MakeScreenAttribute(15, 0);

// The constructor alone must leave a usable screen: every cell holds a blank in the default
// attribute and the cursor is at home, before any Resize or Clear.
TEST_F(TerminalScreenTest, FreshScreenIsBlank25By80) {
    auto screen = Make();
    EXPECT_EQ(screen->GetRows(), 25);
    EXPECT_EQ(screen->GetColumns(), 80);
    EXPECT_EQ(screen->GetDefaultAttribute(), WHITE_ON_BLACK);
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(*screen->CellCharAt(r, c), u' ') << r << "," << c;
            ASSERT_EQ(*screen->CellAttrAt(r, c), WHITE_ON_BLACK);
            ASSERT_EQ(screen->CellExtraAt(r, c)[0], 0);
        }
    }
    EXPECT_EQ(screen->GetCursorRow(), 0);
    EXPECT_EQ(screen->GetCursorColumn(), 0);
    EXPECT_EQ(screen->GetFontSize(), 12);
    EXPECT_EQ(screen->GetCellWidth(), 8);
    EXPECT_EQ(screen->GetCellHeight(), 16);
    EXPECT_EQ(screen->GetVisibleRows(), 25);
    EXPECT_EQ(screen->GetVisibleColumns(), 80);
    // 12 points at 96 dots per inch.
    EXPECT_EQ(screen->GetFontDescription().height, -16);
    EXPECT_TRUE(screen->HasFocus());
    EXPECT_FALSE(screen->FilterScrollMessage(0x115, 0, 0));
}

// Configured colours count from one and attribute colours from zero, so 3 and 5 become 2 and 4.
// The attribute must also have reached the cells, not just the getter.
TEST_F(TerminalScreenTest, ConfiguredColoursMakeTheDefaultAttribute) {
    config->VtForeground = 3;  // index 2, green
    config->VtBackground = 5;  // index 4, blue
    auto screen = Make();
    EXPECT_EQ(screen->GetDefaultAttribute(), MakeScreenAttribute(2, 4));
    EXPECT_EQ(*screen->CellAttrAt(10, 10), MakeScreenAttribute(2, 4));
}

TEST_F(TerminalScreenTest, FontFittingByRowsAndColumns) {
    // Fitting divides the client size by the cells and drops the rest: 645 / 80 gives 8, 500 / 25
    // gives 20. Insets widen the font's cell but not the screen's, so 8 + 1 + 1 asks for a font 10
    // wide. A negative height is a character height taken from points, 20 * 120 / 72 = 33, and a
    // positive one is the full cell height. A width of 0 leaves the width to the font.
    struct Case {
        const char* name;
        ScreenRect client;
        bool fit_rows, fit_columns;
        int inset_left, inset_right;
        int font_size, dpi;
        int cell_width, cell_height;
        int font_width, font_height;  // of the description
    } cases[] = {
        {"fit columns: 645 pixels over 80 columns", {0, 0, 645, 400}, false, true, 0, 0, 12, 96, 8, 16, 8, -16},
        {"fit rows: 500 pixels over 25 rows", {0, 0, 640, 500}, true, false, 0, 0, 12, 96, 8, 20, 0, 20},
        {"fit both", {0, 0, 960, 600}, true, true, 0, 0, 12, 96, 12, 24, 12, 24},
        {"fit columns with insets: the font cell is wider", {0, 0, 645, 400}, false, true, 1, 1, 12, 96, 8, 16, 10, -16},
        {"points: 20 at 120 dpi", {0, 0, 640, 400}, false, false, 0, 0, 20, 120, 8, 16, 0, -33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.client = c.client;
        metrics.dpi = c.dpi;
        config->FitRowsToWindow = c.fit_rows;
        config->FitColumnsToWindow = c.fit_columns;
        config->GlyphInsetLeft = static_cast<std::uint8_t>(c.inset_left);
        config->GlyphInsetRight = static_cast<std::uint8_t>(c.inset_right);
        config->ScreenFontSize = static_cast<std::uint8_t>(c.font_size);
        // A new screen for each row, so no fitted size carries over from the row before.
        auto screen = Make();
        screen->ApplyConfiguration(*config);
        EXPECT_EQ(screen->GetCellWidth(), c.cell_width);
        EXPECT_EQ(screen->GetCellHeight(), c.cell_height);
        EXPECT_EQ(screen->GetFontDescription().width, c.font_width);
        EXPECT_EQ(screen->GetFontDescription().height, c.font_height);
        // Fitted faces are the ones whose cells scale: "Courier New" when no face is configured.
        if (c.fit_rows || c.fit_columns) {
            EXPECT_EQ(std::u16string(screen->GetFaceName()), u"Courier New");
        }
    }
}

// Only a change of cell size may resize the window. If setting the same size did so too, a refit
// started by the window itself would come back to it as another resize.
TEST_F(TerminalScreenTest, ANewCellSizeFitsTheWindowToTheScreen) {
    auto screen = Make();
    ASSERT_TRUE(screen->Resize(24, 80));
    // Forget the fits recorded while the screen was set up, so the checks below count only their
    // own.
    window.fits.clear();
    // The same cells (the window's own refit): the window is left alone.
    screen->SetFontSize(screen->GetFontSize());
    EXPECT_TRUE(window.fits.empty());
    // A larger font: the window takes the whole screen and its frame.
    metrics.metrics = ScreenTextMetrics{20, 16, 4, 10, 10, true};
    screen->SetFontSize(15);
    ASSERT_EQ(window.fits.size(), 1u);
    // Two cells are added each way: 10 * 82 = 820 by 20 * 26 = 520 pixels.
    EXPECT_EQ(window.fits[0], std::make_pair(10 * (80 + 2), 20 * (24 + 2)));
    // Fitted to the window, the cells follow it instead.
    window.fits.clear();
    // From here the window's size decides the cell width, so resizing the window to the cells as
    // well would make each depend on the other.
    config->FitColumnsToWindow = 1;
    metrics.metrics = ScreenTextMetrics{16, 13, 3, 8, 8, true};
    screen->SetFontSize(12);
    EXPECT_TRUE(window.fits.empty());
}

// Cells of a variable-pitch font are as wide as the widest capital, here W with 11, not the font's
// maximum of 12. When widths can't be measured, the mean of average and maximum width is used, (7
// + 12) / 2 = 9 after the integer division.
TEST_F(TerminalScreenTest, VariablePitchFontTakesTheWidestCapital) {
    metrics.metrics = ScreenTextMetrics{16, 13, 3, 7, 12, false};
    metrics.widths[u'W'] = 11;
    auto screen = Make();
    EXPECT_EQ(screen->GetCellWidth(), 11);
    EXPECT_EQ(screen->GetDoubleCellWidth(), 22);

    metrics.measurable = false;
    screen->SetFontSize(12);
    EXPECT_EQ(screen->GetCellWidth(), (7 + 12) / 2);
}

// The space left over is split evenly: (500 - 384) / 2 = 58 above and (800 - 640) / 2 = 80 to the
// left. With everything visible, both scroll ranges are 0.
TEST_F(TerminalScreenTest, ScreenSmallerThanTheWindowIsCentred) {
    window.client = {0, 0, 800, 500};
    auto screen = Make();
    screen->SetTerminalSession(true);
    ASSERT_TRUE(screen->Resize(24, 80));
    screen->SetFontSize(12);
    EXPECT_EQ(screen->GetVisibleRows(), 24);
    EXPECT_EQ(screen->GetViewRow(), 0);
    EXPECT_EQ(screen->GetTopMargin(), (500 - 16 * 24) / 2);
    EXPECT_EQ(screen->GetLeftMargin(), (800 - 8 * 80) / 2);
    EXPECT_EQ(window.vertical.maximum, 0);
    EXPECT_EQ(window.horizontal.maximum, 0);

    config->NoScreenCentring = 3;
    // The same font size is set again to have the layout worked out anew with centring off.
    screen->SetFontSize(12);
    EXPECT_EQ(screen->GetTopMargin(), 0);
    EXPECT_EQ(screen->GetLeftMargin(), 0);
}

// 320 pixels show 20 of the 24 rows, so the view origin runs from 0 to 24 - 20 = 4. The scroll bar
// holds the last row index, 23, and the page, 20, which gives the same last position: 23 - 20 + 1
// = 4.
TEST_F(TerminalScreenTest, ScrollingMovesTheViewOriginWithinTheScreen) {
    window.client = {0, 0, 640, 320};  // 20 rows of 16 pixels
    auto screen = Make();
    screen->SetTerminalSession(true);
    ASSERT_TRUE(screen->Resize(24, 80));
    screen->SetFontSize(12);
    ASSERT_EQ(screen->GetVisibleRows(), 20);
    EXPECT_EQ(window.vertical.maximum, 23);
    EXPECT_EQ(window.vertical.page, 20);

    // A distance beyond the end is cut to what is left, and the result says whether the view
    // moved.
    EXPECT_TRUE(screen->ScrollRows(100));
    EXPECT_EQ(screen->GetViewRow(), 4);
    EXPECT_EQ(window.vertical.position, 4);
    const int calls = window.vertical.position_calls;
    // Already at the end: the call returns false and must not touch the scroll bar again.
    EXPECT_FALSE(screen->ScrollRows(100));
    EXPECT_EQ(window.vertical.position_calls, calls);

    screen->ScrollRows(-1);
    ASSERT_EQ(screen->GetViewRow(), 3);
    // Cut at the top as well: 3 - 5 becomes 0.
    EXPECT_TRUE(screen->ScrollRows(-5));
    EXPECT_EQ(screen->GetViewRow(), 0);
    EXPECT_FALSE(screen->ScrollColumns(5));  // all 80 columns are visible
}

// Attached session graphics hold copies of the font handle, view origin and frame. The screen has
// to push every change to them, or they would go on using an old font handle or position.
// Attaching hands over the current font at once.
TEST_F(TerminalScreenTest, ScrollTellsTheSessionGraphicInfo) {
    window.client = {0, 0, 640, 320};
    auto screen = Make();
    CSessionGraphicInfo info;
    screen->AttachSessionGraphics(&info);
    EXPECT_EQ(info.m_hScreenFont, screen->GetFontHandle());
    ASSERT_TRUE(screen->Resize(24, 80));
    screen->ScrollRows(2);
    EXPECT_TRUE(info.m_ViewRow.valid);
    EXPECT_EQ(info.m_ViewRow.value, 2);
    EXPECT_EQ(info.m_ViewColumn.value, 0);

    const ScreenFontHandle before = screen->GetFontHandle();
    // A new size makes a new font, so the handle must differ and the attached copy must follow it.
    screen->SetFontSize(14);
    EXPECT_NE(screen->GetFontHandle(), before);
    EXPECT_EQ(info.m_hScreenFont, screen->GetFontHandle());
    EXPECT_EQ(info.m_FrameRect, screen->GetFrameRect());
    EXPECT_TRUE(info.m_VariablePitchFont.has_value());
    EXPECT_TRUE(info.m_VariablePitchFont->variable_pitch);
}

// With the flag set, 998 is the column two cells before the right edge, 640 - 16 = 624, and 999
// the row one cell above the bottom, 400 - 16 = 384. 499 is still an ordinary column, even though
// it lies outside the screen. Pixels go back to cells by dividing and dropping the rest: 25 / 8 =
// 3 and 33 / 16 = 2.
TEST_F(TerminalScreenTest, ColumnAndRowPositions) {
    auto screen = Make();
    EXPECT_EQ(screen->ColumnToX(998, true), 640 - 2 * 8);
    EXPECT_EQ(screen->ColumnToX(499, true), 499 * 8);
    EXPECT_EQ(screen->RowToY(999, true), 400 - 16);
    EXPECT_EQ(screen->ColumnToX(3, false), 24);
    EXPECT_EQ(screen->ColumnFromX(25), 3);
    EXPECT_EQ(screen->RowFromY(33), 2);
    ScreenRect rect;
    // Row 2, column 3, four cells wide: left 3 * 8 = 24, right 24 + 32 = 56, top 32, bottom 48.
    screen->GetCellRect(&rect, 2, 3, 4);
    EXPECT_EQ(rect, (ScreenRect{24, 32, 56, 48}));
}

// All three accessors return null outside the screen and agree with IsValidCell. Both neighbours
// of each limit are tried, because column 80 must not be taken for the first cell of the next row.
TEST_F(TerminalScreenTest, CellAccessorsAreBoundsChecked) {
    auto screen = Make();
    struct Case {
        int row, column;
        bool valid;
    } cases[] = {{-1, 0, false}, {25, 0, false}, {0, 80, false}, {0, -1, false}, {24, 79, true}, {0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        EXPECT_EQ(screen->IsValidCell(c.row, c.column), c.valid);
        EXPECT_EQ(screen->CellCharAt(c.row, c.column) != nullptr, c.valid);
        EXPECT_EQ(screen->CellExtraAt(c.row, c.column) != nullptr, c.valid);
        EXPECT_EQ(screen->CellAttrAt(c.row, c.column) != nullptr, c.valid);
    }
}

// The character goes into the last column first and the cursor wraps straight after it, not when
// the next character comes.
TEST_F(TerminalScreenTest, PutCellAtTheEndOfARowWraps) {
    auto screen = Make();
    screen->MoveCursor(3, 79);
    screen->PutCell(u'x', WHITE_ON_BLACK);
    EXPECT_EQ(*screen->CellCharAt(3, 79), u'x');
    EXPECT_EQ(screen->GetCursorRow(), 4);
    EXPECT_EQ(screen->GetCursorColumn(), 0);
}

// Writing the bottom right cell scrolls every row but the last. Row 0 (A) goes, B to W move up
// into rows 0 to 21, row 22 becomes blank, and row 23 stays as XXXXXz with the cursor back in its
// first column.
TEST_F(TerminalScreenTest, PutCellOnTheLastCellScrollsAllButTheLastRow) {
    auto screen = Make();
    ASSERT_TRUE(screen->Resize(24, 6));
    screen->Clear();
    for (int r = 0; r < 24; ++r) WriteText(*screen, r, 0, std::string(6, static_cast<char>('A' + r)), WHITE_ON_BLACK);
    screen->MoveCursor(23, 5);
    screen->PutCell(u'z', WHITE_ON_BLACK);

    std::vector<std::string> expected;
    for (int r = 0; r < 22; ++r) expected.push_back(std::string(6, static_cast<char>('B' + r)));
    expected.push_back("      ");
    expected.push_back("XXXXXz");
    EXPECT_EQ(ScreenText(*screen), expected);
    EXPECT_EQ(screen->GetCursorRow(), 23);
    EXPECT_EQ(screen->GetCursorColumn(), 0);
    // The row freed by scrolling also gets the default attribute, not the one of the text that
    // stood there.
    EXPECT_EQ(*screen->CellAttrAt(22, 0), screen->GetDefaultAttribute());
}

// With one row there is nothing above the last row to scroll, and with two rows just a single one.
// The scroll must cope with both and leave the character just written in place.
TEST_F(TerminalScreenTest, PutCellOnTinyScreensKeepsTheCursorInside) {
    for (int rows : {1, 2}) {
        SCOPED_TRACE(rows);
        auto screen = Make();
        ASSERT_TRUE(screen->Resize(rows, 3));
        screen->MoveCursor(rows - 1, 2);
        screen->PutCell(u'q', WHITE_ON_BLACK);
        EXPECT_EQ(screen->GetCursorRow(), rows - 1);
        EXPECT_EQ(screen->GetCursorColumn(), 0);
        EXPECT_EQ(*screen->CellCharAt(rows - 1, 2), u'q');
    }
}

// Moving to the next line from the last row only returns to column 0. MoveCursor cuts positions
// beyond the screen, so 100,300 becomes 24,79.
TEST_F(TerminalScreenTest, CursorNextLineStaysOnTheScreen) {
    auto screen = Make();
    screen->MoveCursor(24, 40);
    screen->CursorNextLine();
    EXPECT_EQ(screen->GetCursorRow(), 24);
    EXPECT_EQ(screen->GetCursorColumn(), 0);
    screen->MoveCursor(100, 300);
    EXPECT_EQ(screen->GetCursorRow(), 24);
    EXPECT_EQ(screen->GetCursorColumn(), 79);
}

// Runs the screen tests under code page 932. The translator is global, so the page found before is
// kept and put back in TearDown, which GoogleTest also calls when an assertion in SetUp fails;
// 1252 stands in when no page was set.
class DoubleByteScreenTest : public TerminalScreenTest {
protected:
    void SetUp() override {
        TerminalScreenTest::SetUp();
        previous_ = g_GlobalTranslator.GetDisplayCodePage();
        ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(932));
        ASSERT_TRUE(g_GlobalTranslator.IsMultiByte());
    }
    void TearDown() override { g_GlobalTranslator.SetDisplayCodePage(previous_ ? previous_ : 1252); }
    DWORD previous_ = 0;
};

// The two bytes 82 A0 make a single character that takes two cells: the character in column 10 and
// a marker in column 11. The cursor therefore moves on by two, and only after the second byte.
TEST_F(DoubleByteScreenTest, LeadAndTrailBytesBecomeAWideCellAndItsMarker) {
    auto screen = Make();
    screen->MoveCursor(0, 10);
    screen->PutChar(0x82, WHITE_ON_BLACK);  // lead byte of Shift-JIS hiragana
    // Nothing is written yet (reading a cell would drop the pending byte).
    EXPECT_EQ(screen->GetPendingLeadByte(), 0x82);
    EXPECT_EQ(screen->GetCursorColumn(), 10);
    screen->PutChar(0xA0, WHITE_ON_BLACK);
    EXPECT_EQ(*screen->CellCharAt(0, 10), u'\u3042');
    EXPECT_EQ(*screen->CellCharAt(0, 11), MARKER_WIDE_RIGHT);
    EXPECT_EQ(screen->GetCursorColumn(), 12);
    // A plain byte is written at once.
    screen->PutChar(u'A', WHITE_ON_BLACK);
    EXPECT_EQ(*screen->CellCharAt(0, 12), u'A');
}

TEST_F(DoubleByteScreenTest, ReadingACellDropsAPendingLeadByte) {
    auto screen = Make();
    screen->PutChar(0x82, WHITE_ON_BLACK);
    EXPECT_EQ(screen->GetPendingLeadByte(), 0x82);
    // The result is not needed; the call itself has the effect under test. That is why other tests
    // must look at the pending byte before they read a cell.
    screen->CellCharAt(0, 0);
    EXPECT_EQ(screen->GetPendingLeadByte(), 0);
}

// The same arrangement for code page 874, where vowel and tone marks share a cell with their base
// character.
class ThaiScreenTest : public TerminalScreenTest {
protected:
    void SetUp() override {
        TerminalScreenTest::SetUp();
        previous_ = g_GlobalTranslator.GetDisplayCodePage();
        ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(874));
        ASSERT_TRUE(g_GlobalTranslator.UsesThai());
    }
    void TearDown() override { g_GlobalTranslator.SetDisplayCodePage(previous_ ? previous_ : 1252); }
    DWORD previous_ = 0;
};

// Four characters come in but only the two base characters stay in the text, so its length matches
// the cells it takes. The marks move to the combining list, which has two places for each base:
// the first base fills both, and the second leaves zeros.
TEST_F(ThaiScreenTest, StatusTextCarriesThaiMarksWithTheirBase) {
    auto screen = Make();
    // KO KAI, SARA II (above), MAI EK (tone), then KHO KHAI alone.
    screen->SetStatusText(u"\u0E01\u0E35\u0E48\u0E02");
    EXPECT_EQ(std::u16string(screen->GetStatusText()), u"\u0E01\u0E02");
    ScreenPaintPlan plan = screen->PlanPaint(window.client);
    ASSERT_TRUE(plan.status.has_value());
    ASSERT_EQ(plan.status->lines.size(), 1u);
    EXPECT_EQ(plan.status->lines[0].combining, (std::u16string{u'\u0E35', u'\u0E48', 0, 0}));
}

// Each row has room for one extra column, so 25 rows of 80 take 25 * 81 = 2025 cells. 24 by 80
// fits in that and keeps the same array; 27 by 132 needs 27 * 133 = 3591 and gets a new one.
// Pointers from GetCharacterArray must therefore not be kept across a Resize.
TEST_F(TerminalScreenTest, ResizeReusesArraysThatAreLargeEnough) {
    auto screen = Make();
    const std::size_t capacity = screen->GetCellCapacity();
    const char16_t* cells = screen->GetCharacterArray();
    EXPECT_EQ(capacity, 25u * 81u);

    EXPECT_TRUE(screen->Resize(24, 80));
    EXPECT_EQ(screen->GetRows(), 24);
    EXPECT_EQ(screen->GetCellCapacity(), capacity);
    EXPECT_EQ(screen->GetCharacterArray(), cells);

    EXPECT_TRUE(screen->Resize(27, 132));
    EXPECT_EQ(screen->GetCellCapacity(), 27u * 133u);
    EXPECT_NE(screen->GetCharacterArray(), cells);
    // The back buffer likewise has one column and one row more than the screen: 8 * 133 by 16 * 28
    // pixels.
    EXPECT_EQ(canvas.width, 8 * 133);
    EXPECT_EQ(canvas.height, 16 * 28);

    const int fills = canvas.fills;
    EXPECT_TRUE(screen->Resize(27, 132));
    EXPECT_EQ(canvas.fills, fills);  // unchanged size: nothing redrawn
}

// A resize that can't get its cells returns false and leaves size, contents and arrays as they
// were. The new arrays must be ready before the old ones are given up.
TEST_F(TerminalScreenTest, FailedResizeKeepsTheScreenItHad) {
    auto screen = Make();
    WriteText(*screen, 24, 70, "LAST ROW", WHITE_ON_BLACK);
    // Allows just the 2025 cells the screen already has, so the 3591 for 27 by 132 are refused.
    SetScreenCellLimitForTesting(25 * 81);
    EXPECT_FALSE(screen->Resize(27, 132));
    // The limit is global; 0 lifts it. This comes before the first ASSERT, which could leave the
    // test early with the limit still set.
    SetScreenCellLimitForTesting(0);
    EXPECT_EQ(screen->GetRows(), 25);
    EXPECT_EQ(screen->GetColumns(), 80);
    ASSERT_NE(screen->CellCharAt(24, 70), nullptr);
    EXPECT_EQ(*screen->CellCharAt(24, 70), u'L');
    screen->MoveCursor(24, 79);
    screen->PutCell(u'!', WHITE_ON_BLACK);  // still safe to write
    EXPECT_EQ(*screen->CellCharAt(24, 79), u'!');
    EXPECT_TRUE(screen->Resize(27, 132));
}

// Sizes outside 1 to 28 rows and 1 to 132 columns are cut, not refused, so Resize still returns
// true. A caller that needs the real size has to read it back.
TEST_F(TerminalScreenTest, ResizeCutsSizesToTheLimits) {
    auto screen = Make();
    struct Case {
        int rows, columns, expected_rows, expected_columns;
    } cases[] = {{100, 500, 28, 132}, {0, 0, 1, 1}, {-3, 80, 1, 80}, {28, 132, 28, 132}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
        EXPECT_TRUE(screen->Resize(c.rows, c.columns));
        EXPECT_EQ(screen->GetRows(), c.expected_rows);
        EXPECT_EQ(screen->GetColumns(), c.expected_columns);
        EXPECT_NE(screen->CellCharAt(c.expected_rows - 1, c.expected_columns - 1), nullptr);
    }
}

// The reformatter's background also counts from one, so 5 gives index 4, held in the second byte
// of the attribute. It has to cover cells that no action writes as well.
TEST_F(TerminalScreenTest, ReformattedBackgroundByteFillsTheUnwrittenCells) {
    auto screen = Make();
    ASSERT_TRUE(screen->Resize(24, 80));
    CScreenModifications modifications(4, 10);
    modifications.m_nBackgroundColour = 5;  // colour index 4
    // One copied region of 1 row by 2 columns, since a container without actions is ignored. Cell
    // 3,9 lies well outside it.
    modifications.AddCopyRegion(0, 0, 0, 0, 1, 2);
    screen->SetReformatScreen(&modifications);
    const DWORD attribute = screen->GetDefaultAttribute();
    EXPECT_EQ((attribute >> 8) & 0xFF, 4u);
    {
        ReformatViewScope bracket(*screen);
        EXPECT_EQ(*screen->CellAttrAt(3, 9), attribute) << "a cell no action wrote";
    }
    screen->SetReformatScreen(nullptr);
}

// The reformatter's 10 points set the real font height, 10 * 96 / 72 = 13, while GetFontSize still
// reports the configured 12. Keeping the two apart lets the screen return to 16 pixels when the
// reformatter is switched off.
TEST_F(TerminalScreenTest, ReformatterFontSizeWins) {
    auto screen = Make();
    CScreenModifications modifications(10, 20, 10);
    modifications.AddCopyRegion(0, 0, 0, 0, 1, 1);
    screen->SetReformatScreen(&modifications);
    EXPECT_EQ(screen->GetFontSize(), 12);
    EXPECT_EQ(screen->GetFontDescription().height, -(10 * 96 / 72));
    screen->SetReformatScreen(nullptr);
    EXPECT_EQ(screen->GetFontDescription().height, -16);
}

// The screen's font asks for the character set of the display code page the
// session uses; a page the catalogue does not list asks for the default set.
TEST_F(TerminalScreenTest, FontDescriptionTakesTheDisplayCodePagesCharacterSet) {
    // The translator is shared by all tests, so its page is kept here and put back at the end.
    const DWORD previous = g_GlobalTranslator.GetDisplayCodePage();
    struct Case {
        DWORD code_page;
        BYTE charset;
    } cases[] = {{932, 128}, {1252, 0}, {874, 222}, {65001, 1}};
    auto screen = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(c.code_page));
        screen->ApplyConfiguration(*config);
        EXPECT_EQ(screen->GetFontDescription().charset, c.charset);
    }
    g_GlobalTranslator.SetDisplayCodePage(previous ? previous : 1252);
}

// TERMCFG.BIN with group 0 command 178 (font size) = 255 once made a
// window, back buffer and glyphs of about 800 MB; the screen's font stays
// within what a screen can show, from the file, the host and the reformatter.
TEST_F(TerminalScreenTest, HugeFontSizesAreCutToWhatAScreenCanShow) {
    test_support::TempDir dir;
    // Built from a list of characters because the first byte is NUL, which would end a string
    // literal.
    const std::string area{'\x00', '\x01', '\xB2', '\xFF'};  // group 0, length 1, command 178
    test_support::WriteFileBytes(dir.file("TERMCFG.BIN"), TerminalConfigFileHeader(area.size()) + area);
    LoadTerminalConfigFile(&*config, dir.file("TERMCFG.BIN").c_str());
    // The loader passes the value on as it is; the cut happens in the screen. Without this check
    // the test could pass because the file was never read.
    ASSERT_EQ(config->ScreenFontSize, 255);

    auto screen = Make();
    screen->ApplyConfiguration(*config);
    EXPECT_EQ(screen->GetFontSize(), SCREEN_FONT_POINTS_MAX);
    EXPECT_EQ(screen->GetFontDescription().height, -(SCREEN_FONT_POINTS_MAX * 96 / 72));

    // The direct setter is cut in the same way. A size within the limit passes unchanged, and 20
    // points give 20 * 96 / 72 = 26 pixels.
    screen->SetFontSize(1000);
    EXPECT_EQ(screen->GetFontSize(), SCREEN_FONT_POINTS_MAX);
    screen->SetFontSize(20);
    EXPECT_EQ(screen->GetFontDescription().height, -(20 * 96 / 72));

    CScreenModifications modifications(10, 20, 65535);
    modifications.AddCopyRegion(0, 0, 0, 0, 1, 1);
    screen->SetReformatScreen(&modifications);
    EXPECT_EQ(screen->GetFontDescription().height, -(SCREEN_FONT_POINTS_MAX * 96 / 72));
    screen->SetReformatScreen(nullptr);
    EXPECT_EQ(screen->GetFontDescription().height, -(20 * 96 / 72));
}

// The reformatted cells take the place of the host's only while a ReformatViewScope is open.
// Outside it, rows, cells and cursor are the host's, so code that reads or writes host data is not
// disturbed by a shown reformat.
TEST_F(TerminalScreenTest, ReformatViewSwapsInTheReformattedCells) {
    auto screen = Make();
    ASSERT_TRUE(screen->Resize(24, 80));
    screen->Clear();
    WriteText(*screen, 2, 5, "ITEM 42345", WHITE_ON_BLACK);
    screen->MoveCursor(2, 7);

    CScreenModifications modifications(4, 12);
    // Copies ten characters from host 2,5 to 1,1 of the 4 by 12 view.
    modifications.AddCopyRegion(2, 5, 1, 1, 1, 10);
    screen->SetReformatScreen(&modifications);

    // Callers outside a bracket see the host screen.
    EXPECT_EQ(screen->GetRows(), 24);
    EXPECT_EQ(*screen->CellCharAt(2, 5), u'I');
    {
        ReformatViewScope bracket(*screen);
        EXPECT_EQ(screen->GetRows(), 4);
        EXPECT_EQ(screen->GetColumns(), 12);
        EXPECT_EQ(ScreenText(*screen), (std::vector<std::string>{
                                           "            ",
                                           " ITEM 42345 ",
                                           "            ",
                                           "            ",
                                       }));
        // The cursor is carried along with the region it stands in: host 2,7 becomes row 2 - 2 + 1
        // = 1 and column 7 - 5 + 1 = 3.
        EXPECT_EQ(screen->GetCursorRow(), 1);
        EXPECT_EQ(screen->GetCursorColumn(), 3);
        {
            // Scopes may nest. Leaving the inner one must not swap the host screen back while the
            // outer one is still open.
            ReformatViewScope nested(*screen);
            EXPECT_EQ(screen->GetRows(), 4);
        }
        EXPECT_EQ(screen->GetRows(), 4);
    }
    EXPECT_EQ(screen->GetRows(), 24);
    EXPECT_EQ(screen->GetCursorRow(), 2);
    EXPECT_FALSE(canvas.alternate);

    // Switching off inside a bracket would strand the host screen: refused.
    {
        ReformatViewScope bracket(*screen);
        screen->SetReformatScreen(nullptr);
        EXPECT_EQ(screen->GetRows(), 4);
    }
    EXPECT_EQ(screen->GetRows(), 24);
    EXPECT_EQ(*screen->CellCharAt(2, 5), u'I');

    // A container without actions counts as none.
    CScreenModifications empty;
    screen->SetReformatScreen(&empty);
    {
        ReformatViewScope bracket(*screen);
        EXPECT_EQ(screen->GetRows(), 24);
    }
}

// The reformatted view has a scroll position of its own. The host cursor in row 20 is shown in row
// 20 - 12 = 8, and with four visible rows the view starts at 8 - 4 / 2 = 6, which is also the last
// possible start, 10 - 4.
TEST_F(TerminalScreenTest, ReformattedViewFollowsItsCursor) {
    window.client = {0, 0, 640, 64};  // four rows
    auto screen = Make();
    ASSERT_TRUE(screen->Resize(24, 80));
    screen->MoveCursor(20, 5);
    CScreenModifications modifications(10, 20);
    modifications.AddCopyRegion(12, 0, 0, 0, 10, 20);  // host rows 12-21 shown as rows 0-9
    screen->SetReformatScreen(&modifications);
    {
        ReformatViewScope bracket(*screen);
        ASSERT_EQ(screen->GetVisibleRows(), 4);
        EXPECT_EQ(screen->GetCursorRow(), 8);
        // Centred on the cursor row once it leaves the first page, at most
        // rows - visible rows.
        EXPECT_EQ(screen->GetViewRow(), 6);
    }
    EXPECT_EQ(screen->GetViewRow(), 0);  // the host view stays where it was
}

// Showing and resuming each restart the timer, so the cursor gets a full blink interval in view.
// Hiding and suspending do not, which the count of two at the end confirms.
TEST_F(TerminalScreenTest, ShowingTheCursorRestartsTheBlinkTimer) {
    auto screen = Make();
    screen->HideCursor();
    EXPECT_FALSE(screen->IsCursorVisible());
    EXPECT_FALSE(screen->IsCursorDrawn());
    const int restarts = window.restart_blinks;
    screen->ShowCursor();
    EXPECT_TRUE(screen->IsCursorDrawn());
    EXPECT_EQ(window.restart_blinks, restarts + 1);

    screen->SuspendCursor();
    EXPECT_FALSE(screen->IsCursorDrawn());
    screen->ResumeCursor();
    EXPECT_TRUE(screen->IsCursorDrawn());
    EXPECT_EQ(window.restart_blinks, restarts + 2);
}

TEST_F(TerminalScreenTest, CursorKindDrivesTheKeyIndicators) {
    config->KeyIndicatorMode = 1;
    auto screen = Make();
    screen->SetShownSession(0, EMULATION_VTHP);
    // A keyboard_mode of -2 is the table's own mark for a kind that leaves the keyboard mode
    // alone; a modifier of -1 means the indicator is hidden.
    struct Case {
        int kind, keyboard_mode, modifier;
    } cases[] = {{1, -2, 0}, {2, -2, 1}, {3, 4, 2}, {5, 1, 4}, {6, 2, -1}, {8, 0, 7}, {9, 1, 0}, {11, -2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // One screen runs through all the cases, so an unchanged mode is whatever the case before
        // left behind.
        const int before = screen->GetStatusSet().GetKeyboardModeState();
        screen->BuildCursorBitmap(c.kind, false);
        EXPECT_EQ(screen->GetCursorKind(), c.kind);
        EXPECT_EQ(screen->GetStatusSet().GetKeyboardModeState(), c.keyboard_mode == -2 ? before : c.keyboard_mode);
        EXPECT_EQ(screen->GetStatusSet().GetModifierState(), c.modifier);
    }
    // Diagnostics hide the modifier indicator.
    Diagnostics_state = 1;
    screen->BuildCursorBitmap(2, true);
    EXPECT_EQ(screen->GetStatusSet().GetModifierState(), -1);
}

// The text is 20 characters long, so on 80 columns its box starts at column 60. Right and bottom
// lie one pixel beyond the cells: 480 + 160 + 1 = 641 and 400 + 1 = 401. A null text removes the
// box and the busy cursor together.
TEST_F(TerminalScreenTest, StatusTextBoxAndBusyCursor) {
    auto screen = Make();
    screen->SetStatusText(u"       X-WAIT       ");
    EXPECT_TRUE(window.busy);
    ASSERT_NE(screen->GetStatusText(), nullptr);
    // Right-aligned on an 80-column view, one line at the bottom.
    EXPECT_EQ(screen->GetStatusRect(), (ScreenRect{60 * 8, 24 * 16, 60 * 8 + 20 * 8 + 1, 25 * 16 + 1}));

    screen->SetStatusText(nullptr);
    EXPECT_FALSE(window.busy);
    EXPECT_EQ(screen->GetStatusText(), nullptr);

    // A control character becomes a blank, which keeps the length. The escape ends before the z,
    // since z is not a hexadecimal digit.
    screen->SetStatusText(u"a\x01z");
    EXPECT_EQ(std::u16string(screen->GetStatusText()), u"a z");
}

// At 1000 ms the hold until 5000 still lies ahead, so the second text does not replace the first.
// At 6000 the hold is over and the same call takes effect. The hold time is global and is cleared
// at both ends of the test.
TEST_F(TerminalScreenTest, StatusTextIsHeldWhileTheHoldTimeLiesAhead) {
    ScopedFakeClock clock;
    clock.clock.now_ms = 1000;
    Status_text_hold_until = 0;
    auto screen = Make();
    screen->SetStatusText(u"first");
    Status_text_hold_until = 5000;
    screen->SetStatusText(u"second");
    EXPECT_EQ(std::u16string(screen->GetStatusText()), u"first");
    clock.clock.now_ms = 6000;
    screen->SetStatusText(u"second");
    EXPECT_EQ(std::u16string(screen->GetStatusText()), u"second");
    Status_text_hold_until = 0;
}

// A step draws with the current phase and then turns it. The first step draws in phase 1 with
// visible colours and leaves 0; the second draws the foreground in the background colour, which
// hides the text, and leaves 1.
TEST_F(TerminalScreenTest, BlinkingCellsAreRedrawnOnEveryBlinkStep) {
    auto screen = Make();
    const DWORD blinking = MakeScreenAttribute(2, 0, SCREEN_ATTR_BLINK);
    screen->MoveCursor(5, 0);
    screen->PutCell(u'B', blinking);
    // Writing a blinking cell sets this marker, and Clear drops it.
    EXPECT_TRUE(screen->GetBlinkMarker());
    canvas.runs.clear();

    screen->OnBlinkTimer();  // drawn while phase 1, then the phase turns
    ASSERT_EQ(canvas.runs.size(), 1u);
    EXPECT_EQ(canvas.runs[0].row, 5);
    EXPECT_EQ(canvas.runs[0].text, u"B");
    EXPECT_NE(canvas.runs[0].foreground, canvas.runs[0].background);
    EXPECT_EQ(screen->GetBlinkPhase(), 0);

    canvas.runs.clear();
    screen->OnBlinkTimer();
    ASSERT_EQ(canvas.runs.size(), 1u);
    EXPECT_EQ(canvas.runs[0].foreground, canvas.runs[0].background);
    EXPECT_EQ(screen->GetBlinkPhase(), 1);

    // Blinking switched off (a hot spot is pressed): nothing happens.
    screen->SetBlinkingEnabled(false);
    canvas.runs.clear();
    screen->OnBlinkTimer();
    EXPECT_TRUE(canvas.runs.empty());
    EXPECT_EQ(screen->GetBlinkPhase(), 1);
}

// The phase is read before the step because the step turns it after drawing. Four steps go through
// both phases twice.
TEST_F(TerminalScreenTest, CursorBlinksInStepWithBlinkingText) {
    auto screen = Make();
    screen->PutCell(u'B', MakeScreenAttribute(2, 0, SCREEN_ATTR_BLINK));
    for (int i = 0; i < 4; ++i) {
        const int phase = screen->GetBlinkPhase();
        screen->OnBlinkTimer();
        EXPECT_EQ(screen->IsCursorDrawn(), phase != 0) << i;
    }
}

// The blink timer rests while the window is in the background: whatever
// phase the last step left, blinking text and the cursor are then shown,
// and renders in between keep the text shown.
TEST_F(TerminalScreenTest, Resting_blink_shows_text_and_cursor_steadily) {
    // One step leaves phase 0 with the text showing and two steps leave phase 1 with it hidden, so
    // both starting points are covered.
    for (int steps = 0; steps < 2; ++steps) {
        SCOPED_TRACE(steps);
        auto screen = Make();
        screen->PutCell(u'B', MakeScreenAttribute(2, 0, SCREEN_ATTR_BLINK));
        for (int i = 0; i < steps + 1; ++i) screen->OnBlinkTimer();
        canvas.runs.clear();
        screen->ShowBlinkSteady();
        ASSERT_FALSE(canvas.runs.empty());
        EXPECT_NE(canvas.runs.back().foreground, canvas.runs.back().background);
        EXPECT_TRUE(screen->IsCursorDrawn());
        canvas.runs.clear();
        // An ordinary render must not fall back to the phase the last step left.
        screen->RenderCells(false, 0, 0, SCREEN_WHOLE, 1, false);
        ASSERT_FALSE(canvas.runs.empty());
        EXPECT_NE(canvas.runs[0].foreground, canvas.runs[0].background);
    }
}

// At two colours the cursor is shown by inverting its cell. A cell already in reverse video is the
// exception, so the plan has to look at the attribute under the cursor each time.
TEST_F(TerminalScreenTest, MonochromeCursorIsInvertedExceptOnReverseVideo) {
    config->MonochromeDisplay = 1;
    window.client = {0, 0, 800, 500};  // room for margins
    auto screen = Make();
    screen->ApplyConfiguration(*config);
    ASSERT_EQ(screen->GetColourDepth(), 2);
    screen->MoveCursor(1, 1);
    ASSERT_TRUE(screen->IsCursorDrawn());
    ScreenPaintPlan plan = screen->PlanPaint(window.client);
    EXPECT_TRUE(plan.cursor);
    EXPECT_TRUE(plan.cursor_inverted);
    EXPECT_EQ(plan.margin_colour, SCREEN_WHITE);

    *screen->CellAttrAt(1, 1) = MakeScreenAttribute(15, 0, SCREEN_ATTR_REVERSE);
    plan = screen->PlanPaint(window.client);
    EXPECT_FALSE(plan.cursor_inverted);
}

// The plan describes the paint without drawing it. The copied area is one column and one row
// larger than the screen, 81 by 25 cells, and the etched edge lies three pixels outside the 640 by
// 384 pixels of the cells themselves.
TEST_F(TerminalScreenTest, PaintPlanCopiesTheViewAndFillsTheMargins) {
    window.client = {0, 0, 800, 500};
    auto screen = Make();
    ASSERT_TRUE(screen->Resize(24, 80));
    // Setting the font size lays the screen out again for 24 rows, so the margins read next belong
    // to the new size.
    screen->SetFontSize(12);
    const int top = screen->GetTopMargin();
    const int left = screen->GetLeftMargin();
    ScreenPaintPlan plan = screen->PlanPaint(window.client);
    EXPECT_EQ(plan.destination, (ScreenRect{left, top, left + 8 * 81, top + 16 * 25}));
    EXPECT_EQ(plan.source_x, 0);
    EXPECT_EQ(plan.source_y, 0);
    EXPECT_EQ(plan.margin_colour, SCREEN_BLACK);
    EXPECT_EQ(plan.margin_fills.size(), 4u);
    EXPECT_TRUE(plan.etched_edge);
    EXPECT_EQ(plan.edge, (ScreenRect{left - 3, top - 3, left + 640 + 3, top + 384 + 3}));

    // A part of the window inside the cell area: copied from the same place
    // of the back buffer, no margins.
    plan = screen->PlanPaint({left + 16, top + 32, left + 40, top + 48});
    EXPECT_EQ(plan.source_x, 16);
    EXPECT_EQ(plan.source_y, 32);
    EXPECT_TRUE(plan.margin_fills.empty());

    // The underline cursor covers the bottom quarter of its cell.
    config->UnderlineCursor = 1;
    screen->MoveCursor(2, 3);
    plan = screen->PlanPaint(window.client);
    ASSERT_TRUE(plan.cursor);
    // A quarter of the 16 pixel cell is 4, so the bar runs from 44 to 48 pixels below the top
    // margin, in column 3.
    EXPECT_EQ(plan.cursor_rect, (ScreenRect{left + 24, top + 32 + 16 - 4, left + 32, top + 48}));
    EXPECT_EQ(plan.cursor_slot, 0);
}

// Besides the cells and the cursor, Clear resets the blink marker and removes the status text.
// Without that, the timer would go on looking for blinking cells on a blank screen.
TEST_F(TerminalScreenTest, ClearBlanksEverythingAndHomesTheCursor) {
    auto screen = Make();
    screen->MoveCursor(3, 4);
    screen->PutCell(u'x', MakeScreenAttribute(1, 0, SCREEN_ATTR_BLINK));
    screen->SetStatusText(u"message");
    screen->Clear();
    EXPECT_EQ(*screen->CellCharAt(3, 4), u' ');
    EXPECT_EQ(*screen->CellAttrAt(3, 4), WHITE_ON_BLACK);
    EXPECT_EQ(screen->GetCursorRow(), 0);
    EXPECT_EQ(screen->GetCursorColumn(), 0);
    EXPECT_FALSE(screen->GetBlinkMarker());
    EXPECT_EQ(screen->GetStatusText(), nullptr);
}

// Window, metrics and canvas may all be null. Cell storage and cursor then work as usual, and
// SetFontSize still reports success.
TEST_F(TerminalScreenTest, WithoutAWindowNothingIsFittedOrDrawn) {
    CTerminalScreen screen(nullptr, nullptr, nullptr);
    EXPECT_EQ(screen.GetRows(), 25);
    EXPECT_EQ(screen.GetColumns(), 80);
    screen.PutCell(u'a', WHITE_ON_BLACK);
    EXPECT_EQ(*screen.CellCharAt(0, 0), u'a');
    EXPECT_TRUE(screen.SetFontSize(10));
}

}  // namespace
