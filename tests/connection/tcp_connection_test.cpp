// The connection state machine and receive path against real sockets on
// 127.0.0.1, on a fake clock.
#include "tcp_test_support.h"

#include "connection/wire/telnet_constants.h"

#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <random>

using namespace tcp_test;

namespace {

// Adds nothing of its own; it gives these tests their suite name. From the fixture come the
// helpers that open and poll sessions, the events list of formatted lines and the payload bytes
// collected per session in data.
class TcpConnection : public TcpFixture {};

// Host text without Telnet commands: the filter leaves it as it is.
std::string host_text(std::size_t length) {
    std::string text(length, '\0');
    // Letters stay far below FF, the byte that starts a Telnet command. The running alphabet also
    // makes a lost or swapped stretch visible, unless it is shifted by a multiple of 26.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Waits (bounded) until `count` bytes wait on the socket, so that a read
// loop sees them all, whatever the loopback's timing.
bool wait_for_bytes(SOCKET s, int count) {
    // Uses the real clock: the fake one moves only when a test advances it, so a deadline on it
    // would never arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int waiting = 0;
        // FIONREAD reports the number of unread bytes without taking them, so the read under test
        // still finds everything.
        if (::ioctl(s, FIONREAD, &waiting) != 0) return false;
        if (waiting >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        SocketPoll(s, SOCKET_READABLE, 10);
    }
}

}  // namespace

TEST_F(TcpConnection, ConnectsAndReportsConnectingThenConnected) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    // Event 6 reports the attempt and event 0 the connection, in that order and once each.
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 0"}));
    const TcpSession* s = Tcp_get_session(0);
    // 2 is AF_INET. The port is kept in network byte order, hence the htons in the next check.
    EXPECT_EQ(s->peer_family, 2);
    EXPECT_EQ(s->peer_port, htons(listener.port));
    EXPECT_EQ(s->peer_address, LOOPBACK);
    EXPECT_STREQ(s->host_name, "127.0.0.1");
    SocketClose(peer);
}

TEST_F(TcpConnection, RefusedConnectRaisesItsEventAtOnce) {
    std::uint16_t port;
    {
        Listener closed;  // take a port, then free it so nothing listens there
        port = closed.port;
    }
    Open(0, port);
    // The clock stands still, so the failure can only come from the socket's error and not from
    // the time-out. Three passes are the limit, so a missing event fails the check below instead
    // of looping for ever.
    for (int i = 0; i < 3 && events.size() < 2; ++i) Tcp_poll_sessions();  // no time passes
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 1"}));
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
    EXPECT_EQ(Tcp_get_session(0)->socket, INVALID_SOCKET);
}

TEST_F(TcpConnection, RefusedResumeStaysWanted) {
    std::uint16_t port;
    {
        Listener closed;
        port = closed.port;
    }
    // Marks the session as being in the middle of a resume. The refusal must turn that back into a
    // wish to resume, so that a later attempt can still pick the session up.
    Get_telnet_session(0)->resume_state = RESUME_IN_PROGRESS;
    Open(0, port);
    for (int i = 0; i < 3 && events.size() < 2; ++i) Tcp_poll_sessions();
    EXPECT_EQ(events.back(), "s0 event 1");
    EXPECT_EQ(Get_telnet_session(0)->resume_state, RESUME_WANTED);
}

// The listener's backlog is full (one connection waits unaccepted), so the
// kernel drops the next SYN and the connect stays in progress.
TEST_F(TcpConnection, ConnectThatNeverCompletesTimesOutAfterThirtySeconds) {
    Listener listener(0);
    SOCKET filler = SocketCreateStream();
    ASSERT_TRUE(SocketSetNonBlocking(filler, true));
    SocketConnect(filler, LOOPBACK, listener.port);
    // Waits until the filler's connection is really complete and occupies the queue. Otherwise the
    // session's own connect could take the place and succeed.
    ASSERT_GT(SocketPoll(filler, SOCKET_WRITABLE, 5000), 0);
    ASSERT_EQ(SocketPendingError(filler), 0);

    Tcp_wait_limits().connect_wait_ms = 0;
    Open(0, listener.port);
    Tcp_poll_sessions();  // connect issued
    Tcp_poll_sessions();  // still in progress
    ASSERT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTING);
    // Tests both sides of the limit: at exactly 30000 ms the session must still be connecting, and
    // at 31000 ms it must have given up.
    fake_clock.clock.Advance(30 * 1000);
    Tcp_poll_sessions();
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTING) << "30 s are not yet a time-out";
    fake_clock.clock.Advance(1000);
    Tcp_poll_sessions();
    // A time-out has its own code, 2, where a refused connect raises 1.
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 2"}));
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
    EXPECT_EQ(Tcp_get_session(0)->socket, INVALID_SOCKET);
    SocketClose(filler);
}

// An orderly close by the host makes the socket readable with nothing to read. On a plain
// connection this is event 4 and no resume is involved, unlike the proxy case in the next test.
TEST_F(TcpConnection, HostCloseRaisesHostClosed) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    SocketClose(peer);
    PollWhenReadable(0);
    EXPECT_EQ(events.back(), "s0 event 4");
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
}

TEST_F(TcpConnection, HostCloseThroughProxyWithFramingRaisesFailedAndWantsResume) {
    TelnetSession* t = Get_telnet_session(0);
    t->host_count = 1;
    t->host_index = 0;
    // Host entry 0, the current one, gets type 3. Together with the framing flag set after
    // connecting, this turns the same close into event 3 and a wanted resume instead of event 4.
    t->hosts[0].host_type = 3;
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    Tcp_get_session(0)->framing = 1;
    SocketClose(peer);
    PollWhenReadable(0);
    EXPECT_EQ(events.back(), "s0 event 3");
    EXPECT_EQ(t->resume_state, RESUME_WANTED);
}

TEST_F(TcpConnection, TwoRecordsInOneSegmentRaiseTwoDataEvents) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 0);  // IBM-3477-FC, a 5250 type
    ASSERT_NE(peer, INVALID_SOCKET);
    // Drops the connect events, so the comparison below sees only what the host's bytes cause.
    events.clear();
    // In a 5250 record the first two bytes are its length, themselves included but without the
    // closing FF EF: 00 0A announces ten bytes and 00 0B eleven. The flag more=1 on the first
    // event says that another record is already waiting in the buffer.
    send_all(peer, bytes({0x00, 0x0A, 0x12, 0xA0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0xFF, 0xEF,
                          0x00, 0x0B, 0x12, 0xA0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x41, 0xFF, 0xEF}));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "s0 event 5 eor=1 more=1 [00 0A 12 A0 00 00 04 00 00 03]",
                          "s0 event 5 eor=1 more=0 [00 0B 12 A0 00 00 04 00 00 03 41]",
                      }));
    SocketClose(peer);
}

TEST_F(TcpConnection, TenByteRecordIsNotSplitAtAnIacEorInsideIt) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 0);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    // A data byte FF (doubled on the wire) followed by EF looks like IAC EOR
    // after the Telnet filter; only the length field tells them apart.
    send_all(peer, bytes({0x00, 0x0A, 0x12, 0xA0, 0xFF, 0xFF, 0xEF, 0x04, 0x00, 0x00, 0x03, 0xFF, 0xEF}));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=1 more=0 [00 0A 12 A0 FF EF 04 00 00 03]"}));
    SocketClose(peer);
}

// The first read ends on a data byte FF and the second begins with EF. The receive path must
// remember across reads that five of the ten bytes are still owed; otherwise the pair would pass
// for an end of record. The next record breaks off right after its length field, so two bytes
// arrive first and the other eight later.
TEST_F(TcpConnection, RecordSplitOverTwoReadsEndsAtItsOwnEor) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 0);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    send_all(peer, bytes({0x00, 0x0A, 0x12, 0xA0, 0xFF, 0xFF}));
    PollWhenReadable(0);
    send_all(peer, bytes({0xEF, 0x04, 0x00, 0x00, 0x03, 0xFF, 0xEF, 0x00, 0x0A}));
    PollWhenReadable(0);
    send_all(peer, bytes({0x12, 0xA0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0xFF, 0xEF}));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "s0 event 5 eor=0 more=0 [00 0A 12 A0 FF]",
                          "s0 event 5 eor=1 more=1 [EF 04 00 00 03]",
                          "s0 event 5 eor=0 more=0 [00 0A]",
                          "s0 event 5 eor=1 more=0 [12 A0 00 00 04 00 00 03]",
                      }));
    SocketClose(peer);
}

TEST_F(TcpConnection, RecordLongerThanOneReadKeepsItsEor) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 0);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    std::string record = bytes({0x0B, 0xB8, 0x12, 0xA0});  // 3000 bytes
    // The values stay below 200, so no FF turns up that would have to be doubled on the wire, and
    // 0x0BB8 in the header is exactly the 3000 bytes sent.
    for (int i = 4; i < 3000; ++i) record += static_cast<char>(i % 200);
    send_all(peer, record + bytes({0xFF, 0xEF}));
    for (int i = 0; i < 5 && data[0].size() < record.size(); ++i) PollWhenReadable(0);
    ASSERT_EQ(data[0], record);
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("eor=1"), std::string::npos);
    // A record cut into several deliveries may carry the end mark only on the last one; an earlier
    // mark would make the receiver act on half a record.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_NE(events[i].find("eor=0"), std::string::npos) << i;
    SocketClose(peer);
}

// These records have no length field, so each FF EF ends one, whatever comes before it. The
// terminal type passed to Connect selects this rule.
TEST_F(TcpConnection, ThreeSeventyRecordsSplitAtEveryEor) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 17);  // IBM-3278-2
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    send_all(peer, bytes({0xF5, 0xC3, 0xFF, 0xEF, 0xF1, 0xFF, 0xEF}));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=1 more=1 [F5 C3]", "s0 event 5 eor=1 more=0 [F1]"}));
    SocketClose(peer);
}

TEST_F(TcpConnection, NegotiationOnlyReadDeliversNoData) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 0);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    // The host sends DO TERMINAL-TYPE and then the subnegotiation asking for the name. The filter
    // removes both, which leaves nothing to deliver.
    send_all(peer, bytes({0xFF, 0xFD, 0x18, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0}));
    PollWhenReadable(0);
    // The terminal-type answer is reported (event 10), no host data.
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 10"}));
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTED);
    // The answer is WILL TERMINAL-TYPE followed by the name in its own subnegotiation: 3 + 4 + 11
    // + 2 = 20 bytes.
    EXPECT_EQ(receive_n(peer, 20), bytes({0xFF, 0xFB, 0x18, 0xFF, 0xFA, 0x18, 0x00}) + "IBM-3477-FC" + bytes({0xFF, 0xF0}));
    events.clear();
    send_all(peer, "ok");
    PollWhenReadable(0);
    // Text without an end of record is handed on straight away with eor=0, not held back until a
    // mark arrives.
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5 eor=0 more=0 [6F 6B]"}));
    SocketClose(peer);
}

TEST_F(TcpConnection, CloseDuringRecordDeliveryEndsTheReadLoop) {
    Listener listener;
    SOCKET peer = Connect(0, listener, 17);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    // Closes the session from inside its own data event, while a second record is still in the
    // buffer. The read loop has to notice this after the handler returns and must not deliver 42
    // from a closed session.
    Connection_manager_hooks().Tcp_event = [this](int session, int code, const void*, int) {
        events.push_back(event_line(session, code));
        if (code == TCP_EVENT_DATA) Tcp_close(session, TUNNEL_CLOSE_BY_CLIENT);
    };
    send_all(peer, bytes({0x41, 0xFF, 0xEF, 0x42, 0xFF, 0xEF}));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5"}));
    // The undelivered record does not reach a later connection.
    Connection_manager_hooks().Tcp_event = [this](int session, int code, const void* payload, int) {
        std::string line = event_line(session, code);
        if (code == TCP_EVENT_DATA) {
            const auto* r = static_cast<const HostDataRecord*>(payload);
            line += " [" + hex(r->data, r->length) + "]";
        }
        events.push_back(line);
    };
    SOCKET peer2 = Connect(0, listener, 17);
    ASSERT_NE(peer2, INVALID_SOCKET);
    send_all(peer2, bytes({0x43, 0xFF, 0xEF}));
    PollWhenReadable(0);
    // The same session number is used again. Had the leftover 42 survived the close, it would
    // appear in front of 43 or instead of it.
    EXPECT_EQ(events.back(), "s0 event 5 [43]");
    SocketClose(peer);
    SocketClose(peer2);
}

// A host that sends faster than one buffer a pass used to be held to one
// read of 2000 bytes per pass (about 80 KB/s at a 50 ms tick): a read that
// fills the buffer is followed by another while the time budget lasts.
TEST_F(TcpConnection, FullBufferIsReadAgainWithinTheBudget) {
    struct Case {
        const char* name;
        int sent;              // bytes waiting before the pass
        int clock_per_event;   // ms the handling of each record takes
        int late;              // bytes the host sends while the first record is handled
        int expected_events;   // in the one pass
        int expected_bytes;
    };
    // A read takes at most 2000 bytes, so 4500 arrive as 2000, 2000 and 500. A short read ends the
    // pass even when 700 more bytes have come in meanwhile, while an exactly full one is followed
    // by another read that picks them up.
    const Case cases[] = {
        {"five full buffers in one pass", 10000, 0, 0, 5, 10000},
        {"the last read short", 4500, 0, 0, 3, 4500},
        {"the budget ends the reads", 10000, 8, 0, 3, 6000},  // 8, 16, 24 ms: the third reaches 20
        {"one slow record ends them", 10000, 25, 0, 1, 2000},
        {"a short read ends the loop", 1500, 0, 700, 1, 1500},
        {"a full read takes what came meanwhile", 2000, 0, 700, 2, 2700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        SOCKET peer = Connect(0, listener);
        ASSERT_NE(peer, INVALID_SOCKET);
        events.clear();
        data[0].clear();
        int handled = 0;
        Connection_manager_hooks().Tcp_event = [&](int session, int code, const void* payload, int) {
            events.push_back(event_line(session, code));
            if (code != TCP_EVENT_DATA) return;
            const auto* r = static_cast<const HostDataRecord*>(payload);
            data[session].append(reinterpret_cast<const char*>(r->data), r->length);
            // Moving the fake clock here stands for the time spent on the record, which is what
            // uses up the pass's budget.
            fake_clock.clock.Advance(static_cast<std::uint64_t>(c.clock_per_event));
            if (++handled == 1 && c.late > 0) {
                send_all(peer, host_text(static_cast<std::size_t>(c.late)));
                // Waits until the late bytes have arrived, so whether they are read in this pass
                // depends on the loop and not on loopback timing.
                EXPECT_TRUE(wait_for_bytes(Tcp_get_session(0)->socket, c.late));
            }
        };
        send_all(peer, host_text(static_cast<std::size_t>(c.sent)));
        ASSERT_TRUE(wait_for_bytes(Tcp_get_session(0)->socket, c.sent));
        Tcp_poll_sessions();
        EXPECT_EQ(static_cast<int>(events.size()), c.expected_events);
        EXPECT_EQ(static_cast<int>(data[0].size()), c.expected_bytes);
        // Nothing is lost: the next passes deliver the rest in order.
        const int total = c.sent + c.late;
        // Bounded, so that lost bytes show up as a wrong size below instead of an endless loop.
        for (int i = 0; i < 10 && static_cast<int>(data[0].size()) < total; ++i) Tcp_poll_sessions();
        EXPECT_EQ(data[0].size(), static_cast<std::size_t>(total));
        // Only the first part is compared with one run of host_text, because the late bytes start
        // again at "a".
        EXPECT_EQ(data[0].substr(0, static_cast<std::size_t>(c.sent)), host_text(static_cast<std::size_t>(c.sent)));
        // The handler holds this round's locals: replaced before they go.
        Connection_manager_hooks().Tcp_event = [this](int session, int code, const void*, int) { events.push_back(event_line(session, code)); };
        // Frees session 0 for the next round; opening a session still in use would be refused.
        Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
        SocketClose(peer);
    }
}

TEST_F(TcpConnection, HostCloseDuringFullBufferReadsEndsTheLoop) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    Connection_manager_hooks().Tcp_event = [this](int session, int code, const void*, int) { events.push_back(event_line(session, code)); };
    // 4000 bytes are exactly two full reads, so the loop goes on to a third, which finds the end
    // of the stream. All data must come out before the close is reported.
    send_all(peer, host_text(4000));
    SocketClose(peer);
    ASSERT_TRUE(wait_for_bytes(Tcp_get_session(0)->socket, 4000));
    Tcp_poll_sessions();
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 5", "s0 event 5", "s0 event 4"}));
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
}

TEST_F(TcpConnection, ReadNeedsAConnectedSession) {
    const BYTE* p = nullptr;
    // Both flags start as true, so the checks show that a failing read clears them and does not
    // leave the caller's old values.
    bool eor = true, more = true;
    EXPECT_EQ(Tcp_read(0, &p, &eor, &more), -3);
    EXPECT_FALSE(eor);
    EXPECT_FALSE(more);
    // No more than four sessions can exist, so 7 is out of range; it gets the same answer as a
    // session that is not connected.
    EXPECT_EQ(Tcp_read(7, &p, &eor, &more), -3);
}

TEST_F(TcpConnection, EstablishStepOutsideStateOneRaisesInternalError) {
    std::vector<std::string> payloads;
    Connection_manager_hooks().Tcp_event = [&](int, int code, const void* payload, int length) {
        payloads.push_back(std::to_string(code) + " " + hex(payload, length));
    };
    Tcp_establish_step(0);
    ASSERT_EQ(payloads.size(), 1u);
    // The leading 11 is the event code in decimal and the rest is hex. 14 00 is the text length,
    // 20, low byte first; the 21 bytes that follow include the terminator.
    EXPECT_EQ(payloads[0], "11 00 00 14 00 " + hex("TCP Initialize Error", 21));
}

TEST_F(TcpConnection, OpeningARecordInUseRefusesAndKeepsItsSocket) {
    Listener listener;
    Open(0, listener.port);
    const SOCKET first = Tcp_get_session(0)->socket;
    ASSERT_NE(first, INVALID_SOCKET);
    Open(0, listener.port);
    // The second open gets event 7 and nothing more. The first attempt keeps its socket and still
    // goes on to connect below.
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 6", "s0 event 7"}));
    EXPECT_EQ(Tcp_get_session(0)->socket, first);
    EXPECT_TRUE(PollUntilState(0, TCP_STATE_CONNECTED));
    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    SocketClose(peer);
}

TEST_F(TcpConnection, OpenRefusals) {
    struct Case {
        const char* name;
        const char* host;
        DWORD ssl_mode;
        int expected;
    };
    const Case cases[] = {
        {"blank first", " 127.0.0.1", 0, TCP_EVENT_BAD_ADDRESS},
        {"punctuation first", "-host", 0, TCP_EVENT_BAD_ADDRESS},
        {"empty", "", 0, TCP_EVENT_BAD_ADDRESS},
        {"SSL without the extension", "127.0.0.1", 1, TCP_EVENT_NEEDS_SSL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        TcpOpenRequest r;
        r.host = c.host;
        r.port = 23;
        r.ssl_mode = c.ssl_mode;
        Tcp_open_session(1, r);
        // Exactly one event is allowed: a refused open must not announce event 6 first, and it
        // must leave neither a socket nor a changed state behind.
        EXPECT_EQ(events, (std::vector<std::string>{"s1 event " + std::to_string(c.expected)}));
        EXPECT_EQ(Tcp_get_session(1)->state, TCP_STATE_CLOSED);
        EXPECT_EQ(Tcp_get_session(1)->socket, INVALID_SOCKET);
    }
}

TEST_F(TcpConnection, NotInitialisedAnswersNoSocket) {
    // After the shutdown, calls must still answer and not touch freed sessions: the open raises
    // event 9 and the send returns -2.
    Tcp_shutdown();
    Open(0, 23);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 9"}));
    EXPECT_EQ(Tcp_send(0, "x", 1, false), -2);
    Tcp_poll_sessions();  // does nothing
}

TEST_F(TcpConnection, InitRefusesOldInterfaceAndStoppedNetwork) {
    Tcp_shutdown();
    EXPECT_FALSE(Tcp_init(4, true));
    Winsock_cleanup();
    EXPECT_FALSE(Tcp_init(4, false));
    // The network must be running again here, or the next refusal would not prove that a count of
    // zero is what is turned down.
    Winsock_startup();
    EXPECT_FALSE(Tcp_init(0, false));
    // Asking for nine sessions succeeds but is cut to four. The later call also returns true, yet
    // the count stays at four, so existing sessions are not resized.
    EXPECT_TRUE(Tcp_init(9, false));
    EXPECT_EQ(Tcp_session_count(), 4);
    EXPECT_TRUE(Tcp_init(2, false)) << "a second call changes nothing";
    EXPECT_EQ(Tcp_session_count(), 4);
}

TEST_F(TcpConnection, ShutdownClosesEverySession) {
    Listener listener;
    SOCKET peer = Connect(0, listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    Tcp_shutdown();
    EXPECT_FALSE(Tcp_is_initialized());
    // Session pointers do not survive a shutdown, and asking for one afterwards gives null.
    EXPECT_EQ(Tcp_get_session(0), nullptr);
    // The peer sees the close.
    ASSERT_GT(SocketPoll(peer, SOCKET_READABLE, 5000), 0);
    char b;
    // A receive result of 0 is an orderly end of stream; a reset connection would give an error
    // instead.
    EXPECT_EQ(SocketRecv(peer, &b, 1), 0);
    SocketClose(peer);
}

TEST_F(TcpConnection, LocalAddressesComeFromTheNetworkServices) {
    BYTE mac[6];
    const DWORD ip = Get_local_addresses(mac);
    EXPECT_EQ(ip, Get_ip_address());
    EXPECT_NE(ip, 0u);
    BYTE expected[6] = {};
    Get_mac_address(expected, 6);
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    Winsock_cleanup();
    // Filled with a pattern first, so the zeros checked below must have been written by the
    // failing call.
    std::memset(mac, 0xAA, sizeof mac);
    EXPECT_EQ(Get_local_addresses(mac), 0u);
    for (BYTE b : mac) EXPECT_EQ(b, 0);
    Winsock_startup();
}

TEST_F(TcpConnection, RandomHostBytesNoCrash) {
    // A fixed seed yields the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(99);
    for (int term_type : {0, 17, 21}) {
        SCOPED_TRACE(term_type);
        Listener listener;
        SOCKET peer = Connect(0, listener, term_type);
        ASSERT_NE(peer, INVALID_SOCKET);
        for (int round = 0; round < 40; ++round) {
            std::string chunk(random() % 3000, '\0');
            // About one byte in four is drawn from EF to FF, the range of the Telnet commands, so
            // that commands, broken subnegotiations and record ends turn up far more often than in
            // evenly random data.
            for (char& c : chunk) c = static_cast<char>(random() % 4 == 0 ? 0xEF + random() % 17 : random());
            send_all(peer, chunk);
            PollWhenReadable(0);
            // Whatever the host sends, the session must stay connected; garbage is no reason to
            // close it.
            ASSERT_EQ(Tcp_get_session(0)->state, TCP_STATE_CONNECTED);
        }
        for (const std::string& line : events) {
            if (line.rfind("s0 event 5", 0) != 0) continue;
            const std::size_t open = line.find('[');
            ASSERT_NE(open, std::string::npos);
            // Each byte prints as two digits and a separator, so n bytes with their brackets take
            // 3n + 1 characters, and dividing by 3 gives n again. No delivery may exceed 2001
            // bytes.
            EXPECT_LE((line.size() - open) / 3, 2001u);
        }
        Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
        SocketClose(peer);
        events.clear();
    }
}
