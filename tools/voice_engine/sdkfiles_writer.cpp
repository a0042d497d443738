// sdkfiles_writer: writes the stand-in voice engine's project-file
// collection (sdkfiles.bin) from files on disk, for tests and fuzz seeds.
//
//   sdkfiles_writer OUT NAME SOURCE [NAME SOURCE]...
//
// Each entry is named NAME and holds SOURCE's bytes, with an eight-byte
// skip block. Exit status 0 written, 1 a source or the output failed, 2 bad
// usage.
#include "devices/voice_sdk_files.h"
#include "platform/files.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 2) % 2 != 0) {
        std::fprintf(stderr, "usage: sdkfiles_writer OUT NAME SOURCE [NAME SOURCE]...\n");
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 2; i + 1 < argc; i += 2) {
        const auto data = ReadFileToString(argv[i + 1]);
        if (!data) {
            std::fprintf(stderr, "sdkfiles_writer: cannot read %s\n", argv[i + 1]);
            return 1;
        }
        entries.emplace_back(argv[i], *data);
    }
    if (!WriteFileAtomic(argv[1], Write_sdk_files(entries, 8))) {
        std::fprintf(stderr, "sdkfiles_writer: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
