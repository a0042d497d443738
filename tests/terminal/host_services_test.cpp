// Host services for the screen: geometry by emulation and configuration,
// character output that never leaves the screen, row text, fonts, colours
// and the button records.

#include "host_test_support.h"

#include "emulation/vthp/vthp_session.h"
#include "foundation/code_page_session.h"
#include "foundation/config_services.h"
#include "session/screen_port.h"
#include "terminal/core_services.h"
#include "terminal/terminal_config_services.h"

#include <cstring>
#include <string>

using host_test::HostTest;

namespace {

// Each row gives a session, the settings to apply and the size expected. Settings that a type
// ignores are still filled in, which lets a row show that they have no effect.
struct GeometryCase {
    const char* name;
    int index;
    EmulationType type;
    bool large;          // 5250 27-row mode, 3270 alternate size
    bool extra_row;      // ExtraRow5250
    int vt_rows;         // VtRows
    BYTE vt_columns;     // the VT/HP record's columns
    int rows;
    int columns;
};

// The extra row adds one to the 5250 and 3270 heights, so 24 becomes 25 and 27 becomes 28, but
// leaves a VT height of 20 alone. VT/HP sizes are cut to 28 rows and 132 columns, while index 7
// keeps its 30 configured rows. Web sessions take their height from VtRows too, as the 26 shows.
const GeometryCase geometry_cases[] = {
    {"5250 24 rows", 0, EMULATION_5250, false, false, 24, 80, 24, 80},
    {"5250 24 rows with the extra row", 0, EMULATION_5250, false, true, 24, 80, 25, 80},
    {"5250 27 rows", 1, EMULATION_5250, true, false, 24, 80, 27, 132},
    {"5250 27 rows with the extra row", 2, EMULATION_5250, true, true, 24, 80, 28, 132},
    {"3270 24 by 80 with the extra row", 0, EMULATION_3270, false, true, 24, 80, 25, 80},
    {"3270 alternate size", 3, EMULATION_3270, true, false, 24, 80, 27, 132},
    {"VT 30 configured rows cut to 28", 0, EMULATION_VTHP, false, true, 30, 132, 28, 132},
    {"VT rows, no extra row", 1, EMULATION_VTHP, false, true, 20, 80, 20, 80},
    {"VT record wider than any screen", 1, EMULATION_VTHP, false, false, 24, 200, 24, 132},
    {"no emulation", 2, EMULATION_NONE, false, false, 24, 80, 24, 80},
    {"web session", 2, EMULATION_WEB, false, false, 26, 80, 26, 80},
    {"session index 7: configured rows unchanged", 7, EMULATION_NONE, false, true, 30, 80, 30, 80},
    {"negative session index", -1, EMULATION_NONE, false, false, 24, 80, 24, 80},
};

TEST_F(HostTest, SessionRowsAndColumnsFollowEmulationAndConfiguration) {
    for (const GeometryCase& c : geometry_cases) {
        SCOPED_TRACE(c.name);
        // Several cases reuse an index under another type. Resetting the three emulations keeps a
        // size flag or column count from one case out of the next.
        Reset_ibm5250_services();
        Reset_ibm3270_services();
        Reset_vthp_services();
        pConfig->ExtraRow5250 = c.extra_row;
        pConfig->VtRows = static_cast<std::uint8_t>(c.vt_rows);
        // The case with index -1 must reach the two getters without touching the tables, which
        // cannot be indexed with it.
        if (c.index >= 0 && c.index < SESSION_TABLE_SIZE) {
            set_type(c.index, c.type);
            if (c.type == EMULATION_5250) Screen5250_table[c.index]->alternate_size = c.large;
            if (c.type == EMULATION_3270) Sessions_3270[c.index]->alternate_size = c.large;
            if (c.type == EMULATION_VTHP) Vt_screens[c.index]->columns = c.vt_columns;
        }
        EXPECT_EQ(c.rows, GetSessionRows(c.index));
        EXPECT_EQ(c.columns, GetSessionColumns(c.index));
    }
}

TEST_F(HostTest, StringAtWritesItsCharactersAndPutsTheCursorBack) {
    set_type(0, EMULATION_5250);
    // The arguments are column, then row, the reverse of MoveCursor and SetScreenCursor. The count
    // of 8 is larger than the text, and only the two characters given appear.
    PutScreenStringAt(2, 5, 8, "ab", 0);
    EXPECT_EQ("  ab    ", row(5, 8));
    EXPECT_EQ(5, screen_->GetCursorRow());
    // The cursor ends at column 2, where the string began, and not at column 4 behind its last
    // character.
    EXPECT_EQ(2, screen_->GetCursorColumn());
}

TEST_F(HostTest, WritingPastTheScreenEdgeIsRefusedNotWrapped) {
    set_type(0, EMULATION_5250);
    const std::vector<std::string> before = ScreenText(*screen_);

    // Cut at the row's end: nothing reaches the next row.
    PutScreenStringAt(76, 6, 10, "ABCDEFGH", 0);
    // From column 76 an 80-column row has four cells left, 76 to 79, so ABCD is kept and EFGH is
    // dropped.
    EXPECT_EQ("ABCD", row(6).substr(76));
    EXPECT_EQ(before[7], row(7));

    // Rows and columns outside the session are refused whole.
    PutScreenStringAt(0, 24, 5, "XXXXX", 0);
    // Row 24 and column 80 are the first ones past a 24 by 80 session, and row 255 is the largest
    // value a byte can hold.
    PutScreenStringAt(80, 3, 5, "XXXXX", 0);
    PutScreenStringAt(0, 255, 5, "XXXXX", 0);
    std::vector<std::string> after = ScreenText(*screen_);
    // Row 6 was changed by the permitted write above. Putting its old text back lets one
    // comparison show that the refused writes touched no row at all.
    after[6] = before[6];
    EXPECT_EQ(before, after);

    // A cursor outside the screen is refused, not clamped onto an edge.
    SetScreenCursor(3, 4);
    SetScreenCursor(40, 4);
    SetScreenCursor(3, 90);
    // The position is still the one set by the first, valid call. Clamping would have given row 23
    // or column 79 instead.
    EXPECT_EQ(3, screen_->GetCursorRow());
    EXPECT_EQ(4, screen_->GetCursorColumn());
}

// Row 25 and column 100 are inside the 27 by 132 session but outside the screen object's cells.
// Output therefore has to be checked against the screen as well as the session, or it would write
// past the cell storage.
TEST_F(HostTest, SessionLargerThanTheScreenObjectIsCutToTheScreen) {
    set_type(0, EMULATION_5250);
    Screen5250_table[0]->alternate_size = 1;  // 27 x 132 while the screen is 24 x 80
    PutScreenStringAt(0, 25, 4, "XXXX", 0);
    PutScreenStringAt(100, 2, 4, "XXXX", 0);
    for (const std::string& r : ScreenText(*screen_)) EXPECT_EQ(std::string::npos, r.find('X'));
}

TEST_F(HostTest, CarriageReturnAndLineFeedMoveWithoutWriting) {
    set_type(0, EMULATION_VTHP);
    screen_->MoveCursor(3, 10);
    PutScreenChar(13);
    EXPECT_EQ(3, screen_->GetCursorRow());
    EXPECT_EQ(0, screen_->GetCursorColumn());
    // The row is still blank, so code 13 moved the cursor without leaving a character in a cell.
    EXPECT_EQ(std::string(80, ' '), row(3));
    screen_->MoveCursor(3, 10);
    PutScreenChar(10);
    EXPECT_EQ(4, screen_->GetCursorRow());
    // A line feed also returns to column 0, so it starts a new line rather than moving straight
    // down from column 10.
    EXPECT_EQ(0, screen_->GetCursorColumn());
    // The line goes to row 4, where the line feed left the cursor, and then moves on to the next
    // row. That is why the following string is found at the start of row 5.
    PutScreenLine("hi");
    PutScreenString("there");
    EXPECT_EQ("hi", row(4, 2));
    EXPECT_EQ("there", row(5, 5));
    EXPECT_FALSE(PutScreenString(""));
}

// The configuration loader's notice (it could not get the memory for a file)
// reaches the screen through the services the terminal core binds, and the
// load waits so that it can be read.
TEST_F(HostTest, ConfigurationLoaderNoticeIsWrittenOnTheScreenAndHeld) {
    set_type(0, EMULATION_VTHP);
    ResetConfigServices();
    Install_terminal_config_services();
    // The list is static so that the lambda can reach it without a capture, which a plain function
    // pointer needs. Being static it outlives the test, hence the clear before use.
    static std::vector<DWORD> sleeps;
    sleeps.clear();
    Core().SleepMilliseconds = [](DWORD ms) { sleeps.push_back(ms); };
    screen_->MoveCursor(2, 0);
    // The newline inside the text splits the notice over two rows, starting at the cursor's row 2.
    GetConfigServices().Display_message_line("Unable to allocate\nbuffer for terminal data");
    EXPECT_EQ("Unable to allocate", row(2, 18));
    EXPECT_NE(std::string::npos, row(3).find("buffer for terminal data")) << row(3);
    // One wait of 2000 milliseconds is asked for after the notice. It is recorded instead of
    // slept, so the test does not take that long.
    EXPECT_EQ((std::vector<DWORD>{2000}), sleeps);
    ResetConfigServices();
    Reset_terminal_config_services();
}

TEST_F(HostTest, ScreenViewWithNullPointersDoesNothing) {
    GetScreenView(nullptr, nullptr, nullptr, nullptr);
    BYTE rows = 0;
    // Each output pointer is optional on its own: with three of them null the fourth still
    // receives the visible row count.
    GetScreenView(nullptr, nullptr, nullptr, &rows);
    EXPECT_EQ(screen_->GetVisibleRows(), rows);
}

TEST_F(HostTest, RowTextReadsCellsWithCombiningCharactersAndSkipsWideHalves) {
    set_type(0, EMULATION_5250);
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and B
    // would be read as part of it. The cell holding 1 stands for the second half of the wide
    // character put in column 0.
    WriteText(*screen_, 2, 0, "A\x01" "B", 7);
    *screen_->CellCharAt(2, 0) = u'\u4E2D';
    screen_->CellExtraAt(2, 2)[0] = u'\u0301';
    char16_t buffer[16];
    // Three cells give three characters, but not one each: the wide character, nothing for its
    // second half, then B and its combining accent. The terminator is not counted.
    EXPECT_EQ(3, GetScreenRowText(2, 0, 2, buffer, 16));
    EXPECT_EQ(std::u16string(u"\u4E2DB\u0301"), std::u16string(buffer));

    // The length is the buffer's size with room for the terminator, so a length of 4 returns 3
    // characters and a length of 1 returns none. A last column of 200 is cut to 79, which leaves
    // columns 78 and 79. Blanks at the end of the row are counted.
    struct Case {
        const char* name;
        int row, first, last, length;
        int expected;
    } const cases[] = {
        {"last column before the first", 2, 5, 4, 16, 0},
        {"buffer of one", 2, 0, 10, 1, 0},
        {"row past the session", 24, 0, 10, 16, 0},
        {"negative first column", 2, -1, 10, 16, 0},
        {"cut to length - 1", 2, 2, 79, 4, 3},
        {"last column past the screen", 5, 78, 200, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling the first character beforehand proves that a refused call still writes a
        // terminator, leaving the caller an empty string and not old contents.
        buffer[0] = u'x';
        EXPECT_EQ(c.expected, GetScreenRowText(c.row, c.first, c.last, buffer, c.length));
        EXPECT_EQ(0, buffer[c.expected]);
    }
}

// Code 5 keeps its place as a blank, so later characters stay in their columns. This differs from
// code 1 in the test above, which is left out of the text.
TEST_F(HostTest, ControlCharactersReadAsBlanks) {
    set_type(0, EMULATION_5250);
    WriteText(*screen_, 1, 0, "a", 7);
    *screen_->CellCharAt(1, 1) = 0x05;
    WriteText(*screen_, 1, 2, "b", 7);
    char16_t buffer[8];
    GetScreenRowText(1, 0, 2, buffer, 8);
    EXPECT_EQ(std::u16string(u"a b"), std::u16string(buffer));
}

TEST_F(HostTest, FontFaceIsCutAndTerminatedInTheConfiguration) {
    const std::string long_face(70, 'F');
    // With the field full of Z, a copy that failed to add its terminator would show up in the
    // comparison as trailing letters.
    std::memset(pConfig->ScreenFontFace, 'Z', sizeof pConfig->ScreenFontFace);
    SetScreenFont(long_face.c_str(), 0);
    EXPECT_EQ(std::string(49, 'F'), std::string(pConfig->ScreenFontFace));
    // The configuration holds 49 characters of the 70, while the name read back from the screen
    // has 50. The two limits are separate.
    EXPECT_EQ(50u, std::u16string(GetScreenFontName()).size());

    const int size = GetScreenFontSize();
    // A null name with size 0 leaves the current font size as it is. An empty name with a real
    // size, as in the next call, changes the size alone and keeps the stored face.
    SetScreenFont(nullptr, 0);
    EXPECT_EQ(size, GetScreenFontSize());
    SetScreenFont("", 14);
    EXPECT_EQ(14, GetScreenFontSize());
    EXPECT_EQ(14, pConfig->ScreenFontSize);
    EXPECT_EQ(std::string(49, 'F'), std::string(pConfig->ScreenFontFace));
}

TEST_F(HostTest, NoScreenObjectMeansNoOutputAndNoCrash) {
    SetTerminalScreen(nullptr);
    PutScreenStringAt(0, 0, 5, "hello", 0);
    PutScreenLine("x");
    SetScreenCursor(1, 1);
    SetScreenFont("Face", 10);
    RepaintScreen();
    char16_t buffer[4] = {u'x'};
    EXPECT_EQ(0, GetScreenRowText(0, 0, 3, buffer, 4));
    // Even without a screen the caller's buffer is terminated, so the x it started with is gone.
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(nullptr, GetScreenFontName());
    // 0 is the identifier for no button, which is why the button tests below require a nonzero
    // result.
    EXPECT_EQ(0, CreateScreenButton(0, 0, 0, "OK", 1, 1, 0, nullptr, nullptr));
}

// With the setting off the row's cells do not matter, and the third argument comes back unchanged,
// 0 included.
TEST_F(HostTest, DoubleByteCountIsTheArgumentWhenDoubleByteDisplayIsOff) {
    set_type(0, EMULATION_VTHP);
    pConfig->DoubleByteDisplay = 0;
    EXPECT_EQ(17, CountDbcsCells(0, 3, 17));
    EXPECT_EQ(0, CountDbcsCells(0, 3, 0));
}

TEST_F(HostTest, DoubleByteCountStopsAtTheRowsEnd) {
    set_type(0, EMULATION_VTHP);
    pConfig->DoubleByteDisplay = 1;
    CCodePageTranslator& translator = g_SessionTranslators[0];
    // The translator is a global that outlives this test, so its server code page is kept here and
    // put back at the end, with 37 standing in if none was set.
    const DWORD previous = translator.GetServerCodePage();
    ASSERT_TRUE(translator.SetServerCodePage(932));
    // If setting the server side does not make the translator multi-byte, the display side is set
    // to 932 too. The count below depends on lead bytes being recognised.
    if (!translator.IsMultiByte()) {
        ASSERT_TRUE(translator.SetDisplayCodePage(932));
    }
    VtScreen& vt = *Vt_screens[0];
    // Row 1: "ab" then a Shift-JIS pair (0x82 0xA0, a full-width character).
    const BYTE row1[] = {'a', 'b', 0x82, 0xA0};
    // Each cell takes two bytes with the character in the first, and row 1 begins at cell 80. The
    // four characters therefore go to offsets 160, 162, 164 and 166.
    for (int i = 0; i < 4; ++i) vt.cells[2 * (80 + i)] = row1[i];
    EXPECT_EQ(4, CountDbcsCells(0, 1, 4));   // a, b, and the pair for two columns
    EXPECT_EQ(80, CountDbcsCells(0, 1, 200));  // never past the row's 80 cells
    // The row is checked before any cell is read; row 40 would lie beyond the session's cells.
    EXPECT_EQ(0, CountDbcsCells(0, 40, 10));   // a row outside the session
    translator.SetServerCodePage(previous ? previous : 37);
    translator.SetDisplayCodePage(1252);
}

// Configured colours are stored plus one, so that 0 can mean not set. The expected byte has the
// foreground in its low four bits and the background in its high four: foreground 4 and background
// 1 make 0x14. A terminal type's own colours win over the generic ones, which win over the
// built-in default.
struct ColourCase {
    const char* name;
    int term_type;
    BYTE type_foreground, type_background, generic_foreground, generic_background;
    DWORD expected;
};

TEST_F(HostTest, DefaultColourByTerminalType) {
    const ColourCase cases[] = {
        {"VT100 nothing set", 21, 0, 0, 0, 0, 0x02},
        {"XTERM nothing set", 19, 0, 0, 0, 0, 0x07},
        {"VT220 own colours", 20, 4 + 1, 1 + 1, 3 + 1, 6 + 1, 0x14},
        {"HP generic colours", 18, 0, 0, 3 + 1, 6 + 1, 0x63},
        {"5250 type ignores per-type fields", 2, 9, 9, 0, 0, 0x02},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Colours set for one case would otherwise remain in the configuration and hide the
        // defaults that the next case expects.
        ResetTerminalConfig(pConfig);
        Get_telnet_session(0)->term_type = c.term_type;
        std::uint8_t* foreground = nullptr;
        std::uint8_t* background = nullptr;
        switch (c.term_type) {
        case 21: foreground = &pConfig->Vt100Foreground; background = &pConfig->Vt100Background; break;
        case 20: foreground = &pConfig->Vt220Foreground; background = &pConfig->Vt220Background; break;
        case 19: foreground = &pConfig->XtermForeground; background = &pConfig->XtermBackground; break;
        case 18: foreground = &pConfig->HpForeground; background = &pConfig->HpBackground; break;
        // Type 2 has no colour fields of its own here, so its values go into the VT100 ones, where
        // they must have no effect on the result.
        default: foreground = &pConfig->Vt100Foreground; background = &pConfig->Vt100Background; break;
        }
        *foreground = c.type_foreground;
        *background = c.type_background;
        pConfig->VtForeground = c.generic_foreground;
        pConfig->VtBackground = c.generic_background;
        // Only the low byte carries the two colours, so the rest of the attribute is masked out of
        // the comparison.
        EXPECT_EQ(c.expected, GetDefaultColorAttribute() & 0xFF);
    }
}

// The same caption is created three times, differing only in session or origin, so a search by
// text alone could return the wrong button.
TEST_F(HostTest, ButtonsAreFoundByTextWithoutRegardToCaseInTheirSessionAndOrigin) {
    const int other_session = CreateScreenButton(1, 0, 0, "Send", 2, 2, 0, nullptr, nullptr);
    const int other_origin = CreateScreenButton(0, 1, 0, "Send", 2, 2, 0, nullptr, nullptr);
    const int mine = CreateScreenButton(0, 0, 0, "Send", 2, 2, 0, nullptr, nullptr);
    ASSERT_NE(0, mine);
    EXPECT_NE(mine, other_session);
    EXPECT_NE(mine, other_origin);

    char text[3];
    ASSERT_TRUE(GetScreenButtonText(mine, text, sizeof text));
    EXPECT_STREQ("Se", text);  // always terminated in the buffer's last byte

    EXPECT_EQ(mine, RemoveScreenButtonByText("sEND", 0, 0));
    // The second search finds nothing although two buttons captioned Send remain, because they
    // belong to another session or another origin.
    EXPECT_EQ(0, RemoveScreenButtonByText("send", 0, 0));
    EXPECT_EQ(2, CountScreenButtons());
    // A session of -1 matches any session, while the origin still has to match. The button of
    // session 1 goes and the one with origin 1 stays, to be removed by its identifier next.
    RemoveScreenButtons(-1, 0);
    EXPECT_EQ(1, CountScreenButtons());
    EXPECT_TRUE(RemoveScreenButton(other_origin));
    EXPECT_FALSE(RemoveScreenButton(other_origin));
    EXPECT_EQ(-1, screen_->GetStatusSet().GetSpeechState(3));
}

// The list a session-monitor console asks for: newest first, each with its
// session, origin, placement, position, width and caption.
TEST_F(HostTest, ButtonListGivesEveryButtonNewestFirst) {
    const int first = CreateScreenButton(1, 0, 0, "Send", 2, 3, 0, nullptr, nullptr);
    // The row of 998 lies far beyond the screen, yet the record keeps it as given. Only the
    // caption is shortened, from 120 characters to 99.
    const int second = CreateScreenButton(0, 1, 2, std::string(120, 'x').c_str(), 998, 4, 10, nullptr, nullptr);
    ASSERT_NE(0, first);
    ASSERT_NE(0, second);
    ScreenButtonInfo info;
    ASSERT_TRUE(GetScreenButton(0, &info));
    EXPECT_EQ(second, info.identifier);
    EXPECT_EQ(0, info.session);
    EXPECT_EQ(1, info.origin);
    EXPECT_EQ(1, info.placement) << "placement modes 1 and 2 both place on the screen";
    EXPECT_EQ(998, info.row);
    EXPECT_EQ(4, info.column);
    EXPECT_EQ(10, info.width);
    EXPECT_EQ(std::string(99, 'x'), info.caption) << "a caption is at most 99 characters";
    // Index 1 is the older button. Indexes count back from the newest, so a button's index shifts
    // when another is created, while its identifier remains the same.
    ASSERT_TRUE(GetScreenButton(1, &info));
    EXPECT_EQ(first, info.identifier);
    EXPECT_EQ(1, info.session);
    EXPECT_EQ(0, info.placement);
    EXPECT_EQ(2, info.row);
    EXPECT_STREQ("Send", info.caption);
    // Two buttons exist, so index 2 is the first one past the end. A caller can count up from 0
    // until the call returns false.
    EXPECT_FALSE(GetScreenButton(2, &info));
    EXPECT_FALSE(GetScreenButton(-1, &info));
    EXPECT_FALSE(GetScreenButton(0, nullptr));
}

}  // namespace

namespace {

// Upper-casing makes the hook's work visible on the screen: a 'b' that arrives as 'B' has passed
// through it. Other bytes are unchanged.
char16_t upper_translation(BYTE c) { return static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c); }

TEST_F(HostTest, CharactersGoThroughTheEmulatorsTranslationAndAttributeMapping) {
    set_type(0, EMULATION_5250);
    screen_->MoveCursor(1, 0);
    PutScreenCharAttr('a', 0x70);  // no emulator object: the byte as it is, attribute 0
    EXPECT_EQ(u'a', *screen_->CellCharAt(1, 0));
    EXPECT_EQ(0u, *screen_->CellAttrAt(1, 0));

    // Setting this one hook turns on the mapping of attributes along with the translation of
    // characters. The 'a' written before it stays lower case with attribute 0, so cells already
    // written are not converted again.
    Display_char_hooks().Translate = upper_translation;
    PutScreenCharAttr('b', 0x2B);  // 5250: red, reverse and blink
    PutScreenCharAttr('c', 0x20);  // 5250: green
    EXPECT_EQ("aBC", row(1, 3));
    // The low digit 1 is red, and the two bits that make up 0xC0000 are reverse and blink. Green,
    // in the next cell, is 2 with no such bits.
    EXPECT_EQ(0xC0001u, *screen_->CellAttrAt(1, 1));
    EXPECT_EQ(2u, *screen_->CellAttrAt(1, 2));

    // PutScreenChar keeps the attribute the cell already has.
    *screen_->CellAttrAt(1, 3) = 0x1234;
    PutScreenChar('d');
    EXPECT_EQ(u'D', *screen_->CellCharAt(1, 3));
    EXPECT_EQ(0x1234u, *screen_->CellAttrAt(1, 3));
}

TEST_F(HostTest, ViewOriginStaysOnTheScreen) {
    SetViewOrigin(5, 7);
    BYTE row = 0, column = 0;
    GetViewOrigin(&row, &column);
    EXPECT_EQ(5, row);
    EXPECT_EQ(7, column);
    // Unlike SetScreenCursor, which refuses a position off the screen, this call accepts it and
    // moves the row back to 23.
    SetViewOrigin(300, 2);  // the low byte: 44, past the 24 rows: the last row
    GetViewOrigin(&row, &column);
    EXPECT_EQ(23, row);
    EXPECT_EQ(2, column);
}

}  // namespace
