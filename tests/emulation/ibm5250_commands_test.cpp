// 5250 commands on the screen record, the field checks as one table, and the
// records we send read back by a packet dissector.
#include "ibm5250_test_support.h"

#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace ibm5250_test;

namespace {

// A refused command is answered with this text: the "0 eor" prefix, then the bytes of the record
// in hex. The first two bytes give the record's length and count themselves, so 00 0E stands for
// the 14 bytes listed. The byte 80 carries the error flag. The IAC EOR that closes a record on the
// wire is not included.
const std::string NEGATIVE = "0 eor 00 0E 12 A0 00 00 04 80 00 00 10 03 01 01";

// Adds only a suite name to the shared fixture. The tests work at two levels: some push a whole
// host record through feed and look at replies and the screen record, others prepare
// Screen5250_table[0] or the configuration by hand and call one function directly.
class Ibm5250CommandTest : public Ibm5250Test {};

TEST_F(Ibm5250CommandTest, ClearUnitAlternateByTerminalType) {
    const struct {
        const char* name;
        int term_type;
        BYTE alternate;
        int rows, columns;
        std::vector<std::string> replies;
    } cases[] = {
        {"IBM-3179-2 refused", 3, 0, 24, 80, {NEGATIVE}},
        {"IBM-3477-FC accepted", 0, 1, 27, 132, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a rebuilt session. The first leaves a refusal in replies, while the
        // second expects none and a screen size of its own, so nothing may carry over.
        TearDown();
        SetUp();
        Telnet_sessions[0]->term_type = c.term_type;
        // 0x04 is the escape byte that introduces a command and 0x20 is the command. The terminal
        // type has to be set before this record arrives, because it decides whether the 27 by 132
        // screen is accepted.
        feed(0, record(DSPT_OP_PUT_GET, {0x04, 0x20}), true);
        EXPECT_EQ(c.alternate, Screen5250_table[0]->alternate_size);
        EXPECT_EQ(c.rows, Session_emulation(0).Rows(0));
        EXPECT_EQ(c.columns, Session_emulation(0).Columns(0));
        EXPECT_EQ(c.replies, replies);
    }
}

TEST_F(Ibm5250CommandTest, WriteErrorCode) {
    Screen5250& screen = *Screen5250_table[0];
    // Kept as a plain number because the session is rebuilt inside the loop. The cases can share
    // it since none of them changes the configured message row.
    const int error_row = Error_row_5250(screen);
    ASSERT_EQ(23, error_row);  // configured 26 on a 24-row screen: three less
    std::memcpy(screen.presentation_space + error_row * 80, "OLD", 3);
    // Row texts show the first 20 cells, with '.' for an empty one. 81 characters are one more
    // than an 80-column row holds, so that case ends with the old line back and no error state.
    // The insert cursor order 0x13 counts from 1: 2, 3 becomes row 1, column 2. Row 30 does not
    // exist on 24 rows, so the cursor stays at 0, 1, yet the text "E" and the error state remain.
    const struct {
        const char* name;
        Bytes text;
        BYTE error_state;
        const char* row;
        int cursor_row, cursor_column;
    } cases[] = {
        {"fits: error state, text stays", text("BAD"), 1, "BAD.................", 0, 1},
        {"longer than the row: line and cursor back", Bytes(81, 'X'), 0, "OLD.................", 0, 1},
        {"insert cursor inside", join({text("E"), {0x13, 2, 3}}), 1, "ELD.................", 1, 2},
        {"insert cursor off the screen refused", join({text("E"), {0x13, 30, 3}}), 1, "ELD.................", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Must come after SetUp. "OLD" is what the error text overwrites, so the row shows whether
        // the new text stayed ("BAD", or "ELD" when only one letter was written) or the saved line
        // returned.
        std::memcpy(Screen5250_table[0]->presentation_space + error_row * 80, "OLD", 3);
        // The record ends with a response expected: the text is finished there.
        feed(0, record(DSPT_OP_PUT_GET, join({{0x04, 0x21}, c.text})), true);
        EXPECT_EQ(c.error_state, Screen5250_table[0]->error_state);
        EXPECT_EQ(c.row, row_text(0, error_row));
        EXPECT_EQ(c.cursor_row, Screen5250_table[0]->cursor_row);
        EXPECT_EQ(c.cursor_column, Screen5250_table[0]->cursor_column);
    }
}

TEST_F(Ibm5250CommandTest, ErrorRowConfiguredPastTheScreenGoesToTheLastRow) {
    // 60 less three is still far below a 24-row screen, so the row has to be held at the last one,
    // 23. The setting is changed before Clear_5250_unit because that call is what stores error_row
    // again.
    pConfig->MessageLineRow = 60;
    Clear_5250_unit(*Screen5250_table[0], 0);
    EXPECT_EQ(23, Screen5250_table[0]->error_row);
    EXPECT_EQ(23, Error_row_5250(*Screen5250_table[0]));
}

TEST_F(Ibm5250CommandTest, Roll) {
    const struct {
        const char* name;
        Bytes parameters;
        std::vector<std::string> rows;  // first character of rows 1-12 (1-based)
    } cases[] = {
        {"3 to 10 by 2 up", {0x02, 3, 10}, {"A", "B", "E", "F", "G", "H", "I", "J", "I", "J", "K", "L"}},
        {"3 to 10 by 2 down", {0x82, 3, 10}, {"A", "B", "C", "D", "C", "D", "E", "F", "G", "H", "K", "L"}},
        {"count past the range refused", {0x09, 3, 10}, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}},
        {"bottom past the screen refused", {0x01, 3, 25}, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // One letter in the first column identifies each row, A for row 1 to L for row 12. The
        // rows outside 3 to 10 are there to show that the roll does not touch them.
        for (int r = 0; r < 12; ++r) Screen5250_table[0]->presentation_space[r * 80] = static_cast<BYTE>('A' + r);
        feed(0, record(DSPT_OP_PUT, join({{0x04, 0x23}, c.parameters})), true);
        std::vector<std::string> rows;
        for (int r = 0; r < 12; ++r) rows.push_back(row_text(0, r, 1));
        EXPECT_EQ(c.rows, rows);
    }
}

TEST_F(Ibm5250CommandTest, ControlByteOneByTopBits) {
    // Field 0: input, modified, holds "IN"; field 1: bypass, modified, holds "BY".
    const struct {
        BYTE top;
        bool input_nulled, input_mdt, bypass_mdt;
        BYTE modified;
    } cases[] = {
        {0, false, true, true, 1},  {1, false, true, true, 1},  {2, false, false, true, 0},
        {3, false, false, false, 0}, {4, true, true, true, 1},   {5, true, false, true, 0},
        {6, true, false, true, 0},  {7, true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatString("top bits %d", c.top));
        Screen5250& s = *Screen5250_table[0];
        // Fields, cells and the modified flag are written anew in each pass, so the loop needs no
        // fresh session between cases.
        s.field_count = 2;
        s.fields[0] = {0, 1, 2, static_cast<WORD>(FFW_IDENTIFIER | FFW_MDT), 0, 0};
        s.fields[1] = {0, 5, 2, static_cast<WORD>(FFW_IDENTIFIER | FFW_BYPASS | FFW_MDT), 0, 0};
        std::memcpy(s.presentation_space + 1, "IN", 2);
        std::memcpy(s.presentation_space + 5, "BY", 2);
        s.modified = 1;
        // The three bits under test are the top ones of the byte, so value 5 is passed as 0xA0.
        // The lower five bits stay zero.
        Apply_5250_control_byte_1(s, static_cast<BYTE>(c.top << 5));
        // Seven cells cover both fields: "IN" in columns 1 and 2, "BY" in 5 and 6. The bypass
        // field's text is expected to survive each of the eight values, even those that clear its
        // modified mark.
        EXPECT_EQ(c.input_nulled ? ".....BY" : ".IN..BY", row_text(0, 0, 7));
        EXPECT_EQ(c.input_mdt, (s.fields[0].ffw & FFW_MDT) != 0);
        EXPECT_EQ(c.bypass_mdt, (s.fields[1].ffw & FFW_MDT) != 0);
        EXPECT_EQ(c.modified, s.modified);
    }
}

TEST_F(Ibm5250CommandTest, CompareScreenTextRefusesPlacesPastTheScreen) {
    // Cell 23 * 80 + 76 is 1916, so the four characters end on 1919, the last cell of a 24 by 80
    // screen. One column further, the fourth character would need cell 1920.
    std::memcpy(Screen5250_table[0]->presentation_space + 23 * 80 + 76, "CMD:", 4);
    const BYTE cmd[] = {'C', 'M', 'D', ':'};
    EXPECT_TRUE(Compare_5250_screen_text(0, cmd, 4, 23, 76));
    EXPECT_FALSE(Compare_5250_screen_text(0, cmd, 4, 23, 77));   // would reach past the last cell
    EXPECT_FALSE(Compare_5250_screen_text(0, cmd, 4, 24, 0));    // row past the screen
    EXPECT_FALSE(Compare_5250_screen_text(0, cmd, 4, 0, 200));
    // A negative length is refused as well, instead of counting as an empty text that matches
    // anywhere.
    EXPECT_FALSE(Compare_5250_screen_text(0, cmd, -1, 0, 0));
    // "CMD:" at a configured place near the end: the code after it would lie
    // past the screen, and nothing is read there.
    pConfig->ScreenCommandRow = 23;
    pConfig->ScreenCommandColumn = 76;
    Finish_5250_screen_update(0);
    EXPECT_EQ(0, Ibm5250_scanner_requests().off);
}

// What a screen's print data gave the printer.
std::string printed_5250;
// The lambdas put into the device port capture nothing, so they report through these file-level
// variables. The test has to reset them itself before use.
int print_jobs_closed_5250 = 0;
int com_screens_sent_5250 = 0;

TEST_F(Ibm5250CommandTest, PrintDataOnAScreenGoToThePrinterInsteadOfItsCommands) {
    // The port is shared by the whole process, so a copy is kept and bound again at the end. The
    // checks in between are EXPECTs, which do not leave the test early, so the restoring lines are
    // reached even after a failed check.
    const DevicePort saved = Devices();
    // Starting from the saved port keeps the entries that this test does not replace.
    DevicePort devices = saved;
    devices.Open_print_job = [](int) { return true; };
    devices.Print_job_data = [](int, const BYTE* data, int length) {
        printed_5250.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return true;
    };
    devices.Close_print_job = [](int) { ++print_jobs_closed_5250; };
    devices.Com_screen_trigger_found = [](int, const PrintScreen&) { return true; };
    // Counts the call and still returns true, since the count is above zero after the increment.
    devices.Com_screen_trigger_send = [](int, const PrintScreen&) { return ++com_screens_sent_5250 > 0; };
    Bind_device_port(devices);
    printed_5250.clear();
    print_jobs_closed_5250 = 0;
    com_screens_sent_5250 = 0;
    // The serial port's trigger is part of what is checked, so input is switched on here and off
    // again at the end. Otherwise a count of zero sends would prove nothing about the print data.
    Serial_input_enabled = true;
    pConfig->PrintTriggerRow = 0;
    pConfig->PrintTriggerColumn = 0;
    std::strcpy(pConfig->PrintStartMarker, "PRN:");
    std::strcpy(pConfig->PrintEndMarker, ":PRN");
    pConfig->ScreenCommandRow = 2;
    pConfig->ScreenCommandColumn = 10;
    BYTE* cells = Screen5250_table[0]->presentation_space;
    // Of these 14 characters only "HELLO", between the two markers, may reach the printer. The
    // digit after the end marker must not.
    std::memcpy(cells, "PRN:HELLO:PRN1", 14);
    // A complete scanner command stands on the same screen at the configured place, cell 170. It
    // is there to be passed over while the screen counts as print data.
    std::memcpy(cells + 2 * 80 + 10, "CMD:SS0", 7);
    pConfig->PrintDataDetect = 1;
    Finish_5250_screen_update(0);
    EXPECT_EQ(printed_5250, "HELLO");
    EXPECT_EQ(print_jobs_closed_5250, 1) << "the job ends with its end marker";
    EXPECT_EQ(0, Ibm5250_scanner_requests().off) << "a print screen is no screen of commands";
    EXPECT_EQ(0, com_screens_sent_5250) << "nor a screen for the serial port's trigger";
    // With detection off the same screen is an ordinary one.
    printed_5250.clear();
    pConfig->PrintDataDetect = 0;
    // The cells have not changed since the first call, so the different outcome comes from the
    // setting alone. The counters were not reset either: a value of 1 now also confirms that the
    // first pass added nothing.
    Finish_5250_screen_update(0);
    EXPECT_EQ(printed_5250, "");
    EXPECT_EQ(1, Ibm5250_scanner_requests().off);
    EXPECT_EQ(1, com_screens_sent_5250);
    Serial_input_enabled = false;
    Bind_device_port(saved);
}

TEST_F(Ibm5250CommandTest, TestCommandAtTheConfiguredPlaceAsksForTheScanner) {
    pConfig->ScreenCommandRow = 2;
    pConfig->ScreenCommandColumn = 10;
    std::memcpy(Screen5250_table[0]->presentation_space + 2 * 80 + 10, "CMD:SS0", 7);
    Finish_5250_screen_update(0);
    EXPECT_EQ(1, Ibm5250_scanner_requests().off);
    EXPECT_EQ(0, Ibm5250_scanner_requests().forward);
}

// ---- Field checks: one table over the rules of leaving a field, the text
// checks and right adjustment.
TEST_F(Ibm5250CommandTest, FieldChecks) {
    // One row type serves three kinds of check, and "what" decides which function is called and
    // how the shared columns are read. Columns that a kind does not use hold 0 or nullptr.
    struct Row {
        const char* name;
        WORD ffw;
        WORD length;
        const char* cells;  // '.' empty
        WORD position;
        BYTE keyed;
        // What is asked and what it gives.
        enum { EXIT, TEXT, ADJUST } what;
        // For EXIT this is the way the field is left: 0 by typing on, 1 by Field Exit, 3 by an
        // attention key. For ADJUST it is the fill byte, where 0 leaves cells empty. TEXT ignores
        // it.
        int mode_or_fill;
        // For TEXT this is the text to check. For ADJUST only its presence matters: a non-null
        // pointer asks for the negative sign.
        const char* input;
        int expected;            // exit code, or text check code (0 = passes)
        const char* after;       // cells after right adjustment
    };
    const WORD F = FFW_IDENTIFIER;
    // Positions count from 0, so position 5 in a field of 5 means past its last cell; that is why
    // the attention key is accepted there and refused with 20 at position 2. In a signed numeric
    // field of 5, cell 4 is kept for the sign and refuses even a digit.
    const Row rows[] = {
        {"unkeyed field left by typing", F | ADJUST_MANDATORY_FILL, 5, "12...", 3, 0, Row::EXIT, 0, nullptr, 0, nullptr},
        {"Field Exit mandatory fill 3 of 5 at 3", F | ADJUST_MANDATORY_FILL, 5, "123..", 3, 1, Row::EXIT, 1, nullptr, 17, nullptr},
        {"typing out of half-filled mandatory fill", F | ADJUST_MANDATORY_FILL, 5, "123..", 3, 1, Row::EXIT, 0, nullptr, 14, nullptr},
        {"attention key in full mandatory fill mid-field", F | ADJUST_MANDATORY_FILL, 5, "12345", 2, 1, Row::EXIT, 3, nullptr, 20, nullptr},
        {"Field Exit at start of unkeyed mandatory enter", F | FFW_MANDATORY_ENTER, 5, ".....", 0, 0, Row::EXIT, 1, nullptr, 21, nullptr},
        {"attention key inside right-adjust field", F | ADJUST_RIGHT_ZERO, 5, "12...", 2, 1, Row::EXIT, 3, nullptr, 20, nullptr},
        {"attention key at end of right-adjust field", F | ADJUST_RIGHT_ZERO, 5, "12345", 5, 1, Row::EXIT, 3, nullptr, 0, nullptr},
        {"alphabetic only refuses a digit", F | SHIFT_ALPHABETIC, 5, ".....", 0, 0, Row::TEXT, 0, "AB1", 6, nullptr},
        {"numeric only takes sign and digits", F | SHIFT_NUMERIC_ONLY, 5, ".....", 0, 0, Row::TEXT, 0, "+1,2", 0, nullptr},
        {"numeric only refuses a letter", F | SHIFT_NUMERIC_ONLY, 5, ".....", 0, 0, Row::TEXT, 0, "1A", 7, nullptr},
        {"digits only refuses a space", F | SHIFT_DIGITS_ONLY, 5, ".....", 0, 0, Row::TEXT, 0, "1 ", 8, nullptr},
        {"alphanumeric refuses a control byte", F, 5, ".....", 0, 0, Row::TEXT, 0, "A\x01", 5, nullptr},
        {"signed numeric at the sign position", F | SHIFT_SIGNED_NUMERIC, 5, ".....", 4, 0, Row::TEXT, 0, "1", 10, nullptr},
        {"input/output takes anything", F | SHIFT_IO, 5, ".....", 0, 0, Row::TEXT, 0, "\x01\xFF", 0, nullptr},
        {"right adjust zero fill", F, 6, "12....", 0, 0, Row::ADJUST, '0', nullptr, 0, "000012"},
        {"signed numeric with Field-", F | SHIFT_SIGNED_NUMERIC, 5, "12...", 0, 0, Row::ADJUST, 0, "-", 0, "..12-"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Screen5250& s = *Screen5250_table[0];
        // The test field lies in row 0 from column 1 and is at most 6 cells long, so clearing one
        // row removes what the previous case left.
        std::memset(s.presentation_space, 0, 80);
        s.field_count = 1;
        s.current_field = 0;
        s.fields[0] = {0, 1, r.length, r.ffw, 0, 0};
        for (int i = 0; i < r.length; ++i) s.presentation_space[1 + i] = r.cells[i] == '.' ? 0 : r.cells[i];
        // Position and keyed flag are set directly instead of through typing. This allows states
        // such as a full field with the cursor in its middle.
        s.position_in_field = r.position;
        s.field_keyed = r.keyed;
        s.operator_error_code = NO_OPERATOR_ERROR;
        switch (r.what) {
        case Row::EXIT: EXPECT_EQ(r.expected, Check_5250_field_exit_rules(s, r.mode_or_fill)); break;
        case Row::TEXT: {
            int code = 0;
            // The text check hands its code back through the pointer and must not raise the
            // operator error itself, which the last check of this case confirms. The code is only
            // looked at when the text was refused.
            const bool ok = Check_5250_field_text(s, reinterpret_cast<const BYTE*>(r.input),
                                                  static_cast<int>(std::strlen(r.input)), &code);
            EXPECT_EQ(r.expected == 0, ok);
            EXPECT_EQ(r.expected, ok ? 0 : code);
            EXPECT_EQ(NO_OPERATOR_ERROR, s.operator_error_code);
            break;
        }
        case Row::ADJUST: {
            // With fill '0', "12...." of length 6 becomes "000012". In the signed field of 5 the
            // digits move up to the sign cell, which then takes the hyphen: "..12-".
            Right_adjust_5250_field(s, static_cast<BYTE>(r.mode_or_fill), r.input != nullptr);
            std::string cells;
            for (int i = 0; i < r.length; ++i) cells += s.presentation_space[1 + i] ? char(s.presentation_space[1 + i]) : '.';
            EXPECT_EQ(r.after, cells);
            break;
        }
        }
    }
}

TEST_F(Ibm5250CommandTest, OperatorErrorCodesShowTheirCatalogueGroup) {
    // Static so that the lambda can reach it without a capture. It outlives the test body, hence
    // the clear on the next line.
    static std::vector<int> shown;
    shown.clear();
    Screen().Display_catalog_message = [](int group, int lines, int width, int option) {
        shown.push_back(group);
        EXPECT_EQ(4, lines);
        EXPECT_EQ(20, width);
        EXPECT_EQ(30, option);
    };
    // The group is the code plus 50, so 2, 24, 25 and 28 give 52, 74, 75 and 78. For 26, 30, -1
    // and 99 no message may appear.
    for (int code : {2, 24, 25, 26, 28, 30, -1, 99}) Show_5250_operator_error(code);
    EXPECT_EQ((std::vector<int>{52, 74, 75, 78}), shown);
}

// ---- Our records read by a dissector: a TERMINAL-TYPE IBM-3179-2
// negotiation, then a negative response and a Cancel Invite answer, as the
// bytes of a loopback Telnet connection.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST_F(Ibm5250CommandTest, DissectorReadsOurRecordsWithoutMalformedFrames) {
    if (std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark and text2pcap are not installed (scripts/setup-deps installs them)";
    // Our two records, with IAC EOR as the connection layer adds it.
    feed(0, record(DSPT_OP_PUT_GET, {0x04, 0x99}), true);
    feed(0, record(DSPT_OP_CANCEL_INVITE, {}), true);
    // An ASSERT, because the packets built below and the exact text compared at the end both
    // depend on two records.
    ASSERT_EQ(2u, replies.size());
    std::vector<Bytes> client_sends;
    for (const std::string& r : replies) {
        // Turns the reply text back into bytes: everything after "eor " is read as hex numbers
        // until the string ends.
        std::istringstream in(r.substr(r.find("eor ") + 4));
        Bytes b;
        unsigned v;
        while (in >> std::hex >> v) b.push_back(static_cast<BYTE>(v));
        b.push_back(0xFF);
        b.push_back(0xEF);
        client_sends.push_back(b);
    }
    // Server: DO TERMINAL-TYPE, SB TERMINAL-TYPE SEND; client: WILL, IS IBM-3179-2;
    // then both sides agree on EOR and BINARY.
    const Bytes server_1 = {0xFF, 0xFD, 0x18, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0};
    Bytes client_1 = {0xFF, 0xFB, 0x18, 0xFF, 0xFA, 0x18, 0x00};
    for (char ch : std::string("IBM-3179-2")) client_1.push_back(static_cast<BYTE>(ch));
    client_1.insert(client_1.end(), {0xFF, 0xF0});
    // Each side sends DO and WILL for option 0x19, end of record, and for 0x00, binary. The
    // client's answer mirrors the server's bytes, with WILL for each DO.
    const Bytes server_2 = {0xFF, 0xFD, 0x19, 0xFF, 0xFB, 0x19, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};
    const Bytes client_2 = {0xFF, 0xFB, 0x19, 0xFF, 0xFD, 0x19, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00};

    test_support::TempDir dir;
    const std::string dump = dir.path() + "/records.txt";
    const std::string pcap = dir.path() + "/records.pcap";
    {
        std::ofstream out(dump);
        // Writes one packet as a line of text2pcap input: the direction letter, the offset and the
        // bytes. Starting again at offset 000000 is what begins a new packet.
        auto write = [&](char direction, const Bytes& b) {
            out << direction << " 000000";
            for (BYTE x : b) out << FormatString(" %02x", x);
            out << "\n";
        };
        write('I', server_1);
        write('O', client_1);
        write('I', server_2);
        write('O', client_2);
        for (const Bytes& b : client_sends) write('O', b);
    }
    // Port 23: the dissector follows the Telnet stream and its 5250 records.
    const std::string make = "text2pcap -q -D -T 23,40000 -4 127.0.0.1,127.0.0.1 '" + dump + "' '" + pcap + "' 2>&1";
    // The command is run a second time only if it failed, to put its output into the failure
    // message.
    ASSERT_EQ(0, std::system(make.c_str())) << run(make);
    const std::string all = run("tshark -r '" + pcap + "' -V 2>&1");
    EXPECT_EQ(std::string::npos, all.find("Malformed")) << all;
    // Guards the check above: a decode that never got as far as Telnet would show no "Malformed"
    // either, but it would not show the terminal name.
    EXPECT_NE(std::string::npos, all.find("IBM-3179-2")) << all;
    // Only the two chosen fields are printed, one line per 5250 packet with a tab between them.
    // Error output is dropped here, since a warning would upset the exact comparison.
    const std::string records = run("tshark -r '" + pcap +
                                    "' -Y tn5250 -T fields -e tn5250.operation_code -e tn5250.ds_output_error 2>/dev/null");
    // The negative response (opcode 0 with the error flag), then Cancel Invite.
    EXPECT_EQ("0x00\t1\n0x0a\t0\n", records) << all;
}

}  // namespace
