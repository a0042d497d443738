#pragma once
// The tools end-to-end tests run beside the program: extctl reading the
// screen through external control, devfeed talking to a stand-in module's
// control socket. Each runs to its end within SHORT_LIMIT.
#include "program_run.h"
#include "scripts_run.h"

#include <string>
#include <vector>

namespace tool_runs {

using program_run::BIN_DIR;
using program_run::TempDir;

inline scripts_run::Result run_tool(const TempDir& dir, std::vector<std::string> argv, const char* out) {
    return scripts_run::run(argv, {}, dir.file(out), program_run::SHORT_LIMIT);
}

// The 24 rows of the session on display, one "reply 13 ..." block each.
inline std::string screen_rows(const TempDir& dir, const std::string& home) {
    std::vector<std::string> argv = {BIN_DIR + "/extctl", "--folder", home, "--timeout", "20000"};
    for (int row = 0; row < 24; ++row) {
        if (row) argv.push_back("--");
        argv.push_back("13");
        argv.push_back(std::to_string(row));
    }
    return run_tool(dir, argv, "extctl.out").output;
}

// One request to a stand-in module loaded by the program.
inline scripts_run::Result devfeed(const TempDir& dir, const std::string& home, const std::string& module,
                                   const std::vector<std::string>& request) {
    std::vector<std::string> argv = {BIN_DIR + "/devfeed", "--folder", home, "--timeout", "20000", module};
    argv.insert(argv.end(), request.begin(), request.end());
    return run_tool(dir, argv, "devfeed.out");
}

// Bytes as hexadecimal digits (two a byte, upper case), as the tools take them.
inline std::string hex_of(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// How often `part` occurs in the text (overlapping occurrences counted).
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace tool_runs
