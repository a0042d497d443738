#pragma once
// A writer for the byte images of records that a session-monitor console
// receives as dumps: each field little-endian at its natural alignment in a
// 32-bit layout (a pointer slot is 4 bytes), the image then padded with
// zeros to, or cut at, the record's fixed size. Pointer slots carry no
// address of ours: they are written as 0, or as an offset where the dump
// says so. Used by the emulations and the connection layer; no state.

#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class RecordImage {
public:
    explicit RecordImage(std::size_t size) : m_size(size) { m_bytes.reserve(size); }

    void u8(std::uint32_t value) { m_bytes.push_back(BYTE(value)); }
    void u16(std::uint32_t value) {
        align(2);
        u8(value);
        u8(value >> 8);
    }
    void u32(std::uint32_t value) {
        align(4);
        u8(value);
        u8(value >> 8);
        u8(value >> 16);
        u8(value >> 24);
    }
    // A pointer slot: 4 bytes at 4-byte alignment, 0 unless an offset is
    // given.
    void pointer(std::uint32_t offset = 0) { u32(offset); }
    void bytes(const void* data, std::size_t length) {
        const BYTE* p = static_cast<const BYTE*>(data);
        m_bytes.insert(m_bytes.end(), p, p + length);
    }
    void align(std::size_t unit) {
        while (m_bytes.size() % unit) m_bytes.push_back(0);
    }
    // Where the next field goes.
    std::size_t offset() const { return m_bytes.size(); }
    // The finished image, exactly the record's size.
    std::vector<BYTE> take() {
        m_bytes.resize(m_size, 0);
        return std::move(m_bytes);
    }

private:
    std::size_t m_size;
    std::vector<BYTE> m_bytes;
};
