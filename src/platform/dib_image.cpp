// The device-independent bitmap decoder.
#include "platform/dib_image.h"

#include "platform/byte_io.h"

namespace {

constexpr std::uint32_t INFO_HEADER_SIZE = 40;  // BITMAPINFOHEADER; later versions are longer
constexpr std::uint32_t BI_RGB = 0;

// Returns false in every case, so a failed check can set the reason and leave in one statement; a
// null `error` just loses the reason.
bool fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

std::uint32_t opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// A 5-bit channel widened to 8 bits as the format's readers do (x * 255 / 31).
std::uint32_t widen5(std::uint32_t v) { return (v << 3) | (v >> 2); }

}  // namespace

// Validates the header, sizes the colour table, proves that the table and all rows fit in `size`,
// and only then reads pixels. The picture is built in a local and moved to `out` at the end, so a
// refusal leaves `out` as it was. `error` is not cleared on success.
bool DecodeDib(const std::uint8_t* data, std::size_t size, DibImage* out, std::string* error) {
    if (!data || !out) return fail(error, "no picture");
    if (size < INFO_HEADER_SIZE) return fail(error, "header too short");
    const std::uint32_t header_size = Get_u32le(data);
    // The table starts right after the header's own stated length, so longer headers work; their
    // extra fields are not read.
    if (header_size < INFO_HEADER_SIZE || header_size > size) return fail(error, "header size out of range");
    const auto width = static_cast<std::int32_t>(Get_u32le(data + 4));
    const auto raw_height = static_cast<std::int32_t>(Get_u32le(data + 8));
    const std::uint16_t planes = Get_u16le(data + 12);
    const std::uint16_t bits = Get_u16le(data + 14);
    const std::uint32_t compression = Get_u32le(data + 16);
    const std::uint32_t colours_used = Get_u32le(data + 32);
    if (planes != 1) return fail(error, "plane count not 1");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(error, "bit count not supported");
    if (compression != BI_RGB) return fail(error, "compressed pictures are not supported");
    if (width <= 0 || width > DIB_SIDE_MAX) return fail(error, "width out of range");
    // Must come before the negation below: the lowest 32-bit value has no positive counterpart.
    if (raw_height == 0 || raw_height < -DIB_SIDE_MAX || raw_height > DIB_SIDE_MAX)
        return fail(error, "height out of range");
    const bool top_down = raw_height < 0;
    const std::int32_t height = top_down ? -raw_height : raw_height;

    // The colour table: for up to 8 bits the used count, else all 2^bits;
    // larger pictures may carry an optional table, which is skipped.
    std::uint32_t table = 0;
    if (bits <= 8) {
        const std::uint32_t full = 1u << bits;
        table = colours_used == 0 ? full : colours_used;
        if (table > full) return fail(error, "more colours than the bit count allows");
    } else {
        table = colours_used;
    }
    // Matters only above 8 bits, where the count comes straight from the header; the branch for
    // fewer bits has already capped it at 256.
    if (table > DIB_COLOURS_MAX) return fail(error, "colour table too large");

    // All in 64 bits: width and height are at most 2^14, so nothing here can overflow.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    const std::uint64_t table_bytes = static_cast<std::uint64_t>(table) * 4;
    const std::uint64_t pixel_offset = static_cast<std::uint64_t>(header_size) + table_bytes;
    // Each row is padded to a multiple of 4 bytes, the last one included. A 3x2 picture at 24 bits
    // without a table has 9 bytes of pixels per row, a stride of 12, and needs 40 + 24 = 64 bytes.
    const std::uint64_t needed = pixel_offset + stride * static_cast<std::uint64_t>(height);
    if (needed > size) return fail(error, "pixel data shorter than the picture");

    std::vector<std::uint32_t> palette(table);
    for (std::uint32_t i = 0; i < table; ++i) {
        // Entries are stored blue, green, red and an ignored fourth byte.
        const std::uint8_t* q = data + header_size + 4 * i;
        palette[i] = opaque(q[2], q[1], q[0]);
    }

    DibImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
    for (std::int32_t y = 0; y < height; ++y) {
        // Bottom-up data holds the lowest row first: with height 3, output row 0 comes from stored
        // row 2.
        const std::int32_t source_row = top_down ? y : height - 1 - y;
        const std::uint8_t* row = data + pixel_offset + stride * static_cast<std::uint64_t>(source_row);
        std::uint32_t* target = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t value = 0;
            switch (bits) {
            case 1: {
                // The leftmost pixel is the highest bit: x = 9 reads byte 1, shifted by 6.
                const std::uint32_t index = (row[x / 8] >> (7 - (x % 8))) & 1u;
                value = index < table ? palette[index] : 0xFF000000u;
                break;
            }
            case 4: {
                // Even x takes the high half of the byte, odd x the low half.
                const std::uint32_t index = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0Fu;
                // A table may be shorter than the bit count allows, so a pixel can name a missing
                // entry: index 5 with a table of 2 gives opaque black instead of reading past the
                // palette.
                value = index < table ? palette[index] : 0xFF000000u;
                break;
            }
            case 8: {
                const std::uint32_t index = row[x];
                value = index < table ? palette[index] : 0xFF000000u;
                break;
            }
            case 16: {
                const std::uint32_t v = Get_u16le(row + 2 * static_cast<std::size_t>(x));
                // Red sits in bits 10-14 and the top bit is ignored: 0x7C00 has red 31, widened to
                // 248 | 7 = 255, giving 0xFFFF0000.
                value = opaque(widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31));
                break;
            }
            case 24: {
                const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                value = opaque(p[2], p[1], p[0]);
                break;
            }
            default: {
                const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                value = opaque(p[2], p[1], p[0]);
                break;
            }
            }
            target[x] = value;
        }
    }
    *out = std::move(image);
    return true;
}
