#pragma once
// Shared helpers of the connection manager's source files. No other library
// includes this header.

#include "foundation/log.h"
#include "platform/win_types.h"

#include <string>

constexpr DWORD CONNECTION_LOG_MASK = LOG_CORE | LOG_NETWORK;

// Session-monitor message types of the connection manager.
constexpr DWORD SM_MSG_TELNET_SESSION = 44;      // the session's TelnetSession image
constexpr DWORD SM_MSG_PROFILE_CHOSEN = 52;      // 4-byte profile index
constexpr DWORD SM_MSG_CHOOSE_PROFILE = 87;      // asks the console to choose a profile
constexpr DWORD SM_MSG_SESSION_CLOSED = 88;      // status text
constexpr DWORD SM_MSG_SESSION_CLOSED_BY_USER = 89;
constexpr DWORD SM_MSG_TCP_EVENT = 102;          // event code and payload

// True when a test handler took the event (ConnectionManagerHooks).
bool Tcp_event_intercepted(int session, int code, const void* payload, int length);
// Forgets the automatic login answers, the terminal-type name override and
// the start-up window title.
void Reset_session_profile_state();

// The disconnect beep's COM bytes: a backslash and two hexadecimal digits is
// that byte, two backslashes one backslash, anything else itself; at most
// `limit` bytes. The count.
int Decode_com_bytes(const char* text, BYTE* out, int limit);

// ---- Sessions through the proxy (proxy_connection.cpp) ----

struct TelnetSession;
struct HostEntry;
struct TcpOpenRequest;

// The open request of steps that connect the session's current host entry
// (connection_events.cpp).
TcpOpenRequest Session_open_request(const TelnetSession& t, const HostEntry& entry);

// The resume store over the layer's lifetime: loaded from the configuration
// folder at start-up, saved (levels up to 1) and emptied at program end.
void Proxy_resume_store_open();
void Proxy_resume_store_close();
// The host entry of the session's resume entry, -1 when it has none.
int Proxy_preferred_host(int session);
// The handshake request for a proxy entry into *request. False when it
// must not be sent: the session then carries the refusal (status text and
// an event); nothing was sent.
bool Proxy_handshake_request(int session, std::string* request);
// A lost proxy session with the resume wanted: starts the resume instead of
// handling `code`. True when it did.
bool Proxy_start_resume(int session, int code);
// After a resume connected (event 0): sends again what the proxy missed.
// The event to handle from here on: 0, or 3 when the resend is impossible.
int Proxy_finish_resume(int session, int code);
// True (once) when the status line holds the proxy's refusal and the
// failure event `code` is to keep it.
bool Proxy_status_kept(int session, int code);
