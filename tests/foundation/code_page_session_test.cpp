// The per-session functions over the five translators.

#include "foundation/code_page_session.h"

#include "foundation/code_page_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises the functions that take a session index and work on that session's own pages. The
// fixture puts the sessions on 1252 for display and host before a test, and a test then changes
// the pages it needs before it converts, because the result depends on the pages set at that
// moment. An index out of range gives false, zero or untouched text. An unfinished UTF-8 sequence
// stays with its session until the next call.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int s = 0; s < CODE_PAGE_SESSIONS; ++s) {
            ASSERT_TRUE(SessionSetDisplayCodePage(s, 1252));
            ASSERT_TRUE(SessionSetServerCodePage(s, 1252));
        }
    }
    // The session pages outlive the fixture object, so a page left set by one test would otherwise
    // still be there for whatever runs next.
    void TearDown() override {
        for (int s = 0; s < CODE_PAGE_SESSIONS; ++s) SessionSelectSystemCodePage(s);
    }
};

TEST_F(SessionTest, EachSessionHasItsOwnPages) {
    ASSERT_TRUE(SessionSetDisplayCodePage(1, 932));
    // The host page comes from the family of the display page and the host kind: 932 with kind 3
    // gives 40932, and session 2, still on 1252, gets 37 for kind 2.
    EXPECT_EQ(40932u, SessionSelectServerCodePage(1, 3));
    EXPECT_EQ(37u, SessionSelectServerCodePage(2, 2));
    EXPECT_EQ(1252u, SessionGetServerCodePage(0));
    EXPECT_EQ(932u, SessionGetDisplayCodePage(1));
    EXPECT_TRUE(SessionIsMultiByte(1));
    EXPECT_FALSE(SessionIsMultiByte(0));
    EXPECT_TRUE(SessionIsDisplayLeadByte(1, 0x88));
    EXPECT_FALSE(SessionIsDisplayLeadByte(0, 0x88));
    // The degree sign takes two bytes in 932 and one in 1252, so its width depends on the
    // session's display page.
    EXPECT_TRUE(SessionIsFullWidthChar(1, 0x00B0));
    EXPECT_FALSE(SessionIsFullWidthChar(0, 0x00B0));
    // The return value is the display page chosen to suit the host: 20290 belongs to family 3,
    // hence 932.
    EXPECT_EQ(932u, SessionSetHostCodePage(3, 20290));
    EXPECT_EQ(20290u, SessionGetServerCodePage(3));
}

TEST_F(SessionTest, BadSessionIndexChangesNothing) {
    // Sessions 0 to 3 exist, so 4 is the first index past the end.
    for (int session : {-1, 4, 100}) {
        SCOPED_TRACE(session);
        char bytes[8] = "abc";
        char16_t wide[8];
        EXPECT_FALSE(SessionSetDisplayCodePage(session, 1251));
        EXPECT_FALSE(SessionSetServerCodePage(session, 37));
        EXPECT_EQ(0u, SessionGetDisplayCodePage(session));
        EXPECT_EQ(0, SessionServerToWide(session, wide, 8, "abc", 3));
        EXPECT_EQ(0, SessionUtf8ToDisplay(session, bytes, 8, "abc", 3));
        std::string received = "abc";
        // The text passes through unconverted and its full length is returned, unlike the
        // conversions into a separate buffer above, which give 0.
        EXPECT_EQ(3, SessionConvertUtf8InPlace(session, received));
        EXPECT_EQ("abc", received);
        EXPECT_EQ(0u, SessionBuildTranslationTables(session, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_NE(nullptr, SessionGetIbmUnicodeTable(session));
    }
}

TEST_F(SessionTest, Utf8AndDisplayText) {
    ASSERT_TRUE(SessionSetDisplayCodePage(0, 1250));
    char display[16];
    // With length -1 the source is read up to its terminator, and the terminator is not counted:
    // five bytes give three.
    ASSERT_EQ(3, SessionUtf8ToDisplay(0, display, 16, "\xC5\x99" "a\xC5\xA1", -1));  // ř a š
    EXPECT_EQ(std::string("\xF8" "a\x9A"), std::string(display, 3));
    char utf8[16];
    ASSERT_EQ(5, SessionDisplayToUtf8(0, utf8, 16, display, 3));
    EXPECT_EQ(std::string("\xC5\x99" "a\xC5\xA1"), std::string(utf8, 5));

    // The last byte of the buffer is always 0.
    char small[4] = {'#', '#', '#', '#'};
    const int length = SessionUtf8ToDisplay(0, small, 4, "abcdef", 6);
    EXPECT_LE(length, 3);
    EXPECT_EQ(0, small[3]);
}

TEST_F(SessionTest, LongTextsUseTheHeap) {
    const std::string text(5000, 'x');
    std::string display(6000, '\0');
    ASSERT_EQ(5000, SessionUtf8ToDisplay(0, display.data(), 6000, text.c_str(), 5000));
    std::string utf8(6000, '\0');
    ASSERT_EQ(5000, SessionDisplayToUtf8(0, utf8.data(), 6000, display.c_str(), 5000));
    EXPECT_EQ(text, utf8.substr(0, 5000));
}

TEST_F(SessionTest, DisplayTextToAnEbcdicHost) {
    ASSERT_TRUE(SessionSetServerCodePage(2, 37));
    char host[8];
    ASSERT_EQ(3, SessionDisplayToServer(2, host, 8, "Az\xE9", 3, false));
    EXPECT_EQ(std::string("\xC1\xA9\x51"), std::string(host, 3));
    char16_t wide[8];
    ASSERT_EQ(3, SessionServerToWide(2, wide, 8, host, 3));
    EXPECT_EQ(std::u16string(u"Az\u00E9"), std::u16string(wide, 3));
}

TEST_F(SessionTest, Utf8HostDataBecomeDisplayBytes) {
    ASSERT_TRUE(SessionSetServerCodePage(1, 65001));
    std::string data = "\xE2\x82\xAC 5";
    // The string is rewritten and shortened: the three bytes of the euro sign become 0x80, so five
    // bytes end as three.
    EXPECT_EQ(3, SessionConvertUtf8InPlace(1, data));
    EXPECT_EQ(std::string("\x80 5"), data);
}

TEST_F(SessionTest, Utf8SplitAcrossReadsAndCharactersOutsideTheDisplayPage) {
    ASSERT_TRUE(SessionSetServerCodePage(1, 65001));
    // "e-acute" and the euro sign cut inside their sequences.
    std::string first = "A\xC3";
    EXPECT_EQ(1, SessionConvertUtf8InPlace(1, first));
    EXPECT_EQ("A", first);
    std::string second = "\xA9\xE2\x82";
    // The 0xC3 kept from the first read joins 0xA9 to make one character, and 0xE2 0x82 is kept in
    // its turn.
    EXPECT_EQ(1, SessionConvertUtf8InPlace(1, second));
    EXPECT_EQ("\xE9", second);
    std::string third = "\xAC\xE2\x94\x80" "B";
    // The box-drawing line has no byte in 1252: the question mark.
    EXPECT_EQ(3, SessionConvertUtf8InPlace(1, third));
    EXPECT_EQ(std::string("\x80?B"), third);
    // In an OEM display page it has one.
    ASSERT_TRUE(SessionSetDisplayCodePage(1, 858));
    ASSERT_TRUE(SessionSetServerCodePage(1, 65001));
    std::string fourth = "\xC3\xA9\xE2\x82\xAC\xE2\x94\x80";
    EXPECT_EQ(3, SessionConvertUtf8InPlace(1, fourth));
    EXPECT_EQ(std::string("\x82\xD5\xC4"), fourth);
}

TEST_F(SessionTest, ProfilePagesThatCannotBeShownNameTheHostsPage) {
    const struct {
        DWORD code_page, conversion_type, display, host;
    } cases[] = {
        {65001, 0, 0, 65001}, {37, 0, 0, 37},       {20273, 0, 0, 20273},        {1252, 0, 1252, 0},
        {0, 0, 0, 0},         {858, 65001, 858, 65001}, {65001, 37, 65001, 37}, {0, 65001, 0, 65001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page * 100000 + c.conversion_type);
        // With no conversion type, a page that can be displayed stays the display page (1252 gives
        // 1252 and 0), and one that cannot becomes the host's page (37 gives 0 and 37). A
        // conversion type other than zero is the host's page, and the first number is then kept as
        // it is, even 65001.
        const ProfileCodePages pages = ProfileCodePagesOf(c.code_page, c.conversion_type);
        EXPECT_EQ(c.display, pages.display);
        EXPECT_EQ(c.host, pages.host);
    }
}

TEST_F(SessionTest, GlobalTranslatorIsSeparate) {
    ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(1253));
    EXPECT_EQ(1252u, SessionGetDisplayCodePage(0));
    // TearDown resets only the session translators, so the global one has to be put back here.
    g_GlobalTranslator.SelectSystemCodePage();
}

}  // namespace
