#pragma once
// The session-monitor services the TCP library calls.
//
// Until the session-monitor server is built no console is ever attached:
// SM_poll does nothing, the traffic-trace value is 0 and messages are not
// sent (result 0). The real server polls its listening and console sockets,
// and queues each message behind a 16-byte header for the attached console.

#include "platform/win_types.h"

// Message types the TCP library sends.
constexpr DWORD SM_MSG_TCP_SESSION = 43;    // the session's TcpSession image
constexpr DWORD SM_MSG_HOST_RECEIVED = 100;  // bytes read from the host
constexpr DWORD SM_MSG_HOST_SENT = 101;      // bytes written to the host (traffic trace)
constexpr DWORD SM_MSG_HOST_ERROR = 103;     // 32-bit error code of a failed connection
constexpr DWORD SM_HOST_CLOSED_CODE = 10101;  // error code of message 103 when the host closed

void SM_poll();
DWORD SM_get_traffic_trace();
// Length accepted, or 0.
int SM_send_message(DWORD type, int session, const void* body, int length);
// The 32-bit value, then the data when given.
int SM_send_value(DWORD type, int session, DWORD value, const void* data, int length);

// A console has taken remote control (never, until the server exists).
bool SM_is_remote_control_active();
