// Sessions through a tunnel module (a recording stand-in of an SSL or SSH
// extension) and through the RC4 cipher of the plain socket.
#include "tcp_test_support.h"

#include <cstring>
#include <deque>

using namespace tcp_test;

namespace {

// A tunnel module that records what the library asks of it.
struct FakeModule {
    // Only the address of this field matters: it is the opaque handle that fake_open gives out,
    // and the fake entries ignore the handle they get back.
    int handle = 0;
    // Left null, fake_open succeeds with the address of handle. A test sets a function here to
    // choose another result, such as a null handle for a refused open.
    void* (*open_result)() = nullptr;
    std::string peer;
    // Starts at -1, which is neither of the values the tests expect (0 and 1), so a check on it
    // also shows that fake_open ran.
    int verify = -1;
    int test_result = SSL_TEST_NEGOTIATING;
    // Each element is one record. fake_receive does not join two of them in one call, so one push
    // gives one data event as long as the record fits the reader's buffer.
    std::deque<std::string> incoming;
    std::string sent;
    // A count rather than a flag, so that a second close of the same handle is caught as well as a
    // missing one.
    int closed = 0;
    int receives = 0;    // calls of the receive entry
    bool holds = false;  // what the buffered-data entry answers
};
FakeModule g_fake;

void* fake_open(SOCKET, int verify, int, const char* peer) {
    g_fake.verify = verify;
    g_fake.peer = peer ? peer : "(null)";
    return g_fake.open_result ? g_fake.open_result() : &g_fake.handle;
}
int fake_test(void*) { return g_fake.test_result; }
// Takes the whole block every time and returns 0. The module path therefore has no partial sends;
// those are tested on the plain socket with RC4.
int fake_send(void*, const void* data, int length) {
    g_fake.sent.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return 0;
}
// Hands over at most size bytes of the front record and keeps the rest for the next call: "HELLO"
// read with size 3 gives "HEL", then "LO". An empty queue returns 0 with *received at 0, which
// means nothing to read now, not a failure.
int fake_receive(void*, void* buffer, int size, int* received) {
    ++g_fake.receives;
    *received = 0;
    if (g_fake.incoming.empty()) return 0;
    std::string& front = g_fake.incoming.front();
    const int n = std::min(size, static_cast<int>(front.size()));
    std::memcpy(buffer, front.data(), static_cast<std::size_t>(n));
    front.erase(0, static_cast<std::size_t>(n));
    if (front.empty()) g_fake.incoming.pop_front();
    *received = n;
    return 0;
}
void fake_close(void*) { ++g_fake.closed; }

// The base table supplies no buffered and no peer_verification function. Tests that need one copy
// the table and fill in that entry, so this one also stands for a module without those abilities.
const TunnelModuleCalls FAKE_CALLS = {fake_open, fake_test, fake_send, fake_receive, fake_close, nullptr};

class TcpTunnel : public TcpFixture {
protected:
    void SetUp() override {
        // g_fake is global and outlives a test, so counts, queued records and the open_result of
        // the previous test must go before the library is set up again.
        g_fake = FakeModule{};
        TcpFixture::SetUp();
    }
    // The fixture's Open with an ssl_mode added. It only starts the open; the caller must poll
    // until TCP_STATE_SSL before it looks at what fake_open recorded.
    void OpenSsl(int session, std::uint16_t port, DWORD ssl_mode) {
        TcpOpenRequest r;
        r.host = "127.0.0.1";
        r.port = port;
        r.ssl_mode = ssl_mode;
        r.term_type = 21;
        Tcp_open_session(session, r);
    }
};

// Any block is a slice of one endless sequence: pattern(50000, n) starts with 50000 % 251 = 51 and
// so continues pattern(0, 50000) exactly. As 251 does not divide the block size, a lost or
// repeated block shows up as a shift.
std::string pattern(std::size_t start, std::size_t length) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((start + i) % 251);
    return out;
}

}  // namespace

TEST_F(TcpTunnel, SslSessionReadsAndWritesOnlyThroughTheModule) {
    Set_ssl_extension_calls(&FAKE_CALLS);
    Listener listener;
    OpenSsl(0, listener.port, 2);
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_SSL));
    EXPECT_EQ(g_fake.verify, 1);
    char expected_peer[64];
    std::snprintf(expected_peer, sizeof expected_peer, "1;%X:127.0.0.1", listener.port);
    EXPECT_EQ(g_fake.peer, expected_peer);
    Tcp_poll_sessions();
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_SSL) << "still negotiating";
    g_fake.test_result = SSL_TEST_ESTABLISHED;
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 0"}));

    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    send_all(peer, "RAW");  // bytes on the socket itself are not host data
    g_fake.incoming.push_back("HELLO");
    events.clear();
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=0 more=0 [48 45 4C 4C 4F]"}));
    EXPECT_EQ(Tcp_write(0, "abc", 3), 3);
    EXPECT_EQ(g_fake.sent, "abc");
    // Bytes written straight to the socket would turn up here; the peer socket is non-blocking, so
    // the check returns at once when there are none.
    EXPECT_EQ(receive_available(peer), "");
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    EXPECT_EQ(g_fake.closed, 1);
    SocketClose(peer);
}

// Answers from the holds flag and not from the incoming queue, so a test decides by itself what
// the module claims to hold.
int fake_buffered(void*) { return g_fake.holds ? 1 : 0; }

TEST_F(TcpTunnel, SslSessionIsReadWhenItsSocketOrTheModuleHasBytes) {
    // A module that can say whether it holds bytes: its connection is read
    // when the socket has bytes, when the module holds some (a record read
    // in part), and once after every read that found data; never while
    // both are quiet.
    static const TunnelModuleCalls calls = [] {
        TunnelModuleCalls c = FAKE_CALLS;
        c.buffered = fake_buffered;
        return c;
    }();
    // The library is given a pointer to the table. Static storage keeps it valid until TearDown
    // clears the pointer, which happens after the locals of this body are gone.
    Set_ssl_extension_calls(&calls);
    Listener listener;
    OpenSsl(0, listener.port, 2);
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_SSL));
    g_fake.test_result = SSL_TEST_ESTABLISHED;
    Tcp_poll_sessions();
    ASSERT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTED);
    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();

    Tcp_poll_sessions();  // the first pass after the open reads once
    // The checks compare against a count taken here, so the number of reads made during the open
    // does not matter.
    const int after_open = g_fake.receives;
    for (int i = 0; i < 5; ++i) Tcp_poll_sessions();
    EXPECT_EQ(g_fake.receives, after_open) << "quiet socket, nothing held: no reads";

    g_fake.incoming.push_back("HELD");
    g_fake.holds = true;
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=0 more=0 [48 45 4C 44]"}))
        << "bytes held by the module are read without a socket event";
    g_fake.holds = false;
    Tcp_poll_sessions();  // the read after data, which finds nothing
    const int settled = g_fake.receives;
    Tcp_poll_sessions();
    EXPECT_EQ(g_fake.receives, settled);

    events.clear();
    // fake_receive never takes this byte off the socket; it only makes the socket readable. The
    // data of the event comes from the module's queue, which is why "NEW" is expected without the
    // "x".
    send_all(peer, "x");  // a record arriving: the socket becomes readable
    g_fake.incoming.push_back("NEW");
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=0 more=0 [4E 45 57]"}));
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    SocketClose(peer);
}

// Each case must leave session 0 closed, because the next one opens the same session again.
TEST_F(TcpTunnel, SslNegotiationOutcomes) {
    struct Case {
        const char* name;
        int test_result;
        int advance_s;
        std::string expected;
    };
    const Case cases[] = {
        {"verification failed", SSL_TEST_FAILED, 0, "s0 event 15"},
        {"module error", 6, 0, "s0 event 14"},
        {"negotiating past 30 s", SSL_TEST_NEGOTIATING, 31, "s0 event 2"},
    };
    Set_ssl_extension_calls(&FAKE_CALLS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        events.clear();
        // The case before left its own result in place. Without this reset the session could fail
        // before PollUntilState sees TCP_STATE_SSL.
        g_fake.test_result = SSL_TEST_NEGOTIATING;
        OpenSsl(0, listener.port, 1);
        ASSERT_TRUE(PollUntilState(0, TCP_STATE_SSL));
        g_fake.test_result = c.test_result;
        // The fake clock counts milliseconds: 31 s becomes 31000, just past the 30 s limit, with
        // no real waiting. The other cases advance by 0, so their events come from the module's
        // result alone.
        fake_clock.clock.Advance(static_cast<std::uint64_t>(c.advance_s) * 1000);
        Tcp_poll_sessions();
        EXPECT_EQ(events.back(), c.expected);
        EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
    }
}

TEST_F(TcpTunnel, SslOpenRefusedByTheModuleFails) {
    Set_ssl_extension_calls(&FAKE_CALLS);
    g_fake.open_result = [] { return static_cast<void*>(nullptr); };
    Listener listener;
    OpenSsl(0, listener.port, 1);
    // Stops at the second event or after five polls. PollUntilState does not fit here, since a
    // refused open gives no negotiation to wait for.
    for (int i = 0; i < 5 && events.size() < 2; ++i) Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 3"}));
    EXPECT_EQ(Tcp_get_session(0)->tunnel, nullptr);
}

TEST_F(TcpTunnel, SshChannelWithoutSocket) {
    Set_ssh_extension_calls(&FAKE_CALLS);
    // The connection manager's SSH shell set-up: no socket, state 6.
    TcpSession* s = Tcp_get_session(0);
    s->socket = INVALID_SOCKET;
    s->state = TCP_STATE_SSH;
    // The session takes over this object; the test does not delete it and expects Tcp_close to
    // reach the module's close entry exactly once.
    s->tunnel = new TunnelConnection{nullptr, &g_fake.handle};
    g_fake.test_result = 0;  // the channel is good
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 0"}));
    g_fake.incoming.push_back("login: ");
    Tcp_poll_sessions();
    EXPECT_EQ(events.back(), "s0 event 5 eor=0 more=0 [6C 6F 67 69 6E 3A 20]");
    EXPECT_EQ(Tcp_write(0, "me", 2), 2);
    EXPECT_EQ(g_fake.sent, "me");
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    EXPECT_EQ(g_fake.closed, 1);
}

// Same hand-made session as in SshChannelWithoutSocket, but the module answers 1 where 0 means a
// good channel. There is no Tcp_close here, so the single close counted at the end is made by the
// library itself on failure.
TEST_F(TcpTunnel, SshNegotiationFailureRaisesProxyError) {
    Set_ssh_extension_calls(&FAKE_CALLS);
    TcpSession* s = Tcp_get_session(0);
    s->socket = INVALID_SOCKET;
    s->state = TCP_STATE_SSH;
    s->tunnel = new TunnelConnection{nullptr, &g_fake.handle};
    g_fake.test_result = 1;
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 17"}));
    EXPECT_EQ(g_fake.closed, 1);
}

// The peer stops reading, so the enciphered send goes out in parts and the
// rest waits in the send list; the peer must still decipher one unbroken
// stream.
TEST_F(TcpTunnel, EncipheredStreamStaysInStepAcrossPartialSends) {
    // The small receive buffer is set before listening, so the accepted socket inherits it and the
    // connection fills up after fewer writes.
    Listener slow(4, 4096);
    SOCKET peer = Connect(0, slow);
    ASSERT_NE(peer, INVALID_SOCKET);
    static const char KEY[] = "session key";
    TcpSession* s = Tcp_get_session(0);
    s->rc4_send = std::make_unique<Rc4State>();
    // sizeof KEY - 1 leaves out the terminating null, so both ends are keyed with the same 11
    // bytes. A differing length would give a different keystream.
    Rc4Init(s->rc4_send.get(), KEY, sizeof KEY - 1);
    Rc4State peer_receive;
    Rc4Init(&peer_receive, KEY, sizeof KEY - 1);

    std::size_t written = 0;
    // Writes without reading at the peer until the library has to queue something. Tcp_write must
    // report the full 50000 even when part of the block waits. The bound of 2000 blocks, 100 MB,
    // ends the loop if nothing is ever queued, and the assertion after it then fails.
    for (int i = 0; i < 2000 && Tcp_send_list_count() == 0; ++i) {
        const std::string block = pattern(written, 50000);
        ASSERT_EQ(Tcp_write(0, block.data(), 50000), 50000);
        written += 50000;
    }
    ASSERT_GT(Tcp_send_list_count(), 0);
    // Written while older bytes still wait, so it must go out behind them. If it overtook them, or
    // if the waiting bytes were enciphered a second time on resending, the peer's keystream would
    // no longer match.
    const std::string tail = pattern(written, 777);
    Tcp_write(0, tail.data(), 777);
    written += 777;

    std::string got;
    // Reading makes room in the connection, and the poll then lets the library send more of its
    // list. The wait is skipped once everything has arrived, as no further byte would end it
    // early.
    for (int i = 0; i < 100000 && got.size() < written; ++i) {
        got += receive_available(peer, 0);
        Tcp_poll_sessions();
        if (got.size() < written) SocketPoll(peer, SOCKET_READABLE, 1000);
    }
    ASSERT_EQ(got.size(), written);
    // RC4 moves its state on by one step per byte, so deciphering everything in one call gives the
    // same result as doing it in the pieces sent, provided no byte was lost, repeated or moved.
    Rc4Crypt(&peer_receive, got.data(), static_cast<int>(got.size()));
    // Compared inside EXPECT_TRUE so that a failure prints the message and not two very long
    // binary strings.
    EXPECT_TRUE(got == pattern(0, written)) << "the keystream fell out of step";
    SocketClose(peer);
}

TEST_F(TcpTunnel, EncipheredReceive) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    static const char KEY[] = "k";
    TcpSession* s = Tcp_get_session(0);
    // Installed after the connection is up and before the peer sends, so both states start at the
    // first byte. RC4 uses one operation for both directions, hence Rc4Crypt also serves to
    // encipher the peer's text.
    s->rc4_receive = std::make_unique<Rc4State>();
    Rc4Init(s->rc4_receive.get(), KEY, 1);
    Rc4State peer_send;
    Rc4Init(&peer_send, KEY, 1);
    std::string text = "hello";
    Rc4Crypt(&peer_send, text.data(), 5);
    events.clear();
    send_all(peer, text);
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=0 more=0 [68 65 6C 6C 6F]"}));
    SocketClose(peer);
}

namespace {

// The fake's peer check: verified or not, with a fingerprint.
int g_peer_verified = 0;
// Returns 1 whatever the verdict, because the check itself could be reported; the verdict travels
// in out->verified.
int fake_peer_verification(void*, SslPeerVerification* out) {
    out->verified = g_peer_verified;
    std::snprintf(out->reason, sizeof out->reason, "%s", g_peer_verified ? "ok" : "self-signed certificate");
    std::snprintf(out->fingerprint, sizeof out->fingerprint, "%s", "AB");
    return 1;
}
TunnelModuleCalls checking_calls() {
    TunnelModuleCalls calls = FAKE_CALLS;
    calls.peer_verification = fake_peer_verification;
    return calls;
}

struct Decision {
    int calls = 0;
    bool answer = false;
    std::string host;
    unsigned port = 0;
    // A copy of what the module had been given to send when the question was asked. Looking at
    // g_fake.sent after the poll could not show which came first.
    std::string sent_at_decision;
};
Decision g_decision;
bool fake_decider(int, const char* host, unsigned port, const SslPeerVerification&) {
    ++g_decision.calls;
    g_decision.host = host;
    g_decision.port = port;
    g_decision.sent_at_decision = g_fake.sent;
    return g_decision.answer;
}

}  // namespace

TEST_F(TcpTunnel, TypeOneAsksAboutAnUnverifiedHostBeforeSendingAnything) {
    struct Case {
        const char* name;
        int verified;
        bool answer;
        int decisions;
        std::vector<std::string> events;
    };
    // In the first case the decider would refuse if asked, so "s0 event 0" together with zero
    // decisions shows that a verified peer skips the question.
    const Case cases[] = {
        {"verified: no question", 1, false, 0, {"s0 event 6", "s0 event 0"}},
        {"not verified, trusted", 0, true, 1, {"s0 event 6", "s0 event 0"}},
        {"not verified, refused", 0, false, 1, {"s0 event 6", "s0 event 15"}},
    };
    static const TunnelModuleCalls calls = checking_calls();
    Set_ssl_extension_calls(&calls);
    Tunnel_hooks().Decide_unverified = fake_decider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh module for each case makes the close count start at 0 and puts the result back
        // to negotiating. The answer has to be set after g_decision is replaced, or it would be
        // lost.
        g_fake = FakeModule{};
        g_decision = Decision{};
        g_decision.answer = c.answer;
        g_peer_verified = c.verified;
        events.clear();
        Listener listener;
        OpenSsl(0, listener.port, 1);
        ASSERT_TRUE(PollUntilState(0, TCP_STATE_SSL));
        EXPECT_EQ(g_fake.verify, 0) << "the module lets the handshake complete";
        g_fake.test_result = SSL_TEST_ESTABLISHED;
        Tcp_poll_sessions();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(g_decision.calls, c.decisions);
        if (c.decisions) {
            EXPECT_EQ(g_decision.host, "127.0.0.1");
            EXPECT_EQ(g_decision.port, listener.port);
            EXPECT_EQ(g_decision.sent_at_decision, "");
        }
        // A refused session has already been closed by the library, so only an accepted one is
        // closed here. Either way the module must see exactly one close.
        if (Tcp_get_session(0)->state != TCP_STATE_CLOSED) Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
        EXPECT_EQ(g_fake.closed, 1);
    }
    // TearDown does not name this hook, and UnverifiedHostIsRefusedWhenNoOneDecides relies on
    // finding no decider.
    Tunnel_hooks().Decide_unverified = nullptr;
}

// FAKE_CALLS has no peer_verification entry, so the library could not learn the verdict
// afterwards. Mode 1 then asks the module to verify during the handshake (verify is 1, not 0), and
// the decider is not consulted.
TEST_F(TcpTunnel, TypeOneVerifiesLikeTypeTwoWithAModuleThatCannotReportItsCheck) {
    Set_ssl_extension_calls(&FAKE_CALLS);
    Tunnel_hooks().Decide_unverified = fake_decider;
    // The default answer is a refusal, so a question asked by mistake would also change the final
    // event.
    g_decision = Decision{};
    Listener listener;
    OpenSsl(0, listener.port, 1);
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_SSL));
    EXPECT_EQ(g_fake.verify, 1);
    g_fake.test_result = SSL_TEST_ESTABLISHED;
    Tcp_poll_sessions();
    EXPECT_EQ(events.back(), "s0 event 0");
    EXPECT_EQ(g_decision.calls, 0);
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    Tunnel_hooks().Decide_unverified = nullptr;
}

TEST_F(TcpTunnel, UnverifiedHostIsRefusedWhenNoOneDecides) {
    static const TunnelModuleCalls calls = checking_calls();
    Set_ssl_extension_calls(&calls);
    // This flag is not part of FakeModule and SetUp does not reset it, so the test sets it rather
    // than rely on what ran before.
    g_peer_verified = 0;
    Listener listener;
    OpenSsl(0, listener.port, 1);
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_SSL));
    g_fake.test_result = SSL_TEST_ESTABLISHED;
    Tcp_poll_sessions();
    EXPECT_EQ(events.back(), "s0 event 15");
}

TEST_F(TcpTunnel, SslThroughAnSshTunnelGetsThePeerText) {
    Set_ssl_extension_calls(&FAKE_CALLS);
    Set_ssh_extension_calls(&FAKE_CALLS);
    auto* tunnel = new TunnelConnection{nullptr, &g_fake.handle};
    // Called directly, without a session or a socket. The peer text must reach the module
    // unchanged; its port 17 is hexadecimal for 23. The result is the same object that was passed
    // in, so one Close_tunnel_connection call ends the test.
    TunnelConnection* opened = Open_tunnel_connection(tunnel, INVALID_SOCKET, 1, 0, "1;17:host.example", -1);
    ASSERT_EQ(opened, tunnel);
    EXPECT_EQ(g_fake.peer, "1;17:host.example") << "the certificate is checked against the tunnelled host";
    Close_tunnel_connection(opened, INVALID_SOCKET, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
}
