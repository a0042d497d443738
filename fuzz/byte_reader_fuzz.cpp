// The shared bounded byte reader, driven by its own input: each step takes
// one byte that picks a read (every width and byte order, a run of bytes, a
// skip, a give-back), then the read itself from what follows. Every byte
// the reader hands out is written again through the writer, so the writer's
// output must equal the part of the input read so far (what the reader
// reads, the writer writes), and a failed reader must stay failed and yield
// 0 and nothing.
#include "platform/byte_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size, "the input ends inside a read");
    ByteWriter mirror;
    while (!in.at_end()) {
        const std::uint8_t op = in.u8();
        mirror.u8(op);
        const std::size_t before = in.offset();
        switch (op % 8) {
        case 0: mirror.u8(in.u8()); break;
        case 1: mirror.u16le(in.u16le()); break;
        case 2: mirror.u16be(in.u16be()); break;
        case 3: mirror.u32le(in.u32le()); break;
        case 4: mirror.u32be(in.u32be()); break;
        case 5: mirror.bytes(in.bytes(op >> 3)); break;
        case 6: {
            const std::string_view skipped(reinterpret_cast<const char*>(data) + before,
                                           std::min<std::size_t>(op >> 3, size - before));
            if (in.skip(op >> 3)) mirror.bytes(skipped);
            break;
        }
        default:
            // The op byte is given back and reads the same again.
            in.unread_u8();
            if (in.offset() != before - 1 || in.u8() != op) __builtin_trap();
            break;
        }
        if (in.failed()) {
            // Nothing of the refused read was taken, and nothing more is read.
            if (in.offset() != before || in.failure_offset() != before || in.remaining() != 0) __builtin_trap();
            if (in.u8() != 0 || in.u32le() != 0 || !in.bytes(1).empty()) __builtin_trap();
            if (in.offset() != before) __builtin_trap();
            break;
        }
        if (in.offset() > size) __builtin_trap();
    }
    // Every byte read was written again, in the same order and widths.
    const std::string_view read(reinterpret_cast<const char*>(data), in.offset());
    if (in.failed()) {
        // The refused read left its 0 (or nothing) in the writer after the
        // op byte: compare up to the op byte.
        if (std::string_view(mirror.data()).substr(0, in.offset()) != read) __builtin_trap();
    } else if (mirror.data() != read) {
        __builtin_trap();
    }
    return 0;
}
