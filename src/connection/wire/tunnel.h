#pragma once
// Tunnel connections: a session's SSL and SSH handles from the tunnel
// extension modules, and the open, test and close operations that the TCP
// library and the session monitor use on them.
//
// The extension wrappers register the data calls of a loaded module here
// (Set_ssl_extension_calls / Set_ssh_extension_calls); until a module is
// registered the extension counts as not loaded. Close_tunnel_connection is
// complete: it writes the close line to the network trace log and closes the
// socket gracefully, the drain on a thread of its own. User-interface thread
// only.

#include "connection/wire/ssl_module.h"
#include "platform/socket.h"

#include <string>

struct TunnelConnection {
    void* pSslConnection = nullptr;  // SSL module's handle, or null
    void* pSshConnection = nullptr;  // SSH module's handle, or null
};

// Close reasons written to the network trace log.
constexpr int TUNNEL_CLOSE_NONE = 0;
constexpr int TUNNEL_CLOSE_BY_NTE = 1;             // "Closed by NTE"
constexpr int TUNNEL_CLOSE_BY_CLIENT = 2;          // "Session Closed by the Client"
constexpr int TUNNEL_CLOSE_SOCKET_CLOSED = 3;      // "Closed Socket Detected"
constexpr int TUNNEL_CLOSE_READ_ERROR = 4;         // "Read Socket Error"
constexpr int TUNNEL_CLOSE_MEMORY = 5;             // "Memory Error"
constexpr int TUNNEL_CLOSE_SOCKET_ERROR = 6;       // "Socket Error"
constexpr int TUNNEL_CLOSE_NO_TRAFFIC = 7;         // "No Traffic Timeout"
constexpr int TUNNEL_CLOSE_INIT_ERROR = 8;         // "Initialization Error"
constexpr int TUNNEL_CLOSE_CLIENT_EXITING = 10;    // "Client Exiting"
constexpr int TUNNEL_CLOSE_HANDSHAKE_FAILED = 11;  // "Hollant Handshake Failure"
constexpr int TUNNEL_CLOSE_SSL_ERROR = 12;         // "SSL Error"
constexpr int TUNNEL_CLOSE_SSH_ERROR = 13;         // "SSH Error"

// The data calls of a loaded tunnel module. `open` is used for SSL only;
// `service` (may be null) lets the SSH module move forwarded traffic.
struct TunnelModuleCalls {
    void* (*open)(SOCKET s, int verify, int role, const char* peer);
    int (*test)(void* handle);
    int (*send)(void* handle, const void* data, int length);
    int (*receive)(void* handle, void* buffer, int size, int* received);
    void (*close)(void* handle);
    void (*service)(void* handle);
    // SSL only, may be null: the module's check of an established peer (1
    // when `out` was filled). A module without it cannot report a failed
    // check after the handshake, so its connections always verify.
    int (*peer_verification)(void* handle, SslPeerVerification* out) = nullptr;
    // SSL only, may be null: 1 when the module holds bytes the socket no
    // longer shows (received and not yet handed over, or still to be sent),
    // so the connection must be read without waiting for the socket. A
    // module without it has its connections read on every pass.
    int (*buffered)(void* handle) = nullptr;
    // SSL only, may be null: why the handshake failed, in the user's words
    // (1 when `out` was filled).
    int (*failure_reason)(void* handle, char* out, int size) = nullptr;
};

// Null means "not loaded". The caller keeps the table alive while registered.
void Set_ssl_extension_calls(const TunnelModuleCalls* calls);
void Set_ssh_extension_calls(const TunnelModuleCalls* calls);
const TunnelModuleCalls* Ssl_extension_calls();
const TunnelModuleCalls* Ssh_extension_calls();
bool Is_ssl_extension_loaded();
bool Is_ssh_extension_loaded();

// SSL test results of the module.
constexpr int SSL_TEST_ESTABLISHED = 0;
constexpr int SSL_TEST_NEGOTIATING = 4;
constexpr int SSL_TEST_FAILED = 5;

// Opens SSL over a connected socket. `tunnel` may be null (a record is made).
// The peer text is passed through an SSH tunnel as well: it names the host
// the tunnel leads to, the only name the certificate can be checked against.
// On failure the record (given or made) is freed and null returned.
TunnelConnection* Open_tunnel_connection(TunnelConnection* tunnel, SOCKET s, int verify, int role,
                                         const char* peer, int session);
// 2 established, 0 still negotiating, 1 failed or nothing to test, -1 error.
int Test_tunnel_connection(TunnelConnection* tunnel);
// Why the tunnel's SSL handshake failed, in the user's words; empty when the
// module gives no reason.
std::string Tunnel_failure_reason(TunnelConnection* tunnel);
// The reason a session's TLS connection was refused, kept from the failure
// (before its tunnel is closed) until the screen takes it; taking it
// forgets it.
void Tunnel_note_refusal(int session, const std::string& reason);
std::string Tunnel_take_refusal(int session);
// Closes the handles, frees the record (null allowed), writes the close line
// for a session index >= 0, shuts the socket down for sending (the peer sees
// the close now) and hands it to a thread of its own that drains it (up to
// the drain limit) and closes it: the caller never waits for the peer.
void Close_tunnel_connection(TunnelConnection* tunnel, SOCKET s, int session, int reason, int winsock_error);

// Whether the loaded SSL module reports its peer check (without it every
// SSL connection is opened with the verify flag set).
bool Ssl_module_reports_peer_check();

using TunnelTrustDecider = bool (*)(int session, const char* host, unsigned port, const SslPeerVerification& peer);
// The connection layer binds both entries.
struct TunnelHooks {
    // Decides on an SSL host whose certificate was not verified: true to go
    // on. Null: such a host is refused.
    TunnelTrustDecider Decide_unverified = nullptr;
    // Checks a verified certificate against a pin the user made for the
    // host (a pin for another certificate refuses it): true to go on. Null:
    // a verified host is taken.
    TunnelTrustDecider Check_pin = nullptr;
};
TunnelHooks& Tunnel_hooks();

// For an established SSL tunnel opened without the verify flag: the
// module's peer check, and when it failed the installed decider. True to go
// on; nothing may be sent to the host before this has said so.
bool Tunnel_peer_accepted(TunnelConnection* tunnel, int session, const char* host, unsigned port);

// "Session %d - Closed Connection" with the reason and error as written to
// the network trace log (CR LF included).
std::string Tunnel_close_log_line(int session, int reason, int winsock_error);

// How long a close may drain the socket, in ms (5000 unless changed; tests
// use 0, which reads once what has already arrived, on the caller's thread).
void Tunnel_set_drain_limit_ms(int ms);

// At the end of the program the drains still running get this much longer
// for their peers to close (a host that answers a close at all answers
// within it); then their sockets are closed, so that a host that never
// closes cannot hold the program's end.
constexpr int TUNNEL_EXIT_DRAIN_LIMIT_MS = 250;
// Waits up to `limit_ms` for the drains in progress to end, then closes the
// sockets of those left and waits for their threads (which end at once).
void Tunnel_finish_drains(int limit_ms);
