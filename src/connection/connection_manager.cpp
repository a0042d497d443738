// Stand-in of the connection manager: the records the TCP library touches and
// a settable event handler.
#include "connection/connection_manager.h"

#include <utility>

namespace {
TelnetSession g_sessions[4];
TcpEventHandler g_handler;
}  // namespace

TelnetSession* Get_telnet_session(int session) {
    if (session < 0 || session >= 4) return nullptr;
    return &g_sessions[session];
}

bool Session_uses_proxy_host(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t || t->host_index < 0 || t->host_index >= t->host_count || t->host_index >= 4) return false;
    return t->hosts[t->host_index].host_type >= 3;
}

void Handle_tcp_event(int session, int code, const void* payload, int length) {
    // Copy first: the handler may replace itself.
    TcpEventHandler handler = g_handler;
    if (handler) handler(session, code, payload, length);
}

void Set_tcp_event_handler(TcpEventHandler handler) { g_handler = std::move(handler); }

void Reset_connection_manager() {
    for (TelnetSession& t : g_sessions) t = TelnetSession{};
    g_handler = nullptr;
}
