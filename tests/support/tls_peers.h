#pragma once
// TLS peers on 127.0.0.1 for tests, each started in its own process group
// and stopped by its process id (never by name):
//   TlsServer  openssl s_server in quiet mode: all it writes on standard
//              output is application data it received;
//   TlsRelay   socat's TLS listener in front of a TCP port.
// Readiness is read from the kernel's table of listening sockets, so no
// probe connection ever reaches the peer. Waits are bounded and happen in poll.

#include "hosts/telnet_host.h"
#include "support/test_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// Reserves a port among the tests on this machine for the life of this
// process: a lock on a file named after it, held by a descriptor left open.
// False when another test's process holds it.
inline bool ReserveTestPort(std::uint16_t port) {
    const std::string folder = "/tmp/kelvara-test-ports";
    ::mkdir(folder.c_str(), 0777);
    const int fd = ::open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // nothing to hold it by: the port is free all the same
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

// A port of 127.0.0.1 that nothing listens on now, for a peer or program
// that binds it later. It is taken below the kernel's range of ephemeral
// ports, so no connection another test opens meanwhile can be given it (a
// port from bind(0) can be, and the later bind then fails); a random start
// keeps parallel tests apart, and the reservation keeps two of them from
// taking the same port. Falls back to a port from bind(0).
inline std::uint16_t FreeLoopbackPort() {
    auto bindable = [](std::uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return std::uint16_t(0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0;
        ::close(s);
        return ok ? ntohs(a.sin_port) : std::uint16_t(0);
    };
    unsigned low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u", &low) != 1) low = 32768;
        std::fclose(f);
    }
    constexpr unsigned FIRST = 10000;
    if (low > FIRST + 1000) {
        std::random_device random;
        const unsigned span = low - FIRST;
        const unsigned start = random() % span;
        for (unsigned i = 0; i < 200; ++i) {
            const auto port = static_cast<std::uint16_t>(FIRST + (start + i * 7919u) % span);
            if (bindable(port) && ReserveTestPort(port)) return port;
        }
    }
    return bindable(0);
}

class TlsPeerProcess {
public:
    TlsPeerProcess(const TlsPeerProcess&) = delete;
    TlsPeerProcess& operator=(const TlsPeerProcess&) = delete;
    ~TlsPeerProcess() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::kill(pid_, SIGTERM);  // should it not have reached setpgid yet
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    bool ready() const { return ready_; }
    // What it wrote on standard output so far, waiting up to `wait_ms` for more.
    std::string Received(int wait_ms = 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            pollfd p{stdout_, POLLIN, 0};
            if (wait_ms <= 0 || ::poll(&p, 1, wait_ms) <= 0) return received_;
            wait_ms = 0;
        }
    }

    // Hands bytes to the peer's standard input (an s_server sends what it
    // reads there to its client). True when all were written.
    bool Send(const std::string& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(stdin_, bytes.data() + written, bytes.size() - written);
            if (n <= 0) return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

protected:
    TlsPeerProcess() = default;
    // argv ends with a null pointer.
    void Start(const char* const* argv, std::uint16_t port) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execvp(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        ::fcntl(stdout_, F_SETFL, ::fcntl(stdout_, F_GETFL) | O_NONBLOCK);
        for (int i = 0; i < 500 && !ready_; ++i) {
            ready_ = hosts::Listening_on_loopback(port);
            if (!ready_) {
                pollfd p{stdout_, POLLIN, 0};
                ::poll(&p, 1, 20);
            }
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;   // kept open: the peer must not see the end of its input
    int stdout_ = -1;
    bool ready_ = false;
    std::string received_;
};

class TlsServer : public TlsPeerProcess {
public:
    // `extra`: further s_server options (a protocol version, a cipher list).
    TlsServer(const TestCertificate& certificate, std::uint16_t port, std::vector<std::string> extra = {}) {
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        std::vector<const char*> argv = {"openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
                                         certificate.cert.c_str(), "-key", certificate.key.c_str()};
        for (const std::string& option : extra) argv.push_back(option.c_str());
        argv.push_back(nullptr);
        Start(argv.data(), port);
    }
};

class TlsRelay : public TlsPeerProcess {
public:
    TlsRelay(const TestCertificate& certificate, std::uint16_t port, std::uint16_t target) {
        const std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) +
                                   ",bind=127.0.0.1,reuseaddr,verify=0,cert=" + certificate.cert +
                                   ",key=" + certificate.key;
        const std::string connect = "TCP:127.0.0.1:" + std::to_string(target);
        const char* const argv[] = {"socat", listen.c_str(), connect.c_str(), nullptr};
        Start(argv, port);
    }
};

}  // namespace test_support
