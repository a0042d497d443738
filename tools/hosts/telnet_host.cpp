// The pty-backed Telnet host of the tests: socat and telnetd as a child
// process group the test owns, and a relay thread that records both
// directions. Linux only; plain POSIX, no shell.
#include "hosts/telnet_host.h"

#include <arpa/inet.h>
#include <cerrno>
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs socat as a child process, waits until it listens on a loopback port, and puts a relay
// thread in front of that port. Start works in a fixed order: check the tools and the program
// path, spawn the child, open the wake pipe and the relay's listener, then start the thread. The
// thread serves one client, copies bytes both ways and appends them to two strings guarded by one
// mutex, and a condition variable tells waiting tests of each change. Stop undoes this in reverse:
// it wakes and joins the thread before it closes the descriptors the thread polls, then ends the
// child's process group.
extern char** environ;

namespace hosts {

namespace {

// How long a started host may take to listen, and the relay to reach it.
constexpr int START_LIMIT_MS = 5000;
// How long the processes get to end after SIGTERM before SIGKILL.
constexpr int STOP_LIMIT_MS = 2000;
constexpr int POLL_STEP_MS = 10;
// Attempts with a new port when another process took the one picked.
constexpr int START_ATTEMPTS = 3;

// Looks through PATH from left to right, as a shell would, and returns the first executable match,
// or an empty string when there is none. An unset or empty PATH falls back to the two usual
// folders.
std::string find_socat() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty() || dir[0] != '/') continue;  // only absolute folders
        const std::string candidate = dir + "/socat";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The path is pasted unquoted into socat's EXEC text and split there into arguments, so Start has
// to run this check before it builds that text.
bool safe_program_path(const std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    for (char c : p) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;  // socat splits its EXEC text at blanks and reads ",:!" as syntax
    }
    return ::access(p.c_str(), X_OK) == 0;
}

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t pick_free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    // The port in the address is still 0, so bind lets the kernel choose one, and getsockname
    // reads back which. If either call fails, port stays 0, which the caller takes as failure.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}


// Unlike pick_free_port, this keeps its socket open, so the port stays reserved for the relay. The
// caller owns the returned descriptor; on -1 the port argument is left untouched.
int listen_loopback(std::uint16_t* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

int connect_loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // At most 5000 / 10 = 500 attempts. Each uses a fresh socket, because a socket whose connect
    // failed can't be relied on for another try.
    for (int waited = 0; waited < START_LIMIT_MS; waited += POLL_STEP_MS) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        ::close(s);
        ::poll(nullptr, 0, POLL_STEP_MS);
    }
    return -1;
}

bool send_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // send may take only part of the data, so the loop moves on by what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// True when the child has ended (and was reaped).
bool reaped(pid_t child) {
    int status = 0;
    // waitpid gives 0 while the child still runs and -1 on error; both count as not ended. After a
    // true result the pid is released and must not be signalled or waited for again.
    return ::waitpid(child, &status, WNOHANG) == child;
}

}  // namespace

bool Listening_on_loopback(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. Without this test, an established connection with the same local
        // address would count as a listener.
        if (local == want && state == "0A") return true;
    }
    return false;
}

std::string Missing_telnet_host_tools() {
    std::string missing;
    if (::access(TELNETD_PATH, X_OK) != 0) missing += std::string(TELNETD_PATH) + " (package inetutils-telnetd)";
    if (find_socat().empty()) missing += std::string(missing.empty() ? "" : ", ") + "socat (package socat)";
    return missing.empty() ? missing : "not installed: " + missing;
}

TelnetHost::~TelnetHost() { Stop(); }

bool TelnetHost::Start(const std::string& program, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (child_ > 0) return fail("already started");
    const std::string missing = Missing_telnet_host_tools();
    if (!missing.empty()) return fail(missing);
    if (!safe_program_path(program)) return fail("not an absolute path of an executable, or odd characters: " + program);
    const std::string socat = find_socat();

    std::uint16_t host_port = 0;
    // Another round happens only when socat ended before it listened; the other failures return at
    // once. child_ is set only after the port is seen listening, so it also ends the loop.
    for (int attempt = 0; attempt < START_ATTEMPTS && child_ < 0; ++attempt) {
        host_port = pick_free_port();
        if (host_port == 0) return fail("no free port on 127.0.0.1");
        const std::string listen_address =
            "TCP-LISTEN:" + std::to_string(host_port) + ",bind=127.0.0.1,reuseaddr";
        // With nofork, telnetd takes over the socat process itself, so the pid from posix_spawn
        // stays the right one to signal and reap.
        const std::string exec_address = "EXEC:" + std::string(TELNETD_PATH) + " -h -E " + program + ",nofork";
        // The pointers refer to the strings above, which must outlive the posix_spawn call.
        std::vector<char*> argv{const_cast<char*>(socat.c_str()), const_cast<char*>(listen_address.c_str()),
                                const_cast<char*>(exec_address.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own process group, so Stop reaches telnetd and socat together.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid, which is why kill can later
        // be given the negated pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, socat.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // posix_spawn returns the error number itself, so strerror gets rc and not errno.
        if (rc != 0) return fail(std::string("cannot start socat: ") + std::strerror(rc));
        bool up = false;
        bool ended = false;
        for (int waited = 0; waited < START_LIMIT_MS && !up && !ended; waited += POLL_STEP_MS) {
            up = Listening_on_loopback(host_port);
            // The child is only checked for its end while the port isn't listening. Once reaped
            // here, it must not be killed or waited for below.
            ended = !up && reaped(pid);
            if (!up && !ended) ::poll(nullptr, 0, POLL_STEP_MS);
        }
        if (up) {
            child_ = pid;
        } else if (!ended) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return fail("socat did not listen within 5 s");
        }
        // Ended at once: the port was taken meanwhile; try another.
    }
    if (child_ < 0) return fail("socat could not listen on a free port");

    // From here on a child is running, so each failure goes through Stop, which copes with a
    // thread, pipe or listener that doesn't exist yet.
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        Stop();
        return fail("no pipe");
    }
    relay_listener_ = listen_loopback(&relay_port_);
    if (relay_listener_ < 0) {
        Stop();
        return fail("no relay port");
    }
    // Started last, because the thread uses the wake pipe and the listener from its first step.
    relay_ = std::thread(&TelnetHost::relay_loop, this, relay_listener_, host_port);
    return true;
}

void TelnetHost::relay_loop(int listener, std::uint16_t host_port) {
    int client = -1;
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // After an interrupted poll, revents still holds the zeros set above, so the code falls
        // through and polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents) {
            client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) break;
        }
    }
    // The host serves a single connection, so it is only used once a real client has arrived.
    const int host = connect_loopback(host_port);
    if (host < 0) {
        ::close(client);
        std::lock_guard<std::mutex> lock(mutex_);
        host_closed_ = true;
        changed_.notify_all();
        return;
    }
    // A side that stops reading must not hold the relay (and Stop) for ever.
    const timeval send_limit{START_LIMIT_MS / 1000, 0};
    ::setsockopt(host, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    bool client_open = true;
    char buffer[16384];
    for (;;) {
        // poll ignores a negative descriptor. Without the -1, a client that has closed would stay
        // readable and the loop would spin.
        pollfd fds[3] = {{host, POLLIN, 0}, {client_open ? client : -1, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents) break;
        if (fds[0].revents) {
            const ssize_t n = ::recv(host, buffer, sizeof buffer, 0);
            if (n <= 0) break;  // the program ended: the client sees the close below
            {
                // Bytes are recorded before they are passed on, so a test that has received
                // something through its client also finds it in Host_bytes.
                std::lock_guard<std::mutex> lock(mutex_);
                host_bytes_.append(buffer, static_cast<std::size_t>(n));
            }
            changed_.notify_all();
            // Losing the client doesn't end the loop: output of the host is still read and
            // recorded until it closes or Stop wakes the relay.
            if (!send_all(client, buffer, static_cast<std::size_t>(n))) client_open = false;
        }
        if (client_open && fds[1].revents) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // The client's end of input is passed on as a half-close, so the host can still
                // send what it has left.
                client_open = false;
                ::shutdown(host, SHUT_WR);
            } else {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    client_bytes_.append(buffer, static_cast<std::size_t>(n));
                }
                changed_.notify_all();
                send_all(host, buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(host);
    ::close(client);
    std::lock_guard<std::mutex> lock(mutex_);
    host_closed_ = true;
    changed_.notify_all();
}

std::string TelnetHost::Client_bytes() const {
    // The relay thread may be appending at this moment, so callers get a copy made under the lock,
    // never a reference.
    std::lock_guard<std::mutex> lock(mutex_);
    return client_bytes_;
}

std::string TelnetHost::Host_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_bytes_;
}

bool TelnetHost::Host_closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_closed_;
}

bool TelnetHost::Wait_for(const std::function<bool(const std::string&, const std::string&)>& done,
                          std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the last result of done, so false means the limit passed. done runs with the mutex
    // held and must not call Client_bytes, Host_bytes or Host_closed, which would lock it again.
    // The host closing wakes the wait but doesn't end it.
    return changed_.wait_for(lock, limit, [&] { return done(client_bytes_, host_bytes_); });
}

// Can be called repeatedly, as the destructor does after an explicit call: each resource is marked
// as gone once released. The recorded bytes stay readable afterwards.
void TelnetHost::Stop() {
    if (wake_pipe_[1] >= 0) {
        // The relay never reads this byte, so the pipe stays readable and stops whichever of its
        // two poll loops comes to it next.
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &b, 1);
    }
    if (relay_.joinable()) relay_.join();
    if (relay_listener_ >= 0) ::close(relay_listener_);
    relay_listener_ = -1;
    for (int& fd : wake_pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (child_ > 0) {
        ::kill(-child_, SIGTERM);
        bool ended = false;
        // Up to 2000 / 10 = 200 checks, each of which reaps the child if it has ended; only a
        // child that outlasts them gets SIGKILL and a blocking wait.
        for (int waited = 0; waited < STOP_LIMIT_MS && !ended; waited += POLL_STEP_MS) {
            ended = reaped(child_);
            if (!ended) ::poll(nullptr, 0, POLL_STEP_MS);
        }
        if (!ended) {
            ::kill(-child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        child_ = -1;
    }
}

}  // namespace hosts
