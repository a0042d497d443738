// 5250 host records through the record layer and the data-stream commands, as
// a hostile host would send them. The first byte gives the read size (its low
// six bits + 1); the rest is the host stream, cut into reads of that size, a
// read whose last byte closes a record (at every "12 A0" header's stated
// length, or at the stream's end) marked as the end of a record. Orders,
// Start of Field and Restore Screen data are all within reach.
#include "ibm5250_fuzz_session.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Fuzz_5250_prepare();
    if (Setup_5250_session(0, EMULATION_5250)) {
        EmulationPort& port = Emulation_port(EMULATION_5250);
        const std::size_t read_size = 1 + (data[0] & 0x3F);
        for (std::size_t at = 1; at < size; at += read_size) {
            const std::size_t n = size - at < read_size ? size - at : read_size;
            port.Host_data(0, data + at, static_cast<WORD>(n), at + n == size, false);
        }
        // Saved screens given back included.
        if (const Screen5250* screen = Screen5250_table[0]) Fuzz_5250_check_screen("ibm5250_records", *screen);
    }
    Fuzz_5250_finish();
    return 0;
}
