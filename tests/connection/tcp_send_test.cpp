// The send path, the send list and the history ring against loopback peers,
// and the local port taken from "lastport.inf".
#include "connection/wire/proxy_handshake.h"
#include "foundation/md5.h"
#include "foundation/proxy_check_constants.h"
#include "tcp_test_support.h"

#include "connection/wire/telnet_constants.h"
#include "foundation/log.h"
#include "platform/write_behind.h"

#include <sys/socket.h>

#include <algorithm>

using namespace tcp_test;

namespace {

class TcpSend : public TcpFixture {};

std::string pattern(std::size_t start, std::size_t length) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((start + i) % 251);
    return out;
}

// A proxy reply the handshake accepts: "*HSP", the count of what follows the
// first 10 characters, a digest field and the keys.
// A reply with the keyed digest the proxy computes over the keys.
std::string proxy_reply(const std::string& keys) {
    Md5Context md5;
    BYTE digest[MD5_DIGEST_LENGTH];
    Md5Init(&md5);
    Md5Update(&md5, PROXY_CHECK_CONSTANT_1, sizeof PROXY_CHECK_CONSTANT_1);
    Md5Update(&md5, keys.data(), keys.size());
    Md5Update(&md5, PROXY_CHECK_CONSTANT_2, sizeof PROXY_CHECK_CONSTANT_2);
    Md5Final(digest, &md5);
    const std::string body = Hex_text(digest, MD5_DIGEST_LENGTH) + keys;
    char head[11];
    std::snprintf(head, sizeof head, "*HSP%06u", static_cast<unsigned>(body.size()));
    return head + body;
}

}  // namespace

TEST_F(TcpSend, SendEscapesIacAndAppendsEor) {
    struct Case {
        const char* name;
        bool raw;
        bool eor;
        std::string expected;
    };
    const Case cases[] = {
        {"telnet with EOR", false, true, bytes({0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xEF})},
        {"telnet without EOR", false, false, bytes({0x41, 0xFF, 0xFF, 0x42})},
        {"raw mode keeps IAC, still appends EOR", true, true, bytes({0x41, 0xFF, 0x42, 0xFF, 0xEF})},
    };
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tcp_get_session(0)->raw_mode = c.raw;
        const std::string input = bytes({0x41, 0xFF, 0x42});
        EXPECT_EQ(Tcp_send(0, input.data(), 3, c.eor), static_cast<int>(c.expected.size()));
        const std::string got = receive_n(peer, c.expected.size());
        EXPECT_EQ(hex(got.data(), static_cast<int>(got.size())), hex(c.expected.data(), static_cast<int>(c.expected.size())));
    }
    SocketClose(peer);
}

TEST_F(TcpSend, LongSendIsNotCutTo16Bits) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    const std::string big = pattern(0, 70000);  // no byte 255 in it
    EXPECT_EQ(Tcp_send(0, big.data(), static_cast<int>(big.size()), false), 70000);
    std::string got;
    for (int i = 0; i < 200 && got.size() < big.size(); ++i) {
        got += receive_available(peer, 0);
        Tcp_poll_sessions();
        if (got.size() < big.size()) SocketPoll(peer, SOCKET_READABLE, 1000);
    }
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
    SocketClose(peer);
}

TEST_F(TcpSend, WriteWithoutConnectionIsNotQueued) {
    EXPECT_EQ(Tcp_write(0, "abc", 3), -2);
    EXPECT_EQ(Tcp_send(0, "abc", 3, true), -2);
    EXPECT_EQ(Tcp_send_list_count(), 0);
    EXPECT_EQ(Tcp_write_session(0, "abc", 3), -2);
}

// Session 0's peer stops reading: its writes queue and leave in order once it
// reads again, while session 1's writes go out at once.
TEST_F(TcpSend, PeerThatStopsReadingQueuesItsOwnSendsOnly) {
    Listener slow(4, 4096);
    Listener fast;
    SOCKET peer0 = Connect(0, slow);
    SOCKET peer1 = Connect(1, fast);
    ASSERT_NE(peer0, INVALID_SOCKET);
    ASSERT_NE(peer1, INVALID_SOCKET);

    const std::size_t chunk = 65536;
    std::size_t written = 0;
    for (int i = 0; i < 2000 && Tcp_send_list_count() == 0; ++i) {
        const std::string block = pattern(written, chunk);
        ASSERT_EQ(Tcp_write(0, block.data(), static_cast<int>(chunk)), static_cast<int>(chunk));
        written += chunk;
    }
    ASSERT_GT(Tcp_send_list_count(), 0) << "the peer's buffers never filled";
    // The kernel may still move some of it on; a block larger than all the
    // socket buffers together keeps the list from draining.
    const std::string large = pattern(written, 6 * 1024 * 1024);
    EXPECT_EQ(Tcp_write(0, large.data(), static_cast<int>(large.size())), static_cast<int>(large.size()));
    written += large.size();
    for (int i = 0; i < 2; ++i) {
        const std::string block = pattern(written, 1000);
        EXPECT_EQ(Tcp_write(0, block.data(), 1000), 1000);
        written += 1000;
    }
    EXPECT_GT(Tcp_send_list_bytes(0), 0u);
    EXPECT_EQ(Tcp_write(1, "B", 1), 1);
    EXPECT_EQ(Tcp_send_list_bytes(1), 0u) << "session 1 waited behind session 0";
    ASSERT_EQ(receive_n(peer1, 1), "B");

    // The drain logged at level 0: the list's end is said once, at the end.
    const std::string log_path = dir.path() + "/drain.log";
    ResetLogForTesting();
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 16 * 1024 * 1024, 1);
    std::string got0;
    for (int i = 0; i < 100000 && got0.size() < written; ++i) {
        got0 += receive_available(peer0, 0);
        Tcp_poll_sessions();
        if (got0.size() < written) SocketPoll(peer0, SOCKET_READABLE, 1000);
    }
    ResetLogForTesting();
    ASSERT_EQ(got0.size(), written);
    EXPECT_TRUE(got0 == pattern(0, written)) << "session 0's bytes arrived out of order";
    EXPECT_EQ(Tcp_send_list_count(), 0);
    const std::string log = test_support::ReadFileBytes(log_path);
    const std::size_t empty = log.find("-- Buffer is now empty");
    ASSERT_NE(empty, std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("-- Buffer is now empty", empty + 1), std::string::npos) << "said once";
    EXPECT_EQ(log.find("start of send", empty), std::string::npos) << "said when nothing was left";
    SocketClose(peer0);
    SocketClose(peer1);
}

// A host that keeps asking (a terminal query in a loop) and never reads:
// what waits for it stays under the limit, the session is closed as a lost
// connection at the next poll, and another session goes on working.
TEST_F(TcpSend, HostThatNeverReadsIsClosedAtTheQueueLimit) {
    const std::string log_path = dir.file("tcp.log");
    SetLogSettings(2, 0xFFFFFFFF, log_path.c_str(), 1 << 20, 1);
    Listener deaf(4, 4096);
    Listener fast;
    SOCKET peer0 = Connect(0, deaf);
    SOCKET peer1 = Connect(1, fast);
    ASSERT_NE(peer0, INVALID_SOCKET);
    ASSERT_NE(peer1, INVALID_SOCKET);
    events.clear();

    const std::string reply = bytes({0x1B, 0x5B, 0x3F, 0x36, 0x32, 0x3B, 0x31, 0x3B, 0x36, 0x63});  // a DA reply
    const std::string block = pattern(0, 4096) + reply;
    const std::size_t most = TCP_SEND_QUEUE_LIMIT / block.size() + 4096;
    std::size_t i = 0;
    int last = 0;
    for (; i < most; ++i) {
        last = Tcp_write(0, block.data(), static_cast<int>(block.size()));
        ASSERT_LE(Tcp_send_list_bytes(0), TCP_SEND_QUEUE_LIMIT);
        if (last < 0) break;
        if (i % 256 == 0) {
            // Session 1 keeps working meanwhile, both ways.
            ASSERT_EQ(Tcp_write(1, "ping", 4), 4);
            ASSERT_EQ(receive_n(peer1, 4), "ping");
        }
    }
    ASSERT_LT(i, most) << "the queue never reached its limit";
    EXPECT_EQ(last, -2);
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTED) << "closed inside the write";
    Tcp_poll_sessions();
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
    EXPECT_EQ(Tcp_send_list_bytes(0), 0u);
    EXPECT_NE(std::find(events.begin(), events.end(), event_line(0, TCP_EVENT_FAILED)), events.end());
    EXPECT_EQ(Tcp_write(1, "pong", 4), 4);
    EXPECT_EQ(receive_n(peer1, 4), "pong");
    EXPECT_EQ(Tcp_get_session(1)->state, TCP_STATE_CONNECTED);
    ResetLogForTesting();
    EXPECT_NE(test_support::ReadFileBytes(log_path).find("has not read"), std::string::npos);
    SocketClose(peer0);
    SocketClose(peer1);
}

TEST_F(TcpSend, CloseDropsTheSessionsQueuedData) {
    Listener slow(4, 4096);
    SOCKET peer0 = Connect(0, slow);
    ASSERT_NE(peer0, INVALID_SOCKET);
    for (int i = 0; i < 2000 && Tcp_send_list_count() == 0; ++i) {
        const std::string block = pattern(0, 65536);
        Tcp_write(0, block.data(), 65536);
    }
    ASSERT_GT(Tcp_send_list_count(), 0);
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    EXPECT_EQ(Tcp_send_list_count(), 0);
    SocketClose(peer0);
}

// A proxy link that drops while data wait on the send list: they are kept
// for the resumed session and written once, in order, when it is back;
// dropped when the resume gives a new session or the next open is not a
// resume.
TEST_F(TcpSend, UnsentDataOverADroppedProxyLinkWaitForTheResume) {
    struct Case {
        const char* name;
        bool resumed;      // the proxy session came back
        bool send;         // what Proxy_finish_resume decides
        bool expect_data;  // the new peer gets the held bytes
    };
    const Case cases[] = {
        {"resumed", true, true, true},
        {"new proxy session", true, false, false},
        {"fresh connect, no resume", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener slow(4, 4096);
        SOCKET peer0 = Connect(0, slow);
        ASSERT_NE(peer0, INVALID_SOCKET);
        // Several blocks wait, more than the kernel can free by acknowledging
        // what was in flight when the socket first refused more (loopback's
        // window is a block): the tail below then waits behind them.
        std::size_t written = 0;
        for (int i = 0; i < 2000 && Tcp_send_list_bytes(0) < 4 * 65536u; ++i) {
            const std::string block = pattern(written, 65536);
            ASSERT_EQ(Tcp_write(0, block.data(), 65536), 65536);
            written += 65536;
        }
        const std::string tail = pattern(written, 5000);
        ASSERT_EQ(Tcp_write(0, tail.data(), 5000), 5000);
        const std::size_t held = Tcp_send_list_bytes(0);
        ASSERT_GT(held, 5000u);
        const std::string expected = pattern(written + 5000 - held, held);

        // The link drops with a resume wanted: nothing is written anywhere.
        Get_telnet_session(0)->resume_state = RESUME_WANTED;
        Tcp_close(0, TUNNEL_CLOSE_READ_ERROR);
        SocketClose(peer0);
        EXPECT_EQ(Tcp_send_list_bytes(0), held);
        Tcp_poll_sessions();
        EXPECT_EQ(Tcp_send_list_bytes(0), held);

        Listener next;
        Get_telnet_session(0)->resume_state = c.resumed ? RESUME_IN_PROGRESS : RESUME_NONE;
        SOCKET peer1 = Connect(0, next);
        ASSERT_NE(peer1, INVALID_SOCKET);
        EXPECT_EQ(Tcp_send_list_bytes(0), c.resumed ? held : 0u) << "kept only into a resume";
        ASSERT_EQ(Tcp_write(0, "!", 1), 1) << "a write waits behind the held data or goes at once";
        Get_telnet_session(0)->resume_state = RESUME_NONE;
        Tcp_release_held_sends(0, c.send);
        std::string got;
        const std::string want = c.expect_data ? expected + "!" : "!";
        for (int i = 0; i < 100000 && got.size() < want.size(); ++i) {
            got += receive_available(peer1, 0);
            Tcp_poll_sessions();
            if (got.size() < want.size()) SocketPoll(peer1, SOCKET_READABLE, 1000);
        }
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "not the held bytes once, in order";
        EXPECT_EQ(Tcp_send_list_count(), 0);
        Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
        SocketClose(peer1);
    }
}

TEST_F(TcpSend, ProxyHandshakeThenResendFromHistory) {
    Listener proxy;
    const std::string request = "*HSP000000request";
    Open(0, proxy.port, 21, request.c_str());
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_HANDSHAKE));
    SOCKET peer = proxy.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    Tcp_poll_sessions();  // sends the request
    EXPECT_EQ(receive_n(peer, request.size()), request);
    // The reply in pieces, the first shorter than its fixed prefix.
    const std::string reply = proxy_reply("status;1;protocol;0;");
    send_all(peer, reply.substr(0, 5));
    PollWhenReadable(0);
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_HANDSHAKE);
    send_all(peer, reply.substr(5, 20));
    PollWhenReadable(0);
    send_all(peer, reply.substr(25));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 0"}));

    const std::string sent = pattern(0, 1200);
    ASSERT_EQ(Tcp_write(0, sent.data(), 1200), 1200);
    EXPECT_EQ(receive_n(peer, 1200).size(), 1200u);
    EXPECT_EQ(Get_telnet_session(0)->bytes_sent, 1200u);

    EXPECT_TRUE(Tcp_resend_history(0, 300));
    EXPECT_TRUE(receive_n(peer, 300) == sent.substr(900));
    EXPECT_TRUE(Tcp_resend_history(0, 1000));  // straddles the ring's wrap
    EXPECT_TRUE(receive_n(peer, 1000) == sent.substr(200));
    EXPECT_FALSE(Tcp_resend_history(0, 1001));
    SocketClose(peer);
}

TEST_F(TcpSend, ResendOfMoreThanTheRingHoldsFails) {
    Listener proxy;
    Open(0, proxy.port, 21, "*HSP000000request");
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_HANDSHAKE));
    SOCKET peer = proxy.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    Tcp_poll_sessions();
    EXPECT_EQ(receive_n(peer, 17), "*HSP000000request");
    send_all(peer, proxy_reply("status;1;"));
    PollWhenReadable(0);  // the fixed prefix
    Tcp_poll_sessions();  // the rest
    ASSERT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTED);
    ASSERT_EQ(Tcp_write(0, "hello", 5), 5);
    EXPECT_FALSE(Tcp_resend_history(0, 6));
    EXPECT_TRUE(Tcp_resend_history(0, 5));
    EXPECT_EQ(receive_n(peer, 10), "hellohello");
    SocketClose(peer);
}

TEST_F(TcpSend, DirectSessionHasNoHistory) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_EQ(Tcp_write(0, "hello", 5), 5);
    EXPECT_FALSE(Tcp_resend_history(0, 5));
    SocketClose(peer);
}

TEST_F(TcpSend, ProxyHandshakeFailures) {
    struct Case {
        const char* name;
        std::string reply;  // empty: the proxy says nothing
        bool close;         // the proxy closes after its reply
        int advance_s;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"closes during the handshake", "", true, 0, {"s0 event 6", "s0 event 3"}},
        {"answers nothing", "", false, 31, {"s0 event 6", "s0 event 2"}},
        {"refuses", proxy_reply("status;0;errorstatus;13;"), false, 0, {"s0 event 6", "s0 event 3"}},
        {"not a reply", "HTTP/1.0 400 Bad", false, 0, {"s0 event 6", "s0 event 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Reset_connection_manager();
        Connection_manager_hooks().Tcp_event = [this](int s, int code, const void*, int) {
            events.push_back(event_line(s, code));
        };
        Listener proxy;
        Open(0, proxy.port, 21, "*HSP000000request");
        ASSERT_TRUE(PollUntilState(0, TCP_STATE_HANDSHAKE));
        SOCKET peer = proxy.Accept();
        ASSERT_NE(peer, INVALID_SOCKET);
        Tcp_poll_sessions();
        if (!c.reply.empty()) send_all(peer, c.reply);
        if (c.close) SocketClose(peer);
        if (c.reply.empty() && !c.close) {
            Tcp_poll_sessions();
            EXPECT_EQ(events.size(), 1u) << "no time-out before 30 s";
        } else {
            SocketPoll(Tcp_get_session(0)->socket, SOCKET_READABLE, 5000);
        }
        fake_clock.clock.Advance(static_cast<std::uint64_t>(c.advance_s) * 1000);
        for (int i = 0; i < 4 && events.size() < c.expected.size(); ++i) Tcp_poll_sessions();
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
        if (!c.close) SocketClose(peer);
    }
}

// ---- "lastport.inf" ------------------------------------------------------

TEST_F(TcpSend, LastPortWrapsFrom5024To1025) {
    if (free_local_ports(1, 0) == 0) GTEST_SKIP();
    SOCKET probe = SocketCreateStream();
    const bool free1025 = SocketBind(probe, 0, 1025);
    SocketClose(probe);
    if (!free1025) GTEST_SKIP() << "port 1025 is in use on this machine";
    Listener listener;
    write_last_port(dir.path(), 5024);
    Open(0, listener.port);
    EXPECT_EQ(SocketLocalPort(Tcp_get_session(0)->socket), 1025);
    EXPECT_EQ(read_last_port(dir.path()), 1025);
}

TEST_F(TcpSend, LastPortSkipsABusyPort) {
    const int p = free_local_ports(3);
    ASSERT_NE(p, 0);
    SOCKET blocker = SocketCreateStream();
    ASSERT_TRUE(SocketBind(blocker, 0, static_cast<std::uint16_t>(p + 1)));
    write_last_port(dir.path(), p);
    Listener listener;
    Open(0, listener.port);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6"}));
    EXPECT_EQ(SocketLocalPort(Tcp_get_session(0)->socket), p + 2);
    EXPECT_EQ(read_last_port(dir.path()), p + 2);
    // The next connection goes on from there (another program may hold the
    // very next port by now).
    Open(1, listener.port);
    const int next = SocketLocalPort(Tcp_get_session(1)->socket);
    EXPECT_TRUE(next > p + 2 || next < p) << next;
    EXPECT_EQ(read_last_port(dir.path()), next);
    SocketClose(blocker);
}

// The last port goes to the disk through the write-behind thread: with the
// thread held still, the connect does not wait for it, and the next connect
// goes on from the port still on its way rather than the file's older one.
TEST_F(TcpSend, LastPortOnItsWayToTheDiskIsTheOneTheNextConnectFollows) {
    const int p = free_local_ports(3);
    ASSERT_NE(p, 0);
    write_last_port(dir.path(), p - 1);
    StartWriteBehind();
    PauseWriteBehindForTesting(true);
    Listener listener;
    Open(0, listener.port);
    EXPECT_EQ(SocketLocalPort(Tcp_get_session(0)->socket), p);
    EXPECT_EQ(read_last_port(dir.path()), p - 1) << "written by the held thread, not the connect";
    Open(1, listener.port);
    EXPECT_EQ(SocketLocalPort(Tcp_get_session(1)->socket), p + 1);
    PauseWriteBehindForTesting(false);
    StopWriteBehind();
    EXPECT_EQ(read_last_port(dir.path()), p + 1);
}

TEST_F(TcpSend, LastPortWithoutAUsableValueStartsAtRandom) {
    struct Case {
        const char* name;
        std::string content;  // "-" for no file
    };
    const Case cases[] = {{"no file", "-"}, {"1024", bytes({0x00, 0x04, 0, 0})}, {"5025", bytes({0xA1, 0x13, 0, 0})},
                          {"short file", "ab"}};
    Listener listener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/lastport.inf";
        std::remove(path.c_str());
        if (c.content != "-") test_support::WriteFileBytes(path, c.content);
        events.clear();
        Open(0, listener.port);
        if (events != std::vector<std::string>{"s0 event 6"}) continue;  // every random pick was busy
        const int port = SocketLocalPort(Tcp_get_session(0)->socket);
        EXPECT_GE(port, 1025);
        EXPECT_LE(port, 5024);
        EXPECT_EQ(read_last_port(dir.path()), port);
        Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    }
}

// The NEW-ENVIRON reply carries the sign-on password; the dumps of sent
// data in the log show it as asterisks, the host gets it as it is.
TEST_F(TcpSend, SentPasswordNeverReachesTheLog) {
    const std::string log_path = dir.path() + "/test.log";
    ResetLogForTesting();
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 1024 * 1024, 1);
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    const std::string reply = std::string("\xFF\xFA\x27\x00\x03IBMRSEED\x01\x03IBMSUBSPW\x01", 25) + "Pa55word" +
                              std::string("\x03IBMCURLIB\x01QGPL\xFF\xF0", 17);
    ASSERT_EQ(Tcp_write(0, reply.data(), static_cast<int>(reply.size())), static_cast<int>(reply.size()));
    EXPECT_EQ(receive_n(peer, reply.size()), reply);
    ResetLogForTesting();
    const std::string log = test_support::ReadFileBytes(log_path);
    EXPECT_NE(log.find("SENT Data to the server"), std::string::npos);
    EXPECT_EQ(log.find("Pa55word"), std::string::npos);
    EXPECT_EQ(log.find("50 61 35 35"), std::string::npos) << "the password's bytes in hex";
    EXPECT_NE(log.find("01 2A 2A 2A 2A 2A 2A 2A"), std::string::npos) << "the value shown as asterisks";
    SocketClose(peer);
}

TEST_F(TcpSend, LongProxyReplyIsReadInPieces) {
    Listener proxy;
    Open(0, proxy.port, 21, "*HSP000000request");
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_HANDSHAKE));
    SOCKET peer = proxy.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    Tcp_poll_sessions();
    EXPECT_EQ(receive_n(peer, 17), "*HSP000000request");
    const std::string reply = proxy_reply("pad;" + std::string(9000, 'x') + ";status;1;");
    send_all(peer, reply);
    for (int i = 0; i < 10 && Tcp_get_session(0)->state == TCP_STATE_HANDSHAKE; ++i) PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 0"}));
    EXPECT_EQ(Get_telnet_session(0)->proxy_reply, reply);
    SocketClose(peer);
}
