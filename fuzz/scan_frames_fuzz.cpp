// The scan channel's frame reader over arbitrary bytes from another program:
// the header alone and the whole frame are decoded; a frame that is taken
// must encode back to the same bytes.
#include "shell/scan_channel_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ScanFrameHeader header = DecodeScanFrameHeader(data, size);
    if (header.error == ScanFrameError::none && header.length > SCAN_FRAME_DATA_LIMIT) std::abort();
    const auto frame = DecodeScanFrame(data, size);
    if (frame) {
        const auto again = EncodeScanFrame(*frame);
        if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0) std::abort();
    }
    return 0;
}
