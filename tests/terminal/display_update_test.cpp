// The display update: each emulation's host screen reaches the screen object
// on the next redisplay, only for the shown session; attributes, field marks,
// print blanking, the view clamp and the user's cursor moves.

#include "host_test_support.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "emulation/vthp/vthp_session.h"
#include "foundation/code_page_session.h"
#include "reformatter/screen_modifications.h"
#include "session/host_link_port.h"
#include "session/unicode_tables.h"
#include "terminal/display_update.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <random>
#include <vector>

using host_test::HostTest;

namespace {

class DisplayUpdateTest : public HostTest {
protected:
    void put_5250(int index, int row, int column, const std::string& text) {
        const int columns = GetSessionColumns(index);
        std::memcpy(Screen5250_table[index]->presentation_space + row * columns + column, text.data(), text.size());
    }
    void put_3270(int index, int row, int column, const std::string& text) {
        std::memcpy(Sessions_3270[index]->characters + row * 80 + column, text.data(), text.size());
    }
    void put_vt(int index, int row, int column, const std::string& text, BYTE attribute = 0) {
        VtScreen& vt = *Vt_screens[index];
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int at = row * vt.columns + column + static_cast<int>(i);
            vt.cells[2 * at] = static_cast<BYTE>(text[i]);
            vt.cells[2 * at + 1] = attribute;
        }
    }
    // Attribute codes map through this mapping: 0x70 (reverse) and the rest.
    static constexpr DWORD REVERSE = 0x40001;
    static constexpr DWORD NORMAL = 7;
};

TEST_F(DisplayUpdateTest, SessionCellsReachTheScreenOnTheNextIdlePassAndOnlyTheShownSessions) {
    set_type(0, EMULATION_5250);
    set_type(1, EMULATION_5250);
    // Connected just now: the start-up time-out must not close them in the pass.
    connect(0, GetEpochSeconds());
    connect(1, GetEpochSeconds());
    put_5250(0, 2, 5, "SHOWN SESSION");
    put_5250(1, 3, 5, "HIDDEN SESSION");
    Screen5250_table[0]->cursor_row = 2;
    Screen5250_table[0]->cursor_column = 5;

    // Nothing is copied before the core redraws.
    EXPECT_EQ(std::string(18, ' '), row(2, 18));

    Host_screen_changed = 1;
    Redisplay_needed = 1;
    Terminal_display_active = 1;
    Process_idle_routines();

    EXPECT_EQ("     SHOWN SESSION", row(2, 18));
    EXPECT_EQ(std::string(80, ' '), row(3));
    EXPECT_EQ(2, screen_->GetCursorRow());
    EXPECT_EQ(5, screen_->GetCursorColumn());
    EXPECT_EQ(0, Redisplay_needed);
    EXPECT_EQ(0, Host_screen_changed);
}

TEST_F(DisplayUpdateTest, FiveTwoFiftyAttributeCodesSetTheRunningAttribute) {
    set_type(0, EMULATION_5250);
    Data_streams_5250[0] = new DataStream5250();
    for (int i = 0; i < 256; ++i) Data_streams_5250[0]->display_to_host[i] = static_cast<BYTE>(i);
    Data_streams_5250[0]->display_to_host[0xE5] = 0x21;  // green reverse
    Data_streams_5250[0]->display_to_host[0xE0] = 0x20;  // green
    constexpr DWORD GREEN = 2;
    constexpr DWORD GREEN_REVERSE = 0x40002;
    // The first cell is an attribute code: the screen starts in its attribute.
    put_5250(0, 0, 0, "\xE5" "AB\xE0" "CD");
    Copy_5250_screen(0);

    EXPECT_EQ(" AB CD", row(0, 6));
    EXPECT_EQ(GREEN, *screen_->CellAttrAt(0, 0));  // the code's own cell: code-7 attribute, green
    EXPECT_EQ(GREEN_REVERSE, *screen_->CellAttrAt(0, 1));
    EXPECT_EQ(GREEN_REVERSE, *screen_->CellAttrAt(0, 2));
    EXPECT_EQ(GREEN, *screen_->CellAttrAt(0, 4));
    EXPECT_EQ(GREEN, *screen_->CellAttrAt(0, 5));
    delete Data_streams_5250[0];
    Data_streams_5250[0] = nullptr;
}

TEST_F(DisplayUpdateTest, ThreeTwoSeventyFieldMarksAndAttributePositions) {
    set_type(0, EMULATION_3270);
    put_3270(0, 1, 0, "X\x1C" "Y\x1E" "Z");
    Sessions_3270[0]->attributes[80 + 4] = 0x80;  // 'Z' is a field attribute position
    Copy_3270_screen(0);
    EXPECT_EQ("X*Y; ", row(1, 5));
}

// What ICU makes of one host byte of a code page (0 when it is no character).
char16_t icu_host_char(const char* converter_name, BYTE host) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converter_name, &error);
    if (U_FAILURE(error)) return 0;
    const char in = static_cast<char>(host);
    UChar out[4] = {};
    const int count = ucnv_toUChars(converter, out, 4, &in, 1, &error);
    ucnv_close(converter);
    return U_SUCCESS(error) && count == 1 ? out[0] : 0;
}

// Every graphic character of the Latin EBCDIC pages shows as the page defines
// it, in both IBM emulations: also those that page 1252 holds above 0xDF
// (where 5250 attributes sit) and that therefore borrow another display byte.
TEST_F(DisplayUpdateTest, EveryHostCharacterOfTheLatinPagesShowsAsItsCodePageSaysInBothIbmEmulations) {
    const struct {
        DWORD code_page;
        const char* converter;
    } pages[] = {{37, "ibm-37"},     {20273, "ibm-273"}, {20285, "ibm-285"},
                 {20297, "ibm-297"}, {500, "ibm-500"},   {1047, "ibm-1047"}};
    set_type(0, EMULATION_5250);
    set_type(0, EMULATION_3270);
    Data_streams_5250[0] = new DataStream5250();
    for (const auto& page : pages) {
        SCOPED_TRACE(page.converter);
        ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
        ASSERT_TRUE(SessionSetServerCodePage(0, page.code_page));
        for (const EmulationType emulation : {EMULATION_5250, EMULATION_3270}) {
            SCOPED_TRACE(emulation == EMULATION_5250 ? "5250" : "3270");
            BYTE* host_to_display = nullptr;
            if (emulation == EMULATION_5250) {
                DataStream5250& d = *Data_streams_5250[0];
                SessionBuildTranslationTables(0, d.host_to_display, Ebcdic_tables().E2A, d.display_to_host,
                                              Ebcdic_tables().A2E, d.host_flags, d.display_flags);
                host_to_display = d.host_to_display;
                std::memset(Screen5250_table[0]->presentation_space, 0, 24 * 80);
            } else {
                Session3270& s = *Sessions_3270[0];
                SessionBuildTranslationTables(0, s.host_to_display, Ebcdic_tables().E2A, s.display_to_host,
                                              Ebcdic_tables().A2E, s.host_to_display_flags, s.display_to_host_flags);
                host_to_display = s.host_to_display;
                std::memset(s.characters, 0, 24 * 80);
                std::memset(s.attributes, 0, 24 * 80);
            }
            // Host bytes 0x41-0xFE, one a cell from row 1 on.
            for (int host = 0x41; host <= 0xFE; ++host) {
                const int at = 80 + host - 0x41;
                const BYTE display = host_to_display[host];
                if (emulation == EMULATION_5250) Screen5250_table[0]->presentation_space[at] = display;
                else Sessions_3270[0]->characters[at] = display;
            }
            if (emulation == EMULATION_5250) Copy_5250_screen(0);
            else Copy_3270_screen(0);
            int checked = 0;
            for (int host = 0x41; host <= 0xFE; ++host) {
                const char16_t expected = icu_host_char(page.converter, static_cast<BYTE>(host));
                if (expected < 0x20 || (expected >= 0x7F && expected < 0xA0)) continue;  // controls
                const int at = 80 + host - 0x41;
                const char16_t shown = *screen_->CellCharAt(at / 80, at % 80);
                EXPECT_EQ(static_cast<int>(expected), static_cast<int>(shown)) << "host byte " << std::hex << host;
                ++checked;
            }
            EXPECT_GT(checked, 150);
        }
    }
    delete Data_streams_5250[0];
    Data_streams_5250[0] = nullptr;
}

// Host bytes that the page makes control code points (0x2A, 0x38 and 0xFF of
// page 37 are U+008A, U+0098 and U+009F) were drawn as letters: a tn3270 host's
// record E/W, SBA 0, "aB+", 0x38, "!", 0x2A, 0x38, "r" showed "aB+ø!êør". They
// show as blanks; the cells keep their bytes for the host's reads.
TEST_F(DisplayUpdateTest, ControlCodePointsOfTheHostPageShowAsBlanksInBothIbmEmulations) {
    set_type(0, EMULATION_5250);
    set_type(0, EMULATION_3270);
    Data_streams_5250[0] = new DataStream5250();
    ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
    ASSERT_TRUE(SessionSetServerCodePage(0, 37));
    Session3270& s = *Sessions_3270[0];
    SessionBuildTranslationTables(0, s.host_to_display, Ebcdic_tables().E2A, s.display_to_host, Ebcdic_tables().A2E,
                                  s.host_to_display_flags, s.display_to_host_flags);
    std::memset(s.characters, 0, 24 * 80);
    std::memset(s.attributes, 0, 24 * 80);
    const BYTE record[] = {0x81, 0xC2, 0x4E, 0x38, 0x5A, 0x2A, 0x38, 0x99};
    for (std::size_t i = 0; i < sizeof record; ++i) s.characters[i] = s.host_to_display[record[i]];
    Copy_3270_screen(0);
    EXPECT_EQ("aB+ !  r", row(0, 8));
    EXPECT_EQ(s.host_to_display[0x38], s.characters[3]) << "the cell keeps its byte";
    EXPECT_NE(0, s.characters[3]);

    DataStream5250& d = *Data_streams_5250[0];
    SessionBuildTranslationTables(0, d.host_to_display, Ebcdic_tables().E2A, d.display_to_host, Ebcdic_tables().A2E,
                                  d.host_flags, d.display_flags);
    std::memset(Screen5250_table[0]->presentation_space, 0, 24 * 80);
    // Controls outside the attribute range of the 5250 stream, between letters.
    const BYTE controls[] = {0xC1, 0x04, 0xC2, 0x06, 0xC3, 0x14, 0xC4, 0xFF, 0xC5};
    for (std::size_t i = 0; i < sizeof controls; ++i)
        Screen5250_table[0]->presentation_space[80 + i] = d.host_to_display[controls[i]];
    Copy_5250_screen(0);
    EXPECT_EQ("A B C D E", row(1, 9));
    delete Data_streams_5250[0];
    Data_streams_5250[0] = nullptr;
}

// The same record as the host sent it, through the 3270 data-stream parser:
// Erase/Write, WCC, SBA 0, then the text with 0x38 and 0x2A between letters
// (no orders, so each is written as a character). The screen shows blanks
// for them, and the buffer the host reads back still holds them.
TEST_F(DisplayUpdateTest, A3270RecordWithControlBytesInItsTextShowsThemAsBlanksAndKeepsThem) {
    set_type(0, EMULATION_3270);
    ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
    ASSERT_TRUE(SessionSetServerCodePage(0, 37));
    Session3270& s = *Sessions_3270[0];
    SessionBuildTranslationTables(0, s.host_to_display, Ebcdic_tables().E2A, s.display_to_host, Ebcdic_tables().A2E,
                                  s.host_to_display_flags, s.display_to_host_flags);
    // S f5c311404081c24e385a2a3899 (the record's IAC EOR ends it here).
    const BYTE record[] = {0xF5, 0xC3, 0x11, 0x40, 0x40, 0x81, 0xC2, 0x4E, 0x38, 0x5A, 0x2A, 0x38, 0x99};
    Parse_3270_data_stream(0, record, static_cast<WORD>(sizeof record), true, false, true);
    Copy_3270_screen(0);
    EXPECT_EQ("aB+ !  r", row(0, 8));
    const BYTE host_bytes[] = {0x81, 0xC2, 0x4E, 0x38, 0x5A, 0x2A, 0x38, 0x99};
    for (std::size_t i = 0; i < sizeof host_bytes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host_bytes[i], s.display_to_host[s.characters[i]]) << "the cell keeps the host's byte";
    }
}

TEST_F(DisplayUpdateTest, PrintDataAfterTheMarkerAreBlanked) {
    set_type(0, EMULATION_5250);
    std::strcpy(pConfig->PrintStartMarker, "PRT");
    pConfig->PrintTriggerRow = 3;
    pConfig->PrintTriggerColumn = 10;
    put_5250(0, 2, 0, "BEFORE");
    put_5250(0, 3, 0, "KEEP THIS PRT print data");
    put_5250(0, 20, 0, "LATER ROW");
    Copy_5250_screen(0);
    EXPECT_EQ("BEFORE", row(2, 6));
    EXPECT_EQ("KEEP THIS " + std::string(14, ' '), row(3, 24));
    EXPECT_EQ(std::string(9, ' '), row(20, 9));

    // Without the marker at its place the text stays.
    put_5250(0, 3, 0, "KEEP THIS XRT print data");
    Copy_5250_screen(0);
    EXPECT_EQ("KEEP THIS XRT print data", row(3, 24));
}

TEST_F(DisplayUpdateTest, DoubleByteRowsCompressedOnTheDisplayArePaddedWithBlanks) {
    set_type(0, EMULATION_5250);
    CCodePageTranslator& translator = g_SessionTranslators[0];
    ASSERT_TRUE(translator.SetServerCodePage(932));
    pConfig->DoubleByteDisplay = 1;
    // An old screen filled the row; the new one holds SO, the pair 0x82 0xA0
    // (a full-width character in code page 932), SI and one letter: the rest
    // of the row shows blanks, not what the old screen left there.
    WriteText(*screen_, 0, 0, std::string(80, '#'), 7);
    put_5250(0, 0, 0, "\x0E\x82\xA0\x0F" "A");
    Copy_5250_screen(0);
    const std::string shown = row(0);
    EXPECT_EQ(' ', shown[0]);     // SO
    EXPECT_EQ('?', shown[1]);     // the wide character
    EXPECT_EQ('~', shown[2]);     // its right half
    EXPECT_EQ(' ', shown[3]);     // SI
    EXPECT_EQ('A', shown[4]);
    EXPECT_EQ(std::string(75, ' '), shown.substr(5));

    // A half-width character from a pair (0x83 0x9F, Greek capital alpha)
    // takes one display cell for two host cells: a full host row leaves the
    // last display cell, which gets a blank.
    ASSERT_FALSE(translator.IsFullWidthChar(u'\u0391'));
    WriteText(*screen_, 1, 0, std::string(80, '#'), 7);
    put_5250(0, 1, 0, "\x0E\x83\x9F\x0F" + std::string(76, 'x'));
    Copy_5250_screen(0);
    EXPECT_EQ(u'\u0391', *screen_->CellCharAt(1, 1));
    EXPECT_EQ(" ? " + std::string(76, 'x') + " ", row(1));
    translator.SetServerCodePage(37);
}

TEST_F(DisplayUpdateTest, VtDoubleWidthLinesGetTheirMarkers) {
    set_type(0, EMULATION_VTHP);
    for (int r = 0; r < 24; ++r) put_vt(0, r, 0, std::string(80, ' '));
    put_vt(0, 0, 0, "AB");
    put_vt(0, 1, 0, "CD");
    put_vt(0, 2, 0, "EF");
    Vt_screens[0]->line_attributes[0] = 2;
    Vt_screens[0]->line_attributes[1] = 3;
    Vt_screens[0]->line_attributes[2] = 1;
    Copy_vthp_screen(0);
    // After each character the next display cell is the line's marker when
    // the host's next cell is a space.
    EXPECT_EQ("AB~ ", row(0, 4));
    EXPECT_EQ(MARKER_DOUBLE_TOP, *screen_->CellCharAt(0, 2));
    EXPECT_EQ(MARKER_DOUBLE_BOTTOM, *screen_->CellCharAt(1, 2));
    EXPECT_EQ(MARKER_DOUBLE_WIDTH, *screen_->CellCharAt(2, 2));
}

TEST_F(DisplayUpdateTest, LineDrawingOnDoubleWidthLinesIsNotTakenForPadding) {
    set_type(0, EMULATION_VTHP);
    for (int r = 0; r < 24; ++r) put_vt(0, r, 0, std::string(80, ' '));
    // Corner, line, corner on their display bytes below 0x20, then a blank.
    Vt_unicode_table[0x05] = 0x250C;
    Vt_unicode_table[0x10] = 0x2500;
    Vt_unicode_table[0x04] = 0x2510;
    put_vt(0, 0, 0, std::string("\x05\x10\x04", 3));
    Vt_screens[0]->line_attributes[0] = 1;
    Copy_vthp_screen(0);
    EXPECT_EQ(u'\u250C', *screen_->CellCharAt(0, 0));
    EXPECT_EQ(u'\u2500', *screen_->CellCharAt(0, 1));
    EXPECT_EQ(u'\u2510', *screen_->CellCharAt(0, 2));
    EXPECT_EQ(MARKER_DOUBLE_WIDTH, *screen_->CellCharAt(0, 3));
    Reset_unicode_tables();
}

TEST_F(DisplayUpdateTest, VtAttributeAndColourRunsAreMappedCellByCell) {
    set_type(0, EMULATION_VTHP);
    for (int r = 0; r < 24; ++r) put_vt(0, r, 0, std::string(80, ' '));
    // Runs where only the colour changes, only the attribute changes, and a
    // cell that goes back to the plain pair; a combining mark left in a cell
    // by an earlier screen is cleared by the copy.
    put_vt(0, 4, 0, "abcdef");
    VtScreen& vt = *Vt_screens[0];
    const BYTE attributes[6] = {0, 0, 0x01, 0x01, 0x08, 0};
    const BYTE colours[6] = {0, 0x12, 0x12, 0x34, 0x34, 0};
    for (int i = 0; i < 6; ++i) {
        vt.cells[2 * (4 * 80 + i) + 1] = attributes[i];
        vt.colours[4 * 80 + i] = colours[i];
    }
    screen_->CellExtraAt(4, 1)[0] = u'\u0301';
    Copy_vthp_screen(0);
    EXPECT_EQ("abcdef ", row(4, 7));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Screen().Map_vthp_attribute(attributes[i], colours[i]), *screen_->CellAttrAt(4, i)) << i;
    EXPECT_EQ(Screen().Map_vthp_attribute(vt.cells[2 * (4 * 80 + 79) + 1], vt.colours[4 * 80 + 79]),
              *screen_->CellAttrAt(4, 79));
    EXPECT_EQ(0, screen_->CellExtraAt(4, 1)[0]);
}

TEST_F(DisplayUpdateTest, RowRunsAreCutToTheScreen) {
    set_type(0, EMULATION_VTHP);
    const std::u16string text = u"0123456789";
    const std::vector<DWORD> attributes(text.size(), 0x40001);
    const DWORD untouched = *screen_->CellAttrAt(3, 0);
    // Starting left of the first column, running past the last, and rows
    // outside the screen: only the cells inside are written.
    Put_screen_cells(1, -3, text.data(), attributes.data(), static_cast<int>(text.size()));
    EXPECT_EQ("3456789 ", row(1, 8));
    Put_screen_cells(2, 75, text.data(), attributes.data(), static_cast<int>(text.size()));
    EXPECT_EQ("01234", row(2).substr(75));
    EXPECT_EQ(0x40001u, *screen_->CellAttrAt(2, 79));
    EXPECT_EQ(untouched, *screen_->CellAttrAt(2, 74));
    Put_screen_cells(-1, 0, text.data(), attributes.data(), static_cast<int>(text.size()));
    Put_screen_cells(24, 0, text.data(), attributes.data(), static_cast<int>(text.size()));
    Put_screen_cells(3, 80, text.data(), attributes.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(80, ' '), row(3));
    EXPECT_EQ(std::string(80, ' '), row(23));
    EXPECT_EQ(untouched, *screen_->CellAttrAt(3, 0));
}

TEST_F(DisplayUpdateTest, RequestedFirstRowIsLoweredSoTheViewStaysOnTheSession) {
    set_type(0, EMULATION_5250);
    window_.client = ScreenRect{0, 0, 640, 16 * 16};  // 16 visible rows of the 8 x 16 font
    screen_->SetFontSize(screen_->GetFontSize());
    ASSERT_EQ(16, screen_->GetVisibleRows());
    Update_terminal_display(20, 0, false);
    EXPECT_EQ(8, screen_->GetViewRow());
    EXPECT_EQ(8, View_top);
    Update_terminal_display(3, 0, false);
    EXPECT_EQ(3, screen_->GetViewRow());
}

TEST_F(DisplayUpdateTest, ATypeNoEmulationServesGetsNoCopyEvenOverA5250Record) {
    // The copy follows the session's type, not the records it still holds.
    set_type(0, EMULATION_5250);
    put_5250(0, 0, 0, "TEXT");
    Session_table[0]->emulation_type = core_test::UNSERVED_EMULATION_TYPE;
    Update_terminal_display(0, 0, false);
    EXPECT_EQ("    ", row(0, 4));
}

TEST_F(DisplayUpdateTest, HostCursorMovesOnlyWhenCursorKeysAndMoveModeAreOn) {
    set_type(0, EMULATION_5250);
    Screen5250_table[0]->field_count = 1;
    Screen5250_table[0]->fields[0] = Field5250{4, 10, 20, {}};
    Move_host_cursor(4, 15);
    EXPECT_EQ(0, Screen5250_table[0]->cursor_row);
    EXPECT_EQ(0, screen_->GetCursorRow());

    pConfig->HostCursorKeys = 1;
    Cursor_move_mode = true;
    Move_host_cursor(4, 15);
    EXPECT_EQ(4, Screen5250_table[0]->cursor_row);
    EXPECT_EQ(15, Screen5250_table[0]->cursor_column);
    EXPECT_EQ(1, Screen5250_table[0]->cursor_in_input_field);
    EXPECT_EQ(4, screen_->GetCursorRow());
    EXPECT_EQ(15, screen_->GetCursorColumn());
}

// The console was told the emulation's cursor, which in a VT session is
// still the old one when the user clicks elsewhere.
TEST_F(DisplayUpdateTest, UserCursorMoveTellsTheConsoleTheNewPosition) {
    set_type(0, EMULATION_VTHP);
    Host_link().SM_send_cursor_position = [](int s, int r, int c) {
        core_test::record("console cursor %d %d,%d", s, r, c);
    };
    Host_link().SM_notify_cursor_position = [](int s) { core_test::record("console notified %d", s); };
    const int row = screen_->GetCursorRow();
    const int column = screen_->GetCursorColumn();
    const struct {
        const char* name;
        int row, column;
        std::vector<std::string> expected;
    } cases[] = {
        {"another cell", 5, 12, {"console cursor 0 5,12"}},
        {"another column of the cursor's row", row, column + 3, {"console cursor 0 " + std::to_string(row) + "," +
                                                                 std::to_string(column + 3)}},
        {"the cursor's own cell", row, column, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        core_test::calls.clear();
        Move_cursor_by_user(k.row, k.column);
        EXPECT_EQ(k.expected, core_test::calls);
        EXPECT_EQ(row, screen_->GetCursorRow()) << "a VT host cursor waits for the host";
    }
}

TEST_F(DisplayUpdateTest, MessageScreenWithoutKeepIsClosedByTheUpdate) {
    set_type(0, EMULATION_5250);
    Display_zoq_message("NOTICE", nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(Message_screen().Message_screen_showing);
    Update_terminal_display(0, 0, false);
    EXPECT_FALSE(Message_screen().Message_screen_showing);

    Display_zoq_message("TIMED", nullptr, nullptr, nullptr, 5);
    Update_terminal_display(0, 0, false);
    EXPECT_TRUE(Message_screen().Message_screen_showing);  // a screen with a time-out stays
}

TEST_F(DisplayUpdateTest, ScrollingByTheUserStopsTheViewFollowing) {
    set_type(0, EMULATION_5250);
    Note_user_scroll();
    EXPECT_TRUE(Pan_mode);
    EXPECT_TRUE(User_scrolled);
    Clear_message_and_follow_cursor();
    EXPECT_FALSE(Pan_mode);
    EXPECT_FALSE(User_scrolled);
}

}  // namespace

namespace {

// Random host screens, flags, line attributes and sizes: the copies and the
// message collection only ever touch cells inside the records and the screen.
TEST_F(DisplayUpdateTest, RandomHostScreensNeverLeaveTheRecordsOrTheScreen) {
    std::mt19937 random(20261214);
    auto byte = [&] { return static_cast<BYTE>(random() & 0xFF); };
    set_type(0, EMULATION_5250);
    set_type(1, EMULATION_3270);
    set_type(2, EMULATION_VTHP);
    CCodePageTranslator& vt_translator = g_SessionTranslators[2];
    ASSERT_TRUE(vt_translator.SetServerCodePage(932));
    ASSERT_TRUE(g_SessionTranslators[0].SetServerCodePage(932));
    for (int round = 0; round < 40; ++round) {
        pConfig->DoubleByteDisplay = round & 1;
        pConfig->ExtraRow5250 = (round >> 1) & 1;
        pConfig->VtRows = static_cast<std::uint8_t>(random() % 40);
        pConfig->MessageLineRow = static_cast<int>(random() % 40) - 5;
        pConfig->BeepsOff = 1;
        Screen5250_table[0]->alternate_size = byte() & 1;
        Screen5250_table[0]->error_row = byte();
        Screen5250_table[0]->cursor_row = byte();
        Screen5250_table[0]->cursor_column = byte();
        Sessions_3270[1]->alternate_size = byte() & 1;
        Vt_screens[2]->columns = byte();
        for (BYTE& b : Screen5250_table[0]->presentation_space) b = byte();
        for (BYTE& b : Sessions_3270[1]->characters) b = byte();
        for (BYTE& b : Sessions_3270[1]->attributes) b = byte();
        for (BYTE& b : Vt_screens[2]->cells) b = byte();
        for (BYTE& b : Vt_screens[2]->colours) b = byte();
        for (WORD& w : Vt_screens[2]->line_attributes) w = static_cast<WORD>(random() & 3);
        screen_->Resize(1 + static_cast<int>(random() % 28), 1 + static_cast<int>(random() % 132));
        for (int index = 0; index < 3; ++index) {
            Current_session = index;
            Host_screen_changed = byte() & 1;
            Update_terminal_display(byte(), byte(), true);
            Display_incoming_message(index, byte() & 1);
            CountDbcsCells(index, byte(), byte());
            char16_t text[40];
            GetScreenRowText(byte(), byte(), byte(), text, 40);
            Close_message_screen();
        }
    }
    Current_session = 0;
    vt_translator.SetServerCodePage(37);
    g_SessionTranslators[0].SetServerCodePage(37);
}

}  // namespace

namespace {

TEST_F(DisplayUpdateTest, CursorInAFieldTheReformattedScreenCannotShowTypesTab) {
    set_type(0, EMULATION_5250);
    Screen5250& record = *Screen5250_table[0];
    record.field_count = 2;
    record.fields[0] = Field5250{2, 0, 10, {}};
    record.fields[1] = Field5250{5, 0, 10, {}};
    CScreenModifications reformatted(24, 80);
    reformatted.AddCopyRegion(2, 0, 0, 0, 1, 80);  // host row 2 only
    screen_->SetReformatScreen(&reformatted);
    ASSERT_EQ(&reformatted, screen_->GetReformatScreen());

    record.cursor_row = 2;
    record.cursor_column = 4;
    Idle_reformat_cursor_check();
    EXPECT_FALSE(Key_available());  // the field's start is on the reformatted screen

    record.cursor_row = 5;
    Idle_reformat_cursor_check();
    ASSERT_TRUE(Key_available());
    EXPECT_EQ(9, Peek_key());
    screen_->SetReformatScreen(nullptr);
}

TEST_F(DisplayUpdateTest, ActivationChoosesTheServerCodePageOfTheTerminalFamily) {
    const struct {
        int term_type;
        DWORD kind;
    } cases[] = {{0, 2}, {8, 3}, {11, 1}, {15, 0}, {18, 5}, {21, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term_type);
        CCodePageTranslator expected;
        if (!expected.SetDisplayCodePage(0)) expected.SelectSystemCodePage();
        const DWORD wanted = expected.SelectServerCodePage(c.kind);
        g_GlobalTranslator.SetServerCodePage(1140);
        Get_telnet_session(1)->term_type = c.term_type;
        ApplySessionCodePages(1);  // not the current session: nothing
        EXPECT_EQ(1140u, g_GlobalTranslator.GetServerCodePage());
        Get_telnet_session(0)->term_type = c.term_type;
        ApplySessionCodePages(0);
        EXPECT_EQ(wanted, g_GlobalTranslator.GetServerCodePage());
    }
}

TEST_F(DisplayUpdateTest, ActivationTakesTheProfilesPagesSoTypedKeysFollowAUtf8Host) {
    const struct {
        const char* name;
        DWORD code_page, conversion_type;
        int term_type;
        DWORD display, server;
        bool utf8;
    } cases[] = {
        {"UTF-8 alone is the host page", 65001, 0, 21, 1252, 1252, true},
        {"display page and UTF-8 host page", 858, 65001, 19, 858, 858, true},
        {"an EBCDIC page alone is the host page", 20273, 0, 0, 1252, 20273, false},
        {"a display page alone on a VT session", 1250, 0, 21, 1250, 1250, false},
        {"no pages: the system's and the family's", 0, 0, 21, 1252, 1252, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_GlobalTranslator.SelectSystemCodePage();
        TelnetSession* session = Get_telnet_session(0);
        session->term_type = c.term_type;
        session->code_page = c.code_page;
        session->conversion_type = c.conversion_type;
        ApplySessionCodePages(0);
        EXPECT_EQ(c.display, g_GlobalTranslator.GetDisplayCodePage());
        EXPECT_EQ(c.server, g_GlobalTranslator.GetServerCodePage());
        EXPECT_EQ(c.utf8, g_GlobalTranslator.IsUtf8Mode());
    }
    // A session without emulation forgets its pages.
    Get_telnet_session(0)->term_type = TERM_TYPE_NONE;
    ApplySessionCodePages(0);
    EXPECT_EQ(0u, Get_telnet_session(0)->code_page);
    EXPECT_EQ(0u, Get_telnet_session(0)->conversion_type);
    EXPECT_FALSE(g_GlobalTranslator.IsUtf8Mode());
    g_GlobalTranslator.SelectSystemCodePage();
}

}  // namespace
