#pragma once
// Shared helpers of the connection manager's source files. No other library
// includes this header.

#include "foundation/log.h"
#include "platform/win_types.h"

constexpr DWORD CONNECTION_LOG_MASK = LOG_CORE | LOG_NETWORK;

// Session-monitor message types of the connection manager.
constexpr DWORD SM_MSG_TELNET_SESSION = 44;      // the session's TelnetSession image
constexpr DWORD SM_MSG_PROFILE_CHOSEN = 52;      // 4-byte profile index
constexpr DWORD SM_MSG_CHOOSE_PROFILE = 87;      // asks the console to choose a profile
constexpr DWORD SM_MSG_SESSION_CLOSED = 88;      // status text
constexpr DWORD SM_MSG_SESSION_CLOSED_BY_USER = 89;
constexpr DWORD SM_MSG_TCP_EVENT = 102;          // event code and payload

// True when a test handler took the event (Set_tcp_event_handler).
bool Tcp_event_intercepted(int session, int code, const void* payload, int length);
// Forgets the automatic login answers, the terminal-type name override and
// the start-up window title.
void Reset_session_profile_state();

// The disconnect beep's COM bytes: a backslash and two hexadecimal digits is
// that byte, two backslashes one backslash, anything else itself; at most
// `limit` bytes. The count.
int Decode_com_bytes(const char* text, BYTE* out, int limit);
