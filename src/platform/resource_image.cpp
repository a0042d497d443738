// The layout checked here is that of `rcc -binary` output (versions 1-3):
//   header  "qres", version, tree offset, data offset, names offset (each a
//           32-bit big-endian word), and from version 3 a word of flags;
//   tree    nodes of 14 bytes (22 from version 2, with a modification time):
//           name offset (4), flags (2), then for a directory the child count
//           (4) and the index of its first child (4), for a file country (2),
//           language (2) and the offset of its data (4);
//   names   length in UTF-16 units (2), hash (4), the UTF-16 text;
//   data    length (4) and the bytes; a zlib entry starts with its unpacked
//           length (4), a zstd entry is one zstd frame.
#include "platform/byte_io.h"
#include "platform/resource_image.h"

#include <vector>

namespace {

constexpr std::uint16_t NODE_COMPRESSED = 0x01;
constexpr std::uint16_t NODE_DIRECTORY = 0x02;
constexpr std::uint16_t NODE_COMPRESSED_ZSTD = 0x04;
constexpr std::uint32_t FILE_FLAGS_KNOWN = NODE_COMPRESSED | NODE_COMPRESSED_ZSTD;
constexpr std::uint32_t ZSTD_MAGIC = 0xFD2FB528;  // little-endian on disk

// Reads at absolute positions; every read is checked against the size.
class Image {
public:
    Image(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool has(std::uint64_t at, std::uint64_t count) const { return at <= size_ && count <= size_ - at; }
    std::uint32_t u32be(std::uint64_t at) const {
        if (!has(at, 4)) return 0;
        const std::uint8_t* p = data_ + at;
        return Get_u32be(p);
    }
    std::uint16_t u16be(std::uint64_t at) const {
        if (!has(at, 2)) return 0;
        return Get_u16be(data_ + at);
    }
    std::uint8_t u8(std::uint64_t at) const { return has(at, 1) ? data_[at] : 0; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

bool fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// The unpacked size a zstd frame declares, or -1 when it declares none.
std::int64_t zstd_content_size(const Image& image, std::uint64_t at, std::uint32_t length) {
    if (length < 5 || !image.has(at, length)) return -1;
    const std::uint32_t magic = image.u8(at) | (image.u8(at + 1) << 8) | (image.u8(at + 2) << 16) |
                                (std::uint32_t{image.u8(at + 3)} << 24);
    if (magic != ZSTD_MAGIC) return -1;
    const std::uint8_t descriptor = image.u8(at + 4);
    const int fcs_flag = descriptor >> 6;
    const bool single_segment = (descriptor >> 5) & 1;
    static const int DICTIONARY_ID_BYTES[] = {0, 1, 2, 4};
    static const int CONTENT_SIZE_BYTES[] = {0, 2, 4, 8};
    const int fcs_bytes = fcs_flag == 0 ? (single_segment ? 1 : 0) : CONTENT_SIZE_BYTES[fcs_flag];
    if (fcs_bytes == 0) return -1;
    const std::uint64_t field = at + 5 + (single_segment ? 0 : 1) + DICTIONARY_ID_BYTES[descriptor & 3];
    if (field + fcs_bytes > at + length) return -1;
    std::uint64_t value = 0;
    for (int i = fcs_bytes - 1; i >= 0; --i) value = (value << 8) | image.u8(field + static_cast<unsigned>(i));
    if (fcs_bytes == 2) value += 256;
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(value);
}

// A name that is one path element: not empty, "." or "..", without a slash.
// Anything else makes a folder its own child as a path ("x//", "x/."), and
// walking the module would never end.
bool usable_name(const Image& image, std::uint64_t text, std::uint16_t length) {
    if (length == 0) return false;
    bool all_dots = length <= 2;
    for (std::uint16_t i = 0; i < length; ++i) {
        const std::uint16_t c = image.u16be(text + 2u * i);
        if (c == u'/' || c == u'\\' || c == 0) return false;
        if (c != u'.') all_dots = false;
    }
    return !all_dots;
}

}  // namespace

bool CheckResourceImage(const std::uint8_t* data, std::size_t size, std::string* reason) {
    const Image image(data, data ? size : 0);
    // Qt reads five header words whatever the version.
    if (!image.has(0, 20)) return fail(reason, "shorter than a header");
    if (image.u8(0) != 'q' || image.u8(1) != 'r' || image.u8(2) != 'e' || image.u8(3) != 's')
        return fail(reason, "no resource signature");
    const std::uint32_t version = image.u32be(4);
    if (version < 1 || version > 3) return fail(reason, "unknown version " + std::to_string(version));
    const std::uint64_t tree = image.u32be(8);
    const std::uint64_t payloads = image.u32be(12);
    const std::uint64_t names = image.u32be(16);
    if (version >= 3) {
        if (!image.has(20, 4)) return fail(reason, "shorter than a header");
        if (image.u32be(20) & ~FILE_FLAGS_KNOWN) return fail(reason, "unknown file flags");
    }
    if (tree >= image.size() || payloads >= image.size() || names >= image.size())
        return fail(reason, "a header offset lies past the end");

    const std::uint64_t node_size = version >= 2 ? 22 : 14;
    const std::uint64_t node_room = (image.size() - tree) / node_size;
    const std::uint64_t node_count = node_room < RESOURCE_IMAGE_MAX_NODES ? node_room : RESOURCE_IMAGE_MAX_NODES;
    if (node_count == 0) return fail(reason, "no root node");
    // Nodes past the limit count as lying outside the file.
    if (!(image.u16be(tree + 4) & NODE_DIRECTORY)) return fail(reason, "the root is not a folder");

    std::vector<bool> seen(node_count, false);
    struct Pending {
        std::uint32_t node;
        int depth;  // folders above it
    };
    std::vector<Pending> pending{{0, 0}};
    seen[0] = true;
    while (!pending.empty()) {
        const std::uint32_t node = pending.back().node;
        const int depth = pending.back().depth;
        pending.pop_back();
        const std::uint64_t at = tree + node * node_size;
        const std::uint16_t flags = image.u16be(at + 4);
        if (flags & ~(NODE_COMPRESSED | NODE_DIRECTORY | NODE_COMPRESSED_ZSTD))
            return fail(reason, "node " + std::to_string(node) + " has unknown flags");
        if (node != 0) {
            const std::uint64_t name = names + image.u32be(at);
            if (!image.has(name, 6) || !image.has(name + 6, std::uint64_t{image.u16be(name)} * 2))
                return fail(reason, "the name of node " + std::to_string(node) + " lies past the end");
            if (!usable_name(image, name + 6, image.u16be(name)))
                return fail(reason, "node " + std::to_string(node) + " has an empty name, \".\", \"..\" or a slash");
        }
        if (flags & NODE_DIRECTORY) {
            const std::uint64_t count = image.u32be(at + 6);
            const std::uint64_t first = image.u32be(at + 10);
            if (first + count > node_count)
                return fail(reason, "the children of node " + std::to_string(node) + " lie past the end");
            if (count > 0 && depth >= RESOURCE_IMAGE_MAX_DEPTH)
                return fail(reason, "folders nested deeper than " + std::to_string(RESOURCE_IMAGE_MAX_DEPTH));
            for (std::uint64_t child = first; child < first + count; ++child) {
                if (seen[child]) return fail(reason, "node " + std::to_string(child) + " is reached twice");
                seen[child] = true;
                pending.push_back({static_cast<std::uint32_t>(child), depth + 1});
            }
            continue;
        }
        const std::uint64_t entry = payloads + image.u32be(at + 10);
        if (!image.has(entry, 4)) return fail(reason, "the data of node " + std::to_string(node) + " lie past the end");
        const std::uint32_t length = image.u32be(entry);
        if (!image.has(entry + 4, length))
            return fail(reason, "the data of node " + std::to_string(node) + " run past the end");
        if (flags & NODE_COMPRESSED_ZSTD) {
            const std::int64_t unpacked = zstd_content_size(image, entry + 4, length);
            if (unpacked < 0 || unpacked > RESOURCE_IMAGE_MAX_UNPACKED)
                return fail(reason, "node " + std::to_string(node) + " does not unpack to a size we accept");
        } else if (flags & NODE_COMPRESSED) {
            if (length < 4 || image.u32be(entry + 4) > RESOURCE_IMAGE_MAX_UNPACKED)
                return fail(reason, "node " + std::to_string(node) + " does not unpack to a size we accept");
        }
    }
    return true;
}
