// The send path of the TCP library: escaping, the one first-in-first-out
// list of data not yet written (for all sessions, so host data leave in the
// order they were given), single write attempts and the history ring used
// to resend after a proxy session is resumed.
#include "connection/wire/tcp_session.h"

#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/telnet.h"
#include "connection/wire/wire_services.h"
#include "platform/clock.h"
#include "session/host_link_record.h"

#include <climits>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

namespace {

struct SendListEntry {
    int session = 0;
    std::vector<BYTE> data;
    std::size_t sent = 0;  // bytes already written from data
    std::size_t remaining() const { return data.size() - sent; }
};

std::deque<SendListEntry> g_send_list;

struct SendHistory {
    BYTE ring[TCP_HISTORY_SIZE] = {};
    int position = 0;      // next write position
    bool wrapped = false;  // the ring has been filled once
};

std::unique_ptr<SendHistory> g_history[TCP_MAX_SESSIONS];

// The Winsock error of the last Tcp_write_session.
int g_last_write_error = 0;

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
    try {
        SendListEntry entry;
        entry.session = session;
        entry.data.assign(data, data + length);
        g_send_list.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        LogLine(3, TCP_LOG_MASK, "ERROR not enough memory to add data to buffer list for session: %d", session);
        return;
    }
    if (LogLevelEnabled(0)) {
        LogLine(0, TCP_LOG_MASK, "List data_buffer (%d bytes) allocated successfully", length);
        LogLine(0, TCP_LOG_MASK, "-- Added data to buffer size:%d, session:%d", length, session);
    }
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
    if (g_send_list.empty()) return;
    while (!g_send_list.empty()) {
        SendListEntry& e = g_send_list.front();
        const int want = static_cast<int>(e.remaining());
        const int n = Tcp_write_session(e.session, e.data.data() + e.sent, want);
        if (n == want) {
            if (LogLevelEnabled(0))
                LogLine(0, TCP_LOG_MASK, "-- Session %d: Packet Send Complete, Sent %d bytes", e.session, n);
            g_send_list.pop_front();
            continue;
        }
        if (n > 0) {
            if (LogLevelEnabled(0))
                LogLine(0, TCP_LOG_MASK, "-- Session %d: Sent %d bytes, start of send:%d", e.session, n,
                        static_cast<int>(e.sent));
            e.sent += static_cast<std::size_t>(n);
            break;
        }
        if (n == -2) {
            LogLine(2, TCP_LOG_MASK, "Unable to send, no connection for session %d", e.session);
            g_send_list.pop_front();
            break;
        }
        if (n < 0 && LogLevelEnabled(0))
            LogLine(0, TCP_LOG_MASK, "Error %d: sending data from buffer list on socket %d", g_last_write_error,
                    e.session);
        break;
    }
    if (g_send_list.empty() && LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "-- Buffer is now empty");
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
    if (!g_send_list.empty()) {
        tcp_flush_send_list();
        if (!g_send_list.empty()) {
            append_to_list(session, bytes, length);
            return length;
        }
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
    return length;
}

int Tcp_send(int session, const void* data, int length, bool append_eor) {
    if (!g_tcp.initialized) return -2;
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

int Tcp_send_list_count() { return static_cast<int>(g_send_list.size()); }

void tcp_purge_send_list(int session) {
    for (auto it = g_send_list.begin(); it != g_send_list.end();) {
        if (it->session == session)
            it = g_send_list.erase(it);
        else
            ++it;
    }
}

void tcp_clear_send_list() { g_send_list.clear(); }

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
