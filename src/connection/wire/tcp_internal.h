#pragma once
// Helpers shared by the TCP session library's source files (its state is
// private to tcp_session.cpp). No other library includes this header.

#include "connection/wire/tcp_session.h"
#include "foundation/log.h"


// Component masks of the library's log lines and dumps.
constexpr DWORD TCP_LOG_MASK = LOG_CORE | LOG_NETWORK;
constexpr DWORD TCP_DUMP_MASK = LOG_CORE | LOG_HEXDUMP;

// Receive buffer of one read: 2000 bytes from the socket, room for the one
// byte the Telnet filter may add (an IAC that ended the previous read joined
// with an EOR at the start of this one) and the NUL after a delivered record.
constexpr int TCP_READ_SIZE = 2000;
constexpr int TCP_RECEIVE_BUFFER_SIZE = TCP_READ_SIZE + 2;


// The history ring of recently sent bytes, for resending after a proxy resume.
constexpr int TCP_HISTORY_SIZE = 1000;

// Whether Tcp_initialize has set the library up (and Tcp_shutdown not yet
// taken it down).
bool tcp_library_ready();
// Bounds-checked record access for the library's own use: null before set-up
// and for a session number out of range.
TcpSession* tcp_record(int session);

// An event without payload.
void tcp_raise(int session, int code);

// Send list and history (tcp_send.cpp).
void tcp_flush_send_list();
void tcp_purge_send_list(int session);
// Keeps the session's unsent data, unwritten, for a resume of its proxy link.
void tcp_hold_send_list(int session);
// Closes, as a lost connection, each session whose unsent data passed the limit.
void tcp_close_stuck_sessions();
void tcp_clear_send_list();
void tcp_open_history(int session);
void tcp_close_history(int session);
void tcp_free_histories();

// Receive buffer (tcp_receive.cpp): forget what it holds for the session
// (or for every session with -1).
void tcp_drop_received(int session);

// A dump of bytes sent on the session, which may carry (a piece of) a
// NEW-ENVIRON reply, with the sign-on password masked.
void tcp_log_sent_dump(int session, const BYTE* data, int length, const char* heading);
