// run_host: the loopback Telnet host of `make run`. It listens on
// 127.0.0.1 only, and for each connection starts the system's telnetd with
// the accepted socket as its standard input and output (as inetd would),
// serving one program on a pty: `top` unless another is named.
//
//   run_host [--port-file FILE] [PROGRAM]
//
// PROGRAM is an absolute path of an executable or a bare name found on
// PATH; nothing passes through a shell, and a program listed in /etc/shells
// is refused, so the host never hands out a shell. Only connections from
// processes of the user who started the host are served: anyone on the
// machine can reach 127.0.0.1, and the program runs with this user's rights.
//
// The host serves up to four connections at a time (the client's sessions)
// and keeps listening, so a session that reconnects finds it again. It puts
// itself in a process group of its own, ends with its parent (the run that
// started it), and on SIGTERM, SIGINT or SIGHUP ends every telnetd it
// started. With --port-file it writes the port it listens on to FILE
// (written whole, then renamed into place) once it listens.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* TELNETD_PATH = "/usr/sbin/telnetd";
constexpr const char* DEFAULT_PROGRAM = "top";
// The client keeps at most four sessions.
constexpr std::size_t MAX_SESSIONS = 4;
// How long the telnetd processes get to end after SIGTERM before SIGKILL.
constexpr int STOP_LIMIT_MS = 2000;
constexpr int POLL_STEP_MS = 20;
// Exit codes: 0 ended on request, 1 could not serve, 2 refused its arguments.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int g_signal_pipe[2] = {-1, -1};

void on_signal(int signal_number) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

void complain(const std::string& text) { std::fprintf(stderr, "run_host: %s\n", text.c_str()); }

// Letters, digits and "/._+-" only: telnetd splits its program text at
// blanks and expands "%" escapes in it.
bool plain_path_characters(const std::string& text) {
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '.' || c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return !text.empty();
}

bool executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool listed_shell(const std::string& path) {
    char resolved[PATH_MAX];
    const std::string real = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    std::ifstream shells("/etc/shells");
    std::string line;
    while (std::getline(shells, line)) {
        if (line.empty() || line[0] != '/') continue;
        if (line == path || line == real) return true;
        char listed[PATH_MAX];
        if (::realpath(line.c_str(), listed) && real == listed) return true;
    }
    return false;
}

// The program's absolute path, or empty with the reason in `error`.
std::string resolve_program(const std::string& name, std::string* error) {
    if (!plain_path_characters(name)) {
        *error = "refused program \"" + name + "\": only letters, digits and \"/._+-\" are allowed";
        return {};
    }
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else if (name.find('/') != std::string::npos) {
        *error = "refused program \"" + name + "\": give an absolute path or a bare name found on PATH";
        return {};
    } else {
        const char* env = std::getenv("PATH");
        std::stringstream dirs(env && *env ? env : "/usr/bin:/bin");
        std::string dir;
        while (path.empty() && std::getline(dirs, dir, ':')) {
            if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry would depend on the folder
            if (executable_file(dir + "/" + name)) path = dir + "/" + name;
        }
        if (path.empty()) {
            *error = "refused program \"" + name + "\": not found on PATH";
            return {};
        }
    }
    if (!plain_path_characters(path) || !executable_file(path)) {
        *error = "refused program \"" + path + "\": not an executable file";
        return {};
    }
    if (listed_shell(path)) {
        *error = "refused program \"" + path + "\": a shell (listed in /etc/shells) is never served";
        return {};
    }
    return path;
}

// An IPv4 endpoint as /proc/net/tcp writes it: the address as the 32-bit
// value in memory order, then the port in host order, in hexadecimal.
std::string proc_endpoint(const sockaddr_in& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
    return text;
}

// Whether the process at the other end of `connection` belongs to this
// user. The peer's own socket is the table row whose local end is our remote
// end and whose remote end is our local end; its owner is in the uid column.
// No row (the peer left already, or the row is unreadable): refused.
bool peer_is_this_user(int connection) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    length = sizeof peer;
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    const std::string want_local = proc_endpoint(peer);
    const std::string want_remote = proc_endpoint(local);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_field, remote_field, state, queues, timer, retransmits;
        long uid = -1;
        fields >> slot >> local_field >> remote_field >> state >> queues >> timer >> retransmits >> uid;
        if (!fields || local_field != want_local || remote_field != want_remote) continue;
        return uid >= 0 && static_cast<uid_t>(uid) == ::getuid();
    }
    return false;
}

// Listens on 127.0.0.1:`port` (0: a free port); the socket, or -1.
int listen_loopback(std::uint16_t* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    socklen_t length = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

bool write_port_file(const std::string& path, std::uint16_t port) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << port << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
}

// telnetd for one connection: the socket on its standard input and output,
// a small fixed environment (telnetd adds TERM from the client's terminal
// type). The child stays in this process group, so one signal reaches all.
pid_t start_telnetd(int connection, const std::string& program) {
    std::vector<std::string> env_text{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
    if (const char* home = std::getenv("HOME")) env_text.push_back(std::string("HOME=") + home);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string telnetd = TELNETD_PATH;
    std::string no_host_info = "-h";
    std::string exec_login = "-E";
    std::string program_copy = program;
    std::vector<char*> argv{telnetd.data(), no_host_info.data(), exec_login.data(), program_copy.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, connection, 0);
    posix_spawn_file_actions_adddup2(&actions, connection, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with the default dispositions, not this host's handlers.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, TELNETD_PATH, &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        complain(std::string("cannot start telnetd: ") + std::strerror(rc));
        return -1;
    }
    return pid;
}

void reap(std::vector<pid_t>& children) {
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) return;
        for (auto it = children.begin(); it != children.end(); ++it)
            if (*it == pid) {
                children.erase(it);
                break;
            }
    }
}

void stop_children(std::vector<pid_t>& children) {
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    for (int waited = 0; waited < STOP_LIMIT_MS && !children.empty(); waited += POLL_STEP_MS) {
        reap(children);
        if (!children.empty()) ::poll(nullptr, 0, POLL_STEP_MS);
    }
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    children.clear();
}

int usage() {
    complain("usage: run_host [--port-file FILE] [PROGRAM]");
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port_file;
    std::string name = DEFAULT_PROGRAM;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else if (!named && !arg.empty() && arg[0] != '-') {
            name = arg;
            named = true;
        } else {
            return usage();
        }
    }
    if (::access(TELNETD_PATH, X_OK) != 0) {
        complain(std::string(TELNETD_PATH) + " is not installed (package inetutils-telnetd)");
        return EXIT_FAILED;
    }
    // Standard input, output and error open, so that no socket lands on them.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return EXIT_FAILED;
    std::string error;
    const std::string program = resolve_program(name, &error);
    if (program.empty()) {
        complain(error);
        return EXIT_USAGE;
    }

    // A group of its own, so the run can end the host and every telnetd
    // with one signal; and the end of the run's shell ends the host too,
    // even when that shell had no chance to clean up.
    ::setpgid(0, 0);
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;

    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        complain("no pipe");
        return EXIT_FAILED;
    }
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::uint16_t port = 0;
    const int listener = listen_loopback(&port);
    if (listener < 0) {
        complain(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
        return EXIT_FAILED;
    }
    if (!port_file.empty() && !write_port_file(port_file, port)) {
        complain("cannot write " + port_file);
        return EXIT_FAILED;
    }
    std::fprintf(stderr, "run_host: serving %s on 127.0.0.1:%u\n", program.c_str(), static_cast<unsigned>(port));

    std::vector<pid_t> children;
    bool stopping = false;
    while (!stopping) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents) {
            unsigned char signals[16];
            ssize_t n;
            while ((n = ::read(g_signal_pipe[0], signals, sizeof signals)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    if (signals[i] != SIGCHLD) stopping = true;
            reap(children);
        }
        if (stopping || !(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        if (!peer_is_this_user(connection)) {
            complain("refused a connection that is not from this user");
        } else if (children.size() >= MAX_SESSIONS) {
            complain("refused a connection: four sessions are served already");
        } else if (const pid_t pid = start_telnetd(connection, program); pid > 0) {
            children.push_back(pid);
        }
        ::close(connection);
    }
    ::close(listener);
    stop_children(children);
    return 0;
}
