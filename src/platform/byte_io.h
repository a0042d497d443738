#pragma once
// The one bounded byte reader and writer for file images and wire records
// (integers little-endian unless the name says `be`), and the raw
// load/store of fixed record slots in either order.
//
// The reader never reads past its buffer: a short read sets a sticky failure
// with the offset where it happened and yields 0 (or an empty view). The
// first failure (a short read, or a reason a caller gives through Fail) is
// the one kept, so a log line names where the damage starts. The writer
// appends up to its capacity and fails the same sticky way past it.
// Neither allocates for a length it has not checked. No locking: one owner.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

class ByteReader {
public:
    // `short_read` (a static text) is the reason kept when the data ends
    // inside a read, in the words of the format being read.
    ByteReader(const std::uint8_t* data, std::size_t size, const char* short_read = "the data ends inside a record")
        : data_(data), size_(data ? size : 0), short_read_(short_read) {}
    explicit ByteReader(std::string_view bytes, const char* short_read = "the data ends inside a record")
        : ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), short_read) {}

    std::size_t remaining() const { return failed_ ? 0 : size_ - pos_; }
    std::size_t offset() const { return pos_; }
    bool at_end() const { return pos_ >= size_; }
    bool failed() const { return failed_; }
    const char* reason() const { return reason_; }
    std::size_t failure_offset() const { return failure_offset_; }

    std::uint8_t u8() {
        if (!take(1)) return 0;
        return data_[pos_++];
    }
    std::uint16_t u16le() {
        if (!take(2)) return 0;
        const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint16_t u16be() {
        if (!take(2)) return 0;
        const std::uint16_t v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32le() {
        if (!take(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
        pos_ += 4;
        return v;
    }
    std::uint32_t u32be() {
        if (!take(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_ + i];
        pos_ += 4;
        return v;
    }
    std::int16_t i16le() { return static_cast<std::int16_t>(u16le()); }
    std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }

    // n bytes as a view into the buffer; empty on a short read.
    std::string_view bytes(std::size_t n) {
        if (!take(n)) return {};
        std::string_view v(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return v;
    }
    // n bytes into `target` (when not null); false, with nothing written, on
    // a short read.
    bool copy(void* target, std::size_t n) {
        const std::string_view v = bytes(n);
        if (failed_) return false;
        if (target && n) std::memcpy(target, v.data(), n);
        return true;
    }
    bool skip(std::size_t n) { return copy(nullptr, n); }
    // Gives back the byte just read (a type byte that belongs to what
    // follows).
    void unread_u8() {
        if (!failed_ && pos_ > 0) --pos_;
    }

    // Marks the input damaged at `at` for `why` (a static text). Only the
    // first failure is kept.
    void Fail(const char* why, std::size_t at) {
        if (failed_) return;
        failed_ = true;
        reason_ = why;
        failure_offset_ = at;
    }
    void Fail(const char* why) { Fail(why, pos_); }

private:
    bool take(std::size_t n) {
        if (failed_) return false;
        if (n > size_ - pos_) {
            Fail(short_read_, pos_);
            return false;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const char* short_read_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    const char* reason_ = "";
    std::size_t failure_offset_ = 0;
};

class ByteWriter {
public:
    ByteWriter() = default;
    // At most `capacity` bytes; a write that would pass it writes nothing
    // and fails the writer.
    explicit ByteWriter(std::size_t capacity) : capacity_(capacity) {}

    bool failed() const { return failed_; }
    std::size_t size() const { return out_.size(); }
    const std::string& data() const { return out_; }
    std::string take() { return std::move(out_); }
    void Fail() { failed_ = true; }
    // Drops what was written after `size` (a record that failed midway).
    void truncate(std::size_t size) {
        if (size < out_.size()) out_.resize(size);
    }

    void u8(std::uint32_t v) {
        if (room(1)) out_.push_back(static_cast<char>(v & 0xFF));
    }
    void u16le(std::uint32_t v) {
        if (!room(2)) return;
        out_.push_back(static_cast<char>(v & 0xFF));
        out_.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    void u16be(std::uint32_t v) {
        if (!room(2)) return;
        out_.push_back(static_cast<char>((v >> 8) & 0xFF));
        out_.push_back(static_cast<char>(v & 0xFF));
    }
    void u32le(std::uint32_t v) {
        if (!room(4)) return;
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void u32be(std::uint32_t v) {
        if (!room(4)) return;
        for (int i = 3; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void bytes(std::string_view v) {
        if (room(v.size())) out_.append(v);
    }

private:
    bool room(std::size_t n) {
        if (failed_) return false;
        if (n > capacity_ - out_.size()) {
            failed_ = true;
            return false;
        }
        return true;
    }

    std::size_t capacity_ = std::numeric_limits<std::size_t>::max();
    bool failed_ = false;
    std::string out_;
};

// Fixed slots of a record image whose size the caller has already checked:
// these do no bounds checks of their own.
inline std::uint16_t Get_u16le(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
inline std::uint32_t Get_u32le(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline void Put_u16le(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void Put_u32le(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
// The same in network (big-endian) order, for wire records that use it.
inline std::uint16_t Get_u16be(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }
inline std::uint32_t Get_u32be(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}
inline void Put_u16be(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    at[1] = static_cast<std::uint8_t>(v & 0xFF);
}
inline void Put_u32be(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * (3 - i))) & 0xFF);
}

// Appends to a byte container (std::string, std::vector<std::uint8_t>) that
// grows as it needs.
template <typename Bytes>
void Append_u16le(Bytes& out, std::uint32_t v) {
    using Unit = typename Bytes::value_type;
    out.push_back(static_cast<Unit>(v & 0xFF));
    out.push_back(static_cast<Unit>((v >> 8) & 0xFF));
}
template <typename Bytes>
void Append_u32le(Bytes& out, std::uint32_t v) {
    using Unit = typename Bytes::value_type;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<Unit>((v >> (8 * i)) & 0xFF));
}
