// The TN5250 record layer and the command parser fed whole, cut at every
// byte, byte by byte and interleaved with a second session: the replies and
// the screen must not depend on where the connection cut.
#include "ibm5250_test_support.h"

#include "platform/clock.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"

#include <random>

using namespace ibm5250_test;

namespace {

// Write to Display with control bytes 0, then the text at the write position.
Bytes wtd(const char* s) { return join({{0x04, 0x11, 0x00, 0x00}, text(s)}); }

constexpr BYTE PUT = DSPT_OP_PUT;
constexpr BYTE PUT_GET = DSPT_OP_PUT_GET;
// The form in which replies are recorded: the session number, "eor" if the piece carried the
// end-of-record mark, then the bytes in hex. The first two bytes are the record's length, here
// 0x0E = 14, which counts the ten header bytes and the four after them.
const std::string NEGATIVE = "0 eor 00 0E 12 A0 00 00 04 80 00 00 10 03 01 01";

// What must come out the same however the input was cut. The read type and the expected response
// are compared only between ways of feeding; the table gives no values for them.
struct Outcome {
    std::vector<std::string> replies;
    std::string row0;
    DWORD read_type;
    BYTE response_expected;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    // The response flag is a BYTE, which a stream would print as a character, so it is converted
    // to int.
    os << "row0 " << o.row0 << " read " << o.read_type << " expected " << int(o.response_expected) << " replies";
    for (const auto& r : o.replies) os << " [" << r << "]";
    return os;
}

// The name is more than a label: expected_replies picks two of the long replies by it.
struct Case {
    const char* name;
    std::vector<Bytes> records;  // each ends with the end-of-record mark
    std::vector<std::string> replies;
    const char* row0;
};

// Each case is fed several times within one test, so the fixture rebuilds the sessions between the
// feeds and reads either of them back in the same form.
class Ibm5250RecordTest : public Ibm5250Test {
protected:
    Outcome outcome(int index) {
        std::vector<std::string> mine;
        // Picks the replies of one session and rewrites the leading number to 0, so "1 eor 00 0A"
        // becomes "0 eor 00 0A" and both sessions compare equal to the same baseline. Only one
        // digit is replaced, which limits this to sessions 0 to 9.
        const std::string prefix = FormatString("%d ", index);
        for (const auto& r : replies)
            if (r.rfind(prefix, 0) == 0) mine.push_back("0" + r.substr(1));
        return {mine, row_text(index, 0), Screen5250_table[index]->read_type, Dspt_sessions[index]->response_expected};
    }
    // The running test already had its SetUp, so the teardown comes first and googletest's own
    // TearDown matches the last SetUp.
    void fresh() {
        TearDown();
        SetUp();
    }
};

// Where a record must be dropped, a second good one follows, and its text at the start of the row
// shows both that the first left nothing behind and that the parser found the next header. In the
// case stated as 30, the true length is 10 header bytes, 4 of command and 4 of text = 18. In the
// case held within the record, 11 01 and 03 join to an address of row 1 column 3, so C lands
// behind AB.
const Case CASES[] = {
    {"whole record", {record(PUT, wtd("AB"))}, {}, "AB.................."},
    {"two records", {record(PUT, wtd("AB")), record(PUT, join({{0x04, 0x11, 0, 0, 0x11, 1, 3}, text("CD")}))},
     {}, "ABCD................"},
    {"wrong type discarded until 12 A0",
     {join({{0x00, 0x10, 0x12, 0xA1, 0, 0, 4, 0, 0, PUT}, wtd("XX")}), record(PUT, wtd("Y"))},
     {}, "Y..................."},
    {"flags 0x0018 unknown, read type kept, opcode run", {record(PUT_GET, wtd("Z"), 0x0018)}, {}, "Z..................."},
    {"flag 0x0010 read MDT", {record(PUT, wtd("M"), 0x0010)}, {}, "M..................."},
    {"Cancel Invite", {record(DSPT_OP_CANCEL_INVITE, {})}, {"0 eor 00 0A 12 A0 00 00 04 00 00 0A"}, "...................."},
    {"variable header 0", {record(PUT, wtd("QQ"), 0, 0), record(PUT, wtd("A"))}, {}, "A..................."},
    {"variable header 3", {record(PUT, wtd("QQ"), 0, 3), record(PUT, wtd("A"))}, {}, "A..................."},
    {"variable header 6 skips two bytes", {record(PUT, wtd("A"), 0, 6)}, {}, "A..................."},
    {"extension past the record", {record(PUT, {}, 0x8000, 4), record(PUT, wtd("B"))}, {}, "B..................."},
    {"extension skipped", {record(PUT, join({{2, 0xFF}, wtd("E")}), 0x8000)}, {}, "E..................."},
    {"record length 0", {record(PUT, wtd("QQ"), 0, 4, 0), record(PUT, wtd("A"))}, {}, "A..................."},
    {"record length 9", {record(PUT, wtd("QQ"), 0, 4, 9), record(PUT, wtd("A"))}, {}, "A..................."},
    // Stated 30, ended after 18: what came is shown, the rest never comes,
    // and the next record starts from its own header.
    {"record length past its end of record", {record(PUT, wtd("ABCD"), 0, 4, 30), record(PUT, wtd("E"))},
     {}, "ABCDE..............."},
    {"command cut by its record's end", {record(PUT_GET, {0x04, 0x11, 0x00}), record(PUT, {0x00, 0x41, 0x42})},
     {NEGATIVE}, "...................."},
    {"write to display cut, held within the record", {record(PUT, join({wtd("AB"), {0x11, 0x01}, {0x03}, text("C")}))},
     {}, "ABC................."},
    {"unknown command under Put/Get", {record(PUT_GET, {0x04, 0x99, 0x04, 0x11, 0, 0, 0x41})}, {NEGATIVE},
     "...................."},
    {"read screen last in record", {record(PUT, {0x04, 0x62})}, {}, "...................."},
    {"read screen not last in record", {record(PUT, {0x04, 0x62, 0x04, 0x40})}, {}, "...................."},
    {"structured field too short", {record(PUT_GET, {0x04, 0xF3, 0x00, 0x03, 0x04, 0x11, 0, 0, 0x41})}, {NEGATIVE},
     "...................."},
    {"structured field past its record", {record(PUT_GET, {0x04, 0xF3, 0x00, 0x20, 0xD9, 0x70})}, {NEGATIVE},
     "...................."},
    {"structured field then text", {record(PUT, join({{0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x80}, wtd("S")}))},
     {}, "S..................."},
    {"message light on", {record(DSPT_OP_MESSAGE_LIGHT_ON, wtd("L"))}, {}, "L..................."},
};

// Read Screen answers with the whole 24 x 80 screen behind a header.
std::string read_screen_reply() {
    // 0x078A is 1930, the ten header bytes plus 24 * 80 = 1920 cells.
    Bytes expected = {0x07, 0x8A, 0x12, 0xA0, 0, 0, 4, 0, 0, PUT};
    // The cells are expected as zero because the case writes nothing to the fresh screen before
    // reading it.
    expected.resize(10 + 1920, 0);
    return "0 eor " + hex(expected.data(), static_cast<int>(expected.size()));
}

// The query reply to the structured field, sent in answer to a Put.
std::string query_reply() {
    // Two lengths have to agree with the bytes: 0x0047 = 71 for the record, and 0x003A = 58 for
    // the structured field, which counts its own two length bytes. Ten header bytes, three bytes
    // before the field and 58 make 71.
    return "0 eor 00 47 12 A0 00 00 04 00 00 02 00 00 88 00 3A D9 70 80 06 00 07 03 00 00 00 00 00 00 00 00 00 00 00 00 "
           "00 00 00 00 00 01 F5 F2 F5 F1 F0 F1 F1 00 00 00 11 11 11 11 00 FA 00 00 00 02 31 00 00 00 00 00 00 00 00 00 00";
}

// The two replies are too long for the table and are chosen by case name. Renaming such a case
// without changing it here falls back to its empty list, and the test fails.
std::vector<std::string> expected_replies(const Case& c) {
    if (std::string(c.name) == "read screen last in record") return {read_screen_reply()};
    if (std::string(c.name) == "structured field then text") return {query_reply()};
    return c.replies;
}

// Feeding whole records sets the baseline, which is checked against the table; the other ways of
// feeding are then compared with that baseline.
TEST_F(Ibm5250RecordTest, RecordsGiveTheSameRepliesAndScreenHoweverCut) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // Whole records.
        fresh();
        for (const Bytes& r : c.records) feed(0, r, true);
        const Outcome whole = outcome(0);
        EXPECT_EQ(expected_replies(c), whole.replies);
        EXPECT_EQ(c.row0, whole.row0);

        // All records in one chunk, cut in two at every byte (the mark
        // only after each record's last byte).
        Bytes all;
        // Running end offsets, one for each record. For the case of two records, of 16 and 19
        // bytes, these are 16 and 35.
        std::vector<size_t> ends;
        for (const Bytes& r : c.records) {
            all.insert(all.end(), r.begin(), r.end());
            ends.push_back(all.size());
        }
        for (size_t cut = 1; cut < all.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut at %zu", cut));
            fresh();
            size_t from = 0;
            std::vector<size_t> marks = ends;
            // The cut joins the record ends as one more place to stop. With ends 16 and 35 and a
            // cut at 5 the pieces are 0 to 5, 5 to 16 and 16 to 35, and the last two carry the
            // mark.
            marks.push_back(cut);
            std::sort(marks.begin(), marks.end());
            for (size_t m : marks) {
                // A cut that falls on a record's end is in the list twice; the second one would
                // feed an empty piece.
                if (m == from) continue;
                const bool eor = std::find(ends.begin(), ends.end(), m) != ends.end();
                feed(0, Bytes(all.begin() + from, all.begin() + m), eor);
                from = m;
            }
            EXPECT_EQ(whole, outcome(0));
        }

        // Byte by byte, interleaved with a second session fed the same.
        fresh();
        // Both sessions are in the middle of the same record at each step, so any parsing state
        // they shared by mistake would be advanced twice and change the outcome.
        for (size_t i = 0; i < all.size(); ++i) {
            // Byte i ends at offset i + 1, the form in which the ends are stored.
            const bool eor = std::find(ends.begin(), ends.end(), i + 1) != ends.end();
            const Bytes one = {all[i]};
            feed(0, one, eor);
            feed(1, one, eor);
        }
        EXPECT_EQ(whole, outcome(0));
        EXPECT_EQ(whole, outcome(1));
    }
}

// Five bytes are less than the ten-byte header, so nothing can be parsed yet and the bytes have to
// be saved for the session.
TEST_F(Ibm5250RecordTest, AFiveByteChunkIsKeptUntilItsRecordIsComplete) {
    const Bytes r = record(PUT, wtd("AB"));
    feed(0, Bytes(r.begin(), r.begin() + 5), false);
    EXPECT_EQ("....................", row_text(0, 0));
    EXPECT_EQ(5u, Dspt_sessions[0]->saved_partial_length);
    feed(0, Bytes(r.begin() + 5, r.end()), true);
    EXPECT_EQ("AB..................", row_text(0, 0));
    // The saved copy is released once the rest has arrived; a pointer left here would be joined to
    // the next record.
    EXPECT_EQ(nullptr, Dspt_sessions[0]->saved_partial_data);
}

// Once the header is in, data goes to the parser as it comes and does not wait for the whole
// record.
TEST_F(Ibm5250RecordTest, ARecordOverThreeChunksReachesTheParserPieceByPiece) {
    const Bytes r = record(PUT, wtd("ABCDEF"));
    feed(0, Bytes(r.begin(), r.begin() + 12), false);  // header and the escape
    // The length stated in the header is kept from the first piece on, as it tells how much is
    // still to come.
    EXPECT_EQ(r.size(), Dspt_sessions[0]->record_length);
    feed(0, Bytes(r.begin() + 12, r.begin() + 16), false);
    // Sixteen bytes are the header, four of command and two of text, so A and B show while the
    // record is still open.
    EXPECT_EQ("AB..................", row_text(0, 0));
    feed(0, Bytes(r.begin() + 16, r.end()), true);
    EXPECT_EQ("ABCDEF..............", row_text(0, 0));
    // Zero means that no record is open, so the next byte is taken as the start of a header.
    EXPECT_EQ(0, Dspt_sessions[0]->record_length);
}

TEST_F(Ibm5250RecordTest, InviteAndPutGetExpectAResponseAndTheNextRecordSentClearsIt) {
    feed(0, record(DSPT_OP_INVITE, {}), true);
    EXPECT_EQ(1, Dspt_sessions[0]->response_expected);
    EXPECT_EQ(DSPT_OP_PUT_GET, Dspt_sessions[0]->outbound_opcode);
    EXPECT_FALSE(Session_emulation(0).Input_inhibited(0));
    // The data of an outgoing record starts at offset 10, behind the space for its header.
    Outbound_buffer[10] = 0x41;
    Session_table[0]->setup_word = 4;  // pieces of 4 bytes, only the last with the mark
    // One data byte makes a record of 11 = 0x0B bytes, sent in pieces of 4, 4 and 3. Sending also
    // ends the invitation: the expected response is cleared and input is inhibited again.
    Send_5250_data(0, 1);
    EXPECT_EQ((std::vector<std::string>{"0 00 0B 12 A0", "0 00 00 04 00", "0 eor 00 03 41"}), replies);
    EXPECT_EQ(0, Dspt_sessions[0]->response_expected);
    EXPECT_TRUE(Session_emulation(0).Input_inhibited(0));
}

// The line turned around (the host had invited input) gives a message beep
// on the session shown, when the setting asks for it.
int turn_around_beeps = 0;

TEST_F(Ibm5250RecordTest, TurningTheLineAroundBeepsOnTheSessionShownWhenSet) {
    struct Row {
        const char* name;
        BYTE setting;
        bool invited;
        int current;
        BYTE shown;
        int beeps;
    };
    // Each row after the first changes just one value of the first, so each condition is shown to
    // be needed by itself.
    const Row rows[] = {
        {"invited, shown, set", 1, true, 0, 1, 1},
        {"setting off", 0, true, 0, 1, 0},
        {"nothing invited", 1, false, 0, 1, 0},
        {"another session shown", 1, true, 1, 1, 0},
        {"a diagnostics screen shown", 1, true, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh();
        turn_around_beeps = 0;
        Screen().SignalMessageBeep = [] { ++turn_around_beeps; };
        pConfig->DsptOption254 = r.setting;
        Current_session = r.current;
        Terminal_display_active = r.shown;
        if (r.invited) feed(0, record(DSPT_OP_INVITE, {}), true);
        // The first send uses up the invitation, so the second finds nothing to turn around. Two
        // beeps would mean that the state was not cleared.
        Send_5250_data(0, 0);
        Send_5250_data(0, 0);
        EXPECT_EQ(r.beeps, turn_around_beeps) << "once per turn-around";
    }
}

// With the delay setting a record that leaves the screen unfinished is
// painted when the screen completes or 2 s later; without it at once.
TEST_F(Ibm5250RecordTest, ARecordThatLeavesTheScreenUnfinishedIsPaintedWithinTwoSeconds) {
    ScopedFakeClock fake;
    // 1000 ms before the largest 32-bit value, so a deadline 2000 ms later wraps to 999. Comparing
    // the plain numbers would take it as long past.
    fake.clock.now_ms = 0xFFFFFFFFull - 1000;  // the deadline lies past the 32-bit wrap
    Current_session = 0;
    Terminal_display_active = 1;

    pConfig->DsptParcelOption25 = 0;
    Redisplay_needed = 0;
    feed(0, record(PUT, wtd("AB")), true);
    EXPECT_EQ(1, Redisplay_needed) << "no delay: painted at once";
    // A deadline of 0 stands for none pending.
    EXPECT_EQ(0u, Redraw_deadline);

    pConfig->DsptParcelOption25 = 1;
    Redisplay_needed = 0;
    feed(0, record(PUT, wtd("CD")), true);
    EXPECT_EQ(0, Redisplay_needed);
    ASSERT_NE(0u, Redraw_deadline);
    feed(0, record(PUT, wtd("EF")), true);
    // Stops 1 ms short of the two seconds, so that the next step of 1 ms hits the limit exactly.
    fake.clock.Advance(1999);
    // The deadline is looked at in this call, not by a timer, so moving the clock alone paints
    // nothing.
    Process_5250_typeahead();
    EXPECT_EQ(0, Redisplay_needed) << "a second record keeps the first deadline";
    fake.clock.Advance(1);
    Process_5250_typeahead();
    EXPECT_EQ(1, Redisplay_needed);
    EXPECT_EQ(0u, Redraw_deadline);

    // A record that finishes the screen paints at once and ends a deadline
    // still pending from an earlier record.
    Redisplay_needed = 0;
    feed(0, record(PUT, wtd("GH")), true);
    // Stops the test here if no deadline is pending, as the check that it ends would then prove
    // nothing.
    ASSERT_NE(0u, Redraw_deadline);
    feed(0, record(PUT_GET, {0x04, 0x52, 0x00, 0x00}), true);
    EXPECT_EQ(1, Redisplay_needed);
    // The paint itself is checked right after the record; the pending deadline is only required to
    // be gone after this next pass.
    Process_5250_typeahead();
    EXPECT_EQ(0u, Redraw_deadline);
}

TEST_F(Ibm5250RecordTest, ASendPieceSizeOfZeroSendsOnePiece) {
    // A size of zero means that the record is not divided.
    Session_table[0]->setup_word = 0;
    Send_5250_data(0, 3);
    ASSERT_EQ(1u, replies.size());
    // Comparing with position 0 asks for a match at the start only. The length is 10 + 3 = 13 =
    // 0x0D; the three data bytes were not set by this test and are left unchecked.
    EXPECT_EQ(0u, replies[0].find("0 eor 00 0D 12 A0"));
}

TEST_F(Ibm5250RecordTest, InterfaceTerminationLowersTheConnectionState) {
    Bytes r = record(PUT, {});
    // Offset 4 lies between the record type and the variable header, where the other headers here
    // hold zero, so it is set by hand after the record is built.
    r[4] = 0x40;
    feed(0, r, true);
    EXPECT_EQ(2, Session_table[0]->host_state);
    EXPECT_EQ(0, Dspt_sessions[0]->gds_active);
}

// Fixed-seed random input: data streams inside valid headers, then random
// headers and bytes. Nothing may crash (the sanitizers watch), and the
// records stay in range.
TEST_F(Ibm5250RecordTest, RandomStreamsAndHeadersKeepTheRecordsInRange) {
    std::mt19937 random(5250);
    // Draws from the one generator in call order, so adding or moving a draw changes all the
    // rounds after it.
    auto byte = [&] { return static_cast<BYTE>(random() & 0xFF); };
    // Bytes biased towards the escape and the orders, so that commands are met.
    auto stream_byte = [&] {
        static const BYTE common[] = {0x04, 0x11, 0x13, 0x14, 0x21, 0x23, 0x20, 0x40, 0x42, 0x50, 0x52,
                                      0x62, 0x72, 0xF3, 0x12, 0x05, 0x02, 0x0E, 0x0F, 0x00};
        // Two bytes in three come from the list, the rest from the full range.
        return random() % 3 ? common[random() % sizeof common] : byte();
    };
    // The sessions are not rebuilt between rounds, so a record left open or a screen left half
    // written carries over into the next input.
    for (int round = 0; round < 3000; ++round) {
        Bytes chunk;
        const bool valid_header = round % 2 == 0;
        const int data_length = static_cast<int>(random() % 60);
        Bytes data;
        for (int i = 0; i < data_length; ++i) data.push_back(stream_byte());
        if (valid_header) {
            // Opcodes run from 0 to 13. Most headers keep flags of 0 and a variable header of 4,
            // so that the data is reached; the rest try other flags and lengths from 0 to 8.
            chunk = record(static_cast<BYTE>(random() % 14), data, static_cast<WORD>(random() % 3 ? 0 : random()),
                           static_cast<BYTE>(random() % 4 ? 4 : random() % 9));
        } else {
            // At least ten bytes, so setting offsets 2 and 3 below stays inside the chunk. Half of
            // these get the right record type, without which they would be discarded at once.
            for (int i = 0; i < 10 + data_length; ++i) chunk.push_back(byte());
            if (random() % 2) {
                chunk[2] = 0x12;
                chunk[3] = 0xA0;
            }
        }
        const int index = static_cast<int>(random() % 2);
        size_t from = 0;
        while (from < chunk.size()) {
            const size_t n = std::min(chunk.size() - from, static_cast<size_t>(1 + random() % 20));
            const bool last = from + n == chunk.size();
            // One time in four the last piece comes without its mark, so the session has to cope
            // with a record that never ends properly.
            feed(index, Bytes(chunk.begin() + from, chunk.begin() + from + n), last && random() % 4 != 0);
            from += n;
        }
        // Both sessions are checked although only one was fed, which would show input for one
        // disturbing the other.
        for (int i = 0; i < 2; ++i) {
            const Screen5250& s = *Screen5250_table[i];
            ASSERT_GE(s.cursor_row, 0);
            ASSERT_LT(s.cursor_row, Rows_5250(s));
            ASSERT_GE(s.cursor_column, 0);
            ASSERT_LT(s.cursor_column, Columns_5250(s));
            ASSERT_LE(s.field_count, IBM5250_FIELD_LIMIT);
            ASSERT_GE(s.write_position, 0);
            // One past the last cell is accepted here, so the bound includes the cell count
            // itself.
            ASSERT_LE(s.write_position, Rows_5250(s) * Columns_5250(s));
            ASSERT_LT(Error_row_5250(s), Rows_5250(s));
            // The saved error text may not be longer than one screen row, the line it belongs to.
            ASSERT_LE(Data_streams_5250[i]->error_text_count, static_cast<DWORD>(Columns_5250(s)));
        }
    }
}

}  // namespace
