// The 5250 and 3270 screen copies build each row whole and hand it to the
// screen at once. On recorded host screens (skipped where those are absent;
// the 5250 copy also on the scripted host's own Sign On and menu), and on those screens with
// attribute codes, non-display fields, double-byte runs, print blanking and
// other sizes worked in, every cell of the screen object (character,
// combining characters, attribute) must be what a copy writing one cell at a
// time through Put_cell leaves there; the cell-by-cell copy is kept below as
// the reference.

#include "host_test_support.h"

#include "headless_3270.h"
#include "headless_5250.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "emulation/ibm_common/ibm_screen_copy.h"
#include "foundation/code_page_session.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"
#include "session/unicode_tables.h"
#include "support/recorded_testdata.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using host_test::HostTest;

namespace {

constexpr BYTE SHIFT_OUT = 0x0E;
constexpr BYTE SHIFT_IN = 0x0F;

std::string testdata() { return test_support::RecordedTestdata(KELVARA_SOURCE_DIR); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The 5250 cells, one Put_cell each, as the copy wrote them before rows.
void reference_5250_cells(int index) {
    const Screen5250* record = Screen5250_table[index];
    int shown_rows = 0;
    int shown_columns = 0;
    if (!Screen().Cell_area(&shown_rows, &shown_columns) || !record) return;
    ScreenPort& screen = Screen();
    const DataStream5250* stream = Data_streams_5250[index];
    CCodePageTranslator& translator = g_SessionTranslators[index];
    const bool dbcs_display = pConfig && pConfig->DoubleByteDisplay;
    auto is_attribute = [](BYTE b) { return static_cast<BYTE>(b - First_5250_attribute) <= 31; };
    auto attribute_of = [&](BYTE code) {
        return screen.Map_attribute(EMULATION_5250, stream ? stream->display_to_host[code] : code);
    };
    const DWORD code7 = screen.Map_attribute(EMULATION_5250, 7);
    const char16_t blank = Ibm_blank();
    const int total_rows = Emulation_port(EMULATION_5250).Rows(index);
    const int total_columns = Emulation_port(EMULATION_5250).Columns(index);
    const BYTE* text = record->presentation_space;
    DWORD running = attribute_of(is_attribute(text[0]) ? text[0] : First_5250_attribute);
    bool double_byte = false;
    auto non_display = [&](BYTE code) { return (static_cast<BYTE>(code - First_5250_attribute) & 0x07) == 0x07; };
    bool hidden = is_attribute(text[0]) && non_display(text[0]);
    for (int row = 0; row < total_rows; ++row) {
        const BYTE* line = text + row * total_columns;
        if ((row + 1) * total_columns > IBM5250_SCREEN_CELLS) break;
        int host = 0;
        int shown = 0;
        while (host < total_columns) {
            const BYTE byte = line[host];
            if (hidden && !is_attribute(byte)) {
                screen.Put_cell(row, shown++, blank, running);
                ++host;
                continue;
            }
            if (byte == SHIFT_OUT || byte == SHIFT_IN) {
                screen.Put_cell(row, shown++, blank, running);
                double_byte = byte == SHIFT_OUT;
                ++host;
                continue;
            }
            if (double_byte && host + 1 < total_columns && !is_attribute(byte)) {
                const BYTE next = line[host + 1];
                const char16_t wide = (byte != 0 || next != 0) ? translator.ServerCharToWide(byte, next) : 0;
                if (wide != 0) {
                    screen.Put_cell(row, shown++, wide, running);
                    if (!dbcs_display || translator.IsFullWidthChar(wide)) screen.Put_cell(row, shown++, 1, running);
                } else {
                    screen.Put_cell(row, shown++, byte, running);
                    screen.Put_cell(row, shown++, next, running);
                }
                host += 2;
                continue;
            }
            if (is_attribute(byte)) {
                running = attribute_of(byte);
                hidden = non_display(byte);
                screen.Put_cell(row, shown++, blank, code7);
            } else if (byte == 0 || (stream && Ibm_control_host_byte(stream->display_to_host[byte]))) {
                screen.Put_cell(row, shown++, blank, running);
            } else if (stream && stream->display_flags[byte]) {
                screen.Put_cell(row, shown++,
                                Ibm_shown_char(Ibm_host_code_page_char(index, stream->display_to_host[byte])), running);
            } else {
                screen.Put_cell(row, shown++, Ibm_shown_char(Ibm_unicode_table[byte]), running);
            }
            ++host;
        }
        for (int column = shown; column < shown_columns; ++column) screen.Put_cell(row, column, blank, running);
    }
    Ibm_blank_print_data(true, code7);
}

// The 3270 cells, one Put_cell each, as the copy wrote them before rows.
void reference_3270_cells(int index) {
    const Session3270* record = Sessions_3270[index];
    int shown_rows = 0;
    int shown_columns = 0;
    if (!Screen().Cell_area(&shown_rows, &shown_columns) || !record) return;
    ScreenPort& screen = Screen();
    const int total_rows = Emulation_port(EMULATION_3270).Rows(index);
    const int total_columns = Emulation_port(EMULATION_3270).Columns(index);
    const char16_t blank = Ibm_blank();
    WORD position = 0;
    const BYTE first_attribute = Find_3270_attribute_before(index, &position);
    DWORD running =
        screen.Map_attribute(EMULATION_3270, first_attribute | (static_cast<DWORD>(record->attributes[0]) << 8));
    const DWORD field_cell = screen.Map_attribute(EMULATION_3270, 0);
    bool hidden = (first_attribute & 0x0C) == 0x0C;
    for (int row = 0; row < total_rows; ++row) {
        for (int column = 0; column < total_columns; ++column) {
            const int at = row * total_columns + column;
            if (at >= IBM3270_BUFFER_SIZE) break;
            const BYTE byte = record->characters[at];
            const BYTE flags = record->attributes[at];
            if (flags & 0x80) {
                running = screen.Map_attribute(EMULATION_3270, byte | (static_cast<DWORD>(flags) << 8));
                hidden = (byte & 0x0C) == 0x0C;
                screen.Put_cell(row, column, blank, field_cell);
                continue;
            }
            char16_t shown;
            if (byte == 0 || hidden) shown = blank;
            else if (byte == 0x1E) shown = Ibm_unicode_table[';'];
            else if (byte == 0x1C) shown = Ibm_unicode_table['*'];
            else if (Ibm_control_host_byte(record->display_to_host[byte])) shown = blank;
            else if (record->display_to_host_flags[byte])
                shown = Ibm_host_code_page_char(index, record->display_to_host[byte]);
            else shown = Ibm_unicode_table[byte];
            screen.Put_cell(row, column, Ibm_shown_char(shown), running);
        }
    }
    Ibm_blank_print_data(false, 0);
}

class IbmScreenCopyTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The tables of the program folder's EBCDIC.BIN when there is one;
        // the built-in ones otherwise.
        Start_ibm_tables();
    }
    void TearDown() override {
        Shutdown_5250_data_stream();
        Shutdown_dspt_layer();
        Stop_ibm_tables();
        HostTest::TearDown();
    }

    // Cells the copy under test must overwrite, and cells past what it
    // writes that must stay as they were.
    void scribble() {
        for (int r = 0; r < screen_->GetRows(); ++r) {
            for (int c = 0; c < screen_->GetColumns(); ++c) {
                *screen_->CellCharAt(r, c) = static_cast<char16_t>(u'#' + (r + c) % 7);
                screen_->CellExtraAt(r, c)[0] = u'\u0301';
                screen_->CellExtraAt(r, c)[1] = u'\u0302';
                *screen_->CellAttrAt(r, c) = 0x12345u + static_cast<DWORD>(c);
            }
        }
    }
    // Every cell: character, both combining characters and attribute.
    struct Cell {
        char16_t character, first, second;
        DWORD attribute;
        bool operator==(const Cell&) const = default;
    };
    std::vector<Cell> cells() {
        std::vector<Cell> all;
        for (int r = 0; r < screen_->GetRows(); ++r) {
            for (int c = 0; c < screen_->GetColumns(); ++c) {
                all.push_back({*screen_->CellCharAt(r, c), screen_->CellExtraAt(r, c)[0], screen_->CellExtraAt(r, c)[1],
                               *screen_->CellAttrAt(r, c)});
            }
        }
        return all;
    }
    // The reference and the copy under test from the same starting cells;
    // the first cell that differs is reported.
    void expect_same_cells(const std::function<void()>& reference, const std::function<void()>& copy) {
        scribble();
        reference();
        const std::vector<Cell> expected = cells();
        scribble();
        copy();
        const std::vector<Cell> actual = cells();
        ASSERT_EQ(expected.size(), actual.size());
        for (std::size_t at = 0; at < expected.size(); ++at) {
            if (expected[at] == actual[at]) continue;
            const Cell& e = expected[at];
            const Cell& a = actual[at];
            const auto columns = static_cast<std::size_t>(screen_->GetColumns());
            ADD_FAILURE() << "row " << at / columns << " column " << at % columns << ": expected U+" << std::hex
                          << int(e.character) << " (" << int(e.first) << ", " << int(e.second) << ") attribute "
                          << e.attribute << ", copied U+" << int(a.character) << " (" << int(a.first) << ", "
                          << int(a.second) << ") attribute " << a.attribute;
            return;
        }
    }
    void expect_5250_copies_on(const std::string& flow, const std::string (&pictures)[2]);
    // True when the screen object's first 24 rows show a recorded screen's
    // text (the attribute cells and non-display fields as blanks).
    bool shows_screen_text(const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        int r = 0;
        while (std::getline(lines, line) && r < 24) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line != row(r, static_cast<int>(line.size()))) return false;
            ++r;
        }
        return r == 24;
    }
};

// A change made to a recorded screen before it is copied.
struct Variation {
    const char* name;
    std::function<void()> apply;
};

// The 5250 copy on the host screens of `flow`, of which the first two are
// seen as `pictures` (text only) show.
void IbmScreenCopyTest::expect_5250_copies_on(const std::string& flow, const std::string (&pictures)[2]) {
    const std::vector<Trace5250Step> steps = Read_5250_trace(read_file(flow));
    std::vector<Bytes5250> records;
    for (const Trace5250Step& step : steps)
        if (step.kind == '<') records.push_back(step.bytes);
    ASSERT_GE(records.size(), 2u) << "missing or empty " << flow;

    ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
    ASSERT_TRUE(SessionSetServerCodePage(0, 37));
    Get_telnet_session(0)->term_type = 0;  // a terminal that also has the 27 x 132 size
    Init_dspt_layer(0, nullptr);
    Init_5250_data_stream(0, nullptr);
    set_type(0, EMULATION_5250);
    Session_table[0]->host_state = 3;
    Session_table[0]->setup_word = 0;
    Screen5250& record = *Screen5250_table[0];
    const Variation variations[] = {
        {"as recorded", [] {}},
        // The first cell an attribute code: the copy starts in its attribute.
        {"attribute code first", [&] { record.presentation_space[0] = static_cast<BYTE>(First_5250_attribute + 1); }},
        // A non-display field from row 5 to an attribute code on row 7.
        {"non-display field",
         [&] {
             record.presentation_space[5 * 80 + 10] = static_cast<BYTE>(First_5250_attribute + 7);
             record.presentation_space[7 * 80 + 3] = static_cast<BYTE>(First_5250_attribute);
         }},
        // Double-byte runs of code page 932 on rows 2 and 9: full-width and
        // half-width characters, a pair of zeros, and a run left open at the
        // row's end that carries on into the next row.
        {"double-byte runs",
         [&] {
             EXPECT_TRUE(g_SessionTranslators[0].SetServerCodePage(932));
             const BYTE row2[] = {SHIFT_OUT, 0x82, 0xA0, 0x83, 0x9F, 0x00, 0x00, SHIFT_IN};
             std::memcpy(record.presentation_space + 2 * 80 + 4, row2, sizeof row2);
             record.presentation_space[9 * 80 + 77] = SHIFT_OUT;
             record.presentation_space[9 * 80 + 78] = 0x82;
             record.presentation_space[9 * 80 + 79] = 0xA0;
         }},
        {"double-byte runs, one display cell for half-width",
         [&] {
             pConfig->DoubleByteDisplay = 1;
             const BYTE row3[] = {SHIFT_OUT, 0x83, 0x9F, 0x83, 0xA0, 0x82, 0xA0, SHIFT_IN};
             std::memcpy(record.presentation_space + 3 * 80, row3, sizeof row3);
         }},
        // Print data: the marker stands on the recorded text of row 0.
        {"print data blanked",
         [&] {
             std::memcpy(record.presentation_space + 12 * 80 + 20, "PRT", 3);
             std::strcpy(pConfig->PrintStartMarker, "PRT");
             pConfig->PrintTriggerRow = 12;
             pConfig->PrintTriggerColumn = 20;
         }},
        // A screen object narrower and shorter than the session.
        {"smaller screen object", [&] { screen_->Resize(20, 60); }},
        // The wide size: the same bytes seen as rows of 132 on a 27 x 132 screen.
        {"27 x 132",
         [&] {
             record.alternate_size = 1;
             screen_->Resize(27, 132);
         }},
    };
    const std::string seen[] = {read_file(pictures[0]), read_file(pictures[1])};
    bool shown[2] = {};
    for (std::size_t r = 0; r < records.size(); ++r) {
        Handle_dspt_parcel(0, records[r].data(), static_cast<WORD>(records[r].size()), true);
        screen_->Resize(24, 80);
        ResetTerminalConfig(pConfig);
        Copy_5250_screen(0);
        for (int i = 0; i < 2; ++i) shown[i] = shown[i] || shows_screen_text(seen[i]);
        std::vector<BYTE> recorded(record.presentation_space, record.presentation_space + IBM5250_SCREEN_CELLS);
        for (const Variation& v : variations) {
            SCOPED_TRACE(std::string("record ") + std::to_string(r) + ", " + v.name);
            std::memcpy(record.presentation_space, recorded.data(), recorded.size());
            record.alternate_size = 0;
            screen_->Resize(24, 80);
            ResetTerminalConfig(pConfig);
            ASSERT_TRUE(g_SessionTranslators[0].SetServerCodePage(37));
            v.apply();
            expect_same_cells([] { reference_5250_cells(0); }, [] { Copy_5250_screen(0); });
        }
        std::memcpy(record.presentation_space, recorded.data(), recorded.size());
        record.alternate_size = 0;
    }
    // The screens came through as they were seen.
    EXPECT_TRUE(shown[0]) << "the sign-on screen";
    EXPECT_TRUE(shown[1]) << "the main menu";
}

TEST_F(IbmScreenCopyTest, FiveTwoFiftyRowsAreTheCellByCellCopyOnTheScriptedHostsSignOn) {
    const std::string own = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/";
    expect_5250_copies_on(own + "signon_demo.flow", {own + "signon_demo.screen.txt", own + "menu_demo.screen.txt"});
}

TEST_F(IbmScreenCopyTest, FiveTwoFiftyRowsAreTheCellByCellCopyOnRecordedScreens) {
    if (const std::string missing = test_support::MissingRecorded(
            KELVARA_SOURCE_DIR, {"5250/signon.flow", "5250/signon.screen.txt", "5250/menu.screen.txt"});
        !missing.empty())
        GTEST_SKIP() << missing;
    const std::string recorded = testdata() + "/5250/";
    expect_5250_copies_on(recorded + "signon.flow", {recorded + "signon.screen.txt", recorded + "menu.screen.txt"});
}

TEST_F(IbmScreenCopyTest, ThreeTwoSeventyRowsAreTheCellByCellCopyOnRecordedScreens) {
    if (const std::string missing = test_support::MissingRecorded(
            KELVARA_SOURCE_DIR, {"3270/login.flow", "3270/welcome.screen.txt", "3270/success.screen.txt"});
        !missing.empty())
        GTEST_SKIP() << missing;
    const std::string flow = testdata() + "/3270/login.flow";
    const std::vector<std::vector<unsigned char>> records = Read_3270_trace(read_file(flow));
    ASSERT_GE(records.size(), 2u) << "missing or empty " << flow << " (KELVARA_TESTDATA names the folder)";

    ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
    ASSERT_TRUE(SessionSetServerCodePage(0, 37));
    set_type(0, EMULATION_3270);
    Session3270& record = *Sessions_3270[0];
    const Variation variations[] = {
        {"as recorded", [] {}},
        // Field marks, DUP, a non-display field and a control byte worked in.
        {"marks and a non-display field",
         [&] {
             record.characters[4 * 80 + 2] = 0x1E;
             record.characters[4 * 80 + 3] = 0x1C;
             record.characters[4 * 80 + 4] = record.host_to_display[0x2A];
             record.characters[6 * 80 + 10] = 0x0C;
             record.attributes[6 * 80 + 10] = 0x80;
             record.characters[8 * 80] = 0x20;
             record.attributes[8 * 80] = 0x80;
         }},
        {"print data blanked",
         [&] {
             std::memcpy(record.characters + 10 * 80 + 5, "PRT", 3);
             std::memset(record.attributes + 10 * 80 + 5, 0, 3);
             std::strcpy(pConfig->PrintStartMarker, "PRT");
             pConfig->PrintTriggerRow = 10;
             pConfig->PrintTriggerColumn = 5;
         }},
        {"smaller screen object", [&] { screen_->Resize(20, 60); }},
        // The alternate size with the extra row: the whole buffer.
        {"28 x 132",
         [&] {
             record.alternate_size = 1;
             pConfig->ExtraRow5250 = 1;
             screen_->Resize(28, 132);
         }},
    };
    const std::string seen[] = {read_file(testdata() + "/3270/welcome.screen.txt"),
                                read_file(testdata() + "/3270/success.screen.txt")};
    bool shown[2] = {};
    for (std::size_t r = 0; r < records.size(); ++r) {
        Parse_3270_data_stream(0, records[r].data(), static_cast<WORD>(records[r].size()), true, false, true);
        screen_->Resize(24, 80);
        ResetTerminalConfig(pConfig);
        Copy_3270_screen(0);
        for (int i = 0; i < 2; ++i) shown[i] = shown[i] || shows_screen_text(seen[i]);
        std::vector<BYTE> characters(record.characters, record.characters + IBM3270_BUFFER_SIZE);
        std::vector<BYTE> attributes(record.attributes, record.attributes + IBM3270_BUFFER_SIZE);
        for (const Variation& v : variations) {
            SCOPED_TRACE(std::string("record ") + std::to_string(r) + ", " + v.name);
            std::memcpy(record.characters, characters.data(), characters.size());
            std::memcpy(record.attributes, attributes.data(), attributes.size());
            record.alternate_size = 0;
            screen_->Resize(24, 80);
            ResetTerminalConfig(pConfig);
            v.apply();
            expect_same_cells([] { reference_3270_cells(0); }, [] { Copy_3270_screen(0); });
        }
        std::memcpy(record.characters, characters.data(), characters.size());
        std::memcpy(record.attributes, attributes.data(), attributes.size());
        record.alternate_size = 0;
    }
    EXPECT_TRUE(shown[0]) << "the welcome screen";
    EXPECT_TRUE(shown[1]) << "the screen after the login";
}

}  // namespace
