// reformat_writer: turns a symbolic reformatter source (reformat_source.h)
// into REFORMAT.BIN, for fixtures and for trying definitions by hand.
//
//   reformat_writer SOURCE OUTPUT
#include "reformat_source.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reformat_writer SOURCE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "reformat_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream source;
    source << in.rdbuf();
    std::string bytes, error;
    if (!Build_reformat_file(source.str(), &bytes, &error)) {
        std::fprintf(stderr, "reformat_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "reformat_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
