#pragma once
// The real kelvara program against a host of the test's own: run_host
// serving a small shell program, an install folder with the program's files
// linked and one VT profile, and the program run offscreen with bounded
// waits. Each test has its own folder and KELVARA_HOME.
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace program_run {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

const std::string BIN_DIR = KELVARA_BIN_DIR;
const char* const PROGRAM_FILES[] = {"kelvara",     "Ostravin.kvc", "emulate.msg", "EBCDIC.BIN",
                                     "CHARSET.BIN", "VTUni.asc",    "KeyMap.asc",  "script_debugger",
                                     "kvweb.so"};
const char* const TELNETD = "/usr/sbin/telnetd";
constexpr auto RUN_LIMIT = std::chrono::seconds(180);
constexpr auto SHORT_LIMIT = std::chrono::seconds(30);

// A process's exit as a file descriptor that polls readable once it ended
// (-1 when the kernel cannot give one, or for no process).
inline int process_exit_fd(pid_t pid) {
    return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
}

// Waits until `done` holds for the file's bytes: woken by the kernel each
// time its folder changes (a write, a close, a rename into place) and, with
// a process, when that process ends. `done` answers true (stop, found),
// false (stop, failed) or nothing (go on waiting). False when the process
// ended without it, or `limit` passed.
inline bool wait_for_file(const std::string& path, std::chrono::milliseconds limit, pid_t process,
                          const std::function<std::optional<bool>(const std::string&)>& done) {
    const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (changes >= 0)
        ::inotify_add_watch(changes, folder.empty() ? "." : folder.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    const int ended = process_exit_fd(process);
    // A process already gone (and reaped) has no waiting left: one look.
    const bool gone = process > 0 && ended < 0 && errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    for (;;) {
        if (gone) {
            found = done(ReadFileBytes(path)).value_or(false);
            break;
        }
        if (const std::optional<bool> answer = done(ReadFileBytes(path))) {
            found = *answer;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{changes, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            found = done(ReadFileBytes(path)).value_or(false);
            break;
        }
        char drain[4096];
        while (changes >= 0 && ::read(changes, drain, sizeof drain) > 0) {
        }
    }
    if (ended >= 0) ::close(ended);
    if (changes >= 0) ::close(changes);
    return found;
}

// Waits until the file holds `text`; false when `failure` shows first, the
// process ended without the text, or `limit` passed.
inline bool wait_for_file_text(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                               pid_t process = -1, const std::string& failure = std::string()) {
    return wait_for_file(path, limit, process, [&](const std::string& bytes) -> std::optional<bool> {
        if (bytes.find(text) != std::string::npos) return true;
        if (!failure.empty() && bytes.find(failure) != std::string::npos) return false;
        return std::nullopt;
    });
}

// A host script that waits for the test reads a line from a pipe made with
// mkfifo, which it opens for reading and writing first ("exec 3<>PIPE", then
// "read line <&3"), so a line written before its read is kept, and its read
// blocks until the line comes. This writes that line; false when nothing
// holds the pipe open (the script has not started or has ended), and then
// the test never waits on a missing reader.
inline bool tell_pipe(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, "\n", 1) == 1;
    ::close(fd);
    return written;
}

// Waits for a child to end; its wait status, or -1 when it did not end
// within `limit` (it is then left running).
inline int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const int ended = process_exit_fd(pid);
    if (ended >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{ended, POLLIN, 0};
            // A signal handled meanwhile only shortens one round.
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) break;
        }
        ::close(ended);
    }
    int status = 0;
    return ::waitpid(pid, &status, ended >= 0 ? WNOHANG : 0) == pid ? status : -1;
}

inline void link_or_copy(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return;
    WriteFileBytes(to, ReadFileBytes(from));
    ::chmod(to.c_str(), 0755);
}

// A background run_host serving `program`; its process group ended (SIGTERM)
// by the destructor, so its telnetd processes go with it.
struct Host {
    pid_t pid = -1;
    int port = 0;
    ~Host() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

inline bool start_host(Host& host, const TempDir& dir, const std::string& program) {
    const std::string port_file = dir.file("port");
    host.pid = ::fork();
    if (host.pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string run_host = BIN_DIR + "/run_host";
        ::execl(run_host.c_str(), run_host.c_str(), "--port-file", port_file.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    ::setpgid(host.pid, host.pid);
    // The port file is written whole and renamed into place once the host listens.
    const bool listening = wait_for_file(port_file, SHORT_LIMIT, host.pid, [](const std::string& text) -> std::optional<bool> {
        if (!text.empty() && text.back() == '\n') return true;
        return std::nullopt;
    });
    if (!listening) {
        if (::waitpid(host.pid, nullptr, WNOHANG) == host.pid) host.pid = -1;
        return false;
    }
    host.port = std::stoi(ReadFileBytes(port_file));
    return host.port > 0;
}

// The host program: prints `text` (printf format); with `then`, reads a line
// and prints `then`; then waits to be hung up on.
inline std::string write_program(const TempDir& dir, const std::string& text, const std::string& then = "") {
    const std::string path = dir.file("host.sh");
    std::string program = "#!/bin/sh\nprintf '" + text + "'\n";
    if (!then.empty()) program += "read line\nprintf '" + then + "'\n";
    WriteFileBytes(path, program + "exec sleep 300\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

struct Install {
    std::string folder;
    std::string log;
    std::string profile;
};

inline Install make_install(const TempDir& dir, int port, const std::string& profile) {
    Install out;
    out.profile = profile;
    out.folder = dir.file("install");
    ::mkdir(out.folder.c_str(), 0755);
    ::mkdir((out.folder + "/Config").c_str(), 0755);
    for (const char* file : PROGRAM_FILES) link_or_copy(BIN_DIR + "/" + file, out.folder + "/" + file);
    out.log = dir.file("kelvara.log");
    WriteFileBytes(out.folder + "/qvlogcfg.txt", "file=" + out.log + "\nlevel=0\nfilter=0xFFFFFFFF\nmax=4194304\n");
    WriteFileBytes(out.folder + "/Config/profiles.dat",
                   std::string("[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=") + profile +
                       "\nport_number=" + std::to_string(port) + "\ntelnet_terminal_type=VT220\n");
    return out;
}

// In a forked child: kelvara on the profile, offscreen, its output in
// kelvara.out, KELVARA_HOME in the test's folder; `env` entries
// ("NAME=value") are added last, so they may replace KELVARA_HOME.
[[noreturn]] inline void exec_program(const Install& install, const TempDir& dir, const std::vector<std::string>& env) {
    const int fd = ::open(dir.file("kelvara.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    if (null >= 0) ::dup2(null, 0);
    ::setenv("KELVARA_HOME", dir.file("home").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const std::string program = install.folder + "/kelvara";
    ::execl(program.c_str(), program.c_str(), "/profile", install.profile.c_str(), nullptr);
    ::_exit(127);
}

// The states of the TCP connections with `port` at either end, one line
// each ("local -> remote STATE"), from the kernel's table: which side of a
// connection has closed it, when a program waits for a close.
inline std::string tcp_states_of_port(int port) {
    static const char* const NAMES[] = {"?", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
                                        "TIME_WAIT", "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING"};
    const std::string table = ReadFileBytes("/proc/net/tcp");
    std::string out;
    std::size_t at = table.find('\n');
    while (at != std::string::npos && at + 1 < table.size()) {
        const std::size_t end = table.find('\n', at + 1);
        const std::string line = table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), "%*s %63s %63s %x", local, remote, &state) != 3) continue;
        const auto port_of = [](const char* endpoint) {
            const char* colon = std::strchr(endpoint, ':');
            return colon ? static_cast<int>(std::strtol(colon + 1, nullptr, 16)) : -1;
        };
        if (port_of(local) != port && port_of(remote) != port) continue;
        out += std::to_string(port_of(local)) + " -> " + std::to_string(port_of(remote)) + " " +
               (state < sizeof NAMES / sizeof NAMES[0] ? NAMES[state] : "?") + "\n";
    }
    return out;
}

// Runs kelvara on the profile with extra environment; the exit code, or -1
// when it had to be killed after `limit` (`on_hang`, if given, tells what it
// can of the hang first, while the program still runs).
inline int run_program(const Install& install, const TempDir& dir, const std::vector<std::string>& env,
                std::chrono::seconds limit, const std::function<void()>& on_hang = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) exec_program(install, dir, env);
    const int status = wait_for_exit(pid, limit);
    if (status < 0) {
        if (on_hang) on_hang();
        // A hang leaves its trace: SIGABRT has the program write its crash
        // report (the stack of the thread that takes the signal, the main one
        // as a rule) and the log lines it still held, shown here before the
        // test's folder goes; SIGKILL only if even that hangs.
        ::kill(pid, SIGABRT);
        if (wait_for_exit(pid, std::chrono::seconds(60)) < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The report is UTF-16 text; its characters are ASCII.
        std::string report = ReadFileBytes(install.folder + "/CrashInfo.dbg");
        std::erase(report, '\0');
        std::fprintf(stderr, "the program did not end within the limit; its crash report:\n%s\n", report.c_str());
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program started in the background; ended by its process id (SIGTERM,
// then SIGKILL past the short limit) when stopped or destroyed.
struct BackgroundProgram {
    pid_t pid = -1;
    ~BackgroundProgram() { Stop(); }
    bool Running() {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    }
    // The exit code (128 + the signal) once the program has ended within
    // `limit`, else STILL_RUNNING; an ended program is not stopped again.
    static constexpr int STILL_RUNNING = -1;
    int Wait(std::chrono::milliseconds limit) {
        if (pid <= 0) return STILL_RUNNING;
        const int status = wait_for_exit(pid, limit);
        if (status < 0) return STILL_RUNNING;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (wait_for_exit(pid, SHORT_LIMIT) < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// Starts kelvara (exec_program) in the background.
inline bool start_program(BackgroundProgram& program, const Install& install, const TempDir& dir,
                          const std::vector<std::string>& env = {}) {
    program.pid = ::fork();
    if (program.pid == 0) exec_program(install, dir, env);
    return program.pid > 0;
}

// The lines of a text (a transcript, a screen file), without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The bytes as lower-case hex digits, two a byte, as sm_console prints a
// frame's body.
inline std::string hex_of(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Where a test leaves a picture of the window to be looked at:
// KELVARA_SCREENSHOT_DIR, else the screenshots folder of the working folder.
inline std::string picture_path(const std::string& name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : "screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

// A scripted host (tools/hosts, run by python3) in its own process group,
// ended by the destructor; it prints "port P" once it listens, its standard
// error goes to `log`.
struct FlowHost {
    pid_t pid = -1;
    int port = 0;
    int output = -1;  // kept open: the host writes its summary there at the end

    bool start(const std::vector<std::string>& arguments, const std::string& log, std::string* error) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) ::dup2(err, 2);
            ::close(fds[0]);
            std::vector<std::string> args = arguments;
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        output = fds[0];
        const std::string line = read_line(SHORT_LIMIT);
        if (std::sscanf(line.c_str(), "port %d", &port) != 1) {
            *error = "the host did not start: " + line;
            return false;
        }
        return true;
    }

    // The host's next line of output (without the newline), or what came of
    // it when the host ended or `limit` passed first.
    std::string read_line(std::chrono::milliseconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char c = 0;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (::read(output, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    ~FlowHost() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0) ::close(output);
    }
};

}  // namespace program_run
