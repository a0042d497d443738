// Reading the logo bitmap: the whole file, then the bitmap's own layout
// checked and its pixels handed to the shared decoder.
#include "terminal/diagnostics_files.h"

#include "foundation/log.h"
#include "platform/byte_io.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr DWORD FILES_LOG_LEVEL = 3;
constexpr DWORD FILES_LOG_MASK = 0x100000;  // shell
constexpr std::size_t FILE_HEADER_SIZE = 14;
constexpr std::size_t INFO_HEADER_SIZE = 40;
constexpr std::size_t PIXELS_AFTER_HEADERS = FILE_HEADER_SIZE + INFO_HEADER_SIZE;  // 54
constexpr std::uint32_t MAX_TABLE_COLOURS = 256;

bool refuse(const std::string& path, const char* reason) {
    LogLine(FILES_LOG_LEVEL, FILES_LOG_MASK, "Bitmap %s refused: %s", path.c_str(), reason);
    return false;
}

}  // namespace

bool Read_whole_file(const std::string& path, std::vector<unsigned char>* out) {
    if (!out) return false;
    const std::int64_t size = FileSize(path);
    if (size <= static_cast<std::int64_t>(WHOLE_FILE_MINIMUM)) return false;
    if (size > static_cast<std::int64_t>(WHOLE_FILE_MAXIMUM)) return refuse(path, "file larger than 16 MiB");
    // Read one byte past the cap: a file that grew meanwhile is still refused.
    std::optional<std::string> bytes = ReadFileToString(path, WHOLE_FILE_MAXIMUM + 1);
    if (!bytes || bytes->size() <= WHOLE_FILE_MINIMUM) return false;
    if (bytes->size() > WHOLE_FILE_MAXIMUM) return refuse(path, "file larger than 16 MiB");
    out->assign(bytes->begin(), bytes->end());
    return true;
}

bool Load_bitmap_file(const std::string& path, DibImage* out) {
    if (!out) return false;
    std::vector<unsigned char> file;
    if (!Read_whole_file(path, &file)) return false;
    std::string reason;
    if (!Decode_bitmap_file(file.data(), file.size(), out, &reason)) return refuse(path, reason.c_str());
    return true;
}

bool Decode_bitmap_file(const unsigned char* data, std::size_t size, DibImage* out, std::string* reason) {
    const auto fail = [reason](const char* text) {
        if (reason) *reason = text;
        return false;
    };
    if (!data || !out) return fail("no file");
    if (size < PIXELS_AFTER_HEADERS || data[0] != 'B' || data[1] != 'M') return fail("not a bitmap");
    const unsigned char* info = data + FILE_HEADER_SIZE;
    const auto width = static_cast<std::int32_t>(Get_u32le(info + 4));
    const auto height = static_cast<std::int32_t>(Get_u32le(info + 8));
    const std::uint16_t bits = Get_u16le(info + 14);
    const std::uint32_t compression = Get_u32le(info + 16);
    std::uint64_t image_size = Get_u32le(info + 20);
    const std::uint32_t colours_used = Get_u32le(info + 32);
    if (compression != 0) return fail("compressed");
    if (width <= 0 || width > DIB_SIDE_MAX || height == 0 || height < -DIB_SIDE_MAX || height > DIB_SIDE_MAX)
        return fail("size out of range");

    std::uint32_t colours = colours_used;
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    std::size_t pixel_offset = PIXELS_AFTER_HEADERS;
    std::uint32_t table = 0;
    if (colours >= 1 && colours <= MAX_TABLE_COLOURS) {
        table = colours;
        pixel_offset += 4u * colours;
    }
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
    // An image-size field of 0 gets the row size of 24-bit pixels, as the
    // format's writers assume; a picture of fewer bits per pixel holds less
    // than that, so no more than its own size is taken.
    if (image_size == 0) image_size = rows * ((3u * static_cast<std::uint64_t>(width) + 3u) & ~std::uint64_t{3});
    const std::uint64_t own_size = rows * (((static_cast<std::uint64_t>(width) * bits + 31u) / 32u) * 4u);
    const std::uint64_t copy = std::min(image_size, own_size);
    if (pixel_offset > size || copy > size - pixel_offset)
        return fail("pixel data shorter than the picture");

    // The decoder's layout: the info header (told it is 40 bytes long), the
    // colour table, the pixels.
    std::vector<std::uint8_t> dib(INFO_HEADER_SIZE + 4u * table + copy);
    std::memcpy(dib.data(), info, INFO_HEADER_SIZE);
    dib[0] = static_cast<std::uint8_t>(INFO_HEADER_SIZE);
    dib[1] = dib[2] = dib[3] = 0;
    if (table) std::memcpy(dib.data() + INFO_HEADER_SIZE, data + PIXELS_AFTER_HEADERS, 4u * table);
    std::memcpy(dib.data() + INFO_HEADER_SIZE + 4u * table, data + pixel_offset, copy);
    std::string error;
    if (!DecodeDib(dib.data(), dib.size(), out, &error)) {
        if (reason) *reason = error;
        return false;
    }
    return true;
}
