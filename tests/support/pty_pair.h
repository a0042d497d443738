#pragma once
// A pseudo-terminal pair joined by socat, for tests of serial ports: what is
// written to one end arrives at the other. socat runs in its own process
// group and is ended by its id.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace test_support {

class PtyPair {
public:
    // The two ends are links named a and b in `folder`.
    explicit PtyPair(const std::string& folder) : a_(folder + "/a"), b_(folder + "/b") {}
    ~PtyPair() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (log_) std::fclose(log_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when socat is missing or did not start.
    bool Start() {
        int err[2];
        if (::pipe(err) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(err[1], 2);
            ::close(err[0]);
            const std::string one = "pty,raw,echo=0,link=" + a_;
            const std::string two = "pty,raw,echo=0,link=" + b_;
            ::execlp("socat", "socat", "-d", "-d", one.c_str(), two.c_str(), nullptr);
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(err[1]);
        log_ = ::fdopen(err[0], "r");
        // Both ends exist once socat says it starts moving data.
        char line[512];
        while (log_ && std::fgets(line, sizeof line, log_))
            if (std::string(line).find("starting data transfer loop") != std::string::npos) return true;
        return false;
    }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

private:
    std::string a_, b_;
    pid_t pid_ = -1;
    FILE* log_ = nullptr;
};

// Reads from a non-blocking descriptor until `count` bytes came, or nothing
// came for 20 s, or the other end went.
inline std::string ReadExactly(int fd, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        if (::poll(&p, 1, 20000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN)
            break;
    }
    return got;
}

}  // namespace test_support
