#pragma once
// What the end-to-end tests of scripts/run share: running a program with
// its output to a file under a time limit, reading its output by lines,
// writing a terminal configuration file of commands, and reading the scripts
// file a session-monitor console received.
#include "program_run.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scripts_run {

using test_support::ReadFileBytes;

struct Result {
    int status = -1;  // exit code, 128 + signal, -1 when it had to be killed
    std::string output;
};

// Runs a program with extra (or, with a null value, removed) environment
// variables, standard output and error to a file; killed after `limit`.
inline Result run(const std::vector<std::string>& argv, const std::map<std::string, const char*>& env,
           const std::string& output, std::chrono::seconds limit) {
    Result result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // so that a time-out reaches everything it started
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value, 1);
            else
                ::unsetenv(name.c_str());
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Woken by the program's end; at the limit it is killed with all it started.
    const int status = program_run::wait_for_exit(pid, limit);
    if (status >= 0) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    result.output = ReadFileBytes(output);
    return result;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A configuration file of the given commands ([group][length][id][data]),
// with the header the program reads: "TERMINAL CONFIG FILE - VERSION 1.01 ",
// 0x1A and the length of the command area in five digits.
inline std::string terminal_config_file(const std::vector<std::string>& commands) {
    std::string area;
    for (const std::string& c : commands) area += c;
    char length[8];
    std::snprintf(length, sizeof length, "%05zu", area.size());
    return std::string("TERMINAL CONFIG FILE - VERSION 1.01 \x1a") + length + area;
}

inline std::string config_command(int group, int id, const std::string& data) {
    return std::string(1, static_cast<char>(group)) + static_cast<char>(data.size()) + static_cast<char>(id) + data;
}

// A run of scripts/run (the program in `bin_dir`/..) with two sessions
// (group 0 command 83 = 2), session 1 on the `first` host program and
// session 2 on the `second`, playing a key script; its transcript is what
// the key player wrote beside the script.
struct KeyRun {
    Result run;
    std::string transcript;
};

inline KeyRun run_two_sessions(const test_support::TempDir& dir, const std::string& run_script,
                               const std::string& bin_dir, const std::string& first, const std::string& second,
                               const std::string& script, std::chrono::seconds limit) {
    const std::string files = dir.file("files");
    ::mkdir(files.c_str(), 0700);
    ::mkdir((files + "/Config").c_str(), 0700);
    test_support::WriteFileBytes(files + "/Config/TERMCFG.BIN",
                                 terminal_config_file({config_command(0, 83, std::string(1, '\x02'))}));
    const std::string script_file = dir.file("keys.txt");
    test_support::WriteFileBytes(script_file, script);
    const std::string screenshot = dir.file("keys.png");
    KeyRun out;
    out.run = run({"/bin/bash", run_script, bin_dir + "/.."},
                  {{"KELVARA_RUN_PROGRAM", first.c_str()},
                   {"KELVARA_RUN_SECOND_PROGRAM", second.c_str()},
                   {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                   {"KELVARA_SCREENSHOT", screenshot.c_str()},
                   {"KELVARA_RUN_FILES", files.c_str()},
                   {"KELVARA_RUN_STATE", dir.path().c_str()},
                   {"KELVARA_RUN_HOST", nullptr},
                   {"DISPLAY", nullptr},
                   {"WAYLAND_DISPLAY", nullptr}},
                  dir.file("run.out"), limit);
    out.transcript = ReadFileBytes(script_file + ".out");
    return out;
}

// The scripts file as the console received it: the type-70 chunks' data in
// order up to the first closing (empty) chunk, and how many closing chunks
// came (one per file sent).
struct ConsoleFiles {
    std::string first;
    int closings = 0;
};
inline ConsoleFiles received_scripts_files(const std::string& output) {
    ConsoleFiles out;
    std::istringstream in(output);
    bool first_done = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string mark, type, session, length, body;
        words >> mark >> type >> session >> length >> body;
        if (mark != "<" || type != "70" || body.size() < 24) continue;
        std::string bytes;
        for (std::size_t i = 0; i + 1 < body.size(); i += 2)
            bytes += static_cast<char>(std::stoi(body.substr(i, 2), nullptr, 16));
        const std::uint32_t count = static_cast<std::uint8_t>(bytes[8]) | static_cast<std::uint8_t>(bytes[9]) << 8 |
                                    static_cast<std::uint8_t>(bytes[10]) << 16 |
                                    static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[11])) << 24;
        if (count == 0) {
            ++out.closings;
            first_done = true;
        } else if (!first_done) {
            out.first += bytes.substr(12, count);
        }
    }
    return out;
}

}  // namespace scripts_run
