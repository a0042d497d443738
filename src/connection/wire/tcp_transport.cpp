// The transport under every read and write of the TCP library: the SSH
// channel, the SSL tunnel, or the plain socket with the session's optional
// RC4 states, plus the traffic lines of the network trace log.
#include "connection/wire/tcp_session.h"

#include "connection/wire/proxy_handshake.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/telnet.h"
#include "connection/wire/telnet_constants.h"
#include "connection/wire/wire_services.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "session/host_link_record.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Delays above this are noted after a traffic line.
constexpr DWORD SLOW_CALL_MS = 200;
// Enciphered sends shorter than this use a buffer on the stack.
constexpr int CIPHER_STACK_BUFFER = 4000;
// SSH module result meaning the channel closed.
constexpr int SSH_RESULT_CLOSED = 1002;
// SSL module result meaning the connection closed.
constexpr int SSL_RESULT_CLOSED = 2;

int module_error(int result) { return result >= 10000 ? result : WSAENOTCONN; }

// Whether a dump of these bytes may show EBCDIC text: an IBM session, not
// in the proxy handshake, and the bytes are not a Telnet command.
bool dump_as_ebcdic(int session, const BYTE* data, int length, bool read) {
    const TelnetSession* t = Get_telnet_session(session);
    const TcpSession* s = Tcp_get_session(session);
    if (!t || !Is_ibm_terminal_type(t->term_type)) return false;
    if (s && s->state == TCP_STATE_HANDSHAKE) return false;
    const bool command_sized = read ? (length >= 3 && length <= 32) : length > 2;
    if (command_sized && data[0] == TELNET_IAC && data[1] >= TELNET_SB && data[1] <= TELNET_DONT) return false;
    return true;
}

// A piece of the proxy's reply may end inside a key or a value: it is masked
// together with what came before it, so a session id split over two reads
// is still hidden. Outside the handshake the bytes are host data.
void mask_reply_piece(int session, std::vector<BYTE>& piece) {
    const TcpSession* s = Tcp_get_session(session);
    const TelnetSession* t = Get_telnet_session(session);
    if (!s || !t || s->state != TCP_STATE_HANDSHAKE) return;
    std::vector<BYTE> all(t->proxy_reply.begin(), t->proxy_reply.end());
    if (s->handshake_phase == 1)
        all.insert(all.end(), s->handshake_prefix, s->handshake_prefix + s->handshake_prefix_len);
    const std::size_t before = all.size();
    all.insert(all.end(), piece.begin(), piece.end());
    Proxy_mask_handshake_secrets(all.data(), static_cast<int>(all.size()));
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), piece.begin());
}

void traffic_log(int session, bool log, bool read, const char* how, const BYTE* data, int count, DWORD started) {
    if (!log || session < 0 || count <= 0 || !Wire_services().Netlog_is_enabled()) return;
    Wire_services().Netlog_write(FormatString(read ? "Session %d - Read %d Byte(s)%s\r\n" : "Session %d - Wrote %d Byte(s)%s\r\n",
                              session + 1, count, how)
                     .c_str(),
                 true);
    const DWORD elapsed = GetTickCount() - started;
    if (elapsed > SLOW_CALL_MS)
        Wire_services().Netlog_write(FormatString(read ? "(Read delay of %u milliseconds)\r\n" : "(Write delay of %u milliseconds)\r\n",
                                  static_cast<unsigned>(elapsed))
                         .c_str(),
                     false);
    std::vector<BYTE> copy(data, data + count);
    if (!read) {
        Telnet_mask_session_secrets(session, copy.data(), count);
        Proxy_mask_handshake_secrets(copy.data(), count);
    } else {
        mask_reply_piece(session, copy);
    }
    Wire_services().Netlog_hex_dump(copy.data(), count, dump_as_ebcdic(session, data, count, read));
}

// Sends enciphered bytes. The keystream is advanced only by the bytes that
// actually went out, so that a rest written later (from the send list)
// continues the stream where the peer expects it.
int send_enciphered(SOCKET s, Rc4State& cipher, const BYTE* data, int length, int* error) {
    BYTE stack_buffer[CIPHER_STACK_BUFFER];
    std::vector<BYTE> heap_buffer;
    BYTE* buffer = stack_buffer;
    if (length >= CIPHER_STACK_BUFFER) {
        try {
            heap_buffer.resize(static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            *error = WSAENOBUFS;
            return 0;
        }
        buffer = heap_buffer.data();
    }
    std::memcpy(buffer, data, static_cast<std::size_t>(length));
    const Rc4State before = cipher;
    Rc4Crypt(&cipher, buffer, length);
    int sent = 0;
    for (;;) {
        const int n = SocketSend(s, buffer + sent, static_cast<std::size_t>(length - sent));
        if (n > 0) sent += n;
        if (sent >= length) break;
        if (n < 0) {
            *error = SocketLastError();
            if (*error != WSAEWOULDBLOCK) return -1;
            // The socket is full: keep the stream in step with what went out.
            cipher = before;
            Rc4Skip(&cipher, sent);
            return sent > 0 ? sent : -1;
        }
        const int pause = Tcp_wait_limits().cipher_retry_pause_ms;
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    *error = 0;
    return sent;
}

}  // namespace

int Tunnel_receive(TunnelConnection* tunnel, SOCKET s, void* buffer, int size, int* error, int session, bool log) {
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    if (!buffer || size <= 0) return 0;
    const DWORD started = GetTickCount();
    BYTE* bytes = static_cast<BYTE*>(buffer);
    if (tunnel && tunnel->pSshConnection && Is_ssh_extension_loaded()) {
        // Reading the SSH channel also moves its forwarded traffic.
        const TunnelModuleCalls* ssh = Ssh_extension_calls();
        int got = 0;
        const int r = ssh->receive ? ssh->receive(tunnel->pSshConnection, buffer, size, &got) : 1;
        if (r == SSH_RESULT_CLOSED) {
            *error = WSAENOTCONN;
            return 0;
        }
        if (r != 0) {
            *error = module_error(r);
            return -1;
        }
        if (got < 0) got = 0;
        if (got > size) got = size;
        if (got > 0) traffic_log(session, log, true, " (from SSH tunnel)", bytes, got, started);
        if (s == INVALID_SOCKET) {
            if (got > 0) return got;
            *error = WSAEWOULDBLOCK;
            return -1;
        }
    }
    if (tunnel && tunnel->pSslConnection && Is_ssl_extension_loaded()) {
        const TunnelModuleCalls* ssl = Ssl_extension_calls();
        int got = 0;
        const int r = ssl->receive ? ssl->receive(tunnel->pSslConnection, buffer, size, &got) : 1;
        if (r == SSL_RESULT_CLOSED) {
            *error = WSAENOTCONN;
            return 0;
        }
        if (r != 0) {
            *error = module_error(r);
            return -1;
        }
        if (got < 0) got = 0;
        if (got > size) got = size;
        traffic_log(session, log, true, " (from SSL tunnel)", bytes, got, started);
        *error = WSAEWOULDBLOCK;
        return got > 0 ? got : -1;
    }
    if (s == INVALID_SOCKET) return 0;
    const int n = SocketRecv(s, buffer, static_cast<std::size_t>(size));
    if (n > 0) {
        TcpSession* record = Tcp_get_session(session);
        if (record && record->rc4_receive) Rc4Crypt(record->rc4_receive.get(), buffer, n);
        traffic_log(session, log, true, "", bytes, n, started);
    }
    *error = n < 0 ? SocketLastError() : 0;
    return n;
}

int Tunnel_send(TunnelConnection* tunnel, SOCKET s, const void* data, int length, int* error, int session, bool log) {
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    if (!data || length <= 0) return 0;
    const DWORD started = GetTickCount();
    const BYTE* bytes = static_cast<const BYTE*>(data);
    if (tunnel && tunnel->pSslConnection && Is_ssl_extension_loaded()) {
        traffic_log(session, log, false, " (to SSL tunnel)", bytes, length, started);
        const TunnelModuleCalls* ssl = Ssl_extension_calls();
        const int r = ssl->send ? ssl->send(tunnel->pSslConnection, data, length) : 1;
        if (r != 0) {
            *error = module_error(r);
            return -1;
        }
        *error = WSAEWOULDBLOCK;
        return length;
    }
    if (tunnel && tunnel->pSshConnection && Is_ssh_extension_loaded() && s == INVALID_SOCKET) {
        traffic_log(session, log, false, " (to SSH tunnel)", bytes, length, started);
        const TunnelModuleCalls* ssh = Ssh_extension_calls();
        const int r = ssh->send ? ssh->send(tunnel->pSshConnection, data, length) : 1;
        if (r != 0) {
            *error = module_error(r);
            return -1;
        }
        *error = WSAEWOULDBLOCK;
        return length;
    }
    if (s == INVALID_SOCKET) return length;  // no socket of its own: nothing to write
    int n;
    TcpSession* record = Tcp_get_session(session);
    if (record && record->rc4_send) {
        n = send_enciphered(s, *record->rc4_send, bytes, length, error);
    } else {
        n = SocketSend(s, data, static_cast<std::size_t>(length));
        *error = n < 0 ? SocketLastError() : 0;
    }
    if (n > 0) traffic_log(session, log, false, "", bytes, n, started);
    if (tunnel && tunnel->pSshConnection && Is_ssh_extension_loaded()) {
        const TunnelModuleCalls* ssh = Ssh_extension_calls();
        if (ssh->service) ssh->service(tunnel->pSshConnection);
    }
    return n;
}
