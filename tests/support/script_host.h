#pragma once
// A scripted loopback host of tools/hosts run as a child process: it prints
// "port N" once it listens and then a line per event. Started in its own
// process group and stopped by its process id; waits are bounded polls on
// its output, never sleeps.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

class ScriptHost {
public:
    ScriptHost() = default;
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;
    ~ScriptHost() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
    }

    // Runs `python3 script args...`; true once it reported its port.
    bool Start(const std::string& script, const std::vector<std::string>& arguments = {}) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0) return false;
        if (::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<std::string> args{"python3", script};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (pid_ < 0) return false;
        ::setpgid(pid_, pid_);
        // A hang limit: the wait ends on the line. An interpreter's start (a
        // version manager's shim is several processes) takes seconds on a
        // busy machine.
        return WaitFor("\n", 120000) && std::sscanf(text_.c_str(), "port %d", &port_) == 1;
    }

    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Everything it printed so far (without waiting).
    const std::string& Text() {
        WaitFor("\x01never", 0);
        return text_;
    }
    std::size_t Count(const std::string& part) {
        const std::string& text = Text();
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // Waits up to `wait_ms` until `part` was printed at least `n` times.
    bool WaitForCount(const std::string& part, std::size_t n, int wait_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (Count(part) < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    bool WaitFor(const std::string& marker, int wait_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (text_.find(marker) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    bool ReadSome(int wait_ms) {
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
};

}  // namespace test_support
