// Logo bitmap files ("BM", info header, colour table, pixels): a decoded
// picture has exactly width x height pixels within the side limit.
#include "terminal/diagnostics_files.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DibImage image;
    std::string reason;
    if (Decode_bitmap_file(data, size, &image, &reason)) {
        if (image.width <= 0 || image.height <= 0 || image.width > DIB_SIDE_MAX || image.height > DIB_SIDE_MAX ||
            image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            __builtin_trap();
    }
    return 0;
}
