#pragma once
// The one decoder of device-independent bitmaps (a BITMAPINFOHEADER, its
// colour table and the pixel rows, as bitmap resources hold them): the
// on-screen buttons' pictures of RESOURCE.BIN, the keyboard's and the
// diagnostics' pictures. The bytes are outside input: every size is
// checked for overflow and against the data, and nothing is read past the
// picture. Plain bytes in, pixels out: no Qt, no globals; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pictures wider or taller than this are refused as damaged (pixels per side).
constexpr std::int32_t DIB_SIDE_MAX = 16384;
// The colour table holds at most this many entries (and at most 2^bits).
constexpr std::uint32_t DIB_COLOURS_MAX = 256;

struct DibImage {
    int width = 0;
    int height = 0;
    // Top row first, 0xAARRGGBB with alpha 0xFF (the format's pixels are opaque).
    std::vector<std::uint32_t> pixels;
};

// Bit counts 1, 4, 8, 16 (5-5-5), 24 and 32 (the fourth byte unused),
// uncompressed, bottom-up or top-down. False with the reason in `error` for
// anything else, a short or damaged image.
bool DecodeDib(const std::uint8_t* data, std::size_t size, DibImage* out, std::string* error);
