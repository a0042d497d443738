// The 3270 data-stream parser: commands, orders, structured fields and the
// TN3270E header, as screens; every record split at every byte; the faults
// the parser guards against; fixed-seed random input.

#include "ibm3270_test_support.h"

#include <random>

namespace {

using namespace ibm3270_test;

// One screen scenario: the records are fed in order into a freshly reset session. The cursor is a
// buffer offset, not a row and column pair, so 90 means row 1, column 10 on an 80-column screen.
struct StreamCase {
    const char* name;
    std::vector<Bytes> records;
    std::vector<std::pair<int, std::string>> expected_rows;  // row, text (others blank)
    int cursor;
};

class Ibm3270DataStreamTest : public Session3270Test {
protected:
    // Expands the sparse row list to the full screen height before comparing, so a stray character
    // on a row the case does not list fails too. Row numbers must be below Rows_3270, because the
    // index is not checked.
    void expect_screen(const StreamCase& c) {
        const std::vector<std::string> shown = rows(*s);
        std::vector<std::string> expected(static_cast<std::size_t>(Rows_3270(*s)));
        for (const auto& [row, text] : c.expected_rows) expected[static_cast<std::size_t>(row)] = text;
        EXPECT_EQ(expected, shown);
        EXPECT_EQ(c.cursor, s->cursor);
    }

    // The table is shared by the whole-record test and the split test, so a new case gets both.
    // Expected text follows from buffer offsets: in the repeat case that wraps, the fill starts at
    // 1915 and stops before 3, giving five stars in columns 75 to 79 of row 23 and three at the
    // start of row 0. A field attribute takes up one position and shows as a blank, which is why
    // rows that begin with a start field have a leading space.
    std::vector<StreamCase> cases() {
        // Cases with a second record begin it with a plain Write (0x01) or Erase All Unprotected
        // (0x6F), so that it acts on the screen this command built. In the first program tab case
        // the first record puts ABCDEFGH at 1 to 8 and XY at 11; the second writes 1 at 3, the tab
        // blanks 4 to 8 and moves to 11, and Z replaces X.
        const Bytes ew{0x05, 0xC3};  // Erase/Write, keyboard restore and reset MDT
        return {
            {"text at an address and insert cursor",
             {ew + sba(85) + ebcdic("HELLO") + Bytes{0x13}},
             {{1, "     HELLO"}},
             90},
            {"start field hides a non-display field",
             {ew + sf(0x60) + ebcdic("NAME") + sf(0x4C) + ebcdic("SECRET") + sf(0x60) + ebcdic("X")},
             {{0, " NAME        X"}},
             0},
            {"SNA write commands and 14-bit addresses",
             {Bytes{0xF5, 0xC3} + Bytes{0x11, 0x00, 0xA0} + ebcdic("AB")},
             {{2, "AB"}},
             0},
            {"repeat to address wraps the buffer end",
             {ew + sba(1915) + Bytes{0x3C} + address(3) + ebcdic("*")},
             {{0, "***"}, {23, std::string(75, ' ') + "*****"}},
             0},
            {"text runs on past the buffer end to the top left",
             {ew + sba(1917) + ebcdic("ABCDEF") + sf(0x60) + ebcdic("G")},
             {{0, "DEF G"}, {23, std::string(77, ' ') + "ABC"}},
             0},
            {"repeat to address with graphic escape",
             {ew + Bytes{0x3C} + address(2) + Bytes{0x08, 0xC1}},
             {{0, "AA"}},
             0},
            {"repeat to the buffer address fills everything",
             {ew + sba(5) + Bytes{0x3C} + address(5) + ebcdic("-")},
             {{0, std::string(80, '-')}, {1, std::string(80, '-')}, {2, std::string(80, '-')},
              {3, std::string(80, '-')}, {4, std::string(80, '-')}, {5, std::string(80, '-')},
              {6, std::string(80, '-')}, {7, std::string(80, '-')}, {8, std::string(80, '-')},
              {9, std::string(80, '-')}, {10, std::string(80, '-')}, {11, std::string(80, '-')},
              {12, std::string(80, '-')}, {13, std::string(80, '-')}, {14, std::string(80, '-')},
              {15, std::string(80, '-')}, {16, std::string(80, '-')}, {17, std::string(80, '-')},
              {18, std::string(80, '-')}, {19, std::string(80, '-')}, {20, std::string(80, '-')},
              {21, std::string(80, '-')}, {22, std::string(80, '-')}, {23, std::string(80, '-')}},
             0},
            {"erase unprotected to address wraps and spares protected fields",
             {ew + sba(1910) + sf(0x40) + ebcdic("UNPROT") + sba(5) + sf(0x60) + ebcdic("PROT") + sba(10) +
                  sf(0x40) + ebcdic("KEEP"),
              Bytes{0x01, 0x00} + sba(1915) + Bytes{0x12} + address(8)},
             {{0, "      PROT KEEP"}, {23, std::string(71, ' ') + "UNPR"}},
             0},
            {"program tab after text erases the rest of the field",
             {ew + sf(0x40) + ebcdic("ABCDEFGH") + sf(0x60) + sf(0x40) + ebcdic("XY"),
              Bytes{0x01, 0x00} + sba(3) + ebcdic("1") + Bytes{0x05} + ebcdic("Z")},
             {{0, " AB1       ZY"}},
             0},
            {"program tab after an order does not erase",
             {ew + sf(0x40) + ebcdic("ABCDEFGH") + sf(0x60) + sf(0x40) + ebcdic("XY"),
              Bytes{0x01, 0x00} + sba(3) + Bytes{0x05} + ebcdic("Z")},
             {{0, " ABCDEFGH  ZY"}},
             0},
            {"modify field keeps the position an attribute",
             {ew + sf(0x60) + ebcdic("TEXT"), Bytes{0x01, 0x00} + sba(0) + Bytes{0x2C, 0x01, 0xC0, 0x4C}},
             {},
             0},
            {"erase all unprotected tabs to the first input field",
             {ew + sf(0x60) + ebcdic("L") + sf(0x40) + ebcdic("INPUT") + sf(0x60), Bytes{0x6F}},
             {{0, " L"}},
             3},
            {"structured field with an embedded write",
             {Bytes{0xF3, 0x00, 0x0B, 0x40, 0x00, 0xF5, 0xC3} + sba(81) + ebcdic("OK")},
             {{1, " OK"}},
             0},
            {"structured field of length 0 runs to the end of the record",
             {Bytes{0xF3, 0x00, 0x00, 0x40, 0x00, 0xF5, 0xC3} + sba(1) + ebcdic("ZERO")},
             {{0, " ZERO"}},
             0},
        };
    }
};

TEST_F(Ibm3270DataStreamTest, StreamsGiveTheirScreens) {
    for (const StreamCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Without the reset, a case that begins with no erase of its own, or leaves the cursor
        // moved, would depend on the case before it.
        Reset_3270_session(0);
        for (const Bytes& r : c.records) feed(r);
        expect_screen(c);
    }
}

TEST_F(Ibm3270DataStreamTest, EveryRecordSplitAtEveryByteGivesTheSameScreen) {
    for (const StreamCase& c : cases()) {
        for (std::size_t r = 0; r < c.records.size(); ++r) {
            // Both pieces hold at least one byte. A record of a single byte, such as the lone
            // 0x6F, has no cut and is skipped by this loop.
            for (std::size_t cut = 1; cut < c.records[r].size(); ++cut) {
                SCOPED_TRACE(testing::Message() << c.name << ", record " << r << " cut at " << cut);
                Reset_3270_session(0);
                for (std::size_t i = 0; i < c.records.size(); ++i) {
                    const Bytes& record = c.records[i];
                    // Only record r is split; the others go in whole, so a failure points at one
                    // cut in one record.
                    if (i != r) {
                        feed(record);
                        continue;
                    }
                    // The false marks the record as unfinished, so the parser has to keep its
                    // state, and any incomplete order, until the next call finishes it.
                    feed(Bytes(record.begin(), record.begin() + static_cast<long>(cut)), false);
                    feed(Bytes(record.begin() + static_cast<long>(cut), record.end()), true);
                }
                expect_screen(c);
                // The screen alone would not show leftover bytes; they would only do harm in the
                // next record.
                EXPECT_TRUE(s->held_data.empty());
            }
        }
    }
}

TEST_F(Ibm3270DataStreamTest, FieldAttributesAsStored) {
    // The three attributes follow each other without text, so they land at offsets 0, 1 and 2. The
    // stored byte is the low six bits of the attribute with 0x80 set: 0xF0 gives 0x30 and then
    // 0xB0, and 0x6C gives 0x2C and then 0xAC. The last order carries four type and value pairs,
    // spread over three arrays: the basic attribute, underscore and colour combined, and
    // validation.
    feed(Bytes{0x05, 0xC3} + sf(0xF0) + Bytes{0x29, 0x00} +
         Bytes{0x29, 0x04, 0xC0, 0x6C, 0x42, 0xF2, 0x41, 0xF4, 0xC1, 0x01});
    EXPECT_EQ(0xB0, s->characters[0]) << "protected, numeric: autoskip";
    EXPECT_EQ(0x80, s->attributes[0]);
    EXPECT_EQ(0x80, s->characters[1]) << "SFE without pairs: unprotected";
    EXPECT_EQ(0xAC, s->characters[2]) << "protected, non-display";
    EXPECT_EQ(0x80 | 0x10 | 0x02, s->attributes[2]) << "underscore, colour 2";
    EXPECT_EQ(0x01, s->validation[2]) << "trigger";
}

TEST_F(Ibm3270DataStreamTest, AnEraseWriteCutAfterItsCommandClearsOnlyWithItsWcc) {
    feed(Bytes{0x05, 0xC3} + ebcdic("OLD"));
    // The command byte arrives alone. Clearing at this point would blank the screen before the
    // write control character is known, so the old text must still show.
    feed(Bytes{0xF5}, false);
    EXPECT_EQ("OLD", rows(*s)[0]);
    feed(Bytes{0xC3} + sba(80) + ebcdic("NEW"), true);
    EXPECT_EQ("", rows(*s)[0]);
    EXPECT_EQ("NEW", rows(*s)[1]);
}

TEST_F(Ibm3270DataStreamTest, AnInvalidAddressFormIsRefusedNotTakenAsTopLeft) {
    // The top two bits of a 3270 address select its form, and 10 is not a valid one. All three
    // orders here use it. The refused set address leaves the position at 100, so A goes there, and
    // the refused repeat still consumes its character Q, so B follows at 101. Row 1 starts at 80,
    // which gives the twenty blanks before AB.
    feed(Bytes{0x05, 0xC3} + sba(100) + Bytes{0x11, 0x80, 0x40} + ebcdic("A") + Bytes{0x12, 0x80, 0x00} +
         Bytes{0x3C, 0x80, 0x10} + ebcdic("Q") + ebcdic("B"));
    EXPECT_EQ("                    AB", rows(*s)[1]);
    EXPECT_EQ("", rows(*s)[0]);
}

TEST_F(Ibm3270DataStreamTest, StructuredFieldsReadOnlyInsideThemselves) {
    struct Case {
        const char* name;
        Bytes record;
        // Empty means that the record must leave the screen as it was, not that the row must be
        // blank.
        std::string row0;
    };
    // A field's length counts its own two length bytes, so the next field starts that many bytes
    // after the current one. In the first case length 3 covers 00 03 40, and the following field
    // of length 9 writes ABC. In the case with an embedded item, nine bytes end after the first
    // address byte, so the order may not borrow the second one from beyond the field.
    const Case cases[] = {
        // Outbound 3270DS of length 3: its data would start past its end.
        {"outbound 3270DS of length 3", Bytes{0xF3, 0x00, 0x03, 0x40} + Bytes{0x00, 0x09, 0x40, 0x00, 0xF5, 0xC3, 0xC1, 0xC2, 0xC3}, "ABC"},
        {"read partition of length 4", Bytes{0xF3, 0x00, 0x04, 0x01, 0xFF, 0x00, 0x07, 0x40, 0x00, 0xF5, 0xC3, 0xC1}, "A"},
        {"length 2 ends the record", Bytes{0xF3, 0x00, 0x02, 0x40, 0x00, 0x08, 0x40, 0x00, 0xF5, 0xC3, 0xC1}, ""},
        {"length 1 ends the record", Bytes{0xF3, 0x00, 0x01, 0x40, 0x00, 0x08, 0x40, 0x00, 0xF5, 0xC3, 0xC1}, ""},
        {"length above 4096", Bytes{0xF3, 0x10, 0x01, 0x40, 0x00, 0xF5, 0xC3, 0xC1}, ""},
        {"an embedded item cut at the field's end is dropped",
         Bytes{0xF3, 0x00, 0x09, 0x40, 0x00, 0xF5, 0xC3, 0xC1, 0x11} + address(100) + ebcdic("Z"), "A"},
        {"an outbound 3270DS inside an embedded stream is refused",
         Bytes{0xF3, 0x00, 0x0E, 0x40, 0x00, 0xF3, 0x00, 0x09, 0x40, 0x00, 0xF5, 0xC3, 0xC2, 0xC2, 0xC2}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_3270_session(0);
        // Known text on the screen tells a refused record, which leaves JUNK, from one that erased
        // the screen and then wrote nothing.
        feed(Bytes{0x05, 0xC3} + ebcdic("JUNK"));
        feed(c.record);
        feed(Bytes{0x01, 0x00});  // the next record parses from a command again
        // A refused or cut field must not leave the parser inside structured-field state, where
        // the next record's command would be read as field data.
        EXPECT_EQ(PARSE3270_COMMAND, s->parse_state);
        const std::string expected = c.row0.empty() ? "JUNK" : c.row0;
        EXPECT_EQ(expected, rows(*s)[0]);
        EXPECT_TRUE(s->held_data.empty());
    }
}

TEST_F(Ibm3270DataStreamTest, DataHeldAtTheEndOfARecordIsDroppedNotPutBeforeTheNext) {
    feed(Bytes{0x05, 0xC3} + ebcdic("A") + Bytes{0x11, 0x40});  // SBA cut by the record's end
    EXPECT_TRUE(s->held_data.empty());
    // If 0x11 0x40 had been kept, this record's 0x01 would be taken as the missing address byte
    // and the command lost. The plain Write gives no address, so B continues directly after A.
    feed(Bytes{0x01, 0xC3} + ebcdic("B"));
    EXPECT_EQ("AB", rows(*s)[0]);
}

TEST_F(Ibm3270DataStreamTest, Tn3270eHeaderCutByAReadIsHeld) {
    tn3270e = true;
    // The header is five bytes, so cuts 1 to 4 fall inside it and cut 5 right behind it. Address
    // 160 is the start of row 2.
    const Bytes record = Bytes{0x00, 0x00, 0x00, 0x00, 0x05} + Bytes{0x05, 0xC3} + sba(160) + ebcdic("TN3270E");
    for (std::size_t cut = 1; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        Reset_3270_session(0);
        // A nonzero value set beforehand shows that handling a split header does not disturb this
        // field; it is checked again after the record.
        s->inbound_record_start = 1;
        feed(Bytes(record.begin(), record.begin() + static_cast<long>(cut)), false);
        feed(Bytes(record.begin() + static_cast<long>(cut), record.end()), true);
        EXPECT_EQ("TN3270E", rows(*s)[2]);
        EXPECT_EQ(1, s->inbound_record_start);
    }
    // Every byte alone.
    Reset_3270_session(0);
    // Only the last byte carries the end of the record, so the header has to be collected over
    // five separate calls.
    for (std::size_t i = 0; i < record.size(); ++i) feed(Bytes{record[i]}, i + 1 == record.size());
    EXPECT_EQ("TN3270E", rows(*s)[2]);
}

TEST_F(Ibm3270DataStreamTest, Tn3270eRecordOfAnotherDataTypeIsDropped) {
    tn3270e = true;
    feed(Bytes{0x00, 0x00, 0x00, 0x00, 0x01} + Bytes{0x05, 0xC3} + ebcdic("KEEP"));
    for (BYTE type : {BYTE{0x02}, BYTE{0x05}}) {  // a response, NVT data
        SCOPED_TRACE(type);
        // The dropped record comes in two pieces. The second has no header of its own, so the
        // decision to drop must last until the record ends, or MORE would be parsed as something
        // new.
        feed(Bytes{type, 0x00, 0x00, 0x00, 0x02} + Bytes{0x05, 0xC3} + ebcdic("LOST"), false);
        feed(ebcdic("MORE"), true);
        EXPECT_EQ("KEEP", rows(*s)[0]);
    }
    // Accepted data after the dropped records shows that dropping stops at the record's end. NEXT
    // is as long as KEEP and covers it completely.
    feed(Bytes{0x00, 0x00, 0x00, 0x00, 0x03} + Bytes{0x01, 0xC3} + sba(0) + ebcdic("NEXT"));
    EXPECT_EQ("NEXT", rows(*s)[0]);
    feed(Bytes{0x00, 0x00, 0x00, 0x00, 0x04} + Bytes{0x01, 0xC3} + ebcdic("!"));
    EXPECT_EQ("NEXT!", rows(*s)[0]);
}

// The SSCP's text (no command, orders allowed, New Line ending a row) shows while the session stays
// unbound with the keyboard free and the cursor after the text; a BIND starts
// the bound session on a clear screen and an UNBIND ends it; 3270 data
// without a BIND bind as any host data does.
TEST_F(Ibm3270DataStreamTest, Tn3270eSscpLuTextShowsAndBindAndUnbindMoveTheSession) {
    tn3270e = true;
    // The data type is the first header byte and the sequence number's low byte is the last.
    const auto header = [](BYTE type, BYTE sequence) { return Bytes{type, 0x00, 0x00, 0x00, sequence}; };
    const auto bound = [this] { return (s->state_flags & SF3270_BOUND) != 0; };
    Set_3270_bound_state(0, false);
    // Locked on purpose, so that finding the keyboard free below proves that the text released it.
    Lock_3270_keyboard(0);
    feed(header(0x07, 0) + ebcdic("ENTER LOGON:"));
    EXPECT_EQ("ENTER LOGON:", rows(*s)[0]);
    EXPECT_FALSE(bound());
    EXPECT_EQ(12, s->cursor);
    EXPECT_FALSE(Is_3270_input_inhibited(0));
    feed(header(0x07, 1) + sba(80) + ebcdic("AGAIN"));
    EXPECT_EQ("AGAIN", rows(*s)[1]);
    EXPECT_EQ(85, s->cursor);
    // New Line (0x15) starts the next row, as s3270 shows the SSCP's text;
    // in a split record too.
    feed(header(0x07, 1) + Bytes{0x15} + ebcdic("NEXT") + Bytes{0x15, 0x15} + ebcdic("LAST"));
    EXPECT_EQ("NEXT", rows(*s)[2]);
    EXPECT_EQ("", rows(*s)[3]);
    EXPECT_EQ("LAST", rows(*s)[4]);
    EXPECT_EQ(4 * 80 + 4, s->cursor);

    // Type 0x03 carries the BIND image, whose bytes are not 3270 data. If they went to the
    // data-stream parser they could write to the screen, hence the check for blank rows.
    feed(header(0x03, 2) + Bytes{0x31, 0x01, 0x03, 0x03, 0xB1, 0xB0, 0x30, 0x80, 0x00, 0x00, 0x87, 0x87});
    EXPECT_TRUE(bound());
    EXPECT_EQ(std::vector<std::string>(24), rows(*s)) << "a BIND clears the screen and writes nothing";
    feed(header(0x00, 3) + Bytes{0x05, 0xC3} + ebcdic("LU-LU"));
    EXPECT_EQ("LU-LU", rows(*s)[0]);
    feed(header(0x04, 4) + Bytes{0x32, 0x01});
    EXPECT_FALSE(bound());
    EXPECT_EQ(std::vector<std::string>(24), rows(*s));

    // Text of type 0x07 after an UNBIND must leave the session unbound, while the type 0x00 record
    // after it binds the session without a BIND.
    feed(header(0x07, 5) + ebcdic("SSCP"));
    EXPECT_FALSE(bound());
    feed(header(0x00, 6) + Bytes{0x05, 0xC3} + ebcdic("DIRECT"));
    EXPECT_TRUE(bound());
    EXPECT_EQ("DIRECT", rows(*s)[0]);
}

TEST_F(Ibm3270DataStreamTest, WccIsActedOnOnceByTheWriteThatCarriedIt) {
    // The lock is set first so that the keyboard restore bit in the write control character has
    // something to release. 0xC7 is 0xC3 with the alarm bit 0x04 added.
    s->state_flags |= SF3270_SYSTEM_LOCK;
    feed(Bytes{0x05, 0xC7} + ebcdic("X"));  // alarm and keyboard restore
    EXPECT_EQ(1, beeps);
    EXPECT_FALSE(Is_3270_input_inhibited(0));
    // Locking again makes a repeated use of the old write control character visible: it would
    // release the keyboard and sound a second alarm.
    Lock_3270_keyboard(0);
    feed(Bytes{0xF3, 0x00, 0x05, 0x09, 0x00, 0x00});  // a structured-field record
    feed(Bytes{0x03});                              // a command without a WCC
    EXPECT_EQ(1, beeps) << "no second alarm";
    EXPECT_TRUE(Is_3270_input_inhibited(0)) << "the system lock stays";
}

TEST_F(Ibm3270DataStreamTest, EraseWriteAlternateSizeFollowsTheModel) {
    // Erase/Write Alternate asks for the larger screen, but without a suitable terminal type the
    // size has to stay at 24 rows.
    feed(Bytes{0x7E, 0xC3} + ebcdic("X"));
    EXPECT_EQ(0, s->alternate_size) << "no terminal type: not a model 5";
    EXPECT_EQ(24, Rows_3270(*s));
}

TEST_F(Ibm3270DataStreamTest, RandomInputKeepsTheRecordInRange) {
    // The seed is fixed and the raw engine output is reduced with %, not through a library
    // distribution, so each run gets the same input and a failing round can be repeated.
    std::mt19937 random(3270);
    for (int round = 0; round < 400; ++round) {
        // The header setting changes between rounds without a session reset, so the parser also
        // meets it changing while a record is unfinished.
        tn3270e = round % 3 == 0;
        Bytes record(random() % 300);
        for (BYTE& b : record) {
            // Mostly orders and commands, so that the parser goes deep.
            const BYTE orders[] = {0x05, 0xF5, 0x11, 0x12, 0x13, 0x1D, 0x29, 0x2C, 0x3C, 0x08, 0x28, 0xF3, 0x40, 0x00};
            // About half the bytes come from the list and the rest are arbitrary. sizeof gives the
            // number of entries because a BYTE is one byte.
            b = random() % 2 ? orders[random() % sizeof orders] : static_cast<BYTE>(random());
        }
        // An empty record is handled apart because taking a remainder by zero is undefined. A cut
        // of 0 is possible too, which gives an empty first piece.
        const std::size_t cut = record.empty() ? 0 : random() % record.size();
        feed(Bytes(record.begin(), record.begin() + static_cast<long>(cut)), false);
        // About a quarter of the records are left unfinished, so the next round's bytes continue
        // them and state builds up over the rounds.
        feed(Bytes(record.begin() + static_cast<long>(cut), record.end()), random() % 4 != 0);
        // These are ASSERTs because the session is carried over: once an offset is out of range,
        // later rounds would index the buffer with it.
        ASSERT_LT(s->buffer_address, Total_3270(*s));
        ASSERT_LT(s->cursor, Total_3270(*s));
        ASSERT_LE(s->parse_state, PARSE3270_STRUCTURED);
        // Held bytes need a ceiling, or unfinished input could grow the buffer without limit. The
        // figure leaves room above the 4096-byte field length used as the limit in the
        // structured-field test.
        ASSERT_LE(s->held_data.size(), 5000u);
    }
}


// Telnet reads as the receive path delivers them: each read gives the records
// it ends (IAC EOR, IAC IAC undone), "more data" while bytes follow in the
// same read, and the unfinished rest at the end. A lone IAC at a read's end
// waits for its second byte.
struct ReadSplitter {
    // Holds nothing or a single 0xFF between reads.
    Bytes carried;
    // For example, a read of C1 FF followed by a read of EF gives two calls: first C1 as
    // unfinished data, then an empty record marked as ended. The parser therefore has to accept a
    // finishing call with no bytes.
    void deliver(const Bytes& segment) {
        Bytes pending = carried;
        pending.insert(pending.end(), segment.begin(), segment.end());
        carried.clear();
        Bytes record;
        std::size_t at = 0;
        // Clearing the record here keeps each byte from being delivered twice, since the same
        // buffer collects the next piece.
        auto pass = [&](bool eor, bool more) {
            Parse_3270_data_stream(0, record.data(), static_cast<WORD>(record.size()), eor, more, true);
            record.clear();
        };
        while (at < pending.size()) {
            if (pending[at] == 0xFF) {
                if (at + 1 == pending.size()) {
                    // What the 0xFF means depends on the next byte, so it may be neither delivered
                    // as data nor dropped yet.
                    carried.push_back(0xFF);
                    break;
                }
                if (pending[at + 1] == 0xEF) {
                    // The position moves past the marker first, so that the comparison in the call
                    // tells whether anything follows it in this read.
                    at += 2;
                    pass(true, at < pending.size());
                    continue;
                }
                // Of the doubled 0xFF one byte is kept, which restores the data as it was before
                // Telnet escaping.
                record.push_back(pending[at + 1]);
                at += 2;
                continue;
            }
            record.push_back(pending[at++]);
        }
        // A read that ends exactly on a record's end, or holds only a lone 0xFF, makes no extra
        // call here.
        if (!record.empty()) pass(false, false);
    }
};

// Records that each end with more data queued: the completion the first
// left for later runs when the second is finished, whatever follows.
TEST_F(Ibm3270DataStreamTest, APostponedCompletionRunsWhenTheNextRecordIsFinished) {
    Terminal_display_active = 1;
    const Bytes first = Bytes{0x05, 0xC3} + ebcdic("ONE");
    const Bytes second = Bytes{0x01, 0xC3} + ebcdic("TWO");
    feed(Bytes{0x05, 0xC3});  // bound, and nothing pending
    Redisplay_needed = 0;
    // The record is finished but more data is reported as queued, so the completion is only noted
    // in the pending flag and no redraw is asked for.
    Parse_3270_data_stream(0, first.data(), static_cast<WORD>(first.size()), true, true, true);
    EXPECT_EQ(0, Redisplay_needed) << "more data queued: not yet";
    EXPECT_TRUE(s->state_flags & SF3270_COMPLETION_PENDING);
    // This call reports queued data as well. Waiting for an empty queue alone would put off the
    // redraw for as long as the host keeps sending, so finishing a second record has to run the
    // completion left by the first.
    Parse_3270_data_stream(0, second.data(), static_cast<WORD>(second.size()), true, true, true);
    EXPECT_EQ(1, Redisplay_needed);
    EXPECT_EQ("ONETWO", rows(*s)[0]);
}

// A finished record whose completion waited for queued data is completed
// once nothing is queued, wherever the reads cut the stream: the screen is
// drawn and shows what one whole block gives.
TEST_F(Ibm3270DataStreamTest, FinishedRecordIsCompletedWhereverTheReadsCut) {
    Terminal_display_active = 1;
    const Bytes first = Bytes{0x05, 0xC3} + sba(0) + sf(0xC8) + ebcdic("FIRST SCREEN") + Bytes{0xFF, 0xEF};
    // Written out as bytes: address 0, an attribute, then SECOND SCREEN in EBCDIC. The attribute
    // fills position 0, which gives the blank in front of the text.
    const Bytes second = Bytes{0x05, 0xC3, 0x11, 0x40, 0x40, 0x1D, 0xC8, 0xE2, 0xC5, 0xC3, 0xD6, 0xD5, 0xC4,
                               0x40, 0xE2, 0xC3, 0xD9, 0xC5, 0xC5, 0xD5, 0xFF, 0xEF};
    const struct {
        const char* name;
        Bytes tail;  // the start of a third record in the same read
    } tails[] = {{"escaped FF", {0xFF, 0xFF}}, {"write command alone", {0xFF, 0xFF, 0xF1}}, {"write and WCC", {0xFF, 0xFF, 0x01, 0xC2}}};
    for (const auto& t : tails) {
        SCOPED_TRACE(t.name);
        // Ends a third record left open by the previous tail; otherwise the first bytes below
        // would be read as its continuation.
        Parse_3270_data_stream(0, nullptr, 0, true, false, true);
        ReadSplitter whole;
        whole.deliver(first);
        // Cleared between the two reads, so the 1 expected below can only come from the second
        // one.
        Redisplay_needed = 0;
        whole.deliver(second + t.tail);
        EXPECT_EQ(1, Redisplay_needed) << "the second screen is drawn";
        EXPECT_FALSE(s->state_flags & SF3270_COMPLETION_PENDING);
        EXPECT_FALSE(Is_3270_input_inhibited(0));
        // The uncut delivery is the reference for each cut below, and the literal check after it
        // makes sure the reference itself is right.
        const std::vector<std::string> expected = rows(*s);
        EXPECT_EQ(" SECOND SCREEN", expected[0]);

        const Bytes stream = first + second + t.tail;
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            SCOPED_TRACE(cut);
            Parse_3270_data_stream(0, nullptr, 0, true, false, true);  // the last tail ends: a fresh record
            // Puts different text on the screen first, so a cut after which nothing is drawn
            // cannot pass on what the previous round left.
            feed(Bytes{0x05, 0xC3} + ebcdic("OLD"));
            ReadSplitter reads;
            reads.deliver(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
            Redisplay_needed = 0;
            reads.deliver(Bytes(stream.begin() + static_cast<long>(cut), stream.end()));
            // With a later cut, both records were already finished in the first read, and their
            // redraw request was cleared just before the second. Only for cuts before the end of
            // the second record must the second read ask for the redraw.
            if (cut < first.size() + second.size()) {
                EXPECT_EQ(1, Redisplay_needed);
            }
            EXPECT_FALSE(s->state_flags & SF3270_COMPLETION_PENDING);
            EXPECT_EQ(expected, rows(*s));
        }
    }
}

}  // namespace
