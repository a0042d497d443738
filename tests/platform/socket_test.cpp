/*
 * Drives the socket calls over real loopback connections and checks failures as Winsock numbers.
 * Listener provides a listening socket and its port; a test connects to that port, accepts the
 * other end and waits for events with a bounded SocketPoll instead of sleeping. A failed call
 * answers through its result, and SocketLastError is read straight after it. The address and
 * interface tests need no connection.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace {

// Held in network byte order, the form in which the socket calls take addresses and SocketAccept
// reports them.
const std::uint32_t LOOPBACK = htonl(INADDR_LOOPBACK);

// A listening socket on 127.0.0.1 with a port the kernel chose.
struct Listener {
    SOCKET s = SocketCreateStream();
    std::uint16_t port = 0;
    Listener() {
        // Port 0 leaves the choice to the kernel, so the number is known only after the bind. The
        // checks are EXPECT because googletest's fatal assertions cannot be used in a constructor.
        EXPECT_TRUE(SocketBind(s, LOOPBACK, 0));
        EXPECT_TRUE(SocketListen(s, 4));
        port = SocketLocalPort(s);
    }
    ~Listener() { SocketClose(s); }
};

// Waits (bounded) for a non-blocking connect to finish and returns its outcome.
int finish_connect(SOCKET s) {
    // A failed connect also ends the wait, so readiness proves only that the attempt is over. The
    // pending error tells the outcome: 0 for connected, WSAECONNREFUSED for a refusal.
    const int ready = SocketPoll(s, SOCKET_WRITABLE, 5000);
    EXPECT_NE(ready, 0) << "connect did not finish";
    return SocketPendingError(s);
}

}  // namespace

TEST(Socket, ErrnoMapsToWinsockNumbers) {
    struct Case { int error; int expected; };
    // EAGAIN and EINPROGRESS share one result, so a caller tests a single number for "not yet". An
    // errno without a counterpart is offset by 10000: on Linux EDOM is 33 and gives 10033.
    const Case cases[] = {
        {0, 0}, {EAGAIN, WSAEWOULDBLOCK}, {EINPROGRESS, WSAEWOULDBLOCK}, {ENOTCONN, WSAENOTCONN},
        {ETIMEDOUT, WSAETIMEDOUT}, {ECONNREFUSED, WSAECONNREFUSED}, {ECONNRESET, WSAECONNRESET},
        {EADDRINUSE, WSAEADDRINUSE}, {EINTR, WSAEINTR}, {EBADF, WSAENOTSOCK},
        {EDOM, 10000 + EDOM},  // no counterpart: still an error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(MapErrnoToWinsock(c.error), c.expected);
    }
}

TEST(Socket, RefusedConnectReportsRefused) {
    std::uint16_t port;
    {
        Listener closed;  // take a port, then free it so nothing listens there
        port = closed.port;
    }
    SOCKET s = SocketCreateStream();
    ASSERT_TRUE(SocketSetNonBlocking(s, true));
    const int rc = SocketConnect(s, LOOPBACK, port);
    // The refusal may come at once or after the connect was left in progress. The first case
    // leaves it in the last error, the second in the socket's pending error.
    if (rc < 0 && SocketLastError() == WSAEWOULDBLOCK)
        EXPECT_EQ(finish_connect(s), WSAECONNREFUSED);
    else
        EXPECT_EQ(SocketLastError(), WSAECONNREFUSED);
    SocketClose(s);
}

TEST(Socket, NonBlockingConnectSendReceiveAndPeerClose) {
    Listener listener;
    SOCKET c = SocketCreateStream();
    ASSERT_TRUE(SocketSetNonBlocking(c, true));
    ASSERT_TRUE(SocketSetKeepAlive(c, true));
    const int rc = SocketConnect(c, LOOPBACK, listener.port);
    if (rc < 0) {
        ASSERT_EQ(SocketLastError(), WSAEWOULDBLOCK);
        ASSERT_EQ(finish_connect(c), 0);
    }
    std::uint32_t peer_addr = 0;
    std::uint16_t peer_port = 0;
    // The connect has finished by now, so the connection is already waiting in the listener's
    // queue.
    SOCKET a = SocketAccept(listener.s, &peer_addr, &peer_port);
    ASSERT_GE(a, 0);
    EXPECT_EQ(peer_addr, LOOPBACK);
    // The kernel picked the client's port during the connect; both ends must name the same one.
    EXPECT_EQ(peer_port, SocketLocalPort(c));

    char buf[16];
    // Having no data is -1 with WSAEWOULDBLOCK, which a reader must keep apart from the 0 that
    // means the peer has closed.
    EXPECT_EQ(SocketRecv(c, buf, sizeof buf), -1);  // nothing yet
    EXPECT_EQ(SocketLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(SocketSend(a, "hello", 5), 5);
    ASSERT_EQ(SocketPoll(c, SOCKET_READABLE, 5000) & SOCKET_READABLE, SOCKET_READABLE);
    ASSERT_EQ(SocketRecv(c, buf, sizeof buf), 5);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);

    SocketClose(a);  // host closes: the reader sees 0
    ASSERT_NE(SocketPoll(c, SOCKET_READABLE, 5000), 0);
    EXPECT_EQ(SocketRecv(c, buf, sizeof buf), 0);

    // Writing to a closed peer is an error, never a SIGPIPE that ends the program.
    int result = 0;
    // The first send after the close can still succeed, because the kernel learns that the peer is
    // gone only from the reset it sends back. The loop repeats until a send fails, at most 100
    // times.
    for (int i = 0; i < 100 && result >= 0; ++i) result = SocketSend(c, "x", 1);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(SocketLastError() == WSAECONNRESET || SocketLastError() == WSAESHUTDOWN) << SocketLastError();
    SocketClose(c);
}

TEST(Socket, BindingABusyPortFails) {
    Listener listener;
    SOCKET s = SocketCreateStream();
    // The listener stays alive to the end of the test, so its port is still taken here.
    EXPECT_FALSE(SocketBind(s, LOOPBACK, listener.port));
    EXPECT_EQ(SocketLastError(), WSAEADDRINUSE);
    SocketClose(s);
}

TEST(Socket, AddressTexts) {
    std::uint32_t a = 0;
    ASSERT_TRUE(ParseIPv4Address("10.1.2.3", &a));
    // Each part of the text is one byte: 10, 1, 2, 3 are 0A, 01, 02, 03, stored in network order.
    EXPECT_EQ(a, htonl(0x0A010203));
    EXPECT_EQ(FormatIPv4Address(a), "10.1.2.3");
    // All four parts are required; inet_aton would accept this text as 10.1.0.2.
    EXPECT_FALSE(ParseIPv4Address("10.1.2", &a));
    EXPECT_FALSE(ParseIPv4Address("host.example", &a));
    EXPECT_FALSE(ParseIPv4Address("", &a));

    int error = 0;
    std::uint32_t resolved = 0;
    ASSERT_TRUE(ResolveIPv4("127.0.0.1", &resolved, &error));
    EXPECT_EQ(resolved, LOOPBACK);
    ASSERT_TRUE(ResolveIPv4("localhost", &resolved, &error));
    EXPECT_EQ(resolved, LOOPBACK);
}

TEST(Socket, FirstLocalInterfaceIsNotLoopback) {
    LocalInterface iface;
    if (!GetFirstLocalInterface(&iface)) GTEST_SKIP() << "machine has no non-loopback IPv4 interface";
    EXPECT_NE(iface.address, LOOPBACK);
    EXPECT_NE(iface.address, 0u);
    EXPECT_FALSE(iface.name.empty());
}

TEST(Socket, PollSetReportsEachSocketOnItsOwn) {
    // Three connections: one with bytes waiting, one quiet, one whose peer
    // has closed; one look answers for all of them.
    Listener listener;
    SOCKET client[3];
    SOCKET server[3];
    for (int i = 0; i < 3; ++i) {
        client[i] = SocketCreateStream();
        // The kernel completes the handshake before anyone accepts, so one thread can play both
        // ends. Accepting right after each connect keeps client[i] and server[i] the two ends of
        // one connection.
        ASSERT_EQ(SocketConnect(client[i], LOOPBACK, listener.port), 0);
        server[i] = SocketAccept(listener.s, nullptr, nullptr);
        ASSERT_GE(server[i], 0);
    }
    ASSERT_EQ(SocketSend(server[0], "x", 1), 1);
    SocketClose(server[2]);
    // The byte and the close must both have arrived before the look below, which uses a timeout of
    // 0 and would not wait for them.
    ASSERT_NE(SocketPoll(client[0], SOCKET_READABLE, 5000), 0);
    ASSERT_NE(SocketPoll(client[2], SOCKET_READABLE, 5000), 0);

    // Starting ready at -1 exposes an entry that the call fails to write.
    SocketPollEntry look[3] = {{client[0], SOCKET_READABLE, -1}, {client[1], SOCKET_READABLE, -1},
                               {client[2], SOCKET_READABLE, -1}};
    // The result counts the ready sockets: the first and the third, so 2.
    EXPECT_EQ(SocketPollSet(look, 3, 0), 2);
    EXPECT_EQ(look[0].ready, SOCKET_READABLE);
    EXPECT_EQ(look[1].ready, 0) << "a quiet socket is reported quiet, not left as it was";
    EXPECT_NE(look[2].ready & SOCKET_READABLE, 0) << "a closed peer reads as readable (the read sees 0)";

    EXPECT_EQ(SocketPollSet(look, 0, 0), 0);
    EXPECT_EQ(SocketPollSet(nullptr, 3, 0), 0);
    SocketPollEntry too_many[65];
    // Every entry names the same open socket, so the -1 can only come from the count of 65.
    for (SocketPollEntry& e : too_many) e = {client[1], SOCKET_READABLE, 0};
    EXPECT_EQ(SocketPollSet(too_many, 65, 0), -1) << "more than one look holds is refused";
    for (int i = 0; i < 3; ++i) {
        SocketClose(client[i]);
        // server[2] was closed above, and its descriptor number may have been given out again
        // since.
        if (i != 2) SocketClose(server[i]);
    }
}
