#pragma once
// What the terminal core needs of the connection layer: the per-session
// connection record fields it reads and writes, the Telnet layer's start-up
// and shutdown, connecting, polling and closing sessions, the keep-alive
// probe, the network check, statistics, the network trace log and the
// session-monitor notifications.
//
// Until the TCP library, the connection manager, the network services, the
// trace log and the session monitor exist, these give the least that the
// core needs: records for each session (not connected, reconnect wanted at
// start), connections that never come up, a network that is always up, no
// trace log and no console. The connection layer replaces them in place.

#include "platform/win_types.h"

#include <cstdint>

constexpr int TELNET_SESSIONS = 4;
constexpr int TELNET_STATUS_TEXT_SIZE = 80;
constexpr int TERM_TYPE_NONE = 23;  // terminal-type index at start and after the emulation stops

// Fields of the connection manager's per-session record read and written by
// the terminal core.
struct TelnetSession {
    std::int32_t term_type = TERM_TYPE_NONE;
    std::int32_t state = 0;  // 0 not connected, 1 connect requested, 2 connecting, 3 connected
    char status_text[TELNET_STATUS_TEXT_SIZE] = {};
    BYTE auto_connect_pending = 1;
    std::int64_t connect_time = 0;  // calendar seconds
    std::int32_t profile_index = -1;
    BYTE keep_alive = 1;             // timing-mark probes on (configuration command)
    BYTE data_received = 0;          // the TCP record's host-data-received flag
};

extern TelnetSession* Telnet_sessions[TELNET_SESSIONS];

// The record of a session, null outside 0-3 or before the layer started.
TelnetSession* Get_telnet_session(int index);

bool Telnet_layer_init(int argument_count, char** arguments);
void Telnet_layer_shutdown();
void Connect_telnet_session(int index);
// Ends the session's connection: the record goes back to not connected.
void Close_telnet_session(int index, int user_request, int no_shutdown);
void Poll_host_connections();
bool Network_is_available();
bool Leave_network_wait();
void Tcp_send_timing_mark(int index);
// Reads more of the session's data stream when a continuation is being
// received; true when it read some (the caller's repaint then waits).
bool Tcp_poll_continuation(int index);

// 1 associated and usable, 0 not.
int Monitor_wireless_association(int quality_threshold);
void StatsPoll();

bool Netlog_is_enabled();
int Netlog_write(const char* text, int time_stamp);

void SM_send_state();
void SM_notify_cursor_position(int index);

// Tests: frees the records.
void Reset_core_connection_services();
