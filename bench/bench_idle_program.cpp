// The whole program's idle cost under X, as a user leaves it: `kelvara` from
// an install folder of its own on a private Xvfb display, four sessions
// (group 0 command 83) connected through their start-up profiles to one
// quiet loopback host (tools/hosts/run_host serving a program that prints a
// line and sleeps), each shown once by the next-session key of a key
// script, then left alone. Measured from outside over every thread of the
// process: its CPU time (the kernel's per-thread run time) as a percentage
// of one core, and its wake-ups a second (the threads' voluntary context
// switches: each is a sleep that something ended).
//
// Two cases: the window in front, where the cursor blinks (the blink timer
// is due with work, 750 ms), and the window behind another (the X focus
// moved away), where no timer of the program has work due.
#include "whole_program_bench.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_display::Xvfb;
using bench_display::Bin_folder;
using bench_display::Read_file;

constexpr int SESSIONS = 4;
// Start-up work (the network module's retries, the thread pool's spare
// threads) is over by then; what follows is the program at rest.
constexpr auto SETTLE = std::chrono::seconds(35);
constexpr auto MEASURE = std::chrono::seconds(20);
// Guards against a run that never connects, not measures.
constexpr auto RUN_LIMIT = std::chrono::seconds(180);

const char* const PROGRAM_FILES[] = {"kelvara",   "Ostravin.kvc", "emulate.msg", "EBCDIC.BIN", "CHARSET.BIN",
                                     "VTUni.asc", "KeyMap.asc",   "EMNONE.KBB",  "EMVT.KBB",   "corvex.so",
                                     "tunvex.so"};


void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/kelvara-idle-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A child in a process group of its own, ended by its id.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

bool run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = spawn(argv, env, "");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Run time and context switches summed over the process's threads.
struct Totals {
    bool valid = false;
    std::uint64_t cpu_ns = 0;
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
};

Totals read_totals(pid_t pid) {
    Totals t;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return t;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::istringstream schedstat(Read_file(task + "/schedstat"));
        std::uint64_t run_ns = 0;
        schedstat >> run_ns;
        t.cpu_ns += run_ns;
        std::istringstream status(Read_file(task + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary += std::strtoull(line.c_str() + 24, nullptr, 10);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                t.involuntary += std::strtoull(line.c_str() + 27, nullptr, 10);
        }
    }
    ::closedir(dir);
    t.valid = true;
    return t;
}

// The terminal configuration: `sessions` sessions (group 0 command 83).
std::string terminal_config(int sessions) {
    const std::string area{'\0', '\1', static_cast<char>(83), static_cast<char>(sessions)};
    char length[8];
    std::snprintf(length, sizeof length, "%05zu", area.size());
    return std::string("TERMINAL CONFIG FILE - VERSION 1.01 \x1a") + length + area;
}

constexpr const char* HOST_TEXT = "QUIET HOST READY";

// The key script: each session shown in turn until it is connected, and the
// first one shown again.
std::string key_script() {
    std::string script = std::string("wait-text ") + HOST_TEXT + "\n";
    for (int i = 1; i < SESSIONS; ++i) script += std::string("key Alt+=\nsettle\nwait-connected\nwait-text ") + HOST_TEXT + "\n";
    script += "key Alt+=\nsettle\nwait-connected\n";
    return script;
}

bool wait_for_text(const std::string& path, const std::string& text, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Read_file(path).find(text) != std::string::npos) return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Established TCP connections of the process to the host's port, from
// /proc/<pid>/net/tcp against the process's own socket inodes.
int connections_to(pid_t pid, int port) {
    std::vector<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fds.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[256] = {};
            const std::string link = fds + "/" + entry->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:[", 8) == 0)
                inodes.emplace_back(target + 8, std::strlen(target) - 9);
        }
        ::closedir(dir);
    }
    std::istringstream table(Read_file("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    std::getline(table, line);
    char remote_port[8];
    std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "01" || remote.size() < 5 || remote.substr(remote.size() - 5) != remote_port) continue;
        for (const std::string& mine : inodes)
            if (mine == inode) ++count;
    }
    return count;
}

void BM_IdleProgramFourSessionsX(benchmark::State& state) {
    const bool in_front = state.range(0) != 0;
    static Xvfb server;
    if (server.display.empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const std::string bin = Bin_folder();
    const std::string display = "DISPLAY=" + server.display;
    for (auto _ : state) {
        TempFolder dir;
        const std::string install = dir.file("install");
        const std::string home = dir.file("home");
        ::mkdir(install.c_str(), 0755);
        ::mkdir((install + "/Config").c_str(), 0755);
        ::mkdir(home.c_str(), 0700);
        for (const char* file : PROGRAM_FILES) {
            const std::string from = bin + "/" + file;
            const std::string to = install + "/" + file;
            if (::link(from.c_str(), to.c_str()) != 0) {
                std::error_code ignored;
                std::filesystem::copy_file(from, to, ignored);
            }
        }
        write_file(install + "/qvlogcfg.txt", "file=" + dir.file("kelvara.log") + "\nlevel=3\n");
        write_file(install + "/Config/TERMCFG.BIN", terminal_config(SESSIONS));
        const std::string quiet = dir.file("quiet.sh");
        write_file(quiet, std::string("#!/bin/sh\nprintf '") + HOST_TEXT + "\\r\\n'\nexec sleep 100000\n", 0755);

        const std::string port_file = dir.file("port");
        const pid_t host = spawn({bin + "/run_host", "--port-file", port_file, quiet}, {}, dir.file("host.out"));
        int port = 0;
        for (int i = 0; i < 200 && port == 0; ++i) {
            port = std::atoi(Read_file(port_file).c_str());
            if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (port == 0) {
            bench_display::End_process_group(host);
            state.SkipWithError("the quiet host did not listen");
            return;
        }
        std::string profiles;
        for (int i = 1; i <= SESSIONS; ++i)
            profiles += "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Quiet" + std::to_string(i) +
                        "\nport_number=" + std::to_string(port) + "\ntelnet_terminal_type=VT220\nnAutoLaunchSession=" +
                        std::to_string(i) + "\n";
        write_file(install + "/Config/profiles.dat", profiles);
        const std::string keys = dir.file("keys.txt");
        write_file(keys, key_script());

        const pid_t program =
            spawn({install + "/kelvara"},
                  {display, "KELVARA_HOME=" + home, "XDG_RUNTIME_DIR=" + home, "KELVARA_KEY_SCRIPT=" + keys,
                   "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY="},
                  dir.file("kelvara.out"));
        const bool connected = wait_for_text(keys + ".out", "done", program) && connections_to(program, port) == SESSIONS;
        if (!connected) {
            const std::string why = "the sessions did not all connect: " + Read_file(keys + ".out") +
                                    Read_file(dir.file("kelvara.out")).substr(0, 2000);
            bench_display::End_process_group(program);
            bench_display::End_process_group(host);
            state.SkipWithError(why.c_str());
            return;
        }
        if (!in_front) {
            // The X focus to the root window: the program's window is behind
            // whatever the user went to.
            run_to_end({"/usr/bin/xdotool", "windowfocus", "--sync", "0"}, {display});
        }
        std::this_thread::sleep_for(SETTLE);
        const Totals before = read_totals(program);
        const auto wall_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(MEASURE);
        const Totals after = read_totals(program);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const int still_connected = connections_to(program, port);
        bench_display::End_process_group(program);
        bench_display::End_process_group(host);
        if (!before.valid || !after.valid || still_connected != SESSIONS) {
            state.SkipWithError("the program ended or lost a session during the measurement");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_a_core"] = 100.0 * static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e9 / wall;
        state.counters["wakeups_per_second"] = static_cast<double>(after.voluntary - before.voluntary) / wall;
        state.counters["preemptions_per_second"] = static_cast<double>(after.involuntary - before.involuntary) / wall;
    }
}

}  // namespace

BENCHMARK(BM_IdleProgramFourSessionsX)
    ->ArgName("window_in_front")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_MAIN();
