// Tunnel connections over the SSL and SSH extension modules, and the
// graceful close of a session's socket. Called by the TCP library and the
// session monitor on the user-interface thread.
#include "connection/wire/tunnel.h"

#include "connection/wire/wire_services.h"
#include "foundation/log.h"
#include "platform/format.h"

#include <chrono>
#include <map>
#include <new>

namespace {

const TunnelModuleCalls* g_ssl_calls = nullptr;
const TunnelModuleCalls* g_ssh_calls = nullptr;
TunnelTrustDecider g_trust_decider = nullptr;
TunnelTrustDecider g_pin_check = nullptr;

// A peer that never closes would hold the user-interface thread this long.
int g_drain_limit_ms = 5000;

const char* close_reason_text(int reason) {
    switch (reason) {
        case 1: return "Closed by NTE";
        case 2: return "Session Closed by the Client";
        case 3: return "Closed Socket Detected";
        case 4: return "Read Socket Error";
        case 5: return "Memory Error";
        case 7: return "No Traffic Timeout";
        case 8: return "Initialization Error";
        case 10: return "Client Exiting";
        case 11: return "Hollant Handshake Failure";
        case 12: return "SSL Error";
        case 13: return "SSH Error";
        default: return "Socket Error";
    }
}

// Reads and discards what the peer still sends until it closes, an error
// other than would-block occurs, or the drain limit has passed. The limit is
// real time: the wait happens in poll, not in a sleep loop.
void drain_socket(SOCKET s) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(g_drain_limit_ms);
    char buffer[1000];
    for (;;) {
        const int n = SocketRecv(s, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0 && SocketLastError() != WSAEWOULDBLOCK) return;
        if (n > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return;
        if (SocketPoll(s, SOCKET_READABLE, static_cast<int>(left)) <= 0) {
            // Nothing more within the limit (or the poll failed): stop.
            if (clock::now() >= deadline) return;
        }
    }
}

}  // namespace

void Set_ssl_extension_calls(const TunnelModuleCalls* calls) { g_ssl_calls = calls; }
void Set_ssh_extension_calls(const TunnelModuleCalls* calls) { g_ssh_calls = calls; }
const TunnelModuleCalls* Ssl_extension_calls() { return g_ssl_calls; }
const TunnelModuleCalls* Ssh_extension_calls() { return g_ssh_calls; }
bool Is_ssl_extension_loaded() { return g_ssl_calls != nullptr; }
bool Is_ssh_extension_loaded() { return g_ssh_calls != nullptr; }

TunnelConnection* Open_tunnel_connection(TunnelConnection* tunnel, SOCKET s, int verify, int role,
                                         const char* peer, int session) {
    if (!g_ssl_calls) return nullptr;
    if (!tunnel) {
        tunnel = new (std::nothrow) TunnelConnection{};
        if (!tunnel) return nullptr;
    }
    void* handle = g_ssl_calls->open ? g_ssl_calls->open(s, verify, role, peer) : nullptr;
    if (!handle) {
        if (tunnel->pSshConnection && g_ssh_calls && g_ssh_calls->close) g_ssh_calls->close(tunnel->pSshConnection);
        delete tunnel;
        return nullptr;
    }
    tunnel->pSslConnection = handle;
    if (session >= 0 && Wire_services().Netlog_is_enabled())
        Wire_services().Netlog_write(FormatString("Session %d - Opened Connection\r\n", session + 1).c_str(), true);
    return tunnel;
}

int Test_tunnel_connection(TunnelConnection* tunnel) {
    if (!tunnel) return 1;
    if (tunnel->pSshConnection && g_ssh_calls) {
        // The SSH module moves a tunnel's bytes only when called: an SSL
        // handshake through the tunnel needs it moved while it is tested.
        if (g_ssh_calls->service) g_ssh_calls->service(tunnel->pSshConnection);
        if (!g_ssh_calls->test || g_ssh_calls->test(tunnel->pSshConnection) != 0) return -1;
        if (!tunnel->pSslConnection || !g_ssl_calls) return 2;
    }
    if (!tunnel->pSslConnection || !g_ssl_calls) return 1;
    const int result = g_ssl_calls->test ? g_ssl_calls->test(tunnel->pSslConnection) : 1;
    switch (result) {
        case SSL_TEST_ESTABLISHED: return 2;
        case SSL_TEST_FAILED: return 1;
        case SSL_TEST_NEGOTIATING: return 0;
        default: return -1;
    }
}

std::string Tunnel_failure_reason(TunnelConnection* tunnel) {
    if (!tunnel || !tunnel->pSslConnection || !g_ssl_calls || !g_ssl_calls->failure_reason) return {};
    char text[256] = {};
    if (g_ssl_calls->failure_reason(tunnel->pSslConnection, text, static_cast<int>(sizeof text)) != 1) return {};
    text[sizeof text - 1] = '\0';
    return text;
}

namespace {
std::map<int, std::string> g_refusals;  // by session, until the screen takes them
}  // namespace

void Tunnel_note_refusal(int session, const std::string& reason) {
    if (reason.empty()) g_refusals.erase(session);
    else g_refusals[session] = reason;
}

std::string Tunnel_take_refusal(int session) {
    auto it = g_refusals.find(session);
    if (it == g_refusals.end()) return {};
    std::string reason = std::move(it->second);
    g_refusals.erase(it);
    return reason;
}

bool Ssl_module_reports_peer_check() { return g_ssl_calls && g_ssl_calls->peer_verification; }

void Set_tunnel_trust_decider(TunnelTrustDecider decider) { g_trust_decider = decider; }
void Set_tunnel_pin_check(TunnelTrustDecider check) { g_pin_check = check; }

bool Tunnel_peer_accepted(TunnelConnection* tunnel, int session, const char* host, unsigned port) {
    if (!tunnel || !tunnel->pSslConnection || !g_ssl_calls) return false;
    SslPeerVerification peer;
    if (!g_ssl_calls->peer_verification || !g_ssl_calls->peer_verification(tunnel->pSslConnection, &peer)) {
        // Nothing to show the user: the host cannot be trusted.
        LogLine(3, LOG_CORE | LOG_NETWORK, "SSL: session %d: the host presented no certificate to check", session + 1);
        return false;
    }
    peer.reason[sizeof peer.reason - 1] = 0;
    peer.subject[sizeof peer.subject - 1] = 0;
    peer.issuer[sizeof peer.issuer - 1] = 0;
    peer.fingerprint[sizeof peer.fingerprint - 1] = 0;
    if (peer.verified) return !g_pin_check || g_pin_check(session, host ? host : "", port, peer);
    return g_trust_decider && g_trust_decider(session, host ? host : "", port, peer);
}

std::string Tunnel_close_log_line(int session, int reason, int winsock_error) {
    std::string line = FormatString("Session %d - Closed Connection", session + 1);
    if (reason > 0 || winsock_error != 0) {
        line += " (";
        line += close_reason_text(reason);
        if (winsock_error != 0 && winsock_error != 6)
            line += FormatString(", Winsock error %d)", winsock_error);
        else
            line += ")";
    }
    line += "\r\n";
    return line;
}

void Close_tunnel_connection(TunnelConnection* tunnel, SOCKET s, int session, int reason, int winsock_error) {
    if (tunnel) {
        if (tunnel->pSslConnection && g_ssl_calls && g_ssl_calls->close) g_ssl_calls->close(tunnel->pSslConnection);
        if (tunnel->pSshConnection && g_ssh_calls && g_ssh_calls->close) g_ssh_calls->close(tunnel->pSshConnection);
        delete tunnel;
    }
    if (session >= 0 && Wire_services().Netlog_is_enabled())
        Wire_services().Netlog_write(Tunnel_close_log_line(session, reason, winsock_error).c_str(), true);
    if (s == INVALID_SOCKET) return;
    if (SocketShutdownSend(s)) drain_socket(s);
    SocketClose(s);
}

void Tunnel_set_drain_limit_ms(int ms) { g_drain_limit_ms = ms < 0 ? 0 : ms; }
