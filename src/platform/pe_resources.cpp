// PE resource directory reader: DOS header -> PE header -> the resource data
// directory -> the section that holds it -> three directory levels (type,
// name, language) -> the data entry. Each offset is checked before use.
#include "platform/pe_resources.h"

#include "platform/files.h"

#include <cerrno>
#include <optional>
#include <string>

namespace {

// Resource files we read are small; a bigger file is refused unread.
constexpr std::size_t MAX_PE_BYTES = 64u * 1024 * 1024;
// Position in the optional header's table of data directories, where each entry takes eight bytes:
// an RVA, then a size.
constexpr std::uint32_t RESOURCE_DIRECTORY_INDEX = 2;
// Set in an entry's target when it leads to another directory; clear when it leads to a data
// entry. The other 31 bits are an offset from the resource root.
constexpr std::uint32_t SUBDIRECTORY_FLAG = 0x80000000u;
constexpr std::uint32_t NAMED_ENTRY_FLAG = 0x80000000u;

// Reads at offsets the image's own tables give, in any order; a read out
// of range fails the reader but, unlike the forward ByteReader, leaves reads
// at other offsets working.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Written as a subtraction after the first test so that a huge offset or length cannot wrap
    // round and pass.
    bool Has(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }
    std::uint16_t U16(std::size_t offset) {
        if (!Has(offset, 2)) return fail16();
        // Little-endian whatever the host: the bytes 4D 5A give 0x5A4D.
        return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    std::uint32_t U32(std::size_t offset) {
        // All four bytes are checked first, so a value straddling the end yields 0 rather than
        // half a number.
        if (!Has(offset, 4)) return fail16();
        return static_cast<std::uint32_t>(U16(offset)) | static_cast<std::uint32_t>(U16(offset + 2)) << 16;
    }
    // Sticky: one bad read keeps this true. A returned 0 may be real data, so callers ask here
    // before relying on it.
    bool failed() const { return failed_; }

private:
    std::uint16_t fail16() {
        failed_ = true;
        return 0;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    bool failed_ = false;
};

struct Section {
    std::uint32_t virtual_address;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

// Always returns false, so a caller can set the reason and leave in one statement; a null `error`
// drops the reason.
bool refuse(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// ASCII letters only, independent of locale; other characters must match exactly.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

// Walks from the headers to the resource's bytes and copies them into `out`, which is written only
// on success. A plain `return false` means not found; `refuse` means the image is damaged.
bool FindPeResourceInImage(const std::uint8_t* data, std::size_t size, const std::u16string& type,
                           const std::u16string& name, std::vector<std::uint8_t>* out, std::string* error) {
    if (error) error->clear();
    Reader r(data, size);
    if (!data || r.U16(0) != 0x5A4D /*MZ*/) return refuse(error, "not a PE file");
    const std::size_t pe = r.U32(0x3C);
    // 24 bytes are the four-byte signature and the 20-byte file header, so the two header reads
    // below cannot fail.
    if (r.failed() || !r.Has(pe, 24) || r.U32(pe) != 0x00004550u /*PE\0\0*/) return refuse(error, "PE header past the end of the file");
    const unsigned section_count = r.U16(pe + 6);
    const std::size_t optional_size = r.U16(pe + 20);
    const std::size_t optional = pe + 24;
    const std::uint16_t magic = r.U16(optional);
    std::size_t directories = 0, count_at = 0;
    // The 32-bit and 64-bit optional headers differ in length before the directory table; in both,
    // the entry count is the four bytes just ahead of it.
    if (magic == 0x10B) {
        count_at = optional + 92;
        directories = optional + 96;
    } else if (magic == 0x20B) {
        count_at = optional + 108;
        directories = optional + 112;
    } else {
        return refuse(error, "unknown optional header");
    }
    const std::uint32_t directory_count = r.U32(count_at);
    if (r.failed()) return refuse(error, "optional header past the end of the file");
    // The count alone is not enough: the third entry must also end inside the declared optional
    // header. With a 32-bit header of 224 bytes it ends at 96 + 24 = 120, which fits.
    if (directory_count <= RESOURCE_DIRECTORY_INDEX || directories + 8 * (RESOURCE_DIRECTORY_INDEX + 1) > optional + optional_size)
        return false;  // no resource directory
    const std::uint32_t resource_rva = r.U32(directories + 8 * RESOURCE_DIRECTORY_INDEX);
    if (r.failed()) return refuse(error, "data directory past the end of the file");
    if (resource_rva == 0) return false;

    // The section table follows the optional header.
    const std::size_t sections = optional + optional_size;
    if (!r.Has(sections, static_cast<std::size_t>(section_count) * 40)) return refuse(error, "section table past the end of the file");
    // A file cut short anywhere in its sections is damaged, even where the
    // resource asked for would still be whole.
    for (unsigned i = 0; i < section_count; ++i) {
        const std::size_t s = sections + 40 * static_cast<std::size_t>(i);
        // Added in 64 bits, since two large 32-bit fields could wrap to a small end and pass.
        const std::uint64_t end = static_cast<std::uint64_t>(r.U32(s + 20)) + r.U32(s + 16);
        if (end > size) return refuse(error, "section past the end of the file");
    }
    // Turns an RVA into a file offset for `length` bytes lying in one section. With a section at
    // RVA 0x4000 and raw offset 0x1200, RVA 0x4090 becomes 0x1290.
    auto to_offset = [&](std::uint32_t rva, std::size_t length, std::size_t* offset) {
        for (unsigned i = 0; i < section_count; ++i) {
            const std::size_t s = sections + 40 * static_cast<std::size_t>(i);
            // The initialisers follow the struct's order, not the file's, where the virtual size
            // (8) precedes the virtual address (12).
            const Section sec{r.U32(s + 12), r.U32(s + 8), r.U32(s + 16), r.U32(s + 20)};
            const std::uint32_t extent = sec.raw_size;
            // The lower bound is tested first, as the unsigned subtraction would wrap for an RVA
            // below the section.
            if (rva < sec.virtual_address || rva - sec.virtual_address >= extent) continue;
            const std::uint64_t within = rva - sec.virtual_address;
            if (within + length > extent) return false;
            const std::uint64_t at = sec.raw_offset + within;
            if (at > size || length > size - at) return false;
            *offset = static_cast<std::size_t>(at);
            return true;
        }
        return false;
    };
    std::size_t root = 0;
    if (!to_offset(resource_rva, 16, &root)) return refuse(error, "resource directory offset past the end of the file");

    // An entry's name: a string (length, then UTF-16) at an offset from the root.
    auto name_matches = [&](std::uint32_t field, const std::u16string& wanted) {
        // "#2" names a numbered entry (the bitmap type is number 2).
        if (wanted.size() > 1 && wanted.size() <= 6 && wanted[0] == u'#') {
            // At most five digits get here, so the number cannot overflow.
            std::uint32_t number = 0;
            for (std::size_t i = 1; i < wanted.size(); ++i) {
                if (wanted[i] < u'0' || wanted[i] > u'9') return false;
                number = number * 10 + (wanted[i] - u'0');
            }
            return !(field & NAMED_ENTRY_FLAG) && field == number;
        }
        // A numbered entry never matches a text name.
        if (!(field & NAMED_ENTRY_FLAG)) return false;
        const std::size_t at = root + (field & ~NAMED_ENTRY_FLAG);
        const std::size_t length = r.U16(at);
        // The length counts UTF-16 units, hence the doubling for bytes.
        if (r.failed() || !r.Has(at + 2, 2 * length) || length != wanted.size()) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (upper(static_cast<char16_t>(r.U16(at + 2 + 2 * i))) != upper(wanted[i])) return false;
        return true;
    };
    // Finds the entry of a directory (by name, or the first when `wanted` is null).
    auto find_entry = [&](std::size_t directory, const std::u16string* wanted, std::uint32_t* target) -> int {
        // Returns 1 when found, 0 when no entry matches and -1 when the directory runs past the
        // image; `target` is set only with 1.
        if (!r.Has(directory, 16)) return -1;
        // Named and numbered entries are counted separately but stored as one run.
        const std::size_t entries = static_cast<std::size_t>(r.U16(directory + 12)) + r.U16(directory + 14);
        if (!r.Has(directory + 16, entries * 8)) return -1;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t e = directory + 16 + 8 * i;
            if (!wanted || name_matches(r.U32(e), *wanted)) {
                *target = r.U32(e + 4);
                return 1;
            }
        }
        return 0;
    };
    std::uint32_t target = 0;
    std::size_t directory = root;
    // The null key takes the first language listed.
    const std::u16string* keys[3] = {&type, &name, nullptr};
    // The fixed three levels also bound the walk when offsets point back to an earlier directory.
    for (int level = 0; level < 3; ++level) {
        const int found = find_entry(directory, keys[level], &target);
        if (found < 0) return refuse(error, "resource directory past the end of the file");
        if (found == 0) return false;
        const bool is_directory = (target & SUBDIRECTORY_FLAG) != 0;
        // The first two levels must lead to directories and the third to a data entry.
        if (is_directory != (level < 2)) return refuse(error, "resource directory malformed");
        // Offsets count from the root, not from the directory holding the entry.
        if (level < 2) directory = root + (target & ~SUBDIRECTORY_FLAG);
    }
    // The flag is known to be clear here, so `target` needs no mask.
    const std::size_t entry = root + target;
    if (!r.Has(entry, 16)) return refuse(error, "resource data entry past the end of the file");
    // Unlike the directory offsets, this is an RVA and must go through the section table.
    const std::uint32_t data_rva = r.U32(entry);
    const std::uint32_t data_size = r.U32(entry + 4);
    std::size_t data_offset = 0;
    if (!to_offset(data_rva, data_size, &data_offset)) return refuse(error, "resource data past the end of the file");
    out->assign(data + data_offset, data + data_offset + data_size);
    return true;
}

bool FindPeResource(const std::string& path, const std::u16string& type, const std::u16string& name,
                    std::vector<std::uint8_t>* out, std::string* error) {
    if (error) error->clear();
    std::string reason;
    const std::optional<std::string> file = ReadRegularFile(path, MAX_PE_BYTES, &reason);
    if (!file) {
        // Leaves `error` empty, so a missing file looks to the caller like a missing resource;
        // other read failures give a reason.
        if (LastFileError() == ENOENT) return false;  // no resource file: nothing to find
        // The joined text lives until the statement ends, by which time `refuse` has copied it.
        return refuse(error, ("resource file " + path + " not read: " + reason).c_str());
    }
    const std::vector<std::uint8_t> bytes(file->begin(), file->end());
    return FindPeResourceInImage(bytes.data(), bytes.size(), type, name, out, error);
}
