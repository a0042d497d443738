#pragma once
// The byte reader and writer of the script files (SCRIPTS.BIN, the script
// export file and PersistentVars.bin): the shared bounded ones (integers
// little-endian), the reader naming a short read in the files' words.


#include "platform/byte_io.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class ScriptByteReader : public ByteReader {
public:
    ScriptByteReader(const std::uint8_t* data, std::size_t size)
        : ByteReader(data, size, "the file ends inside a record") {}
    explicit ScriptByteReader(std::string_view bytes) : ByteReader(bytes, "the file ends inside a record") {}
};

// Made with the capacity of the file or frame it writes.
using ScriptByteWriter = ByteWriter;
