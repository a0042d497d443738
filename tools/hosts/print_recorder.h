#pragma once
// A network printer on 127.0.0.1 for tests and benchmarks: listens on a port
// the kernel chose, takes connections one after another on its own thread,
// and keeps what each connection sent until it closed (a print job). With
// keeping off it only counts, so a benchmark can push megabytes through it.
// All waits are bounded; the destructor stops the thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hosts {

class PrintRecorder {
public:
    explicit PrintRecorder(bool keep = true);
    PrintRecorder(const PrintRecorder&) = delete;
    PrintRecorder& operator=(const PrintRecorder&) = delete;
    ~PrintRecorder();

    // 0 when the listener could not be opened.
    std::uint16_t port() const { return port_; }
    // The bytes of the n-th connection (from 0) once it closed; none when it
    // has not closed within `limit_ms`.
    std::optional<std::string> Job(std::size_t n, int limit_ms);
    // Waits until `total` bytes have arrived over all connections.
    bool Wait_for_bytes(std::uint64_t total, int limit_ms);
    std::uint64_t Bytes_received();
    // Connections accepted so far, and a wait for the n-th.
    std::size_t Connections();
    bool Wait_for_connections(std::size_t n, int limit_ms);
    // The next `n` bytes not taken yet, over all connections in order (while
    // keeping); none when they have not all arrived within `limit_ms`.
    std::optional<std::string> Take(std::size_t n, int limit_ms);
    // Sends bytes back on the open connection (a printer's status answer);
    // false without one.
    bool Send(const std::string& bytes);

private:
    void run();

    const bool keep_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> jobs_;  // finished connections
    std::string current_;
    std::string all_;         // every byte kept, for Take
    std::size_t taken_ = 0;
    int peer_ = -1;           // the open connection, for Send
    std::uint64_t bytes_ = 0;
    std::size_t connections_ = 0;
    std::thread thread_;
};

}  // namespace hosts
