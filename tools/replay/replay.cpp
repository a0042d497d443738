// replay: runs a recorded host byte stream through the VT emulation, or a
// trace of 3270 host records through the 3270 parser, on a headless terminal
// core and prints the screen rows as UTF-8 text, then the cursor position
// (and for 3270 the field map). For debugging and for comparing our screens
// with other emulators on the same bytes.
//
//   replay [--emulation vt100|vt220|hp] [--rows N] [--columns 80|132]
//          [--charset CHARSET.BIN] [--unicode-table VTUni.asc] [--hp-attributes] [FILE]
//          (standard input without FILE; CHARSET.BIN and VTUni.asc beside
//          the tool are the defaults; --hp-attributes: after the screen, a
//          second picture with each cell's HP field code and enhancement
//          type, then the bytes the terminal sent back)
//   replay --emulation 3270 [--tn3270e] [FILE]
//          FILE: "S hex" lines, one host record each (--tn3270e: each with
//          its 5-byte header)
//   replay --emulation 5250 [--read-size N] [--records N] [FILE]
//          FILE: a 5250 trace ("<" host records with their TN5250 header,
//          ">" the records the client must send, "!" keys between, "="
//          screens; "S" lines of a flow file); each host record is fed whole
//          or in N-byte reads; --records N stops after the first N host records. A ">" line that the client's record does not
//          match prints both and the first differing byte, and the exit
//          status is 1.
//   --reformat REFORMAT.BIN (any emulation): after each screen (each host
//          record; for VT each stretch of data that a clear-screen ends) the
//          reformatter recognises it with those definitions and the group
//          chosen, its verification report and the reformatted rows and
//          cursor are printed.

#include "headless_3270.h"
#include "headless_5250.h"
#include "headless_vt.h"
#include "reformat_replay.h"

#include "platform/files.h"
#include "platform/format.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Set by --reformat: the screens of the trace go through the reformatter.
ReformatReplay* g_reformat = nullptr;

int usage() {
    std::fprintf(stderr,
                 "usage: replay [--emulation vt100|vt220|hp] [--rows N] [--columns 80|132] "
                 "[--charset CHARSET.BIN] [--unicode-table VTUni.asc] [--hp-attributes] [FILE]\n"
                 "       replay --emulation 3270 [--tn3270e] [FILE]\n"
                 "       replay --emulation 5250 [--read-size N] [--records N] [FILE]\n"
                 "       (each form also takes --reformat REFORMAT.BIN)\n");
    return 2;
}

bool parse_number(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// One "!" line: "type ROW COL TEXT" or "aid XX".
bool run_keys(Headless5250Session& session, const std::string& keys) {
    int row = 0;
    int column = 0;
    int consumed = 0;
    unsigned aid = 0;
    if (std::sscanf(keys.c_str(), "type %d %d %n", &row, &column, &consumed) == 2 && consumed > 0)
        return session.Type(row, column, keys.substr(static_cast<std::size_t>(consumed)));
    if (std::sscanf(keys.c_str(), "aid %x", &aid) == 1 && aid <= 0xFF) {
        session.Attention(static_cast<unsigned char>(aid));
        return true;
    }
    return false;
}

void print_difference(int line, const std::string& expected, const std::string& sent) {
    std::fprintf(stderr, "replay: line %d: the client's record differs\n--- expected\n+++ sent\n-%s\n+%s\n", line,
                 expected.c_str(), sent.c_str());
    std::size_t at = 0;
    while (at < expected.size() && at < sent.size() && expected[at] == sent[at]) ++at;
    std::fprintf(stderr, "first difference at byte %zu\n", at / 2);
}

int run_5250(const std::string& input, std::size_t read_size, int max_records) {
    const std::string ebcdic = JoinPath(GetExecutableFolder(), "EBCDIC.BIN");
    Headless5250Session session(FileExists(ebcdic) ? ebcdic : std::string());
    if (!session.ok()) {
        std::fprintf(stderr, "replay: the 5250 session could not be set up\n");
        return 1;
    }
    const std::vector<Trace5250Step> steps = Read_5250_trace(input);
    bool checks = false;
    for (const Trace5250Step& step : steps) checks = checks || step.kind == '>';
    std::vector<Bytes5250> pending;
    Bytes5250 saved;
    int status = 0;
    int host_records = 0;
    for (const Trace5250Step& step : steps) {
        if (step.kind == '<' && max_records >= 0 && host_records++ >= max_records) break;
        if (step.kind == '<' && step.text == "restore") {
            // A Restore Screen record with the data of the saved screen kept.
            Bytes5250 restore(saved.begin() + std::min<std::size_t>(saved.size(), 10), saved.end());
            const std::size_t length = restore.size() + 10;
            const Bytes5250 header = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 0x12,
                                      0xA0, 0, 0, 4, 0, 0, 5};
            restore.insert(restore.begin(), header.begin(), header.end());
            session.Feed_record(restore.data(), restore.size(), read_size);
        } else if (step.kind == '<') {
            session.Feed_record(step.bytes.data(), step.bytes.size(), read_size);
            if (g_reformat) g_reformat->After_screen(session.Rows(), session.CursorRow(), session.CursorColumn(), EMULATION_5250);
        } else if (step.kind == '!') {
            if (!run_keys(session, step.text)) {
                std::fprintf(stderr, "replay: line %d: keys not understood or not typed: %s\n", step.line, step.text.c_str());
                status = 1;
            }
        } else if (step.kind != '>') {
            continue;
        }
        for (Bytes5250& record : session.Take_sent()) pending.push_back(std::move(record));
        if (step.kind != '>') continue;
        if (step.text == "saved") {
            // A Save Screen answer: opcode 4, the data led by 04 12 02.
            const bool ok = !pending.empty() && pending.front().size() > 13 && pending.front()[9] == 4 &&
                            pending.front()[10] == 0x04 && pending.front()[11] == 0x12 && pending.front()[12] == 0x02;
            if (!ok) {
                print_difference(step.line, "(a saved screen)", pending.empty() ? "(nothing)" : Hex_5250(pending.front()));
                status = 1;
            } else {
                saved = pending.front();
            }
            if (!pending.empty()) pending.erase(pending.begin());
            continue;
        }
        const std::string expected = Hex_5250(step.bytes);
        const std::string got = pending.empty() ? std::string("(nothing)") : Hex_5250(pending.front());
        if (!pending.empty()) pending.erase(pending.begin());
        if (got != expected) {
            print_difference(step.line, expected, got);
            status = 1;
        }
    }
    for (Bytes5250& record : session.Take_sent()) pending.push_back(std::move(record));
    if (checks) {
        for (const Bytes5250& record : pending) {
            print_difference(steps.empty() ? 0 : steps.back().line, "(nothing)", Hex_5250(record));
            status = 1;
        }
    }
    for (const std::string& row : session.Rows()) std::printf("%s\n", row.c_str());
    std::printf("cursor %d,%d\n", session.CursorRow(), session.CursorColumn());
    for (const std::string& field : session.Field_map()) std::printf("%s\n", field.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    HeadlessVtOptions options;
    const std::string default_charset = JoinPath(GetExecutableFolder(), "CHARSET.BIN");
    if (FileExists(default_charset)) options.charset_file = default_charset;
    const std::string default_unicode_table = JoinPath(GetExecutableFolder(), "VTUni.asc");
    if (FileExists(default_unicode_table)) options.unicode_table_file = default_unicode_table;
    const char* file = nullptr;
    bool ibm3270 = false;
    bool ibm5250 = false;
    int read_size = 0;
    int max_records = -1;
    bool tn3270e = false;
    bool hp_attributes = false;
    const char* reformat_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--emulation" && has_value) {
            const std::string name = argv[++i];
            if (name == "3270") ibm3270 = true;
            else if (name == "5250") ibm5250 = true;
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
        } else if (arg == "--read-size" && has_value) {
            if (!parse_number(argv[++i], 1, 0xFFFF, &read_size)) return usage();
        } else if (arg == "--records" && has_value) {
            if (!parse_number(argv[++i], 0, 1000000, &max_records)) return usage();
        } else if (arg == "--reformat" && has_value) {
            reformat_file = argv[++i];
        } else if (arg == "--hp-attributes") {
            hp_attributes = true;
        } else if (arg == "--tn3270e") {
            tn3270e = true;
        } else if (arg == "--charset" && has_value) {
            options.charset_file = argv[++i];
        } else if (arg == "--unicode-table" && has_value) {
            options.unicode_table_file = argv[++i];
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

    if ((tn3270e && !ibm3270) || ((read_size || max_records >= 0) && !ibm5250) ||
        (hp_attributes && (ibm3270 || ibm5250 || options.level != 0)))
        return usage();
    ReformatReplay reformat;
    if (reformat_file && !reformat.Load(reformat_file)) return 1;
    if (reformat_file) g_reformat = &reformat;
    if (ibm3270 || ibm5250) {
        // A 3270 or 5250 trace is a short text of records: read it whole.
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
        if (ibm5250) return run_5250(input, static_cast<std::size_t>(read_size), max_records);
        Headless3270Session session(tn3270e);
        if (!session.ok()) {
            std::fprintf(stderr, "replay: the 3270 session could not be set up\n");
            return 1;
        }
        for (const auto& record : Read_3270_trace(input)) {
            session.Feed_record(record.data(), record.size());
            if (g_reformat) g_reformat->After_screen(session.Rows(), session.CursorRow(), session.CursorColumn(), EMULATION_3270);
        }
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
    // With --reformat a screen ends where the host clears the screen.
    static const std::string clear = "\x1b[2J";
    std::string held;
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, in);
        if (n > 0 && !g_reformat) session.Feed(block, n);
        if (n > 0 && g_reformat) {
            held.append(block, n);
            std::size_t at;
            while ((at = held.find(clear, 1)) != std::string::npos) {
                session.Feed(held.data(), at);
                g_reformat->After_screen(session.Rows(), session.CursorRow(), session.CursorColumn(), EMULATION_VTHP);
                held.erase(0, at);
            }
        }
        if (n < sizeof block) break;
    }
    if (g_reformat && !held.empty()) {
        session.Feed(held.data(), held.size());
        g_reformat->After_screen(session.Rows(), session.CursorRow(), session.CursorColumn(), EMULATION_VTHP);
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
        // What the terminal sent back (status replies, transmissions): printable
        // ASCII as it is, other bytes as <XX>.
        std::string replies;
        for (unsigned char c : session.Replies()) {
            if (c >= 0x20 && c < 0x7F && c != '<') replies += static_cast<char>(c);
            else replies += FormatString("<%02X>", c);
        }
        std::printf("replies %s\n", replies.c_str());
    }
    return 0;
}
