// 3270 host records through the data-stream parser, as a hostile host would
// send them. The first byte picks TN3270E (bit 0); the rest is cut into
// records at every FF EF (the Telnet end of record), each fed whole.
#include "fuzz_sound_sink.h"
#include "headless_3270.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Headless3270Session session((data[0] & 1) != 0);
    if (!session.ok()) return 0;
    fuzz::Use_fuzz_sound_sink();
    std::size_t start = 1;
    for (std::size_t at = 1; at <= size; ++at) {
        const bool end = at == size || (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xEF);
        if (!end) continue;
        if (at > start) session.Feed_record(data + start, at - start);
        start = at + 2;
        ++at;
    }
    // The cursor stays on the screen whatever the host sent.
    const auto rows = session.Rows();
    if (rows.empty() || session.CursorRow() < 0 || session.CursorRow() >= static_cast<int>(rows.size()) ||
        session.CursorColumn() < 0 || session.CursorColumn() >= 132) {
        std::fprintf(stderr, "ibm3270_records: cursor %d,%d on %zu rows\n", session.CursorRow(),
                     session.CursorColumn(), rows.size());
        __builtin_trap();
    }
    fuzz::Finish_fuzz_sounds();
    return 0;
}
