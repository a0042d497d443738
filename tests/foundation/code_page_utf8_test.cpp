// UTF-8 <-> UTF-16 conversion into caller buffers.

#include "foundation/code_page_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decodes through a buffer pre-filled with '#', so a terminator the converter failed to write
// shows up as a wrong unit at index count. The count excludes the terminator and must stay below
// capacity: "abcdef" with capacity 4 gives 3 units and a 0.
std::u16string decode(const std::string& bytes, int capacity = 64) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(capacity), u'#');
    const int count = Utf8ToWide(buffer.data(), capacity, bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_LT(count, capacity);
    EXPECT_EQ(0, buffer[static_cast<std::size_t>(count)]) << "output is terminated";
    return std::u16string(buffer.data(), static_cast<std::size_t>(count));
}

// Mirror of decode for the other direction. The size is in bytes and includes the terminator, so a
// text of n encoded bytes needs a size of n + 1.
std::string encode(const std::u16string& text, int size = 64) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '#');
    const int length = WideToUtf8(buffer.data(), size, text.data(), static_cast<int>(text.size()));
    EXPECT_LT(length, size);
    EXPECT_EQ(0, buffer[static_cast<std::size_t>(length)]) << "output is terminated";
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

TEST(Utf8ToWideTest, Vectors) {
    struct Case {
        const char* name;
        // A std::string rather than a char pointer, so the row with a 0 byte inside keeps its five
        // bytes and the converter, not the test, decides to stop at the 0.
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {"ASCII and a two-byte letter", "A\xC3\xA9", u"A\u00E9"},
        {"lead byte alone", "\xC3", u"?"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"continuation byte alone", "\x80x", u"?x"},
        {"over-long two-byte form", "\xC0\xAF", u"??"},
        {"cut three-byte sequence resumes at the next byte", "\xE2\x82" "A", u"??A"},
        {"lead byte above F4", "\xF5\x80\x80\x80", u"????"},
        {"four-byte form below U+10000", "\xF0\x80\x80\x80", u"????"},
        {"stops at a 0 byte", std::string("ab\0cd", 5), u"ab"},
        {"empty", "", u""},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, decode(c.bytes));
    }
}

TEST(Utf8ToWideTest, ZeroTerminatedInputIsNotReadPastItsEnd) {
    char16_t buffer[8];
    // A count of -1 means the input ends at its 0 byte. E2 announces three bytes but the
    // terminator follows at once, so it becomes one '?' and nothing after the terminator may be
    // read.
    EXPECT_EQ(2, Utf8ToWide(buffer, 8, "a\xE2", -1));
    EXPECT_EQ(std::u16string(u"a?"), std::u16string(buffer));
}

TEST(Utf8ToWideTest, FullBufferKeepsItsTerminatorAndNeverSplitsAPair) {
    EXPECT_EQ(u"abc", decode("abcdef", 4));
    // One unit of room left: the pair is cut rather than half stored.
    EXPECT_EQ(u"ab", decode("ab\xF0\x9F\x98\x80", 4));
    // Two letters, two units of the pair and the terminator make exactly 5.
    EXPECT_EQ(u"ab\xD83D\xDE00", decode("ab\xF0\x9F\x98\x80", 5));
    char16_t one[1] = {u'#'};
    // With room for one unit only the terminator fits, so the '#' is overwritten and the count is
    // 0. A null buffer or a capacity of 0 also gives 0.
    EXPECT_EQ(0, Utf8ToWide(one, 1, "abc", 3));
    EXPECT_EQ(0, one[0]);
    EXPECT_EQ(0, Utf8ToWide(nullptr, 4, "abc", 3));
    EXPECT_EQ(0, Utf8ToWide(one, 0, "abc", 3));
}

TEST(WideToUtf8Test, Vectors) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    } cases[] = {
        {"ASCII", u"Az", "Az"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone low surrogate", u"\xDC00", "?"},
        {"lone high surrogate at the end", u"a\xD800", "a?"},
        {"high surrogate before a letter", u"\xD800z", "?z"},
        {"reversed pair", u"\xDE00\xD83D", "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, encode(c.text));
    }
}

TEST(WideToUtf8Test, SequenceThatDoesNotFitIsCut) {
    // The letter, three bytes for U+20AC and the terminator need 5 bytes. With 4 the whole
    // sequence is dropped, not part of it.
    EXPECT_EQ("a", encode(u"a\u20AC", 4));
    EXPECT_EQ("a\xE2\x82\xAC", encode(u"a\u20AC", 5));
    EXPECT_EQ("", encode(u"\xD83D\xDE00", 4));
    // A pair counted only half inside the count is a lone surrogate.
    char buffer[8];
    EXPECT_EQ(1, WideToUtf8(buffer, 8, u"\xD83D\xDE00", 1));
    EXPECT_EQ('?', buffer[0]);
}

TEST(Utf8RoundTripTest, RandomBytesDecodeAndEncodeSafely) {
    // The fixed seed makes a failing round repeatable.
    unsigned seed = 4242;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator that wraps at a power of two
        // repeat after short periods.
        return static_cast<char>(seed >> 24);
    };
    for (int round = 0; round < 500; ++round) {
        std::string bytes;
        const int length = round % 40;
        for (int i = 0; i < length; ++i) bytes += next();
        // At most 39 bytes go in and no byte yields more than one unit, so 48 leaves room for the
        // terminator. Going back, a unit takes at most 3 bytes: 39 * 3 + 1 = 118, well under 200.
        char16_t wide[48];
        const int units = Utf8ToWide(wide, 48, bytes.data(), length);
        ASSERT_GE(units, 0);
        ASSERT_LT(units, 48);
        char back[200];
        const int back_length = WideToUtf8(back, 200, wide, units);
        ASSERT_GE(back_length, 0);
        ASSERT_LT(back_length, 200);
        // Valid output decodes to the same units.
        char16_t again[48];
        // The first decoding turned malformed bytes into '?', so the text in back is well formed
        // and must give as many units again.
        ASSERT_EQ(units, Utf8ToWide(again, 48, back, back_length));
    }
}

}  // namespace
