#pragma once
// Runs a command line through the shell (tests only: the command is the
// test's own) and keeps what it printed and its exit status.

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace test_support {

struct CommandOutput {
    int status = -1;  // the exit status, -1 when the command did not exit normally
    std::string out;
};

inline CommandOutput RunCommand(const std::string& command) {
    CommandOutput r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace test_support
