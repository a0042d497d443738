#pragma once
// The TCP session library: one connection record per terminal session and
// everything that touches a session's socket, from opening (host address,
// local port, non-blocking socket) through the polled connection state
// machine and the receive path (records split at IAC EOR) to the send path
// (one first-in-first-out list of unsent data for all sessions, the history
// of recently sent bytes) and closing.
//
// Callers: the connection manager opens and closes sessions and receives
// every outcome as an event through the wire services (wire_services.h),
// which it installs; the idle loop polls. Everything
// runs on the user-interface thread and takes no locks. Sockets are
// non-blocking; the only waits are the connect wait of state 3 and the short
// pauses of an enciphered send, both bounded by Tcp_wait_limits().

#include "connection/wire/tunnel.h"
#include "foundation/rc4.h"
#include "platform/socket.h"
#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr int TCP_MAX_SESSIONS = 4;
// Unsent data one session may hold. Far more than any screen's input or
// paste; a host that stops reading while it keeps sending queries reaches
// it and is closed as a stuck peer instead of filling memory.
constexpr std::size_t TCP_SEND_QUEUE_LIMIT = 16u * 1024 * 1024;

// Connection states of TcpSession::state.
constexpr int TCP_STATE_CLOSED = 0;
constexpr int TCP_STATE_READY = 1;        // socket ready, connect not yet issued
constexpr int TCP_STATE_CONNECTED = 2;    // data phase
constexpr int TCP_STATE_CONNECTING = 3;   // connect in progress
constexpr int TCP_STATE_SSL = 4;          // SSL tunnel negotiating
constexpr int TCP_STATE_HANDSHAKE = 5;    // proxy handshake
constexpr int TCP_STATE_SSH = 6;          // SSH tunnel negotiating (no socket of its own)

// `TcpEvent` codes, raised through Wire_services().Tcp_event.
constexpr int TCP_EVENT_CONNECTED = 0;
constexpr int TCP_EVENT_REFUSED = 1;
constexpr int TCP_EVENT_TIMEOUT = 2;           // connect or handshake time-out
constexpr int TCP_EVENT_FAILED = 3;            // connection failed or lost
constexpr int TCP_EVENT_HOST_CLOSED = 4;
constexpr int TCP_EVENT_DATA = 5;              // payload HostDataRecord, length = data length + 4
constexpr int TCP_EVENT_CONNECTING = 6;
constexpr int TCP_EVENT_IN_USE = 7;
constexpr int TCP_EVENT_BAD_ADDRESS = 8;
constexpr int TCP_EVENT_NO_SOCKET = 9;         // or the library is not initialised
constexpr int TCP_EVENT_TERM_TYPE = 10;        // payload the 4-byte terminal-type index
constexpr int TCP_EVENT_INTERNAL_ERROR = 11;   // payload error record
constexpr int TCP_EVENT_NEEDS_SSL = 13;
constexpr int TCP_EVENT_SSL_ERROR = 14;
constexpr int TCP_EVENT_SSL_VERIFY = 15;
constexpr int TCP_EVENT_NEEDS_SSH = 16;
constexpr int TCP_EVENT_PROXY_ERROR = 17;      // proxy or SSH error

// Payload of event 5. The data are followed by a NUL in the receive buffer.
struct HostDataRecord {
    BYTE eor;        // the data end a record at IAC EOR
    BYTE more_data;  // further records wait in the receive buffer
    WORD length;
    const BYTE* data;
};

// The fixed 344-byte image of a session record: little-endian, 32-bit pointer
// slots (always 0 in the image), sent whole as session-monitor message 43.
// Packed to 4 so that the two 64-bit times sit at their offsets 52 and 192.
#pragma pack(push, 4)
struct TcpSessionImage {
    std::int32_t session = 0;
    BYTE iac_pending = 0;  // the previous read ended in an IAC
    BYTE filler_5[3] = {};
    std::int32_t term_type = 0;  // current terminal-type index (changed by fallback)
    DWORD requested_term_type = 0;
    BYTE ttype_sent = 0;
    BYTE filler_17[3] = {};
    std::int32_t socket = -1;
    std::int32_t state = TCP_STATE_CLOSED;
    DWORD host_name_slot = 0;
    DWORD host_ip = 0;            // network order
    WORD peer_family = 0;         // 2
    WORD peer_port = 0;           // network order
    DWORD peer_address = 0;       // network order
    BYTE peer_zero[8] = {};
    std::int64_t connect_started = 0;  // calendar seconds of the open
    char host_name[52] = {};
    WORD port = 0;
    BYTE filler_114[2] = {};
    DWORD ssl_mode = 0;  // 0 plain, 1 SSL, 2 SSL with verify
    DWORD tunnel_slot = 0;
    BYTE handshake_phase = 0;  // 0 request not sent, 1 sent, 2 reply partly received
    BYTE filler_125[3] = {};
    std::int32_t handshake_remaining = 0;
    DWORD handshake_request_slot = 0;
    std::int32_t framing = 0;  // proxy framing protocol, 0 none
    DWORD frame_in_slot = 0;
    std::int32_t frame_in_size = 0;
    std::int32_t frame_in_len = 0;
    DWORD frame_out_slot = 0;
    std::int32_t frame_out_size = 0;
    std::int32_t frame_out_len = 0;
    std::int32_t proxy_disconnected = 0;
    DWORD rc4_send_slot = 0;
    DWORD rc4_receive_slot = 0;
    BYTE data_received = 0;
    BYTE reserved_177[7] = {};
    DWORD reserved_slot = 0;
    WORD reserved_188[2] = {};
    std::int64_t last_send = 0;  // calendar seconds of the last write attempt
    BYTE environ_enabled = 0;
    BYTE rseed[8] = {};
    char device_name[11] = {};
    std::int32_t device_name_counter = 0;
    char keyboard_type[4] = {};
    // The first bytes of a Telnet command a read left open, as the image
    // shows it; the parse state (TcpSession::telnet_command) carries the
    // command on, however long it is.
    BYTE partial_command[49] = {};
    BYTE filler_277[3] = {};
    std::int32_t partial_len = 0;
    BYTE raw_mode = 0;  // no Telnet processing (SSH shell sessions)
    BYTE web = 0;       // web session without a socket
    char signon_user[11] = {};
    char signon_password[11] = {};
    char signon_program[11] = {};
    char signon_menu[11] = {};
    char signon_library[11] = {};
    BYTE tn3270e = 0;
    BYTE device_name_dropped = 0;
    BYTE filler_343 = 0;
};
#pragma pack(pop)

constexpr std::size_t TCP_SESSION_IMAGE_SIZE = 344;
static_assert(sizeof(TcpSessionImage) == TCP_SESSION_IMAGE_SIZE);
static_assert(offsetof(TcpSessionImage, term_type) == 8);
static_assert(offsetof(TcpSessionImage, socket) == 20);
static_assert(offsetof(TcpSessionImage, host_ip) == 32);
static_assert(offsetof(TcpSessionImage, peer_family) == 36);
static_assert(offsetof(TcpSessionImage, connect_started) == 52);
static_assert(offsetof(TcpSessionImage, host_name) == 60);
static_assert(offsetof(TcpSessionImage, port) == 112);
static_assert(offsetof(TcpSessionImage, tunnel_slot) == 120);
static_assert(offsetof(TcpSessionImage, handshake_remaining) == 128);
static_assert(offsetof(TcpSessionImage, frame_in_slot) == 140);
static_assert(offsetof(TcpSessionImage, frame_out_slot) == 152);
static_assert(offsetof(TcpSessionImage, proxy_disconnected) == 164);
static_assert(offsetof(TcpSessionImage, data_received) == 176);
static_assert(offsetof(TcpSessionImage, reserved_slot) == 184);
static_assert(offsetof(TcpSessionImage, last_send) == 192);
static_assert(offsetof(TcpSessionImage, rseed) == 201);
static_assert(offsetof(TcpSessionImage, device_name) == 209);
static_assert(offsetof(TcpSessionImage, device_name_counter) == 220);
static_assert(offsetof(TcpSessionImage, keyboard_type) == 224);
static_assert(offsetof(TcpSessionImage, partial_command) == 228);
static_assert(offsetof(TcpSessionImage, partial_len) == 280);
static_assert(offsetof(TcpSessionImage, raw_mode) == 284);
static_assert(offsetof(TcpSessionImage, signon_user) == 286);
static_assert(offsetof(TcpSessionImage, signon_password) == 297);
static_assert(offsetof(TcpSessionImage, signon_library) == 330);
static_assert(offsetof(TcpSessionImage, tn3270e) == 341);
static_assert(offsetof(TcpSessionImage, device_name_dropped) == 342);

// What the Telnet layer counts per connection so that a host repeating a
// request for ever cannot keep the client answering for ever. Reset at open.
struct TelnetLoopGuard {
    BYTE last_verb[256] = {};   // the last WILL/WONT/DO/DONT received, per option
    BYTE repeats[256] = {};     // that verb received so many times in a row (saturates)
    DWORD last_tick[256] = {};  // when it last arrived (GetTickCount)
    int subneg_answers[3] = {}; // answers sent to TERMINAL-TYPE, NEW-ENVIRON and TN3270E requests
};

// Where the Telnet parser stands inside a command that a read left open.
// The command goes on from here with the next read, so a command cut by the
// network is parsed exactly as one read whole, whatever its length. Nothing
// here grows with the command: of a sub-negotiation only what its answer
// needs is kept (the IBMRSEED seed, the first TN3270E function codes).
enum class TelnetPhase : BYTE { Command, Option, Sub, SubIac };
enum class Tn3270eAction : BYTE { None, Reject, DeviceTypeIs, FunctionsRequest, FunctionsIs, SendDeviceType };
constexpr int TELNET_RSEED_SIZE = 8;  // the rseed field
// Function codes of one TN3270E FUNCTIONS REQUEST or IS looked at; more are
// counted as unsupported (the client supports none).
constexpr int TELNET_REQUESTED_FUNCTIONS_MAX = 16;

// What the bytes of a sub-negotiation said so far; acted on at IAC SE.
struct TelnetSubNegotiation {
    int position = 0;  // body bytes seen (saturates); the first is the option
    BYTE option = 0;
    bool send_seen = false;
    // NEW-ENVIRON: the USERVAR name compared with "IBMRSEED", then the seed.
    int compared = -1;  // characters matched, -1 while not comparing
    bool ignore_rest = false;
    bool capturing = false;
    BYTE seed[TELNET_RSEED_SIZE] = {};
    int seed_length = 0;
    // TN3270E
    int tn_command = -1;
    Tn3270eAction tn_action = Tn3270eAction::None;
    bool tn_skip = false;  // the rest up to IAC SE is skipped
    BYTE requested[TELNET_REQUESTED_FUNCTIONS_MAX] = {};
    int requested_count = 0;
    bool too_many_requested = false;
};

struct TelnetCommandState {
    bool open = false;  // a command began and has not ended yet
    TelnetPhase phase = TelnetPhase::Command;
    BYTE verb = 0;  // WILL, WONT, DO or DONT waiting for its option
    TelnetSubNegotiation sub;
};

// A session record: the image fields plus the live pointers behind its
// pointer slots and the receive-side record tracking.
struct TcpSession : TcpSessionImage {
    TunnelConnection* tunnel = nullptr;  // owned until Close_tunnel_connection frees it
    std::string handshake_request;       // empty for a direct connection
    std::string peer_host;               // the SSL peer name when it is not host_name (SSH tunnel)
    std::unique_ptr<BYTE[]> frame_in;    // proxy frame input (frame_in_size, frame_in_len)
    std::unique_ptr<BYTE[]> frame_out;   // unpacked proxy payload (frame_out_size, frame_out_len)
    std::unique_ptr<Rc4State> rc4_send;     // applied to bytes written to the plain socket
    std::unique_ptr<Rc4State> rc4_receive;  // applied to bytes read from it
    // The part of a frame the transport did not take; written before anything
    // else, so that the next frame does not start inside it.
    std::string frame_tail;
    // Position in the 5250 record being received, so that a record spread over
    // several reads still ends at its own IAC EOR: bytes of the record seen so
    // far (0 at a record start) and its length field once both bytes are in.
    int record_seen = 0;
    int record_length = -1;
    BYTE record_length_high = 0;
    // The proxy reply's fixed 10-byte prefix while it arrives in pieces.
    BYTE handshake_prefix[10] = {};
    int handshake_prefix_len = 0;
    TelnetLoopGuard telnet_guard;
    // The Telnet command a read left open, carried into the next read.
    TelnetCommandState telnet_command;
    // The last read took bytes from the transport, so more may wait where
    // the socket does not show them: the next pass reads without asking the
    // socket first. Cleared by a read that found nothing.
    bool read_again = true;
    // The host's side of TRANSMIT-BINARY (it said WILL, not WONT since): its
    // bytes are then data as they stand.
    bool host_sends_binary = false;
    // The last byte of the previous read was a CR of a non-binary stream: a
    // NUL opening this read belongs to it.
    bool cr_pending = false;
};

// Writes the 344-byte image of the record (explicit little-endian, pointer
// slots 0). The sign-on password is written as asterisks of its length: the
// image goes to a remote console, which has no use for the secret itself.
void Write_tcp_session_image(const TcpSession& session, BYTE (&out)[TCP_SESSION_IMAGE_SIZE]);

// ---- Library -----------------------------------------------------------

bool Tcp_init(int session_count, bool old_interface);
void Tcp_shutdown();
bool Tcp_is_initialized();
int Tcp_session_count();
// The session's record, null when the library is not initialised or the
// index is out of range.
TcpSession* Tcp_get_session(int session);

// What Tcp_open_session is given. Texts may be null (empty).
struct TcpOpenRequest {
    const char* host = nullptr;
    WORD port = 23;
    DWORD ssl_mode = 0;
    const char* handshake_request = nullptr;  // proxy handshake request, empty for a direct host
    int term_type = 0;
    bool keep_alive = false;
    const char* signon_user = nullptr;
    const char* signon_password = nullptr;
    const char* signon_program = nullptr;
    const char* signon_menu = nullptr;
    const char* signon_library = nullptr;
    const char* device_name = nullptr;
    int device_name_suffix = 0;  // 0 or 1
    const char* keyboard_type = nullptr;
    // An SSH connection the session takes over (it then owns the record,
    // also when the open fails). With `ssh_login` the SSH module carries the
    // session and no socket is opened; otherwise host and port name the
    // tunnel's local end and `peer_host` the host it leads to, the name an
    // SSL certificate is checked against.
    TunnelConnection* tunnel = nullptr;
    bool ssh_login = false;
    const char* peer_host = nullptr;
};
// Starts a connection; always answers with an event (6 on
// success, else 7, 8, 9 or 13).
void Tcp_open_session(int session, const TcpOpenRequest& request);
void Tcp_close_session(int session, int reason, int winsock_error);
void Tcp_close(int session, int reason);

// Host data with Telnet escaping (IAC doubled unless raw mode, IAC EOR
// appended on request). The byte count handed to Tcp_write, -2 not
// initialised, -3 out of memory or a length beyond what can be escaped.
int Tcp_send(int session, const void* data, int length, bool append_eor);
// Raw write with queueing: the length, or -2 when the session has no
// connection (nothing queued).
int Tcp_write(int session, const void* data, int length);
// One write attempt: bytes written, -2 unless connected (state 2), or a
// negative error.
int Tcp_write_session(int session, const void* data, int length);
// Writes again the last `count` bytes sent on the session; true when all went.
bool Tcp_resend_history(int session, int count);
// Number of sessions with data waiting in the send list.
int Tcp_send_list_count();
// Bytes of the session waiting in the send list.
std::size_t Tcp_send_list_bytes(int session);
// Unsent data kept over a dropped proxy link: written (after the history
// resend) when the proxy session is resumed, dropped when it is not.
void Tcp_release_held_sends(int session, bool send);

// The device's MAC (6 bytes, zeroed when unknown) and IPv4 address.
DWORD Get_local_addresses(BYTE* mac);

// The transport of every read and write: SSH channel, SSL tunnel or plain
// socket (with the session's RC4 states). `session` may be -1 (no session
// bookkeeping); `log` asks for the traffic lines of the network log. The
// error output receives a Winsock-style error.
int Tunnel_receive(TunnelConnection* tunnel, SOCKET s, void* buffer, int size, int* error, int session, bool log);
int Tunnel_send(TunnelConnection* tunnel, SOCKET s, const void* data, int length, int* error, int session, bool log);

// ---- Connection state machine and receive path -------------------------

void Tcp_poll_sessions();
void Tcp_establish_step(int session);
// Data length, 0 nothing ready, -1 host closed, -2 read error, -3 not
// initialised or not connected. *data points into the receive buffer.
int Tcp_read(int session, const BYTE** data, bool* eor, bool* more_data);
// Reads and delivers all waiting records; true when host data were delivered.
bool Tcp_read_session(int session);
void Tcp_poll_continuation(int session);
// True when the pending data hold a record end; *position is its IAC.
bool Find_record_end(const BYTE* pending, int length, int* position, bool tn3270e, bool any_eor);

// The relative host address rule: "host", "host/prefix" or "host|prefix".
// Fills the host part (at most 51 characters) and the address to connect to
// (network order). False for a text that does not begin with a digit or a
// letter, or a host that cannot be resolved.
bool Tcp_resolve_host(const char* text, DWORD device_ip, char (&host_name)[52], DWORD* address);

// ---- Settings for the program and its tests ----------------------------

// Folder of "lastport.inf"; empty means the program's folder.
void Tcp_set_program_folder(const std::string& folder);

// Waits that hold the user-interface thread, in ms.
struct TcpWaitLimits {
    int connect_wait_ms = 3000;       // longest select wait in state 3
    int cipher_retry_pause_ms = 10;   // pause between parts of an enciphered send
    // A read that fills the whole buffer means more is probably waiting, so
    // the session's read loop reads again, but for no longer than this (ms of
    // the process clock) per call, so that a host that floods the session
    // still leaves the window time to paint and take keys between passes.
    // About one frame of a 60 Hz display; four flooding sessions keep a pass
    // near 100 ms. 0: one buffer a pass.
    int read_budget_ms = 20;
};
TcpWaitLimits& Tcp_wait_limits();

// Shuts the library down (if up) and forgets every global, including the
// run's random seed and the wait limits. The wire services stay as the
// connection layer installed them.
void Tcp_reset_for_testing();
