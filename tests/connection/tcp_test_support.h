#pragma once
// Helpers of the connection tests: loopback peers, a recording event handler
// and a library set up in a private folder with short waits.

#include "connection/connection_manager.h"
#include "connection/network_services.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/tunnel.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tcp_test {

inline const std::uint32_t LOOPBACK = htonl(INADDR_LOOPBACK);

inline std::string hex(const void* data, int length) {
    std::string out;
    const auto* b = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", b[i]);
        out += two;
    }
    return out;
}

// "s<session> event <code>", the start of every recorded event line.
inline std::string event_line(int session, int code) {
    std::string line("s");
    line += std::to_string(session);
    line += " event ";
    line += std::to_string(code);
    return line;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// A listening socket on 127.0.0.1 with a port the kernel chose.
struct Listener {
    SOCKET s = SocketCreateStream();
    std::uint16_t port = 0;
    explicit Listener(int backlog = 4, int receive_buffer = 0) {
        if (receive_buffer > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        EXPECT_TRUE(SocketBind(s, LOOPBACK, 0));
        EXPECT_TRUE(SocketListen(s, backlog));
        port = SocketLocalPort(s);
    }
    ~Listener() { SocketClose(s); }
    // Waits (bounded, in poll) for one connection; non-blocking peer socket.
    SOCKET Accept(std::uint16_t* peer_port = nullptr) {
        if (SocketPoll(s, SOCKET_READABLE, 5000) <= 0) return INVALID_SOCKET;
        SOCKET a = SocketAccept(s, nullptr, peer_port);
        if (a != INVALID_SOCKET) SocketSetNonBlocking(a, true);
        return a;
    }
};

// Sends all bytes on a (possibly non-blocking) test socket.
inline void send_all(SOCKET s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int n = SocketSend(s, data.data() + sent, data.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_EQ(SocketLastError(), WSAEWOULDBLOCK);
        ASSERT_GT(SocketPoll(s, SOCKET_WRITABLE, 5000), 0);
    }
}

// Everything the peer can read within `wait_ms` of the last byte.
inline std::string receive_available(SOCKET s, int wait_ms = 0) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const int n = SocketRecv(s, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || SocketLastError() != WSAEWOULDBLOCK) return out;
        if (wait_ms <= 0 || SocketPoll(s, SOCKET_READABLE, wait_ms) <= 0) return out;
    }
}

// Exactly n bytes (fewer only when the peer closes or nothing comes for 5 s).
inline std::string receive_n(SOCKET s, std::size_t n) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        const std::size_t want = std::min(sizeof buffer, n - out.size());
        const int got = SocketRecv(s, buffer, want);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || SocketLastError() != WSAEWOULDBLOCK) break;
        if (SocketPoll(s, SOCKET_READABLE, 5000) <= 0) break;
    }
    return out;
}

// A port P in 1025-5024 such that P..P+count-1 can all be bound now.
inline int free_local_ports(int count, int salt = 0) {
    static int calls = 0;
    const int start = 1100 + (static_cast<int>(::getpid()) * 37 + (++calls) * 101 + salt) % 3800;
    for (int i = 0; i < 3800; ++i) {
        const int p = 1100 + (start - 1100 + i) % 3800;
        bool all = true;
        for (int k = 0; k < count && all; ++k) {
            SOCKET probe = SocketCreateStream();
            all = SocketBind(probe, 0, static_cast<std::uint16_t>(p + k));
            SocketClose(probe);
        }
        if (all) return p;
    }
    return 0;
}

inline void write_last_port(const std::string& folder, int value) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    test_support::WriteFileBytes(folder + "/lastport.inf", b);
}

inline int read_last_port(const std::string& folder) {
    const std::string b = test_support::ReadFileBytes(folder + "/lastport.inf");
    if (b.size() != 4) return -1;
    int v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
}

// The library on a fake clock, with "lastport.inf" in a private folder
// pointing at free ports, every event recorded as a line of text.
class TcpFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Tcp_reset_for_testing();
        Reset_connection_manager();
        Winsock_startup();
        Tcp_set_program_folder(dir.path());
        Tunnel_set_drain_limit_ms(0);
        Tcp_wait_limits().connect_wait_ms = 2000;  // returns at once when the socket is ready
        Tcp_wait_limits().cipher_retry_pause_ms = 0;
        const int first = free_local_ports(6);
        ASSERT_NE(first, 0);
        write_last_port(dir.path(), first - 1);
        Connection_manager_hooks().Tcp_event = [this](int session, int code, const void* payload, int length) {
            std::string line = event_line(session, code);
            if (code == TCP_EVENT_DATA) {
                const auto* r = static_cast<const HostDataRecord*>(payload);
                line += " eor=" + std::to_string(r->eor) + " more=" + std::to_string(r->more_data) + " [" +
                        hex(r->data, r->length) + "]";
                EXPECT_EQ(length, r->length + 4);
                data[session].append(reinterpret_cast<const char*>(r->data), r->length);
            }
            events.push_back(line);
        };
        ASSERT_TRUE(Tcp_init(4, false));
    }

    void TearDown() override {
        Tcp_reset_for_testing();
        Reset_connection_manager();
        Set_ssl_extension_calls(nullptr);
        Set_ssh_extension_calls(nullptr);
        Tunnel_set_drain_limit_ms(5000);
    }

    void Open(int session, std::uint16_t port, int term_type = 21, const char* handshake = nullptr) {
        TcpOpenRequest r;
        r.host = "127.0.0.1";
        r.port = port;
        r.term_type = term_type;
        r.handshake_request = handshake;
        Tcp_open_session(session, r);
    }

    // Polls until the session reaches `state` (each poll waits in select
    // only until the socket is ready).
    bool PollUntilState(int session, int state, int max_polls = 10) {
        for (int i = 0; i < max_polls; ++i) {
            if (Tcp_get_session(session) && Tcp_get_session(session)->state == state) return true;
            Tcp_poll_sessions();
        }
        return Tcp_get_session(session) && Tcp_get_session(session)->state == state;
    }

    // Opens the session to the listener and accepts it: the peer socket.
    SOCKET Connect(int session, Listener& listener, int term_type = 21) {
        Open(session, listener.port, term_type);
        EXPECT_TRUE(PollUntilState(session, TCP_STATE_CONNECTED));
        return listener.Accept();
    }

    // Waits (in poll) until the session's socket has something to read, then
    // runs one poll of the library.
    void PollWhenReadable(int session) {
        const TcpSession* s = Tcp_get_session(session);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(SocketPoll(s->socket, SOCKET_READABLE, 5000), 0);
        Tcp_poll_sessions();
    }

    test_support::TempDir dir;
    ScopedFakeClock fake_clock;
    std::vector<std::string> events;
    std::string data[4];
};

}  // namespace tcp_test
