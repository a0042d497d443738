#pragma once
// The bounded byte reader and writer of the script files (SCRIPTS.BIN, the
// script export file and PersistentVars.bin). All integers are little-endian.
//
// The reader never reads past its buffer: a short read sets a sticky failure
// with the offset where it happened and yields 0. The first failure (short
// read or a reason a caller gives through Fail) is the one kept, so the
// message names where the damage starts. The writer refuses to grow past its
// capacity and fails the same sticky way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ScriptByteReader {
public:
    ScriptByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ScriptByteReader(std::string_view bytes)
        : data_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {}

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
    std::uint32_t u32le() {
        if (!take(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
        pos_ += 4;
        return v;
    }
    std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
    // n bytes as a view into the buffer; empty on a short read.
    std::string_view bytes(std::size_t n) {
        if (!take(n)) return {};
        std::string_view v(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return v;
    }
    // Gives back the byte just read (the readers' "push back" of a type byte
    // that belongs to what follows).
    void unread_u8() {
        if (!failed_ && pos_ > 0) --pos_;
    }
    // Marks the input damaged at `at` (the start of the bad item) for `why`
    // (a static text). Only the first failure is kept.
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
            Fail("the file ends inside a record", pos_);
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

class ScriptByteWriter {
public:
    explicit ScriptByteWriter(std::size_t capacity) : capacity_(capacity) {}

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
    void u32le(std::uint32_t v) {
        if (!room(4)) return;
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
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

    std::size_t capacity_;
    bool failed_ = false;
    std::string out_;
};
