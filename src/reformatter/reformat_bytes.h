#pragma once
// The bounded byte reader and writer of REFORMAT.BIN. All integers are
// little-endian.
//
// The reader never reads past its buffer: a short read sets a sticky failure
// with the offset where it happened and yields 0. The first failure (a short
// read or a reason a caller gives through Fail) is the one kept, so the log
// line names where the damage starts. The writer only appends; REFORMAT.BIN
// files stay small (a few hundred kilobytes for the largest definitions).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ReformatByteReader {
public:
    ReformatByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ReformatByteReader(std::string_view bytes)
        : data_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {}

    std::size_t remaining() const { return failed_ ? 0 : size_ - pos_; }
    std::size_t offset() const { return pos_; }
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
    std::int16_t i16le() { return static_cast<std::int16_t>(u16le()); }
    std::uint32_t u32le() {
        if (!take(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
        pos_ += 4;
        return v;
    }
    // n bytes as a view into the buffer; empty on a short read.
    std::string_view bytes(std::size_t n) {
        if (!take(n)) return {};
        std::string_view v(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return v;
    }
    // A byte string: a 16-bit length n, then n bytes. Refused (failure, empty
    // result) when n is not below `bound`, before anything is taken for it.
    // The text ends at its first 0: a writer's padding byte is the terminator.
    std::string text(std::size_t bound) {
        const std::size_t at = pos_;
        const std::uint16_t n = u16le();
        if (failed_) return {};
        if (n >= bound) {
            Fail("a text is longer than its field", at);
            return {};
        }
        std::string_view v = bytes(n);
        const std::size_t end = v.find('\0');
        return std::string(end == std::string_view::npos ? v : v.substr(0, end));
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
            Fail("the file ends inside a block", pos_);
            return false;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    const char* reason_ = "";
    std::size_t failure_offset_ = 0;
};

class ReformatByteWriter {
public:
    const std::string& data() const { return out_; }
    std::string take() { return std::move(out_); }

    void u8(std::uint32_t v) { out_.push_back(static_cast<char>(v & 0xFF)); }
    void u16le(std::uint32_t v) {
        out_.push_back(static_cast<char>(v & 0xFF));
        out_.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    void u32le(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void bytes(std::string_view v) { out_.append(v); }
    // A byte string as the editor writes it: an odd length is padded to even
    // with one 0 byte, counted in the length. Texts longer than a 16-bit
    // length can say are cut (no field of the file comes near).
    void text(std::string_view v) {
        if (v.size() > 0xFFFE) v = v.substr(0, 0xFFFE);
        const std::size_t n = v.size() + (v.size() & 1);
        u16le(static_cast<std::uint32_t>(n));
        out_.append(v);
        if (v.size() & 1) out_.push_back('\0');
    }

private:
    std::string out_;
};

// A block or item version read from the file: outside low..high it shows the
// "File Error" box that begins with `sentence` (the item that is too new)
// and fails the reader. Defined with the file reader.
bool Check_reformat_version(ReformatByteReader& in, unsigned version, unsigned low, unsigned high,
                            const char* sentence);
