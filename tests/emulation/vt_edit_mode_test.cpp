// Block mode of a VT screen: the qualified areas a host marks, the host
// field delimiters, the operator's typing into the fields, the transfer that
// sends them back (its exact bytes for each transfer mode), the single
// input-row mode and the printer controller.

#include "vthp_test_support.h"

#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vt_line_drawing.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/unicode_tables.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

using vthp_test::record;
using vthp_test::VthpTest;

namespace {

constexpr WORD ENTER = 13;

struct TransferCase {
    const char* name;
    std::string host;                // host data before the operator types
    std::string typed;               // characters typed through the key path
    std::string after;               // host data after the typing (ESC 5, ...)
    std::vector<std::string> sends;  // what reached the host
};

class VtEditModeTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        Current_session = 0;
        DevicePort& d = Devices();
        d.Open_print_job = [](int session) {
            record("print open %d", session);
            return true;
        };
        d.Print_job_data = [](int session, const BYTE* data, int length) {
            record("print %d %s", session, vthp_test::shown(data, length).c_str());
            return true;
        };
        d.Close_print_job = [](int session) { record("print close %d", session); };
    }

    VtScreen* fresh(BYTE delimiters = 0) {
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0, 2);
        screen->settings.field_delims_on = delimiters;
        screen->settings.field_start_char = '[';
        screen->settings.field_end_char = ']';
        return screen;
    }

    static void type(const std::string& keys) {
        for (char c : keys) Handle_vthp_key(0, static_cast<BYTE>(c));
    }

    std::vector<std::string> transfer(const TransferCase& c, BYTE delimiters) {
        fresh(delimiters);
        feed(0, c.host);
        type(c.typed);
        feed(0, c.after);
        return vthp_test::sends();
    }
};

const std::string CSI = "\x1b[";
const std::string EDIT_ON = CSI + "?10h";
const std::string ONE_ROW = CSI + "?11h";  // line transmit: the cursor row only

TEST_F(VtEditModeTest, TransfersSendTheBytesOfTheirMode) {
    const std::vector<TransferCase> cases = {
        {"transmit execution off: Enter twice sends ESC S once", EDIT_ON + CSI + "?14l", "\r\r", "",
         {"send 0 <1B>S"}},
        {"DAQ field, current-field transfer", EDIT_ON + CSI + "17l" + CSI + "15l" + CSI + "2oABC" + CSI + "0o", "",
         "\x1b" "5", {"send 0 ABC<0D>"}},
        {"whole row with the separator and a terminator", EDIT_ON + ONE_ROW + CSI + "3|Hi", "", "\x1b" "5",
         {"send 0 Hi" + std::string(78, ' ') + "<0D><04>"}},
        {"unprotected runs, separator before protected cells",
         EDIT_ON + ONE_ROW + CSI + "1l" + CSI + "1\"qAB" + CSI + "0\"qcd" + CSI + "1\"qE" + CSI + "0\"q", "",
         "\x1b" "5", {"send 0 cd<0D>" + std::string(75, ' ')}},
        {"selected fields, each followed by the separator",
         EDIT_ON + CSI + "17lN:" + CSI + "2oab" + CSI + "0o M:" + CSI + "2ocd" + CSI + "0o", "", "\x1b" "5",
         {"send 0 ab<0D>cd<0D>"}},
        {"typed into a DAQ field, sent with Enter",
         EDIT_ON + CSI + "17l" + CSI + "15lName " + CSI + "2o    " + CSI + "0o" + CSI + "1;1H", "Bob\r", "",
         {"send 0 Bob <0D>"}},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transfer(c, 0), c.sends);
    }
}

// Line-drawing cells sit on bytes below 0x20 (corner 0x03 is ^C, the scan
// lines 0x11 and 0x13 are XON and XOFF): a transfer sends their look-alikes.
TEST_F(VtEditModeTest, LineDrawingCellsLeaveAsLookalikesNeverAsControls) {
    for (std::size_t i = 0; i < VT_LINE_DRAWING_PIECE_COUNT; ++i)
        Vt_unicode_table[VT_LINE_DRAWING_PIECES[i].display] = VT_LINE_DRAWING_PIECES[i].unicode;
    const struct {
        const char* name;
        std::string host;
        int first_cell;  // where the pieces are put after the host data
        std::string sends;
    } cases[] = {
        {"whole row", EDIT_ON + ONE_ROW + CSI + "3|ABCDE", 1, "send 0 A+-+E" + std::string(75, ' ') + "<0D><04>"},
        {"current field", EDIT_ON + CSI + "17l" + CSI + "15l" + CSI + "2oABCDE" + CSI + "0o", 1, "send 0 A+-+E<0D>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh();
        feed(0, c.host);
        for (int i = 0; i < 3; ++i) screen->cells[2 * (c.first_cell + i)] = "\x03\x11\x13"[i];
        vthp_test::calls.clear();
        feed(0, "\x1b" "5");
        EXPECT_EQ(std::vector<std::string>{c.sends}, vthp_test::sends());
    }
    Reset_unicode_tables();
}

TEST_F(VtEditModeTest, HostFieldDelimitersMakeFieldsTheOperatorFills) {
    const std::vector<TransferCase> cases = {
        {"one field: its text, the final space dropped, CR terminator", "Name [    ]", "Bob", "\x1b" "5",
         {"send 0 Bob<0D>"}},
        {"second field: one TAB per field after the cursor's", "A [  ] B [  ]" + CSI + "1;11H", "xy", "\x1b" "5",
         {"send 0 <09>  xy<0D>"}},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transfer(c, 1), c.sends);
        EXPECT_EQ(Vt_screens[0]->edit_mode, 0) << "a delimited transfer ends edit mode";
    }
    // The field start opens edit mode and selects up to the field end.
    VtScreen* screen = fresh(1);
    feed(0, "ab[cde]f");
    EXPECT_EQ(screen->edit_mode, 1);
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ((screen->cell_flags[column] & 0x04) != 0, column >= 3 && column <= 5);
    }
    EXPECT_EQ(screen->cell_flags[3] & 0x08, 0x08);
    EXPECT_EQ(row(screen, 0, 8), "ab[cde]f") << "the delimiters are shown";
}

TEST_F(VtEditModeTest, TabCountNeverGoesBelowZero) {
    // The cursor's field counted past the fields (the host moved the cursor
    // after the count): no TABs rather than a negative count.
    VtScreen* screen = fresh(1);
    feed(0, "A [  ]" + CSI + "1;4H");
    type("q");
    screen->field_count = 1;
    screen->fields_before_cursor = 3;
    feed(0, "\x1b" "5");
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 q<0D>"});
}

TEST_F(VtEditModeTest, DeleteInsideAFieldPullsTheRestLeft) {
    VtScreen* screen = fresh(1);
    feed(0, "[abcd]" + CSI + "1;3H\x7f");
    EXPECT_EQ(row(screen, 0, 7), "[acd ] ");
    EXPECT_EQ(screen->cursor_column, 2);
}

TEST_F(VtEditModeTest, AreaEndsWithoutStartMarks) {
    VtScreen* screen = fresh();
    feed(0, EDIT_ON + CSI + "1;5H\x1bG");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(screen->cell_flags[i], 0) << "ESA without SSA changes nothing";
    feed(0, "\x1bW");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(screen->cell_flags[i] & 0x01, 0x01) << "EPA protects from the top";
    EXPECT_EQ(screen->cell_flags[0] & 0x02, 0x02);
    EXPECT_EQ(screen->cell_flags[4] & 0x01, 0);
}

TEST_F(VtEditModeTest, InputRowSendsTheTypedLineAndIsDroppedByAColumnSwitch) {
    pConfig->VtHpOption64 = 1;  // CSI = sequences honoured
    VtScreen* screen = fresh();
    feed(0, CSI + "=3h" + CSI + "6;1H" + CSI + "=1h");
    EXPECT_EQ(screen->mark_row, 5);
    EXPECT_EQ(screen->edit_mode, 1);
    type("XYZ");
    type("\r");
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 XYZ<0D>"});
    EXPECT_EQ(screen->mark_row, -1);

    // An input row on row 24 of a session that then switches to 132
    // columns: the row no longer stands, and is not read.
    vthp_test::calls.clear();
    feed(0, CSI + "24;1H" + CSI + "=1h");
    EXPECT_EQ(screen->mark_row, 23);
    feed(0, CSI + "?3h");
    EXPECT_EQ(screen->mark_row, -1);

    // Without the setting the sequences do nothing.
    pConfig->VtHpOption64 = 0;
    screen = fresh();
    feed(0, CSI + "=3h" + CSI + "=1h");
    EXPECT_EQ(screen->mark_row, -1);
    EXPECT_EQ(screen->edit_mode, 0);
}

TEST_F(VtEditModeTest, PrinterControllerSendsTheRunToThePrintJobNotTheScreen) {
    for (const std::string& on : {CSI + "?5i", CSI + "5i"}) {
        SCOPED_TRACE(on);
        VtScreen* screen = fresh();
        const std::string stream = on + "HELLO" + CSI + "?4iX";
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE(cut);
            screen = fresh();
            if (cut) feed(0, stream.substr(0, cut));
            feed(0, stream.substr(cut));
            std::string printed;
            std::vector<std::string> other;
            for (const std::string& call : vthp_test::calls) {
                if (call.rfind("print 0 ", 0) == 0) printed += call.substr(8);
                else if (call.rfind("print", 0) == 0) other.push_back(call);
            }
            EXPECT_EQ(printed, "HELLO");
            EXPECT_EQ(other, (std::vector<std::string>{"print open 0", "print close 0"}));
            EXPECT_EQ(row(screen, 0, 6), "X     ");
            EXPECT_EQ(screen->printer_controller, 0);
        }
    }
}

// Two DAQ fields on row 0: columns 1-2 and 5-6.
const std::string TWO_FIELDS =
    EDIT_ON + CSI + "17l" + CSI + "15lA" + CSI + "2oxx" + CSI + "0o B" + CSI + "2oyy" + CSI + "0o" + CSI + "1;1H";

TEST_F(VtEditModeTest, TabsAndBackTabsMoveBetweenFieldsWrappingAround) {
    VtScreen* screen = fresh();
    feed(0, TWO_FIELDS);
    std::vector<int> columns;
    for (int i = 0; i < 3; ++i) {
        feed(0, "\t");
        columns.push_back(screen->cursor_column);
    }
    EXPECT_EQ(columns, (std::vector<int>{1, 5, 1}));
    columns.clear();
    feed(0, CSI + "1;8H");
    for (int i = 0; i < 3; ++i) {
        feed(0, CSI + "Z");
        columns.push_back(screen->cursor_column);
    }
    EXPECT_EQ(columns, (std::vector<int>{5, 1, 5}));
    // Outside edit mode a tab goes to the next tab stop.
    feed(0, CSI + "?10l" + CSI + "1;1H\t");
    EXPECT_EQ(screen->cursor_column, 8);
}

TEST_F(VtEditModeTest, ScannedTabFollowsTheScanTabAction) {
    struct Row {
        const char* name;
        int action;
        std::string tabs;
        std::vector<std::string> sends;
        bool beep;
    };
    const std::vector<Row> rows = {
        {"1: beep and Enter at once", 1, "\t", {"send 0 px<0D>"}, true},
        {"2: next field while there is one", 2, "\t", {}, false},
        {"2: beep and Enter after the last field", 2, "\t\t", {"send 0 yy<0D>"}, true},
        {"other: next field, wrapping", 0, "\t\t\t", {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh();
        pConfig->AutoEnterMode = static_cast<std::int16_t>(r.action);
        feed(0, TWO_FIELDS);
        type("p");
        Scan_in_progress = 1;
        type(r.tabs);
        Scan_in_progress = 0;
        EXPECT_EQ(vthp_test::sends(), r.sends);
        bool beeped = false;
        for (const std::string& call : vthp_test::calls) beeped = beeped || call == "message beep";
        EXPECT_EQ(beeped, r.beep);
    }
    pConfig->AutoEnterMode = 0;
}

TEST_F(VtEditModeTest, MaskedAreaShowsStarsAndKeepsSpaces) {
    VtScreen* screen = fresh();
    feed(0, EDIT_ON + "a" + CSI + "10opw" + CSI + "0ob");
    EXPECT_EQ(row(screen, 0, 5), "a**b ");
    EXPECT_EQ(screen->cell_flags[1] & 0x30, 0x30) << "start mark and masked";
    EXPECT_EQ(screen->cell_flags[2] & 0x10, 0x10);
    EXPECT_EQ(screen->cell_flags[3] & 0x10, 0);
    EXPECT_EQ(screen->masked_chars[1], ' ');
}

// Regression: a character typed into a masked-input area was spelt in the
// key trace and captured into scripts as text. The emulation tells the
// trace and the capture when the cursor is in such an area.
TEST_F(VtEditModeTest, CursorInAMaskedAreaIsInAHiddenField) {
    fresh();
    feed(0, EDIT_ON + "a" + CSI + "10opw" + CSI + "0ob");
    const EmulationPort& emulation = Session_emulation(0);
    const struct {
        const char* at;
        bool hidden;
    } cases[] = {{"1;1H", false}, {"1;2H", true}, {"1;3H", true}, {"1;4H", false}, {"2;2H", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        feed(0, CSI + c.at);
        EXPECT_EQ(emulation.Cursor_in_hidden_field(0), c.hidden);
    }
}

// Text typed (with local echo) into a masked area and then transferred in
// block mode goes to the host, and to the connection first as a secret, so
// that no dump of the sent bytes spells it.
TEST_F(VtEditModeTest, MaskedAreaTextIsNotedAsASecretBeforeItIsSent) {
    VtScreen* screen = fresh();
    static std::vector<std::string> noted;
    noted.clear();
    Host_link().Note_sent_secret = [](int session, const BYTE* data, int length) {
        noted.push_back(std::to_string(session) + " " + std::string(reinterpret_cast<const char*>(data), length));
        record("noted");
    };
    feed(0, EDIT_ON + "id " + CSI + "10o" + std::string(6, ' ') + CSI + "0o" + CSI + "?10l" + CSI + "1;4H");
    screen->settings.local_echo = 1;
    type("Zq7");
    screen->settings.local_echo = 0;
    EXPECT_EQ(row(screen, 0, 10), "id ****** ");
    vthp_test::calls.clear();
    // Block mode, transfer of the unprotected cells (the masked area among them).
    feed(0, EDIT_ON + CSI + "1l" + CSI + "17h" + CSI + "15l" + "\x1b" "5");
    EXPECT_EQ(noted, (std::vector<std::string>{"0 Zq7"}));
    std::string sent;
    for (const std::string& piece : vthp_test::sends()) sent += piece.substr(piece.find(' ', 5) + 1);
    EXPECT_NE(sent.find("id Zq7"), std::string::npos) << sent.substr(0, 40);
    // Noted before any of it was sent.
    const auto note = std::find(vthp_test::calls.begin(), vthp_test::calls.end(), "noted");
    const auto first_send = std::find_if(vthp_test::calls.begin(), vthp_test::calls.end(),
                                         [](const std::string& call) { return call.rfind("send ", 0) == 0; });
    EXPECT_LT(note, first_send);
}

TEST_F(VtEditModeTest, RandomBlockModeStreamsStayInRange) {
    unsigned seed = 121;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const std::vector<std::string> pieces = {EDIT_ON, ONE_ROW, CSI + "2o", CSI + "0o", CSI + "1o", CSI + "10o",
                                             CSI + "7o", "\x1b" "F", "\x1b" "G", "\x1b" "V", "\x1b" "W", "\x1b" "5",
                                             CSI + "3|", CSI + "?3h", CSI + "?3l", "[", "]", "ab ", "\x7f",
                                             CSI + "=1h", CSI + "=3h", CSI + "28;132H", CSI + "1l", CSI + "17l"};
    pConfig->VtHpOption64 = 1;
    VtScreen* screen = fresh(1);
    for (int round = 0; round < 500; ++round) {
        std::string stream;
        for (int i = static_cast<int>(next() % 6); i >= 0; --i) stream += pieces[next() % pieces.size()];
        feed(0, stream);
        if (next() % 4 == 0) type(next() % 2 ? "k" : "\r");
        ASSERT_LT(screen->mark_row, 28);
        ASSERT_GE(screen->field_count, 0);
        ASSERT_LE(screen->cursor_row, 27);
    }
}

}  // namespace
