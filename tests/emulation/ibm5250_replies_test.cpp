// What a 5250 session sends: attention-key records and read replies as one
// table, the query reply as golden bytes, and the saved screen: Save then
// Restore gives back the screen, the fields and the cursor however the
// restore is cut, and a restore from a host that sends a prefix, a corrupt
// state block or bad field entries clears the screen without reading past
// what came.
#include "ibm5250_test_support.h"

#include "emulation/ibm5250/ds5250_replies.h"
#include "platform/byte_io.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

using namespace ibm5250_test;

namespace {

constexpr BYTE PUT_GET = DSPT_OP_PUT_GET;
constexpr BYTE PUT = DSPT_OP_PUT;

// The record we send: header with the opcode, then the data.
std::string sent(BYTE opcode, const Bytes& data) {
    // The length in the first two bytes counts the ten header bytes too, high byte first: the
    // three data bytes 06 07 F1 give 00 0D. The opcode is the header's last byte, so an expected
    // reply has to name the opcode of the record it answers.
    Bytes all = {static_cast<BYTE>((data.size() + 10) >> 8), static_cast<BYTE>(data.size() + 10), 0x12, 0xA0, 0, 0, 4, 0, 0,
                 opcode};
    all.insert(all.end(), data.begin(), data.end());
    return "0 eor " + hex(all.data(), static_cast<int>(all.size()));
}

Bytes from_hex(const std::string& text) {
    // Reads tokens between spaces until one is not a hex number, so empty text gives no bytes. A
    // value above FF would lose its upper bits in the cast.
    std::istringstream in(text);
    Bytes out;
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<BYTE>(v));
    return out;
}

// The data of the record we sent in one or more pieces ("0 hex" lines, the
// last "0 eor hex"), after its 10-byte header.
Bytes sent_data(const std::vector<std::string>& pieces) {
    Bytes all;
    for (const std::string& piece : pieces) {
        std::string rest = piece.substr(piece.find(' ') + 1);
        // The marker has to go before the hex is read. The reader would take the e of "eor" as a
        // digit, add a byte 0E and stop at the o, losing the rest of the piece.
        if (rest.rfind("eor ", 0) == 0) rest = rest.substr(4);
        const Bytes bytes = from_hex(rest);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    // Too short to hold a header: the length bytes are not read and the caller gets empty data.
    if (all.size() < 10) return {};
    // The length is compared with the joined pieces, as one record may go out in several. The
    // check is a non-fatal one, since the fatal kind cannot stand in a function that returns a
    // value.
    EXPECT_EQ(all.size(), static_cast<size_t>(Get_u16be(all.data()))) << "record length";
    return Bytes(all.begin() + 10, all.end());
}

// A Set Buffer Address order. Row and column count from 1, so sba(1, 1) names cell 0 of the
// presentation space.
Bytes sba(int row, int column) { return {0x11, static_cast<BYTE>(row), static_cast<BYTE>(column)}; }
// A Start of Field order without control words; format word and length go high byte first. The
// attribute takes the addressed cell, so the field begins one cell later: after sba(3, 10) it
// starts at column 11, which the field table holds as row 2, column 10.
Bytes sof(WORD ffw, BYTE attribute, int length) {
    return {0x1D, static_cast<BYTE>(ffw >> 8), static_cast<BYTE>(ffw), attribute, static_cast<BYTE>(length >> 8),
            static_cast<BYTE>(length)};
}

// Three fields: row 3 and row 4 column 11 (alphanumeric), row 5 column 11
// signed numeric; a label on row 1. Fed as a Put/Get record.
Bytes three_fields() {
    // 04 11 is the Write to Display command, here with both control bytes zero. Format word 0x4700
    // adds the signed numeric shift to 0x4000; the last cell of such a field is kept for the sign.
    return join({{0x04, 0x11, 0x00, 0x00}, sba(1, 1), text("LABEL"), sba(3, 10), sof(0x4000, 0x20, 5), sba(4, 10),
                 sof(0x4000, 0x20, 5), sba(5, 10), sof(0x4700, 0x20, 5)});
}

class Ibm5250RepliesTest : public Ibm5250Test {
protected:
    // Looks the slot up at each call, so a test that runs TearDown and SetUp between its rows
    // works on the screen that is in the table now.
    Screen5250& screen() { return *Screen5250_table[0]; }
    // Puts text straight into a field's cells, past the keyboard handling; an underscore stands
    // for an empty cell (0). The arithmetic holds for 80 columns, and nothing checks the text
    // against the field's length, so the caller has to keep within it.
    void type(int field, const char* cells) {
        Screen5250& s = screen();
        const Field5250& f = s.fields[field];
        for (int i = 0; cells[i]; ++i) s.presentation_space[f.row * 80 + f.column + i] = cells[i] == '_' ? 0 : cells[i];
        // No keystroke ran, so both marks of a change are set by hand: the field's modified bit
        // and the screen's flag.
        s.fields[field].ffw |= FFW_MDT;
        s.modified = 1;
    }
};

TEST_F(Ibm5250RepliesTest, AttentionKeysAndReads) {
    struct Case {
        const char* name;
        std::function<void(Screen5250&)> prepare;
        BYTE aid;
        std::string reply;  // "" = nothing sent
    };
    // A reply starts with cursor row, cursor column and AID; the cursor is put at 5, 6 counted
    // from zero, hence 06 07. A field follows as 11, its row and column from 1, and its cells: 11
    // 03 0B 41 42 is AB at row 3 column 11. In the signed field "_123-" loses its sign cell and
    // the last digit 3 becomes 4C, the letter L; with "12__-" the last digit is empty and becomes
    // 7D.
    const Case cases[] = {
        {"Enter with no field modified sends cursor and AID", [](Screen5250&) {}, 0xF1, "06 07 F1"},
        {"Enter sends the modified field, trailing empty cells dropped",
         [this](Screen5250&) { type(0, "AB___"); }, 0xF1, "06 07 F1 11 03 0B 41 42"},
        {"F3 with its switch bit set sends no field data",
         [this](Screen5250& s) { type(0, "AB"); s.key_switches[2] = 0x04; }, 0x33, "06 07 33"},
        {"F13 with its bit in the F16-F9 byte sends no field data",
         [this](Screen5250& s) { type(0, "AB"); s.key_switches[1] = 0x10; }, 0xB1, "06 07 B1"},
        {"Help never carries field data", [this](Screen5250&) { type(0, "AB"); }, 0xF3, "06 07 F3"},
        {"signed numeric: sign not sent, minus as the negative zone, empty cell as a space",
         [this](Screen5250&) { type(2, "_123-"); }, 0xF1, "06 07 F1 11 05 0B 40 31 32 4C"},
        {"signed numeric: minus after an empty digit gives the negative zero",
         [this](Screen5250&) { type(2, "12__-"); }, 0xF1, "06 07 F1 11 05 0B 31 32 40 7D"},
        {"resequence loop 1 -> 2 -> 1 sends each field once",
         [this](Screen5250& s) {
             // Resequence numbers count fields from 1. Start 1 is fields[0], its 2 leads to
             // fields[1], whose 1 leads back to the start. The walk has to end there or it would
             // go round for good.
             type(0, "AB");
             type(1, "CD");
             s.resequence_start_field = 1;
             s.fields[0].resequence = 2;
             s.fields[1].resequence = 1;
         },
         0xF1, "06 07 F1 11 03 0B 41 42 11 04 0B 43 44"},
        {"resequence from field 2 to field 1, then 0xFF ends the walk",
         [this](Screen5250& s) {
             // The walk takes fields[1], then fields[0], and stops at 0xFF. The third field is
             // modified too but stands outside the chain, so its 5 is missing from the reply.
             type(0, "AB");
             type(1, "CD");
             type(2, "5");
             s.resequence_start_field = 2;
             s.fields[1].resequence = 1;
             s.fields[0].resequence = 0xFF;
         },
         0xF1, "06 07 F1 11 04 0B 43 44 11 03 0B 41 42"},
        {"a resequence byte naming no field ends the walk",
         [this](Screen5250& s) {
             // There are three fields, so 200 names none. CD is modified, but no link leads to it
             // and the reply ends after AB.
             type(0, "AB");
             type(1, "CD");
             s.resequence_start_field = 1;
             s.fields[0].resequence = 200;
         },
         0xF1, "06 07 F1 11 03 0B 41 42"},
        {"Read Input Fields: every field, every cell, empty cells as spaces",
         [this](Screen5250& s) {
             // This read sends no field addresses. The two plain fields give five bytes each and
             // the signed one four, as its sign cell stays out: AB and twelve spaces, 14 bytes.
             type(0, "AB");
             s.read_type = READ_INPUT_FIELDS;
         },
         0xF1, "06 07 F1 41 42 40 40 40 40 40 40 40 40 40 40 40 40"},
        {"not connected: nothing sent", [](Screen5250&) { Session_table[0]->host_state = 2; }, 0xF1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row on a fresh session, since one row sets host_state to 2 and others set
        // switches and resequence bytes.
        TearDown();
        SetUp();
        feed(0, record(PUT_GET, three_fields()), true);
        // The rows index fields 0 to 2, so a form that did not come up must stop the test here.
        ASSERT_EQ(3, screen().field_count);
        screen().cursor_row = 5;
        screen().cursor_column = 6;
        c.prepare(screen());
        replies.clear();
        Send_5250_aid(screen(), c.aid);
        if (c.reply.empty()) {
            EXPECT_TRUE(replies.empty());
            // A refused key leaves operator error 30 on the screen besides sending nothing.
            EXPECT_EQ(30, screen().operator_error_code);
        } else {
            EXPECT_EQ(std::vector<std::string>{sent(PUT_GET, from_hex(c.reply))}, replies);
        }
    }
}

TEST_F(Ibm5250RepliesTest, SignedNumericTransferLeavesTheDigitAndFillsTheEmptyCell) {
    feed(0, record(PUT_GET, three_fields()), true);
    type(2, "_123-");
    Send_5250_aid(screen(), 0xF1);
    // Index 330, row 5 column 11: the first cell of the signed field.
    const BYTE* cells = screen().presentation_space + 4 * 80 + 10;
    EXPECT_EQ(0x40, cells[0]);  // the empty cell became a space on the screen
    EXPECT_EQ('3', cells[3]);   // the digit is back after the transfer
}

TEST_F(Ibm5250RepliesTest, ReadImmediateSendsEveryFieldOnlyWhenSomethingIsModified) {
    feed(0, record(PUT_GET, three_fields()), true);
    // A cursor in the first cell is sent as 01 01. The third reply byte is 00 because no key
    // stands behind this read.
    screen().cursor_row = 0;
    screen().cursor_column = 0;
    replies.clear();
    feed(0, record(DSPT_OP_READ_IMMEDIATE, {}), true);
    EXPECT_EQ(std::vector<std::string>{sent(DSPT_OP_READ_IMMEDIATE, {0x01, 0x01, 0x00})}, replies);
    type(1, "X");
    replies.clear();
    // The same read, now asked for by the command 04 72 inside a Put record, so the reply carries
    // the Put opcode. The single X makes it send the three fields in full: five spaces, then 58
    // and four spaces, then four spaces for the signed field without its sign cell.
    feed(0, record(PUT, {0x04, 0x72}), true);
    EXPECT_EQ(std::vector<std::string>{sent(DSPT_OP_PUT, from_hex("01 01 00 40 40 40 40 40 58 40 40 40 40 40 40 40 40"))},
              replies);
}

TEST_F(Ibm5250RepliesTest, QueryReplyOnASingleByteSession) {
    // Set first, so that the zero checked at the end shows that answering the query cleared it.
    Dspt_sessions[0]->response_expected = 1;
    // 04 F3 is Write Structured Field. The length 00 05 counts its own two bytes, and D9 70 is the
    // 5250 query.
    feed(0, record(PUT_GET, {0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00}), true);
    // Two zero cursor bytes and the AID 88 stand before the structured field, whose length 00 3A
    // (58) runs from its own two bytes to the end of the reply.
    const std::string expected =
        "00 00 88 00 3A D9 70 80 06 00 07 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 F5 F2 F5 F1 F0 F1 F1 "
        "00 00 00 11 11 11 11 00 FA 00 00 00 02 31 00 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ(std::vector<std::string>{sent(PUT_GET, from_hex(expected))}, replies);
    EXPECT_EQ(0, Dspt_sessions[0]->response_expected);
}

// ---- Save and restore

struct Saved {
    std::vector<BYTE> cells;
    std::string fields;
    int cursor_row, cursor_column, field_count, input_count, device_count, operator_error, current_field;
    // Compares the members as declared, so a new member joins the test by itself, provided
    // snapshot fills it.
    bool operator==(const Saved&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Saved& s) {
    // The cells are not printed: two snapshots that differ in a cell alone show the same text in a
    // failure message.
    return os << "fields " << s.fields << " cursor " << s.cursor_row << "," << s.cursor_column << " counts "
              << s.field_count << "/" << s.input_count << "/" << s.device_count << " error " << s.operator_error
              << " current " << s.current_field;
}

Saved snapshot(const Screen5250& s) {
    Saved out;
    out.cells.assign(s.presentation_space, s.presentation_space + Rows_5250(s) * Columns_5250(s));
    // Stops at the count, since leftovers in later entries would make equal forms compare unequal.
    for (int f = 0; f < s.field_count; ++f) {
        const Field5250& e = s.fields[f];
        out.fields += FormatString("[%d,%d %d %04X %d %d]", e.row, e.column, e.length, e.ffw, e.resequence, e.control);
    }
    out.cursor_row = s.cursor_row;
    out.cursor_column = s.cursor_column;
    out.field_count = s.field_count;
    out.input_count = s.input_field_count;
    out.device_count = s.device_id_field_count;
    out.operator_error = s.operator_error_code;
    out.current_field = s.current_field;
    return out;
}

// A cleared 24 x 80 screen with nothing on it: what a refused restore leaves.
bool cleared(const Screen5250& s) {
    for (int c = 0; c < Rows_5250(s) * Columns_5250(s); ++c)
        if (s.presentation_space[c]) return false;
    // The row count makes sure that a 27-row screen has gone back to 24 rows. The cursor counts
    // from zero, so column 1 is the second cell.
    return s.field_count == 0 && s.cursor_row == 0 && s.cursor_column == 1 && Rows_5250(s) == 24;
}

class Ibm5250SaveRestoreTest : public Ibm5250RepliesTest {
protected:
    // Saves the session's screen (Save Screen record) and returns the data sent.
    Bytes save() {
        // sent_data joins whatever is in replies, so lines from an earlier record would break its
        // length check.
        replies.clear();
        feed(0, record(DSPT_OP_SAVE_SCREEN, {}), true);
        EXPECT_FALSE(replies.empty());
        return sent_data(replies);
    }
    // Scrambles the screen, then restores the saved data in chunks (exact-size
    // heap copies) cut at the given places.
    void restore(const Bytes& data, const std::vector<size_t>& cuts = {}) {
        replies.clear();
        // Clear Unit (04 40), then other text and another field. Without this a restore that did
        // nothing would pass, because the screen would still hold what was saved.
        feed(0, record(PUT, join({{0x04, 0x40, 0x04, 0x11, 0x00, 0x00}, sba(10, 10), text("SCRAMBLED"), sof(0x4000, 0x20, 3)})),
             true);
        screen().cursor_row = 20;
        // The cuts count from the start of the whole record, so a cut below 10 splits the header.
        const Bytes all = record(DSPT_OP_RESTORE_SCREEN, data);
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            // The last piece runs to the record's end. Cuts must rise and stay below that end: 5
            // and 12 on a 20-byte record give pieces of 5, 7 and 8 bytes.
            const size_t to = i < cuts.size() ? cuts[i] : all.size();
            // A buffer of the exact size lets a memory checker catch a read one byte past the
            // piece.
            auto copy = std::make_unique<BYTE[]>(to - from);
            std::copy(all.begin() + from, all.begin() + to, copy.get());
            // The end-of-record flag goes with the piece that reaches the end, so the handler has
            // to keep a half-read restore between calls.
            Handle_dspt_parcel(0, copy.get(), static_cast<WORD>(to - from), to == all.size());
            from = to;
        }
    }
};

const BYTE PUT_ = DSPT_OP_PUT;

struct ScreenCase {
    const char* name;
    int term_type;
    Bytes records;  // Put records' data, fed in order
    // Changes the screen directly once the records are in; may be null.
    std::function<void(Screen5250&)> after;
};

std::vector<ScreenCase> screen_cases() {
    std::vector<ScreenCase> cases;
    cases.push_back({"empty screen without fields", 3, {0x04, 0x40}, nullptr});
    cases.push_back({"three fields with typed data and a label", 3, three_fields(), [](Screen5250& s) {
                         s.presentation_space[2 * 80 + 10] = 'Q';
                         s.fields[0].ffw |= FFW_MDT;
                         s.modified = 1;
                         s.cursor_row = 2;
                         s.cursor_column = 11;
                         s.current_field = 0;
                     }});
    // END fills columns 78 to 80 of row 24, so the last run stops at the screen's last cell.
    cases.push_back({"runs broken by one, two and three empty cells", 3,
                     join({{0x04, 0x11, 0x00, 0x00}, sba(1, 1), text("A"), {0x00}, text("B"), {0x00, 0x00}, text("C"),
                           {0x00, 0x00, 0x00}, text("D"), sba(24, 78), text("END")}),
                     nullptr});
    cases.push_back({"every cell FF or FE, operator error -1 and 0xFF resequence bytes", 3,
                     join({{0x04, 0x11, 0x00, 0x00}, sba(2, 1), {0x1D, 0x40, 0x00, 0x80, 0xFF, 0x20, 0x00, 0x05}}),
                     [](Screen5250& s) {
                         // FE is the escape's own lead byte and FF the byte it hides, so both have
                         // to survive. The pattern FE FF FF covers the attribute cells as well.
                         for (int c = 0; c < 1920; ++c) s.presentation_space[c] = (c % 3) ? 0xFF : 0xFE;
                         s.operator_error_code = -1;
                         s.saved_line[0] = 0xFE;
                     }});
    // 27 x 132, 250 fields of one cell each, every third cell.
    Bytes wide = {0x04, 0x20, 0x04, 0x11, 0x00, 0x00};
    for (int f = 0; f < 250; ++f) {
        // Three cells per field: its attribute, its one cell and the attribute behind it. 132
        // divides by 3, so no field wraps at a row's end; the last, f = 249, is addressed at cell
        // 747, row 6 column 88.
        const int at = f * 3;
        const Bytes one = join({sba(at / 132 + 1, at % 132 + 1), sof(f % 2 ? 0x6000 : 0x4000, 0x20, 1)});
        wide.insert(wide.end(), one.begin(), one.end());
    }
    cases.push_back({"27 x 132 with 250 fields", 0, wide, [](Screen5250& s) {
                         // The last cell of 27 x 132 and the last field index: the upper ends that
                         // a restore must still accept.
                         s.cursor_row = 26;
                         s.cursor_column = 131;
                         s.current_field = 249;
                     }});
    return cases;
}

TEST_F(Ibm5250SaveRestoreTest, SaveThenRestoreGivesBackScreenFieldsAndCursorHoweverCut) {
    for (const ScreenCase& c : screen_cases()) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Set before the records are fed, since the terminal type decides whether the alternate
        // size may be used.
        Telnet_sessions[0]->term_type = c.term_type;
        feed(0, record(PUT_, c.records), true);
        if (c.after) c.after(screen());
        const Saved before = snapshot(screen());
        const Bytes data = save();
        // Three command bytes, the 220-byte state block, a separator and the closing 04 are the
        // least a saved screen takes.
        ASSERT_GE(data.size(), 3u + 220 + 2);
        // The data open with 04 12, the Restore Screen command, so the host can send them back as
        // they came.
        EXPECT_EQ(0x04, data[0]);
        EXPECT_EQ(0x12, data[1]);
        // Telnet reads FF as the start of a command, so the saved data must hold none.
        for (size_t i = 0; i < data.size(); ++i) ASSERT_NE(0xFF, data[i]) << "FF escaped at " << i;

        restore(data);
        EXPECT_EQ(before, snapshot(screen()));
        EXPECT_EQ(0, Data_streams_5250[0]->restore_in_progress);
        EXPECT_EQ(0u, replies.size()) << "a restore sends nothing";

        // Cut in two at a spread of places, then byte by byte for small images.
        const size_t total = data.size() + 10;
        // Above 400 bytes the cuts are spread over roughly a hundred places; up to 400 each
        // position is tried.
        const size_t step = total > 400 ? total / 97 : 1;
        for (size_t cut = 1; cut < total; cut += step) {
            SCOPED_TRACE(FormatString("cut at %zu", cut));
            restore(data, {cut});
            ASSERT_EQ(before, snapshot(screen()));
        }
        // Cuts at 1 to total - 1 hand the record over in single bytes, which splits each escape
        // pair, address and field entry.
        if (total < 400) {
            std::vector<size_t> every;
            for (size_t cut = 1; cut < total; ++cut) every.push_back(cut);
            restore(data, every);
            EXPECT_EQ(before, snapshot(screen())) << "byte by byte";
        }
    }
}

TEST_F(Ibm5250SaveRestoreTest, OperatorErrorMinusOneAloneIsEscapedAsFeZeroTwice) {
    screen().operator_error_code = -1;
    const Bytes data = save();
    // State block offset 12 (after the three command bytes), nothing before it escaped.
    ASSERT_GE(data.size(), 3u + 16);
    // The field is two bytes wide, FF FF for -1, and each FF goes out as the pair FE 00.
    const Bytes expected = {0xFE, 0x00, 0xFE, 0x00};
    EXPECT_EQ(expected, Bytes(data.begin() + 3 + 12, data.begin() + 3 + 16));
}

TEST_F(Ibm5250SaveRestoreTest, TheWorstCaseSavedScreenFitsAndIsSentWhole) {
    Telnet_sessions[0]->term_type = 0;
    pConfig->ExtraRow5250 = 1;
    feed(0, record(PUT_, {0x04, 0x20}), true);
    Screen5250& s = screen();
    ASSERT_EQ(28 * 132, Rows_5250(s) * Columns_5250(s));
    // An FF takes two bytes once escaped, so filling cells, field entries and saved line with it
    // drives the data towards their greatest length.
    for (int c = 0; c < 28 * 132; ++c) s.presentation_space[c] = 0xFF;
    for (int f = 0; f < 250; ++f) {
        s.fields[f] = Field5250{static_cast<BYTE>(f * 14 / 132), static_cast<BYTE>(f * 14 % 132 + 1), 0x00FF, 0x7FFF, 0xFF, 0};
    }
    s.field_count = 250;
    s.operator_error_code = -1;
    std::memset(s.saved_line, 0xFF, sizeof s.saved_line);
    const Bytes data = save();
    // The length before escaping: command, state block, one address, the cells, a separator, 250
    // entries of 8 bytes and the closing 04, together 5924. One address is enough because no empty
    // cell breaks the run.
    const int image = 3 + 220 + 3 + 28 * 132 + 1 + 8 * 250 + 1;
    // 5924 bytes would still fit in 5931; it is the escape pairs that take the data past it.
    EXPECT_GT(static_cast<int>(data.size()), 5941 - 10) << "past the original buffer";
    EXPECT_LE(static_cast<int>(data.size()), SAVED_SCREEN_WORST_CASE);
    bool held = false;
    EXPECT_EQ(static_cast<size_t>(image), Unescape_5250_save_data(data.data(), static_cast<int>(data.size()), &held).size());
    EXPECT_FALSE(held);
}

TEST_F(Ibm5250SaveRestoreTest, EveryPrefixOfARestoreClearsTheScreenWithoutOverRead) {
    feed(0, record(PUT_, three_fields()), true);
    type(0, "AB");
    const Bytes data = save();
    // Stops one byte short of the full data. The record around a prefix is complete, so the
    // missing bytes show at the end of the record.
    for (size_t n = 0; n < data.size(); ++n) {
        SCOPED_TRACE(FormatString("prefix of %zu bytes", n));
        restore(Bytes(data.begin(), data.begin() + static_cast<long>(n)));
        // The restore needs the command's three bytes to be one at all.
        if (n >= 3) {
            ASSERT_TRUE(cleared(screen()));
        }
        // Holds for prefixes below three bytes too: nothing of a cut-off restore may wait for the
        // next record.
        ASSERT_EQ(0, Data_streams_5250[0]->restore_in_progress);
        ASSERT_EQ(0u, Data_streams_5250[0]->saved_partial_length);
    }
}

TEST_F(Ibm5250SaveRestoreTest, ARestoreThatDoesNotAddUpClearsTheScreen) {
    feed(0, record(PUT_, three_fields()), true);
    const Bytes good = save();
    bool held = false;
    // The corruption is applied to the unescaped image, where offsets are fixed; in the escaped
    // data an earlier pair would shift them.
    const Bytes image = Unescape_5250_save_data(good.data(), static_cast<int>(good.size()), &held);
    const size_t block = 3;                        // state block offset in the image
    // The image ends in three entries of 8 bytes and the closing 04.
    const size_t fields = image.size() - 1 - 3 * 8;  // first field entry
    struct Case {
        const char* name;
        std::function<void(Bytes&)> corrupt;
    };
    // Numbers stand high byte first: 07 80 as the write position is 1920, one past the last cell.
    // In a field entry byte 0 is the row, byte 1 the column, bytes 2 and 3 the length. The overlap
    // row thus puts the second field two cells into the first, and 01 in the third entry's length
    // makes it 261 cells from row 23, beyond the screen.
    const Case cases[] = {
        {"field count 251", [&](Bytes& b) { b[block + 32] = 0; b[block + 33] = 251; }},
        {"field count negative", [&](Bytes& b) { b[block + 32] = 0xFF; }},
        {"cursor row 24 of 24", [&](Bytes& b) { b[block + 17] = 24; }},
        {"cursor column 80 of 80", [&](Bytes& b) { b[block + 19] = 80; }},
        {"Insert Cursor row negative", [&](Bytes& b) { b[block + 20] = 0x80; }},
        {"error row 24", [&](Bytes& b) { b[block + 7] = 24; }},
        {"current field past the count", [&](Bytes& b) { b[block + 15] = 3; }},
        {"write position past the screen", [&](Bytes& b) { b[block + 3] = 0x07; b[block + 4] = 0x80; }},
        {"alternate size on a 24 x 80 terminal type", [&](Bytes& b) { b[block + 45] = 1; }},
        {"a flag of 2", [&](Bytes& b) { b[block + 36] = 2; }},
        {"address row equal to the row count", [&](Bytes& b) { b[block + 220 + 1] = 24; }},
        {"address column equal to the column count", [&](Bytes& b) { b[block + 220 + 2] = 80; }},
        {"field entries out of order", [&](Bytes& b) { std::swap(b[fields], b[fields + 8]); }},
        {"field entry overlapping the one before", [&](Bytes& b) { b[fields + 8] = b[fields]; b[fields + 9] = b[fields + 1] + 2; }},
        {"field entry off the screen", [&](Bytes& b) { b[fields + 16] = 24; }},
        {"field entry past the last cell", [&](Bytes& b) { b[fields + 16] = 23; b[fields + 18] = 0x01; }},
        {"something else than 0x04 after the entries", [&](Bytes& b) { b.back() = 0x11; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = image;
        c.corrupt(bad);
        restore(Escape_5250_save_data(bad.data(), static_cast<int>(bad.size())));
        EXPECT_TRUE(cleared(screen()));
        EXPECT_EQ(0, Data_streams_5250[0]->restore_in_progress);
        // The next record is read as commands again.
        feed(0, record(PUT_, {0x04, 0x11, 0x00, 0x00, 0x41}), true);
        // A restore still pending would have taken this record as more saved data, and the A would
        // not be in cell 0.
        EXPECT_EQ('A', screen().presentation_space[0]);
    }
}

TEST_F(Ibm5250SaveRestoreTest, DisplayBytesPastTheLastCellAreDropped) {
    const Bytes good = save();
    bool held = false;
    Bytes image = Unescape_5250_save_data(good.data(), static_cast<int>(good.size()), &held);
    // Before the separator: an address of the last cell and five bytes.
    const Bytes tail = {0x11, 23, 79, 'V', 'W', 'X', 'Y', 'Z'};
    // Without fields the image ends in the separator and the closing 04, so the display data stop
    // two bytes from the end.
    image.insert(image.end() - 2, tail.begin(), tail.end());
    restore(Escape_5250_save_data(image.data(), static_cast<int>(image.size())));
    EXPECT_EQ('V', screen().presentation_space[1919]);
    EXPECT_EQ(0, Data_streams_5250[0]->restore_in_progress);
    EXPECT_EQ(0, screen().field_count);
}

TEST_F(Ibm5250SaveRestoreTest, RandomCorruptRestoresKeepTheScreenInRange) {
    feed(0, record(PUT_, three_fields()), true);
    type(1, "XY");
    const Bytes good = save();
    // The seed is fixed, so a failing round comes back on the next run.
    std::mt19937 random(1205);
    for (int round = 0; round < 400; ++round) {
        Bytes bad = good;
        const int flips = 1 + static_cast<int>(random() % 6);
        // A flip may hit the three command bytes, and then the record is no restore at all. The
        // checks below therefore ask for a screen in range and not for a given content.
        for (int i = 0; i < flips; ++i) bad[random() % bad.size()] = static_cast<BYTE>(random());
        if (random() % 4 == 0) bad.resize(random() % bad.size());
        const size_t total = bad.size() + 10;
        // total is at least 10 even for empty data, so the cut lies from 1 to total - 1 and both
        // pieces hold a byte or more.
        restore(bad, {1 + random() % (total - 1)});
        const Screen5250& s = screen();
        ASSERT_EQ(0, Data_streams_5250[0]->restore_in_progress);
        ASSERT_LE(s.field_count, IBM5250_FIELD_LIMIT);
        ASSERT_LT(s.cursor_row, Rows_5250(s));
        ASSERT_LT(s.cursor_column, Columns_5250(s));
        ASSERT_LT(s.error_row, Rows_5250(s));
        for (int f = 0; f < s.field_count; ++f)
            ASSERT_LE(s.fields[f].row * Columns_5250(s) + s.fields[f].column + s.fields[f].length, Rows_5250(s) * Columns_5250(s));
    }
}

}  // namespace
