#pragma once
// What the device tests of the real program share: a run of one of the
// program's tools (extctl, devfeed), the first rows of its screen read
// through extctl, a wait that repeats a check until it holds (each check
// asks the program, so the wait is for an event, not for time), and the
// key-echo host behind telnetd.
#include "program_run.h"
#include "scripts_run.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace screen_polling {

inline scripts_run::Result run_tool(const program_run::TempDir& dir, const std::vector<std::string>& argv,
                                    const char* out) {
    return scripts_run::run(argv, {}, dir.file(out), program_run::SHORT_LIMIT);
}

// Rows 0 to rows - 1 of the current session, one "text ..." line each.
inline std::string screen_rows(const program_run::TempDir& dir, const std::string& home, int rows) {
    std::vector<std::string> argv = {program_run::BIN_DIR + "/extctl", "--folder", home, "--timeout", "20000"};
    for (int row = 0; row < rows; ++row) {
        if (row) argv.push_back("--");
        argv.push_back("13");
        argv.push_back(std::to_string(row));
    }
    return run_tool(dir, argv, "extctl.out").output;
}

// Repeats `check` until it holds, the program ends or the run's limit passes.
inline bool wait_until(program_run::BackgroundProgram& program, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + program_run::RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && program.Running())
        if (check()) return true;
    return false;
}

// tools/hosts/key_echo.py behind telnetd, with `arguments` after it.
inline bool start_key_echo(program_run::Host& host, const program_run::TempDir& dir,
                           const std::string& arguments = "") {
    const std::string wrapper = dir.file("key_echo.sh");
    program_run::WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                             "/tools/hosts/key_echo.py " + arguments + "\n");
    ::chmod(wrapper.c_str(), 0755);
    return program_run::start_host(host, dir, wrapper);
}

}  // namespace screen_polling
