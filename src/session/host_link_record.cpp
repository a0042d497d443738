/*
 * Keeps the session records in a fixed table; slots without one read as null.
 */
#include "session/host_link_record.h"

TelnetSession* Telnet_sessions[TELNET_SESSIONS] = {};
int Telnet_session_count = 0;

TelnetSession* Get_telnet_session(int session) {
    return session >= 0 && session < TELNET_SESSIONS ? Telnet_sessions[session] : nullptr;
}
