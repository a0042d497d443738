// The 3270 record's address codes, field searches and editing helpers.

#include "ibm3270_test_support.h"

namespace {

using namespace ibm3270_test;

// Each test here feeds one host record through the fixture, calls a single 3270 helper on session
// 0 and then reads the session's character plane, cursor or tables through `s` to see what
// changed. The records build their fields with sba and sf, where an attribute takes up a screen
// position of its own, so a field's first character lies one position after it.
class Ibm3270FieldsTest : public Session3270Test {};

TEST(Ibm3270Address, TwelveAndFourteenBitCodes) {
    struct Case {
        int position;
        Bytes twelve;  // the 12-bit code (positions up to 4095)
    };
    const Case cases[] = {
        {0, {0x40, 0x40}}, {1, {0x40, 0xC1}}, {79, {0xC1, 0x4F}}, {1919, {0x5D, 0x7F}},
        {1920, {0x5E, 0x40}}, {3563, {0xF7, 0x6B}}, {3564, {0xF7, 0x6C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The 12-bit code puts six bits in each byte as a graphic character: 1919 is 29 * 64 + 63,
        // which gives 0x5D and 0x7F.
        EXPECT_EQ(c.twelve, address(c.position));
        EXPECT_EQ(c.position, Decode_3270_address(c.twelve.data(), 0));
        // The 14-bit form is the plain big-endian number, whose top two bits are 00 for these
        // positions. It must decode alike with either last argument.
        const BYTE fourteen[2] = {static_cast<BYTE>(c.position >> 8), static_cast<BYTE>(c.position)};
        EXPECT_EQ(c.position, Decode_3270_address(fourteen, 0));
        EXPECT_EQ(c.position, Decode_3270_address(fourteen, 1));
    }
    const BYTE reserved[2] = {0x80, 0x00};
    EXPECT_EQ(ADDRESS3270_INVALID, Decode_3270_address(reserved, 0)) << "top bits 10: never the top left";
}

TEST_F(Ibm3270FieldsTest, FieldSearchesOnAnUnformattedScreen) {
    WORD position = 0;
    EXPECT_TRUE(Find_next_3270_field(0, &position, true, FIELD3270_ANY)) << "nothing found: wrapped";
    EXPECT_EQ(0, position);
    EXPECT_FALSE(Has_3270_input_field(0));
    EXPECT_FALSE(Is_3270_screen_formatted(0));
}

TEST_F(Ibm3270FieldsTest, AnAttributeInTheLastPositionNeverStartsAFoundField) {
    // The attribute sits at 1919, so its field could begin only by wrapping to 0. The search
    // reports a wrap and the screen counts as unformatted.
    feed(Bytes{0x05, 0xC3} + sba(1919) + sf(0x40));
    WORD position = 0;
    EXPECT_TRUE(Find_next_3270_field(0, &position, true, FIELD3270_ANY));
    EXPECT_FALSE(Is_3270_screen_formatted(0));
}

TEST_F(Ibm3270FieldsTest, AttributeBeforeAnAttributePositionIsProtected) {
    // The attribute is at 10 and the text at 11 and 12. Asked about 10 itself, the search answers
    // protected and stays put; from 12 it walks back to 10 and gives the stored attribute, 0x80
    // for the 0x40 sent.
    feed(Bytes{0x05, 0xC3} + sba(10) + sf(0x40) + ebcdic("AB"));
    WORD position = 10;
    EXPECT_EQ(FA_PROTECTED, Find_3270_attribute_before(0, &position));
    EXPECT_EQ(10, position);
    position = 12;
    EXPECT_EQ(0x80, Find_3270_attribute_before(0, &position));
    EXPECT_EQ(10, position);
}

TEST_F(Ibm3270FieldsTest, InputFieldsAndTheirText) {
    // Attributes fall at 0, 5, 20, 85 and 95. The first input field therefore runs from 6 to 19, a
    // length of 14, and the second starts at 86, which is row 1, column 6; there is no third.
    feed(Bytes{0x05, 0xC3} + sf(0x60) + ebcdic("USER") + sf(0x40) + sba(20) + sf(0x60) + sba(85) + sf(0xC1) +
         sba(95) + sf(0x60));
    BYTE row = 0, column = 0;
    WORD length = 0, attribute = 0;
    ASSERT_TRUE(Get_3270_input_field(0, 0, &row, &column, &length, &attribute));
    EXPECT_EQ(0, row);
    EXPECT_EQ(6, column);
    EXPECT_EQ(14, length);
    EXPECT_EQ(0x8080, attribute) << "attribute plane high, field attribute low";
    ASSERT_TRUE(Get_3270_input_field(0, 1, &row, &column, &length, &attribute));
    EXPECT_EQ(1, row);
    EXPECT_EQ(6, column);
    EXPECT_FALSE(Get_3270_input_field(0, 2, nullptr, nullptr, nullptr, nullptr));

    EXPECT_TRUE(Put_3270_field_text(0, 0, "FRED"));
    EXPECT_EQ(" USER FRED", rows(*s)[0]);
    EXPECT_EQ(0x81, s->characters[5]) << "MDT set";
    EXPECT_TRUE(Compare_3270_screen_text(0, "FRED", 4, 0, 6));
    EXPECT_FALSE(Compare_3270_screen_text(0, "FRED", 4, 0, 7));
    // Row 23, column 79 is position 1919, so a four-character compare would read three positions
    // beyond the 1920 of the screen.
    EXPECT_FALSE(Compare_3270_screen_text(0, "FRED", 4, 23, 79)) << "past the buffer";
    EXPECT_FALSE(Compare_3270_screen_text(0, "FRED", 4, 24, 0));
    EXPECT_FALSE(Compare_3270_screen_text(0, "FRED", 4, 0, -1));

    EXPECT_TRUE(Move_3270_cursor_to_field(0, 0, 8, false));
    EXPECT_EQ(" USER", rows(*s)[0]) << "the field's characters nulled";
    EXPECT_FALSE(Move_3270_cursor_to_field(0, 3, 8, false));

    Reset_3270_modified_flags(0, false);
    EXPECT_EQ(0x80, s->characters[5]);
}

TEST_F(Ibm3270FieldsTest, EraseUnprotectedToTheBufferAddressErasesEverything) {
    feed(Bytes{0x05, 0xC3} + sf(0x40) + ebcdic("ONE") + sba(1000) + sf(0x60) + ebcdic("P") + sf(0x40) + ebcdic("TWO"));
    // Start and stop are both 500, which must mean a full turn of the buffer and not an empty
    // range. ONE and TWO vanish, while the protected P at 1001 (row 12, column 41) stays.
    s->buffer_address = 500;
    Erase_3270_unprotected_to_address(0, 500);
    EXPECT_EQ("", rows(*s)[0]);
    EXPECT_EQ(std::string(41, ' ') + "P", rows(*s)[12]);
}

TEST_F(Ibm3270FieldsTest, InsertAndDeleteInAField) {
    feed(Bytes{0x05, 0xC3} + sf(0x40) + ebcdic("ABCD") + sf(0x60));
    // The field is 1 to 4. Shifting right from 2 moves B and C up and drops D; shifting left then
    // closes the gap.
    s->cursor = 2;
    Shift_3270_field_right(0);
    EXPECT_EQ(" A BC", rows(*s)[0]) << "a full field loses its last character";
    Shift_3270_field_left(0);
    EXPECT_EQ(" ABC", rows(*s)[0]);
}

TEST_F(Ibm3270FieldsTest, DeleteOnAnUnformattedScreenStopsAtTheBufferEnd) {
    feed(Bytes{0x05, 0xC3} + ebcdic("TOP") + sba(1917) + ebcdic("XYZ"));
    // Position 1917 is row 23, column 77. With no attribute to end the shift, it has to stop at
    // 1919 instead of wrapping to TOP.
    s->cursor = 1917;
    Shift_3270_field_left(0);
    EXPECT_EQ("TOP", rows(*s)[0]) << "the top row is not pulled round";
    EXPECT_EQ(std::string(77, ' ') + "YZ", rows(*s)[23]);
}

TEST_F(Ibm3270FieldsTest, CursorStepsWrap) {
    s->cursor = 0;
    EXPECT_EQ(1919, Move_3270_cursor(0, 0xD1));
    s->cursor = 1900;
    // One row down from 1900 is 1980, which wraps to 60. The code 0x99 is no cursor move and
    // yields 0.
    EXPECT_EQ(60, Move_3270_cursor(0, 0xD3));
    EXPECT_EQ(0, Move_3270_cursor(0, 0x99));
}

TEST_F(Ibm3270FieldsTest, TabAndNewLine) {
    feed(Bytes{0x05, 0xC3} + sf(0x60) + sba(100) + sf(0x40) + sba(110) + sf(0x60) + sba(500) + sf(0x40) +
         sba(510) + sf(0x60));
    s->cursor = 0;
    // The result tells whether the search wrapped, not whether it found a field: 101 and 501 are
    // reached going forward, and the third tab comes round to 101 and returns true.
    EXPECT_FALSE(Tab_3270_cursor(0, true, FIELD3270_UNPROTECTED));
    EXPECT_EQ(101, s->cursor);
    EXPECT_FALSE(Tab_3270_cursor(0, true, FIELD3270_UNPROTECTED));
    EXPECT_EQ(501, s->cursor);
    EXPECT_TRUE(Tab_3270_cursor(0, true, FIELD3270_UNPROTECTED));
    EXPECT_EQ(101, s->cursor);
    s->cursor = 1890;
    EXPECT_FALSE(New_line_3270_cursor(0)) << "the tab's flag: it found a field without wrapping";
    EXPECT_EQ(101, s->cursor);
    s->cursor = 105;
    EXPECT_FALSE(New_line_3270_cursor(0));
    EXPECT_EQ(501, s->cursor) << "row 2 starts in a protected field";
}

TEST_F(Ibm3270FieldsTest, SetUpAndShutDownRefuseBadRequests) {
    EXPECT_FALSE(Setup_3270_session(0)) << "occupied";
    EXPECT_FALSE(Setup_3270_session(4));
    EXPECT_EQ(nullptr, Get_3270_session(4));
    // Shutting down empties the session's table entry and resets its emulation type, so the checks
    // go through the tables and no longer through `s`.
    Shutdown_3270_session(0);
    EXPECT_EQ(nullptr, Sessions_3270[0]);
    EXPECT_EQ(EMULATION_NONE, Session_table[0]->emulation_type);
    Shutdown_3270_session(0);  // logged, nothing else
}

}  // namespace
