#pragma once
// Tables shared by the command dispatcher and its tests' cross-checks; not
// for other libraries.

#include <cstddef>
#include <cstdint>

#include "foundation/log.h"
#include "foundation/terminal_config.h"

namespace config_command_internal {

constexpr DWORD CONFIG_LOG_MASK = LOG_5250;  // the configuration commands log under the 5250 bit

struct FieldEntry {
    std::uint8_t id;
    std::size_t offset;  // in the record's image (group 5: in ComCaptureSettings)
    std::size_t size;    // 1, 2 or 4 bytes
    const char* name;    // the field's name, which the configuration editor shows
};

struct FieldTable {
    const FieldEntry* entries;
    std::size_t count;
};

extern const FieldTable GROUP0_TABLE;
extern const FieldTable GROUP0_FALLBACK_TABLE;
extern const FieldTable GROUP4_TABLE;
extern const FieldTable GROUP5_TABLE;
extern const FieldTable GROUP6_TABLE;
extern const FieldTable GROUP7_TABLE;
extern const FieldTable GROUP8_TABLE;
extern const FieldTable GROUP9_TABLE;
extern const FieldTable GROUP9_FALLBACK_TABLE;

const FieldEntry* FindField(const FieldTable& table, std::uint8_t id);

// Symbology index of a group 3 prefix or suffix id, -1 when none.
int SymbologyIndexForAffix(int id, bool* suffix);
// Indexes (at most 2) whose strip start or end count the id sets; *end tells
// which. Returns how many.
int StripCountTargets(int id, int* indexes, bool* end);

}  // namespace config_command_internal
