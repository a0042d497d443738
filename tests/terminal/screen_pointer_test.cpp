// Hot spots, the screen object's clicks and drag panning: hot spots found in
// host rows (a table of rows and clicked columns), what a double click
// sends, the highlight and its end after the double-click time, and drags
// measured in pixels and pan steps.
#include "core_test_support.h"
#include "screen_test_support.h"

#include "platform/clock.h"
#include "platform/deadlines.h"
#include "session/emulation_port.h"
#include "terminal/host_services.h"
#include "terminal/pending_input.h"
#include "terminal/screen_hot_spot.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using core_test::CoreTest;

// One char becomes one UTF-16 unit without any code page, which is enough for the ASCII rows used
// here.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Needs a zero terminator and keeps the low byte of each unit, so it suits ASCII text only.
std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// The queued input as lines: "key 3D00 type 2" or "text 12 type 4".
std::vector<std::string> queued() {
    std::vector<std::string> lines;
    // Walks the list from its head and removes nothing, so a case that needs an empty queue has to
    // flush it first.
    for (const PendingInputEntry* e = Pending_input_queue().head; e; e = e->next) {
        // An entry with data is text; one without is a single key code.
        if (e->data) {
            // The entry's length bounds the string, so the data need not end in a zero. Only the
            // low four bits of type_flags are shown, so higher bits do not affect a comparison.
            lines.push_back("text " + std::string(reinterpret_cast<const char*>(e->data), e->length) + " type " +
                            std::to_string(e->type_flags & 0x0F));
        } else {
            char line[32];
            std::snprintf(line, sizeof line, "key %04X type %d", e->key, e->type_flags & 0x0F);
            lines.push_back(line);
        }
    }
    return lines;
}

// The row as an exact-size heap copy, so a read past its end is seen by the
// address sanitizer.
std::unique_ptr<char16_t[]> exact_row(const std::string& text) {
    // One unit more than the text for the terminator and nothing behind it, so the first unit past
    // the terminator is already outside the allocation.
    auto row = std::make_unique<char16_t[]>(text.size() + 1);
    // The cast keeps a char above 0x7F from being sign-extended into the 16-bit unit.
    for (std::size_t i = 0; i < text.size(); ++i) row[i] = static_cast<unsigned char>(text[i]);
    row[text.size()] = 0;
    return row;
}

class HotSpotTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Session 0 becomes a 5250 session and session 1 a VT session, so a case picks its
        // emulation by setting Current_session.
        make_sessions(2);
        set_type(0, EMULATION_5250);
        set_type(1, EMULATION_VTHP);
        Current_session = 0;
        // The three switches start on, and a case turns off those it wants to see without effect.
        pConfig->HotSpotMenuNumbers = 1;
        pConfig->HotSpotFunctionKeys = 1;
        pConfig->KeyNamesInBrackets = 1;
    }
};

// The kinds in the table are 1 for a menu number, 2 for a function key, 3 and 4 for the same two
// in brackets, 5 for Enter, 6 for Page Up and 7 for Page Down.
struct DetectCase {
    const char* name;
    const char* row;
    int column;
    bool brackets;
    bool vthp;
    int kind;        // 0: no hot spot
    // Columns count from 0 and the length covers the whole highlighted part, brackets included,
    // while the text holds only the part kept from it, such as "3" for F3=Exit.
    int start;
    int length;
    const char* text;
};

TEST_F(HotSpotTest, FindsTheHotSpotUnderTheClickedColumn) {
    // In the menu row the digit 1 is at column 2 and "1. Work with objects" has 20 characters, so
    // the spot covers columns 2 to 21. Three blanks follow at 22 to 24, which is why column 23
    // finds nothing, and the second item covers 25 to 31.
    const DetectCase cases[] = {
        {"menu row clicked on objects: from the digit to the three blanks", "  1. Work with objects   2. Exit", 17,
         true, false, 1, 2, 20, "1"},
        {"second menu item to the row's end", "  1. Work with objects   2. Exit", 30, true, false, 1, 25, 7, "2"},
        {"the blanks between two items", "  1. Work with objects   2. Exit", 23, true, false, 0, 0, 0, ""},
        {"F3=Exit clicked on its text", "F3=Exit  F12=Cancel", 4, true, false, 2, 0, 7, "3"},
        {"F3=Exit clicked on the F", "F3=Exit  F12=Cancel", 0, true, false, 2, 0, 7, "3"},
        {"F12=Cancel", "F3=Exit  F12=Cancel", 13, true, false, 2, 9, 10, "12"},
        {"F25=More is no function key", " F25=More", 5, true, false, 0, 0, 0, ""},
        {"F21 on a VT session is none", " F21=X", 3, true, true, 0, 0, 0, ""},
        {"F21 on a 5250 session", " F21=X", 3, true, false, 2, 1, 5, "21"},
        {"F20 on a VT session", " F20=X", 3, true, true, 2, 1, 5, "20"},
        {"[Enter] in brackets", "[Enter]", 3, true, false, 5, 0, 7, "Enter"},
        {"[Enter] after a blank, clicked on the bracket", " [Enter]", 1, true, false, 5, 1, 7, "Enter"},
        {"[Enter] without bracket names", "[Enter]", 3, false, false, 0, 0, 0, ""},
        {"12.Next without the blank is no menu number", " 12.Next", 3, true, false, 0, 0, 0, ""},
        {"[12.Next] in brackets", "[12.Next]", 3, true, false, 3, 0, 9, "12"},
        {"[4. Show] with a blank after the full stop", "[4. Show]", 6, true, false, 3, 0, 9, "4"},
        {"[F5 Refresh]", "[F5 Refresh]", 6, true, false, 4, 0, 12, "5"},
        {"[Page Up]", "x [Page Up]", 5, true, false, 6, 2, 9, "Page U"},
        {"[Page Down]", "[Page Down] y", 8, true, false, 7, 0, 11, "Page D"},
        {"12. Display orders", "12. Display orders", 6, true, false, 1, 0, 18, "12"},
        {"1.  two blanks after the full stop", " 1.  Work", 6, true, false, 0, 0, 0, ""},
        {"opening bracket in the last column", "  1. Go [", 8, true, false, 1, 2, 7, "1"},
        {"opening bracket in the last but one column", "x [E", 3, true, false, 0, 0, 0, ""},
        {"digit run of 24 cut to 20", "123456789012345678901234. Item", 27, true, false, 1, 0, 30,
         "12345678901234567890"},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because a case without bracket names would otherwise affect
        // those after it.
        pConfig->KeyNamesInBrackets = c.brackets;
        Current_session = c.vthp ? 1 : 0;
        ScreenHotSpot spot;
        // Marker values behind the text buffer: text written too far would change them. The row
        // with 24 digits puts this to the test, as only 20 of them may be kept.
        const ScreenRect untouched{1, 2, 3, 4};
        spot.m_rcHotSpot = untouched;
        auto row = exact_row(c.row);
        HotSpotColumns found{-1, -1};
        const bool hit = spot.Detect(&found, row.get(), c.column);
        ASSERT_EQ(hit, c.kind != 0);
        // The text kept never spills into the fields after it.
        EXPECT_EQ(spot.m_rcHotSpot.left, untouched.left);
        EXPECT_EQ(spot.m_rcHotSpot.bottom, untouched.bottom);
        // Without a hit the kind, columns and text have no expected values, so the rest of the row
        // is not compared.
        if (!hit) continue;
        EXPECT_EQ(spot.m_nKind, c.kind);
        EXPECT_EQ(found.start, c.start);
        EXPECT_EQ(found.length, c.length);
        EXPECT_EQ(narrow(spot.m_szText), c.text);
    }
}

// Bracket names alone are enough for [Enter], but a bracketed function key such as [F3 Exit] also
// needs the function key switch. The host cursor option acts on the VT session only.
TEST_F(HotSpotTest, SwitchesSelectTheKindsAndAllOffFindsNothing) {
    struct Case {
        const char* name;
        bool menus, keys, brackets, vt_host_cursor, vthp;
        const char* row;
        int column;
        bool found;
    } cases[] = {
        {"all off", false, false, false, false, false, "  1. Work", 5, false},
        {"menu numbers off", false, true, true, false, false, "  1. Work", 5, false},
        {"function keys off", true, false, true, false, false, "F3=Exit", 4, false},
        {"only brackets: [Enter]", false, false, true, false, false, "[Enter]", 2, true},
        {"only brackets: [F3 Exit] needs function keys", false, false, true, false, false, "[F3 Exit]", 2, false},
        {"VT host cursor option turns them off", true, true, true, true, true, "F3=Exit", 4, false},
        {"the VT option leaves 5250 sessions", true, true, true, true, false, "F3=Exit", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->HotSpotMenuNumbers = c.menus;
        pConfig->HotSpotFunctionKeys = c.keys;
        pConfig->KeyNamesInBrackets = c.brackets;
        pConfig->VtHostCursorOption = c.vt_host_cursor;
        Current_session = c.vthp ? 1 : 0;
        const std::u16string row = wide(c.row);
        HotSpotColumns found;
        // Goes through the free function, which works on the shared Hot_spot() object, rather than
        // through a local ScreenHotSpot as the table test before does.
        EXPECT_EQ(Detect_hot_spot(&found, row.c_str(), c.column), c.found);
    }
}

// Menu numbers are queued as text of type 4, keys as codes of type 2. The function key codes rise
// by 0x100 with the key number within F13 to F24: eleven steps lead from 5600 to 6100.
TEST_F(HotSpotTest, FireSendsWhatTheHotSpotStandsFor) {
    struct Case {
        const char* name;
        const char* row;
        int column;
        std::vector<std::string> sent;
    } cases[] = {
        {"menu number as typed text", "  1. Work with objects   2. Exit", 17, {"text 1 type 4"}},
        {"bracketed menu number", "[12.Next]", 3, {"text 12 type 4"}},
        {"F3", "F3=Exit", 4, {"key 3D00 type 2"}},
        {"F13", "F13=Repeat", 4, {"key 5600 type 2"}},
        {"F24 in brackets", "[F24 More]", 4, {"key 6100 type 2"}},
        {"Enter", "[Enter]", 2, {"key 000D type 2"}},
        {"Page Up", "[Page Up]", 2, {"key 4900 type 2"}},
        {"Page Down", "[Page Down]", 2, {"key 5100 type 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the case before queued, so that the comparison sees one hot spot's input
        // only.
        Flush_pending_keys();
        const std::u16string row = wide(c.row);
        HotSpotColumns found;
        // Detection leaves its result in the shared Hot_spot() object, and Fire_hot_spot takes it
        // from there, so the two calls belong together in this order.
        ASSERT_TRUE(Detect_hot_spot(&found, row.c_str(), c.column));
        EXPECT_TRUE(Fire_hot_spot());
        EXPECT_EQ(queued(), c.sent);
        // Fired once: nothing is left to fire.
        EXPECT_FALSE(Fire_hot_spot());
        EXPECT_EQ(Hot_spot().m_nKind, 0);
    }
}

TEST_F(HotSpotTest, RandomRowsStayInsideTheRow) {
    // The fixed seed gives the same rows in each run, so a failure can be repeated.
    std::mt19937 random(4711);
    // Made of the characters that hot spots consist of, so that random rows come close to matching
    // far more often than arbitrary letters would.
    const char alphabet[] = " F[]1234567890.=EnterPage UDx";
    for (int round = 0; round < 4000; ++round) {
        const int length = 1 + static_cast<int>(random() % 40);
        std::string text;
        // The - 1 leaves out the terminator of the array, which would otherwise end a row early.
        for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        auto row = exact_row(text);
        // Ranges from -1 to length, so one column on either side of the row is tried as well.
        const int column = static_cast<int>(random() % (length + 2)) - 1;
        HotSpotColumns found{-1, -1};
        ScreenHotSpot spot;
        if (!spot.Detect(&found, row.get(), column)) continue;
        ASSERT_GE(found.start, 0) << text;
        ASSERT_GT(found.length, 0) << text;
        // The end is exclusive: a spot that reaches the last column gives exactly length.
        ASSERT_LE(found.start + found.length, length) << text;
        ASSERT_LE(found.start, column) << text;
        ASSERT_LE(std::char_traits<char16_t>::length(spot.m_szText), 20u);
        ASSERT_GE(spot.m_nKind, 1);
        ASSERT_LE(spot.m_nKind, 7);
    }
}

// ---- The screen object's clicks

class ScreenClickTest : public HotSpotTest {
protected:
    void SetUp() override {
        HotSpotTest::SetUp();
        window.client = ScreenRect{0, 0, 640, 400};
        // The screen is given the addresses of window, metrics and canvas. They are declared
        // before it in the fixture, so they outlive it.
        screen = std::make_unique<CTerminalScreen>(&window, &metrics, &canvas);
        screen->SetTerminalSession(true);
        SetTerminalScreen(screen.get());
        // Starts from a copy of the session's port, so only the two cursor handlers are replaced
        // and the other entries stay as they were.
        EmulationPort port = Session_emulation(0);
        port.Move_cursor = [](int index, int row, int column) { core_test::record("move %d %d,%d", index, row, column); };
        port.Cursor_in_input_field = [](int) { return in_field; };
        Bind_emulation_port(EMULATION_5250, port);
        Flush_pending_keys();
    }
    void TearDown() override {
        // Takes the screen out of the shared pointer before it is destroyed.
        SetTerminalScreen(nullptr);
        screen.reset();
        HotSpotTest::TearDown();
    }
    // Client pixels of the middle of a cell.
    std::intptr_t at(int row, int column) {
        // Half a cell is added so that the point stays clear of the cell's edges. With cells 8
        // pixels wide and the view at the origin, column 17 gives 17 * 8 + 4 = 140.
        const int x = screen->ColumnToX(column, false) + screen->GetCellWidth() / 2;
        const int y = screen->RowToY(row, false) + screen->GetCellHeight() / 2;
        // Packs the point as a mouse message does, y in the high word and x in the low word.
        return static_cast<std::intptr_t>((y & 0xFFFF) << 16 | (x & 0xFFFF));
    }
    // Press and release at the same point, with no movement between them, so the click cannot turn
    // into a drag.
    void click(int row, int column) {
        screen->OnLButtonDown(1, at(row, column));
        screen->OnLButtonUp(0, at(row, column));
    }

    struct CaptureWindow : FakeScreenWindow {
        std::vector<std::string> events;
        // A fixed time, so the cases can place the clock exactly at the limit and one millisecond
        // past it.
        DWORD DoubleClickTime() override { return 400; }
        void CaptureMouse(bool on) override { events.push_back(on ? "capture" : "release"); }
    } window;
    FakeFontMetrics metrics;
    RecordingCanvas canvas;
    std::unique_ptr<CTerminalScreen> screen;
    // Static because the port's handler has no captures and cannot reach the fixture object. It
    // keeps its value from one test to the next, so a case that sets it must end with false.
    static inline bool in_field = false;
};

TEST_F(ScreenClickTest, DoubleClickOnAMenuNumberQueuesItsDigits) {
    WriteText(*screen, 5, 0, "  1. Work with objects   2. Exit", MakeScreenAttribute(15, 0));
    click(5, 17);
    // The first click only arms the spot and inverts it; the digits are queued by the double
    // click.
    EXPECT_EQ(Hot_spot().m_nState, 2);
    ScreenRect expected;
    // Row 5, from column 2, 20 cells wide: the same extent that the detection table gives for this
    // menu row.
    screen->GetCellRect(&expected, 5, 2, 20);
    ASSERT_EQ(screen->GetInvertedRects().size(), 1u);
    EXPECT_EQ(screen->GetInvertedRects()[0].left, expected.left);
    EXPECT_EQ(screen->GetInvertedRects()[0].right, expected.right);
    screen->OnDoubleClick(1, at(5, 17));
    // The second release of the double click has to be delivered too; it must neither move the
    // cursor nor release the mouse again.
    screen->OnLButtonUp(0, at(5, 17));
    EXPECT_EQ(queued(), std::vector<std::string>{"text 1 type 4"});
    // The highlight is gone and the click did not move the cursor.
    EXPECT_TRUE(screen->GetInvertedRects().empty());
    EXPECT_TRUE(core_test::calls.empty());
    // One pair only: it comes from the first click, and the double click adds no capture of its
    // own.
    EXPECT_EQ(window.events, (std::vector<std::string>{"capture", "release"}));
}

TEST_F(ScreenClickTest, HighlightShowsInThePaintPlanUntilTheDoubleClickTimeRunsOut) {
    WriteText(*screen, 23, 1, "F3=Exit", MakeScreenAttribute(15, 0));
    // The cursor starts enabled so that its disappearance during the highlight, and its return
    // afterwards, can be seen.
    screen->ShowCursor();
    // Clears earlier deadlines, so that the next one reported is the one set by this click.
    Reset_deadlines();
    // The highlight still stands at exactly 400 ms and ends at 401, so the deadline asked for
    // below is one more than the double-click time.
    click(23, 3);
    // The idle pacing knows the first pass that ends the highlight.
    EXPECT_EQ(Milliseconds_to_next_deadline(), 401);
    Reset_deadlines();
    const ScreenRect all{0, 0, 640, 400};
    // Planning the whole window returns the one inverted rectangle, 7 cells wide for the seven
    // characters of F3=Exit.
    ScreenPaintPlan plan = screen->PlanPaint(all);
    ASSERT_EQ(plan.inverted.size(), 1u);
    EXPECT_EQ(plan.inverted[0].Width(), 7 * screen->GetCellWidth());
    EXPECT_FALSE(screen->IsCursorEnabled());
    // A paint of another part of the window has nothing inverted.
    EXPECT_TRUE(screen->PlanPaint(ScreenRect{0, 0, 100, 16}).inverted.empty());

    EXPECT_EQ(Hot_spot().m_dwDoubleClickTime, 400u);
    // At exactly the double-click time the idle step must leave the spot alone, since a second
    // click may still arrive.
    clock_.clock.Advance(400);
    Hot_spot_idle_step();
    EXPECT_EQ(Hot_spot().m_nState, 2);
    clock_.clock.Advance(1);
    Hot_spot_idle_step();
    EXPECT_EQ(Hot_spot().m_nState, 0);
    EXPECT_TRUE(screen->PlanPaint(all).inverted.empty());
    EXPECT_TRUE(screen->IsCursorEnabled());
    // The unanswered click positions the cursor on the clicked cell.
    EXPECT_EQ(core_test::calls, std::vector<std::string>{"move 0 23,3"});
    EXPECT_TRUE(queued().empty());
}

TEST_F(ScreenClickTest, UnansweredClickWithClickToPositionDisabledOnlyEndsTheHighlight) {
    pConfig->NoClickToPosition = 1;
    WriteText(*screen, 23, 1, "F3=Exit", MakeScreenAttribute(15, 0));
    click(23, 3);
    // One millisecond past the limit of 400, the first moment at which the highlight ends.
    clock_.clock.Advance(401);
    Hot_spot_idle_step();
    EXPECT_EQ(Hot_spot().m_nState, 0);
    EXPECT_TRUE(core_test::calls.empty());
}

// Action 1 sends the key on a single click and action 2 on a double click. Positioning has a
// switch of its own, so a click can move the cursor, send the key, do both or do neither.
TEST_F(ScreenClickTest, PlainClicksPositionTheCursorOrSendTheMouseKey) {
    struct Case {
        const char* name;
        bool no_click_to_position;
        BYTE action;
        bool in_input_field;
        std::vector<std::string> moves;
        std::vector<std::string> keys;
    } cases[] = {
        {"click positions", false, 0, false, {"move 0 4,10"}, {}},
        {"click key outside a field", false, 1, false, {"move 0 4,10"}, {"key 1C0D type 2"}},
        {"click key not sent inside a field", false, 1, true, {"move 0 4,10"}, {}},
        {"only the key with click-to-position off", true, 1, false, {}, {"key 1C0D type 2"}},
        {"double-click key is not sent on a click", false, 2, false, {"move 0 4,10"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::calls.clear();
        Flush_pending_keys();
        pConfig->NoClickToPosition = c.no_click_to_position;
        pConfig->MouseKeyAction = c.action;
        pConfig->MouseKeyCode = 0x1C0D;
        // Read by the port's handler; inside an input field the cursor still moves but the key is
        // held back.
        in_field = c.in_input_field;
        // No text is written in this test, so there is no hot spot at this cell to take the click
        // first.
        click(4, 10);
        EXPECT_EQ(core_test::calls, c.moves);
        EXPECT_EQ(queued(), c.keys);
    }
}

TEST_F(ScreenClickTest, DoubleClickKeyIsSentWhereNoHotSpotIs) {
    pConfig->MouseKeyAction = 2;
    pConfig->MouseKeyCode = 0x1C0D;
    // Called without a preceding click, so no cursor move is mixed into the case.
    screen->OnDoubleClick(1, at(4, 10));
    EXPECT_EQ(queued(), std::vector<std::string>{"key 1C0D type 2"});
}

TEST_F(ScreenClickTest, ButtonDownOutsideTheCellsStartsNoDrag) {
    // 24 rows of 16 pixels end at 384, which leaves a strip of the 400-pixel window below them; y
    // = 399 lies in it.
    screen->Resize(24, 80);
    // Below the last row and left of the cells.
    for (std::intptr_t where : {static_cast<std::intptr_t>(399 << 16 | 5), static_cast<std::intptr_t>(0xFFFB)}) {
        // The second point is x = -5 and y = 0: the low word 0xFFFB is read as a signed number.
        screen->OnLButtonDown(1, where);
        EXPECT_FALSE(screen->GetDragPanState().dragging);
        screen->OnLButtonUp(0, where);
    }
    EXPECT_TRUE(core_test::calls.empty());
    // The mouse must not have been captured either, so the release has nothing to undo.
    EXPECT_TRUE(window.events.empty());
}

// ---- Drag panning

class DragPanTest : public ScreenClickTest {
protected:
    void SetUp() override {
        ScreenClickTest::SetUp();
        // Panning is switched on for the class; a case that wants it off clears it before the
        // press.
        pConfig->DragPanEnabled = 1;
        // 132 columns and 27 rows in a window of 80 x 25 cells.
        resize(27, 132);
    }
    // A new size, refitted as the terminal window's WM_SIZE does.
    void resize(int rows, int columns) {
        screen->Resize(rows, columns);
        screen->SetFontSize(screen->GetFontSize());
    }
    // Masks both halves, so a negative coordinate would not spill into the other word. press()
    // does not mask and takes coordinates from 0 up.
    void move_to(int x, int y) { screen->OnMouseMove(1, static_cast<std::intptr_t>((y & 0xFFFF) << 16 | (x & 0xFFFF))); }
    void press(int x, int y) { screen->OnLButtonDown(1, static_cast<std::intptr_t>(y << 16 | x)); }
};

TEST_F(DragPanTest, StepsFollowTheHiddenPartOfTheScreen) {
    // k = 640 * 3 / 24 = 80 pixels: 52 hidden columns in one step of 1;
    // k = 400 * 3 / 24 = 50: 2 hidden rows in one step of 1.
    EXPECT_EQ(screen->GetColumnsPerPanStep(), 1);
    EXPECT_EQ(screen->GetRowsPerPanStep(), 1);
    DragPanState state;
    // Computes the steps into a separate state, which has to agree with what the screen reports.
    state.SetSteps(*screen, 0, 0);
    EXPECT_EQ(state.columns_per_step, 1);
    resize(25, 80);
    EXPECT_EQ(screen->GetColumnsPerPanStep(), 0);   // the screen fits
    EXPECT_EQ(screen->GetRowsPerPanStep(), 0);
}

TEST_F(DragPanTest, ThirteenPixelsAtTwoColumnsAStepScrollFourColumns) {
    // A reference, so the checks below see the live state change with each movement.
    DragPanState& drag = screen->GetDragPanState();
    press(300, 100);
    // Set after the press, so that the figures below rest on this value and not on the step of 1
    // that the screen's size gives.
    drag.columns_per_step = 2;
    ASSERT_EQ(screen->GetViewColumn(), 0);
    // The view follows the mouse: a drag to the right shows later columns.
    move_to(313, 100);
    EXPECT_EQ(screen->GetViewColumn(), 4);
    EXPECT_EQ(drag.horizontal_remainder, 1u);
    EXPECT_EQ(drag.last_horizontal, DRAG_RIGHT);
    // Reversing drops the remainder: 5 pixels back make no step.
    move_to(308, 100);
    EXPECT_EQ(drag.horizontal_remainder, 5u);
    EXPECT_EQ(screen->GetViewColumn(), 4);
    move_to(307, 100);
    EXPECT_EQ(screen->GetViewColumn(), 2);
    EXPECT_EQ(drag.horizontal_remainder, 0u);
    EXPECT_TRUE(drag.panned);
    // A drag that panned does not position the cursor.
    screen->OnLButtonUp(0, static_cast<std::intptr_t>(100 << 16 | 307));
    EXPECT_TRUE(core_test::calls.empty());
    EXPECT_FALSE(drag.dragging);
}

TEST_F(DragPanTest, DirectionsAndTheInvertedSetting) {
    struct Case {
        const char* name;
        bool inverted;
        int dx, dy;
        int view_column, view_row;
    } cases[] = {
        {"right drag shows later columns", false, 12, 0, 2, 0},
        {"down drag shows later rows", false, 0, 12, 0, 2},
        {"inverted: left drag shows later columns", true, -12, 0, 2, 0},
        {"inverted: up drag shows later rows", true, 0, -6, 0, 1},
        {"left drag at the first column stays", false, -12, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts at the first row and column, because the view keeps the position where
        // the last drag left it.
        screen->SetViewOrigin(0, 0);
        pConfig->DragPanInverted = c.inverted;
        press(300, 100);
        // The step is 1 here, so 12 pixels are two columns or rows and 6 pixels are one. Two rows
        // are also the limit, as 27 rows are shown in a window of 25.
        move_to(300 + c.dx, 100 + c.dy);
        EXPECT_EQ(screen->GetViewColumn(), c.view_column);
        EXPECT_EQ(screen->GetViewRow(), c.view_row);
        screen->OnLButtonUp(0, 0);
    }
}

TEST_F(DragPanTest, DisabledDragPanningPositionsTheCursorAtTheLastMousePosition) {
    pConfig->DragPanEnabled = 0;
    press(300, 100);
    move_to(200, 50);
    EXPECT_EQ(screen->GetViewColumn(), 0);
    // The release carries the point 0,0, but the cursor goes to where the mouse last moved,
    // 200,50. The column is 200 / 8 = 25.
    screen->OnLButtonUp(0, 0);
    int row = -1, column = -1;
    screen->LastMouseCell(&row, &column);
    EXPECT_EQ(core_test::calls, std::vector<std::string>{"move 0 " + std::to_string(row) + "," + std::to_string(column)});
    EXPECT_EQ(column, 200 / screen->GetCellWidth());
}

TEST_F(DragPanTest, AFittingScreenStillCountsAsPanned) {
    resize(25, 80);
    ASSERT_EQ(screen->GetColumnsPerPanStep(), 0);
    press(300, 100);
    // Six pixels are a whole step, but with 0 columns in a step the view stays where it is.
    move_to(306, 100);
    EXPECT_EQ(screen->GetViewColumn(), 0);
    EXPECT_TRUE(screen->GetDragPanState().panned);
    // The drag is marked as panned although nothing scrolled, so the release must not position the
    // cursor.
    screen->OnLButtonUp(0, 0);
    EXPECT_TRUE(core_test::calls.empty());
}

}  // namespace
