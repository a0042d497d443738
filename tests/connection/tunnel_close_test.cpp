// The graceful close of a host socket over real loopback sockets: the caller
// returns as soon as the socket is shut for sending (the host sees the close
// then), whether or not the host ever closes its side; the drain goes on
// elsewhere, ends when the host closes, and the program's end cuts it.
#include "connection/wire/tunnel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair on 127.0.0.1: `ours` non-blocking as the TCP library's
// sockets are, `host` blocking, the host's end.
struct LoopbackPair {
    int ours = -1;
    int host = -1;
    LoopbackPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            return;
        }
        ours = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            host = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    }
    ~LoopbackPair() {
        if (host >= 0) ::close(host);
    }
};

// What the host reads next: the byte count, 0 at the client's close, or
// -errno. Waits for it (no limit: a close that never comes hangs the test,
// which its time-out reports).
int host_reads(int host) {
    char buffer[64];
    const ssize_t n = ::recv(host, buffer, sizeof buffer, 0);
    return n < 0 ? -errno : static_cast<int>(n);
}

// Whether the client's socket is closed for good: what the host sends is
// refused with a reset (seen by the send, or waited for: the host has read
// the close already, so only the reset's error wakes a poll for nothing).
bool host_is_refused(int host) {
    if (::send(host, "after", 5, MSG_NOSIGNAL) < 0) return errno == ECONNRESET || errno == EPIPE;
    pollfd p{host, 0, 0};
    if (::poll(&p, 1, -1) != 1 || !(p.revents & POLLERR)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // A reset after the client's close reads as a broken pipe.
    return ::getsockopt(host, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && (error == ECONNRESET || error == EPIPE);
}

class TunnelCloseTest : public ::testing::Test {
protected:
    // Longer than any test runs: a close that waited for it would never end.
    void SetUp() override { Tunnel_set_drain_limit_ms(24 * 60 * 60 * 1000); }
    void TearDown() override {
        Tunnel_finish_drains(0);
        Tunnel_set_drain_limit_ms(5000);
    }
};

TEST_F(TunnelCloseTest, AHostThatNeverClosesSeesTheCloseAtOnceAndTheEndCutsTheDrain) {
    LoopbackPair pair;
    ASSERT_GE(pair.host, 0);
    ASSERT_EQ(::send(pair.host, "left over", 9, 0), 9);
    // Returns although the host keeps its side open for good.
    Close_tunnel_connection(nullptr, pair.ours, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
    EXPECT_EQ(host_reads(pair.host), 0) << "the host saw no close";
    // The drain still reads what the host sends: no reset yet.
    ASSERT_EQ(::send(pair.host, "more", 4, MSG_NOSIGNAL), 4);
    // The program's end closes the socket without waiting for the host:
    // what the host sends after that is refused.
    Tunnel_finish_drains(0);
    EXPECT_TRUE(host_is_refused(pair.host));
}

TEST_F(TunnelCloseTest, TheDrainEndsWhenTheHostCloses) {
    LoopbackPair first;
    LoopbackPair second;
    ASSERT_GE(first.host, 0);
    ASSERT_GE(second.host, 0);
    Close_tunnel_connection(nullptr, first.ours, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
    Close_tunnel_connection(nullptr, second.ours, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
    EXPECT_EQ(host_reads(first.host), 0);
    EXPECT_EQ(host_reads(second.host), 0);
    ::close(first.host);
    first.host = -1;
    ::close(second.host);
    second.host = -1;
    // Returns once both drains saw their host close, not at the limit.
    Tunnel_finish_drains(24 * 60 * 60 * 1000);
}

TEST_F(TunnelCloseTest, WithoutADrainLimitTheCloseReadsWhatArrivedAndClosesAtOnce) {
    Tunnel_set_drain_limit_ms(0);
    LoopbackPair pair;
    ASSERT_GE(pair.host, 0);
    Close_tunnel_connection(nullptr, pair.ours, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
    EXPECT_EQ(host_reads(pair.host), 0);
    EXPECT_TRUE(host_is_refused(pair.host));
}

}  // namespace
