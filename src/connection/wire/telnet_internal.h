#pragma once
// Shared pieces of the Telnet layer's source files. No other library
// includes this header.

#include "connection/wire/telnet.h"
#include "connection/wire/telnet_constants.h"
#include "foundation/log.h"

#include <vector>

constexpr DWORD TELNET_LOG_MASK = LOG_CORE | LOG_NETWORK;

// The TN3270E reply built while the host's sub-negotiation is read and sent
// at its IAC SE. The longest is a DEVICE-TYPE REQUEST: 5 + 12 (type) + 1 +
// 20 (a 10-character device name with every byte doubled) + 2 = 40 bytes.
constexpr int TN3270E_REPLY_SIZE = 52;
struct Tn3270eReply {
    BYTE bytes[TN3270E_REPLY_SIZE] = {};
    int length = 0;
};
extern Tn3270eReply g_tn3270e_reply;

// Sends a reply through the sink.
void telnet_send_reply(const TcpSession& session, const BYTE* data, int length);
// TCP event 10 with the session's current terminal-type index.
void telnet_raise_term_type(TcpSession& session);
void telnet_refresh_title(int session);

// Appends a byte to a sub-negotiation, doubling IAC (RFC 855).
inline void append_subneg_byte(std::vector<BYTE>& out, BYTE b) {
    out.push_back(b);
    if (b == TELNET_IAC) out.push_back(b);
}

// The pending TN3270E replies (telnet_replies.cpp).
void tn3270e_build_device_type_request(const TcpSession& session);
void tn3270e_build_functions_reply(const BYTE* requested, int count);
void tn3270e_build_functions_request();
// True when every function of the host's FUNCTIONS IS is one we ask for.
bool tn3270e_functions_agreed(const BYTE* functions, int count);
