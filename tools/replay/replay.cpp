// replay: runs a recorded host byte stream through the VT emulation, or a
// trace of 3270 host records through the 3270 parser, on a headless terminal
// core and prints the screen rows as UTF-8 text, then the cursor position
// (and for 3270 the field map). For debugging and for comparing our screens
// with other emulators on the same bytes.
//
//   replay [--emulation vt100|vt220|hp] [--rows N] [--columns 80|132]
//          [--charset CHARSET.BIN] [--hp-attributes] [FILE]
//          (standard input without FILE; --hp-attributes: after the screen, a
//          second picture with each cell's HP field code and enhancement type)
//   replay --emulation 3270 [--tn3270e] [FILE]
//          FILE: "S hex" lines, one host record each (--tn3270e: each with
//          its 5-byte header)

#include "headless_3270.h"
#include "headless_vt.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: replay [--emulation vt100|vt220|hp] [--rows N] [--columns 80|132] "
                 "[--charset CHARSET.BIN] [--hp-attributes] [FILE]\n"
                 "       replay --emulation 3270 [--tn3270e] [FILE]\n");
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
    bool ibm3270 = false;
    bool tn3270e = false;
    bool hp_attributes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--emulation" && has_value) {
            const std::string name = argv[++i];
            if (name == "3270") ibm3270 = true;
            else if (name == "vt100") options.level = 1;
            else if (name == "vt220") options.level = 2;
            else if (name == "hp") options.level = 0;
            else return usage();
        } else if (arg == "--rows" && has_value) {
            if (!parse_number(argv[++i], 1, 28, &options.rows)) return usage();
        } else if (arg == "--columns" && has_value) {
            if (!parse_number(argv[++i], 80, 132, &options.columns) ||
                (options.columns != 80 && options.columns != 132))
                return usage();
        } else if (arg == "--hp-attributes") {
            hp_attributes = true;
        } else if (arg == "--tn3270e") {
            tn3270e = true;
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

    if ((tn3270e && !ibm3270) || (hp_attributes && (ibm3270 || options.level != 0))) return usage();
    if (ibm3270) {
        // A 3270 trace is a short text of records: read it whole.
        std::string input;
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) input.append(chunk, n);
        const bool failed = std::ferror(in) != 0;
        if (file) std::fclose(in);
        if (failed) {
            std::fprintf(stderr, "replay: cannot read %s\n", file ? file : "standard input");
            return 1;
        }
        Headless3270Session session(tn3270e);
        if (!session.ok()) {
            std::fprintf(stderr, "replay: the 3270 session could not be set up\n");
            return 1;
        }
        for (const auto& record : Read_3270_trace(input)) session.Feed_record(record.data(), record.size());
        for (const std::string& row : session.Rows()) std::printf("%s\n", row.c_str());
        std::printf("cursor %d,%d\n", session.CursorRow(), session.CursorColumn());
        for (const std::string& field : session.Field_map()) std::printf("%s\n", field.c_str());
        return 0;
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
    if (hp_attributes) {
        std::printf("hp attributes\n");
        for (const std::string& row : session.HpAttributeRows()) std::printf("%s\n", row.c_str());
    }
    return 0;
}
