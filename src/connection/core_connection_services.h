#pragma once
// What the terminal core needs of the connection layer: the per-session
// connection record fields it reads and writes, the Telnet layer's start-up
// and shutdown, connecting, polling and closing sessions, the keep-alive
// probe, the network check, statistics, the network trace log and the
// session-monitor notifications.
//
// The records and their life-cycle are the connection manager's
// (connection_manager.h). Until the connection manager, the network services,
// the trace log and the session monitor exist, the rest gives the least that
// the core needs: connections that never come up, a network that is always
// up, no trace log and no console.

#include "connection/connection_manager.h"
#include "connection/network_log.h"
#include "connection/tcp_session.h"
#include "platform/win_types.h"

#include <cstdint>

void Connect_telnet_session(int index);
// Ends the session's connection: the record goes back to not connected.
void Close_telnet_session(int index, int user_request, int no_shutdown);
void Poll_host_connections();
bool Network_is_available();
bool Leave_network_wait();
void Tcp_send_timing_mark(int index);
// Host data have been read since the session's connection was opened.
bool Tcp_has_received_data(int index);

// 1 associated and usable, 0 not.
int Monitor_wireless_association(int quality_threshold);
void StatsPoll();


void SM_send_state();
void SM_notify_cursor_position(int index);

// Tests: frees the records.
void Reset_core_connection_services();

// ---- Stand-ins for the VT/HP layer until the connection manager's own
// versions land: the host send call and the automatic login answers that
// Use_host_profile arms. Nothing is sent (no connection comes up yet) and no
// answer is armed.
int Send_to_host(int session, bool append_eor, const void* data, int length);
struct AutoLoginAnswer {
    char answer[31];
    char prompt[61];
    bool armed;
};
constexpr int AUTO_LOGIN_NAME = 0;
constexpr int AUTO_LOGIN_PASSWORD = 1;
constexpr int AUTO_LOGIN_COMMAND = 2;
extern AutoLoginAnswer Auto_login_answers[3];
