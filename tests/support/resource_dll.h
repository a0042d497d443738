/*
 * Makes bitmaps in memory, saves them as files and runs the MinGW resource compiler and linker
 * over them to get a DLL that holds nothing but those bitmaps. make_dib produces header, palette
 * and pixels, bmp_file puts the file header in front, and a generated buttons.rc names each file
 * for windres, whose object file ld then links. Both builders leave their intermediate files in
 * the given folder, next to RESOURCE.BIN. A picture depends only on its seed, depth and size, so a
 * test can call make_dib again to get the bytes it expects.
 */
#pragma once
// Resource-only DLLs for tests, built with the cross binutils
// (binutils-mingw-w64-x86-64) from pictures made here: fixed-seed random
// pixels of a given bit count, written as .bmp files and compiled into a PE
// file as the resource editor's RESOURCE.BIN is.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// Little-endian whatever the host's byte order, as BMP fields need: 0x0000002A is appended as 2A
// 00 00 00.
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The caller must make sure that at + 3 lies inside the buffer, since nothing is checked here.
    // The top byte is widened before the shift because a byte of 0x80 or more moved up by 24 bits
    // does not fit a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bottom-up picture of fixed-seed random pixels (and palette).
inline std::vector<std::uint8_t> make_dib(int bits, int width, int height, unsigned seed) {
    // The standard fixes mt19937's output sequence, so a seed gives the same picture with any
    // library. The palette is drawn before the pixels; changing that order changes every paletted
    // picture.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> b;
    const std::uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    // Rows are padded to whole 32-bit words. A 24-bit row of 7 pixels has 168 bits: (168 + 31) /
    // 32 = 6 words, so 24 bytes, of which 21 are pixels.
    const std::uint32_t stride = ((static_cast<std::uint32_t>(width) * bits + 31) / 32) * 4;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    // A positive height is what marks the rows as stored bottom-up.
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, static_cast<std::uint16_t>(bits));
    put32(b, 0);
    put32(b, stride * static_cast<std::uint32_t>(height));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, colours);
    put32(b, 0);
    // A palette entry is blue, green, red and a reserved byte; the mask keeps the reserved byte
    // zero.
    for (std::uint32_t i = 0; i < colours; ++i) put32(b, random() & 0x00FFFFFFu);
    for (int y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < stride; ++x) b.push_back(static_cast<std::uint8_t>(random()));
    return b;
}

// The `bits` passed must be those the DIB was made with, because the palette size is worked out
// from them again and not read from the header.
inline std::vector<std::uint8_t> bmp_file(const std::vector<std::uint8_t>& dib, int bits) {
    const std::uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    std::vector<std::uint8_t> f = {'B', 'M'};
    put32(f, static_cast<std::uint32_t>(14 + dib.size()));
    put32(f, 0);
    // Offset of the pixels from the start of the file: 14 + 40 + 4 * 2 = 62 for a 1-bit picture,
    // 54 for a 24-bit one without a palette.
    put32(f, 14 + 40 + 4 * colours);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes, whitespace included. A file that cannot be opened
    // gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a tool (an argument vector, no shell); its exit status.
inline int run(const std::vector<std::string>& args, const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Done in the child, so the test process keeps its own working folder.
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stdio flushing that
        // belong to the parent's copy of the process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Picture {
    const char* name;
    int bits, width, height;
};
// Each width leaves a row that needs padding: 2 bytes of pixels in 4, 5 in 8, 6 in 8 and 21 in 24.
inline constexpr Picture PICTURES[] = {
    {"MONO", 1, 13, 7}, {"SIXTEEN", 4, 9, 5}, {"PALETTE", 8, 6, 11}, {"TRUECOLOUR", 24, 7, 3},
};


// Writes the pictures and builds folder/RESOURCE.BIN from them; false when
// a tool failed.
inline bool build_resource_dll(const std::string& folder, unsigned seed = 54) {
    std::string rc;
    for (const Picture& p : PICTURES) {
        // The seed moves on per picture, so with the default they are 54, 55, 56 and 57 in table
        // order.
        const auto dib = make_dib(p.bits, p.width, p.height, seed++);
        write_file(folder + "/" + p.name + ".bmp", bmp_file(dib, p.bits));
        rc += std::string(p.name) + " BITMAP \"" + p.name + ".bmp\"\n";
    }
    write_file(folder + "/buttons.rc", std::vector<std::uint8_t>(rc.begin(), rc.end()));
    // The .rc file names the pictures without a folder, which works because run() changes to
    // `folder` first. The linker starts only if windres returned 0; entry point 0 means that the
    // DLL has no start-up code.
    return run({"x86_64-w64-mingw32-windres", "--preprocessor=cpp", "-i", "buttons.rc", "-O", "coff", "-o", "buttons.o"},
               folder) == 0 &&
           run({"x86_64-w64-mingw32-ld", "--dll", "-e", "0", "-s", "-o", "RESOURCE.BIN", "buttons.o"}, folder) == 0;
}

// A RESOURCE.BIN of `count` 24-bit pictures named B000, B001, ... (the
// benchmarks' file of many buttons).
inline bool build_numbered_resource_dll(const std::string& folder, int count, int width, int height) {
    std::string rc;
    for (int i = 0; i < count; ++i) {
        // Room for B, six digits and the terminator; from 1000 on the names simply grow, as in
        // B1000.
        char name[8];
        std::snprintf(name, sizeof name, "B%03d", i);
        write_file(folder + "/" + name + ".bmp", bmp_file(make_dib(24, width, height, static_cast<unsigned>(i)), 24));
        rc += std::string(name) + " BITMAP \"" + name + ".bmp\"\n";
    }
    write_file(folder + "/buttons.rc", std::vector<std::uint8_t>(rc.begin(), rc.end()));
    return run({"x86_64-w64-mingw32-windres", "--preprocessor=cpp", "-i", "buttons.rc", "-O", "coff", "-o", "buttons.o"},
               folder) == 0 &&
           run({"x86_64-w64-mingw32-ld", "--dll", "-e", "0", "-s", "-o", "RESOURCE.BIN", "buttons.o"}, folder) == 0;
}

}  // namespace test_support
