// The view over a host screen larger than the window: following the cursor by
// paging or centring, the fixed view, manual panning, the free cursor, and
// the local keys that drive them.

#include "host_test_support.h"

#include "emulation/ibm5250/ibm5250_services.h"
#include "terminal/local_key_commands.h"

#include <string>

using host_test::HostTest;

namespace {

// Every test here views a 24 x 80 host screen through a window of 20 columns by 8 rows. The
// furthest origin that still shows a full window is therefore row 16, column 60, and these two
// limits recur in the expected values below.
class ViewPanningTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        Current_session = 0;
        set_type(0, EMULATION_5250);
        // 20 columns by 8 rows of the 8 x 16 font over the 24 x 80 host screen.
        window_.client = ScreenRect{0, 0, 20 * 8, 8 * 16};
        // Setting the font size to the value it already has makes the screen work out its visible
        // rows and columns again for the new client rectangle. The two asserts stop a test whose
        // expected numbers would not fit the view.
        screen_->SetFontSize(screen_->GetFontSize());
        ASSERT_EQ(20, screen_->GetVisibleColumns());
        ASSERT_EQ(8, screen_->GetVisibleRows());
    }
    void cursor(int row, int column) {
        Screen5250_table[0]->cursor_row = static_cast<SHORT>(row);
        Screen5250_table[0]->cursor_column = static_cast<SHORT>(column);
    }
    // The view origin lives in two places, the View_top and View_left globals and the screen
    // object. Both are set here so that a test starts with them in agreement; several tests then
    // check that panning changes both.
    void view(int top, int left) {
        View_top = top;
        View_left = left;
        SetViewOrigin(top, left);
    }
};

struct PlacementCase {
    const char* name;
    int columns_mode;
    int column_step;
    bool column_auto;
    // Stored in the configuration as a byte, so a negative offset is written in two's complement:
    // 0xFB stands for -5. A positive offset puts the cursor that many columns from the left of the
    // view, a negative one that many from the right.
    int column_offset;
    int cursor_column;
    int expected_left;
    // Defaults to true, so only the one row whose cursor ends up outside the view has to name it.
    bool cursor_shown = true;
};

TEST_F(ViewPanningTest, ColumnsFollowTheCursorByPagingOrCentring) {
    // Paging rounds the cursor column down to a multiple of the step, and step 0 means the window
    // width: 45 gives 40 with steps of 20 or 8, but 42 with step 7. Auto centring puts column 30
    // at 30 - 13 = 17. Results are held within 0 to 60, so 9 - 13 becomes 0 and 75 - 13 becomes
    // 60. Offset 5 at column 79 gives 79 - 20 - 5 = 54, a view that ends at column 73.
    const PlacementCase cases[] = {
        {"paging, column 45", 3, 0, false, 0, 45, 40},
        {"paging, last column", 3, 0, false, 0, 79, 60},
        {"paging, step 8", 3, 8, false, 0, 45, 40},
        {"paging, step 7", 3, 7, false, 0, 45, 42},
        {"paging below the step in mode 1", 1, 0, false, 0, 12, 0},
        {"auto centring, column 30", 0, 0, true, 0, 30, 17},
        {"auto centring near the left", 0, 0, true, 0, 9, 0},
        {"auto centring near the right", 0, 0, true, 0, 75, 60},
        {"offset 5", 0, 0, false, 5, 30, 25},
        {"negative offset", 0, 0, false, 0xFB, 40, 25},  // 40 + 5 - 20
        // Near the right edge a positive offset counts from the window's right
        // side as configured, which leaves such a cursor beyond the view.
        {"offset near the right edge", 0, 0, false, 5, 79, 54, false},
        {"negative offset near the right edge", 0, 0, false, 0xFB, 79, 60},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->PanColumnsMode = static_cast<BYTE>(c.columns_mode);
        pConfig->PanColumnStep = static_cast<BYTE>(c.column_step);
        pConfig->CursorColumnAuto = c.column_auto;
        pConfig->CursorColumnOffset = static_cast<BYTE>(c.column_offset);
        cursor(0, c.cursor_column);
        // Cleared for each case so that the 1 expected below comes from this move. The flag is
        // expected even when the view stays put: the cases with offset 5 and with the negative
        // offset after it both end at column 25.
        Redisplay_needed = 0;
        Move_screen_to_cursor();
        EXPECT_EQ(c.expected_left, View_left);
        EXPECT_EQ(c.expected_left, screen_->GetViewColumn());
        EXPECT_EQ(1, Redisplay_needed);
        EXPECT_EQ(c.cursor_shown, Cursor_in_view());
    }
}

TEST_F(ViewPanningTest, RowsFollowTheCursorByPagingOrOffset) {
    struct Case {
        const char* name;
        int rows_mode;
        int row_step;
        bool row_auto;
        int row_offset;
        int cursor_row;
        int expected_top;
    };
    // Rows follow the same arithmetic with a window height of 8. Paging takes row 13 to 8 and row
    // 23 to 16. Offset 2 gives 13 - 2 = 11, while offset 0 at row 23 would start the view at 23
    // and is held at 16.
    const Case cases[] = {
        {"paging, row 13", 3, 0, false, 0, 13, 8},
        {"paging, last row", 3, 0, false, 0, 23, 16},
        {"paging below the step in mode 2", 2, 0, false, 0, 5, 0},
        {"auto, row 13", 0, 0, true, 0, 13, 7},  // 13 - 8 * 3 / 4
        {"offset 2, row 13", 0, 0, false, 2, 13, 11},
        {"offset past the last row", 0, 0, false, 0, 23, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->PanRowsMode = static_cast<BYTE>(c.rows_mode);
        pConfig->PanRowStep = static_cast<BYTE>(c.row_step);
        pConfig->CursorRowAuto = c.row_auto;
        pConfig->CursorRowOffset = static_cast<BYTE>(c.row_offset);
        cursor(c.cursor_row, 0);
        Move_screen_to_cursor();
        EXPECT_EQ(c.expected_top, View_top);
        EXPECT_EQ(c.expected_top, screen_->GetViewRow());
    }
}

TEST_F(ViewPanningTest, FixedViewStaysWhateverTheCursorAndPreferredViewHoldsItsCursor) {
    pConfig->ViewFixed = 1;
    // The fixed position is configured counting from 1 and the view origin counts from 0, so row
    // 3, column 5 becomes 2 and 4. The preferred view further down is converted the same way.
    pConfig->ViewFixedRow = 3;
    pConfig->ViewFixedColumn = 5;
    // The first two positions lie outside the fixed view, which covers rows 2-9 and columns 4-23.
    // Cursor_needs_pan must still answer false, or the cursor would pull the view away.
    for (const auto& [row, column] : {std::pair{0, 0}, std::pair{23, 79}, std::pair{10, 40}}) {
        cursor(row, column);
        Move_screen_to_cursor();
        EXPECT_EQ(2, View_top);
        EXPECT_EQ(4, View_left);
        EXPECT_FALSE(Cursor_needs_pan());
    }
    pConfig->ViewFixed = 0;
    pConfig->PreferredViewOn = 1;
    pConfig->PreferredViewRow = 11;
    pConfig->PreferredViewColumn = 31;
    pConfig->PanColumnsMode = 3;
    pConfig->PanRowsMode = 3;
    cursor(12, 45);  // inside rows 10-17, columns 30-49
    Move_screen_to_cursor();
    EXPECT_EQ(10, View_top);
    EXPECT_EQ(30, View_left);
    // Column 55 is beyond the preferred view's last column, 49, so both directions go back to
    // paging: row 12 rounds down to 8 and column 55 to 40, although the row alone would still have
    // fitted.
    cursor(12, 55);  // outside: paging again
    Move_screen_to_cursor();
    EXPECT_EQ(8, View_top);
    EXPECT_EQ(40, View_left);
}

TEST_F(ViewPanningTest, CursorNeedsPanNearEitherEdge) {
    struct Case {
        const char* name;
        int columns_mode;
        int left_margin;
        int right_margin;
        int view_left;
        int cursor_column;
        bool expected;
        // Cursor_needs_pan is more than a query. In mode 1, with the cursor inside the first
        // window and the view further right, it also sets View_left back to 0, so the column is
        // checked after the call.
        int left_after;
    };
    // With the view at 20 the window shows columns 20-39. A left margin of 2 covers 20 and 21, a
    // right margin of 2 covers 38 and 39, and a cursor in either asks for a pan. For the margin of
    // 200, 20 - 200 kept in eight bits would be 76, and column 60 would wrongly count as inside
    // it.
    const Case cases[] = {
        {"well inside", 0, 2, 2, 20, 30, false, 20},
        {"inside the left margin", 0, 2, 0, 20, 21, true, 20},
        {"inside the right margin", 0, 0, 2, 20, 38, true, 20},
        {"past the right edge", 0, 0, 0, 20, 40, true, 20},
        // A wide right margin pans as soon as the cursor moves; it must not
        // wrap round to a small number and stop the panning.
        {"right margin 200", 0, 0, 200, 0, 60, true, 0},
        {"paging mode never pans here", 3, 0, 0, 0, 60, false, 0},
        {"mode 1, cursor in the first window", 1, 0, 0, 20, 5, true, 0},
        {"mode 1, view already at 0", 1, 0, 0, 0, 5, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->PanColumnsMode = static_cast<BYTE>(c.columns_mode);
        pConfig->PanColumnMargin = static_cast<BYTE>(c.left_margin);
        pConfig->PanRightColumnMargin = static_cast<BYTE>(c.right_margin);
        view(0, c.view_left);
        cursor(0, c.cursor_column);
        EXPECT_EQ(c.expected, Cursor_needs_pan());
        EXPECT_EQ(c.left_after, View_left);
    }
}

TEST_F(ViewPanningTest, ManualPanStopsAtTheLastFullWindow) {
    struct Case {
        const char* name;
        // The case names give the pan keys: 0x9D00 right, 0x9B00 left, 0x9800 up and 0xA000 down.
        // They differ from the plain arrow codes used in the later tests, such as 0x4D00 for
        // right.
        WORD key;
        int column_step;
        int row_step;
        int top;
        int left;
        int expected_top;
        int expected_left;
    };
    // A step of 0 means a whole window, and a larger step is cut to the window: 30 columns become
    // 20. The target is then held between 0 and the last full window, so 55 + 20 = 75 ends at 60,
    // 15 - 20 ends at 0, and row 12 + 8 = 20 ends at 16.
    const Case cases[] = {
        {"right from 55 ends at 60, not 75", 0x9D00, 0, 0, 0, 55, 0, 60},
        {"right by a step of 5", 0x9D00, 5, 0, 0, 30, 0, 35},
        {"a step wider than the window is the window", 0x9D00, 30, 0, 0, 0, 0, 20},
        {"left below the step goes to 0", 0x9B00, 0, 0, 0, 15, 0, 0},
        {"left by a step", 0x9B00, 0, 0, 0, 45, 0, 25},
        {"up below the step goes to 0", 0x9800, 0, 0, 5, 0, 0, 0},
        {"down by a step of 3", 0xA000, 0, 3, 4, 0, 7, 0},
        {"down stops at the last window", 0xA000, 0, 0, 12, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->ManualPanColumnStep = static_cast<BYTE>(c.column_step);
        pConfig->ManualPanRowStep = static_cast<BYTE>(c.row_step);
        // Switched off before each key, so that the check after the call shows that the pan key
        // itself turns the mode on.
        Pan_mode = false;
        view(c.top, c.left);
        Pan_view_key(c.key);
        EXPECT_TRUE(Pan_mode);
        EXPECT_EQ(c.expected_top, View_top);
        EXPECT_EQ(c.expected_left, View_left);
        EXPECT_EQ(c.expected_top, screen_->GetViewRow());
        EXPECT_EQ(c.expected_left, screen_->GetViewColumn());
    }
}

TEST_F(ViewPanningTest, FreeCursorWrapsAndTheViewFollowsIt) {
    struct Case {
        const char* name;
        WORD key;
        int row;
        int column;
        int expected_row;
        int expected_column;
    };
    // Wrapping stays within the row or column: right from row 5, column 79 goes to column 0 of row
    // 5, not of row 6. The view starts at 0, 0 in each case, so a cursor sent to row 23 or column
    // 79 is visible only if the view followed it.
    const Case cases[] = {
        {"up from row 0", 0x4800, 0, 10, 23, 10},
        {"down from the last row", 0x5000, 23, 10, 0, 10},
        {"left from column 0", 0x4B00, 5, 0, 5, 79},
        {"right from the last column", 0x4D00, 5, 79, 5, 0},
        {"right inside the row", 0x4D00, 5, 40, 5, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Free_cursor_mode = true;
        Pan_mode = false;
        cursor(c.row, c.column);
        view(0, 0);
        ASSERT_TRUE(Pan_with_arrow_key(c.key));
        EXPECT_EQ(c.expected_row, Screen5250_table[0]->cursor_row);
        EXPECT_EQ(c.expected_column, Screen5250_table[0]->cursor_column);
        EXPECT_TRUE(Cursor_in_view());
    }
    // Free cursor mode is still on here, so the refusal is due to the key: a character is not an
    // arrow and is left for others to handle.
    EXPECT_FALSE(Pan_with_arrow_key('a'));
}

TEST_F(ViewPanningTest, ArrowsInPanModeMoveTheViewNotTheCursor) {
    cursor(3, 3);
    view(0, 55);
    Pan_mode = true;
    // The arrows obey the same limits and steps as the pan keys: right from 55 stops at 60, left
    // goes back a full window to 40, and down moves the top from 0 to 8. The cursor at 3, 3 has by
    // then left the view and must not be moved.
    ASSERT_TRUE(Pan_with_arrow_key(0x4D00));
    EXPECT_EQ(60, View_left);
    ASSERT_TRUE(Pan_with_arrow_key(0x4B00));
    EXPECT_EQ(40, View_left);
    ASSERT_TRUE(Pan_with_arrow_key(0x5000));
    EXPECT_EQ(8, View_top);
    EXPECT_EQ(3, Screen5250_table[0]->cursor_row);
    EXPECT_EQ(3, Screen5250_table[0]->cursor_column);
}

// A redraw while the user pans keeps the panned view even with the cursor
// out of it; once pan mode ends the next redraw brings the cursor back.
TEST_F(ViewPanningTest, ARedrawKeepsAPannedViewUntilPanModeEnds) {
    connect(0, 0);
    cursor(2, 79);
    // Column 79 is the last one visible from origin 60. One pan to the left shows columns 40-59
    // and so puts the cursor out of view, which is the state the redraw has to respect.
    view(0, 60);
    Host_screen_changed = 0;
    ASSERT_TRUE(Process_keystroke(0x2C00));
    ASSERT_TRUE(Pan_mode);
    ASSERT_TRUE(Pan_with_arrow_key(0x4B00));
    ASSERT_EQ(40, View_left);
    ASSERT_FALSE(Cursor_in_view());
    Display_screen(false);
    EXPECT_EQ(40, View_left);
    EXPECT_EQ(40, screen_->GetViewColumn());
    ASSERT_TRUE(Process_keystroke(0x2C00));
    EXPECT_FALSE(Pan_mode);
    Display_screen(false);
    EXPECT_TRUE(Cursor_in_view());
    EXPECT_EQ(screen_->GetViewColumn(), View_left);
}

TEST_F(ViewPanningTest, ModeTogglesAndTheirKeys) {
    pConfig->LocalKeysEnabled = 1;
    cursor(2, 70);
    view(0, 0);
    // The pan-mode key stops the following; pressed again the view returns to the cursor.
    ASSERT_TRUE(Process_keystroke(0x2C00));
    EXPECT_TRUE(Pan_mode);
    ASSERT_TRUE(Process_keystroke(0x2C00));
    EXPECT_FALSE(Pan_mode);
    EXPECT_TRUE(Cursor_in_view());

    // Without the local keys the key goes on to the session.
    pConfig->LocalKeysEnabled = 0;
    // A false result means that the keystroke was not consumed here. The view and the modes are
    // handled locally only when the call returns true.
    EXPECT_FALSE(Process_keystroke(0x2C00));
    EXPECT_FALSE(Process_keystroke(0x9D00));
    pConfig->LocalKeysEnabled = 1;

    // The free-cursor key needs the host cursor keys (or the mode already on).
    pConfig->HostCursorKeys = 0;
    EXPECT_FALSE(Process_keystroke(0x2100));
    EXPECT_FALSE(Free_cursor_mode);
    pConfig->HostCursorKeys = 1;
    // Regression: the emulations' cursor-move mode stayed off whatever the
    // key did, so the host cursor never followed a click or a script.
    ASSERT_TRUE(Process_keystroke(0x2100));
    EXPECT_TRUE(Free_cursor_mode);
    EXPECT_TRUE(Cursor_move_mode);
    ASSERT_TRUE(Process_keystroke(0x2100));
    EXPECT_FALSE(Free_cursor_mode);
    EXPECT_FALSE(Cursor_move_mode);

    // Leaving pan mode through the free-cursor key puts the cursor in the view.
    view(0, 0);
    // Here the cursor comes to the view, not the other way round. From 2, 70 it is placed at 4,
    // 10, the middle of the 8 x 20 window at origin 0, 0. Pan mode ends in the same call, and the
    // two cursor modes go on together.
    Pan_mode = true;
    cursor(2, 70);
    Toggle_free_cursor_mode();
    EXPECT_FALSE(Pan_mode);
    EXPECT_TRUE(Free_cursor_mode);
    EXPECT_TRUE(Cursor_move_mode);
    EXPECT_EQ(4, Screen5250_table[0]->cursor_row);
    EXPECT_EQ(10, Screen5250_table[0]->cursor_column);
}

TEST_F(ViewPanningTest, ArrowKeysReachTheHostUnlessAModeIsOn) {
    pConfig->LocalKeysEnabled = 1;
    Screen5250_table[0]->field_count = 1;
    // One input field is enough for the arrows to belong to the host, so the first arrow below is
    // not consumed and the view stays at 0.
    Screen5250_table[0]->fields[0] = Field5250{4, 10, 20, {}};
    view(0, 0);
    EXPECT_FALSE(Process_keystroke(0x4D00));
    EXPECT_EQ(0, View_left);

    ASSERT_TRUE(Process_keystroke(0x9D00));  // the pan key enters pan mode
    EXPECT_EQ(20, View_left);
    ASSERT_TRUE(Process_keystroke(0x4D00));
    EXPECT_EQ(40, View_left);
    ASSERT_TRUE(Process_keystroke(0x4B00));
    EXPECT_EQ(20, View_left);

    // A 5250 screen without input fields pans with the arrows; a fixed view
    // swallows them.
    Pan_mode = false;
    Screen5250_table[0]->field_count = 0;
    ASSERT_TRUE(Process_keystroke(0x4D00));
    EXPECT_EQ(40, View_left);
    Pan_mode = false;
    pConfig->ViewFixed = 1;
    // The result is true although nothing moves. The key counts as handled, so it does not reach
    // the host either.
    ASSERT_TRUE(Process_keystroke(0x4D00));
    EXPECT_EQ(40, View_left);
}

TEST_F(ViewPanningTest, PanKeysGoToAVtSession) {
    set_type(1, EMULATION_VTHP);
    Current_session = 1;
    // The local keys are enabled on purpose: both refusals then come from the type of the current
    // session and not from the setting.
    pConfig->LocalKeysEnabled = 1;
    EXPECT_FALSE(Process_keystroke(0x9D00));
    EXPECT_FALSE(Process_keystroke(0x4D00));  // no mode: the host has the arrows
}

}  // namespace
