// The emulations' records as a session-monitor console receives them (dump
// types 45-49 through the emulation port): the fixed sizes, fields at the
// offsets of the 32-bit layout written out by hand, pointer slots that carry
// no address, and the attachments.
#include "ibm3270_test_support.h"
#include "ibm5250_test_support.h"
#include "vthp_test_support.h"

#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/hp/hp_buffers.h"
#include "session/emulation_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Image = std::vector<BYTE>;

// Joins four bytes, low byte first, so 02 01 00 00 reads as 0x0102. The top byte is widened before
// its shift because a value of 0x80 or more would reach the sign bit of an int. There is no bounds
// check: offset + 3 must lie inside the image, which is why the tests assert the size before
// reading.
std::uint32_t u32_at(const Image& image, std::size_t offset) {
    return image[offset] | (image[offset + 1] << 8) | (image[offset + 2] << 16) |
           (std::uint32_t(image[offset + 3]) << 24);
}
unsigned u16_at(const Image& image, std::size_t offset) { return image[offset] | (image[offset + 1] << 8); }

// Type 45 is the VT/HP screen, 46 the 5250 screen, 47 the DSPT session, 48 the 5250 data stream
// and 49 the 3270 session. Tests reuse one pair of vectors for several dumps and compare them
// whole, so a successful dump must replace earlier contents, not append to them.
bool dump(EmulationType emulation, int session, DWORD type, Image* record, Image* attachment) {
    return Emulation_port(emulation).Monitor_dump(session, type, record, attachment);
}

}  // namespace

namespace vthp_test {

TEST_F(VthpTest, MonitorDumpOfAVtScreenHoldsTheRecordAndItsCells) {
    VtScreen* screen = session(0);
    // The two letters fill columns 0 and 1 and leave the cursor at column 2; the escape sequence,
    // ended by 07, sets the window title without writing cells.
    feed(0, "AB\x1b]0;Build log\x07");
    // A character typed into a masked cell stays on the device.
    screen->masked_chars[5] = 'p';
    // The two letters sit in neighbouring cells so that a copied mask array would show up as the
    // byte pair searched for below.
    screen->masked_chars[6] = 'w';
    Image record, attachment;
    ASSERT_TRUE(dump(EMULATION_VTHP, 0, 45, &record, &attachment));
    ASSERT_EQ(26612u, record.size());
    EXPECT_EQ(screen->record_size, u16_at(record, 0));
    EXPECT_EQ(0u, u32_at(record, 4)) << "the cell pointer carries no address";
    // Cells start at offset 8 and take two bytes each, so the second character is at 10, not 9.
    EXPECT_EQ('A', record[8]);
    EXPECT_EQ('B', record[10]);
    // After the cells: rendition, saved rendition, session, keyboard lock,
    // the 120-byte settings, then the cursor.
    const std::size_t after_cells = 8 + 2 * VTHP_SCREEN_CELLS;
    EXPECT_EQ(0, record[after_cells + 2]);
    EXPECT_EQ(0, std::memcmp(&record[after_cells + 4], &screen->settings, sizeof screen->settings));
    // The settings start at 4 past the cells and take 120 bytes, which puts the cursor row at 124
    // and its column at 125.
    EXPECT_EQ(screen->cursor_row, record[after_cells + 124]);
    EXPECT_EQ(2, record[after_cells + 125]);
    EXPECT_EQ(record.end(), std::search(record.begin(), record.end(), std::begin("pw"), std::begin("pw") + 2))
        << "no masked character leaves";
    // The window title is the record's last field and lies inside it, just
    // after columns, the column lock and the three double-byte values.
    const char title[] = "Build log";
    // The search leaves out the literal's closing zero and finds the title by its text, so the
    // offset is derived from the record itself.
    auto at = std::search(record.begin(), record.end(), title, title + sizeof title - 1);
    ASSERT_NE(record.end(), at);
    const std::size_t title_offset = std::size_t(at - record.begin());
    EXPECT_LE(title_offset + 100, record.size());
    // Five single bytes precede the title: columns at -5, the column lock at -4 and the
    // double-byte values at -3 to -1.
    EXPECT_EQ(screen->columns, record[title_offset - 5]);

    // The attachment: the cell buffer (7394 bytes), the cell pointer's
    // offset in the record and two zeros; no HP buffers on a VT session.
    ASSERT_EQ(7394u + 12u, attachment.size());
    EXPECT_EQ('A', attachment[0]);
    // The pointer slot in the record is zero, so this offset tells the receiver where the cells
    // begin: 8, where the first letter was found above.
    EXPECT_EQ(8u, u32_at(attachment, 7394));
    EXPECT_EQ(0u, u32_at(attachment, 7398));
    EXPECT_EQ(0u, u32_at(attachment, 7402));
}

TEST_F(VthpTest, MonitorDumpOfAnHpScreenAddsItsBuffers) {
    VtScreen* screen = session(1, 0);
    // Stops the test here if the session has no HP buffers, since the next lines write through the
    // pointer.
    ASSERT_NE(nullptr, screen->HP_buffers);
    std::strcpy(screen->HP_buffers->softkeys[0].label, "f1 label");
    screen->HP_buffers->op_queue[0] = 0x1234;
    Image record, attachment;
    ASSERT_TRUE(dump(EMULATION_VTHP, 1, 45, &record, &attachment));
    ASSERT_EQ(7394u + 12u + 16438u, attachment.size());
    const std::size_t hp = 7394 + 12;
    EXPECT_EQ(screen->HP_buffers->size, u16_at(attachment, hp));
    // Two bytes of size and two of attribute come before the label; the nine bytes compared
    // include its closing zero.
    EXPECT_EQ(0, std::memcmp(&attachment[hp + 4], "f1 label", 9)) << "first softkey: attribute, then its label";
    // Size, two sets of eight 100-byte softkeys, the cell attributes, then
    // the queue of deferred operations.
    EXPECT_EQ(0x1234u, u16_at(attachment, hp + 2 + 1600 + VTHP_SCREEN_CELLS));
}

TEST_F(VthpTest, MonitorDumpWithoutARecordOrForAnotherTypeIsRefused) {
    Image record, attachment;
    EXPECT_FALSE(dump(EMULATION_VTHP, 2, 45, &record, &attachment)) << "session 2 has no record";
    session(2);
    // The session now has a record, so only the type, which belongs to the 3270 dump, can cause
    // the refusal.
    EXPECT_FALSE(dump(EMULATION_VTHP, 2, 49, &record, &attachment));
    EXPECT_FALSE(dump(EMULATION_VTHP, 7, 45, &record, &attachment));
    EXPECT_FALSE(dump(EMULATION_VTHP, -1, 45, &record, &attachment));
}

}  // namespace vthp_test

namespace ibm5250_test {

TEST_F(Ibm5250Test, MonitorDumpsOfThe5250Records) {
    Screen5250& screen = *Screen5250_table[1];
    screen.cursor_row = 3;
    screen.cursor_column = 17;
    screen.read_type = READ_SCREEN;
    screen.presentation_space[0] = 0xC1;
    // The two-byte members get unequal halves, so a swapped byte order would fail the comparison:
    // 0x0102 must come out as 02 01.
    screen.fields[0] = Field5250{2, 5, 0x0102, 0x4000 | FFW_MDT, 7, 1};
    screen.field_count = 1;
    Image record, attachment;
    ASSERT_TRUE(dump(EMULATION_5250, 1, 46, &record, &attachment));
    ASSERT_EQ(5916u, record.size());
    EXPECT_TRUE(attachment.empty());
    EXPECT_EQ(1u, u16_at(record, 0));
    EXPECT_EQ(0u, u32_at(record, 4)) << "the write position is a pointer slot";
    EXPECT_EQ(READ_SCREEN, u32_at(record, 8));
    EXPECT_EQ(3u, u16_at(record, 22));
    EXPECT_EQ(17u, u16_at(record, 24));
    EXPECT_EQ(1u, u16_at(record, 38));
    EXPECT_EQ(0xC1, record[208]) << "presentation space";
    const Image field{2, 5, 0x02, 0x01, 0x00, 0x48, 7, 1};  // FFW 0x4800, low byte first
    EXPECT_EQ(field, Image(record.begin() + 3904, record.begin() + 3912)) << "field table";

    DsptSession& d = *Dspt_sessions[1];
    d.outbound_opcode = 3;
    d.last_opcode = 1;
    d.record_length = 0x0304;
    d.record_bytes_processed = 0x0102;
    d.saved_partial_length = 0;
    ASSERT_TRUE(dump(EMULATION_5250, 1, 47, &record, &attachment));
    // Comparing the whole image checks the size of 24 bytes and the gaps as well as the values.
    // The three flags are taken from the live session because the test does not set them; 0x0304
    // appears as 04 03 at offset 10 and 0x0102 as 02 01 at offset 12.
    const Image dspt{1, 0, 0, 0, 3, 1, d.gds_active, d.response_expected, d.discarding, 0,
                     4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dspt, record);
    EXPECT_TRUE(attachment.empty());
}

TEST_F(Ibm5250Test, MonitorDumpOfTheDataStreamCarriesItsPositionsAndHeldBytes) {
    // Bytes of a packet kept for the next one.
    DataStream5250& d = *Data_streams_5250[0];
    // Releases whatever the stream already holds before the pointer is overwritten; the
    // replacement comes from malloc because it is released with free.
    std::free(d.saved_partial_data);
    d.saved_partial_data = static_cast<BYTE*>(std::malloc(3));
    ASSERT_NE(nullptr, d.saved_partial_data);
    std::memcpy(d.saved_partial_data, "\x04\x11\x22", 3);
    d.saved_partial_length = 3;
    d.restore_write_position = 161;
    Image record_image, attachment;
    ASSERT_TRUE(dump(EMULATION_5250, 0, 48, &record_image, &attachment));
    ASSERT_EQ(1088u, record_image.size());
    EXPECT_EQ(0u, u32_at(record_image, 0));
    EXPECT_EQ(0u, u32_at(record_image, 4));
    EXPECT_EQ(0u, u32_at(record_image, 12)) << "session index";
    EXPECT_EQ(d.saved_partial_length, u32_at(record_image, 28));
    EXPECT_EQ(0, std::memcmp(&record_image[48], d.host_to_display, 256));
    EXPECT_EQ(d.table_code_page, u32_at(record_image, 1072));
    // Four bytes of restore position (161 fits in the first), four zero bytes for the absent
    // packet, then the three kept bytes: 11 in all.
    const Image expected{161, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x11, 0x22};
    EXPECT_EQ(expected, attachment) << "the restore position, no packet in parse, the kept bytes";
    // The pointer and length are cleared along with the buffer so that the fixture's TearDown,
    // which runs afterwards, finds no pointer to freed memory.
    std::free(d.saved_partial_data);
    d.saved_partial_data = nullptr;
    d.saved_partial_length = 0;
}

TEST_F(Ibm5250Test, MonitorDumpOfAMissingScreenIsRefused) {
    Image record, attachment;
    EXPECT_FALSE(dump(EMULATION_5250, 2, 46, &record, &attachment)) << "session 2 was not set up";
    EXPECT_FALSE(dump(EMULATION_5250, 0, 45, &record, &attachment));
    // The fixture sets Session_count to 4, so valid indexes run from 0 to 3 and 4 is the first one
    // past the end.
    EXPECT_FALSE(dump(EMULATION_5250, 4, 47, &record, &attachment));
}

}  // namespace ibm5250_test

namespace ibm3270_test {

TEST_F(Session3270Test, MonitorDumpOfThe3270Record) {
    Bind_ibm3270_emulation();
    // Each of the three arrays is marked at a different index, so exchanged or shifted arrays
    // would be noticed: the marks must land at 4, 3701 and 7398.
    s->characters[0] = 0xC1;
    s->attributes[1] = 0x80;
    s->validation[2] = 1;
    s->buffer_address = 0x0102;
    s->cursor = 0x0304;
    s->input_start = 0x0506;
    s->last_key = 0x0D;
    s->model = 3;
    s->wcc = 0xC3;
    s->parse_state = 2;
    s->state_flags = 0x21;
    s->held_data = {0x11, 0x22, 0x33};
    Image record, attachment;
    ASSERT_TRUE(dump(EMULATION_3270, 0, 49, &record, &attachment));
    ASSERT_EQ(12144u, record.size());
    EXPECT_EQ(0u, u32_at(record, 0)) << "held data: a pointer slot";
    EXPECT_EQ(0xC1, record[4]);
    EXPECT_EQ(0x80, record[4 + 3696 + 1]);
    EXPECT_EQ(1, record[4 + 2 * 3696 + 2]);
    const Image tail{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 3, 0, 0x0D, 3, 0xC3, 0, 2, 0,
                     s->inbound_record_start, s->outbound_record_start, s->alternate_size, 0, 0x21, 0};
    // The three arrays of 3696 bytes after the 4-byte slot end at 4 + 3 * 3696 = 11092; the 20
    // bytes checked here run up to the host table at 11112.
    EXPECT_EQ(tail, Image(record.begin() + 11092, record.begin() + 11112));
    EXPECT_EQ(0, std::memcmp(&record[11112], s->host_to_display, 256));
    // The slot holds 16 bits, so the code page is masked to its low half before comparing.
    EXPECT_EQ(s->server_code_page & 0xFFFF, u16_at(record, 12136));
    // A four-byte length, low byte first, leads the held bytes.
    const Image held{3, 0, 0, 0, 0x11, 0x22, 0x33};
    EXPECT_EQ(held, attachment);

    s->held_data.clear();
    ASSERT_TRUE(dump(EMULATION_3270, 0, 49, &record, &attachment));
    // Parentheses make this four zero bytes; braces would make the two bytes 4 and 0.
    EXPECT_EQ(Image(4, 0), attachment) << "no held record: its length 0 alone";
    EXPECT_FALSE(dump(EMULATION_3270, 1, 49, &record, &attachment)) << "session 1 has no record";
    EXPECT_FALSE(dump(EMULATION_3270, 0, 46, &record, &attachment));
}

}  // namespace ibm3270_test
