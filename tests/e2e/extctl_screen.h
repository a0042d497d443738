#pragma once
// What the end-to-end tests of the running program share: a run of one of
// its tools (extctl, devfeed), its screen as an external-control client
// reads it (tools/extctl), a bounded wait that repeats a check while the
// program runs (each check that asks for the screen waits for the program's
// answer, so the wait follows the program's own pace), and the key-echo host
// behind telnetd.
#include "program_run.h"
#include "scripts_run.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace program_run {

inline scripts_run::Result run_tool(const TempDir& dir, const std::vector<std::string>& argv, const char* out) {
    return scripts_run::run(argv, {}, dir.file(out), SHORT_LIMIT);
}

// Rows 0 to rows - 1 of the shown screen, one extctl reply each.
inline std::string screen_rows(const TempDir& dir, const std::string& home, int rows = 8) {
    std::vector<std::string> argv = {BIN_DIR + "/extctl", "--folder", home, "--timeout", "20000"};
    for (int row = 0; row < rows; ++row) {
        if (row) argv.push_back("--");
        argv.push_back("13");
        argv.push_back(std::to_string(row));
    }
    return run_tool(dir, argv, "extctl.out").output;
}

// Repeats `check` until it holds, `running` says the program ended or
// RUN_LIMIT passes.
inline bool wait_until(const std::function<bool()>& running, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && running())
        if (check()) return true;
    return false;
}

// The same while `program` runs.
inline bool wait_until(BackgroundProgram& program, const std::function<bool()>& check) {
    return wait_until([&program] { return program.Running(); }, check);
}

#ifdef KELVARA_SOURCE_DIR
// tools/hosts/key_echo.py behind telnetd, with `arguments` after it.
inline bool start_key_echo(Host& host, const TempDir& dir, const std::string& arguments = "") {
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py " + arguments + "\n");
    ::chmod(wrapper.c_str(), 0755);
    return start_host(host, dir, wrapper);
}
#endif

}  // namespace program_run
