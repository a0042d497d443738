// The code-page catalogue, the CCSID table and the classification of pages.

#include "foundation/code_page_catalogue.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <set>

namespace {

// Walks the code-page catalogue and the CCSID table, both ended by a row whose key is zero, and
// checks the look-ups and classifications that work on page numbers. The converter names in the
// catalogue are tried by opening them in ICU. The classification tests tie a page to a family, and
// a family together with a host kind to a default server page, so the family numbers of one test
// are the input of the other.
TEST(CatalogueTest, RowsEndWithAZeroRowAndAreUnique) {
    std::set<DWORD> pages;
    std::size_t rows = 0;
    for (const CodePageInfo* row = CodePageCatalogue; row->code_page != 0; ++row) {
        EXPECT_TRUE(pages.insert(row->code_page).second) << row->code_page;
        ++rows;
    }
    // The loop stops at the zero row without counting it, so the constant must leave the end row
    // out.
    EXPECT_EQ(CODE_PAGE_CATALOGUE_ROWS, rows);
}

TEST(CatalogueTest, EveryConverterNameOpensInTheLinkedIcu) {
    for (const CodePageInfo* row = CodePageCatalogue; row->code_page != 0; ++row) {
        // A page may be listed without a converter name, as 709 is in the selected rows; there is
        // nothing to open for it.
        if (row->icu_name == nullptr) continue;
        SCOPED_TRACE(row->code_page);
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(row->icu_name, &error);
        EXPECT_TRUE(U_SUCCESS(error)) << row->icu_name << ": " << u_errorName(error);
        // The check above does not end the test, so a failed open gets this far with a null
        // converter.
        if (converter != nullptr) ucnv_close(converter);
    }
}

TEST(CatalogueTest, SelectedRows) {
    struct Case {
        DWORD code_page;
        DWORD ccsid;
        DWORD charset;
        DWORD ebcdic;
        const char* icu_name;
    } cases[] = {
        {437, 0, 255, 0, "windows-437"},  {709, 0, 1, 0, nullptr},        {1250, 1250, 238, 0, "windows-1250"},
        {1258, 0, 163, 0, "windows-1258"}, {37, 37, 1, 1, "cp37"},          {20273, 273, 1, 1, "CP273"},
        {20833, 933, 1, 1, "cp933"},      {21025, 1025, 1, 1, "cp1025"},  {40932, 930, 1, 1, "ibm-930"},
        {44932, 931, 1, 1, "ibm-931"},    {40016, 4971, 1, 1, "ibm-4971"}, {1361, 0, 130, 0, "cp1363"},
        {65001, 0, 1, 0, "windows-65001"}, {28591, 0, 1, 0, "ISO-8859-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        const CodePageInfo* row = FindCodePageInfo(c.code_page);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.ccsid, row->ccsid);
        EXPECT_EQ(c.charset, row->charset);
        EXPECT_EQ(c.ebcdic, row->ebcdic);
        if (c.icu_name == nullptr) {
            EXPECT_EQ(nullptr, row->icu_name);
        } else {
            ASSERT_NE(nullptr, row->icu_name);
            EXPECT_STREQ(c.icu_name, row->icu_name);
        }
    }
    EXPECT_EQ(nullptr, FindCodePageInfo(0));
    // 273 is the CCSID of page 20273 in the cases above; this look-up goes by page number alone
    // and finds nothing.
    EXPECT_EQ(nullptr, FindCodePageInfo(273));
}

TEST(CatalogueTest, CcsidTableIsSortedAndMatchesByCcsidOrCpgid) {
    std::size_t rows = 0;
    DWORD previous = 0;
    for (const CcsidInfo* row = CcsidTable; row->ccsid != 0; ++row) {
        // Starting from 0 and rising strictly, the table cannot hold a CCSID twice.
        EXPECT_LT(previous, row->ccsid);
        previous = row->ccsid;
        ++rows;
    }
    EXPECT_EQ(CCSID_TABLE_ROWS, rows);
    ASSERT_NE(nullptr, FindCcsidInfo(1399));
    EXPECT_EQ(1027u, FindCcsidInfo(1399)->cpgid);
    ASSERT_NE(nullptr, FindCcsidInfo(833));  // a CPGID only
    // The row is found through its CPGID, and its CCSID is another number: asking for 833 gives
    // the row of 933.
    EXPECT_EQ(933u, FindCcsidInfo(833)->ccsid);
    EXPECT_EQ(nullptr, FindCcsidInfo(0));
    EXPECT_EQ(nullptr, FindCcsidInfo(1258));
}

TEST(ClassificationTest, Families) {
    struct Case {
        DWORD code_page;
        DWORD family;
    } cases[] = {
        {932, 3},   {40932, 3}, {936, 1},  {41936, 1}, {949, 4},   {950, 2},   {65001, 5}, {1200, 5},
        {1361, 4},  {20833, 4}, {20290, 3}, {50222, 3}, {20000, 2}, {50227, 1}, {1252, 0},  {37, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        // The family cuts across encodings: 932, the EBCDIC page 20290 and 50222 all give 3, while
        // 1252 and 37 both give 0.
        EXPECT_EQ(c.family, GetCodePageFamily(c.code_page));
    }
}

TEST(ClassificationTest, RightToLeftMultiByteThaiEbcdic) {
    struct Case {
        DWORD code_page;
        bool right_to_left;
        bool multibyte;
        bool ebcdic;
    } cases[] = {
        {708, true, false, false},    {715, true, false, false},   {862, true, false, false},
        {1255, true, false, false},   {20424, true, false, true},  {40001, true, false, true},
        {1252, false, false, false},  {932, false, true, false},   {40932, false, true, true},
        {1200, false, true, false},   {65001, false, false, false}, {50225, false, true, false},
        {20261, false, true, false},  {874, false, false, false},  {12345, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        EXPECT_EQ(c.right_to_left, IsRightToLeftCodePage(c.code_page));
        // The three properties are independent: 40932 is both multi-byte and EBCDIC, 932 only
        // multi-byte. 65001 does not count as multi-byte although 1200 does, and the unknown page
        // 12345 has none of them.
        EXPECT_EQ(c.multibyte, IsMultiByteCodePage(c.code_page));
        EXPECT_EQ(c.ebcdic, IsEbcdicCodePage(c.code_page));
    }
    EXPECT_TRUE(IsThaiCodePage(874));
    EXPECT_FALSE(IsThaiCodePage(20838));
}

TEST(ClassificationTest, DefaultServerPages) {
    struct Case {
        DWORD family;
        DWORD kind;
        DWORD expected;
    } cases[] = {
        {0, 0, 37},     {1, 0, 0},      {0, 2, 37},     {3, 2, 0},      {0, 1, 37},    {1, 1, 40936},
        {2, 3, 40950},  {3, 3, 40932},  {4, 1, 20833},  {5, 3, 0},      {0, 4, 0},     {1, 4, 936},
        {2, 5, 950},    {3, 4, 932},    {4, 5, 949},    {3, 77, 932},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " kind " << c.kind);
        // Zero means that the pair has no default, as for family 3 with kind 2. A kind outside the
        // known ones behaves like 4 and 5 here: family 3 with kind 77 gives 932.
        EXPECT_EQ(c.expected, GetDefaultServerCodePage(c.family, c.kind));
    }
}

}  // namespace
