/*
 * Checks reading and writing of integers and raw bytes in both byte orders, with bounds enforced
 * on either side. A reader walks a buffer from front to back and, once a read is refused or damage
 * is reported, stays failed and yields nothing more. A writer with a capacity likewise stays
 * failed after the first write that does not fit. The tests feed one side's output to the other,
 * and check the free functions for fixed slots and appending against the same byte layout.
 */
#include "platform/byte_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// An exact-size heap copy, so the sanitizer sees any read past the end.
std::unique_ptr<std::uint8_t[]> exact_copy(const std::string& bytes) {
    // Empty input still gets one allocated byte, so the reader receives a real pointer with size 0
    // and not the null case, which has its own test.
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

}  // namespace

TEST(ByteReader, ReadsLittleAndBigEndianFieldsInOrder) {
    // The fields take 1+2+4+4+2+4+2 = 19 bytes, so the reader ends exactly at the end. The last
    // two, 9C FF, are 0xFF9C in little endian, which is -100 as a signed 16-bit value.
    const std::string image("\x01\x34\x12\x78\x56\x34\x12\xFE\xFF\xFF\xFF\x12\x34\x12\x34\x56\x78\x9C\xFF", 19);
    const auto data = exact_copy(image);
    ByteReader in(data.get(), image.size());
    EXPECT_EQ(in.u8(), 0x01);
    EXPECT_EQ(in.u16le(), 0x1234);
    EXPECT_EQ(in.u32le(), 0x12345678u);
    EXPECT_EQ(in.i32le(), -2);
    EXPECT_EQ(in.u16be(), 0x1234);
    EXPECT_EQ(in.u32be(), 0x12345678u);
    EXPECT_EQ(in.i16le(), -100);
    EXPECT_TRUE(in.at_end());
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(in.remaining(), 0u);
}

// Every read that runs past the end is refused: it yields 0 (or nothing),
// takes nothing, and the reader keeps the offset where the data ran out.
TEST(ByteReader, ReadsPastTheEndAreRefusedAtEveryCut) {
    const std::string image("\xAA\xBB\xCC\xDD\xEE", 5);
    struct Case { const char* name; std::size_t size; int width; };
    // Each size is smaller than the width read, so the very first read must be refused. Width 5
    // has no integer read and goes to bytes() through the default branch.
    const Case cases[] = {
        {"empty buffer, u8", 0, 1},  {"one byte, u16", 1, 2}, {"three bytes, u32", 3, 4},
        {"four bytes, bytes(5)", 4, 5}, {"empty buffer, u32", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = exact_copy(image.substr(0, c.size));
        ByteReader in(data.get(), c.size, "the test file ends early");
        // Both start with something other than the refused result, so the checks below prove that
        // the read itself gave 0 or an empty view.
        std::uint32_t value = 1;
        std::string_view view = "x";
        switch (c.width) {
        case 1: value = in.u8(); break;
        case 2: value = in.u16le(); break;
        case 4: value = in.u32le(); break;
        default: view = in.bytes(static_cast<std::size_t>(c.width)); break;
        }
        EXPECT_TRUE(in.failed());
        EXPECT_STREQ(in.reason(), "the test file ends early");
        EXPECT_EQ(in.failure_offset(), 0u);
        EXPECT_EQ(in.offset(), 0u);
        // After a failure nothing counts as remaining, even where bytes were left untaken, so a
        // loop that runs while bytes remain comes to an end.
        EXPECT_EQ(in.remaining(), 0u);
        if (c.width <= 4) EXPECT_EQ(value, 0u);
        else EXPECT_TRUE(view.empty());
    }
}

TEST(ByteReader, TheFirstFailureIsKeptAndLaterReadsYieldNothing) {
    const std::string image("\x01\x02\x03", 3);
    ByteReader in(image);
    EXPECT_EQ(in.u8(), 1);
    in.Fail("a count is too large");
    EXPECT_EQ(in.failure_offset(), 1u);
    EXPECT_EQ(in.u8(), 0);  // bytes remain, but the input is already damaged
    // The explicit offset 2 is ignored along with the new reason, because the failure at offset 1
    // came first.
    in.Fail("another reason", 2);
    EXPECT_STREQ(in.reason(), "a count is too large");
    EXPECT_EQ(in.failure_offset(), 1u);
    // The null target is never written to, since a failed reader refuses before copying.
    EXPECT_FALSE(in.copy(nullptr, 1));
}

TEST(ByteReader, HugeLengthIsRefusedWithoutWrapping) {
    const std::string image("abcd", 4);
    ByteReader in(image);
    in.u8();
    // The length is the largest size_t. Added to offset 1 it would wrap to 0, and a check of that
    // sum against the size 4 would let it pass.
    EXPECT_TRUE(in.bytes(static_cast<std::size_t>(-1)).empty());
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.failure_offset(), 1u);
}

// After the length byte is read, put back and read again, 2 bytes are copied, 2 skipped and 1
// viewed, which uses up all 6.
TEST(ByteReader, CopySkipAndUnread) {
    const std::string image("\x05hello", 6);
    ByteReader in(image);
    EXPECT_EQ(in.u8(), 5);
    in.unread_u8();
    EXPECT_EQ(in.u8(), 5);
    char text[3] = {};
    EXPECT_TRUE(in.copy(text, 2));
    EXPECT_EQ(std::string(text, 2), "he");
    EXPECT_TRUE(in.skip(2));
    EXPECT_EQ(in.bytes(1), "o");
    // A refused copy writes nothing into the target.
    char untouched[4] = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(in.copy(untouched, 1));
    EXPECT_EQ(std::string(untouched, 4), "keep");
}

TEST(ByteReader, NullDataReadsAsEmpty) {
    // The claimed length of 16 does not count when the pointer is null.
    ByteReader in(nullptr, 16);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(in.u8(), 0);
    EXPECT_TRUE(in.failed());
}

TEST(ByteWriter, WritesWhatTheReaderReadsBack) {
    ByteWriter out;
    out.u8(0x1FF);  // only the low byte is kept
    out.u16le(0xBEEF);
    out.u32le(0xDEADBEEF);
    out.u16be(0x0102);
    out.u32be(0x03040506);
    out.bytes("tail");
    EXPECT_EQ(out.data(), std::string("\xFF\xEF\xBE\xEF\xBE\xAD\xDE\x01\x02\x03\x04\x05\x06tail", 17));
    ByteReader in(out.data());
    EXPECT_EQ(in.u8(), 0xFF);
    EXPECT_EQ(in.u16le(), 0xBEEF);
    EXPECT_EQ(in.u32le(), 0xDEADBEEFu);
    EXPECT_EQ(in.u16be(), 0x0102);
    EXPECT_EQ(in.u32be(), 0x03040506u);
    EXPECT_EQ(in.bytes(4), "tail");
    EXPECT_TRUE(in.at_end());
}

TEST(ByteWriter, CapacityRefusesTheWriteThatPassesItAndStaysFailed) {
    ByteWriter out(5);
    out.u32le(1);
    EXPECT_FALSE(out.failed());
    out.u16le(2);  // 6 bytes would not fit: nothing of it is written
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.size(), 4u);
    out.u8(3);  // fits, but the writer has failed
    EXPECT_EQ(out.size(), 4u);
    out.truncate(1);
    EXPECT_EQ(out.size(), 1u);
    // Truncating to more than the current size changes nothing; it never pads.
    out.truncate(9);
    EXPECT_EQ(out.size(), 1u);
}

TEST(ByteSlots, FixedSlotsAndAppendsAreLittleEndian) {
    std::uint8_t record[6] = {};
    Put_u32le(record, 0x11223344);
    Put_u16le(record + 4, 0xABCD);
    const std::uint8_t expected[6] = {0x44, 0x33, 0x22, 0x11, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(record, expected, 6), 0);
    EXPECT_EQ(Get_u32le(record), 0x11223344u);
    EXPECT_EQ(Get_u16le(record + 4), 0xABCD);
    // With every high bit set, bytes widened as signed values would spoil the result.
    const std::uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Get_u32le(high), 0xFFFFFFFFu);

    std::string text;
    Append_u32le(text, 0x11223344);
    Append_u16le(text, 0xABCD);
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(expected), 6));
    std::vector<std::uint8_t> bytes;
    Append_u32le(bytes, 0x11223344);
    Append_u16le(bytes, 0xABCD);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(expected, expected + 6));
}
