// The send path of the TCP library: escaping, the per-session lists of data
// not yet written (each session's bytes leave in the order they were given;
// a session whose peer stops reading holds back no other), single write
// attempts and the history ring used to resend after a proxy session is
// resumed.
#include "connection/wire/tcp_session.h"

#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/telnet.h"
#include "connection/wire/wire_services.h"
#include "platform/clock.h"
#include "session/host_link_record.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The data a session has not written yet: one byte run per session, written
// from `sent` on. A host that never reads would otherwise grow it without end.
struct SendQueue {
    std::vector<BYTE> data;
    std::size_t sent = 0;  // bytes of data already written
    // Kept while a dropped proxy link is being resumed: written after the
    // resent history once the proxy session is back, dropped otherwise. The
    // first held_bytes waiting are the old link's; later writes follow them.
    bool held = false;
    std::size_t held_bytes = 0;
    // Past the limit: the session is closed at the next poll.
    bool stuck = false;
    std::size_t waiting() const { return data.size() - sent; }
};

SendQueue send_queues[TCP_MAX_SESSIONS];

// The Winsock error of the last Tcp_write_session.
int g_last_write_error = 0;

SendQueue* queue_of(int session) {
    if (session < 0 || session >= TCP_MAX_SESSIONS) return nullptr;
    return &send_queues[session];
}

void clear_queue(SendQueue& q) {
    // swap frees the buffer; clear() would keep its capacity
    std::vector<BYTE>().swap(q.data);
    q.sent = 0;
    q.held = false;
    q.held_bytes = 0;
}

struct SendHistory {
    BYTE ring[TCP_HISTORY_SIZE] = {};
    int position = 0;      // next write position
    bool wrapped = false;  // the ring has been filled once
};

std::unique_ptr<SendHistory> g_history[TCP_MAX_SESSIONS];

void append_history(int session, const BYTE* data, int length) {
    if (session < 0 || session >= TCP_MAX_SESSIONS || !g_history[session]) return;
    SendHistory& h = *g_history[session];
    for (int i = 0; i < length; ++i) {
        h.ring[h.position++] = data[i];
        if (h.position >= TCP_HISTORY_SIZE) {
            h.position = 0;
            h.wrapped = true;
        }
    }
}

void append_to_list(int session, const BYTE* data, int length) {
    if (length <= 0) return;
    SendQueue* q = queue_of(session);
    if (!q || q->stuck) return;
    if (q->waiting() + static_cast<std::size_t>(length) > TCP_SEND_QUEUE_LIMIT) {
        LogLine(3, TCP_LOG_MASK,
                "Session %d: the host has not read %u bytes of our data (limit %u); closing the session",
                session, static_cast<unsigned>(q->waiting() + static_cast<std::size_t>(length)),
                static_cast<unsigned>(TCP_SEND_QUEUE_LIMIT));
        q->stuck = true;
        return;
    }
    try {
        // Written bytes at the front are dropped once they are the larger
        // part, so the buffer never holds much more than what waits.
        if (q->sent > 0 && q->sent >= q->data.size() / 2) {
            q->data.erase(q->data.begin(), q->data.begin() + static_cast<std::ptrdiff_t>(q->sent));
            q->sent = 0;
        }
        q->data.insert(q->data.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        LogLine(3, TCP_LOG_MASK, "ERROR not enough memory to add data to buffer list for session: %d", session);
        q->stuck = true;
        return;
    }
    if (LogLevelEnabled(0)) {
        LogLine(0, TCP_LOG_MASK, "List data_buffer (%d bytes) allocated successfully", length);
        LogLine(0, TCP_LOG_MASK, "-- Added data to buffer size:%d, session:%d", length, session);
    }
}

// The send list (every session's queue) has nothing left: one line says so.
void log_if_list_empty() {
    if (!LogLevelEnabled(0)) return;
    for (const SendQueue& q : send_queues)
        if (q.waiting() > 0) return;
    LogLine(0, TCP_LOG_MASK, "-- Buffer is now empty");
}

// Writes what waits for one session until it is all gone or the socket takes
// no more; false when the session still has data waiting.
bool flush_queue(int session, SendQueue& q) {
    while (q.waiting() > 0) {
        const int want = static_cast<int>(std::min<std::size_t>(q.waiting(), INT_MAX));
        const int n = Tcp_write_session(session, q.data.data() + q.sent, want);
        if (n == want) {
            if (LogLevelEnabled(0))
                LogLine(0, TCP_LOG_MASK, "-- Session %d: Packet Send Complete, Sent %d bytes", session, n);
            q.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n > 0) {
            if (LogLevelEnabled(0))
                LogLine(0, TCP_LOG_MASK, "-- Session %d: Sent %d bytes, start of send:%d", session, n,
                        static_cast<int>(q.sent));
            q.sent += static_cast<std::size_t>(n);
            return false;
        }
        if (n == -2) {
            LogLine(2, TCP_LOG_MASK, "Unable to send, no connection for session %d", session);
            clear_queue(q);
            log_if_list_empty();
            return true;
        }
        if (n < 0 && LogLevelEnabled(0))
            LogLine(0, TCP_LOG_MASK, "Error %d: sending data from buffer list on socket %d", g_last_write_error,
                    session);
        return false;
    }
    clear_queue(q);
    log_if_list_empty();
    return true;
}

// Writes a buffer through the framing layer until all went or one attempt
// falls short.
bool write_all(TcpSession& s, int session, const BYTE* data, int length) {
    int error = 0;
    const int n = Proxy_frame_write(s.tunnel, s.socket, data, length, &error, session);
    return n == length;
}

}  // namespace

void tcp_log_sent_dump(int session, const BYTE* data, int length, const char* heading) {
    if (!LogLevelEnabled(0) || length <= 0) return;
    std::vector<BYTE> copy(data, data + length);
    Telnet_mask_session_secrets(session, copy.data(), length);
    LogHexDump(TCP_DUMP_MASK, copy.data(), static_cast<DWORD>(length), "%s", heading);
}

int Tcp_write_session(int session, const void* data, int length) {
    TcpSession* s = tcp_record(session);
    if (!s) return -2;
    s->last_send = GetEpochSeconds();
    if (s->state != TCP_STATE_CONNECTED) return -2;
    if (length <= 0) return 0;
    int error = 0;
    const int n = Proxy_frame_write(s->tunnel, s->socket, data, length, &error, session);
    g_last_write_error = n < 0 ? error : 0;
    if (n > 0) {
        if (TelnetSession* t = Get_telnet_session(session)) t->bytes_sent += static_cast<DWORD>(n);
        if (Wire_services().SM_get_traffic_trace()) {
            std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + n);
            Telnet_mask_session_secrets(session, copy.data(), n);
            Wire_services().SM_send_message(SM_MSG_HOST_SENT, session, copy.data(), n);
        }
        // Only the bytes that went out: the rest is written again later from
        // the send list, and the history must match the stream exactly.
        append_history(session, static_cast<const BYTE*>(data), n);
    }
    return n;
}

void tcp_flush_send_list() {
    for (int i = 0; i < TCP_MAX_SESSIONS; ++i) {
        SendQueue& q = send_queues[i];
        if (q.waiting() > 0 && !q.held && !q.stuck) flush_queue(i, q);
    }
}

void tcp_close_stuck_sessions() {
    for (int i = 0; i < TCP_MAX_SESSIONS; ++i) {
        if (!send_queues[i].stuck) continue;
        send_queues[i].stuck = false;
        TcpSession* s = tcp_record(i);
        if (!s || s->state == TCP_STATE_CLOSED) {
            clear_queue(send_queues[i]);
            continue;
        }
        // As a lost connection: no resume, since the peer would only stall
        // again on the same data.
        if (TelnetSession* t = Get_telnet_session(i)) t->resume_state = RESUME_NONE;
        Wire_services().SM_send_value(SM_MSG_HOST_ERROR, i, static_cast<DWORD>(WSAENOBUFS), nullptr, 0);
        Tcp_close_session(i, TUNNEL_CLOSE_SOCKET_ERROR, WSAENOBUFS);
        tcp_raise(i, TCP_EVENT_FAILED);
    }
}

int Tcp_write(int session, const void* data, int length) {
    TcpSession* s = tcp_record(session);
    if (!s || s->state != TCP_STATE_CONNECTED) {
        // Nothing is queued for a session without a connection.
        LogLine(2, TCP_LOG_MASK, "Unable to send, no connection for session %d", session);
        return -2;
    }
    if (!data || length <= 0) return 0;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    SendQueue* q = queue_of(session);
    if (q && q->stuck) return -2;  // closed at the next poll
    // What waits goes first; only this session's own data holds this write back.
    if (q && q->waiting() > 0 && (q->held || !flush_queue(session, *q))) {
        append_to_list(session, bytes, length);
        return q->stuck ? -2 : length;
    }
    const int n = Tcp_write_session(session, bytes, length);
    if (n == length) {
        tcp_log_sent_dump(session, bytes, length, "SENT Data to the server");
    } else if (n > 0) {
        tcp_log_sent_dump(session, bytes, n, "Sent *PARTIAL* Data to the HOST");
        if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "Send *Partial* data to the host %d of %d", n, length);
        append_to_list(session, bytes + n, length - n);
    } else if (n == 0) {
        LogLine(2, TCP_LOG_MASK, "Sent *ZERO* Data to the HOST - session %d", session);
        append_to_list(session, bytes, length);
    } else if (n == -2) {
        LogLine(2, TCP_LOG_MASK, "Unable to send, no connection for session %d", session);
        return -2;
    } else {
        LogLine(3, TCP_LOG_MASK, "Error sending data to host: %d", g_last_write_error);
        append_to_list(session, bytes, length);
    }
    return q && q->stuck ? -2 : length;
}

int Tcp_send(int session, const void* data, int length, bool append_eor) {
    if (!tcp_library_ready()) return -2;
    const TcpSession* s = tcp_record(session);
    if (!s) return -2;
    // The escaped copy holds up to twice the data and IAC EOR.
    if (length < 0 || length > (INT_MAX - 2) / 2 || (!data && length > 0)) {
        LogLine(3, TCP_LOG_MASK, "ERROR:  No memory for sending TCP data.");
        return -3;
    }
    const BYTE* bytes = static_cast<const BYTE*>(data);
    if (!append_eor && !Needs_iac_doubling(*s, bytes, length)) return Tcp_write(session, bytes, length);
    std::vector<BYTE> escaped;
    try {
        escaped.resize(static_cast<std::size_t>(length) * 2 + 2);
    } catch (const std::bad_alloc&) {
        LogLine(3, TCP_LOG_MASK, "ERROR:  No memory for sending TCP data.");
        return -3;
    }
    const int n = Double_iac_bytes(*s, bytes, length, escaped.data(), append_eor);
    return Tcp_write(session, escaped.data(), n);
}

bool Tcp_resend_history(int session, int count) {
    TcpSession* s = tcp_record(session);
    if (!s || session >= TCP_MAX_SESSIONS || !g_history[session] || count < 0 || count > TCP_HISTORY_SIZE) return false;
    const SendHistory& h = *g_history[session];
    if (!h.wrapped && h.position < count) return false;
    s->last_send = GetEpochSeconds();
    if (s->state != TCP_STATE_CONNECTED) return false;
    if (count == 0) return true;
    if (count <= h.position) return write_all(*s, session, h.ring + h.position - count, count);
    // The bytes straddle the wrap: the older part at the end of the ring first.
    const int older = count - h.position;
    if (!write_all(*s, session, h.ring + TCP_HISTORY_SIZE - older, older)) return false;
    return h.position == 0 || write_all(*s, session, h.ring, h.position);
}

int Tcp_send_list_count() {
    int n = 0;
    for (const SendQueue& q : send_queues) n += q.waiting() > 0 ? 1 : 0;
    return n;
}

std::size_t Tcp_send_list_bytes(int session) {
    const SendQueue* q = queue_of(session);
    return q ? q->waiting() : 0;
}

void tcp_purge_send_list(int session) {
    if (SendQueue* q = queue_of(session)) {
        clear_queue(*q);
        q->stuck = false;
    }
}

void tcp_hold_send_list(int session) {
    SendQueue* q = queue_of(session);
    if (!q || q->waiting() == 0) return;
    q->held = true;
    q->held_bytes = q->waiting();
    LogLine(2, TCP_LOG_MASK, "Session %d: %u bytes not yet sent are kept for the resumed session", session,
            static_cast<unsigned>(q->waiting()));
}

void Tcp_release_held_sends(int session, bool send) {
    SendQueue* q = queue_of(session);
    if (!q || !q->held) return;
    q->held = false;
    if (!send) {
        LogLine(2, TCP_LOG_MASK, "Session %d: %u bytes kept for a resume are dropped", session,
                static_cast<unsigned>(q->held_bytes));
        q->sent += std::min(q->held_bytes, q->waiting());
        q->held_bytes = 0;
        if (q->waiting() == 0) clear_queue(*q);
        return;
    }
    q->held_bytes = 0;
    flush_queue(session, *q);
}

void tcp_clear_send_list() {
    for (SendQueue& q : send_queues) {
        clear_queue(q);
        q.stuck = false;
    }
}

void tcp_open_history(int session) {
    if (session < 0 || session >= TCP_MAX_SESSIONS) return;
    if (!g_history[session]) g_history[session].reset(new (std::nothrow) SendHistory);
}

void tcp_close_history(int session) {
    if (session >= 0 && session < TCP_MAX_SESSIONS) g_history[session].reset();
}

void tcp_free_histories() {
    for (auto& h : g_history) h.reset();
}
