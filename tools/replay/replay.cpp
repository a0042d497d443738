// replay: runs a recorded host byte stream through the VT emulation on a
// headless terminal core and prints the screen rows as UTF-8 text, then the
// cursor position. For debugging and for comparing our screens with other
// emulators on the same bytes.
//
//   replay [--emulation vt100|vt220] [--rows N] [--columns 80|132]
//          [--charset CHARSET.BIN] [FILE]     (standard input without FILE)

#include "headless_vt.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: replay [--emulation vt100|vt220] [--rows N] [--columns 80|132] "
                 "[--charset CHARSET.BIN] [FILE]\n");
    return 2;
}

bool parse_number(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    HeadlessVtOptions options;
    const std::string default_charset = JoinPath(GetExecutableFolder(), "CHARSET.BIN");
    if (FileExists(default_charset)) options.charset_file = default_charset;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--emulation" && has_value) {
            const std::string name = argv[++i];
            if (name == "vt100") options.level = 1;
            else if (name == "vt220") options.level = 2;
            else return usage();
        } else if (arg == "--rows" && has_value) {
            if (!parse_number(argv[++i], 1, 28, &options.rows)) return usage();
        } else if (arg == "--columns" && has_value) {
            if (!parse_number(argv[++i], 80, 132, &options.columns) ||
                (options.columns != 80 && options.columns != 132))
                return usage();
        } else if (arg == "--charset" && has_value) {
            options.charset_file = argv[++i];
        } else if (arg.rfind("--", 0) == 0 || file) {
            return usage();
        } else {
            file = argv[i];
        }
    }

    // The input is streamed in blocks as the network delivers it, never read
    // whole: a 20 MB recording costs no more memory than one block.
    std::FILE* in = stdin;
    if (file) {
        in = std::fopen(file, "rb");
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", file);
            return 1;
        }
    }
    HeadlessVtSession session(options);
    if (!session.ok()) {
        std::fprintf(stderr, "replay: the VT session could not be set up\n");
        if (file) std::fclose(in);
        return 1;
    }
    char block[HEADLESS_VT_BLOCK];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, in);
        if (n > 0) session.Feed(block, n);
        if (n < sizeof block) break;
    }
    const bool failed = std::ferror(in) != 0;
    if (file) std::fclose(in);
    if (failed) {
        std::fprintf(stderr, "replay: cannot read %s\n", file ? file : "standard input");
        return 1;
    }
    for (const std::string& row : session.Rows()) std::printf("%s\n", row.c_str());
    std::printf("cursor %d,%d\n", session.CursorRow(), session.CursorColumn());
    return 0;
}
