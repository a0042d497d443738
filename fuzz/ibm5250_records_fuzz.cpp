// 5250 host records through the record layer and the data-stream commands, as
// a hostile host would send them. The first byte gives the read size (its low
// six bits + 1); the rest is the host stream, split into records (at every
// sound "12 A0" header's stated length; a damaged header's record runs to
// the next header) and each record cut into reads of that size, its last
// read marked as the end of a record. Orders, Start of Field and Restore
// Screen data are all within reach.
#include "ibm5250_fuzz_session.h"
#include "platform/byte_io.h"
#include "session/emulation_port.h"

#include <cstdint>
#include <cstdio>

namespace {

// Where the record starting at `start` ends: at its header's stated length
// when the header is sound ("12 A0" after a length of at least 10 that the
// stream holds), else just before the next sound-looking header, so that a
// damaged header costs its own record only.
std::size_t record_end(const std::uint8_t* data, std::size_t start, std::size_t size) {
    auto header_at = [&](std::size_t at) { return at + 4 <= size && data[at + 2] == 0x12 && data[at + 3] == 0xA0; };
    if (header_at(start)) {
        const std::size_t length = Get_u16be(data + start);
        if (length >= 10 && length <= size - start) return start + length;
    }
    for (std::size_t at = start + 1; at < size; ++at)
        if (header_at(at)) return at;
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Fuzz_5250_prepare();
    if (Setup_5250_session(0, EMULATION_5250)) {
        EmulationPort& port = Emulation_port(EMULATION_5250);
        const std::size_t read_size = 1 + (data[0] & 0x3F);
        for (std::size_t start = 1; start < size;) {
            const std::size_t end = record_end(data, start, size);
            for (std::size_t at = start; at < end; at += read_size) {
                const std::size_t n = end - at < read_size ? end - at : read_size;
                port.Host_data(0, data + at, static_cast<WORD>(n), at + n == end, false);
            }
            start = end;
        }
        // Saved screens given back included.
        if (const Screen5250* screen = Screen5250_table[0]) Fuzz_5250_check_screen("ibm5250_records", *screen);
    }
    Fuzz_5250_finish();
    return 0;
}
