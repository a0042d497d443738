// Host translation tables of the IBM emulations and the character tests.

#include "foundation/code_page_session.h"
#include "foundation/code_page_translator.h"
#include "foundation/host_translation.h"

#include "code_page_test_support.h"
#include "foundation/code_page_catalogue.h"
#include "foundation/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <vector>

using code_page_test::ScopedEnv;

namespace {

// The e2a tables are indexed by host byte and hold display bytes, and the a2e tables go the other
// way. The flags arrays use the same index as the table they belong to: 0 for a plain entry, 1 for
// a character moved to a free byte.
struct Tables {
    BYTE e2a[256];
    BYTE a2e[256];
    BYTE e2a_flags[256];
    BYTE a2e_flags[256];
};

// Stand-in for EBCDIC.BIN: recognisable values, so a table left alone shows.
struct DefaultTables {
    BYTE e2a[256];
    BYTE a2e[256];
    // The two fills differ, so swapped default arguments would show as well. For example,
    // e2a[0x20] is 255 - 32 = 0xDF, the value the attribute range checks expect from the defaults,
    // while a2e[0x20] is 0x20 ^ 0x5A = 0x7A.
    DefaultTables() {
        for (int i = 0; i < 256; ++i) {
            e2a[i] = static_cast<BYTE>(255 - i);
            a2e[i] = static_cast<BYTE>(i ^ 0x5A);
        }
    }
};

// Kept outside the fixture because the hook is a plain function with no context argument. Calls
// are stored in order, and SetUp empties the list so that one test does not see the calls of
// another.
std::vector<int> attribute_ranges;
void record_attribute_range(BYTE first) { attribute_ranges.push_back(first); }

class HostTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the hook is installed, so that it cannot undo it.
        ResetTranslatorSeamsForTesting();
        Code_page_translator_hooks().Attribute_range = record_attribute_range;
        attribute_ranges.clear();
    }
    // Settings made through the seams would otherwise outlast the test. The IBM fallback test, for
    // one, passes pointers to arrays on its own stack, which are gone once its body returns.
    void TearDown() override { ResetTranslatorSeamsForTesting(); }

    // The result arrays start uninitialised, so the call has to write all 256 entries of each one.
    // It also fills the Unicode table inside t, so tests read GetIbmUnicodeTable only after build.
    Tables build(CCodePageTranslator& t) {
        Tables tables;
        t.BuildTranslationTables(tables.e2a, defaults_.e2a, tables.a2e, defaults_.a2e, tables.e2a_flags,
                                 tables.a2e_flags);
        return tables;
    }

    // Members are constructed in declaration order, so the locale is in place before the stores
    // and any translator exist. Tests here rely on 1252 being the page in use when none has been
    // chosen.
    ScopedEnv locale_{"LC_ALL", "en_US.UTF-8"};
    CConverterDataStore with_data_{code_page_test::WithBuiltinData()};
    CConverterDataStore without_data_{code_page_test::WithoutConverterData()};
    DefaultTables defaults_;
};

// UTF-16 value of one host byte according to ICU.
char16_t icu_unicode(const char* converter_name, BYTE host) {
    // ICU functions return at once when the error code passed in already holds a failure, so it
    // must start at U_ZERO_ERROR. If the open fails, the conversion is skipped, closing a null
    // converter does nothing, and the result is 0.
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converter_name, &error);
    const char in = static_cast<char>(host);
    UChar out[4] = {};
    // The length of 1 is given explicitly because the single byte has no terminator after it and
    // may itself be zero.
    ucnv_toUChars(converter, out, 4, &in, 1, &error);
    ucnv_close(converter);
    return out[0];
}

TEST_F(HostTablesTest, CodePage37FixedAndPlainEntries) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetServerCodePage(37));
    // This one call reports the attribute range twice: first 0xDF from the default table, then
    // 0xE0 once the new table is finished. The check at the end of the test relies on both the
    // values and their order.
    const Tables tables = build(t);
    struct Case {
        const char* name;
        BYTE value;
        BYTE expected;
    } cases[] = {
        {"E2A[C1] letter A", tables.e2a[0xC1], 0x41},
        {"A2E[41] letter A", tables.a2e[0x41], 0xC1},
        {"E2A[6A] broken bar", tables.e2a[0x6A], 0xA6},
        {"E2A[20] first attribute", tables.e2a[0x20], 0xE0},
        {"A2E[E0] first attribute", tables.a2e[0xE0], 0x20},
        {"E2A[0E] SO shown as backslash", tables.e2a[0x0E], 0x5C},
        {"E2A[40] blank", tables.e2a[0x40], 0x20},
        {"A2E[20] blank", tables.a2e[0x20], 0x40},
        {"A2E[1F] fixed control", tables.a2e[0x1F], 0x40},
        {"E2A[F0] digit", tables.e2a[0xF0], 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.value);
    }
    // These entries are fixed or keep their ordinary 1252 byte, so their flag is 0. A character
    // moved to another display byte has flag 1, as host byte 0x51 does in the accented letter
    // test.
    for (BYTE index : {0xC1, 0x20, 0x6A, 0xF0}) EXPECT_EQ(0, tables.e2a_flags[index]) << int(index);
    for (BYTE index : {0x41, 0xE0}) EXPECT_EQ(0, tables.a2e_flags[index]) << int(index);
    // Mark 2 is used only while the tables are being built. All 256 entries are checked in both
    // directions, since a leftover could sit at any index.
    for (int i = 0; i < 256; ++i) {
        ASSERT_NE(2, tables.e2a_flags[i]) << "no pending mark is left";
        ASSERT_NE(2, tables.a2e_flags[i]) << "no pending mark is left";
    }
    // The 5250 attribute range is set from E2A[0x20] before and after.
    EXPECT_EQ((std::vector<int>{defaults_.e2a[0x20], 0xE0}), attribute_ranges);
}

TEST_F(HostTablesTest, VerboseLogShowsThePagesAndTheTables) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("tables.log");
    SetLogSettings(0, LOG_CORE | LOG_HEXDUMP, log_file.c_str(), 1024 * 1024, 1);
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetServerCodePage(37));
    build(t);
    // The log is closed before the file is read, so that everything written is on disk. The reset
    // comes only after the read, and it keeps these settings from reaching later tests.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    EXPECT_NE(std::string::npos, log.find("Using Server Code Page 37 and Display Code Page 1252"));
    for (const char* heading : {"E2A Table:", "E2A Flags Table:", "A2E Table:", "A2E Flags Table:"}) {
        EXPECT_NE(std::string::npos, log.find(heading)) << heading;
    }
}

TEST_F(HostTablesTest, CodePage37RoundTripForEveryReversiblePair) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetServerCodePage(37));
    const Tables tables = build(t);
    // The range 0x40 to 0xFF has 192 bytes. Leaving out 0x6A gives 191, which is 0xFF - 0x40, so
    // the final count fails if even one other byte has no display byte.
    int pairs = 0;
    for (int h = 0x40; h <= 0xFF; ++h) {
        // An entry of 0 means that the host byte has no display byte, so there is nothing to map
        // back. 0x6A is left out because its entry is fixed to 0xA6.
        if (h == 0x6A || tables.e2a[h] == 0) continue;
        SCOPED_TRACE(h);
        EXPECT_EQ(h, tables.a2e[tables.e2a[h]]);
        ++pairs;
    }
    // Every graphic character of 37 has a display byte.
    EXPECT_EQ(0xFF - 0x40, pairs);
}

TEST_F(HostTablesTest, AccentedLetterGetsAFreeByte) {
    CCodePageTranslator t(with_data_);
    ASSERT_TRUE(t.SetServerCodePage(37));
    const Tables tables = build(t);
    // 0x51 is e with acute; its 1252 byte 0xE9 lies among the attribute bytes.
    const BYTE display = tables.e2a[0x51];
    // Display bytes from 0xE0 up belong to the attributes and those below 0x20 are not used for
    // moved letters, so the free byte must lie between 0x20 and 0xDF. Which one is chosen is left
    // open.
    ASSERT_GE(display, 0x20);
    ASSERT_LE(display, 0xDF);
    EXPECT_EQ(1, tables.e2a_flags[0x51]);
    EXPECT_EQ(1, tables.a2e_flags[display]);
    EXPECT_EQ(0x51, tables.a2e[display]);
    // The Unicode table is indexed by display byte, not by host byte. After the move it is the
    // only place that tells which character the borrowed byte stands for.
    EXPECT_EQ(0x00E9, t.GetIbmUnicodeTable()[display]);
}

TEST_F(HostTablesTest, TablesMatchIcuForSeveralPages) {
    struct Case {
        DWORD code_page;
        const char* converter;
    } cases[] = {{37, "ibm-37"}, {20273, "ibm-273"}, {1140, "ibm-1140"}, {20285, "ibm-285"}, {875, "ibm-875"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        CCodePageTranslator t(with_data_);
        ASSERT_TRUE(t.SetServerCodePage(c.code_page));
        const Tables tables = build(t);
        // The comparison goes through the character: host byte to display byte, then display byte
        // to Unicode, which must equal ICU's answer for the same host byte. This holds wherever
        // the builder placed a moved character.
        for (int h = 0x41; h <= 0xFE; ++h) {
            if (h == 0x6A || tables.e2a[h] == 0) continue;
            const char16_t expected = icu_unicode(c.converter, static_cast<BYTE>(h));
            // Control characters and ICU's substitutes for unmapped bytes are skipped, because
            // they are not graphic characters with a display byte to compare.
            if (expected < 0x20 || expected == 0xFFFD || expected == 0x1A) continue;
            ASSERT_EQ(expected, t.GetIbmUnicodeTable()[tables.e2a[h]]) << "host byte " << h;
            ASSERT_EQ(h, tables.a2e[tables.e2a[h]]) << "host byte " << h;
        }
    }
}

TEST_F(HostTablesTest, SessionsWithDifferentHostPagesKeepTheirOwnTables) {
    g_SessionTranslators[0].SetServerCodePage(37);
    g_SessionTranslators[1].SetServerCodePage(20273);
    Tables first;
    Tables second;
    EXPECT_EQ(37u, SessionBuildTranslationTables(0, first.e2a, defaults_.e2a, first.a2e, defaults_.a2e,
                                                 first.e2a_flags, first.a2e_flags));
    // The table is copied because the function returns a pointer. Comparing through the same
    // pointer later would compare the table with itself and hide a change.
    std::vector<WORD> before(SessionGetIbmUnicodeTable(0), SessionGetIbmUnicodeTable(0) + 256);
    EXPECT_EQ(20273u, SessionBuildTranslationTables(1, second.e2a, defaults_.e2a, second.a2e, defaults_.a2e,
                                                    second.e2a_flags, second.a2e_flags));
    const std::vector<WORD> after(SessionGetIbmUnicodeTable(0), SessionGetIbmUnicodeTable(0) + 256);
    EXPECT_EQ(before, after) << "building session 1 left session 0's table alone";

    // Host 0x4A is the cent sign in 37 and A with diaeresis in 273; each
    // session's table shows its own character for the byte it was given.
    EXPECT_EQ(0x00A2, SessionGetIbmUnicodeTable(0)[first.e2a[0x4A]]);
    EXPECT_EQ(0x00C4, SessionGetIbmUnicodeTable(1)[second.e2a[0x4A]]);
    // The host byte of a display character follows the session's page.
    char host[4];
    // Display byte 0xC4 is A with diaeresis in 1252. The same input must become 0x63 in session 0
    // and 0x4A in session 1, which shows that the conversion uses the page of the session it is
    // given.
    EXPECT_EQ(1, SessionDisplayToServer(0, host, 4, "\xC4", 1, false));
    EXPECT_EQ('\x63', host[0]);
    EXPECT_EQ(1, SessionDisplayToServer(1, host, 4, "\xC4", 1, false));
    EXPECT_EQ('\x4A', host[0]);

    // The session translators are global and keep their pages after the test. The checks above are
    // EXPECT, which does not leave the function, so these two lines run even after a failure.
    g_SessionTranslators[0].SelectSystemCodePage();
    g_SessionTranslators[1].SelectSystemCodePage();
}

TEST_F(HostTablesTest, WithoutConverterDataAnUnbuiltPageKeepsTheDefaults) {
    CCodePageTranslator t(without_data_);
    // Page 20273 needs converter data, so the call fails and the translator stays on 1252.
    // Building then copies both default tables, clears the flags and reports the attribute range
    // once, as 0xDF.
    ASSERT_FALSE(t.SetServerCodePage(20273));
    ASSERT_EQ(1252u, t.GetServerCodePage());
    const Tables tables = build(t);
    EXPECT_EQ(0, std::memcmp(tables.e2a, defaults_.e2a, 256));
    EXPECT_EQ(0, std::memcmp(tables.a2e, defaults_.a2e, 256));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(0, tables.e2a_flags[i]);
        ASSERT_EQ(0, tables.a2e_flags[i]);
    }
    EXPECT_EQ((std::vector<int>{defaults_.e2a[0x20]}), attribute_ranges) << "only the attribute range is set";
}

TEST_F(HostTablesTest, WithoutConverterDataTheBuiltInTableBuildsTheSameTables) {
    CCodePageTranslator with_icu(with_data_);
    CCodePageTranslator built_in(without_data_);
    ASSERT_TRUE(with_icu.SetServerCodePage(37));
    ASSERT_TRUE(built_in.SetServerCodePage(37));
    const Tables expected = build(with_icu);
    const Tables actual = build(built_in);
    for (int h = 0x40; h <= 0xFF; ++h) {
        SCOPED_TRACE(h);
        // Only the presence of a display byte is compared, not its value, because the two builds
        // may pick different free bytes. Each byte is therefore looked up in its own translator's
        // Unicode table, and the characters must agree.
        EXPECT_EQ(expected.e2a[h] == 0, actual.e2a[h] == 0);
        if (actual.e2a[h] != 0 && h != 0x6A) {
            EXPECT_EQ(h, actual.a2e[actual.e2a[h]]);
            EXPECT_EQ(with_icu.GetIbmUnicodeTable()[expected.e2a[h]],
                      built_in.GetIbmUnicodeTable()[actual.e2a[h]]);
        }
    }
}

TEST_F(HostTablesTest, IbmFallbackSendsTheSessionsCharacter) {
    // Without a conversion for the host, the IBM fallback finds the display
    // byte of a character in the session's Unicode table.
    WORD ibm[256];
    BYTE e2a[256];
    BYTE a2e[256];
    // Identity tables make the changed entries stand out. U+263A is found at index 0x9A and
    // a2e[0x9A] gives 0x77. U+4E00 is nowhere in the table, so it becomes '?', and a2e turns that
    // into 0x6F.
    for (int i = 0; i < 256; ++i) {
        ibm[i] = static_cast<WORD>(i);
        e2a[i] = a2e[i] = static_cast<BYTE>(i);
    }
    ibm[0x9A] = 0x263A;
    a2e[0x9A] = 0x77;
    e2a[0x77] = 0x9A;
    a2e['?'] = 0x6F;
    TranslatorCharacterTables seams;
    seams.ibm_unicode_table = ibm;
    seams.e2a = e2a;
    seams.a2e = a2e;
    SetTranslatorCharacterTables(seams);
    CCodePageTranslator t(with_data_);
    char out[4];
    ASSERT_EQ(2, t.WideToServer(out, 4, u"\u263A\u4E00", 2, true));
    EXPECT_EQ('\x77', out[0]);
    EXPECT_EQ('\x6F', out[1]);
}

TEST(HostIdsTest, IbmIdsOfTheHostPage) {
    struct Case {
        DWORD code_page;
        DWORD cpgid;
        DWORD gcsgid;
        bool found;
    } cases[] = {
        {40932, 290, 1172, true}, {37, 37, 697, true},    {1140, 1140, 695, true}, {20273, 273, 697, true},
        {41950, 37, 1175, true},  {40016, 875, 1371, true}, {1252, 0, 0, false},    {20833, 833, 1173, true},
        {20880, 1123, 1326, true}, {12345, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        // 99 is not an expected result, so the checks show that both outputs are written. For 1252
        // and 12345 the function returns false and must still set them to 0.
        DWORD cpgid = 99;
        DWORD gcsgid = 99;
        EXPECT_EQ(c.found, GetIbmCodePageIds(c.code_page, &cpgid, &gcsgid));
        EXPECT_EQ(c.cpgid, cpgid);
        EXPECT_EQ(c.gcsgid, gcsgid);
    }
}

TEST(HostIdsTest, SessionIdsFollowTheServerPage) {
    // This is a reference to the global translator of session 2, so setting its page here is what
    // the Session functions see.
    CCodePageTranslator& t = g_SessionTranslators[2];
    ASSERT_TRUE(t.SetServerCodePage(40932));
    EXPECT_EQ(290u, SessionGetHostCodePageId(2));
    EXPECT_EQ(1172u, SessionGetHostCharSetId(2));
    // Making the host page equal to the display page leaves the session without an EBCDIC page,
    // and both ids must then drop to 0. It also takes the global translator off page 40932.
    t.SetServerCodePage(t.GetDisplayCodePage());
    ASSERT_FALSE(IsEbcdicCodePage(SessionGetServerCodePage(2)));
    EXPECT_EQ(0u, SessionGetHostCodePageId(2));
    EXPECT_EQ(0u, SessionGetHostCharSetId(2));
    EXPECT_EQ(0u, SessionGetHostCodePageId(7));
}

TEST(CharacterTestsTest, FullWidthDependsOnTheDisplayPage) {
    CConverterDataStore store(code_page_test::WithBuiltinData());
    CCodePageTranslator t(store);
    ASSERT_TRUE(t.SetDisplayCodePage(1252));
    // The degree sign U+00B0 is the character that depends on the page: narrow under 1252 and full
    // width under 932. U+4E00 is full width under both, and the letter A under neither.
    EXPECT_FALSE(t.IsFullWidthChar(0x00B0));
    EXPECT_TRUE(t.IsFullWidthChar(0x4E00));
    EXPECT_TRUE(t.IsFullWidthChar(0xFF01));
    EXPECT_FALSE(t.IsFullWidthChar(0xFF61));  // half-width katakana
    EXPECT_FALSE(t.IsFullWidthChar(u'A'));
    ASSERT_TRUE(t.SetDisplayCodePage(932));
    EXPECT_TRUE(t.IsFullWidthChar(0x00B0));
    EXPECT_TRUE(t.IsFullWidthChar(0x4E00));
    EXPECT_TRUE(t.IsFullWidthChar(0x2192));
    EXPECT_TRUE(t.IsFullWidthChar(0xFFFD));
    EXPECT_FALSE(t.IsFullWidthChar(0x00B5));
    EXPECT_FALSE(t.IsFullWidthChar(u'A'));
}

TEST(CharacterTestsTest, ThaiClusters) {
    CConverterDataStore store(code_page_test::WithBuiltinData());
    CCodePageTranslator t(store);
    ASSERT_TRUE(t.SetDisplayCodePage(874));
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool cluster;
    } cases[] = {
        {"consonant and tone", {0xA1, 0xE8}, true},
        {"consonant, above vowel, tone", {0xA1, 0xD4, 0xE8}, true},
        {"consonant, below vowel, tone", {0xA1, 0xD8, 0xE9}, true},
        {"above and below vowel", {0xA1, 0xD4, 0xD8}, false},
        {"maitaikhu takes no tone", {0xA1, 0xE7, 0xE8}, false},
        {"starts with a mark", {0xE8, 0xA1}, false},
        {"two tones", {0xA1, 0xE8, 0xE9}, false},
        {"two consonants", {0xA1, 0xA2}, false},
        {"four bytes", {0xA1, 0xD4, 0xE8, 0xE8}, false},
        {"one byte", {0xA1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cluster, t.IsThaiCluster(c.bytes.data(), static_cast<int>(c.bytes.size())));
        std::u16string wide;
        // Adding 0x0D60 turns a byte of page 874 into its Unicode character: 0xA1 becomes U+0E01
        // and 0xE8 becomes U+0E48. The byte and wide tests must give the same answer for each
        // case.
        for (BYTE b : c.bytes) wide += static_cast<char16_t>(b + 0x0D60);
        EXPECT_EQ(c.cluster, IsThaiClusterWide(wide.data(), static_cast<int>(wide.size())));
    }
    EXPECT_TRUE(t.IsThaiBaseChar(0xA1));
    EXPECT_FALSE(t.IsThaiBaseChar(0xE8));
    EXPECT_TRUE(IsThaiBaseWideChar(0x0E01));
    EXPECT_FALSE(IsThaiBaseWideChar(u'A'));
    // U+2500 is a box drawing character that does not follow the 0x0D60 offset, yet it has a byte
    // of its own. A result of 0 means that the character has no Thai byte.
    EXPECT_EQ(0xC4, WideToThaiByte(0x2500));
    EXPECT_EQ(0, WideToThaiByte(u'A'));

    // Outside a Thai page there are no clusters.
    ASSERT_TRUE(t.SetDisplayCodePage(1252));
    // These are the same consonant and tone that formed a cluster above, so only the pages differ.
    // Setting either the display page or the host page to 874 is enough.
    const BYTE pair[] = {0xA1, 0xE8};
    EXPECT_FALSE(t.IsThaiCluster(pair, 2));
    EXPECT_FALSE(t.IsThaiBaseChar(0xA1));
    ASSERT_TRUE(t.SetServerCodePage(874));
    EXPECT_TRUE(t.IsThaiCluster(pair, 2)) << "a Thai host page counts too";
}

TEST(CharacterTestsTest, ThaiClassesByByte) {
    struct Case {
        BYTE byte;
        BYTE expected;
    } cases[] = {{0xA1, 1}, {0xC3, 1}, {0xC4, 0}, {0xC5, 1}, {0xC6, 0}, {0xCE, 1}, {0xD1, 8}, {0xD2, 0},
                 {0xD4, 8}, {0xD8, 2}, {0xDA, 2}, {0xE7, 24}, {0xE8, 4}, {0xEC, 4}, {0xED, 8}, {0x41, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(c.expected, ThaiCharClass(c.byte));
    }
}

TEST(BidiTest, HebrewLineIsReordered) {
    CConverterDataStore store(code_page_test::WithBuiltinData());
    CCodePageTranslator t(store);
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD";  // shalom
    char16_t out[16];
    ASSERT_TRUE(t.ReorderBidiLine(out, 16, hebrew.c_str(), 4, true));
    // The string is built with an explicit length, so the check does not depend on a terminator in
    // the output.
    EXPECT_EQ(std::u16string(u"\u05DD\u05D5\u05DC\u05E9"), std::u16string(out, 4));

    // Mixed: the Latin word keeps its order, the Hebrew runs are reversed and
    // the runs are placed right to left.
    const std::u16string mixed = u"\u05D0\u05D1 abc \u05D2\u05D3";
    ASSERT_TRUE(t.ReorderBidiLine(out, 16, mixed.c_str(), static_cast<int>(mixed.size()), true));
    EXPECT_EQ(std::u16string(u"\u05D3\u05D2 abc \u05D1\u05D0"), std::u16string(out, mixed.size()));

    const std::u16string latin = u"plain text";
    ASSERT_TRUE(t.ReorderBidiLine(out, 16, latin.c_str(), static_cast<int>(latin.size()), false));
    EXPECT_EQ(latin, std::u16string(out, latin.size()));
}

TEST(BidiTest, ShortOutputIsCutAndPadded) {
    CConverterDataStore store(code_page_test::WithBuiltinData());
    CCodePageTranslator t(store);
    const std::u16string hebrew = u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5";
    // The array is one element longer than the capacity passed in, and the last '#' acts as a
    // guard.
    char16_t out[5] = {u'#', u'#', u'#', u'#', u'#'};
    // Reordering covers the whole line before it is cut: six letters reversed begin with U+05D5,
    // U+05D4 and U+05D3. With a capacity of 4, those three are kept and the last place is a blank.
    ASSERT_TRUE(t.ReorderBidiLine(out, 4, hebrew.c_str(), 6, true));
    EXPECT_EQ(std::u16string(u"\u05D5\u05D4\u05D3 "), std::u16string(out, 4));
    EXPECT_EQ(u'#', out[4]) << "nothing written past the capacity";

    char16_t one[2] = {};
    EXPECT_TRUE(t.ReorderBidiLine(one, 2, u"x", 1, true));
    EXPECT_EQ(u'x', one[0]);
    EXPECT_FALSE(t.ReorderBidiLine(nullptr, 2, u"xy", 2, true));
}

TEST(CharsetTest, FontCharacterSets) {
    struct Case {
        DWORD code_page;
        DWORD charset;
    } cases[] = {{932, 128}, {65001, 1}, {12345, 1}, {1252, 0}, {437, 255}, {874, 222}, {1255, 177}, {37, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        EXPECT_EQ(c.charset, GetCodePageCharset(c.code_page));
    }
}

TEST(NoticeTest, IcuNoticeNamesItsTerms) {
    const std::u16string notice = GetIcuNoticeText();
    // Only two phrases are looked for, so the rest of the notice may change without failing the
    // test.
    EXPECT_NE(std::u16string::npos, notice.find(u"Unicode, Inc."));
    EXPECT_NE(std::u16string::npos, notice.find(u"Permission is hereby granted"));
}

}  // namespace
