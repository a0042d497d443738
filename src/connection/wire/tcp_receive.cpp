// The receive path of the TCP library: one read of at most 2000 bytes into
// the shared receive buffer, Telnet commands removed, the bytes split into
// records at IAC EOR and delivered to the connection manager as event 5.
// A read that filled the buffer is followed by another within a time budget,
// so a busy host is not held to one buffer per idle pass.
#include "connection/wire/tcp_session.h"

#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/telnet.h"
#include "connection/wire/telnet_constants.h"
#include "connection/wire/wire_services.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/pass_marks.h"
#include "session/device_port.h"
#include "session/host_link_record.h"

#include <algorithm>
#include <cstring>

namespace {

// One receive buffer for all sessions: reads run one after another on the
// user-interface thread. It holds the bytes of one session at a time; what
// another session left there is dropped by the next read.
BYTE g_receive[TCP_RECEIVE_BUFFER_SIZE];
int g_receive_session = -1;
int g_receive_offset = 0;   // start of the next record
int g_receive_pending = 0;  // bytes not yet delivered

bool g_reading = false;  // re-entry guard of Tcp_read_session
// The last read from the transport filled the whole buffer: more bytes are
// probably waiting behind it.
bool g_read_filled = false;

class ReadingGuard {
public:
    ReadingGuard() { g_reading = true; }
    ~ReadingGuard() { g_reading = false; }
};

// The IAC EOR scan. `seen` is the number of bytes of the current record
// before `pending`, `record_length` its length field (-1 unknown). With
// `overdue` set, an IAC EOR past the place the length field names also ends
// the record, so that a wrong length field costs one record, not the stream.
bool scan_record_end(const BYTE* pending, int length, int* position, bool tn3270e, bool any_eor, int seen,
                     int record_length, bool overdue) {
    bool follows_iac = false;
    for (int i = 0; i < length; ++i) {
        const BYTE b = pending[i];
        if (follows_iac && b == TELNET_EOR) {
            bool ends = any_eor;
            if (!ends && record_length >= 0) {
                // The 5250 length counts its own two bytes; the IAC stands
                // right after the record.
                const long end = static_cast<long>(seen) + i + 1;
                ends = end == static_cast<long>(record_length) + 2 || (overdue && end > static_cast<long>(record_length) + 2);
            }
            if (ends) {
                *position = i - 1;
                return true;
            }
        }
        if (b == TELNET_IAC)
            follows_iac = !(tn3270e && follows_iac);
        else
            follows_iac = false;
    }
    return false;
}

// Find_record_end with the record's position carried across reads.
bool find_record_end_tracked(TcpSession& s, const BYTE* pending, int length, int* position, bool any_eor) {
    if (any_eor) return Find_record_end(pending, length, position, s.tn3270e != 0, true);
    int record_length = s.record_length;
    if (record_length < 0) {
        if (s.record_seen == 0 && length >= 2)
            record_length = Get_u16be(pending);
        else if (s.record_seen == 0 && length == 1)
            s.record_length_high = pending[0];
        else if (s.record_seen == 1 && length >= 1)
            record_length = (s.record_length_high << 8) | pending[0];
    }
    if (scan_record_end(pending, length, position, s.tn3270e != 0, false, s.record_seen, record_length, true)) {
        s.record_seen = 0;
        s.record_length = -1;
        return true;
    }
    s.record_seen += length;
    s.record_length = record_length;
    return false;
}

const char* read_error_reason(int error) {
    switch (error) {
        case WSAEINTR: return "REASON:  Current operation was interrupted.";
        case WSAENOTSOCK: return "REASON:  Invalid socket descriptor for reading.";
        case WSAENOTCONN: return "REASON:  Socket not connected.";
        case PROXY_ERROR_CHECKSUM: return "REASON:  Hollant data checksum was incorrect.";
        case PROXY_ERROR_PROTOCOL: return "REASON:  Hollant protocol error.";
        case PROXY_ERROR_DECOMPRESSION: return "REASON:  Hollant decompression error.";
        default: return nullptr;
    }
}

void mark_resume_wanted(int session) {
    if (!Session_uses_proxy_host(session)) return;
    if (TelnetSession* t = Get_telnet_session(session)) t->resume_state = RESUME_WANTED;
}

}  // namespace

void tcp_drop_received(int session) {
    if (session < 0 || g_receive_session == session) {
        g_receive_session = -1;
        g_receive_offset = 0;
        g_receive_pending = 0;
    }
}

bool Find_record_end(const BYTE* pending, int length, int* position, bool tn3270e, bool any_eor) {
    if (!pending || length <= 0 || !position) return false;
    const int record_length = length >= 2 ? Get_u16be(pending) : -1;
    return scan_record_end(pending, length, position, tn3270e, any_eor, 0, record_length, false);
}

int Tcp_read(int session, const BYTE** data, bool* eor, bool* more_data) {
    if (eor) *eor = false;
    if (more_data) *more_data = false;
    if (data) *data = nullptr;
    TcpSession* s = tcp_record(session);
    if (!s || s->state != TCP_STATE_CONNECTED) return -3;

    if (g_receive_session != session || g_receive_pending <= 0) {
        tcp_drop_received(-1);
        g_read_filled = false;
        int error = 0;
        int n = Proxy_frame_read(s->tunnel, s->socket, g_receive, TCP_READ_SIZE, &error, session);
        s->read_again = n > 0;
        if (n == PROXY_FRAME_INCOMPLETE) return 0;
        if (n == 0) {
            Wire_services().SM_send_value(SM_MSG_HOST_ERROR, session, SM_HOST_CLOSED_CODE, nullptr, 0);
            LogLine(2, TCP_LOG_MASK, "ACTION: Found that socket is closed upon read.");
            Tcp_close_session(session, TUNNEL_CLOSE_SOCKET_CLOSED, error);
            return -1;
        }
        if (n < 0) {
            if (error == WSAEWOULDBLOCK) return 0;
            LogLine(2, TCP_LOG_MASK, "ERROR: SOREAD error encountered for session %d", session);
            if (const char* reason = read_error_reason(error))
                LogLine(2, TCP_LOG_MASK, "%s", reason);
            else
                LogLine(2, TCP_LOG_MASK, "Received unknown SOREAD error code: %d", error);
            mark_resume_wanted(session);
            Wire_services().SM_send_value(SM_MSG_HOST_ERROR, session, static_cast<DWORD>(error), nullptr, 0);
            Tcp_close_session(session, TUNNEL_CLOSE_READ_ERROR, error);
            return -2;
        }
        if (n > TCP_READ_SIZE) n = TCP_READ_SIZE;  // never trust a layer below with the buffer size
        g_read_filled = n == TCP_READ_SIZE;
        if (TelnetSession* t = Get_telnet_session(session)) t->bytes_received += static_cast<DWORD>(n);
        s->data_received = 1;
        Wire_services().SM_send_message(SM_MSG_HOST_RECEIVED, session, g_receive, n);
        if (Telnet_read_needs_filter(*s, g_receive, n)) {
            if (LogLevelEnabled(0))
                LogHexDump(TCP_DUMP_MASK, g_receive, static_cast<DWORD>(n), "Raw data from Server with TELNET commands");
            Telnet_filter_stream(*s, g_receive, &n);
            // An answer's event may have closed the session (a TN3270E device
            // type the host rejects): its data go with it.
            if (s->state != TCP_STATE_CONNECTED) return 0;
        } else {
            Telnet_remove_cr_nul(*s, g_receive, &n);
        }
        if (n <= 0) return 0;
        g_receive_session = session;
        g_receive_offset = 0;
        g_receive_pending = n;
    }

    BYTE* pending = g_receive + g_receive_offset;
    int result = g_receive_pending;
    bool record_end = false;
    if (Terminal_type_has_eor(s->term_type)) {
        const bool any_eor = Is_3270_terminal_type(s->term_type);
        int position = 0;
        if (find_record_end_tracked(*s, pending, g_receive_pending, &position, any_eor)) {
            record_end = true;
            result = position;
            const int consumed = position + 2;  // the record and its IAC EOR
            g_receive_offset += consumed;
            g_receive_pending -= consumed;
        } else {
            g_receive_pending = 0;
        }
    } else {
        g_receive_pending = 0;
    }
    const bool more = g_receive_pending > 0;
    if (!more) g_receive_session = -1;
    pending[result] = 0;
    if (data) *data = pending;
    if (eor) *eor = record_end;
    if (more_data) *more_data = more;
    if (LogLevelEnabled(0)) {
        LogHexDump(TCP_DUMP_MASK, pending, static_cast<DWORD>(result), "RECEIVED data from the Server");
        LogLine(0, TCP_LOG_MASK, more ? "More data for session: %d" : "NO More data for session: %d", session);
        LogLine(0, TCP_LOG_MASK, record_end ? "EOR found for session: %d" : "NO EOR found for session: %d", session);
    }
    return result;
}

bool Tcp_read_session(int session) {
    if (Devices().Voice_bridge_is_closing()) return false;
    if (g_reading) {
        LogLine(3, TCP_LOG_MASK, "Caught a dangerous recursive call!!!");
        return false;
    }
    ReadingGuard guard;
    // Reading and handling the host's bytes, named for the slow-pass log.
    const PassMark mark("host data");
    const DWORD started = GetTickCount();
    bool delivered = false;
    for (;;) {
        const BYTE* data = nullptr;
        bool eor = false;
        bool more = false;
        const int n = Tcp_read(session, &data, &eor, &more);
        if (n > 0 || eor) {
            HostDataRecord record{static_cast<BYTE>(eor), static_cast<BYTE>(more), static_cast<WORD>(n > 0 ? n : 0),
                                  data};
            Wire_services().Tcp_event(session, TCP_EVENT_DATA, &record, record.length + 4);
            delivered = true;
        } else if (n == -1) {
            const TcpSession* s = tcp_record(session);
            if (s && s->framing != 0 && !s->proxy_disconnected && Session_uses_proxy_host(session)) {
                mark_resume_wanted(session);
                tcp_raise(session, TCP_EVENT_FAILED);
            } else {
                tcp_raise(session, TCP_EVENT_HOST_CLOSED);
            }
        } else if (n == -2) {
            mark_resume_wanted(session);
            tcp_raise(session, TCP_EVENT_FAILED);
        }
        if (more) {
            LogLine(2, TCP_LOG_MASK, "--Retrieving continuation of the data stream--");
            continue;
        }
        // A full buffer: read again while the budget lasts and the session
        // is still connected (handling a record may have closed it).
        const TcpSession* s = tcp_record(session);
        if (!g_read_filled || !s || s->state != TCP_STATE_CONNECTED) break;
        if (GetTickCount() - started >= static_cast<DWORD>(std::max(Tcp_wait_limits().read_budget_ms, 0))) break;
    }
    return delivered;
}

void Tcp_poll_continuation(int session) {
    const TcpSession* s = tcp_record(session);
    if (s && s->state == TCP_STATE_CONNECTED && !s->web) Tcp_read_session(session);
}
