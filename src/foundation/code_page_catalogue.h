#pragma once
// The code pages the program knows: their IBM identifiers, font character
// sets and ICU converter names, the classification of a code page number, the
// IBM CCSID table used in 3270 query replies and Telnet environment answers,
// and the default host code page of each kind of host.
//
// Everything here is constant data and pure functions; any thread may call it.

#include "platform/win_types.h"

#include <cstddef>

struct CodePageInfo {
    DWORD code_page;          // Windows number, or 40001-44932 for IBM pages without one
    DWORD ccsid;              // IBM CCSID, 0 when none
    DWORD charset;            // font character set byte
    DWORD ebcdic;             // 1 for IBM EBCDIC pages
    const char* icu_name;     // converter name, null when ICU has none
    const char16_t* display_name;
};

// 144 rows and a zero row that ends it.
constexpr std::size_t CODE_PAGE_CATALOGUE_ROWS = 144;
extern const CodePageInfo CodePageCatalogue[CODE_PAGE_CATALOGUE_ROWS + 1];

struct CcsidInfo {
    DWORD ccsid;
    DWORD cpgid;   // IBM code page identifier
    DWORD gcsgid;  // IBM graphic character set identifier
};

// 66 rows sorted by CCSID and a zero row.
constexpr std::size_t CCSID_TABLE_ROWS = 66;
extern const CcsidInfo CcsidTable[CCSID_TABLE_ROWS + 1];

// Code page families.
constexpr DWORD CODE_PAGE_FAMILY_SINGLE_BYTE = 0;
constexpr DWORD CODE_PAGE_FAMILY_SIMPLIFIED_CHINESE = 1;
constexpr DWORD CODE_PAGE_FAMILY_TRADITIONAL_CHINESE = 2;
constexpr DWORD CODE_PAGE_FAMILY_JAPANESE = 3;
constexpr DWORD CODE_PAGE_FAMILY_KOREAN = 4;
constexpr DWORD CODE_PAGE_FAMILY_UNICODE = 5;

// Kinds of host, chosen by the callers from the terminal type.
constexpr DWORD HOST_KIND_3270 = 0;
constexpr DWORD HOST_KIND_3270_EXTENDED = 1;  // the "-E" types; may use double-byte pages
constexpr DWORD HOST_KIND_5250 = 2;
constexpr DWORD HOST_KIND_5250_DOUBLE_BYTE = 3;
constexpr DWORD HOST_KIND_VT = 4;  // VT and every other type
constexpr DWORD HOST_KIND_HP = 5;

// The row of a code page, null for an unlisted page.
const CodePageInfo* FindCodePageInfo(DWORD code_page);
// The first CcsidTable row whose CCSID or CPGID equals ccsid, null when none.
const CcsidInfo* FindCcsidInfo(DWORD ccsid);

DWORD GetCodePageFamily(DWORD code_page);
bool IsRightToLeftCodePage(DWORD code_page);
bool IsMultiByteCodePage(DWORD code_page);
bool IsThaiCodePage(DWORD code_page);
bool IsEbcdicCodePage(DWORD code_page);

// Default host code page for a display page family and a host kind (a kind
// above 5 counts as kind 4); 0 when the kind has no default for the family.
DWORD GetDefaultServerCodePage(DWORD family, DWORD host_kind);

// A profile's two pages ("nCodePage", "nConversionType") as the display page
// and the host page of a session, 0 meaning not chosen. A profile that names
// only an EBCDIC or a Unicode page (UTF-8) names the host's page: screen cells
// and typed keys hold ASCII-based bytes of one or two bytes a character, so
// such a page cannot be the display page.
struct ProfileCodePages {
    DWORD display = 0;
    DWORD host = 0;
};
ProfileCodePages ProfileCodePagesOf(DWORD code_page, DWORD conversion_type);

// Font character set of the catalogue, 1 (the default set) for an unlisted page.
DWORD GetCodePageCharset(DWORD code_page);

// IBM code page and graphic character set ids of an EBCDIC page; both 0 and
// false when the page is not EBCDIC or has no CcsidTable row.
bool GetIbmCodePageIds(DWORD code_page, DWORD* cpgid, DWORD* gcsgid);
