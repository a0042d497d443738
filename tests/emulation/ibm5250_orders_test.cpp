// The orders of Write to Display as one table of cases, each fed as a whole
// record and cut at every byte: the screen, the cursor and the field table
// must not depend on where the connection cut. Faults that host bytes could
// cause (an address off the screen, a field past the last cell, parameters
// read beyond the piece) are rows of the table; the field counts are checked
// against the entries after every case.
#include "ibm5250_test_support.h"

#include "emulation/ibm5250/ds5250_orders.h"

#include <memory>
#include <random>

using namespace ibm5250_test;

namespace {

constexpr BYTE PUT = DSPT_OP_PUT;

// Write to Display with control bytes 0, then the orders.
Bytes wtd(const Bytes& orders) { return join({{0x04, 0x11, 0x00, 0x00}, orders}); }
// Row and column are counted from 1 as the host sends them, while the screen state compared below
// counts from 0. sba(2, 3) therefore means cell (2 - 1) * 80 + 2 = 82. Values off the screen are
// passed through unchecked, because several cases need them.
Bytes sba(int row, int column) { return {0x11, static_cast<BYTE>(row), static_cast<BYTE>(column)}; }
// Start of Field with an FFW, an attribute and a length.
Bytes sof(WORD ffw, BYTE attribute, int length) {
    // Both words go high byte first. sof(0x4000, 0x22, 10) becomes 1D 40 00 22 00 0A, so the
    // attribute is the third byte from the end; the 251-field test patches it by that position.
    return {0x1D, static_cast<BYTE>(ffw >> 8), static_cast<BYTE>(ffw), attribute, static_cast<BYTE>(length >> 8),
            static_cast<BYTE>(length)};
}

// Writes the table in index order as one string, so a single comparison covers the number of
// fields, their order and their contents. An empty string means no field.
std::string field_map(const Screen5250& s) {
    std::string out;
    for (int f = 0; f < s.field_count; ++f) {
        const Field5250& e = s.fields[f];
        out += FormatString("[%d,%d len %d ffw %04X rs %d ctl %d]", e.row, e.column, e.length, e.ffw, e.resequence, e.control);
    }
    return out;
}

// Everything a case compares, held by value so that it survives the next rebuild of the session.
// Rows and columns count from 0: an error row sent as 20 is expected as 19. The defaulted
// comparison takes in each member, so a member added here is compared at once and needs a value in
// the table below.
struct Outcome {
    std::vector<std::string> rows;  // the rows the case names
    int cursor_row, cursor_column, write_position, wrapped;
    std::string fields;
    int input_count, device_count;
    int error_row, error_row_from_header;
    std::vector<std::string> replies;
    bool operator==(const Outcome&) const = default;
};

// Used by googletest to print both sides of a mismatch. Only the number of replies is printed, so
// two outcomes that differ just in a reply's bytes look alike here.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    for (const auto& r : o.rows) os << "\n  |" << r << "|";
    os << "\n  cursor " << o.cursor_row << "," << o.cursor_column << " wp " << o.write_position << " wrapped "
       << o.wrapped << "\n  fields " << o.fields << " input " << o.input_count << " device " << o.device_count
       << "\n  error row " << o.error_row << " from header " << o.error_row_from_header << " replies "
       << o.replies.size();
    return os;
}

// Filled by position in the table. The two options come last and default to 0, so a case that
// needs only option159 has to write a 0 for option177 first.
struct Case {
    const char* name;
    Bytes orders;
    std::vector<int> rows;  // rows to picture (first 20 columns; 80 for row -1 - n)
    Outcome expected;
    BYTE option177 = 0;     // shift-out run ends at a space
    BYTE option159 = 0;     // input-device-ID fields
};

// These words start with the bits 01, which tells a field format word from an attribute such as
// 0x22 directly after the 0x1D. BYPASS adds 0x2000, which takes the field out of the input count;
// MDT adds 0x0800 to INPUT.
const WORD INPUT = 0x4000;
const WORD BYPASS = 0x6000;
const WORD MDT = 0x4800;

// Expected numbers follow from the cell arithmetic. With SOF at row 4 column 9 the attribute goes
// to cell 3 * 80 + 8 = 248, the write position becomes 249, and ten field cells at columns 9 to 18
// put the closing attribute at column 19. At row 24 column 70 the attribute would be cell 1909 and
// eleven cells from 1910 would end at 1921, past the 1920 cells, so nothing is written. Cursor and
// write position are separate: the Start of Header cases expect 0,1 beside 0.
const Case CASES[] = {
    {"SBA to row 25 on 24 rows is refused, the position stays",
     join({sba(2, 3), text("A"), sba(25, 1), text("B")}),
     {1},
     {{"..AB................"}, 1, 4, 84, 0, "", 0, 0, 23, 0, {}}},
    {"RA to the last cell fills through it and goes home",
     join({sba(24, 75), {0x02, 24, 80, 'x'}}),
     {-24},
     {{"..........................................................................xxxxxx"}, 0, 0, 0, 0, "", 0, 0, 23, 0, {}}},
    {"RA before the write position is refused",
     join({sba(3, 10), {0x02, 3, 5, 'x'}, text("Y")}),
     {2},
     {{".........Y.........."}, 2, 10, 170, 0, "", 0, 0, 23, 0, {}}},
    {"SOF at row 4 column 9: field from column 9, closing attribute at column 19",
     join({sba(4, 9), sof(INPUT, 0x22, 10)}),
     {3},
     {{"........\"..........?"}, 3, 9, 249, 0, "[3,9 len 10 ffw 4000 rs 0 ctl 0]", 1, 0, 23, 0, {}}},
    {"SOF just before an existing field's start changes only its FFW",
     join({sba(4, 9), sof(INPUT, 0x22, 10), sba(4, 9), sof(BYPASS, 0x24, 99)}),
     {3},
     {{"........$..........?"}, 3, 9, 249, 0, "[3,9 len 10 ffw 6000 rs 0 ctl 0]", 0, 0, 23, 0, {}}},
    {"SOF out of order clears the table and defines a new field",
     join({sba(4, 9), sof(INPUT, 0x22, 10), sba(2, 1), sof(INPUT, 0x20, 5)}),
     {1},
     {{" .....?............."}, 1, 1, 81, 0, "[1,1 len 5 ffw 4000 rs 0 ctl 0]", 1, 0, 23, 0, {}}},
    {"SOF of length 0, signed numeric of 1 and past the last cell make no field",
     join({sba(1, 1), sof(INPUT, 0x20, 0), sof(0x4700, 0x20, 1), sba(24, 70), sof(INPUT, 0x20, 11)}),
     {0},
     {{"...................."}, 23, 69, 1909, 0, "", 0, 0, 23, 0, {}}},
    {"SOF attribute in the last cell sets write-wrapped and stays on the screen",
     join({sba(24, 80), {0x1D, 0x20, 0x00, 0x01}, text("Z")}),
     {-24},
     {{std::string(79, '.') + " "}, 23, 79, 1919, 1, "", 0, 0, 23, 0, {}}},
    {"text past the last cell sets write-wrapped; the rest of it is dropped",
     join({sba(24, 78), text("ABCDE"), sba(1, 1), text("Q")}),
     {-24, 0},
     {{std::string(77, '.') + "ABC", "Q..................."}, 0, 1, 1, 0, "", 0, 0, 23, 0, {}}},
    {"SOF with a resequence word and MDT",
     join({sba(1, 1), {0x1D, 0x48, 0x00, 0x80, 0x02, 0x20, 0x00, 0x03}, sba(2, 1), sof(INPUT, 0x20, 3)}),
     {},
     {{}, 1, 1, 81, 0, "[0,1 len 3 ffw 4800 rs 2 ctl 0][1,1 len 3 ffw 4000 rs 0 ctl 0]", 2, 0, 23, 0, {}}},
    {"SOF without an FFW writes an attribute and makes no field",
     join({sba(1, 5), {0x1D, 0x22, 0x00, 0x05}, text("AB")}),
     {0},
     {{"....\"AB............."}, 0, 7, 7, 0, "", 0, 0, 23, 0, {}}},
    {"device-ID field: bypass set, counted apart",
     join({sba(1, 1), sof(MDT, 0x20, 10), {0x5C, 0xD2}}),
     {},
     {{}, 0, 3, 3, 0, "[0,1 len 10 ffw 6800 rs 0 ctl 1]", 0, 1, 23, 0, {}},
     0, 1},
    {"device-ID field modified to an input field counts as input again",
     join({sba(1, 1), sof(MDT, 0x20, 10), {0x5C, 0xD2}, sba(1, 1), sof(INPUT, 0x20, 10)}),
     {},
     {{}, 0, 1, 1, 0, "[0,1 len 10 ffw 4000 rs 0 ctl 0]", 1, 0, 23, 0, {}},
     0, 1},
    {"device-ID setting on, the record ends right after the length",
     join({sba(1, 1), sof(MDT, 0x20, 10)}),
     {},
     {{}, 0, 1, 1, 0, "[0,1 len 10 ffw 4800 rs 0 ctl 0]", 1, 0, 23, 0, {}},
     0, 1},
    {"Insert Cursor and Move Cursor off the screen are refused",
     join({{0x13, 0, 5}, {0x13, 25, 1}, {0x14, 3, 0}, {0x14, 3, 81}, sba(2, 2)}),
     {},
     {{}, 1, 1, 81, 0, "", 0, 0, 23, 0, {}}},
    {"Start of Header: switches, resequence start, error row 20",
     join({{0x01, 0x07, 0x00, 0x00, 0x01, 20, 0x01, 0x02, 0x03}}),
     {},
     {{}, 0, 1, 0, 0, "", 0, 0, 19, 1, {}}},
    {"Start of Header error row 0 and 25 are refused",
     join({{0x01, 0x04, 0x00, 0x00, 0x00, 0}, {0x01, 0x04, 0x00, 0x00, 0x00, 25}}),
     {},
     {{}, 0, 1, 0, 0, "", 0, 0, 23, 0, {}}},
    {"shift-out run ends at a host space: 0E x y 40 stored as 0E x y 0F",
     join({sba(1, 1), {0x0E, 0x61, 0x62, 0x40, 0x41}}),
     {0},
     {{"?ab?A..............."}, 0, 5, 5, 0, "", 0, 0, 23, 0, {}},
     1},
    {"shift-out run ended before an address skips that address",
     join({sba(1, 1), {0x0E, 0x61, 0x62, 0x20, 0x11, 0x05, 0x05, 0x42}}),
     {0},
     {{"?ab?B..............."}, 0, 5, 5, 0, "", 0, 0, 23, 0, {}},
     1},
    {"0x12 with its two parameters is skipped, not shown",
     join({sba(1, 1), text("A"), {0x12, 0x01, 0x22}, text("B")}),
     {0},
     {{"AB.................."}, 0, 2, 2, 0, "", 0, 0, 23, 0, {}}},
    {"Erase to Address, Transparent Data and a display structured field are skipped",
     join({sba(1, 1), {0x03, 2, 2, 0x03, 0x01, 0x02}, text("A"), {0x10, 0x00, 0x02, 0x04, 0x11}, text("B"),
           {0x15, 0x00, 0x06, 0xD9, 0x50, 0x33, 0x44}, text("C")}),
     {0},
     {{"ABC................."}, 0, 3, 3, 0, "", 0, 0, 23, 0, {}}},
    {"Transparent Data longer than its record drops the rest",
     join({sba(1, 1), text("A"), {0x10, 0x01, 0x00}, text("BCD")}),
     {0},
     {{"A..................."}, 0, 1, 1, 0, "", 0, 0, 23, 0, {}}},
    {"Erase to Address with length 9 drops the rest",
     join({sba(1, 1), text("A"), {0x03, 2, 2, 0x09}, text("BCD")}),
     {0},
     {{"A..................."}, 0, 1, 1, 0, "", 0, 0, 23, 0, {}}},
    {"invalid control characters are refused, 0x1F writes the normal attribute",
     join({sba(1, 1), {0x05, 0x41, 0x1F, 0x42}}),
     {0},
     {{"A B................."}, 0, 3, 3, 0, "", 0, 0, 23, 0, {}}},
};

// A negative number asks for the full 80 columns and counts from 1, since row 0 has no negative of
// its own: -24 gives row 23, the last one.
std::string picture_row(int index, int row) {
    if (row < 0) return row_text(index, -row - 1, 80);
    return row_text(index, row);
}

// Works on session 0 only. The cases share one test body, so the state has to be rebuilt by hand
// between them.
class Ibm5250OrdersTest : public Ibm5250Test {
protected:
    // googletest has already called SetUp before the body and will call TearDown after it, so
    // tearing down first keeps the calls paired. The options are set after SetUp so that nothing
    // done there can replace them; a feed must come after both.
    void fresh(const Case& c) {
        TearDown();
        SetUp();
        pConfig->Ibm5250OrderOption177 = c.option177;
        pConfig->Ibm5250FieldOption159 = c.option159;
    }
    // Takes a snapshot of session 0. Only the rows named by the case are read, so a case with an
    // empty list checks no cell contents.
    Outcome outcome(const Case& c) {
        const Screen5250& s = *Screen5250_table[0];
        Outcome o{};
        for (int r : c.rows) o.rows.push_back(picture_row(0, r));
        o.cursor_row = s.cursor_row;
        o.cursor_column = s.cursor_column;
        o.write_position = s.write_position;
        o.wrapped = s.write_wrapped;
        o.fields = field_map(s);
        o.input_count = s.input_field_count;
        o.device_count = s.device_id_field_count;
        o.error_row = s.error_row;
        o.error_row_from_header = s.error_row_from_header;
        o.replies = replies;
        return o;
    }
    // The counts always agree with the entries.
    static void expect_counts_derived() {
        // Recounts from the entries themselves and compares with the running counts. The two
        // conditions are independent: a device-ID field with ffw 6800 and control 1 adds to the
        // device count and, because of its bypass bit, not to the input count.
        const Screen5250& s = *Screen5250_table[0];
        int input = 0;
        int device = 0;
        for (int f = 0; f < s.field_count; ++f) {
            if (!(s.fields[f].ffw & FFW_BYPASS)) ++input;
            if (s.fields[f].control & 1) ++device;
        }
        EXPECT_EQ(input, s.input_field_count);
        EXPECT_EQ(device, s.device_id_field_count);
    }
    // The record as chunks in exact-size heap copies, so that a read past a
    // chunk is seen by the address sanitizer.
    void feed_cut(const Bytes& all, const std::vector<size_t>& cuts) {
        // The cuts must ascend and lie strictly between 0 and the record's size, or a piece would
        // be empty or have a negative length.
        size_t from = 0;
        // Runs once more than there are cuts, the last time up to the end of the record. With cuts
        // {4} and 20 bytes the pieces are 0 to 4 without the end-of-record mark and 4 to 20 with
        // it; with no cuts the whole record goes in one call.
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const size_t to = i < cuts.size() ? cuts[i] : all.size();
            // The copy is freed at the end of each pass, so a pointer into a piece kept by the
            // parser beyond its call would also show up under the sanitizer.
            auto copy = std::make_unique<BYTE[]>(to - from);
            std::copy(all.begin() + from, all.begin() + to, copy.get());
            Handle_dspt_parcel(0, copy.get(), static_cast<WORD>(to - from), to == all.size());
            from = to;
        }
    }
};

// The uncut record is checked against the table first, then each single cut, then all cuts
// together. The expected outcome is the same object each time, so agreement with the table also
// means agreement between the ways of cutting.
TEST_F(Ibm5250OrdersTest, OrdersGiveTheSameScreenAndFieldsHoweverCut) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const Bytes all = record(PUT, wtd(c.orders));
        fresh(c);
        feed_cut(all, {});
        EXPECT_EQ(c.expected, outcome(c));
        expect_counts_derived();
        // Starts at 1 and stops before the size, so both pieces hold at least one byte. The cuts
        // fall inside the record header too, not only among the orders.
        for (size_t cut = 1; cut < all.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut at %zu", cut));
            fresh(c);
            feed_cut(all, {cut});
            // Stops the whole test at the first bad cut, since neighbouring cuts tend to fail for
            // the same reason; the two traces name the case and the cut.
            ASSERT_EQ(c.expected, outcome(c));
        }
        fresh(c);
        std::vector<size_t> every;
        // A cut after each byte but the last gives pieces of one byte, so no order ever arrives
        // together with its parameters.
        for (size_t cut = 1; cut < all.size(); ++cut) every.push_back(cut);
        feed_cut(all, every);
        EXPECT_EQ(c.expected, outcome(c)) << "byte by byte";
    }
}

// Fills the field table to its limit and then sends one more. The 251 fields take 251 * 7 = 1757
// cells, which fit in 1920, so it is the table and not the screen that runs out.
TEST_F(Ibm5250OrdersTest, A251stStartOfFieldWritesItsAttributeAndMakesNoEntry) {
    Bytes orders;
    for (int f = 0; f < 251; ++f) {
        const int at = f * 7;  // attribute, 5 cells, closing attribute
        // Turns the cell number into the 1-based address: f = 12 gives cell 84, which is row 84 /
        // 80 + 1 = 2 and column 84 % 80 + 1 = 5. Addresses ascend, so no field clears the table as
        // an out-of-order one would.
        const Bytes field = join({sba(at / 80 + 1, at % 80 + 1), sof(INPUT, 0x20, 5)});
        orders.insert(orders.end(), field.begin(), field.end());
    }
    // The 251st's attribute: 0x22 at row 22 column 51 (cell 1750).
    orders[orders.size() - 3] = 0x22;
    feed(0, record(PUT, wtd(orders)), true);
    const Screen5250& s = *Screen5250_table[0];
    EXPECT_EQ(250, s.field_count);
    EXPECT_EQ(250, s.input_field_count);
    // The other fields use 0x20, so finding 0x22 in this cell proves that the last order wrote its
    // attribute although it got no entry.
    EXPECT_EQ(0x22, s.presentation_space[250 * 7]);
    // The write position stands just after the attribute, as it does for a field that is entered.
    EXPECT_EQ(250 * 7 + 1, s.write_position);
}

// Checks ranges rather than exact results. The seed is fixed, so a failing round comes back on the
// next run.
TEST_F(Ibm5250OrdersTest, RandomOrdersKeepTheCursorFieldsAndCountsInRange) {
    std::mt19937 random(5250);
    // Bytes the cases above use as orders mixed with some they use as parameters, so that random
    // streams often form whole orders and often break off within one.
    const BYTE interesting[] = {0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x1D, 0x1F,
                                0x0E, 0x0F, 0x20, 0x40, 0x48, 0x80, 0x5C, 0xD2, 0x00, 0xFF};
    for (int round = 0; round < 300; ++round) {
        TearDown();
        SetUp();
        // The two low bits of the round number run through the four combinations of the options
        // every four rounds.
        pConfig->Ibm5250OrderOption177 = round & 1;
        pConfig->Ibm5250FieldOption159 = (round >> 1) & 1;
        Bytes orders;
        const int n = 1 + static_cast<int>(random() % 200);
        for (int i = 0; i < n; ++i)
            orders.push_back(random() % 3 ? interesting[random() % sizeof interesting] : static_cast<BYTE>(random() % 100));
        const Bytes all = record(PUT, wtd(orders));
        // The remainder is taken over size - 1 and raised by 1, so neither piece is empty.
        const size_t cut = 1 + random() % (all.size() - 1);
        feed_cut(all, {cut});
        const Screen5250& s = *Screen5250_table[0];
        ASSERT_LT(s.cursor_row, Rows_5250(s));
        ASSERT_LT(s.cursor_column, Columns_5250(s));
        ASSERT_GE(s.cursor_row, 0);
        ASSERT_GE(s.cursor_column, 0);
        ASSERT_LT(s.insert_cursor_row, Rows_5250(s));
        ASSERT_LT(s.insert_cursor_column, Columns_5250(s));
        ASSERT_LT(s.error_row, Rows_5250(s));
        // Strictly below the cell count: running past the last cell is kept in the write-wrapped
        // flag and not as a position of 1920.
        ASSERT_LT(s.write_position, Rows_5250(s) * Columns_5250(s));
        ASSERT_LE(s.field_count, IBM5250_FIELD_LIMIT);
        // A field may end exactly at the last cell. One that starts at cell 1910 with length 10
        // gives 1920 and passes; length 11 would fail.
        for (int f = 0; f < s.field_count; ++f)
            ASSERT_LE(s.fields[f].row * 80 + s.fields[f].column + s.fields[f].length, 1920);
        expect_counts_derived();
        // Home, typing and the error line stay on the screen after any of it.
        Move_5250_cursor_to_home(0);
        ASSERT_LT(s.cursor_row, Rows_5250(s));
        ASSERT_LT(s.cursor_column, Columns_5250(s));
    }
}

}  // namespace
