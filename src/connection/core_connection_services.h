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
// start), connections that never come up and so never receive data, a
// network that is always up, no trace log and no console. The connection
// layer's own declarations replace these in place: the connection manager's
// record carries the fields below among its others, and the TCP library's
// record answers Tcp_has_received_data with its data_received flag.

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
// Reads the rest of a data stream that arrives in several pieces.
void Tcp_poll_continuation(int index);
// Host data have been read since the session's connection was opened.
bool Tcp_has_received_data(int index);

// 1 associated and usable, 0 not.
int Monitor_wireless_association(int quality_threshold);
void StatsPoll();

bool Netlog_is_enabled();
// 1 written, 0 when the log cannot be opened (always 0 while it is off).
int Netlog_write(const char* text, bool time_stamp);

void SM_send_state();
void SM_notify_cursor_position(int index);

// Tests: frees the records.
void Reset_core_connection_services();
