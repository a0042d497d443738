#pragma once
// The four EBCDIC code pages built into the program (37, 500, 1140, 1148), so
// that the most common IBM hosts work even without converter data.
//
// The tables are generated from ICU's mappings of these pages when the
// program is built (generator/ebcdic_table_generator.cpp), so the
// byte-to-UTF-16 direction is exactly the published code page.

#include "platform/win_types.h"

#include <cstddef>

struct EbcdicPair {
    char16_t wide;
    BYTE byte;
};

struct BuiltinEbcdicTable {
    DWORD code_page;
    // UTF-16 -> byte, sorted by UTF-16 value: the 256 round-trip pairs and the
    // one-way mappings (full-width ASCII forms, U+203E, and for 37 and 500
    // U+0110).
    const EbcdicPair* pairs;
    std::size_t pair_count;
    bool built;             // to_wide has been filled
    char16_t to_wide[256];  // byte -> UTF-16
};

bool IsBuiltinEbcdicPage(DWORD code_page);
// The table of a built-in page, its byte-to-UTF-16 direction built on first
// use; null for any other page. Thread-safe.
const BuiltinEbcdicTable* GetBuiltinEbcdicTable(DWORD code_page);
// Byte of a UTF-16 unit; 0x3F when the page has none.
BYTE BuiltinWideToEbcdic(const BuiltinEbcdicTable* table, char16_t unit);

// The generated pair lists (code_page_builtin_ebcdic_data.cpp in the build
// folder).
extern const EbcdicPair BuiltinEbcdicPairs37[];
extern const std::size_t BuiltinEbcdicPairs37Count;
extern const EbcdicPair BuiltinEbcdicPairs500[];
extern const std::size_t BuiltinEbcdicPairs500Count;
extern const EbcdicPair BuiltinEbcdicPairs1140[];
extern const std::size_t BuiltinEbcdicPairs1140Count;
extern const EbcdicPair BuiltinEbcdicPairs1148[];
extern const std::size_t BuiltinEbcdicPairs1148Count;
