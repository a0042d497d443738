// Tunnel connections over the SSL and SSH extension modules, and the
// graceful close of a session's socket. Called by the TCP library and the
// session monitor on the user-interface thread.
#include "connection/wire/tunnel.h"

#include "connection/wire/wire_services.h"
#include "foundation/log.h"
#include "platform/format.h"
#include "platform/seam_table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const TunnelModuleCalls* g_ssl_calls = nullptr;
const TunnelModuleCalls* g_ssh_calls = nullptr;

// How long a closed socket is drained while its peer does not close.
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

using DrainClock = std::chrono::steady_clock;

// Reads and discards what the peer still sends until it closes, an error
// other than would-block occurs, the deadline has passed or `cut` is set.
// The wait happens in poll, not in a sleep loop.
void drain_socket(SOCKET s, DrainClock::time_point deadline, const std::atomic<bool>* cut) {
    char buffer[1000];
    for (;;) {
        if (cut && cut->load()) return;
        const int n = SocketRecv(s, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0 && SocketLastError() != WSAEWOULDBLOCK) return;
        if (n > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DrainClock::now()).count();
        if (left <= 0) return;
        if (SocketPoll(s, SOCKET_READABLE, static_cast<int>(left)) <= 0) {
            // Nothing more within the limit (or the poll failed): stop.
            if (DrainClock::now() >= deadline) return;
        }
    }
}

// The drains in progress. Each runs on a thread of its own, so a peer that
// never closes holds that thread and nothing else: the closing caller (the
// user-interface thread) goes on as soon as the socket is shut for sending,
// which is when the peer sees the close.
struct Drains {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<SOCKET> open;               // sockets still draining
    std::vector<std::thread> threads;       // joined when done or at the end
    std::vector<std::thread::id> finished;  // threads whose drain has ended
    std::atomic<bool> cut{false};           // the program ends: stop draining
};

// Never freed: a drain left running when the process ends never finds it gone.
Drains& drains() {
    static auto* d = new Drains();
    return *d;
}

void drain_and_close(SOCKET s, DrainClock::time_point deadline) {
    Drains& d = drains();
    drain_socket(s, deadline, &d.cut);
    std::lock_guard<std::mutex> lock(d.mutex);
    SocketClose(s);
    d.open.erase(std::remove(d.open.begin(), d.open.end(), s), d.open.end());
    d.finished.push_back(std::this_thread::get_id());
    d.ended.notify_all();
}

// Joins the threads whose drain has ended (each only returns after that).
void join_finished_drains() {
    Drains& d = drains();
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (const std::thread::id id : d.finished) {
            auto it = std::find_if(d.threads.begin(), d.threads.end(),
                                   [id](const std::thread& t) { return t.get_id() == id; });
            if (it == d.threads.end()) continue;
            done.push_back(std::move(*it));
            d.threads.erase(it);
        }
        d.finished.clear();
    }
    for (std::thread& t : done) t.join();
}

// Shut for sending already: drains the socket up to the limit and closes it,
// in the background unless the limit is 0 (one read of what has arrived).
void drain_in_background(SOCKET s) {
    const auto deadline = DrainClock::now() + std::chrono::milliseconds(g_drain_limit_ms);
    if (g_drain_limit_ms > 0) {
        join_finished_drains();
        Drains& d = drains();
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.cut.load()) {
            try {
                d.threads.emplace_back(drain_and_close, s, deadline);
                // This thread's watches of the socket end before another
                // thread may close it and its number be used again.
                SocketHandOver(s);
                d.open.push_back(s);
                return;
            } catch (const std::system_error&) {
                LogLine(2, LOG_CORE | LOG_NETWORK, "No thread for the close of socket %d: closed without waiting",
                        static_cast<int>(s));
            }
        }
    }
    drain_socket(s, deadline, nullptr);
    SocketClose(s);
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

TunnelHooks& Tunnel_hooks() { return Seam_table<TunnelHooks>(); }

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
    const TunnelHooks& hooks = Tunnel_hooks();
    if (peer.verified) return !hooks.Check_pin || hooks.Check_pin(session, host ? host : "", port, peer);
    return hooks.Decide_unverified && hooks.Decide_unverified(session, host ? host : "", port, peer);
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
    if (SocketShutdownSend(s)) drain_in_background(s);
    else SocketClose(s);
}

void Tunnel_set_drain_limit_ms(int ms) { g_drain_limit_ms = ms < 0 ? 0 : ms; }

void Tunnel_finish_drains(int limit_ms) {
    Drains& d = drains();
    std::size_t cut = 0;
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        d.ended.wait_for(lock, std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms), [&] { return d.open.empty(); });
        // Those left are woken from their wait and close at once; closed
        // under the lock, so none of these numbers has been used again.
        d.cut.store(true);
        cut = d.open.size();
        for (const SOCKET s : d.open) SocketShutdownReceive(s);
    }
    if (cut > 0)
        LogLine(0, LOG_CORE | LOG_NETWORK, "%d connection(s) whose host had not closed its side closed at the end",
                static_cast<int>(cut));
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        threads = std::move(d.threads);
        d.threads.clear();
        d.finished.clear();
    }
    for (std::thread& t : threads) t.join();
    d.cut.store(false);
}
