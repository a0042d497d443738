#pragma once
// The session-monitor services of the connection layer; the wire reaches
// them through its services table (wire_services.h, which also holds the
// message types the wire sends).
//
// Until the session-monitor server is built no console is ever attached:
// SM_poll does nothing, the traffic-trace value is 0 and messages are not
// sent (result 0). The real server polls its listening and console sockets,
// and queues each message behind a 16-byte header for the attached console.

#include "platform/win_types.h"

void SM_poll();
DWORD SM_get_traffic_trace();
// Length accepted, or 0.
int SM_send_message(DWORD type, int session, const void* body, int length);
// The 32-bit value, then the data when given.
int SM_send_value(DWORD type, int session, DWORD value, const void* data, int length);

// A console has taken remote control (never, until the server exists).
bool SM_is_remote_control_active();
