#pragma once
// Proxy framing as the TCP library uses it: the frame read and write between
// the library and the transport, the disconnect frame at close, and the
// session cipher agreed in the handshake.
//
// Frame: action, flags (bit 0: CRC follows), compression (0 none, 1 zlib),
// reserved, unpacked length and payload length (16-bit big-endian), the
// optional CRC-32 of the unpacked payload, then the payload. Sessions without
// framing in force read and write straight through the transport.

#include "connection/wire/tunnel.h"

#include <climits>
#include <cstddef>

struct TcpSession;

// Winsock-style errors of the framing layer.
constexpr int PROXY_ERROR_CHECKSUM = 19001;
constexpr int PROXY_ERROR_PROTOCOL = 19002;
constexpr int PROXY_ERROR_DECOMPRESSION = 19003;

// Result of Proxy_frame_read when part of a frame arrived but no payload is
// complete.
constexpr int PROXY_FRAME_INCOMPLETE = INT_MAX;

constexpr BYTE PROXY_ACTION_DATA = 1;        // frame carries host data
constexpr BYTE PROXY_ACTION_DISCONNECT = 2;  // the sender ends the proxy session
constexpr BYTE PROXY_FLAG_CRC = 0x01;        // a CRC-32 follows the header
constexpr BYTE PROXY_COMPRESSION_NONE = 0;
constexpr BYTE PROXY_COMPRESSION_ZLIB = 1;
constexpr int PROXY_FRAME_HEADER = 8;       // header without CRC
constexpr int PROXY_FRAME_CRC_HEADER = 12;  // header with CRC
constexpr int PROXY_FRAME_PIECE = 988;      // largest payload the client puts in one frame
// Smallest frame input / unpacked buffer; both grow with the frames.
constexpr int PROXY_FRAME_BUFFER = 2000;
constexpr int PROXY_FRAME_BUFFER_MARGIN = 100;

// Payload bytes copied, 0 when the proxy disconnected or the connection
// closed, -1 on an error, or PROXY_FRAME_INCOMPLETE.
int Proxy_frame_read(TunnelConnection* tunnel, SOCKET s, void* buffer, int size, int* error, int session);
// Payload bytes handed to the transport (or held to be written first next
// time), or a negative transport result when nothing was taken.
int Proxy_frame_write(TunnelConnection* tunnel, SOCKET s, const void* data, int length, int* error, int session);
// Writes what is left of a frame the transport took only in part, without
// waiting for the next write: the last frame of a send must not sit there
// until the user types again. True when nothing is left.
bool Proxy_frame_flush(TunnelConnection* tunnel, SOCKET s, int session);
// True when the session's current host entry goes through the proxy (so a
// lost connection may be resumed).
bool Session_uses_proxy_host(int session);

// Sends the disconnect frame when due (framing on, no disconnect from the
// proxy, reason 2, no error), then closes the tunnel and the socket.
void Proxy_send_disconnect(TunnelConnection* tunnel, SOCKET s, int session, int reason, int winsock_error);

// Frees the session's RC4 states; with a key and both nonces sets up new
// ones: send keyed with SHA-1(client nonce, key, proxy nonce), receive with
// SHA-1(proxy nonce, key, client nonce), first 8 bytes, 256 bytes skipped.
void Proxy_set_cipher_keys(int session, const BYTE* key, int key_length, const BYTE* client_nonce,
                           const BYTE* proxy_nonce, int nonce_length);

// ---- The codec under the two calls, with the transport as a parameter ----

// Reads up to `size` bytes; the result and *error as Tunnel_receive gives them.
using ProxyReadFn = int (*)(void* context, void* buffer, int size, int* error);
// Writes up to `length` bytes; the result and *error as Tunnel_send gives them.
using ProxySendFn = int (*)(void* context, const void* data, int length, int* error);

// True when framing is in force for the record (framing set and a handshake
// request held).
bool Proxy_framing_in_force(const TcpSession& s);
// The frame reader and writer on a session record; `session` names the
// session in the network log.
int Proxy_frame_read_with(TcpSession& s, ProxyReadFn read, void* context, void* buffer, int size, int* error,
                          int session);
int Proxy_frame_write_with(TcpSession& s, ProxySendFn send, void* context, const void* data, int length,
                           int* error, int session);
bool Proxy_frame_flush_with(TcpSession& s, ProxySendFn send, void* context);
// Writes one data frame (flags CRC, no compression) of `length` bytes (at
// most 65535) to `out`, which holds PROXY_FRAME_CRC_HEADER + length bytes.
// Returns the frame size.
int Proxy_encode_data_frame(const BYTE* data, int length, BYTE* out);
