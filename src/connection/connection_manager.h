#pragma once
// The connection manager as the TCP library sees it: the per-session
// `TelnetSession` fields the library reads and writes, and `Handle_tcp_event`,
// through which the library reports everything that happens to a connection.
//
// Until the connection manager is built, the records hold only those fields
// (one static record per session, set up by Reset_connection_manager) and
// Handle_tcp_event passes each event to a handler that can be set, which is
// how tests watch the library. The real manager keeps the full records
// (profile, host entries, status, resume state), reacts to every event with
// status texts, emulation assignment, failover and resume, and closes
// sessions.

#include "platform/win_types.h"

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

struct TelnetSession {
    int term_type = 23;         // terminal-type index of the session
    int state = 0;              // 0 not connected ... 3 connected
    char status_text[80] = {};  // the session's status line
    char display_name[23] = {};
    int host_count = 0;
    int host_index = -1;        // host entry in use, -1 none
    HostEntry hosts[4];
    std::string proxy_reply;    // last proxy handshake reply
    BYTE resume_state = RESUME_NONE;
    DWORD bytes_sent = 0;       // host data bytes written since the proxy session began
    DWORD bytes_received = 0;   // host data bytes read since then
};

// The session's record, null for an index outside 0-3.
TelnetSession* Get_telnet_session(int session);
// True when the session's current host entry goes through the proxy.
bool Session_uses_proxy_host(int session);

void Handle_tcp_event(int session, int code, const void* payload, int length);

using TcpEventHandler = std::function<void(int session, int code, const void* payload, int length)>;
// Empty handler: events are dropped.
void Set_tcp_event_handler(TcpEventHandler handler);

// Fresh records (term type 23, no host entry, no resume) and no handler.
void Reset_connection_manager();
