#pragma once
// The connection manager as the TCP library sees it: the per-session
// `TelnetSession` fields the library reads and writes, and `Handle_tcp_event`,
// through which the library reports everything that happens to a connection.
//
// Until the connection manager is built, the records hold only the fields the
// TCP library and the terminal core use (created by Telnet_layer_init, freed
// by Telnet_layer_shutdown) and Handle_tcp_event passes each event to a
// handler that can be set, which is how tests watch the library. The real manager keeps the full records
// (profile, host entries, status, resume state), reacts to every event with
// status texts, emulation assignment, failover and resume, and closes
// sessions.

#include "platform/win_types.h"

#include <cstdint>
#include <functional>
#include <string>

// One alternate host of a profile; type 3 and above go through the proxy.
struct HostEntry {
    BYTE host_type = 1;
    BYTE disconnect_host = 0;
    BYTE ssl_type = 0;
    char host_address[51] = {};
    WORD port = 0;
};

// Resume states.
constexpr BYTE RESUME_NONE = 0;
constexpr BYTE RESUME_WANTED = 1;
constexpr BYTE RESUME_IN_PROGRESS = 2;

constexpr int TELNET_SESSIONS = 4;
constexpr int TELNET_STATUS_TEXT_SIZE = 80;
constexpr int TERM_TYPE_NONE = 23;  // terminal-type index at start and after the emulation stops

struct TelnetSession {
    int term_type = TERM_TYPE_NONE;  // terminal-type index of the session
    int state = 0;              // 0 not connected, 1 connect requested, 2 connecting, 3 connected
    char status_text[TELNET_STATUS_TEXT_SIZE] = {};  // the session's status line
    char display_name[23] = {};
    int host_count = 0;
    int host_index = -1;        // host entry in use, -1 none
    HostEntry hosts[4];
    std::string proxy_reply;    // last proxy handshake reply
    BYTE resume_state = RESUME_NONE;
    DWORD bytes_sent = 0;       // host data bytes written since the proxy session began
    DWORD bytes_received = 0;   // host data bytes read since then
    BYTE auto_connect_pending = 1;  // the idle loop connects the session's start-up profile
    std::int64_t connect_time = 0;  // calendar seconds of the last connect request
    int profile_index = -1;         // host profile in use, -1 none
};

extern TelnetSession* Telnet_sessions[TELNET_SESSIONS];

// The session's record, null for an index outside 0-3 or while the layer is
// not started.
TelnetSession* Get_telnet_session(int session);

// Creates the four records (fresh ones where missing); false when memory runs out.
bool Telnet_layer_init(int argument_count, char** arguments);
// Frees the records.
void Telnet_layer_shutdown();
// True when the session's current host entry goes through the proxy.
bool Session_uses_proxy_host(int session);

void Handle_tcp_event(int session, int code, const void* payload, int length);

using TcpEventHandler = std::function<void(int session, int code, const void* payload, int length)>;
// Empty handler: events are dropped.
void Set_tcp_event_handler(TcpEventHandler handler);

// Tests: fresh records (term type 23, no host entry, no resume) and no handler.
void Reset_connection_manager();
