// The code-page translator: choosing a session's pages and converting host
// and display text.

#include "foundation/code_page_translator.h"

#include "code_page_test_support.h"
#include "foundation/code_page_utf8.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

using code_page_test::ScopedEnv;

namespace {

// Drives the translator the way a session does: it starts on the pages of the locale, is given a
// display page, a host page or a host kind, and then converts between host bytes, UTF-16 and
// display bytes. A refused page leaves the previous one in force. Asking for UTF-8 switches on a
// mode in which host text is rewritten in place as display bytes, and an unfinished sequence is
// held from one read to the next. That makes the translator stateful, so the tests that cut a
// stream in different ways build a new one for each way.
std::string hex(const char* bytes, int length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Members are constructed in the order they are declared, so the locale has to come first: it is
// then in force before the stores, and before a test builds a translator, whose starting pages
// depend on it.
class TranslatorTest : public ::testing::Test {
protected:
    // An English system: ANSI page 1252, OEM page 437.
    ScopedEnv locale_{"LC_ALL", "en_US.UTF-8"};
    // The translators are locals of the test bodies, so they are gone before these stores are
    // destroyed.
    CConverterDataStore with_data_{code_page_test::WithBuiltinData()};
    CConverterDataStore without_data_{code_page_test::WithoutConverterData()};
};

TEST_F(TranslatorTest, NewTranslatorOnA1252SystemUsesItForBothPages) {
    CCodePageTranslator t(with_data_);
    EXPECT_TRUE(t.IsIcuAvailable());
    EXPECT_EQ(1252u, t.GetDisplayCodePage());
    EXPECT_EQ(1252u, t.GetServerCodePage());
    EXPECT_FALSE(t.IsUtf8Mode());
}

TEST_F(TranslatorTest, SystemPagesFollowTheLocale) {
    struct Case {
        const char* locale;
        DWORD display;
    } cases[] = {
        {"ja_JP.UTF-8", 932}, {"ru_RU.UTF-8", 1251}, {"he_IL", 1255}, {"C", 1252}, {"de_DE@euro", 1252},
        {"zh_TW.Big5", 950},  {"zh_CN.UTF-8", 936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Covers the fixture's LC_ALL for one pass of the loop and then puts it back. It must
        // stand before the translator, which starts on the pages of the locale it finds.
        ScopedEnv locale("LC_ALL", c.locale);
        CCodePageTranslator t(with_data_);
        // The encoding suffix is optional: he_IL alone gives 1255 and zh_TW.Big5 gives 950. The
        // locale C, which names no language, ends at 1252.
        EXPECT_EQ(c.display, t.GetDisplayCodePage());
        EXPECT_EQ(c.display, t.GetServerCodePage());
    }
}

TEST_F(TranslatorTest, DefaultServerPageForEachHostKind) {
    struct Case {
        const char* name;
        DWORD display;
        DWORD host_kind;
        DWORD server;
    } cases[] = {
        {"3270 on 1252", 1252, 0, 37},
        {"3270 on 932 has no double-byte default", 932, 0, 932},
        {"3270-E on 932", 932, 1, 40932},
        {"3270-E on 1252", 1252, 1, 37},
        {"5250 on 1252", 1252, 2, 37},
        {"5250 on 1251", 1251, 2, 37},
        {"5250 DBCS on 932", 932, 3, 40932},
        {"5250 DBCS on 936", 936, 3, 40936},
        {"5250 DBCS on 950", 950, 3, 40950},
        {"5250 DBCS on 949", 949, 3, 20833},
        {"VT on 1252 keeps the display page", 1252, 4, 1252},
        {"VT on 932", 932, 4, 932},
        {"HP on 1250", 1250, 5, 1250},
        {"kind above 5 counts as VT", 936, 9, 936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCodePageTranslator t(with_data_);
        ASSERT_TRUE(t.SetDisplayCodePage(c.display));
        // Where the family and host kind have no default of their own, the display page serves the
        // host too: 932 with kind 0 stays 932, while 1252 with kind 0 becomes 37. The display page
        // itself must not move.
        EXPECT_EQ(c.server, t.SelectServerCodePage(c.host_kind));
        EXPECT_EQ(c.server, t.GetServerCodePage());
        EXPECT_EQ(c.display, t.GetDisplayCodePage());
    }
}

TEST_F(TranslatorTest, WithoutConverterDataOnlyTheBuiltInEbcdicPagesServeHosts) {
    CCodePageTranslator t(without_data_);
    EXPECT_FALSE(t.IsIcuAvailable());
    // The display page still works without converter data; what is lost is the host pages that
    // have no built-in table, such as 20273 below.
    EXPECT_EQ(1252u, t.GetDisplayCodePage());
    EXPECT_TRUE(t.SetServerCodePage(37));
    EXPECT_EQ(37u, t.GetServerCodePage());
    EXPECT_FALSE(t.SetServerCodePage(20273));
    EXPECT_EQ(37u, t.GetServerCodePage()) << "a refused page leaves the previous one";
    EXPECT_FALSE(t.SetDisplayCodePage(40932));
    EXPECT_EQ(1252u, t.GetDisplayCodePage());

    // The built-in table converts both ways.
    const char host[] = {char(0xC8), char(0x85), char(0x93), char(0x93), char(0x96), char(0x5A)};
    char16_t wide[16];
    ASSERT_EQ(6, t.ServerToWide(wide, 16, host, 6));
    EXPECT_EQ(std::u16string(u"Hello!"), std::u16string(wide, 6));
    char back[16];
    // Length -1 reads up to the terminator, which is not part of the count returned: six
    // characters, six bytes.
    ASSERT_EQ(6, t.WideToServer(back, 16, u"Hello!", -1, false));
    EXPECT_EQ(hex(host, 6), hex(back, 6));
    // Full-width forms reach the host as their ASCII bytes; unknown characters
    // as 0x3F.
    ASSERT_EQ(2, t.WideToServer(back, 16, u"\uFF21\u4E00", 2, false));
    EXPECT_EQ("C1 3F", hex(back, 2));
}

TEST_F(TranslatorTest, AskingForUtf8KeepsTheDisplayPageAsServerPage) {
    CCodePageTranslator t(with_data_);
    // 65001 is accepted but not stored as the server page. It turns on the mode in which arriving
    // text becomes display bytes, so later steps see the host as using the display page.
    ASSERT_TRUE(t.SetServerCodePage(65001));
    EXPECT_TRUE(t.IsUtf8Mode());
    EXPECT_EQ(1252u, t.GetServerCodePage());

    std::string data = "caf\xC3\xA9 \xE2\x82\xAC";
    // Nine bytes shrink to six: the two bytes of the accented letter become 0xE9 and the three of
    // the euro sign 0x80.
    const int length = t.ConvertUtf8InPlace(data);
    EXPECT_EQ("63 61 66 E9 20 80", hex(data.data(), length));

    // The display page changes, and the host is still shown in it.
    ASSERT_TRUE(t.SetDisplayCodePage(1251));
    EXPECT_TRUE(t.IsUtf8Mode());
    EXPECT_EQ(1251u, t.GetServerCodePage());

    // An ordinary host page ends the mode, and the server page is then a page of its own again.
    ASSERT_TRUE(t.SetServerCodePage(37));
    EXPECT_FALSE(t.IsUtf8Mode());
    EXPECT_EQ(37u, t.GetServerCodePage());
    std::string untouched = "\xC3\xA9";
    EXPECT_EQ(2, t.ConvertUtf8InPlace(untouched)) << "outside UTF-8 mode nothing changes";
    EXPECT_EQ("C3 A9", hex(untouched.data(), 2));
}

TEST_F(TranslatorTest, Utf8CharacterSplitBetweenReadsIsNotLost) {
    // Twelve bytes with sequences of two, three and four bytes. The literal is broken after 0xA9
    // because a following b would be read as one more digit of the hexadecimal escape.
    const std::string stream = "a\xC3\xA9" "b\xE2\x82\xAC\xF0\x9F\x98\x80z";
    // Whole, in two pieces at every point, and byte by byte: the same text.
    std::vector<std::vector<int>> splits;
    splits.push_back({static_cast<int>(stream.size())});
    for (int cut = 1; cut < static_cast<int>(stream.size()); ++cut) {
        splits.push_back({cut, static_cast<int>(stream.size()) - cut});
    }
    splits.push_back(std::vector<int>(stream.size(), 1));
    // That makes thirteen ways: one whole, eleven cuts in two, and one in single bytes.
    for (const std::vector<int>& pieces : splits) {
        SCOPED_TRACE(testing::PrintToString(pieces));
        // Held bytes belong to the translator, so one that is used again could carry a remainder
        // from the previous way of cutting.
        CCodePageTranslator t(with_data_);
        ASSERT_TRUE(t.SetServerCodePage(65001));
        std::string shown;
        std::size_t at = 0;
        for (int piece : pieces) {
            std::string chunk = stream.substr(at, static_cast<std::size_t>(piece));
            at += static_cast<std::size_t>(piece);
            const int length = t.ConvertUtf8InPlace(chunk);
            // The string is resized to the converted length, so appending it takes exactly the new
            // output, which is nothing when a read ends inside a sequence.
            ASSERT_EQ(length, static_cast<int>(chunk.size()));
            shown += chunk;
        }
        // The last sequence is a character that 1252 lacks; its four bytes together give a single
        // question mark.
        EXPECT_EQ("a\xE9" "b\x80?z", shown);
    }
}

// Regression: the bytes held back from one read came out with the next, but
// each read's output was cut to its own length, so the end of the read was
// lost ("X\xE9" then "abc" showed "X?ab"). The stream's output is the same
// however it is cut.
TEST_F(TranslatorTest, Utf8BytesHeldFromAReadNeverCostTheNextReadItsEnd) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::string shown;
    } cases[] = {
        {"a lead byte that turns out invalid", {"X\xE9", "abc"}, "X?abc"},
        {"three held bytes of an over-long form", {"Y\xF0\x80\x80", "\x80ZZZ"}, "Y????ZZZ"},
        {"the line feed after a bad byte", {"Q\xE9", "\r\n"}, "Q?\r\n"},
        {"a character cut in three", {"a\xE2", "\x82", "\xAC" "b"}, "a\x80" "b"},
    };
    // Bad input is counted in question marks: 0xE9 before a plain letter gives one and the letter
    // survives, while the over-long form 0xF0 0x80 0x80 0x80 gives four, one for each byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream;
        for (const std::string& read : c.reads) stream += read;
        // As the reads came, whole, and byte by byte: the same display bytes.
        std::vector<std::vector<std::string>> cuts = {c.reads, {stream}, {}};
        // The last entry of the list was left empty above and is filled here with reads of one
        // byte.
        for (char b : stream) cuts.back().push_back(std::string(1, b));
        for (const auto& reads : cuts) {
            SCOPED_TRACE(testing::PrintToString(reads));
            CCodePageTranslator t(with_data_);
            ASSERT_TRUE(t.SetServerCodePage(65001));
            std::string shown;
            // Each read is copied, because the conversion rewrites its argument and the lists of
            // reads are constant.
            for (std::string read : reads) {
                const int length = t.ConvertUtf8InPlace(read);
                ASSERT_EQ(length, static_cast<int>(read.size()));
                shown += read;
            }
            EXPECT_EQ(hex(c.shown.data(), static_cast<int>(c.shown.size())),
                      hex(shown.data(), static_cast<int>(shown.size())));
        }
    }
}

TEST_F(TranslatorTest, HostPageAloneChoosesADisplayPageOfItsFamily) {
    struct Case {
        DWORD host;
        DWORD display;
    } cases[] = {{20290, 932}, {40936, 936}, {40950, 950}, {20833, 949}, {37, 1252}, {1251, 1252}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        CCodePageTranslator t(with_data_);
        // The hosts of a double-byte family bring its display page with them, as 20833 brings 949.
        // Hosts 37 and 1251 leave the display on 1252, where the translator started.
        EXPECT_EQ(c.display, t.SetHostCodePage(c.host));
        EXPECT_EQ(c.host, t.GetServerCodePage());
    }
}

TEST_F(TranslatorTest, ServerPageUsableByHostKind) {
    CCodePageTranslator t(with_data_);
    struct Case {
        const char* name;
        DWORD page;
        DWORD kind;
        bool usable;
    } cases[] = {
        {"EBCDIC for 5250", 20273, 2, true},
        {"double-byte EBCDIC refused for single-byte 5250", 40932, 2, false},
        {"double-byte EBCDIC for 5250 DBCS", 40932, 3, true},
        {"ASCII page refused for 3270", 1252, 0, false},
        {"EBCDIC refused for VT", 37, 4, false},
        {"ASCII page for HP", 1252, 5, true},
        {"no ICU name", 20000, 4, false},
        {"unlisted page", 12345, 6, false},
        {"kind 6 takes any named page", 37, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A page must have a converter and also suit the host kind. 40932 passes for kind 3 but
        // not for kind 2; 20000 and 12345 fail because nothing converts them. Kind 6 makes no
        // demand on the type of page, so 37 passes there although kind 4 refuses it.
        EXPECT_EQ(c.usable, t.IsServerCodePageUsable(c.page, c.kind));
    }
}

TEST_F(TranslatorTest, RefusedDisplayPageChangesNothing) {
    CCodePageTranslator t(with_data_);
    EXPECT_FALSE(t.SetDisplayCodePage(0));
    EXPECT_FALSE(t.SetDisplayCodePage(20000));  // listed, but nothing converts it
    EXPECT_FALSE(t.SetDisplayCodePage(99999));
    EXPECT_EQ(1252u, t.GetDisplayCodePage());
}

TEST_F(TranslatorTest, DisplayFlagsFollowTheDisplayPage) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetDisplayCodePage(1255));
    EXPECT_TRUE(t.IsRightToLeft());
    EXPECT_FALSE(t.IsMultiByte());
    ASSERT_TRUE(t.SetDisplayCodePage(932));
    // The flags have to be worked out afresh at each change: right-to-left, set by 1255, must be
    // off again under 932.
    EXPECT_FALSE(t.IsRightToLeft());
    EXPECT_TRUE(t.IsMultiByte());
    EXPECT_EQ(3u, t.GetFamily());
    ASSERT_TRUE(t.SetDisplayCodePage(874));
    EXPECT_TRUE(t.UsesThai());
}

TEST_F(TranslatorTest, DisplayConversionBothWays) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetDisplayCodePage(1251));
    const char cyrillic[] = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"
    char16_t wide[32];
    // With length -1 the output is terminated as well, and the next line relies on it when it
    // reads the uninitialised array as a string. The count of six leaves the terminator out.
    ASSERT_EQ(6, t.DisplayToWide(wide, 32, cyrillic, -1));
    EXPECT_EQ(std::u16string(u"Привет"), std::u16string(wide));
    char bytes[32];
    ASSERT_EQ(6, t.WideToDisplay(bytes, 32, u"Привет", -1));
    EXPECT_EQ(std::string(cyrillic), std::string(bytes));
    // A character the page lacks becomes "?".
    ASSERT_EQ(3, t.WideToDisplay(bytes, 32, u"a\u4E00b", 3));
    EXPECT_EQ("a?b", std::string(bytes, 3));
}

TEST_F(TranslatorTest, DoubleByteDisplayPage) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetDisplayCodePage(932));
    const char sjis[] = "\x93\xFA\x96\x7B";  // 日本
    char16_t wide[8];
    // Each pair of lead and trail byte becomes one UTF-16 unit, so four bytes give two.
    ASSERT_EQ(2, t.DisplayToWide(wide, 8, sjis, 4));
    EXPECT_EQ(u'\u65E5', wide[0]);
    EXPECT_EQ(u'\u672C', wide[1]);
    EXPECT_EQ(u'\u65E5', t.DisplayCharToWide(0x93, 0xFA));
    EXPECT_TRUE(t.IsDisplayLeadByte(0x93));
    EXPECT_TRUE(t.IsDisplayLeadByte(0xE0));
    EXPECT_FALSE(t.IsDisplayLeadByte(0x41));
    EXPECT_FALSE(t.IsDisplayLeadByte(0xA1));  // half-width katakana is one byte
}

TEST_F(TranslatorTest, DoubleByteEbcdicHostUsesShiftOutAndShiftIn) {
    CCodePageTranslator t(with_data_);
    // The call returns the display page it chose, here the 932 of the host page's family.
    ASSERT_EQ(932u, t.SetHostCodePage(41932));  // CCSID 939, Japanese with Latin letters
    ASSERT_TRUE(t.IsServerEbcdic());

    // Host bytes with a double-byte stretch between single bytes.
    char host[64];
    const int length = t.WideToServer(host, 64, u"A\u65E5\u672CB", -1, false);
    // The layout is A, shift-out, two characters of two bytes each, shift-in, B. Shift-out is
    // therefore at index 1 and shift-in second from the end. The check is fatal because the
    // indexes below need a length that makes sense.
    ASSERT_GT(length, 4);
    EXPECT_EQ('\x0E', host[1]);
    EXPECT_EQ('\x0F', host[length - 2]);
    char16_t wide[16];
    // The shift codes only switch between the two states and leave nothing in the wide text, so
    // four characters come back.
    ASSERT_EQ(4, t.ServerToWide(wide, 16, host, length));
    EXPECT_EQ(std::u16string(u"A\u65E5\u672CB"), std::u16string(wide, 4));

    // One double-byte character alone, as print data parsing asks for it.
    EXPECT_EQ(u'\u65E5', t.ServerCharToWide(static_cast<BYTE>(host[2]), static_cast<BYTE>(host[3])));
}

TEST_F(TranslatorTest, NeighbouringDoubleByteStretchesBecomeOne) {
    CCodePageTranslator t(with_data_);
    t.SetHostCodePage(41932);
    // U+00D7 has no single byte on this page, so it is converted on its own
    // as a double-byte character between the two words.
    char host[64];
    const int length = t.WideToServer(host, 64, u"\u65E5\u00D7\u672C", -1, false);
    ASSERT_GT(length, 0);
    int shift_outs = 0;
    int shift_ins = 0;
    for (int i = 0; i < length; ++i) {
        shift_outs += host[i] == '\x0E';
        shift_ins += host[i] == '\x0F';
    }
    EXPECT_EQ(1, shift_outs) << hex(host, length);
    EXPECT_EQ(1, shift_ins) << hex(host, length);
    // Three stretches left apart would each carry their own shift codes and take twelve bytes;
    // joined, they need 1 + 6 + 1.
    EXPECT_EQ(8, length) << "SO, three characters of two bytes, SI: " << hex(host, length);
}

TEST_F(TranslatorTest, EbcdicHostTakesWindowsCharactersAsTyped) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetServerCodePage(1140));
    char host[8];
    // U+0080 is the 1252 byte of the euro sign; 1140 has the euro at 0x9F.
    ASSERT_EQ(3, t.WideToServer(host, 8, u"\u0080?\u20AC", 3, false));
    EXPECT_EQ("9F 6F 9F", hex(host, 3));
}

TEST_F(TranslatorTest, AsciiHostPageDifferentFromTheDisplayPage) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetServerCodePage(20866));  // KOI8-R host on a 1252 display
    char host[8];
    // The first letter does not exist in 1252, so the right byte can only come out if the text
    // goes straight to the host page and not by way of the display page.
    ASSERT_EQ(2, t.WideToServer(host, 8, u"Жx", 2, false));
    EXPECT_EQ("F6 78", hex(host, 2));
    char16_t wide[8];
    ASSERT_EQ(2, t.ServerToWide(wide, 8, host, 2));
    EXPECT_EQ(std::u16string(u"Жx"), std::u16string(wide, 2));
}

TEST_F(TranslatorTest, ConversionsNeverWritePastTheBuffer) {
    CCodePageTranslator t(with_data_);
    t.SetServerCodePage(37);
    const std::u16string text(50, u'A');
    char bytes[12];
    // The calls below are told of ten bytes, so the last two must keep this pattern. It differs
    // from 0xC1, the byte an A becomes on page 37.
    std::memset(bytes, 0x55, sizeof(bytes));
    const int length = t.WideToServer(bytes, 10, text.c_str(), -1, false);
    // Only the upper bound is fixed; whether the converter fills the buffer or stops short when
    // the text is too long is left open.
    EXPECT_LE(length, 10);
    EXPECT_EQ(0x55, bytes[10]);
    EXPECT_EQ(0x55, bytes[11]);

    char16_t wide[12];
    std::fill(wide, wide + 12, u'#');
    const std::string host(50, '\xC1');
    EXPECT_LE(t.ServerToWide(wide, 10, host.c_str(), 50), 10);
    EXPECT_EQ(u'#', wide[10]);

    // A null source, a null target or a target of size zero gives 0 in whichever direction the
    // conversion goes.
    EXPECT_EQ(0, t.ServerToWide(nullptr, 10, "x", 1));
    EXPECT_EQ(0, t.WideToServer(bytes, 0, u"x", 1, false));
    EXPECT_EQ(0, t.DisplayToWide(wide, 10, nullptr, 1));
    EXPECT_EQ(0, t.WideToDisplay(nullptr, 10, u"x", 1));
}

TEST_F(TranslatorTest, FallbackTablesServeWhatTheSystemCannotConvert) {
    CCodePageTranslator t(without_data_);
    // A display page only ICU could serve is refused without converter data,
    // so the fallback is reached through a character 1252 lacks.
    WORD vt[256];
    BYTE e2a[256];
    BYTE a2e[256];
    // Identity tables, so that the one entry changed afterwards decides the result.
    for (int i = 0; i < 256; ++i) {
        vt[i] = static_cast<WORD>(i);
        e2a[i] = a2e[i] = static_cast<BYTE>(i);
    }
    vt[0x10] = 0x2592;  // a VT line-drawing byte
    TranslatorCharacterTables tables;
    tables.vt_unicode_table = vt;
    tables.e2a = e2a;
    tables.a2e = a2e;
    SetTranslatorCharacterTables(tables);
    char bytes[4];
    // U+2592 has no byte in 1252, so the answer is its position in the VT table, 0x10, and not a
    // question mark.
    ASSERT_EQ(1, t.WideToDisplay(bytes, 4, u"\u2592", 1));
    EXPECT_EQ(0x10, bytes[0]);
    // The tables were set from arrays local to this test, so they must be withdrawn before it
    // returns.
    ResetTranslatorSeamsForTesting();
}

TEST_F(TranslatorTest, LeadBytesOfADoubleByteHost) {
    CCodePageTranslator t(with_data_);
    t.SetDisplayCodePage(936);
    ASSERT_TRUE(t.SetServerCodePage(936));
    EXPECT_TRUE(t.CanTestServerLeadBytes());
    EXPECT_TRUE(t.IsServerLeadByte(0xB0));
    EXPECT_FALSE(t.IsServerLeadByte(0x41));

    ASSERT_TRUE(t.SetServerCodePage(37));
    // Page 37 has single bytes only, so the lead bytes known from 936 must not outlast the change
    // of page.
    EXPECT_FALSE(t.IsServerLeadByte(0xB0));
}

TEST_F(TranslatorTest, RandomHostBytesDoNotCrash) {
    CCodePageTranslator t(with_data_);
    t.SetHostCodePage(41932);
    unsigned seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps, so the sequence is well defined and the same in each run. The
        // byte is taken from bits 16 to 23, because the lowest bits of such a generator repeat
        // after a short period.
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>((seed >> 16) & 0xFF);
    };
    for (int round = 0; round < 200; ++round) {
        char bytes[64];
        // Lengths run from 1 to 64 and start again, three times in full over the 200 rounds.
        const int length = 1 + round % 64;
        for (int i = 0; i < length; ++i) bytes[i] = next();
        char16_t wide[80];
        const int units = t.ServerToWide(wide, 80, bytes, length);
        ASSERT_GE(units, 0);
        ASSERT_LE(units, 80);
        char back[200];
        // Random bytes need not survive the round trip, so only the bounds are checked. The last
        // argument alternates so that both of its values are tried.
        ASSERT_LE(t.WideToServer(back, 200, wide, units, round % 2 == 0), 200);
    }
    // The same translator goes on in UTF-8 mode and is kept for all the rounds, so a sequence left
    // open by one string is continued by the random bytes of the next.
    ASSERT_TRUE(t.SetServerCodePage(65001));
    for (int round = 0; round < 200; ++round) {
        std::string bytes(1 + round % 64, '\0');
        for (char& b : bytes) b = next();
        const int converted = t.ConvertUtf8InPlace(bytes);
        ASSERT_EQ(converted, static_cast<int>(bytes.size()));
        // A single-byte display page: at most one byte for each byte read
        // and for each of the (at most three) held from the read before.
        ASSERT_LE(converted, 1 + round % 64 + 3);
    }
}

}  // namespace
