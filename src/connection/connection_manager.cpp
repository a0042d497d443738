// Stand-in of the connection manager: the records the TCP library touches and
// a settable event handler.
#include "connection/connection_manager.h"

#include <new>
#include <utility>

TelnetSession* Telnet_sessions[TELNET_SESSIONS] = {};

namespace {
TcpEventHandler g_handler;
}  // namespace

TelnetSession* Get_telnet_session(int session) {
    return session >= 0 && session < TELNET_SESSIONS ? Telnet_sessions[session] : nullptr;
}

bool Telnet_layer_init(int, char**) {
    for (TelnetSession*& session : Telnet_sessions) {
        if (!session) session = new (std::nothrow) TelnetSession();
        if (!session) return false;
    }
    return true;
}

void Telnet_layer_shutdown() {
    for (TelnetSession*& session : Telnet_sessions) {
        delete session;
        session = nullptr;
    }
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
    Telnet_layer_shutdown();
    Telnet_layer_init(0, nullptr);
    g_handler = nullptr;
}
