// Key-mode files (Function.kmt, Alpha.kmt, Custom.kmt): read from their
// bytes; the table keeps at most 50 entries, each with a key and a first
// value, and is active exactly when it has a mode key and an entry.
#include "shell/app/key_mode_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!file) return 0;
    KeyModeTable table;
    table.ReadFrom(file);
    std::fclose(file);
    if (table.EntryCount() < 0 || table.EntryCount() > KEY_MODE_MAX_ENTRIES) std::abort();
    for (int i = 0; i < table.EntryCount(); ++i)
        if (table.EntryKey(i) == 0 || (table.EntryValue(i, 0) & 0xFFFF) == 0) std::abort();
    if (table.IsActive() != (table.ModeKey() != 0 && table.EntryCount() > 0)) std::abort();
    return 0;
}
