// emulate.msg: loaded from a file, then every kind of lookup on it.
#include "foundation/message_catalogue.h"
#include "fuzz_input.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        const fuzz::ScratchFile file(data, size, "emulate.msg");
        LoadMessageFileFromPath(file.path());
    }
    char output[MESSAGE_BUFFER_SIZE];
    // Steps of 7 sample groups 0 to 98, and the indexes cover both ends of a byte's range.
    for (int group = 0; group < 101; group += 7) {
        for (int index : {0, 1, 2, 17, 254, 255}) {
            GetMessageText(group, index, output, 0, MESSAGE_TRIM, sizeof output);
            // The text must be terminated inside the buffer size the call was given.
            if (std::memchr(output, 0, sizeof output) == nullptr) __builtin_trap();
            GetMessageText(group, index, output, 300, 0, 16);
            LookupMessage(group, index, 80, 0);
        }
    }
    // Drops this input's catalogue, so the next run in the same process starts without it.
    FreeMessageFile();
    return 0;
}
