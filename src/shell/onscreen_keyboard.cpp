// The keyboard file reader, its picture loader and the keyboard model.
#include "shell/onscreen_keyboard.h"

#include "foundation/code_page_system.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"
#include "platform/files.h"
#include "platform/seam_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

// Slot i belongs to keyboard i of the last file read and is null where that keyboard has no usable
// picture. A read that fails leaves the earlier list in place.
std::vector<std::unique_ptr<DibImage>> g_phKeyboardPictures;
int g_nKeyboardPictures = 0;
std::u16string g_szKeyboardMessage;
CKeyboardSet* g_pKeyboardSet = nullptr;

namespace {

constexpr DWORD KEYBOARD_LOG_MASK = 0x80;
// BMP file header: "BM", size, two reserved words, pixel offset.
constexpr std::size_t BMP_FILE_HEADER = 14;
constexpr std::size_t BMP_INFO_HEADER = 40;
constexpr std::size_t BMP_COLOURS_AT = BMP_FILE_HEADER + BMP_INFO_HEADER;  // 54
constexpr std::uint32_t BMP_COLOURS_MAX = 256;

void set_message(const char16_t* text) {
    // The text is stored before the hook runs, so a hook that reads the global sees the new
    // message. The hook is optional.
    g_szKeyboardMessage = text;
    if (Keyboard_model_hooks().Message_changed) Keyboard_model_hooks().Message_changed();
}

// 8-bit text of the system's ANSI code page, up to the first 0 inside the field.
std::u16string ansi_field(const std::uint8_t* field, std::size_t size) {
    const std::size_t length = strnlen(reinterpret_cast<const char*>(field), size);
    if (length == 0) return {};
    // Room for two UTF-16 units per byte, then cut to the count the conversion reports. A count of
    // 0 or less gives empty text.
    std::u16string out(length * 2, u'\0');
    const int n = SystemBytesToWide(SystemAnsiCodePage(), reinterpret_cast<const char*>(field),
                                    static_cast<int>(length), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The file's header: format (0 or 1), the keyboard count as the header
// says it and where the offsets start. Byte 0 = 0 with any byte 1 other
// than 2 is a format-1 file of no keyboards.
struct KbbHeader {
    int format = 0;
    int count = 0;
    std::size_t offsets_at = KBB_FORMAT1_HEADER;
    // The header's length with its offset table, which holds one 16-bit offset per keyboard.
    std::size_t size() const { return offsets_at + 2 * static_cast<std::size_t>(count); }
    std::size_t key_size() const { return format ? KBB_KEY2_SIZE : KBB_KEY1_SIZE; }
};

KbbHeader parse_header(const std::uint8_t* data, std::size_t size) {
    KbbHeader h;
    // With fewer than 4 bytes the count stays 0, so nothing after this tries to read an offset
    // table.
    if (size < 4) return h;
    h.count = data[0];
    // A count of 0 in byte 0 marks the second layout, whose real count is in byte 4: bytes 0, 2,
    // x, x, 5 mean five keyboards. Callers test `format` as 0 or 1, not as the number stored in
    // the file.
    if (data[0] == 0 && data[1] == KBB_FORMAT2_NUMBER) {
        h.format = 1;
        h.count = size > 4 ? data[4] : 0;
        h.offsets_at = KBB_FORMAT2_HEADER;
    }
    return h;
}

std::size_t record_offset(const std::uint8_t* image, const KbbHeader& h, int i) {
    // Nothing is checked here: the caller must already hold `h.size()` bytes and keep i below the
    // count. Being 16 bits, an offset can only place a record's start within the first 64 KB.
    return Get_u16le(image + h.offsets_at + 2 * static_cast<std::size_t>(i));
}

// Where keyboard i's optional items begin (the image holds its key records).
std::size_t items_at(const std::uint8_t* image, const KbbHeader& h, int i) {
    const std::size_t offset = record_offset(image, h, i);
    // Byte 20 of a record is its key count, and the items follow the last key directly. The count
    // and the key size of the format therefore decide where they start.
    return offset + KBB_RECORD_HEADER + image[offset + 20] * h.key_size();
}

// Reads `length` bytes at `offset` of the open file; false on a short read.
bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    // `fseek` takes a long, which is 32 bits on some platforms. A larger offset would be changed
    // by the cast and read from the wrong place.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return false;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, length, file) == length;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

std::string ResolveKeyboardPath(const std::string& path, const std::string& install_folder) {
    // An empty path means the default keyboard file. The search ignores case, and an empty result
    // means no such file was found, which ReadKeyboardFile turns into an open error.
    std::string name = path.empty() ? std::string("\\Default.kbb") : path;
    std::string folder = PathFolder(name);
    // "\Default.kbb" and a bare name are files of the install folder, not of
    // the root folder or the working folder.
    if (folder.empty() || folder == "/") folder = install_folder;
    const auto found = FindFileNoCase(folder, PathFileName(name));
    return found ? *found : std::string();
}

// Gives 24 to 27 for an arrow label and 0 for any other. The code may be a single raw byte or
// written out as text.
int KeyboardArrowLabel(const char* label, std::size_t length) {
    if (length == 0) return 0;
    const auto first = static_cast<unsigned char>(label[0]);
    if (first >= 24 && first <= 27) return first;
    // The written form is a backslash and two digits: for "\26" the last digit gives 20 + 6 = 26.
    // Characters after the third are ignored.
    if (first == '\\' && length >= 3 && label[1] == '2' && label[2] >= '4' && label[2] <= '7')
        return 20 + (label[2] - '0');
    return 0;
}

// Checks a whole BMP file held in memory and repacks it as header, colour table and pixel rows
// without gaps, which is the form handed to DecodeDib. Every size is checked against `length`
// before it is copied, and any failure gives null.
std::unique_ptr<DibImage> LoadKeyboardPicture(const std::uint8_t* block, std::size_t length) {
    if (!block || length <= 13 || block[0] != 'B' || block[1] != 'M') return nullptr;
    if (length < BMP_COLOURS_AT) return nullptr;
    // The info header as the decoder takes it: 40 bytes (a longer header's
    // extra fields are not used), its colour table, then the pixel rows
    // from the file header's pixel offset.
    std::uint8_t header[BMP_INFO_HEADER];
    std::memcpy(header, block + BMP_FILE_HEADER, BMP_INFO_HEADER);
    // The copy holds exactly 40 bytes, so the size field must say 40 even if the file's header was
    // longer. Otherwise the decoder would look for the colour table too far on.
    Put_u32le(header, BMP_INFO_HEADER);
    const std::uint16_t bits = Get_u16le(header + 14);
    const std::uint32_t compression = Get_u32le(header + 16);
    if (compression != 0) return nullptr;
    std::uint32_t colours = 0;
    if (bits <= 8) {
        colours = Get_u32le(header + 32);
        // Zero means a full table. A 4-bit picture that gives 0 or 1000 gets 16 colours in both
        // cases. Above 8 bits the count stays 0 and no table is copied.
        if (colours == 0) colours = 1u << bits;
        // A used-colours count beyond the table is damage, not a bigger table.
        colours = std::min(colours, std::min(BMP_COLOURS_MAX, 1u << bits));
    }
    Put_u32le(header + 32, colours);
    const std::size_t table_bytes = static_cast<std::size_t>(colours) * 4;
    if (BMP_COLOURS_AT + table_bytes > length) return nullptr;
    const auto width = static_cast<std::int32_t>(Get_u32le(header + 4));
    const auto height = static_cast<std::int32_t>(Get_u32le(header + 8));
    // A negative height marks rows stored top down, so it is allowed within the same limit. The
    // lower bound also makes the negation below possible for every height that passes.
    if (width <= 0 || width > DIB_SIDE_MAX || height == 0 || height < -DIB_SIDE_MAX || height > DIB_SIDE_MAX)
        return nullptr;
    // The pixel size comes from width and height, never from the header's
    // image-size field, which a damaged file may set to anything.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    const std::uint64_t pixels = stride * static_cast<std::uint64_t>(height < 0 ? -height : height);
    const std::uint64_t pixel_offset = Get_u32le(block + 10);
    // The offset is tested first, so the subtraction cannot wrap round. Adding the two and
    // comparing the sum would need its own overflow check.
    if (pixel_offset > length || pixels > length - pixel_offset) return nullptr;
    std::vector<std::uint8_t> dib(BMP_INFO_HEADER + table_bytes + static_cast<std::size_t>(pixels));
    std::memcpy(dib.data(), header, BMP_INFO_HEADER);
    std::memcpy(dib.data() + BMP_INFO_HEADER, block + BMP_COLOURS_AT, table_bytes);
    std::memcpy(dib.data() + BMP_INFO_HEADER + table_bytes, block + pixel_offset, static_cast<std::size_t>(pixels));
    auto image = std::make_unique<DibImage>();
    std::string error;
    if (!DecodeDib(dib.data(), dib.size(), image.get(), &error)) {
        LogLine(2, KEYBOARD_LOG_MASK, "Keyboard picture not loaded: %s", error.c_str());
        return nullptr;
    }
    return image;
}

// Reads the header, then the part holding the records, then face names and pictures at their own
// file offsets. Damage in the header or a record fails the whole read and sets a message, while a
// bad face or picture only leaves that keyboard without it. `image` is filled last, so a failed
// read leaves the caller's bytes unchanged, but `picture_size` is cleared at once.
bool ReadKeyboardFile(const std::string& path, const std::string& install_folder, std::vector<std::uint8_t>* image,
                      KeyboardSize* picture_size, KeyboardFaceTable* faces) {
    if (picture_size) *picture_size = KeyboardSize{};
    if (!image) return false;
    const std::string resolved = ResolveKeyboardPath(path, install_folder);
    // Any size is opened (only the records and the pictures are read, each
    // within its own limit), but never a FIFO or a device.
    std::string reason;
    std::unique_ptr<std::FILE, FileCloser> file(resolved.empty() ? nullptr : OpenRegularFile(resolved, 0, &reason));
    if (!file) {
        if (!resolved.empty())
            LogLine(3, KEYBOARD_LOG_MASK, "Keyboard file %s not read: %s", resolved.c_str(), reason.c_str());
        set_message(KBB_OPEN_ERROR);
        return false;
    }
    const std::int64_t file_size = FileSize(resolved);
    if (file_size < 0) {
        set_message(KBB_OPEN_ERROR);
        return false;
    }
    const auto total = static_cast<std::uint64_t>(file_size);
    // The header whole: for 255 keyboards it runs past the first 500 bytes.
    std::uint8_t start[KBB_FORMAT2_HEADER + 2 * 255];
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(total, sizeof start));
    // A file shorter than the buffer is read to its end, so a short count here is a real read
    // error and not a small file.
    if (!read_at(file.get(), 0, start, first)) {
        set_message(KBB_READ_ERROR);
        return false;
    }
    const KbbHeader h = parse_header(start, first);
    // A format-2 file cut before its count byte.
    if (first == 4 && start[0] == 0 && start[1] == KBB_FORMAT2_NUMBER) {
        set_message(KBB_READ_ERROR);
        return false;
    }
    // A file of no keyboards is refused by the load; nothing past its
    // header is read.
    std::uint64_t wanted = first;
    if (h.count != 0) {
        wanted = total;
        // `record_offset` does no checking of its own, so the offset table must lie wholly in the
        // bytes already read before the last entry is used.
        if (h.size() > first) {
            set_message(KBB_READ_ERROR);
            return false;
        }
        // The last keyboard's record ends the part that is read whole (its
        // key records and room for four optional items); what lies beyond
        // (pictures, font faces) is read at its offset.
        const std::uint64_t last = record_offset(start, h, h.count - 1);
        std::uint8_t keys = 0;
        // Byte 20 of the last record is its key count. It is read from the file because the record
        // may lie beyond the bytes in `start`.
        if (last + 20 >= total || !read_at(file.get(), last + 20, &keys, 1)) {
            set_message(KBB_READ_ERROR);
            return false;
        }
        // The offset is 16 bits and the key count 8, so the image stays small however large the
        // file is. When the file ends before this point, `wanted` remains the whole file.
        const std::uint64_t end = last + 42 + static_cast<std::uint64_t>(keys) * h.key_size();
        // The offset table is read from the image below, so the image holds
        // it whole even where the last record lies inside it.
        if (end < total) wanted = std::max<std::uint64_t>(end, h.size());
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(wanted));
    } catch (const std::bad_alloc&) {
        set_message(KBB_MEMORY_ERROR);
        return false;
    }
    // Reading starts at byte 0 again, so offsets in the file are also indexes into the image and
    // no adjustment is needed when records are located.
    if (!read_at(file.get(), 0, bytes.data(), bytes.size())) {
        set_message(KBB_READ_ERROR);
        return false;
    }
    // Every keyboard's record with its keys must lie inside the image; the
    // image was sized from the last one only.
    for (int i = 0; i < h.count; ++i) {
        const std::size_t offset = record_offset(bytes.data(), h, i);
        // The order matters: the first test proves that byte 20 of the record is inside the image,
        // and the second then reads it to learn where the keys end.
        if (offset + KBB_RECORD_HEADER > bytes.size() ||
            offset + KBB_RECORD_HEADER + bytes[offset + 20] * h.key_size() > bytes.size()) {
            LogLine(2, KEYBOARD_LOG_MASK, "Keyboard %d of %s lies outside the file", i, resolved.c_str());
            set_message(KBB_READ_ERROR);
            return false;
        }
    }
    // Records beyond the maximum had to pass the check above like the others, but get no face,
    // picture or slot.
    const int used = std::min(h.count, KBB_MAX_KEYBOARDS);
    const std::size_t size = bytes.size();
    // An item is read only where its 5 bytes (and one more) lie inside the image.
    auto item_fits = [size](std::size_t at) { return size >= 6 && at <= size - 6; };

    if (h.format == 1 && faces) {
        for (int i = 0; i < used; ++i) {
            auto& slot = (*faces)[static_cast<std::size_t>(i)];
            std::size_t at = items_at(bytes.data(), h, i);
            // The items come in a fixed order (picture, picture size, face) and each may be
            // absent. The position moves on only past those that are present, so the face is found
            // in every combination.
            if (item_fits(at) && bytes[at] == KBB_ITEM_PICTURE) at += KBB_ITEM_SIZE;
            if (item_fits(at) && bytes[at] == KBB_ITEM_PICTURE_SIZE) at += KBB_ITEM_SIZE;
            if (!item_fits(at) || bytes[at] != KBB_ITEM_FACE) continue;
            const std::uint64_t face_at = Get_u32le(bytes.data() + at + 1);
            std::uint8_t face[KBB_FACE_SIZE] = {};
            // Item offsets count from the start of the file, not of the image, so they are
            // compared with `total`. This test must come before the subtraction on the next line,
            // which would otherwise wrap.
            if (face_at >= total) continue;
            // A face name near the end of the file may be short: with 10 bytes left, 10 are read
            // and the rest of the buffer stays zero.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(KBB_FACE_SIZE, total - face_at));
            if (n < 2 || !read_at(file.get(), face_at, face, n)) continue;
            // The field may be full with no terminator, so the last byte is given up for one.
            face[KBB_FACE_SIZE - 1] = 0;
            const std::u16string wide = ansi_field(face, KBB_FACE_SIZE);
            // Zeroing the slot and copying at most KBB_FACE_SIZE - 1 units keeps it terminated,
            // which Load relies on when it passes the slot on as a plain pointer.
            slot.fill(u'\0');
            std::copy_n(wide.begin(), std::min(wide.size(), KBB_FACE_SIZE - 1), slot.begin());
        }
    }

    // No step after this makes the read fail, so the pictures of the previous file are dropped
    // only once the new records are known to be usable.
    g_phKeyboardPictures.clear();
    g_nKeyboardPictures = 0;
    g_phKeyboardPictures.resize(static_cast<std::size_t>(used));
    g_nKeyboardPictures = used;
    for (int i = 0; i < used; ++i) {
        const std::size_t at = items_at(bytes.data(), h, i);
        if (!item_fits(at) || bytes[at] != KBB_ITEM_PICTURE) continue;
        const std::uint64_t block_at = Get_u32le(bytes.data() + at + 1);
        std::uint8_t length_bytes[4];
        // A picture block starts with its length in 4 bytes. Requiring those 4 bytes here also
        // keeps the later `total - block_at - 4` from wrapping.
        if (block_at >= total || total - block_at < 4 || !read_at(file.get(), block_at, length_bytes, 4)) continue;
        // The block's own length is capped by what the file holds after it.
        const std::uint64_t length = Get_u32le(length_bytes);
        // Both limits are tested before the buffer is allocated, so a damaged length cannot ask
        // for a huge amount of memory.
        if (length > total - block_at - 4 || length > KBB_PICTURE_MAX) {
            LogLine(2, KEYBOARD_LOG_MASK, "Keyboard %d: picture length %lu beyond the file", i,
                    static_cast<unsigned long>(length));
            continue;
        }
        std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
        if (!read_at(file.get(), block_at + 4, block.data(), block.size())) continue;
        g_phKeyboardPictures[static_cast<std::size_t>(i)] = LoadKeyboardPicture(block.data(), block.size());
        // A stored picture size counts only when its picture was decoded. The result is the
        // largest width and the largest height over the keyboards, which may come from different
        // ones.
        if (!g_phKeyboardPictures[static_cast<std::size_t>(i)] || !picture_size) continue;
        const std::size_t next = at + KBB_ITEM_SIZE;
        if (item_fits(next) && bytes[next] == KBB_ITEM_PICTURE_SIZE) {
            picture_size->cx = std::max<int>(picture_size->cx, std::min<int>(Get_u16le(bytes.data() + next + 1), KBB_UNITS_MAX));
            picture_size->cy = std::max<int>(picture_size->cy, std::min<int>(Get_u16le(bytes.data() + next + 3), KBB_UNITS_MAX));
        }
    }
    *image = std::move(bytes);
    return true;
}

// ---- CKeyboard --------------------------------------------------------------

CKeyboard::CKeyboard(const std::uint8_t* record, const char16_t* face, int scale_x, int scale_y, int format)
    : m_nFormat(format), m_nScaleX(scale_x), m_nScaleY(scale_y) {
    // The name is copied, but the key pointers set below point into the record itself. The bytes
    // must outlive this object, and the record with its keys must already be known to lie inside
    // them.
    m_sName = ansi_field(record, KBB_NAME_SIZE);
    m_nKeys = record[20];
    m_nReturn = record[21];
    if (face) {
        for (std::size_t i = 0; i + 1 < KBB_FACE_SIZE && face[i]; ++i) m_szFace[i] = face[i];
    }
    // Just one of the two pointers is set, according to the format, and `key_record` picks it by
    // the same test.
    m_pKeys1 = format == 0 ? record + KBB_RECORD_HEADER : nullptr;
    m_pKeys2 = format != 0 ? record + KBB_RECORD_HEADER : nullptr;
    m_pRects.assign(m_nKeys, KeyRect{});
}

// The one place where a key index is checked. The getters and setters treat its null as a bad
// index, and a valid index here is also valid in `m_pRects`.
const std::uint8_t* CKeyboard::key_record(int i) const {
    if (i < 0 || static_cast<DWORD>(i) >= m_nKeys) return nullptr;
    return m_nFormat == 0 ? m_pKeys1 + static_cast<std::size_t>(i) * KBB_KEY1_SIZE
                          : m_pKeys2 + static_cast<std::size_t>(i) * KBB_KEY2_SIZE;
}

// Fills the unscaled rectangles from the key records and takes the farthest right and bottom edges
// as the natural size. The first format stores left, top, width and height as bytes 12 to 15, the
// other as 16-bit values from byte 12.
int CKeyboard::LayoutKeys(const std::uint8_t*) {
    m_nWidth = 0;
    m_nHeight = 0;
    for (DWORD i = 0; i < m_nKeys; ++i) {
        const std::uint8_t* k = key_record(static_cast<int>(i));
        KeyRect r;
        if (m_nFormat == 0) {
            r.left = k[12];
            r.top = k[13];
            r.right = r.left + k[14];
            r.bottom = r.top + k[15];
        } else {
            r.left = Get_u16le(k + 12);
            r.top = Get_u16le(k + 14);
            r.right = r.left + Get_u16le(k + 16);
            r.bottom = r.top + Get_u16le(k + 18);
        }
        // Each edge is limited after width and height were added, so right is still not less than
        // left. A key wholly beyond the limit shrinks to an empty rectangle at it.
        r.left = std::min<std::int32_t>(r.left, KBB_UNITS_MAX);
        r.top = std::min<std::int32_t>(r.top, KBB_UNITS_MAX);
        r.right = std::min<std::int32_t>(r.right, KBB_UNITS_MAX);
        r.bottom = std::min<std::int32_t>(r.bottom, KBB_UNITS_MAX);
        m_pRects[i] = r;
        m_nWidth = std::max(m_nWidth, static_cast<int>(r.right));
        m_nHeight = std::max(m_nHeight, static_cast<int>(r.bottom));
    }
    return static_cast<int>(m_nKeys);
}

bool CKeyboard::GetKeyLabel(int i, std::string* out) const {
    const std::uint8_t* k = key_record(i);
    if (!k || !out) return false;
    const auto* label = reinterpret_cast<const char*>(k);
    // A label that fills its field has no terminator, so the length is bounded by the field size.
    out->assign(label, strnlen(label, KBB_LABEL_SIZE));
    return true;
}

// The wider rectangle of the second format takes 8 bytes instead of 4, which moves the fields
// after it by 4: the type from 16 to 20, the inverted flag from 17 to 21 and the code from 18 to
// 22.
bool CKeyboard::GetKeyCode(int i, WORD* out) const {
    const std::uint8_t* k = key_record(i);
    if (!k || !out) return false;
    *out = Get_u16le(k + (m_nFormat == 0 ? 18 : 22));
    return true;
}

bool CKeyboard::GetKeyInverted(int i, int* out) const {
    const std::uint8_t* k = key_record(i);
    if (!k || !out) return false;
    *out = k[m_nFormat == 0 ? 17 : 21];
    return true;
}

bool CKeyboard::GetKeyType(int i, BYTE* out) const {
    const std::uint8_t* k = key_record(i);
    if (!k || !out) return false;
    *out = k[m_nFormat == 0 ? 16 : 20];
    return true;
}

// The rectangle is in unscaled units, while GetKeyRect returns scaled ones. Storing back what
// GetKeyRect gave would scale it twice unless the scale is 10. The natural size is not
// recalculated.
bool CKeyboard::SetKeyRect(int i, const KeyRect& rect) {
    if (!key_record(i)) return false;
    m_pRects[static_cast<std::size_t>(i)] = rect;
    return true;
}

namespace {
// Units times a scale in tenths, truncated toward zero, kept in 32 bits.
std::int32_t scaled(std::int64_t units, int scale) {
    // The scale is in tenths, so 10 is natural size and 7 units at 15 give 105 / 10 = 10. The
    // product is formed in 64 bits and limited before it is narrowed.
    const std::int64_t v = units * scale / 10;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

bool CKeyboard::GetKeyRect(int i, KeyRect* out) const {
    if (!key_record(i) || !out) return false;
    const KeyRect& r = m_pRects[static_cast<std::size_t>(i)];
    // Edges are scaled rather than widths, so keys that touch in units also touch in pixels. At
    // scale 15, keys 0-5 and 5-10 become 0-7 and 7-15, one pixel apart in width but without a gap.
    out->left = scaled(r.left, m_nScaleX);
    out->top = scaled(r.top, m_nScaleY);
    out->right = scaled(r.right, m_nScaleX);
    out->bottom = scaled(r.bottom, m_nScaleY);
    return true;
}

KeyboardSize CKeyboard::GetScaledSize() const {
    return KeyboardSize{scaled(m_nWidth, m_nScaleX), scaled(m_nHeight, m_nScaleY)};
}

// Finds one font height for all labels. It starts from nine tenths of the height of key 0, then
// goes through the keys and shrinks the font whenever a label does not fit, never enlarging it
// again.
bool CKeyboard::FitFont(const KeyboardTextMeasure& measure, DWORD charset, KeyboardFont* out) const {
    if (!out) return false;
    *out = KeyboardFont{};
    out->charset = charset;
    out->face = m_szFace;
    KeyRect first;
    // No key 0: no label to fit a font to, and none is chosen.
    if (!GetKeyRect(0, &first)) return true;
    out->height = std::min((first.bottom - first.top) * 9 / 10, KBB_LABEL_HEIGHT_MAX);
    const int dpi = measure.dots_per_inch > 0 ? measure.dots_per_inch : 96;
    // Without a way to measure text the starting height is the answer, and the call still
    // succeeds.
    if (!measure.text_width || out->height <= 0) return true;
    // Shrinking goes by whole points, not pixels: at 96 dots per inch a height of 20 is 15 points,
    // and the first step down to 14 points gives 18.
    int points = out->height * 72 / dpi;
    // Once the size is down to 6 points no further key is looked at, though a single long label
    // can take it as low as 4.
    for (DWORD i = 0; i < m_nKeys && points > 6; ++i) {
        std::string label;
        KeyRect r;
        if (!GetKeyLabel(static_cast<int>(i), &label) || !GetKeyRect(static_cast<int>(i), &r)) break;
        const int room = r.right - r.left - 2;
        if (room <= 0) break;
        const std::u16string wide = ansi_field(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
        while (points > 4 && measure.text_width(out->face, out->height, wide) >= room) {
            --points;
            out->height = points * dpi / 72;
            // At a very low resolution the height can round down to 0, which is no usable font, so
            // the call fails.
            if (out->height <= 0) return false;
        }
    }
    return true;
}

// ---- CKeyboardSet -----------------------------------------------------------

void CKeyboardSet::Clear() {
    // The keyboards hold pointers into the image, so they go before it does. `m_nCapsState` is not
    // reset, and Load uses it to choose the first keyboard.
    m_ppKeyboards.clear();
    m_pImage.clear();
    m_pImage.shrink_to_fit();
    m_nKeyboards = 0;
    m_nWidth = 0;
    m_nHeight = 0;
    m_iCurrent = -1;
}

int CKeyboardSet::Load(const std::string& path, const std::string& install_folder, const KeyboardSize* target) {
    Clear();
    auto faces = std::make_unique<KeyboardFaceTable>();
    for (auto& slot : *faces) slot.fill(u'\0');
    KeyboardSize pictures;
    // The set was cleared first, so a failed read leaves it empty rather than holding the previous
    // file.
    if (!ReadKeyboardFile(path, install_folder, &m_pImage, &pictures, faces.get())) return 0;
    const KbbHeader h = parse_header(m_pImage.data(), m_pImage.size());
    const int count = std::min(h.count, KBB_MAX_KEYBOARDS);
    for (int i = 0; i < count; ++i) {
        // Records are used in place, so `m_pImage` must not be resized or replaced while these
        // keyboards exist.
        const std::uint8_t* record = m_pImage.data() + record_offset(m_pImage.data(), h, i);
        const char16_t* face = (*faces)[static_cast<std::size_t>(i)][0] ? (*faces)[static_cast<std::size_t>(i)].data()
                                                                        : nullptr;
        auto keyboard = std::make_unique<CKeyboard>(record, face, KBB_DEFAULT_SCALE, KBB_DEFAULT_SCALE, h.format);
        keyboard->LayoutKeys(record);
        // `pictures` is the largest size over the whole file, so every keyboard is made at least
        // that large, including those without a picture.
        keyboard->SetNaturalSize(std::max(keyboard->GetNaturalWidth(), pictures.cx),
                                 std::max(keyboard->GetNaturalHeight(), pictures.cy));
        m_nWidth = std::max(m_nWidth, keyboard->GetNaturalWidth());
        m_nHeight = std::max(m_nHeight, keyboard->GetNaturalHeight());
        m_ppKeyboards.push_back(std::move(keyboard));
    }
    m_nKeyboards = count;
    if (count == 0) return 0;
    // Scaling has to wait until here because it divides by the set's natural width and height,
    // which are complete only after the loop.
    if (target) ScaleForSize(target->cx, target->cy);
    FindKeyboardByName(m_nCapsState == 1 ? u"CAPSLOCK" : u"UNSHIFTED");
    return count;
}

CKeyboard* CKeyboardSet::GetKeyboard(int i) const {
    if (i < 0 || i >= m_nKeyboards) return nullptr;
    // The set keeps ownership, so the pointer is valid only until the next Load or Clear.
    return m_ppKeyboards[static_cast<std::size_t>(i)].get();
}

KeyboardSize CKeyboardSet::GetScaledSize() const {
    KeyboardSize size;
    for (const auto& k : m_ppKeyboards) {
        const KeyboardSize s = k->GetScaledSize();
        size.cx = std::max(size.cx, s.cx);
        size.cy = std::max(size.cy, s.cy);
    }
    return size;
}

KeyboardSize CKeyboardSet::SetScale(int scale_x, int scale_y) {
    // Nothing changes and a zero size is returned when both scales are below natural size (10).
    // One of them alone may be below it.
    if (scale_x <= 9 && scale_y <= 9) return KeyboardSize{};
    for (auto& k : m_ppKeyboards) k->SetScale(scale_x, scale_y);
    return GetScaledSize();
}

KeyboardSize CKeyboardSet::ScaleForSize(int width, int height) {
    // Guards the divisions below: a set whose keys are all empty, or an empty set, has no natural
    // size to scale from.
    if (m_nWidth == 0 || m_nHeight == 0) return GetScaledSize();
    // The setting raises the smallest scale in steps of 20. With 1 the minimum is 20, two pixels
    // per unit; with 3 it is 60, unless the screen-fit value is lower, and then that value but not
    // less than 20.
    const int units = pConfig ? pConfig->KeyboardRowHeightUnits : 1;
    const std::int64_t fits_screen = std::min(std::int64_t{KBB_MINIMUM_SCALE_WIDTH_MAX} * 10 / m_nWidth,
                                              std::int64_t{KBB_MINIMUM_SCALE_HEIGHT_MAX} * 10 / m_nHeight);
    const std::int64_t minimum =
        std::min(20 * static_cast<std::int64_t>(units), std::max<std::int64_t>(20, fits_screen));
    // The scale that would fill the requested width: 900 pixels for a set 300 units wide gives 30,
    // three pixels per unit. Each axis is worked out on its own, so the proportions may change.
    const std::int64_t want_x = static_cast<std::int64_t>(width) * 10 / m_nWidth;
    const std::int64_t want_y = static_cast<std::int64_t>(height) * 10 / m_nHeight;
    // A scale beyond what any screen could show is of no use: it would only
    // cost memory and time (a row-height setting of 255 asks for 510 times).
    const std::int64_t limit_x = std::max<std::int64_t>(10, std::int64_t{KBB_PIXELS_MAX} * 10 / m_nWidth);
    const std::int64_t limit_y = std::max<std::int64_t>(10, std::int64_t{KBB_PIXELS_MAX} * 10 / m_nHeight);
    // The upper limit is applied last and so wins over the minimum. It is itself at least 10, so
    // it never pushes a scale below natural size.
    const auto scale_x = static_cast<int>(std::min(std::max(minimum, want_x), limit_x));
    const auto scale_y = static_cast<int>(std::min(std::max(minimum, want_y), limit_y));
    return SetScale(scale_x, scale_y);
}

namespace {
int caps_state_for(const std::u16string& name) {
    // The comparison is exact, including case, and any other name gives 2.
    if (name == u"CAPSLOCK") return 1;
    if (name == u"UNSHIFTED") return 0;
    return 2;
}
}  // namespace

int CKeyboardSet::FindKeyboardByName(const std::u16string& name) {
    if (m_nKeyboards == 0) {
        m_iCurrent = -1;
        return -1;
    }
    // The state follows the name asked for, not the keyboard found. Asking for CAPSLOCK in a file
    // without one selects keyboard 0 with state 1. Among equal names the first is taken.
    m_nCapsState = caps_state_for(name);
    m_iCurrent = 0;
    for (int i = 0; i < m_nKeyboards; ++i) {
        if (m_ppKeyboards[static_cast<std::size_t>(i)]->GetName() == name) {
            m_iCurrent = i;
            break;
        }
    }
    return m_iCurrent;
}

bool CKeyboardSet::SetCurrent(int index) {
    if (m_nKeyboards == 0) {
        m_iCurrent = -1;
        m_nCapsState = 2;
        return false;
    }
    // With a single keyboard any index selects it. Otherwise an index out of range keeps the
    // current keyboard, and the call still returns true.
    if (m_nKeyboards == 1) m_iCurrent = 0;
    else if (index >= 0 && index < m_nKeyboards) m_iCurrent = index;
    if (m_iCurrent < 0) m_iCurrent = 0;
    // Here the state comes from the keyboard actually selected, unlike in FindKeyboardByName.
    m_nCapsState = caps_state_for(m_ppKeyboards[static_cast<std::size_t>(m_iCurrent)]->GetName());
    return true;
}

void ResetKeyboardModel() {
    g_phKeyboardPictures.clear();
    g_nKeyboardPictures = 0;
    // The text is cleared directly rather than through `set_message`, so the message hook is not
    // called. `g_pKeyboardSet` is left as it is.
    g_szKeyboardMessage.clear();
    Keyboard_model_hooks() = {};
}

KeyboardModelHooks& Keyboard_model_hooks() { return Seam_table<KeyboardModelHooks>(); }
