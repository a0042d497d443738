#pragma once
// A real Telnet host on 127.0.0.1 for tests: the system's telnetd, started
// through socat for one connection, runs a small program of the test's own
// on a pty (never a login shell). A recording relay sits in front of it, so
// a test sees every byte each side sent.
//
//   socat TCP-LISTEN:<port>,bind=127.0.0.1,reuseaddr
//         EXEC:"/usr/sbin/telnetd -h -E <program>",nofork
//
// The test owns the processes: Stop (or the destructor) ends them. All
// waits are bounded; nothing listens beyond 127.0.0.1.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace hosts {

// Where the tools are expected.
inline constexpr const char* TELNETD_PATH = "/usr/sbin/telnetd";

// Empty when telnetd and socat are installed, else what is missing (for a
// test's skip message).
std::string Missing_telnet_host_tools();

// Whether something listens on 127.0.0.1:port, read from /proc/net/tcp so
// that a probe never uses up the one connection a host serves.
bool Listening_on_loopback(std::uint16_t port);

class TelnetHost {
public:
    TelnetHost() = default;
    TelnetHost(const TelnetHost&) = delete;
    TelnetHost& operator=(const TelnetHost&) = delete;
    ~TelnetHost();

    // Starts socat and telnetd for `program` (an absolute path of an
    // executable whose name holds only letters, digits and "/._-"), waits
    // (bounded) until it listens, and opens the relay. False with a reason.
    bool Start(const std::string& program, std::string* error);
    // The port a client connects to (the relay's), 0 before Start.
    std::uint16_t port() const { return relay_port_; }

    // Bytes each side has sent so far.
    std::string Client_bytes() const;
    std::string Host_bytes() const;
    // True once the host side has closed its end (the program ended).
    bool Host_closed() const;
    // Waits until `done` (called under the lock with the client's and the
    // host's bytes) holds, at most `limit`.
    bool Wait_for(const std::function<bool(const std::string& client, const std::string& host)>& done,
                  std::chrono::milliseconds limit);

    // Ends the relay and the host processes; waits for them (bounded).
    void Stop();

private:
    void relay_loop(int listener, std::uint16_t host_port);

    pid_t child_ = -1;
    std::uint16_t relay_port_ = 0;
    int relay_listener_ = -1;
    int wake_pipe_[2] = {-1, -1};  // tells the relay to stop
    std::thread relay_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string client_bytes_;
    std::string host_bytes_;
    bool host_closed_ = false;
};

}  // namespace hosts
