#pragma once
// Shared pieces of the Telnet layer's source files. No other library
// includes this header.

#include "connection/wire/telnet.h"
#include "connection/wire/telnet_constants.h"
#include "foundation/log.h"

#include <vector>

constexpr DWORD TELNET_LOG_MASK = LOG_CORE | LOG_NETWORK;

// The TN3270E reply built while the host's sub-negotiation is read and sent
// at its IAC SE (telnet_replies.cpp keeps it): whether one is waiting, and
// dropping it.
bool telnet_tn3270e_reply_waiting();
void telnet_forget_tn3270e_reply();
// A FUNCTIONS reply to a request longer than was read: it asks again
// (REQUEST) rather than agreeing (IS), since not all were looked at.
void telnet_tn3270e_reply_asks_again();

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
