// The code-page catalogue, the CCSID table and the classification of code
// page numbers.

#include "foundation/code_page_catalogue.h"

// Rows: code page, CCSID, font character set, EBCDIC flag, converter name,
// description. Converter names are ones the linked ICU opens; where an older
// alias is no longer known, the row carries ICU's canonical name instead.
const CodePageInfo CodePageCatalogue[CODE_PAGE_CATALOGUE_ROWS + 1] = {
    {437, 0, 255, 0, "windows-437", u"OEM United States"},
    {708, 0, 1, 0, "ASMO-708", u"Arabic (ASMO 708)"},
    {709, 0, 1, 0, nullptr, u"Arabic (ASMO 449+, BCON V4)"},
    {710, 0, 1, 0, nullptr, u"Arabic (transparent Arabic)"},
    {720, 0, 1, 0, nullptr, u"Arabic (transparent ASMO)"},
    {737, 0, 255, 0, "windows-737", u"OEM Greek"},
    {775, 0, 255, 0, "windows-775", u"OEM Baltic"},
    {850, 0, 255, 0, "windows-850", u"OEM Multilingual Latin I"},
    {852, 0, 255, 0, "windows-852", u"OEM Latin II"},
    {855, 0, 255, 0, "cp855", u"OEM Cyrillic"},
    {857, 0, 255, 0, "windows-857", u"OEM Turkish"},
    {858, 0, 255, 0, "cp858", u"OEM Multilingual Latin I with euro"},
    {860, 0, 255, 0, "cp860", u"OEM Portuguese"},
    {861, 0, 255, 0, "windows-861", u"OEM Icelandic"},
    {862, 0, 255, 0, "windows-862", u"OEM Hebrew"},
    {863, 0, 255, 0, "cp863", u"OEM Canadian French"},
    {864, 0, 255, 0, "cp864", u"OEM Arabic"},
    {865, 0, 255, 0, "cp865", u"OEM Nordic"},
    {866, 0, 255, 0, "windows-866", u"OEM Russian"},
    {869, 0, 255, 0, "windows-869", u"OEM Modern Greek"},
    {874, 0, 222, 0, "windows-874", u"Thai"},
    {932, 0, 128, 0, "windows-932", u"Japanese (Shift-JIS)"},
    {936, 0, 134, 0, "windows-936", u"Simplified Chinese (GBK)"},
    {949, 0, 129, 0, "windows-949", u"Korean"},
    {950, 0, 136, 0, "windows-950", u"Traditional Chinese (Big5)"},
    {1200, 0, 1, 0, "windows-1200", u"Unicode (UTF-16LE)"},
    {1250, 1250, 238, 0, "windows-1250", u"Central European"},
    {1251, 1251, 204, 0, "windows-1251", u"Cyrillic"},
    {1252, 1252, 0, 0, "windows-1252", u"Western European"},
    {1253, 1253, 161, 0, "windows-1253", u"Greek"},
    {1254, 1254, 162, 0, "windows-1254", u"Turkish"},
    {1255, 1255, 177, 0, "windows-1255", u"Hebrew"},
    {1256, 1256, 178, 0, "windows-1256", u"Arabic"},
    {1257, 1257, 186, 0, "windows-1257", u"Baltic"},
    {1258, 0, 163, 0, "windows-1258", u"Vietnamese"},
    {1361, 0, 130, 0, "cp1363", u"Korean (Johab)"},
    {20000, 0, 1, 0, nullptr, u"Traditional Chinese (CNS)"},
    {20001, 0, 1, 0, nullptr, u"Traditional Chinese (TCA)"},
    {20002, 0, 1, 0, nullptr, u"Traditional Chinese (Eten)"},
    {20003, 0, 1, 0, nullptr, u"Traditional Chinese (IBM5550)"},
    {20004, 0, 1, 0, nullptr, u"Traditional Chinese (TeleText)"},
    {20005, 0, 1, 0, nullptr, u"Traditional Chinese (Wang)"},
    {20127, 0, 1, 0, "windows-20127", u"US-ASCII"},
    {20261, 0, 1, 0, nullptr, u"T.61"},
    {20269, 0, 1, 0, nullptr, u"ISO 6937"},
    {20866, 0, 1, 0, "KOI8-R", u"Cyrillic (KOI8-R)"},
    {21027, 0, 1, 0, nullptr, u"Ext Alpha Lowercase"},
    {21866, 0, 1, 0, "koi8", u"Cyrillic (KOI8-U)"},
    {28591, 0, 1, 0, "ISO-8859-1", u"ISO 8859-1 Latin 1"},
    {28592, 0, 1, 0, "windows-28592", u"ISO 8859-2 Central European"},
    {28593, 0, 1, 0, "windows-28593", u"ISO 8859-3 Latin 3"},
    {28594, 0, 1, 0, "windows-28594", u"ISO 8859-4 Baltic"},
    {28595, 0, 1, 0, "windows-28595", u"ISO 8859-5 Cyrillic"},
    {28596, 0, 1, 0, "windows-28596", u"ISO 8859-6 Arabic"},
    {28597, 0, 1, 0, "windows-28597", u"ISO 8859-7 Greek"},
    {28598, 0, 1, 0, "windows-28598", u"ISO 8859-8 Hebrew (visual)"},
    {28599, 0, 1, 0, "windows-28599", u"ISO 8859-9 Turkish"},
    {29001, 0, 1, 0, nullptr, u"Europa 3"},
    {37, 37, 1, 1, "cp37", u"IBM EBCDIC US-Canada"},
    {500, 500, 1, 1, "CP500", u"IBM EBCDIC International"},
    {870, 870, 1, 1, "CP870", u"IBM EBCDIC Multilingual Latin 2"},
    {875, 875, 1, 1, "cp875", u"IBM EBCDIC Greek Modern"},
    {1026, 1026, 1, 1, "CP1026", u"IBM EBCDIC Turkish (Latin 5)"},
    {1047, 1047, 1, 1, "ibm-1047_P100-1995", u"IBM EBCDIC Latin 1/Open System"},  // older converter data: "cpibm1047"
    {1140, 1140, 1, 1, "cp1140", u"IBM EBCDIC US-Canada with euro"},
    {1141, 1141, 1, 1, "cp1141", u"IBM EBCDIC Germany with euro"},
    {1142, 1142, 1, 1, "cp1142", u"IBM EBCDIC Denmark-Norway with euro"},
    {1143, 1143, 1, 1, "cp1143", u"IBM EBCDIC Finland-Sweden with euro"},
    {1144, 1144, 1, 1, "cp1144", u"IBM EBCDIC Italy with euro"},
    {1145, 1145, 1, 1, "cp1145", u"IBM EBCDIC Latin America-Spain with euro"},
    {1146, 1146, 1, 1, "cp1146", u"IBM EBCDIC United Kingdom with euro"},
    {1147, 1147, 1, 1, "cp1147", u"IBM EBCDIC France with euro"},
    {1148, 1148, 1, 1, "cp1148", u"IBM EBCDIC International with euro"},
    {1149, 1149, 1, 1, "cp1149", u"IBM EBCDIC Icelandic with euro"},
    {1201, 0, 1, 0, "windows-1201", u"Unicode (UTF-16BE)"},
    {20105, 0, 1, 0, nullptr, u"IA5 IRV"},
    {20106, 0, 1, 0, nullptr, u"IA5 German"},
    {20107, 0, 1, 0, nullptr, u"IA5 Swedish"},
    {20108, 0, 1, 0, nullptr, u"IA5 Norwegian"},
    {20273, 273, 1, 1, "CP273", u"IBM EBCDIC Germany"},
    {20277, 277, 1, 1, "cp277", u"IBM EBCDIC Denmark-Norway"},
    {20278, 278, 1, 1, "cp278", u"IBM EBCDIC Finland-Sweden"},
    {20280, 280, 1, 1, "CP280", u"IBM EBCDIC Italy"},
    {20284, 284, 1, 1, "CP284", u"IBM EBCDIC Latin America-Spain"},
    {20285, 285, 1, 1, "CP285", u"IBM EBCDIC United Kingdom"},
    {20290, 290, 1, 1, "cp290", u"IBM EBCDIC Japanese Katakana Extended"},
    {20297, 297, 1, 1, "cp297", u"IBM EBCDIC France"},
    {20420, 420, 1, 1, "cp420", u"IBM EBCDIC Arabic"},
    {20424, 424, 1, 1, "cp424", u"IBM EBCDIC Hebrew"},
    {20833, 933, 1, 1, "cp933", u"IBM EBCDIC Korean Extended"},
    {20838, 838, 1, 1, "cp838", u"IBM EBCDIC Thai"},
    {20871, 871, 1, 1, "cp871", u"IBM EBCDIC Icelandic"},
    {20880, 1123, 1, 1, "cp1123", u"IBM EBCDIC Cyrillic Russian"},
    {20905, 1155, 1, 1, "ibm-1155_P100-1999", u"IBM EBCDIC Turkish"},  // older converter data: "cpibm1155"
    {20936, 0, 1, 0, "GB2312", u"Simplified Chinese (GB2312)"},
    {21025, 1025, 1, 1, "cp1025", u"IBM EBCDIC Cyrillic Serbian-Bulgarian"},
    {28605, 0, 1, 0, "windows-28605", u"ISO 8859-15 Latin 9"},
    {38598, 0, 1, 0, "iso-8859-8", u"ISO 8859-8 Hebrew (logical)"},
    {50220, 0, 1, 0, "ISO-2022-JP", u"ISO 2022 Japanese"},
    {50221, 0, 1, 0, "ISO-2022-JP-1", u"ISO 2022 Japanese with half-width Katakana"},
    {50222, 0, 1, 0, "ISO-2022-JP-2", u"ISO 2022 Japanese JIS X 0201-1989"},
    {50225, 0, 1, 0, "ISO-2022-KR", u"ISO 2022 Korean"},
    {50227, 0, 1, 0, "ISO-2022-CN", u"ISO 2022 Simplified Chinese"},
    {50229, 0, 1, 0, "ISO-2022-CN-EXT", u"ISO 2022 Traditional Chinese"},
    {51932, 0, 1, 0, "euc-jp-2007", u"EUC Japanese"},  // older converter data: "windows-51932"
    {51949, 0, 1, 0, "windows-51949", u"EUC Korean"},
    {52936, 0, 1, 0, "HZ-GB-2312", u"HZ-GB2312 Simplified Chinese"},
    {54936, 0, 1, 0, "windows-54936", u"GB18030 Simplified Chinese"},
    {57002, 0, 1, 0, "windows-57002", u"ISCII Devanagari"},
    {57003, 0, 1, 0, "windows-57003", u"ISCII Bengali"},
    {57004, 0, 1, 0, "windows-57004", u"ISCII Tamil"},
    {57005, 0, 1, 0, "windows-57005", u"ISCII Telugu"},
    {57006, 0, 1, 0, "windows-57006", u"ISCII Assamese"},
    {57007, 0, 1, 0, "windows-57007", u"ISCII Oriya"},
    {57008, 0, 1, 0, "windows-57008", u"ISCII Kannada"},
    {57009, 0, 1, 0, "windows-57009", u"ISCII Malayalam"},
    {57010, 0, 1, 0, "windows-57010", u"ISCII Gujarati"},
    {57011, 0, 1, 0, "windows-57011", u"ISCII Punjabi"},
    {65001, 0, 1, 0, "windows-65001", u"Unicode (UTF-8)"},
    {40001, 803, 1, 1, "ibm-803", u"IBM EBCDIC Hebrew (803)"},
    {40002, 918, 1, 1, "ibm-918", u"IBM EBCDIC Urdu (918)"},
    {40003, 1097, 1, 1, "ibm-1097", u"IBM EBCDIC Farsi (1097)"},
    {40004, 1112, 1, 1, "ibm-1112", u"IBM EBCDIC Latvian/Lithuanian (1112)"},
    {40005, 1122, 1, 1, "ibm-1122", u"IBM EBCDIC Estonian (1122)"},
    {40006, 1130, 1, 1, "ibm-1130", u"IBM EBCDIC Vietnamese (1130)"},
    {40007, 1132, 1, 1, "ibm-1132", u"IBM EBCDIC Lao (1132)"},
    {40008, 1153, 1, 1, "ibm-1153", u"IBM EBCDIC Latin 2 with euro (1153)"},
    {40009, 1154, 1, 1, "ibm-1154", u"IBM EBCDIC Cyrillic with euro (1154)"},
    {40010, 1156, 1, 1, "ibm-1156", u"IBM EBCDIC Baltic with euro (1156)"},
    {40011, 1157, 1, 1, "ibm-1157", u"IBM EBCDIC Estonian with euro (1157)"},
    {40012, 1158, 1, 1, "ibm-1158", u"IBM EBCDIC Ukrainian with euro (1158)"},
    {40013, 1160, 1, 1, "ibm-1160", u"IBM EBCDIC Thai with euro (1160)"},
    {40014, 1164, 1, 1, "ibm-1164", u"IBM EBCDIC Vietnamese with euro (1164)"},
    {40016, 4971, 1, 1, "ibm-4971", u"IBM EBCDIC Greek (4971)"},
    {40936, 935, 1, 1, "ibm-935", u"IBM EBCDIC Simplified Chinese (935)"},
    {41936, 1388, 1, 1, "ibm-1388", u"IBM EBCDIC Simplified Chinese (1388)"},
    {40950, 937, 1, 1, "ibm-937", u"IBM EBCDIC Traditional Chinese (937)"},
    {41950, 1371, 1, 1, "ibm-1371", u"IBM EBCDIC Traditional Chinese (1371)"},
    {40932, 930, 1, 1, "ibm-930", u"IBM EBCDIC Japanese Katakana (930)"},
    {41932, 939, 1, 1, "ibm-939", u"IBM EBCDIC Japanese Latin (939)"},
    {42932, 1390, 1, 1, "ibm-1390", u"IBM EBCDIC Japanese Katakana (1390)"},
    {43932, 1399, 1, 1, "ibm-1399", u"IBM EBCDIC Japanese Latin (1399)"},
    {44932, 931, 1, 1, "ibm-931", u"IBM EBCDIC Japanese (931)"},
    {40949, 1364, 1, 1, "ibm-1364", u"IBM EBCDIC Korean (1364)"},
    {0, 0, 0, 0, nullptr, nullptr},
};

// CCSID, CPGID, GCSGID; sorted by CCSID.
const CcsidInfo CcsidTable[CCSID_TABLE_ROWS + 1] = {
    {37, 37, 697},
    {273, 273, 697},
    {277, 277, 697},
    {278, 278, 697},
    {280, 280, 697},
    {284, 284, 697},
    {285, 285, 697},
    {290, 290, 1172},
    {297, 297, 697},
    {420, 420, 235},
    {424, 424, 941},
    {500, 500, 697},
    {803, 803, 1147},
    {838, 838, 1176},
    {870, 870, 959},
    {871, 871, 697},
    {875, 875, 925},
    {918, 918, 1160},
    {930, 290, 1172},
    {931, 37, 101},
    {933, 833, 1173},
    {935, 836, 1174},
    {937, 37, 1175},
    {939, 1027, 1172},
    {1025, 1025, 1150},
    {1026, 1026, 1152},
    {1047, 1047, 697},
    {1097, 1097, 1219},
    {1112, 1112, 1305},
    {1122, 1122, 1307},
    {1123, 1123, 1326},
    {1130, 1130, 1336},
    {1132, 1132, 1341},
    {1140, 1140, 695},
    {1141, 1141, 695},
    {1142, 1142, 695},
    {1143, 1143, 695},
    {1144, 1144, 695},
    {1145, 1145, 695},
    {1146, 1146, 695},
    {1147, 1147, 695},
    {1148, 1148, 695},
    {1149, 1149, 695},
    {1153, 1153, 1375},
    {1154, 1154, 1381},
    {1155, 1155, 1378},
    {1156, 1156, 1393},
    {1157, 1157, 1391},
    {1158, 1158, 1388},
    {1160, 1160, 1395},
    {1164, 1164, 1397},
    {1250, 1250, 1400},
    {1251, 1251, 1401},
    {1252, 1252, 1402},
    {1253, 1253, 1403},
    {1254, 1254, 1404},
    {1255, 1255, 1405},
    {1256, 1256, 1406},
    {1257, 1257, 1407},
    {1364, 833, 1173},
    {1371, 37, 1175},
    {1388, 836, 1174},
    {1390, 290, 1172},
    {1399, 1027, 1172},
    {4971, 875, 1371},
    {16684, 300, 1001},
    {0, 0, 0},
};

namespace {

// Pages of the Unicode family, tested by GetCodePageFamily and ProfileCodePagesOf. 12000, 12001
// and 65000 have no row in the catalogue, so this list rather than a row look-up is what makes
// them recognisable.
constexpr DWORD unicode_pages[] = {1200, 1201, 12000, 12001, 65000, 65001};
// Right-to-left pages outside the range 708 to 720, which IsRightToLeftCodePage tests by itself.
// The catalogue carries no direction column, so a new Arabic or Hebrew row has to be entered here
// as well. 40015, 40017 and 40018 are listed although they have no catalogue row.
constexpr DWORD right_to_left_pages[] = {862, 864, 1255, 1256, 20420, 20424, 28596, 28598, 38598, 40001, 40015, 40017, 40018};

// The array is taken by reference so that its length N is deduced at compile time; lists can grow
// without a count or an end marker to keep in step.
template <std::size_t N>
bool contains(const DWORD (&list)[N], DWORD value) {
    for (DWORD entry : list) {
        if (entry == value) return true;
    }
    return false;
}

// One entry of a default list: the code page to propose for a language family. A family without an
// entry has no default, which find_default reports as 0.
struct DefaultServerPage {
    DWORD family;
    DWORD code_page;
};

// Only the single-byte family has a default here, so a plain 3270 or 5250 host with a Chinese,
// Japanese or Korean family gets 0.
constexpr DefaultServerPage single_byte_ibm_defaults[] = {{CODE_PAGE_FAMILY_SINGLE_BYTE, 37}};
// The East Asian entries are the catalogue's own numbers for EBCDIC pages, not CCSIDs: 40936
// stands for CCSID 935, 40950 for 937, 40932 for 930 and 20833 for 933.
constexpr DefaultServerPage double_byte_ibm_defaults[] = {
    {CODE_PAGE_FAMILY_SINGLE_BYTE, 37},
    {CODE_PAGE_FAMILY_SIMPLIFIED_CHINESE, 40936},
    {CODE_PAGE_FAMILY_TRADITIONAL_CHINESE, 40950},
    {CODE_PAGE_FAMILY_JAPANESE, 40932},
    {CODE_PAGE_FAMILY_KOREAN, 20833},
};
// There is no single-byte entry, so for these hosts that family yields 0 and the caller has to
// choose a page itself.
constexpr DefaultServerPage character_host_defaults[] = {
    {CODE_PAGE_FAMILY_SIMPLIFIED_CHINESE, 936},
    {CODE_PAGE_FAMILY_TRADITIONAL_CHINESE, 950},
    {CODE_PAGE_FAMILY_JAPANESE, 932},
    {CODE_PAGE_FAMILY_KOREAN, 949},
};

// Returns the first entry of the family. 0 can serve as "no default" because it is not a usable
// page number: FindCodePageInfo rejects it too.
template <std::size_t N>
DWORD find_default(const DefaultServerPage (&list)[N], DWORD family) {
    for (const DefaultServerPage& entry : list) {
        if (entry.family == family) return entry.code_page;
    }
    return 0;
}

}  // namespace

// Returns a pointer into the static catalogue, which the caller must not free, or null for an
// unlisted page. The scan is linear because the rows are not sorted by number (37 comes after
// 29001), so a binary search would miss entries.
const CodePageInfo* FindCodePageInfo(DWORD code_page) {
    if (code_page == 0) return nullptr;
    // The closing row with code page 0 ends the loop. It must stay last: a row placed after it
    // would never be found, and without it the scan would run past the array.
    for (const CodePageInfo* row = CodePageCatalogue; row->code_page != 0; ++row) {
        if (row->code_page == code_page) return row;
    }
    return nullptr;
}

// Accepts either a CCSID or a code page global id and returns the first row in which one of them
// matches. 300, for instance, is no CCSID of the table but finds the row of CCSID 16684 through
// its second column.
const CcsidInfo* FindCcsidInfo(DWORD ccsid) {
    if (ccsid == 0) return nullptr;
    for (const CcsidInfo* row = CcsidTable; row->ccsid != 0; ++row) {
        // Row order decides when several rows share a CPGID: 290 finds its own row before that of
        // 930, and 37 its own before those of 931, 937 and 1371. 1027 exists only as a CPGID and
        // yields the row of 939; a separate row for CCSID 1027, sorted in after 939, would stay
        // hidden behind it.
        if (row->ccsid == ccsid || row->cpgid == ccsid) return row;
    }
    return nullptr;
}

// Classifies by number alone, without consulting the catalogue, so pages that have no row get a
// family too. The argument must be a code page number, not a CCSID: CCSID 930 would come out as
// single-byte, while its page 40932 comes out as Japanese.
DWORD GetCodePageFamily(DWORD code_page) {
    // The last three digits settle the family for the Windows pages and for the higher numbers
    // built on them: 932, 40932, 43932 and 51932 all leave 932 and are Japanese, and 936, 41936
    // and 54936 leave 936. A new page whose number ends in one of these four values joins that
    // family automatically, so choose its number accordingly.
    switch (code_page % 1000) {
        case 932: return CODE_PAGE_FAMILY_JAPANESE;
        case 936: return CODE_PAGE_FAMILY_SIMPLIFIED_CHINESE;
        case 949: return CODE_PAGE_FAMILY_KOREAN;
        case 950: return CODE_PAGE_FAMILY_TRADITIONAL_CHINESE;
        default: break;
    }
    // None of the Unicode pages ends in the four values above, so they all reach this test.
    // Without it they would drop through to the single-byte default below.
    if (contains(unicode_pages, code_page)) return CODE_PAGE_FAMILY_UNICODE;
    // Pages whose last three digits do not reveal the family, such as 1361 or 20833, must be named
    // one by one. A new East Asian page with such a number needs a case here.
    switch (code_page) {
        case 1361: case 10003: case 20833: case 50225: case 50933:
            return CODE_PAGE_FAMILY_KOREAN;
        case 10001: case 20290: case 50220: case 50221: case 50222: case 50930: case 50931: case 50939:
            return CODE_PAGE_FAMILY_JAPANESE;
        case 10002: case 20000: case 50229: case 50937:
            return CODE_PAGE_FAMILY_TRADITIONAL_CHINESE;
        case 10008: case 50227: case 50935:
            return CODE_PAGE_FAMILY_SIMPLIFIED_CHINESE;
        // Unknown numbers, 0 included, also end here, so a single-byte answer does not prove that
        // the page exists.
        default:
            return CODE_PAGE_FAMILY_SINGLE_BYTE;
    }
}

bool IsRightToLeftCodePage(DWORD code_page) {
    // The range takes in the catalogue's Arabic pages 708, 709, 710 and 720 in one test. It also
    // answers true for numbers in between that have no row, such as 715.
    return (code_page >= 708 && code_page <= 720) || contains(right_to_left_pages, code_page);
}

// Works on number ranges and is independent of GetCodePageFamily, so the two can differ: 20261 is
// multi-byte here while its family is single-byte. A change to one does not carry over to the
// other.
bool IsMultiByteCodePage(DWORD code_page) {
    if (code_page >= 932 && code_page <= 950) return true;
    // Starts at 40900 to leave out the catalogue's EBCDIC pages 40001 to 40016 and still cover the
    // East Asian ones from 40932 to 44932.
    if (code_page >= 40900 && code_page <= 47999) return true;
    if (code_page >= 10001 && code_page <= 10003) return true;
    if (code_page >= 20932 && code_page <= 20949) return true;
    // Covers the ISO 2022, EUC, HZ and GB18030 pages and stops short of the ISCII pages, which
    // begin at 57002.
    if (code_page >= 50220 && code_page <= 56999) return true;
    switch (code_page) {
        case 1200: case 1201: case 1361: case 10008: case 12000: case 12001: case 20000: case 20261:
            return true;
        default:
            return false;
    }
}

// Matches the Windows page only; the EBCDIC Thai pages 20838 and 40013 answer false.
bool IsThaiCodePage(DWORD code_page) { return code_page == 874; }

// Normalises a pair of profile values: an EBCDIC or Unicode page given as the code page, with no
// conversion type set, moves to the second place. So (37, 0) becomes {0, 37}, while (1252, 0) and
// (1252, 37) stay as they are. Applying it to its own result changes nothing, because the second
// value is then no longer 0.
ProfileCodePages ProfileCodePagesOf(DWORD code_page, DWORD conversion_type) {
    // A conversion type that is already set must not be overwritten, hence the test for 0 first.
    if (conversion_type == 0 && code_page != 0 &&
        (IsEbcdicCodePage(code_page) || contains(unicode_pages, code_page))) {
        return {0, code_page};
    }
    return {code_page, conversion_type};
}

// Relies on the flag in the catalogue row, so a page without a row counts as not EBCDIC. 50930 is
// an example: GetCodePageFamily calls it Japanese, yet the answer here is false.
bool IsEbcdicCodePage(DWORD code_page) {
    const CodePageInfo* row = FindCodePageInfo(code_page);
    return row != nullptr && row->ebcdic != 0;
}

// The host kind picks the list and the family picks the entry in it. For the Japanese family,
// HOST_KIND_3270 gives 0, HOST_KIND_3270_EXTENDED gives 40932 and a host kind not named here gives
// 932. Callers must be ready for 0, which means that there is no default.
DWORD GetDefaultServerCodePage(DWORD family, DWORD host_kind) {
    switch (host_kind) {
        case HOST_KIND_3270:
        case HOST_KIND_5250:
            return find_default(single_byte_ibm_defaults, family);
        case HOST_KIND_3270_EXTENDED:
        case HOST_KIND_5250_DOUBLE_BYTE:
            return find_default(double_byte_ibm_defaults, family);
        // Every other value lands here, including a host kind added later, which would be treated
        // as a character host until it gets a case of its own.
        default:
            return find_default(character_host_defaults, family);
    }
}

// Font character set from the catalogue row: 128 for 932, 0 for 1252. 0 is therefore a genuine
// result and not a sign of failure. An unlisted page gets 1, the value many listed rows carry too,
// so the result cannot tell whether the page is known.
DWORD GetCodePageCharset(DWORD code_page) {
    const CodePageInfo* row = FindCodePageInfo(code_page);
    return row != nullptr ? row->charset : 1;
}

// Goes from code page to CCSID through the catalogue and from CCSID to the two ids through
// CcsidTable. For page 40932 the CCSID is 930, whose row gives CPGID 290 and GCSGID 1172; for
// 41932 it is 939, giving 1027 and 1172. Either pointer may be null when the caller does not need
// that id.
bool GetIbmCodePageIds(DWORD code_page, DWORD* cpgid, DWORD* gcsgid) {
    // Both results are cleared before the first early return, so a caller that ignores a false
    // return reads zeros rather than leftover values.
    if (cpgid != nullptr) *cpgid = 0;
    if (gcsgid != nullptr) *gcsgid = 0;
    const CodePageInfo* row = FindCodePageInfo(code_page);
    // The EBCDIC flag is tested as well as the row, because some other pages also have a CCSID:
    // 1252 is present in both tables but is refused here.
    if (row == nullptr || row->ebcdic == 0) return false;
    const CcsidInfo* ids = FindCcsidInfo(row->ccsid);
    // The CCSID of each EBCDIC row is currently present in CcsidTable, so this return applies when
    // a page is added to the catalogue without its CCSID row.
    if (ids == nullptr) return false;
    if (cpgid != nullptr) *cpgid = ids->cpgid;
    if (gcsgid != nullptr) *gcsgid = ids->gcsgid;
    return true;
}
