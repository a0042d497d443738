// The polled connection state machine of the TCP library: the non-blocking
// connect, its completion, SSL and SSH tunnel negotiation and the proxy
// handshake, each reported to the connection manager as TCP events.
//
// The event receiver may re-enter the library (close, open, even shut it
// down), so no step touches its record after raising an event.
#include "connection/wire/tcp_session.h"

#include "connection/wire/proxy_handshake.h"
#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/wire_services.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/pass_marks.h"
#include "session/host_link_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Connect, SSL negotiation and the proxy reply must finish this many seconds
// after the open.
constexpr std::int64_t CONNECT_TIMEOUT_S = 30;
// The connect completion may wait in select during this many seconds after
// the open.
constexpr std::int64_t CONNECT_WAIT_PERIOD_S = 3;
// The proxy reply's fixed prefix: "*HSP" and its 6-digit length.
constexpr int HANDSHAKE_PREFIX = 10;
// The most of the proxy reply read in one poll.
constexpr int HANDSHAKE_READ_LIMIT = 4000;
// The peer text handed to the SSL module.
constexpr std::size_t PEER_TEXT_SIZE = 129;

std::int64_t seconds_since_open(const TcpSession& s) { return GetEpochSeconds() - s.connect_started; }

// A refused or timed-out connect of a resume leaves the resume wanted.
void resume_back_to_wanted(int session) {
    TelnetSession* t = Get_telnet_session(session);
    if (t && t->resume_state == RESUME_IN_PROGRESS) t->resume_state = RESUME_WANTED;
}

void fail(int session, int level, const char* format, int reason, int winsock_error, int event) {
    LogLine(static_cast<DWORD>(level), TCP_LOG_MASK, format, session);
    Tcp_close_session(session, reason, winsock_error);
    tcp_raise(session, event);
}

void enter_connected(int session, const char* log_format) {
    TcpSession* s = tcp_record(session);
    if (!s) return;
    s->state = TCP_STATE_CONNECTED;
    BYTE image[TCP_SESSION_IMAGE_SIZE];
    Write_tcp_session_image(*s, image);
    Wire_services().SM_send_message(SM_MSG_TCP_SESSION, session, image, static_cast<int>(sizeof image));
    if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, log_format, session);
    const PassMark mark("session start");
    tcp_raise(session, TCP_EVENT_CONNECTED);
}

// SSL type 2 has the module refuse a host it cannot verify. Type 1 lets the
// handshake complete and asks the user about such a host before anything is
// sent; a module that cannot report its check leaves no way to ask, so it
// verifies as for type 2.
int ssl_verify_flag(const TcpSession& s) {
    if (s.ssl_mode == 2) return 1;
    return Ssl_module_reports_peer_check() ? 0 : 1;
}

// Opens the SSL tunnel over the connected socket; false (session closed,
// event 3 raised) when the module refuses.
bool open_ssl(int session) {
    TcpSession* s = tcp_record(session);
    char peer[PEER_TEXT_SIZE];
    // Through an SSH tunnel the certificate names the host the tunnel leads to.
    const char* host = s->peer_host.empty() ? s->host_name : s->peer_host.c_str();
    Format(peer, sizeof peer, "%d;%X:%s", session + 1, unsigned{s->port}, host);
    TunnelConnection* tunnel = Open_tunnel_connection(s->tunnel, s->socket, ssl_verify_flag(*s), 0, peer, -1);
    if (!tunnel) {
        s->tunnel = nullptr;  // freed by the failed open
        fail(session, 2, "EST CONNECT: Connection failed (SSL) %d", TUNNEL_CLOSE_SSL_ERROR, 0, TCP_EVENT_FAILED);
        return false;
    }
    s->tunnel = tunnel;
    s->state = TCP_STATE_SSL;
    return true;
}

enum class CompletedBy { ImmediateConnect, Connect, Tunnel };

// A connect, SSL or SSH negotiation has completed: SSL next when asked for
// and not yet done, else the proxy handshake when there is a request, else
// the data phase.
void connection_completed(int session, CompletedBy by, bool ssl_done) {
    TcpSession* s = tcp_record(session);
    if (!s) return;
    const bool immediate = by == CompletedBy::ImmediateConnect;
    if (s->ssl_mode != 0 && !ssl_done) {
        if (!open_ssl(session)) return;
        if (LogLevelEnabled(0))
            LogLine(0, TCP_LOG_MASK,
                    immediate ? "EST CONNECT: Connected for session, Negotiating SSL %d"
                              : "EST CONNECT: Connected for session %d, Negotiating SSL",
                    session);
        return;
    }
    if (!s->handshake_request.empty()) {
        s->state = TCP_STATE_HANDSHAKE;
        s->handshake_phase = 0;
        s->handshake_prefix_len = 0;
        if (LogLevelEnabled(0))
            LogLine(0, TCP_LOG_MASK,
                    immediate ? "EST CONNECT:  Connected for session, Negotiating Hollant Handshake %d"
                              : "EST CONNECT: Connected for session %d, Negotiating Hollant Handshake",
                    session);
        return;
    }
    enter_connected(session,
                    immediate ? "EST CONNECT: Connected for session %d" : "EST CONNECT:  Connected for session %d");
}

void raise_internal_error(int session) {
    // Error record: code 0, filler, 16-bit text length, the text and its NUL.
    static const char TEXT[] = "TCP Initialize Error";
    BYTE record[4 + sizeof TEXT] = {0, 0, static_cast<BYTE>(sizeof TEXT - 1), 0};
    std::memcpy(record + 4, TEXT, sizeof TEXT);
    Wire_services().Tcp_event(session, TCP_EVENT_INTERNAL_ERROR, record, static_cast<int>(sizeof record));
}

void connect_completion(int session) {
    TcpSession* s = tcp_record(session);
    const std::int64_t elapsed = seconds_since_open(*s);
    const int wait = elapsed <= CONNECT_WAIT_PERIOD_S
                         ? std::clamp(Tcp_wait_limits().connect_wait_ms, 0, static_cast<int>(CONNECT_WAIT_PERIOD_S * 1000))
                         : 0;
    int ready;
    {
        const PassMark mark("connect wait");
        ready = SocketPoll(s->socket, SOCKET_WRITABLE, wait);
    }
    if (ready < 0) {
        fail(session, 2, "EST CONNECT:  Connection failed %d", TUNNEL_CLOSE_NONE, SocketLastError(), TCP_EVENT_FAILED);
        return;
    }
    if (ready == 0) {
        if (elapsed > CONNECT_TIMEOUT_S)
            fail(session, 2, "EST CONNECT:  Timeout for session %d", TUNNEL_CLOSE_NO_TRAFFIC, 0, TCP_EVENT_TIMEOUT);
        return;
    }
    // poll reports a failed connect as writable with an error (select puts it
    // in the exception set), so the pending error decides.
    const int pending = SocketPendingError(s->socket);
    const bool exception = (ready & SOCKET_FAILED) || (pending != 0 && pending != WSAEWOULDBLOCK);
    if (exception) {
        resume_back_to_wanted(session);
        if (pending == WSAECONNREFUSED)
            fail(session, 2, "EST CONNECT:  Refused for session %d", TUNNEL_CLOSE_SOCKET_ERROR, pending, TCP_EVENT_REFUSED);
        else if (pending == WSAETIMEDOUT)
            fail(session, 2, "EST CONNECT:  Connection timed out %d", TUNNEL_CLOSE_NO_TRAFFIC, 0, TCP_EVENT_TIMEOUT);
        else
            fail(session, 2, "EST CONNECT:  Connection failed %d", TUNNEL_CLOSE_NONE, pending, TCP_EVENT_FAILED);
        return;
    }
    if ((ready & SOCKET_WRITABLE) && pending == 0) {
        connection_completed(session, CompletedBy::Connect, false);
        return;
    }
    fail(session, 2, "EST CONNECT:  Connection failed %d", TUNNEL_CLOSE_NONE, SocketLastError(), TCP_EVENT_FAILED);
}

// An SSL connection opened without the verify flag is up: the peer check
// decides (asking the user when it failed) before any byte goes out. False
// when the session was closed, by this refusal or meanwhile.
bool peer_trusted(int session) {
    TcpSession* s = tcp_record(session);
    const std::string host = s->host_name;
    const unsigned port = s->port;
    const bool accepted = Tunnel_peer_accepted(s->tunnel, session, host.c_str(), port);
    // The question may have run a nested message loop: look again.
    s = tcp_record(session);
    if (!s || s->state != TCP_STATE_SSL) return false;
    if (accepted) return true;
    fail(session, 2, "EST CONNECT:  Connection failed (SSL) %d", TUNNEL_CLOSE_SSL_ERROR, 0, TCP_EVENT_SSL_VERIFY);
    return false;
}

void ssl_negotiation(int session) {
    TcpSession* s = tcp_record(session);
    switch (Test_tunnel_connection(s->tunnel)) {
        case 2:
            // Type 2 too: a verified certificate is still held against a pin
            // the user made for the host.
            if (Ssl_module_reports_peer_check() && !peer_trusted(session)) return;
            connection_completed(session, CompletedBy::Tunnel, true);
            return;
        case 1:
            Tunnel_note_refusal(session, Tunnel_failure_reason(s->tunnel));
            fail(session, 2, "EST CONNECT:  Connection failed (SSL) %d", TUNNEL_CLOSE_SSL_ERROR, 0, TCP_EVENT_SSL_VERIFY);
            return;
        case 0:
            if (seconds_since_open(*s) > CONNECT_TIMEOUT_S)
                fail(session, 2, "EST CONNECT:  Timeout for (SSL) session %d", TUNNEL_CLOSE_NO_TRAFFIC, 0,
                     TCP_EVENT_TIMEOUT);
            return;
        default:
            Tunnel_note_refusal(session, Tunnel_failure_reason(s->tunnel));
            fail(session, 2, "EST CONNECT:  Connection failed (SSL) %d", TUNNEL_CLOSE_SSL_ERROR, 0, TCP_EVENT_SSL_ERROR);
            return;
    }
}

void ssh_negotiation(int session) {
    TcpSession* s = tcp_record(session);
    switch (Test_tunnel_connection(s->tunnel)) {
        case 2:
            connection_completed(session, CompletedBy::Tunnel, false);
            return;
        case 0:
            return;  // no time-out for SSH negotiation
        default:
            fail(session, 2, "EST CONNECT:  Connection failed (SSH) %d", TUNNEL_CLOSE_SSH_ERROR, 0,
                 TCP_EVENT_PROXY_ERROR);
            return;
    }
}

void handshake_refused(int session, const char* error_text) {
    LogLine(2, TCP_LOG_MASK, "EST CONNECT:  Connection failed (Receive Handshake Bad Data) %d", session);
    Tcp_close_session(session, TUNNEL_CLOSE_HANDSHAKE_FAILED, 0);
    if (error_text[0]) {
        if (TelnetSession* t = Get_telnet_session(session)) {
            // The proxy's error text names the session by its display name.
            const std::string text = FormatString(error_text, t->display_name);
            std::snprintf(t->status_text, sizeof t->status_text, "%s", text.c_str());
            t->proxy_status_kept = true;  // the failure event keeps this text
        }
    }
    tcp_raise(session, TCP_EVENT_FAILED);
}

void proxy_handshake(int session) {
    TcpSession* s = tcp_record(session);
    if (s->handshake_phase == 0) {
        int error = 0;
        const int length = static_cast<int>(s->handshake_request.size());
        const int n = Tunnel_send(s->tunnel, s->socket, s->handshake_request.data(), length, &error, session, true);
        if (n < length) {
            fail(session, 2, "EST CONNECT: Connection failed (Send Handshake) %d", TUNNEL_CLOSE_HANDSHAKE_FAILED, 0,
                 TCP_EVENT_FAILED);
            return;
        }
        s->handshake_phase = 1;
        s->handshake_prefix_len = 0;
        return;
    }
    // Phase 1 reads the fixed prefix (it may come in pieces), phase 2 exactly
    // the bytes the parser still expects.
    // The reply's length comes from the proxy: read it in bounded pieces.
    const int want = s->handshake_phase == 1 ? HANDSHAKE_PREFIX - s->handshake_prefix_len
                                             : std::min(s->handshake_remaining, HANDSHAKE_READ_LIMIT);
    if (want <= 0) {
        handshake_refused(session, "");
        return;
    }
    std::vector<BYTE> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
        return;  // try again at the next poll
    }
    int error = 0;
    const int n = Tunnel_receive(s->tunnel, s->socket, buffer.data(), want, &error, session, true);
    if (n > 0) {
        const BYTE* piece = buffer.data();
        int count = n;
        if (s->handshake_phase == 1) {
            std::memcpy(s->handshake_prefix + s->handshake_prefix_len, buffer.data(), static_cast<std::size_t>(n));
            s->handshake_prefix_len += n;
            if (s->handshake_prefix_len < HANDSHAKE_PREFIX) return;
            piece = s->handshake_prefix;
            count = HANDSHAKE_PREFIX;
        }
        char error_text[PROXY_ERROR_TEXT_SIZE] = {};
        int remaining = 0;
        if (!Parse_proxy_handshake(session, piece, count, &remaining, error_text)) {
            error_text[PROXY_ERROR_TEXT_SIZE - 1] = 0;
            handshake_refused(session, error_text);
            return;
        }
        if (remaining <= 0) {
            enter_connected(session, "EST CONNECT:  Connected for session %d");
            return;
        }
        s->handshake_phase = 2;
        s->handshake_remaining = remaining;
        return;
    }
    if (n == 0) {
        fail(session, 2, "EST CONNECT:  Connection failed (Receive Handshake Socket Closed) %d",
             TUNNEL_CLOSE_HANDSHAKE_FAILED, 0, TCP_EVENT_FAILED);
        return;
    }
    if (error != WSAEWOULDBLOCK) {
        fail(session, 2, "EST CONNECT:  Connection failed (Receive Handshake Socket Error) %d",
             TUNNEL_CLOSE_HANDSHAKE_FAILED, error, TCP_EVENT_FAILED);
        return;
    }
    if (seconds_since_open(*s) > CONNECT_TIMEOUT_S)
        fail(session, 2, "EST CONNECT:  Timeout waiting for Hollant handshake session %d", TUNNEL_CLOSE_NO_TRAFFIC, 0,
             TCP_EVENT_TIMEOUT);
}

}  // namespace

void Tcp_establish_step(int session) {
    TcpSession* s = tcp_record(session);
    if (!s || s->state != TCP_STATE_READY) {
        raise_internal_error(session);
        return;
    }
    const int rc = SocketConnect(s->socket, s->peer_address, s->port);
    const int error = rc == 0 ? 0 : SocketLastError();
    if (error == WSAEWOULDBLOCK) {
        s->state = TCP_STATE_CONNECTING;
        return;
    }
    if (error == 0 || error == WSAEISCONN) {
        connection_completed(session, CompletedBy::ImmediateConnect, false);
        return;
    }
    if (error == WSAETIMEDOUT || seconds_since_open(*s) > CONNECT_TIMEOUT_S) {
        resume_back_to_wanted(session);
        fail(session, 2, "EST CONNECT:  Timeout for session %d", TUNNEL_CLOSE_NO_TRAFFIC, 0, TCP_EVENT_TIMEOUT);
        return;
    }
    if (error == WSAECONNREFUSED) {
        resume_back_to_wanted(session);
        fail(session, 2, "EST CONNECT:  Refused for session %d", TUNNEL_CLOSE_SOCKET_ERROR, error, TCP_EVENT_REFUSED);
        return;
    }
    // Any other error: the connect is issued again at the next poll.
}

namespace {

// Bytes of the session may wait where its socket does not show them.
bool read_needs_no_socket_event(const TcpSession& s) {
    if (s.read_again || s.frame_out_len > 0 || s.socket == INVALID_SOCKET) return true;
    const TunnelConnection* tunnel = s.tunnel;
    if (!tunnel) return false;
    // Reading the SSH channel also moves the module's own traffic, on a
    // socket of its own: read on every pass.
    if (tunnel->pSshConnection) return true;
    if (tunnel->pSslConnection) {
        const TunnelModuleCalls* ssl = Ssl_extension_calls();
        return !ssl || !ssl->buffered || ssl->buffered(tunnel->pSslConnection) != 0;
    }
    return false;
}

}  // namespace

void Tcp_poll_sessions() {
    if (!tcp_library_ready()) return;
    {
        const PassMark mark("session monitor");
        Wire_services().SM_poll();
    }
    tcp_close_stuck_sessions();
    if (Tcp_send_list_count() > 0) tcp_flush_send_list();
    // One look at the sockets of every connected session instead of a read
    // of each: a quiet session costs its place in one poll, not a receive
    // call a pass. Sessions whose bytes may wait outside the socket are read
    // regardless; a session the look left out (or a failed look) is read.
    bool quiet[TCP_MAX_SESSIONS] = {};
    SocketPollEntry look[TCP_MAX_SESSIONS];
    int look_session[TCP_MAX_SESSIONS];
    int looks = 0;
    for (int i = 0; i < TCP_MAX_SESSIONS; ++i) {
        const TcpSession* s = tcp_record(i);
        if (!s || s->web || s->state != TCP_STATE_CONNECTED || read_needs_no_socket_event(*s)) continue;
        look[looks] = SocketPollEntry{s->socket, SOCKET_READABLE, 0};
        look_session[looks++] = i;
    }
    if (looks > 0 && SocketPollSet(look, looks, 0) >= 0)
        for (int k = 0; k < looks; ++k) quiet[look_session[k]] = look[k].ready == 0;
    for (int i = 0; i < TCP_MAX_SESSIONS; ++i) {
        // Re-read every time: an event handler may have closed, reopened or
        // shut down the library.
        TcpSession* s = tcp_record(i);
        if (!s || s->web) continue;
        switch (s->state) {
            case TCP_STATE_READY: {
                const PassMark mark("connect");
                Tcp_establish_step(i);
                break;
            }
            case TCP_STATE_CONNECTED:
                if (!s->frame_tail.empty()) Proxy_frame_flush(s->tunnel, s->socket, i);
                if (!quiet[i]) Tcp_read_session(i);
                break;
            case TCP_STATE_CONNECTING: {
                const PassMark mark("connect completion");
                connect_completion(i);
                break;
            }
            case TCP_STATE_SSL: {
                const PassMark mark("SSL negotiation");
                ssl_negotiation(i);
                break;
            }
            case TCP_STATE_HANDSHAKE: {
                const PassMark mark("proxy handshake");
                proxy_handshake(i);
                break;
            }
            case TCP_STATE_SSH: {
                const PassMark mark("SSH negotiation");
                ssh_negotiation(i);
                break;
            }
            default: break;
        }
    }
}
