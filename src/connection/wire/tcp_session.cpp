// The TCP session library's records: start-up and shutdown, opening a
// connection (host address, local port from "lastport.inf", non-blocking
// socket), closing, and the record image for the session monitor.
#include "connection/wire/tcp_session.h"

#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/telnet.h"
#include "connection/wire/wire_services.h"
#include "foundation/code_page_session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/pass_marks.h"
#include "platform/write_behind.h"
#include "session/host_link_record.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

namespace {

// The fields change together: Tcp_init sets initialized last, and Tcp_shutdown closes the sessions
// before it frees the array and clears the flag. tcp_record tests the flag and session_count
// before it indexes sessions.
struct TcpLibraryState {
    bool initialized = false;
    int session_count = 0;
    std::unique_ptr<TcpSession[]> sessions;
    BYTE mac[6] = {};
    DWORD ip = 0;  // network order
};
TcpLibraryState tcp_library_state;

constexpr const char* LAST_PORT_FILE = "lastport.inf";
// Both ends belong to the range, so Choose_local_port cycles through 4000 ports.
constexpr int FIRST_LOCAL_PORT = 1025;
constexpr int LAST_LOCAL_PORT = 5024;
// Attempts after the first when no socket can be set up on the chosen port.
constexpr int SOCKET_RETRIES = 10;
// Sign-on values and the device name are cut to 10 characters, the keyboard
// type to 3.
constexpr std::size_t SIGNON_LIMIT = 10;
constexpr std::size_t KEYBOARD_TYPE_LIMIT = 3;

// The program's folder and the first local port's generator;
// Tcp_reset_for_testing puts them back whole.
struct TcpSessionState {
    // Empty means the executable's own folder; last_port_path decides this at each call.
    std::string program_folder;
    // The generator of the first local port: seeded from the time once per run,
    // 15-bit outputs.
    bool random_seeded = false;
    std::uint32_t random_state = 0;
};
TcpSessionState tcp_session_state;
TcpWaitLimits wait_limits;


// One step of a linear congruential generator, modulo 2^32 through unsigned overflow. The seed is
// taken at the first call, with the tick count shifted into the upper half, which is the half the
// outputs are drawn from.
int next_random() {
    if (!tcp_session_state.random_seeded) {
        tcp_session_state.random_state = static_cast<std::uint32_t>(GetEpochSeconds()) ^ (GetTickCount() << 16);
        tcp_session_state.random_seeded = true;
    }
    tcp_session_state.random_state = tcp_session_state.random_state * 214013u + 2531011u;
    // Bits 16 to 30 are returned, so the result lies in 0..32767 and is never negative.
    return static_cast<int>((tcp_session_state.random_state >> 16) & 0x7FFF);
}

// Copies at most limit characters and leaves at least one zero byte at the end. With limit 3,
// "ABCDE" becomes "ABC". Zeroing the whole field first also removes the tail of a longer earlier
// value, which matters because the session image copies fields at full size. A null text gives an
// empty field; out_size must be at least 1.
void copy_text(char* out, std::size_t out_size, const char* text, std::size_t limit) {
    std::memset(out, 0, out_size);
    if (!text) return;
    const std::size_t n = strnlen(text, limit < out_size ? limit : out_size - 1);
    std::memcpy(out, text, n);
}

std::string last_port_path() {
    const std::string& own = tcp_session_state.program_folder;
    const std::string folder = own.empty() ? GetExecutableFolder() : own;
    return ResolveFileNoCase(folder, LAST_PORT_FILE);
}

// The next local port: one after the last one used (kept in "lastport.inf"),
// wrapping from 5024 to 1025; a random start when the file holds nothing usable.
int Choose_local_port() {
    const std::string path = last_port_path();
    int value = 0;
    // The last port may still be on its way to the disk.
    std::optional<std::string> bytes = ReplacementWaiting(path);
    if (!bytes) bytes = ReadFileToString(path, 4);
    // Only exactly four bytes count as a stored port. Anything else leaves value at 0, which the
    // range test below turns into a random start.
    if (bytes && bytes->size() == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
        // The bytes are joined as unsigned values, lowest first, because shifting a high byte into
        // the sign bit of an int must be avoided. A number with its top bit set comes out negative
        // and fails the range test.
        value = static_cast<int>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                 (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    }
    // next_random() / 8 is 0..4095, so the start lies in 1025..5120. Starts above 5024 need no
    // test of their own: the step below wraps them to 1025.
    if (value <= 1024 || value > LAST_LOCAL_PORT) value = next_random() / 8 + FIRST_LOCAL_PORT;
    int port = value + 1;
    // A stored 3000 gives 3001, and a stored 5024 gives 5025, which wraps to 1025.
    if (port > LAST_LOCAL_PORT) port = FIRST_LOCAL_PORT;
    const char out[4] = {static_cast<char>(port & 0xFF), static_cast<char>((port >> 8) & 0xFF),
                         static_cast<char>((port >> 16) & 0xFF), static_cast<char>((port >> 24) & 0xFF)};
    // Synced by the write-behind thread: the connect does not wait for the disk.
    ReplaceFileBehind(path, std::string(out, 4), nullptr);
    // The port is recorded as used before anyone has tried to bind it. A caller whose bind fails
    // can therefore simply call again and gets the following port.
    return port;
}

// A non-blocking stream socket bound to the local port on any local address;
// INVALID_SOCKET with the Winsock error recorded on failure.
SOCKET Tcp_open_socket(int session, int port, bool keep_alive) {
    // The session number serves only the log line. Each failure after this point closes the socket
    // before returning, so the caller owns a handle only when the result is not INVALID_SOCKET.
    const SOCKET s = SocketCreateStream();
    if (s == INVALID_SOCKET) {
        LogLine(3, TCP_LOG_MASK, "Unable to allocate a socket: %d", SocketLastError());
        return INVALID_SOCKET;
    }
    if (!SocketBind(s, 0, static_cast<std::uint16_t>(port))) {
        // The error is saved before logging and closing, since either may overwrite it, and is put
        // back for the caller afterwards. The two later failure paths keep the same order.
        const int error = SocketLastError();
        LogLine(3, TCP_LOG_MASK, "TCP - unable to bind to port");
        SocketClose(s);
        SocketSetLastError(error);
        return INVALID_SOCKET;
    }
    if (keep_alive && !SocketSetKeepAlive(s, true)) {
        const int error = SocketLastError();
        LogLine(3, TCP_LOG_MASK, "Unable to enable SO_KEEPALIVE for socket: %d", error);
        SocketClose(s);
        SocketSetLastError(error);
        return INVALID_SOCKET;
    }
    // Set before the socket is handed out, so that no later connect, read or write on it can stall
    // the caller. The send path relies on this: a short write leaves the rest in the session's
    // queue.
    if (!SocketSetNonBlocking(s, true)) {
        const int error = SocketLastError();
        LogLine(3, TCP_LOG_MASK, "Unable set socket for synchronous nonblocking I/O: %d", error);
        SocketClose(s);
        SocketSetLastError(error);
        return INVALID_SOCKET;
    }
    if (LogLevelEnabled(0))
        LogLine(0, TCP_LOG_MASK, "Socket 0x%08X opened on port %d for session %d", static_cast<unsigned>(s), port,
                session);
    return s;
}

// Start-up and open: the per-connection fields back to their initial values.
void reset_record(TcpSession& s) {
    // The terminal type is taken from requested_term_type, so an opening caller must store the new
    // request before calling this. Socket, state, port, host and sign-on fields are left alone.
    s.term_type = static_cast<std::int32_t>(s.requested_term_type);
    s.ttype_sent = 0;
    s.last_send = GetEpochSeconds();
    s.data_received = 0;
    s.partial_len = 0;
    s.iac_pending = 0;  // an IAC left by an earlier connection must not pair with new data
    s.telnet_command = {};
    // The SSL mode and the tunnel are cleared here, so an open has to assign them after the reset.
    // The tunnel pointer is only forgotten, not closed: the record must no longer own one at this
    // point.
    s.ssl_mode = 0;
    s.tunnel = nullptr;
    s.handshake_phase = 0;
    s.handshake_remaining = 0;
    s.handshake_request.clear();
    s.framing = 0;
    // Each frame buffer is released together with its size and length, so the counts never
    // describe a buffer that is gone.
    s.frame_in.reset();
    s.frame_in_size = s.frame_in_len = 0;
    s.frame_out.reset();
    s.frame_out_size = s.frame_out_len = 0;
    s.frame_tail.clear();
    s.proxy_disconnected = 0;
    s.rc4_send.reset();
    s.rc4_receive.reset();
    std::memset(s.reserved_177, 0, sizeof s.reserved_177);
    s.reserved_slot = 0;
    std::memset(s.reserved_188, 0, sizeof s.reserved_188);
    s.record_seen = 0;
    s.record_length = -1;
    s.handshake_prefix_len = 0;
    s.telnet_guard = TelnetLoopGuard{};
    s.read_again = true;
    s.host_sends_binary = false;
    s.cr_pending = false;
    if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "Initialized variables for session %d", s.session);
}

void log_resolve_failure(const char* host) {
    // Read before the first log call, which could replace it. For the same reason this function
    // must be called directly after the failed lookup.
    const int error = SocketLastError();
    LogLine(3, TCP_LOG_MASK, "Unable to resolve host name: %s.", host);
    const char* reason;
    switch (error) {
        case WSAHOST_NOT_FOUND: reason = " No entry for that name/address found in \\NET\\TCP\\HOSTS file."; break;
        case WSATRY_AGAIN: reason = " The name/address could NOT be resolved at request time.  Try again..."; break;
        case WSANO_RECOVERY: reason = " The \\NET\\TCP\\HOSTS file could NOT be accessed."; break;
        default: reason = " Unknown H_ERRNO message."; break;
    }
    LogLine(2, TCP_LOG_MASK, "%s", reason);
}

// Little-endian writer over the fixed image buffer.
class ImageWriter {
public:
    // Taking the array by reference fixes its size at compile time; put() relies on that size for
    // its limit.
    explicit ImageWriter(BYTE (&out)[TCP_SESSION_IMAGE_SIZE]) : out_(out) {}
    void u8(BYTE v) { put(&v, 1); }
    // The low byte goes first whatever the machine's own order: 0x1234 is written as 34 12. The
    // wider writers build on this one, so they follow the same order.
    void u16(WORD v) {
        u8(static_cast<BYTE>(v));
        u8(static_cast<BYTE>(v >> 8));
    }
    void u32(DWORD v) {
        u16(static_cast<WORD>(v));
        u16(static_cast<WORD>(v >> 16));
    }
    // Negative values keep their two's complement bits: -1 becomes four FF bytes.
    void i32(std::int32_t v) { u32(static_cast<DWORD>(v)); }
    void i64(std::int64_t v) {
        u32(static_cast<DWORD>(static_cast<std::uint64_t>(v)));
        u32(static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32));
    }
    void bytes(const void* p, std::size_t n) { put(p, n); }
    void zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) u8(0);
    }
    std::size_t at() const { return at_; }

private:
    void put(const void* p, std::size_t n) {
        // at_ never exceeds the image size, so the subtraction cannot wrap. A write that does not
        // fit is cut, and once the image is full further writes do nothing.
        if (n > TCP_SESSION_IMAGE_SIZE - at_) n = TCP_SESSION_IMAGE_SIZE - at_;  // never past the image
        std::memcpy(out_ + at_, p, n);
        at_ += n;
    }
    BYTE* out_;
    std::size_t at_ = 0;
};

}  // namespace

bool tcp_library_ready() { return tcp_library_state.initialized; }

// The one gate to the records, used by the send path as well. It gives null before start-up, after
// shutdown and for a number out of range. The pointer stays owned by the library and is good only
// until Tcp_shutdown frees the array.
TcpSession* tcp_record(int session) {
    if (!tcp_library_state.initialized || session < 0 || session >= tcp_library_state.session_count) return nullptr;
    return &tcp_library_state.sessions[session];
}

// The number is passed on unchecked: Tcp_open_session also reports failures for sessions that have
// no record.
void tcp_raise(int session, int code) { Wire_services().Tcp_event(session, code, nullptr, 0); }

// The order and width of these writes are the image's layout, so adding, removing or moving one
// shifts everything after it. Pointers are written as zero and the password is masked, so neither
// leaves the process through the image.
void Write_tcp_session_image(const TcpSession& s, BYTE (&out)[TCP_SESSION_IMAGE_SIZE]) {
    std::memset(out, 0, sizeof out);
    ImageWriter w(out);
    w.i32(s.session);
    // The zeros pad the single byte to four: session fills bytes 0 to 3, this flag byte 4, the
    // padding 5 to 7, and term_type starts at 8. Later padding works the same way.
    w.u8(s.iac_pending), w.zeros(3);
    w.i32(s.term_type);
    w.u32(s.requested_term_type);
    w.u8(s.ttype_sent), w.zeros(3);
    w.i32(s.socket);
    w.i32(s.state);
    w.u32(0);  // host_name pointer
    w.u32(s.host_ip);
    w.u16(s.peer_family), w.u16(s.peer_port), w.u32(s.peer_address), w.zeros(8);
    w.i64(s.connect_started);
    w.bytes(s.host_name, sizeof s.host_name);
    w.u16(s.port), w.zeros(2);
    w.u32(s.ssl_mode);
    w.u32(0);  // tunnel pointer
    w.u8(s.handshake_phase), w.zeros(3);
    w.i32(s.handshake_remaining);
    w.u32(0);  // handshake request pointer
    w.i32(s.framing);
    w.u32(0), w.i32(s.frame_in_size), w.i32(s.frame_in_len);
    w.u32(0), w.i32(s.frame_out_size), w.i32(s.frame_out_len);
    w.i32(s.proxy_disconnected);
    w.u32(0), w.u32(0);  // RC4 state pointers
    w.u8(s.data_received);
    w.zeros(7 + 4 + 4);  // reserved
    w.i64(s.last_send);
    w.u8(s.environ_enabled);
    w.bytes(s.rseed, sizeof s.rseed);
    w.bytes(s.device_name, sizeof s.device_name);
    w.i32(s.device_name_counter);
    w.bytes(s.keyboard_type, sizeof s.keyboard_type);
    w.bytes(s.partial_command, sizeof s.partial_command), w.zeros(3);
    w.i32(s.partial_len);
    w.u8(s.raw_mode);
    w.u8(s.web);
    w.bytes(s.signon_user, sizeof s.signon_user);
    char password[sizeof s.signon_password] = {};
    // One asterisk per character, so the image shows the password's length but not its text. The
    // rest of the field stays zero.
    std::memset(password, '*', strnlen(s.signon_password, sizeof password - 1));
    w.bytes(password, sizeof password);
    w.bytes(s.signon_program, sizeof s.signon_program);
    w.bytes(s.signon_menu, sizeof s.signon_menu);
    w.bytes(s.signon_library, sizeof s.signon_library);
    w.u8(s.tn3270e);
    w.u8(s.device_name_dropped);
    w.u8(0);
}

bool Tcp_init(int session_count, bool old_interface) {
    // A second call succeeds without changing anything; its session_count is ignored, even when it
    // differs from the first.
    if (tcp_library_state.initialized) return true;
    if (old_interface) {
        LogLine(3, TCP_LOG_MASK, "Attempted to use an older TCPLIB API level!");
        return false;
    }
    if (!Wire_services().Is_network_started()) {
        LogLine(3, TCP_LOG_MASK, "The TCP/IP protocol stack is not loaded.");
        return false;
    }
    // Too large a count is reduced to the limit, because the send queues and histories are fixed
    // arrays of that size. A count below 1 fails.
    if (session_count > TCP_MAX_SESSIONS) {
        LogLine(3, TCP_LOG_MASK, "Attempted to set up more sessions than %d", TCP_MAX_SESSIONS);
        session_count = TCP_MAX_SESSIONS;
    }
    if (session_count < 1) return false;
    tcp_library_state.sessions.reset(new (std::nothrow) TcpSession[static_cast<std::size_t>(session_count)]);
    if (!tcp_library_state.sessions) {
        LogLine(3, TCP_LOG_MASK, "Insufficent memory to allocate TCP sessions!");
        return false;
    }
    tcp_library_state.session_count = session_count;
    for (int i = 0; i < session_count; ++i) {
        TcpSession& s = tcp_library_state.sessions[i];
        // Number, state and socket are set here because reset_record does not touch them, and it
        // already uses the number in its log line.
        s.session = i;
        s.state = TCP_STATE_CLOSED;
        s.socket = INVALID_SOCKET;
        reset_record(s);
    }
    std::memset(tcp_library_state.mac, 0, sizeof tcp_library_state.mac);
    // Both addresses are read once. Get_local_addresses and the host lookup in Tcp_open_session
    // use these copies until the library is started again.
    Wire_services().Get_mac_address(tcp_library_state.mac, 6);
    tcp_library_state.ip = Wire_services().Get_ip_address();
    tcp_library_state.initialized = true;
    if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "TCP Initialized, session count: %d", session_count);
    return true;
}

void Tcp_shutdown() {
    if (!tcp_library_state.initialized) return;
    // The closes must run while initialized is still true, since Tcp_close_session finds its
    // record through tcp_record.
    for (int i = 0; i < tcp_library_state.session_count; ++i) Tcp_close_session(i, TUNNEL_CLOSE_CLIENT_EXITING, 0);
    // The closes' drains run on threads of their own; the library's end is
    // the program's, so they get a last short while and no more.
    Tunnel_finish_drains(TUNNEL_EXIT_DRAIN_LIMIT_MS);
    // Cleared after the closes because a close may keep a session's unsent data for a resume; with
    // the library ending, that data has to go too.
    tcp_clear_send_list();
    tcp_free_histories();
    tcp_drop_received(-1);
    tcp_library_state.sessions.reset();
    tcp_library_state.session_count = 0;
    tcp_library_state.initialized = false;
}

bool Tcp_is_initialized() { return tcp_library_state.initialized; }
int Tcp_session_count() { return tcp_library_state.initialized ? tcp_library_state.session_count : 0; }
TcpSession* Tcp_get_session(int session) { return tcp_record(session); }

// mac may be null; otherwise it needs room for 6 bytes and is zeroed first, so it holds zeros when
// the network is not started. The function then returns 0.
DWORD Get_local_addresses(BYTE* mac) {
    if (mac) std::memset(mac, 0, 6);
    if (!Wire_services().Is_network_started()) return 0;
    if (!tcp_library_state.initialized) {
        // Before start-up the services answer directly.
        if (mac) Wire_services().Get_mac_address(mac, 6);
        return Wire_services().Get_ip_address();
    }
    if (mac) std::memcpy(mac, tcp_library_state.mac, 6);
    return tcp_library_state.ip;
}

// Accepts a name or address, optionally followed by "/" or "|" and a prefix length. host_name
// receives the part before the separator, even when the lookup then fails; *address is written
// only on success.
bool Tcp_resolve_host(const char* text, DWORD device_ip, char (&host_name)[52], DWORD* address) {
    // The cast matters because isalnum is undefined for negative char values. Empty text fails
    // here too, as its first character is the terminator.
    if (!text || !std::isalnum(static_cast<unsigned char>(text[0]))) {
        LogLine(3, TCP_LOG_MASK, "Invalid server name/address specified: %s.", text ? text : "");
        return false;
    }
    const char* cut = std::strchr(text, '/');
    if (!cut) cut = std::strchr(text, '|');
    const std::size_t host_length = cut ? static_cast<std::size_t>(cut - text) : std::strlen(text);
    copy_text(host_name, sizeof host_name, text, host_length);
    const bool has_prefix = cut != nullptr;
    // Text without digits gives 0, so "name/" uses the resolved address unchanged. Since a
    // separator was present, the implied prefix below is not applied either.
    long prefix = has_prefix ? std::strtol(cut + 1, nullptr, 10) : 0;
    const DWORD resolved = Wire_services().Resolve_host_address(host_name);
    if (resolved == 0xFFFFFFFF) {
        log_resolve_failure(host_name);
        return false;
    }
    // A prefix length takes that many leading bits from the device's own
    // address; an address whose first octet is 0 implies one.
    const DWORD host_order = ntohl(resolved);
    // The first nonzero octet decides: host order 0x00050607 gives 8, 0x00000607 gives 16 and
    // 0x00000007 gives 24.
    if (!has_prefix && (host_order >> 24) == 0) prefix = ((host_order >> 16) & 0xFF) ? 8 : ((host_order >> 8) & 0xFF) ? 16 : 24;
    if (prefix >= 1) {
        if (prefix > 32) prefix = 32;
        // With device address 0x0A010203, host 0x00000007 and prefix 24, the mask is 0xFFFFFF00
        // and the result 0x0A010207. Prefix 32 has its own case because shifting a 32-bit value by
        // 32 is undefined.
        const DWORD mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
        *address = htonl((ntohl(device_ip) & mask) | (host_order & ~mask));
    } else {
        *address = resolved;
    }
    return true;
}

// Prepares a record for a new connection but does not connect: the ordinary path ends in
// TCP_STATE_READY. The outcome is reported through one event per call, raised last, so a handler
// finds the record already filled in.
void Tcp_open_session(int session, const TcpOpenRequest& request) {
    // A given SSH connection is closed on every early return.
    struct GivenTunnel {
        // Ownership passes to the record by copying the pointer and then setting this one to null,
        // which turns the destructor into a no-op.
        TunnelConnection* tunnel;
        ~GivenTunnel() {
            if (tunnel) Close_tunnel_connection(tunnel, INVALID_SOCKET, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
        }
    } given{request.tunnel};
    TcpSession* s = tcp_record(session);
    if (!s) {
        tcp_raise(session, TCP_EVENT_NO_SOCKET);
        return;
    }
    if (request.ssl_mode != 0 && !Is_ssl_extension_loaded()) {
        tcp_raise(session, TCP_EVENT_NEEDS_SSL);
        return;
    }
    copy_text(s->keyboard_type, sizeof s->keyboard_type, request.keyboard_type, KEYBOARD_TYPE_LIMIT);
    std::memset(s->device_name, 0, sizeof s->device_name);
    s->web = 0;
    s->tn3270e = 0;
    s->device_name_dropped = 0;
    // Three things turn environ_enabled on: a device name, a nonzero host character set id, or a
    // sign-on user or password further down. The counter starts at 1 only for a device name whose
    // request asks for a suffix.
    if (request.device_name && *request.device_name) {
        copy_text(s->device_name, sizeof s->device_name, request.device_name, SIGNON_LIMIT);
        s->device_name_counter = request.device_name_suffix ? 1 : 0;
        s->environ_enabled = 1;
        std::memset(s->rseed, 0, sizeof s->rseed);
    } else if (SessionGetHostCharSetId(session) != 0) {
        s->environ_enabled = 1;
        s->device_name_counter = 0;
        std::memset(s->rseed, 0, sizeof s->rseed);
    } else {
        s->environ_enabled = 0;
        s->device_name_counter = 0;
    }
    copy_text(s->signon_user, sizeof s->signon_user, request.signon_user, SIGNON_LIMIT);
    copy_text(s->signon_password, sizeof s->signon_password, request.signon_password, SIGNON_LIMIT);
    copy_text(s->signon_program, sizeof s->signon_program, request.signon_program, SIGNON_LIMIT);
    copy_text(s->signon_menu, sizeof s->signon_menu, request.signon_menu, SIGNON_LIMIT);
    copy_text(s->signon_library, sizeof s->signon_library, request.signon_library, SIGNON_LIMIT);
    // This comes after the branches above because it may override their 0. A program, menu or
    // library alone does not turn the flag on.
    if (s->signon_user[0] || s->signon_password[0]) s->environ_enabled = 1;

    // A null host becomes an empty string, which can be logged and which Tcp_resolve_host then
    // refuses, ending in TCP_EVENT_BAD_ADDRESS.
    const char* host = request.host ? request.host : "";
    if (LogLevelEnabled(0))
        LogLine(0, TCP_LOG_MASK, "INIT CONNECT: host '%s', port %u, term %u", host, unsigned{request.port},
                static_cast<unsigned>(request.term_type));
    if (s->state != TCP_STATE_CLOSED) {
        // The connection stays as it is; its socket is still owned by the record.
        LogLine(3, TCP_LOG_MASK, "Connection is currently in use.");
        tcp_raise(session, TCP_EVENT_IN_USE);
        return;
    }
    // Both conditions are needed: an SSH login request without a given tunnel goes on to the
    // ordinary socket path.
    if (request.ssh_login && given.tunnel) {
        // The SSH module carries the session: no socket of our own.
        s->socket = INVALID_SOCKET;
        s->port = request.port;
        s->requested_term_type = static_cast<DWORD>(request.term_type);
        s->connect_started = GetEpochSeconds();
        // Placed between the two groups on purpose: the terminal type must be stored before the
        // reset reads it, and the tunnel after the reset has cleared it.
        reset_record(*s);
        s->tunnel = given.tunnel;
        given.tunnel = nullptr;
        s->peer_host.clear();
        s->state = TCP_STATE_SSH;
        tcp_close_history(session);
        tcp_raise(session, TCP_EVENT_CONNECTING);
        return;
    }
    DWORD address = 0;
    bool resolved;
    {
        // The braces end the mark's life with the lookup, so the socket work below does not fall
        // under it.
        const PassMark mark("host lookup");
        resolved = Tcp_resolve_host(host, tcp_library_state.ip, s->host_name, &address);
    }
    if (!resolved) {
        LogLine(3, TCP_LOG_MASK, "Bad server address.");
        tcp_raise(session, TCP_EVENT_BAD_ADDRESS);
        return;
    }
    s->host_ip = address;
    SOCKET sock = INVALID_SOCKET;
    // Up to eleven attempts, each on a new port because Choose_local_port moves on at every call.
    // After a stored 3000 they run from 3001 to 3011.
    for (int attempt = 0; attempt <= SOCKET_RETRIES && sock == INVALID_SOCKET; ++attempt) {
        if (attempt > 0) std::this_thread::yield();
        sock = Tcp_open_socket(session, Choose_local_port(), request.keep_alive);
    }
    if (sock == INVALID_SOCKET) {
        LogLine(3, TCP_LOG_MASK, "No socket resources.");
        tcp_raise(session, TCP_EVENT_NO_SOCKET);
        return;
    }
    // The network log counts sessions from 1, the library from 0.
    if (Wire_services().Netlog_is_enabled())
        Wire_services().Netlog_write(FormatString("Session %d - Opened Connection\r\n", session + 1).c_str(), true);
    s->socket = sock;
    s->port = request.port;
    s->requested_term_type = static_cast<DWORD>(request.term_type);
    s->peer_family = 2;
    s->peer_port = htons(request.port);
    s->peer_address = address;
    s->state = TCP_STATE_READY;
    s->connect_started = GetEpochSeconds();
    reset_record(*s);
    // Data kept over a dropped link belong to a resume only.
    if (const TelnetSession* t = Get_telnet_session(session); !t || t->resume_state != RESUME_IN_PROGRESS)
        tcp_purge_send_list(session);
    // SSL mode, tunnel and handshake request are assigned only now, because reset_record clears
    // all three.
    s->ssl_mode = request.ssl_mode;
    s->tunnel = given.tunnel;
    given.tunnel = nullptr;
    s->peer_host = request.peer_host ? request.peer_host : "";
    // Only a connection with a handshake request keeps a history. tcp_open_history leaves an
    // existing ring in place, so the bytes sent before a dropped link are still there for
    // Tcp_resend_history. If the ring cannot be allocated, the open goes on and a later resend
    // returns false.
    if (request.handshake_request && *request.handshake_request) {
        s->handshake_request = request.handshake_request;
        tcp_open_history(session);
    } else {
        tcp_close_history(session);
    }
    tcp_raise(session, TCP_EVENT_CONNECTING);
}

// May be called again on a closed session: the disconnect is skipped and the clean-up just
// repeats. No event is raised, so a caller that must report the loss does so itself, as
// tcp_close_stuck_sessions does. The send history is left alone because a resume needs it.
void Tcp_close_session(int session, int reason, int winsock_error) {
    TcpSession* s = tcp_record(session);
    if (!s) return;
    // A web session only changes state here; no disconnect is sent, and tunnel and socket are not
    // touched.
    if (s->web) {
        s->web = 0;
        s->state = TCP_STATE_CLOSED;
    } else if (s->state != TCP_STATE_CLOSED) {
        if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "Socket 0x%08X closed", static_cast<unsigned>(s->socket));
        // Sends the proxy's disconnect frame when due, then closes tunnel and socket.
        Proxy_send_disconnect(s->tunnel, s->socket, session, reason, winsock_error);
        // Both were closed by the call above. Clearing them keeps a later close or write from
        // using a dead handle.
        s->tunnel = nullptr;
        s->socket = INVALID_SOCKET;
        s->state = TCP_STATE_CLOSED;
    }
    s->rc4_send.reset();
    s->rc4_receive.reset();
    s->handshake_request.clear();
    s->frame_in.reset();
    s->frame_in_size = s->frame_in_len = 0;
    s->frame_out.reset();
    s->frame_out_size = s->frame_out_len = 0;
    s->frame_tail.clear();
    // Nothing of this connection may reach a later one: unsent data and
    // undelivered records go with it. The one exception is a proxy link that
    // dropped and is to be resumed: the resumed session is the same host
    // session, so its unsent data wait for it.
    const TelnetSession* t = Get_telnet_session(session);
    // resume_state must have its final value before the close is called. tcp_close_stuck_sessions
    // sets it to RESUME_NONE first for this reason, so its data are purged and not held.
    if (t && (t->resume_state == RESUME_WANTED || t->resume_state == RESUME_IN_PROGRESS))
        tcp_hold_send_list(session);
    else
        tcp_purge_send_list(session);
    // Unlike unsent data, received records are dropped even when a resume is to follow.
    tcp_drop_received(session);
    s->record_seen = 0;
    s->record_length = -1;
}

void Tcp_close(int session, int reason) { Tcp_close_session(session, reason, 0); }

// Takes effect at the next port choice, because the path is built anew each time. An empty folder
// goes back to the executable's.
void Tcp_set_program_folder(const std::string& folder) { tcp_session_state.program_folder = folder; }

// Hands out the shared object itself, so a caller's changes apply at once and outlast
// Tcp_shutdown; only Tcp_reset_for_testing restores the defaults.
TcpWaitLimits& Tcp_wait_limits() { return wait_limits; }

// Tcp_shutdown returns at once when the library was never started, so the lists and histories are
// cleared again here for that case.
void Tcp_reset_for_testing() {
    Tcp_shutdown();
    tcp_clear_send_list();
    tcp_free_histories();
    tcp_drop_received(-1);
    // Also clears the MAC and IP address, which Tcp_shutdown leaves in place.
    tcp_library_state = TcpLibraryState{};
    wait_limits = TcpWaitLimits{};
    // Forgets the program folder and the seed, so the next random start seeds the generator
    // afresh.
    tcp_session_state = {};
}
