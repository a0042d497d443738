/*
 * Checks the conversions between UTF-8 and UTF-16, with malformed input, and the bounded wide
 * copy.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripsAcrossPlanes) {
    // The characters take 1, 2, 3, 4 and 1 bytes in UTF-8; U+1F600 is a surrogate pair in UTF-16.
    const std::u16string wide = u"A\u00e9\u20ac\U0001F600z";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide);
    EXPECT_EQ(Utf16ToUtf8(wide), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
    struct Case { const char* name; std::string in; std::u16string out; };
    // A bad sequence gives one U+FFFD as a whole: the four bytes F4 90 80 80 become a single unit.
    const Case cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, WideCopyTruncatesAndTerminates) {
    char16_t buf[4];
    // The size includes the terminator, so 4 units hold 3 letters; the result is the number
    // copied, not the source's 6.
    EXPECT_EQ(WideCopy(buf, 4, u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(WideCopy(buf, 4, nullptr), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(WideLength(nullptr), 0u);
}
