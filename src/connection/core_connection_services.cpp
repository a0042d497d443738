#include "connection/core_connection_services.h"

#include <cstring>
#include <new>

TelnetSession* Telnet_sessions[TELNET_SESSIONS] = {};

TelnetSession* Get_telnet_session(int index) {
    return index >= 0 && index < TELNET_SESSIONS ? Telnet_sessions[index] : nullptr;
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

// Without a TCP library no connection can start; the session stays
// unconnected and is not retried by itself.
void Connect_telnet_session(int index) {
    if (TelnetSession* session = Get_telnet_session(index)) {
        session->state = 0;
        session->auto_connect_pending = 0;
    }
}

void Close_telnet_session(int index, int, int) {
    if (TelnetSession* session = Get_telnet_session(index)) {
        session->state = 0;
    }
}

void Poll_host_connections() {}

bool Network_is_available() { return true; }

bool Leave_network_wait() { return false; }

void Tcp_send_timing_mark(int) {}

void Tcp_poll_continuation(int) {}

bool Tcp_has_received_data(int) { return false; }

int Monitor_wireless_association(int) { return 1; }

void StatsPoll() {}

bool Netlog_is_enabled() { return false; }

int Netlog_write(const char*, bool) { return 0; }

void SM_send_state() {}

void SM_notify_cursor_position(int) {}

void Reset_core_connection_services() { Telnet_layer_shutdown(); }
