/*
 * A worker thread polls a stop pipe together with one socket, which is the listener while no
 * connection is open and the open connection otherwise. What it receives goes into counters and
 * buffers under one mutex, and each change wakes the condition variable on which the public waits
 * sleep. Callers on other threads read only that shared state, except that sending writes to the
 * open socket directly.
 */
#include "hosts/print_recorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace hosts {

// The thread starts last, so an early return leaves port_ at 0 and no thread to join; the
// destructor closes whatever was opened.
PrintRecorder::PrintRecorder(bool keep) : keep_(keep) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

PrintRecorder::~PrintRecorder() {
    // The byte wakes the endless poll in run(). The descriptors are closed only after the join,
    // because the thread still uses them until then.
    if (stop_[1] >= 0 && ::write(stop_[1], "x", 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

void PrintRecorder::run() {
    int peer = -1;
    char buffer[65536];
    for (;;) {
        // A second client stays in the listen backlog until the first closes, so jobs never
        // interleave.
        pollfd fds[2] = {{stop_[0], POLLIN, 0}, {peer >= 0 ? peer : listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) break;
        if (!fds[1].revents) continue;
        if (peer < 0) {
            peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                std::lock_guard<std::mutex> hold(mutex_);
                peer_ = peer;
                ++connections_;
                changed_.notify_all();
            }
            continue;
        }
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        std::lock_guard<std::mutex> hold(mutex_);
        if (n > 0) {
            bytes_ += static_cast<std::uint64_t>(n);
            if (keep_) {
                current_.append(buffer, static_cast<std::size_t>(n));
                all_.append(buffer, static_cast<std::size_t>(n));
            }
        } else {
            ::close(peer);
            peer = -1;
            peer_ = -1;
            // End of stream and a read error both finish the job. A connection that sent nothing
            // still adds an empty one, which keeps job numbers equal to accept order.
            jobs_.push_back(std::move(current_));
            current_.clear();
        }
        changed_.notify_all();
    }
    if (peer >= 0) ::close(peer);
}

std::optional<std::string> PrintRecorder::Job(std::size_t n, int limit_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return jobs_.size() > n; }))
        return std::nullopt;
    return jobs_[n];
}

bool PrintRecorder::Wait_for_bytes(std::uint64_t total, int limit_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return bytes_ >= total; });
}

std::uint64_t PrintRecorder::Bytes_received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
}

std::size_t PrintRecorder::Connections() {
    std::lock_guard<std::mutex> hold(mutex_);
    return connections_;
}

bool PrintRecorder::Wait_for_connections(std::size_t n, int limit_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return connections_ >= n; });
}

std::optional<std::string> PrintRecorder::Take(std::size_t n, int limit_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    // With 10 bytes kept and 4 taken, asking for 6 succeeds at once; asking for 7 waits, and a
    // time-out leaves taken_ at 4.
    if (!changed_.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return all_.size() - taken_ >= n; }))
        return std::nullopt;
    std::string out = all_.substr(taken_, n);
    taken_ += n;
    return out;
}

bool PrintRecorder::Send(const std::string& bytes) {
    // Holding the lock keeps run() from closing the finished connection's descriptor during the
    // send.
    std::lock_guard<std::mutex> hold(mutex_);
    if (peer_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace hosts
