#pragma once
// The running program's screen as an external-control client reads it
// (tools/extctl), and a bounded wait that repeats a check while the program
// runs: each check that asks for the screen waits for the program's answer,
// so the wait follows the program's own pace.
#include "program_run.h"
#include "scripts_run.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace program_run {

// Rows 0 to rows - 1 of the shown screen, one extctl reply each.
inline std::string screen_rows(const TempDir& dir, const std::string& home, int rows = 8) {
    std::vector<std::string> argv = {BIN_DIR + "/extctl", "--folder", home, "--timeout", "20000"};
    for (int row = 0; row < rows; ++row) {
        if (row) argv.push_back("--");
        argv.push_back("13");
        argv.push_back(std::to_string(row));
    }
    return scripts_run::run(argv, {}, dir.file("extctl.out"), SHORT_LIMIT).output;
}

// Repeats `check` until it holds, the program ends or RUN_LIMIT passes.
inline bool wait_until(BackgroundProgram& program, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && program.Running())
        if (check()) return true;
    return false;
}

}  // namespace program_run
