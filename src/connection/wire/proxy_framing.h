#pragma once
// Proxy framing as the TCP library uses it: the frame read and write between
// the library and the transport, and the disconnect frame at close.
//
// Until proxy framing is built, reads and writes pass straight to
// Tunnel_receive / Tunnel_send with traffic logging on, which is also the
// behaviour for every session without framing in force. The real layer cuts
// writes into CRC-checked frames of at most 988 bytes and reassembles,
// checks and unpacks frames on reading (errors 19001-19003).

#include "connection/wire/tunnel.h"

#include <climits>

// Winsock-style errors of the framing layer.
constexpr int PROXY_ERROR_CHECKSUM = 19001;
constexpr int PROXY_ERROR_PROTOCOL = 19002;
constexpr int PROXY_ERROR_DECOMPRESSION = 19003;

// Result of Proxy_frame_read when part of a frame arrived but no payload is
// complete.
constexpr int PROXY_FRAME_INCOMPLETE = INT_MAX;

// Payload bytes copied, 0 when the proxy disconnected or the connection
// closed, -1 on an error, or PROXY_FRAME_INCOMPLETE.
int Proxy_frame_read(TunnelConnection* tunnel, SOCKET s, void* buffer, int size, int* error, int session);
// Payload bytes handed to the transport, or a negative transport result.
int Proxy_frame_write(TunnelConnection* tunnel, SOCKET s, const void* data, int length, int* error, int session);
// True when the session's current host entry goes through the proxy (so a
// lost connection may be resumed).
bool Session_uses_proxy_host(int session);

// Sends the disconnect frame when due (framing on, no disconnect from the
// proxy, reason 2, no error), then closes the tunnel and the socket.
void Proxy_send_disconnect(TunnelConnection* tunnel, SOCKET s, int session, int reason, int winsock_error);
