// The built-in EBCDIC tables, checked against ICU's mappings.

#include "foundation/code_page_builtin_ebcdic.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

namespace {

// Compares the built-in tables of four EBCDIC pages with the converters of the linked ICU, byte by
// byte and in both directions, then checks characters that are mapped only towards the host.
// Tables are fetched by code page number. A page without one gives a null table, which the reverse
// look-up also accepts, answering 0x3F as it does for an unknown character.
TEST(BuiltinEbcdicTest, ByteToUtf16IsThePublishedCodePage) {
    struct Case {
        DWORD code_page;
        const char* converter;
        std::size_t pairs;
    } cases[] = {{37, "ibm-37", 352}, {500, "ibm-500", 352}, {1140, "ibm-1140", 351}, {1148, "ibm-1148", 351}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        ASSERT_TRUE(IsBuiltinEbcdicPage(c.code_page));
        const BuiltinEbcdicTable* table = GetBuiltinEbcdicTable(c.code_page);
        ASSERT_NE(nullptr, table);
        EXPECT_TRUE(table->built);
        EXPECT_EQ(c.pairs, table->pair_count);
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(c.converter, &error);
        ASSERT_TRUE(U_SUCCESS(error));
        for (int b = 0; b < 256; ++b) {
            const char in = static_cast<char>(b);
            UChar out[4] = {};
            error = U_ZERO_ERROR;
            ASSERT_EQ(1, ucnv_toUChars(converter, out, 4, &in, 1, &error));
            ASSERT_EQ(out[0], table->to_wide[b]) << "byte " << b;
            // The way back must give the same byte, so a one-way character may share a byte but
            // not displace the character the byte itself stands for.
            ASSERT_EQ(b, BuiltinWideToEbcdic(table, out[0])) << "byte " << b;
        }
        ucnv_close(converter);
        // Strict order also rules out duplicates: 352 different characters for 256 bytes means
        // that at least 96 share a byte with another.
        for (std::size_t i = 1; i < table->pair_count; ++i) {
            ASSERT_LT(table->pairs[i - 1].wide, table->pairs[i].wide) << "pairs are sorted";
        }
    }
}

TEST(BuiltinEbcdicTest, OneWayMappings) {
    const BuiltinEbcdicTable* cp37 = GetBuiltinEbcdicTable(37);
    const BuiltinEbcdicTable* cp1148 = GetBuiltinEbcdicTable(1148);
    ASSERT_NE(nullptr, cp37);
    ASSERT_NE(nullptr, cp1148);
    EXPECT_EQ(0xC1, BuiltinWideToEbcdic(cp37, 0xFF21));  // full-width A
    EXPECT_EQ(0x5A, BuiltinWideToEbcdic(cp37, 0xFF01));  // full-width !
    // U+FF01 goes to 0x5A on page 37 but to 0x4F here, so one-way mappings differ from page to
    // page.
    EXPECT_EQ(0x4F, BuiltinWideToEbcdic(cp1148, 0xFF01));
    EXPECT_EQ(0xBC, BuiltinWideToEbcdic(cp37, 0x203E));
    EXPECT_EQ(0xAC, BuiltinWideToEbcdic(cp37, 0x0110));
    EXPECT_EQ(0x3F, BuiltinWideToEbcdic(cp1148, 0x0110)) << "only 37 and 500 map D with stroke";
    EXPECT_EQ(0x3F, BuiltinWideToEbcdic(cp37, 0x4E00));
    EXPECT_EQ(0x3F, BuiltinWideToEbcdic(nullptr, u'A'));
    // A byte with a one-way mapping still shows its own character.
    EXPECT_EQ(u'!', cp37->to_wide[0x5A]);
    EXPECT_EQ(0x00D0, cp37->to_wide[0xAC]);
}

TEST(BuiltinEbcdicTest, OtherPagesHaveNoTable) {
    EXPECT_FALSE(IsBuiltinEbcdicPage(20273));
    EXPECT_EQ(nullptr, GetBuiltinEbcdicTable(20273));
    EXPECT_EQ(nullptr, GetBuiltinEbcdicTable(1252));
}

}  // namespace
