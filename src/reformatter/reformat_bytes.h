#pragma once
// The byte reader and writer of REFORMAT.BIN: the shared bounded ones
// (integers little-endian) with the file's own text form. The writer has no
// capacity: REFORMAT.BIN files stay small (a few hundred kilobytes for the
// largest definitions).


#include "platform/byte_io.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ReformatByteReader : public ByteReader {
public:
    ReformatByteReader(const std::uint8_t* data, std::size_t size)
        : ByteReader(data, size, "the file ends inside a block") {}
    explicit ReformatByteReader(std::string_view bytes) : ByteReader(bytes, "the file ends inside a block") {}

    // A byte string: a 16-bit length n, then n bytes. Refused (failure, empty
    // result) when n is not below `bound`, before anything is taken for it.
    // The text ends at its first 0: a writer's padding byte is the terminator.
    std::string text(std::size_t bound) {
        const std::size_t at = offset();
        const std::uint16_t n = u16le();
        if (failed()) return {};
        if (n >= bound) {
            Fail("a text is longer than its field", at);
            return {};
        }
        std::string_view v = bytes(n);
        const std::size_t end = v.find('\0');
        return std::string(end == std::string_view::npos ? v : v.substr(0, end));
    }
};

class ReformatByteWriter : public ByteWriter {
public:
    // A byte string as the editor writes it: an odd length is padded to even
    // with one 0 byte, counted in the length. Texts longer than a 16-bit
    // length can say are cut (no field of the file comes near).
    void text(std::string_view v) {
        if (v.size() > 0xFFFE) v = v.substr(0, 0xFFFE);
        const std::size_t n = v.size() + (v.size() & 1);
        u16le(static_cast<std::uint32_t>(n));
        bytes(v);
        if (v.size() & 1) u8(0);
    }
};

// A block or item version read from the file: outside low..high it shows the
// "File Error" box that begins with `sentence` (the item that is too new)
// and fails the reader. Defined with the file reader.
bool Check_reformat_version(ReformatByteReader& in, unsigned version, unsigned low, unsigned high,
                            const char* sentence);
