// HP 700/92 host data through a headless session, as a hostile host would
// send it. The first byte picks the session: bit 0 132 columns, bit 1 27 rows;
// the rest is host data, fed in reads of the sizes the following byte's low
// bits give (so sequences are cut across reads).
#include "headless_vt.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    HeadlessVtOptions options;
    options.level = 0;
    options.columns = (data[0] & 1) ? 132 : 80;
    options.rows = (data[0] & 2) ? 27 : 24;
    HeadlessVtSession session(options);
    if (!session.ok()) return 0;
    const std::size_t read_size = 1 + (data[1] & 0x3F);
    for (std::size_t at = 2; at < size; at += read_size) {
        const std::size_t n = size - at < read_size ? size - at : read_size;
        session.Feed(data + at, n);
    }
    // The cursor stays on the screen whatever the host switched (width, VT level and back).
    const auto rows = session.Rows();
    if (rows.empty() || session.CursorRow() < 0 || session.CursorRow() >= static_cast<int>(rows.size()) ||
        session.CursorColumn() < 0 || session.CursorColumn() > 132) {
        std::fprintf(stderr, "hp_host_data: cursor %d,%d on %zu rows\n", session.CursorRow(), session.CursorColumn(),
                     rows.size());
        __builtin_trap();
    }
    return 0;
}
