// Look-ups in the built-in EBCDIC tables.

#include "foundation/code_page_builtin_ebcdic.h"

#include <mutex>

namespace {

BuiltinEbcdicTable tables[] = {
    {37, BuiltinEbcdicPairs37, BuiltinEbcdicPairs37Count, false, {}},
    {500, BuiltinEbcdicPairs500, BuiltinEbcdicPairs500Count, false, {}},
    {1140, BuiltinEbcdicPairs1140, BuiltinEbcdicPairs1140Count, false, {}},
    {1148, BuiltinEbcdicPairs1148, BuiltinEbcdicPairs1148Count, false, {}},
};
std::once_flag built_once[4];

// Every byte starts as "?"; the pairs are then applied from the last to the
// first, so where a byte has several pairs (a one-way mapping besides its own
// character) the lowest UTF-16 value, its own character, wins.
void build_to_wide(BuiltinEbcdicTable& table) {
    for (char16_t& unit : table.to_wide) unit = u'?';
    for (std::size_t i = table.pair_count; i > 0; --i) {
        const EbcdicPair& pair = table.pairs[i - 1];
        table.to_wide[pair.byte] = pair.wide;
    }
    table.built = true;
}

}  // namespace

bool IsBuiltinEbcdicPage(DWORD code_page) {
    return code_page == 37 || code_page == 500 || code_page == 1140 || code_page == 1148;
}

const BuiltinEbcdicTable* GetBuiltinEbcdicTable(DWORD code_page) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (tables[i].code_page != code_page) continue;
        std::call_once(built_once[i], [i] { build_to_wide(tables[i]); });
        return &tables[i];
    }
    return nullptr;
}

BYTE BuiltinWideToEbcdic(const BuiltinEbcdicTable* table, char16_t unit) {
    if (table == nullptr) return 0x3F;
    std::size_t low = 0;
    std::size_t high = table->pair_count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const char16_t value = table->pairs[middle].wide;
        if (value == unit) return table->pairs[middle].byte;
        if (value < unit) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return 0x3F;
}
