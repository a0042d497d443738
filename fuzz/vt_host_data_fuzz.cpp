// VT host data through a headless session, as a hostile host would send it.
// The first byte picks the session: bit 0 132 columns, bit 1 VT100 instead
// of VT220, bit 2 the XTERM terminal type announced; the rest is host data, fed in reads of the sizes the following
// byte's low bits give (so sequences are cut across reads).
#include "headless_vt.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    HeadlessVtOptions options;
    options.columns = (data[0] & 1) ? 132 : 80;
    options.level = (data[0] & 2) ? 1 : 2;
    options.xterm = (data[0] & 4) != 0;
    HeadlessVtSession session(options);
    if (!session.ok()) return 0;
    const std::size_t read_size = 1 + (data[1] & 0x3F);
    for (std::size_t at = 2; at < size; at += read_size) {
        const std::size_t n = size - at < read_size ? size - at : read_size;
        session.Feed(data + at, n);
    }
    // The screen must stay readable and the cursor on it (one past the last
    // column is the cursor waiting to wrap; the host may switch between 80
    // and 132 columns).
    const auto rows = session.Rows();
    if (session.CursorRow() < 0 || session.CursorRow() >= static_cast<int>(rows.size()) ||
        session.CursorColumn() < 0 || session.CursorColumn() > 132 || rows.empty()) {
        std::fprintf(stderr, "vt_host_data: cursor %d,%d on %zu rows\n", session.CursorRow(), session.CursorColumn(),
                     rows.size());
        __builtin_trap();
    }
    return 0;
}
