// qvlogcfg.txt beside the program: read through the checked open and parsed
// as the program reads it at start-up, without applying it. The log file's
// name stays within its buffer and holds printable ASCII only.
#include "foundation/log.h"
#include "fuzz_input.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFile file(data, size, "qvlogcfg.txt");
    const std::string program = file.folder() + "/kelvara";
    LogSettings current;
    current.file_name = "qvlog.log";
    const LogSettings read = ReadLogConfig(program.c_str(), nullptr, current);
    if (read.file_name.empty() || read.file_name.size() >= 260) __builtin_trap();
    for (const char c : read.file_name) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    }
    return 0;
}
