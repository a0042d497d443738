// HP 700/92 replies and transmissions as the host sees them: the DC1/DC2
// handshake by straps G and H with the exact reply bytes, the queue worked
// last-in first-out and bounded at 25, and the Enter transmissions of a
// line, a field, a page and a page's fields, a full 27 x 132 page leaving in
// 512-byte pieces.

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_keyboard.h"
#include "emulation/hp/hp_transmit.h"
#include "vthp_test_support.h"

#include "emulation/hp/hp_services.h"
#include "emulation/vthp/vt_line_drawing.h"
#include "emulation/vthp/vthp_services.h"
#include "session/unicode_tables.h"
#include "foundation/terminal_config.h"
#include "session/reformatter_port.h"
#include "session/session_state.h"

namespace {

using vthp_test::calls;
using vthp_test::VthpTest;

// Leaves sending to the shared fakes, whose log shows control bytes in hex between angle brackets,
// so replies can be compared byte for byte with text such as <1B> and <0D>.
class HpTransmitTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        Current_session = 0;
    }
    VtScreen* hp() {
        VtScreen* screen = session(0, 0);
        EXPECT_NE(nullptr, screen->HP_buffers);
        return screen;
    }
    static void key(WORD code) { Handle_vthp_key(0, code); }
};

// One block of host bytes with what must follow from it. The log is cleared before each step, so
// sends lists the new ones and not those of earlier steps.
struct Step {
    std::string host;
    std::vector<std::string> sends;  // new sends after this step
    int locked;                      // keyboard lock after it
};

// The setup bytes are fed once and are not checked; the steps then run in order on the same
// screen, so a later step depends on the queue and lock left by the one before.
struct HandshakeCase {
    const char* name;
    std::string setup;
    std::vector<Step> steps;
};

TEST_F(HpTransmitTest, StatusRequestFollowsStrapsGAndHAndTheDc1Dc2Handshake) {
    // Each status character is '0' plus a small bit value. Strap G adds 4 and strap H adds 8 to
    // the second one, so both give '0' + 12 = '<'. In the third, auto line feed adds 4 to 8, again
    // '<', and block mode adds 2, giving ':'. Strap D turns the first into '8'.
    const std::vector<HandshakeCase> cases = {
        {"straps off: answered after DC1, keyboard locked until then",
         "",
         {{"\x1b^", {}, 1}, {"\x11", {"send 0 <1B>\\?008000<0D>"}, 0}}},
        {"strap H alone: as straps off",
         "\x1b&s1H",
         {{"\x1b^", {}, 1}, {"\x11", {"send 0 <1B>\\?088000<0D>"}, 0}}},
        {"strap G: DC1, DC2 from the terminal, a second DC1",
         "\x1b&s1G",
         {{"\x1b^", {}, 1}, {"\x11", {"send 0 <12><0D>"}, 1}, {"\x11", {"send 0 <1B>\\?048000<0D>"}, 0}}},
        {"straps G and H: at once",
         "\x1b&s1g1H",
         {{"\x1b^", {"send 0 <1B>\\?0<8000<0D>"}, 0}}},
        {"a DC1 already received answers at once",
         "",
         {{"\x11\x1b^", {"send 0 <1B>\\?008000<0D>"}, 0}}},
        {"auto line feed ends with CR LF",
         "\x1b&s1g1H\x1b&k1A",
         {{"\x1b^", {"send 0 <1B>\\?0<<000<0D><0A>"}, 0}}},
        {"block page mode ends with RS and keeps the keyboard locked",
         "\x1b&s1g1h1D\x1b&k1B",
         {{"\x1b^", {"send 0 <1B>\\?8<:000<1E>"}, 1}}},
        {"block page mode: DC2 goes out alone",
         "\x1b&s1g1D\x1b&k1B",
         {{"\x1b^", {}, 1}, {"\x11", {"send 0 <12>"}, 1}, {"\x11", {"send 0 <1B>\\?84:000<1E>"}, 1}}},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, c.setup);
        for (const Step& step : c.steps) {
            // Names the step in a failure message with its control bytes made readable.
            SCOPED_TRACE(vthp_test::shown(step.host.data(), static_cast<int>(step.host.size())));
            calls.clear();
            feed(0, step.host);
            EXPECT_EQ(step.sends, vthp_test::sends());
            EXPECT_EQ(step.locked, screen->hp_keyboard_locked);
        }
        // Holds in the block page cases too: the lock stays at 1 there although no request is
        // waiting, so the lock alone does not tell whether the queue is empty.
        EXPECT_EQ(0, screen->pending_op_count);
        EXPECT_EQ(0, screen->transmit_pending);
    }
}

TEST_F(HpTransmitTest, EachRequestGetsItsReplyBytes) {
    struct Case {
        std::string request;
        std::string reply;
    };
    // Cursor replies give the column before the row, although the requests here set row 3 first
    // and column 5 second. ESC a ends its answer in R and ESC ` in Y.
    const std::vector<Case> cases = {
        {"\x1b~", "send 0 <1B>|0500000<0D>"},
        {"\x1bl\x1b~", "send 0 <1B>|0502000<0D>"},
        {"\x1b&a3r5C\x1b" "a", "send 0 <1B>&a5c3R<0D>"},
        {"\x1b&a3r5C\x1b`", "send 0 <1B>&a5c3Y<0D>"},
        {"\x1b*s^", "send 0 70092<0D>"},
        {"\x1b*s1^", "send 0 70092<0D>"},
        {"\x1b*y^", "send 0 <04>cDHN<0D>"},
        {"\x1b*s-1^", "send 0 C0!#<0D>"},
        {"\x1b*s-2^", "send 0 A <0D>"},
        {"\x1b*s-3^", "send 0 B  <0D>"},
        {"\x1b*s-4^", "send 0 B\" <0D>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vthp_test::shown(c.request.data(), static_cast<int>(c.request.size())));
        Reset_vthp_services();
        vthp_test::install_fakes();
        hp();
        // With both straps on there is no handshake, so one feed brings the whole reply and the
        // lock plays no part.
        feed(0, "\x1b&s1g1H");
        calls.clear();
        feed(0, c.request);
        EXPECT_EQ((std::vector<std::string>{c.reply}), vthp_test::sends());
    }
}

TEST_F(HpTransmitTest, TwoWaitingRequestsAreAnsweredLastOneFirstOnePerDc1) {
    VtScreen* screen = hp();
    // No strap is set, so both requests wait: first the status of ESC ^, then that of ESC ~. The
    // first DC1 takes the one queued last, and the other needs a DC1 of its own.
    feed(0, "\x1b^\x1b~");
    EXPECT_TRUE(vthp_test::sends().empty());
    EXPECT_EQ(2, screen->pending_op_count);
    calls.clear();
    feed(0, "\x11");
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>|0500000<0D>"}), vthp_test::sends());
    EXPECT_EQ(1, screen->pending_op_count);
    EXPECT_EQ(1, screen->hp_keyboard_locked) << "a request still waits";
    calls.clear();
    feed(0, "\x11");
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>\\?008000<0D>"}), vthp_test::sends());
    EXPECT_EQ(0, screen->pending_op_count);
}

// The order is the reverse of the waiting case: a request that may go out at once is answered as
// soon as it is read, so the two never meet in the queue and the replies follow the order of the
// requests.
TEST_F(HpTransmitTest, WithoutAHandshakeEveryRequestOfABlockIsAnsweredWithinIt) {
    VtScreen* screen = hp();
    feed(0, "\x1b&s1g1H");
    calls.clear();
    feed(0, "\x1b^\x1b~");
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>\\?0<8000<0D>", "send 0 <1B>|0500000<0D>"}),
              vthp_test::sends())
        << "none waits for more host data";
    EXPECT_EQ(0, screen->pending_op_count);
    EXPECT_EQ(0, screen->hp_keyboard_locked);
}

// The replies and the screen of a stream with requests, DC1s, a strap change
// and a line transmission do not depend on where the reads end: each request
// is answered where the stream allows it, not at the end of a read.
TEST_F(HpTransmitTest, RepliesAreTheSameWholeAndSplitAtEveryByte) {
    // The first DC1 comes with two requests queued, ESC d and ESC ^. After the second DC1 the
    // cursor goes to row 3, column 5; ESC a has to wait, and printing Z moves the cursor to column
    // 6, which is the column its reply carries.
    const std::string stream =
        "abc\x1b" "d\x1b^\x11XY\x11\x1b&a3r5C\x1b" "a" "Z\x1b&s1g1H\x1b~\x1b`" "end\x1b*s^";
    // Starts from a fresh session, feeds the pieces one by one and returns sends, cursor, queue
    // length and screen rows in one list, so that a single comparison covers them all.
    const auto run = [this](const std::vector<std::string>& reads) {
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = session(0, 0);
        calls.clear();
        for (const std::string& read : reads) feed(0, read);
        std::vector<std::string> seen = vthp_test::sends();
        seen.push_back(FormatString("cursor %d,%d pending %d", screen->cursor_row, screen->cursor_column,
                                    screen->pending_op_count));
        // Ten columns of rows 0 to 3 take in all the text of the stream: "abcXY" on row 0, and
        // "Zend" in columns 5 to 8 of row 3, which leaves the cursor at column 9.
        for (int r = 0; r < 4; ++r) seen.push_back(row(screen, r, 10));
        return seen;
    };
    const std::vector<std::string> whole = run({stream});
    // The first DC1 answers the status request queued last; the second sends
    // the block from the cursor (after XY: nothing but CR); the cursor sense
    // waits for the strap change, which comes after Z.
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>\\?008000<0D>", "send 0 <0D>", "send 0 <1B>&a6c3R<0D>",
                                        "send 0 <1B>|0500000<0D>", "send 0 <1B>&a6c3Y<0D>", "send 0 70092<0D>",
                                        "cursor 3,9 pending 0"}),
              std::vector<std::string>(whole.begin(), whole.begin() + 7));
    // The cut runs from 1 to size - 1, so both reads hold at least one byte and sequences get
    // split between ESC and their last letter.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
        EXPECT_EQ(whole, run({stream.substr(0, cut), stream.substr(cut)}));
    }
    std::vector<std::string> bytes;
    // The arguments are a count and a character, so each read becomes a string of one byte.
    for (char byte : stream) bytes.emplace_back(1, byte);
    EXPECT_EQ(whole, run(bytes));
}

TEST_F(HpTransmitTest, TheTwentySixthRequestIsDropped) {
    VtScreen* screen = hp();
    std::string requests;
    for (int i = 0; i < 26; ++i) requests += "\x1b^";
    feed(0, requests);
    // The queue stops at HP_OP_QUEUE, which is 25, and the request that finds it full is lost
    // without disturbing those already waiting.
    EXPECT_EQ(HP_OP_QUEUE, screen->pending_op_count);
    calls.clear();
    // Sends five DC1s more than there are requests; the count of 25 below shows that the extra
    // ones bring no reply.
    for (int i = 0; i < 30; ++i) feed(0, "\x11");
    EXPECT_EQ(25u, vthp_test::sends().size());
    EXPECT_EQ(0, screen->pending_op_count);
}

std::string repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// The cursor is given separately because the test writes it into the record after the host bytes,
// leaving the drawn cells as they were.
struct EnterCase {
    const char* name;
    std::string screen;  // host bytes that draw the screen and set the modes
    int cursor_row;
    int cursor_column;
    std::vector<std::string> sends;
};

TEST_F(HpTransmitTest, EnterTransmitsTheLineOrFieldByMode) {
    // Two unprotected fields of ten cells, opened by ESC [ and closed by ESC ]. The five-letter
    // prompts put both at column 5, and the five blanks after each name belong to the field and
    // are sent with it.
    const std::string form = "Name:\x1b[alice     \x1b]|\r\nDept:\x1b[sales     \x1b]|";
    // The page case counts 24 line ends: one after each text line and 22 for the empty rows, with
    // RS closing the page. Trailing blanks of a row are left out, but those of a field are kept.
    // Strap H in the block mode cases lets Enter send without waiting for a DC1.
    const std::vector<EnterCase> cases = {
        {"character mode: the line from column 0", "AB", 0, 5, {"send 0 AB<0D>"}},
        {"character mode with auto line feed", "\x1b&k1AAB", 0, 5, {"send 0 AB<0D><0A>"}},
        {"an RS cell ends the line", "AB\x1e" "CD", 0, 0, {"send 0 AB<1E><0D>"}},
        {"block line mode: field starts marked", "\x1b&s1H\x1b&k1Babc\x1b[def\x1b{gh\x1b]i", 0, 9,
         {"send 0 abc<1B>[def<1B>{gh<1B>]i<0D>"}},
        {"format mode: the field from the cursor", form + "\x1bW", 0, 5, {"send 0 alice     <0D>"}},
        {"format mode outside a field: the next field", form + "\x1bW\x1b&a1r0C", 1, 0,
         {"send 0 sales     <0D>"}},
        {"block page mode: the page", "\x1b&s1h1D\x1b&k1Bone\r\ntwo", 1, 1,
         {"send 0 one<0D><0A>two<0D><0A>" + repeat("<0D><0A>", 22) + "<1E>"}},
        {"block page format mode: the fields with US between", "\x1b&s1h1D\x1b&k1B" + form + "\x1bW", 1, 8,
         {"send 0 alice     <1F>sales     <1E>"}},
    };
    for (const EnterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, c.screen);
        screen->cursor_row = static_cast<BYTE>(c.cursor_row);
        screen->cursor_column = static_cast<BYTE>(c.cursor_column);
        calls.clear();
        key(HP_KEY_ENTER);
        EXPECT_EQ(c.sends, vthp_test::sends());
        EXPECT_EQ(0, screen->pending_op_count);
    }
}

// Line-drawing cells (on bytes below 0x20: 0x03 is ^C, 0x11 and 0x13 XON and
// XOFF) leave as their look-alikes in every transmission.
TEST_F(HpTransmitTest, LineDrawingCellsLeaveAsLookalikesNeverAsControls) {
    const std::string form = "Name:\x1b[abcde     \x1b]|";
    // The three pieces replace the middle letters: for "ABCDE" with first_piece 1, columns 1 to 3
    // become pieces and the line leaves as A+-+E.
    const struct {
        const char* name;
        std::string screen;
        int cursor_column;
        int first_piece;  // column of the three pieces, put after the host data
        std::string sends;
    } cases[] = {
        {"character mode: the line", "ABCDE", 5, 1, "send 0 A+-+E<0D>"},
        {"format mode: the field", form + "\x1bW", 5, 6, "send 0 a+-+e     <0D>"},
        {"block page mode: the page", "\x1b&s1h1D\x1b&k1BABCDE", 0, 1,
         "send 0 A+-+E<0D><0A>" + repeat("<0D><0A>", 23) + "<1E>"},
    };
    // Maps each piece's display byte to its Unicode character, the table entry that marks a low
    // byte as line drawing. The table is shared by the whole program, so it is reset at the end of
    // the test.
    for (std::size_t i = 0; i < VT_LINE_DRAWING_PIECE_COUNT; ++i)
        Vt_unicode_table[VT_LINE_DRAWING_PIECES[i].display] = VT_LINE_DRAWING_PIECES[i].unicode;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, c.screen);
        // A cell takes two bytes with the character first, hence the factor 2. The bytes go
        // straight into the cells because in host data 0x11 would be taken as a DC1.
        for (int i = 0; i < 3; ++i) screen->cells[2 * (c.first_piece + i)] = "\x03\x11\x13"[i];
        screen->cursor_row = 0;
        screen->cursor_column = static_cast<BYTE>(c.cursor_column);
        calls.clear();
        key(HP_KEY_ENTER);
        EXPECT_EQ(std::vector<std::string>{c.sends}, vthp_test::sends());
    }
    Reset_unicode_tables();
}

// Scan auto-enter on a format-mode screen whose last field ends in the last
// column: 2 enters when a scan fills it (the rest of the block is not
// written) or tabs out of it, 1 after a block that followed a scan or at a
// tab inside one. Enter sends the field from the cursor.
TEST_F(HpTransmitTest, ScanAutoEnterSendsTheFieldOnAFormatModeScreen) {
    // The first field covers columns 5 to 14 of row 0. The second opens at column 70 of row 1 and
    // runs to column 79, so it needs no closing mark. ESC W then switches format mode on.
    const std::string form = "Name:\x1b[          \x1b]|\r\n\x1b&a1r70C\x1b[          \x1bW";
    const std::string spaces = "      ";
    // What Enter sends shows where the cursor stood. A filled field leaves it on column 79, so
    // just "9" goes out; after "0123" it stands on 74 and six blanks go out; after "01" and a tab,
    // eight blanks from column 72.
    const struct {
        const char* name;
        int auto_enter;
        bool in_progress;
        bool delivered;
        std::string scan;
        std::vector<std::string> heard;
        const char* last_field;  // its cells afterwards
        char name_first;         // the first field's first cell
    } rows[] = {
        {"2: the filled last field is entered, the rest dropped", 2, true, false, "0123456789XYZ",
         {"message beep", "send 0 9<0D>"}, "0123456789", ' '},
        {"2: a scan that fits is not entered", 2, true, false, "0123", {}, "0123      ", ' '},
        {"2: a tab with no field after enters", 2, true, false, "01\t",
         {"message beep", "send 0   " + spaces + "<0D>"}, "01        ", ' '},
        {"0: no auto-enter, the scan wraps to the first field", 0, true, false, "0123456789XY", {}, "0123456789",
         'X'},
        {"1: the block after a delivered scan is entered", 1, false, true, "0123",
         {"message beep", "send 0 " + spaces + "<0D>"}, "0123      ", ' '},
        {"1: a tab inside a scan enters", 1, true, false, "01\t",
         {"message beep", "send 0   " + spaces + "<0D>"}, "01        ", ' '},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, form);
        screen->cursor_row = 1;
        screen->cursor_column = 70;
        pConfig->AutoEnterMode = static_cast<std::int16_t>(row.auto_enter);
        Scan_in_progress = row.in_progress ? 1 : 0;
        Scan_delivered = row.delivered ? 1 : 0;
        calls.clear();
        // A copy, because the parser takes a pointer to bytes it may change, while the table row
        // is const.
        std::string data = row.scan;
        Parse_hp_data_stream(screen, reinterpret_cast<BYTE*>(data.data()), static_cast<int>(data.size()));
        Scan_in_progress = 0;
        std::vector<std::string> heard;
        // Keeps the beep and the sends, in their order, and drops the drawing calls, which do not
        // matter here.
        for (const std::string& call : calls)
            if (call == "message beep" || call.rfind("send", 0) == 0) heard.push_back(call);
        EXPECT_EQ(row.heard, heard);
        std::string last_field;
        // Row 1 begins at cell 80, so column 70 is cell 150 and its character is byte 300.
        for (int column = 70; column < 80; ++column) last_field += static_cast<char>(screen->cells[2 * (80 + column)]);
        EXPECT_EQ(row.last_field, last_field);
        EXPECT_EQ(row.name_first, static_cast<char>(screen->cells[2 * 5]));
        // Checked for every row: the mark of a delivered scan is used up by the block that
        // follows, or a later block of plain host data would be entered too.
        EXPECT_EQ(0, Scan_delivered);
    }
    // These settings are global, and a value left behind would make later tests enter on their
    // own.
    pConfig->AutoEnterMode = 0;
    Scan_delivered = 0;
}

// Columns 0 and 1 of row 3 were not written by anything, so the row counts as ended at its first
// cell: RS and CR go out, and the A and B further right are not sent.
TEST_F(HpTransmitTest, EnterOnALaterRowWithAnEmptyFirstCellSendsRs) {
    VtScreen* screen = hp();
    // Written straight into the cells: cursor addressing would pad the row with blanks.
    screen->cells[2 * (3 * 80 + 2)] = 'A';
    screen->cells[2 * (3 * 80 + 3)] = 'B';
    screen->cursor_row = 3;
    screen->cursor_column = 5;
    key(HP_KEY_ENTER);
    EXPECT_EQ((std::vector<std::string>{"send 0 <1E><0D>"}), vthp_test::sends());
    EXPECT_EQ(5, screen->cursor_column) << "the cursor stays";
}

TEST_F(HpTransmitTest, EnterInBlockModeWaitsForTheHandshake) {
    VtScreen* screen = hp();
    // The CR brings the cursor back to column 0, so the line sent later holds the whole "xy". With
    // neither strap set, the first DC1 is answered by DC2 and CR and the second by the text.
    feed(0, "\x1b&k1Bxy\r");
    calls.clear();
    key(HP_KEY_ENTER);
    EXPECT_TRUE(vthp_test::sends().empty());
    EXPECT_EQ(1, screen->pending_op_count);
    feed(0, "\x11");
    EXPECT_EQ((std::vector<std::string>{"send 0 <12><0D>"}), vthp_test::sends());
    calls.clear();
    feed(0, "\x11");
    EXPECT_EQ((std::vector<std::string>{"send 0 xy<0D>"}), vthp_test::sends());
    EXPECT_EQ(1, screen->hp_keyboard_locked) << "block mode waits for the host's ESC b";
    feed(0, "\x1b" "b");
    EXPECT_EQ(0, screen->hp_keyboard_locked);
}

// Return counts its transaction at once; the reformatter hears of the new
// screen only when the deferred Enter goes out after the handshake.
TEST_F(HpTransmitTest, ReturnInBlockModeCountsATransactionAndNotesTheScreenWhenItIsSent) {
    // Static so that the hooks can reach them without captures. They outlive the test body, so
    // they are set to zero on entry in case the test is run more than once in a process.
    static int transactions = 0;
    static int notes = 0;
    transactions = notes = 0;
    Host_link().StatsCountTransaction = [](int) { ++transactions; };
    Reformatter().Note_reformatted_screen_change = [](int session) {
        ++notes;
        return session;
    };
    // Return as Enter (a return mode other than the default 3).
    hp()->hp_return_mode = 0;
    feed(0, "\x1b&k1Bxy\r");
    key(13);
    EXPECT_EQ(1, transactions);
    EXPECT_EQ(0, notes) << "Enter waits for the host's DC1";
    // The first DC1 brings the DC2 and the second the text. The note is expected by then, while
    // the transaction count stays at 1 because Return already counted it.
    feed(0, "\x11");
    feed(0, "\x11");
    EXPECT_EQ(1, notes);
    EXPECT_EQ(1, transactions);
    // In return mode 3 outside format mode Return is a plain CR, still noted.
    feed(0, "\x1b" "b" "\x1b&k0B");
    // The ESC b just fed was needed because block mode keeps the keyboard locked after a
    // transmission, and a locked keyboard would refuse the next Return.
    Vt_screens[0]->hp_return_mode = 3;
    calls.clear();
    key(13);
    EXPECT_EQ((std::vector<std::string>{"send 0 <0D>"}), vthp_test::sends());
    EXPECT_EQ(2, notes);
    EXPECT_EQ(2, transactions);
}

TEST_F(HpTransmitTest, AFullWidePageLeavesIn512BytePiecesAndNothingPastTheLastCell) {
    // Set before hp() fetches the session, so that the screen is created with 27 rows.
    pConfig->VtRows = 27;
    static std::vector<std::string> pieces;
    pieces.clear();
    VtScreen* screen = hp();
    // Replaces the logging fake with one that keeps the raw bytes, so that piece sizes can be
    // measured. Returning the full length reports the piece as sent.
    Host_link().Send_to_host = [](int, bool, const void* data, int length) {
        pieces.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
        return length;
    };
    feed(0, "\x1b&w6f132X");
    // An ASSERT, since the page built below is laid out for 132 columns and would make no sense at
    // another width.
    ASSERT_EQ(132, screen->columns);
    std::string page;
    std::string expected;
    for (int r = 0; r < 27; ++r) {
        std::string line;
        // Each row starts one letter later than the row above, so a row that is skipped, repeated
        // or shifted shows up in the comparison. No cell is blank, so no row is cut short.
        for (int c = 0; c < 132; ++c) line += static_cast<char>('A' + (r + c) % 26);
        page += line;
        expected += line + "\r\n";
    }
    expected += "\x1e";
    // The 27 x 132 = 3564 characters come without line ends; filling a row moves the text on to
    // the next, and the last cell must not scroll the page.
    feed(0, page);
    feed(0, "\x1b&s1h1D\x1b&k1B");
    pieces.clear();
    key(HP_KEY_ENTER);
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), static_cast<std::size_t>(HP_TRANSMIT_BUFFER));
        joined += piece;
    }
    EXPECT_EQ(expected, joined);
    // Each row gives 132 + 2 bytes, so 27 rows and the RS make 3619. Seven pieces of 512 hold
    // 3584, and the remaining 35 need an eighth.
    EXPECT_EQ(8u, pieces.size());
}

// Unlike Enter in character mode, which sends the line from column 0, ESC d starts at the cursor:
// at column 2 of "hello" it sends "llo".
TEST_F(HpTransmitTest, TransmitBlockRequestSendsFromTheCursor) {
    hp();
    feed(0, "\x1b&s1g1Hhello\x1b&a2C");
    calls.clear();
    feed(0, "\x1b" "d");
    EXPECT_EQ((std::vector<std::string>{"send 0 llo<0D>"}), vthp_test::sends());
}

}  // namespace
