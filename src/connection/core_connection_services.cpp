#include "connection/core_connection_services.h"

#include "connection/tcp_session.h"

// Until the connection manager opens connections the session stays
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

bool Tcp_has_received_data(int index) {
    const TcpSession* session = Tcp_get_session(index);
    return session && session->data_received;
}

int Monitor_wireless_association(int) { return 1; }

void StatsPoll() {}

void SM_send_state() {}

void SM_notify_cursor_position(int) {}

void Reset_core_connection_services() { Telnet_layer_shutdown(); }

// ---- Stand-ins for the VT/HP layer (see the header).
int Send_to_host(int, bool, const void*, int) { return 0; }
AutoLoginAnswer Auto_login_answers[3] = {};
