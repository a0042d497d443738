#pragma once
// What the benchmarks that run the whole program share: the build's bin
// folder, reading a file whole, a private Xvfb display (its number from
// -displayfd, so that no two runs fight over a display) and the ending of a
// process group they started. Benchmark thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench_display {

// The folder of the running benchmark, where the build put the program.
inline std::string Bin_folder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    return std::filesystem::path(path).parent_path().string();
}

// The file's bytes; empty when it cannot be read.
inline std::string Read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asks the group to end, then ends it (bounded: 2 s before SIGKILL).
inline void End_process_group(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Xvfb {
    pid_t pid = -1;
    std::string display;  // ":N", empty when Xvfb could not start
    Xvfb() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                    "1280x1024x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char number[32] = {};
        const ssize_t n = ::read(fds[0], number, sizeof number - 1);
        ::close(fds[0]);
        if (n > 0) display = ":" + std::to_string(std::atoi(number));
    }
    ~Xvfb() { End_process_group(pid); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace bench_display
