#pragma once
// The connection manager: one `TelnetSession` record per terminal session,
// the TCP library's start-up and shutdown, connecting a session from its
// applied host profile (alternate hosts in a possibly shuffled order, the
// network check, the SSL and SSH prerequisites), the reaction to every TCP
// event (status texts, emulation assignment, failover to the next alternate
// host) and closing sessions (disconnect beep, shutdown on disconnect).
//
// User-interface thread only. The event handler and the connect routine call
// each other (failover, event 6) and may run idle passes from inside an
// event, so every routine here tolerates being re-entered for the same
// session after it returns.
//
// The record holds the SSH, proxy and sign-on passwords of the profile: they
// never reach the log, and its console image carries them as asterisks.

#include "platform/win_types.h"
#include "session/host_link_record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Writes the image of the record: the status line cut to its 80 bytes, the
// pointer slot 0, every password (SSH,
// proxy, sign-on, web proxies) and the proxy session id as asterisks of
// their length and the hosts' handshake keys as zeros, since the image goes
// to a remote console that has no use for the secrets.
void Write_telnet_session_image(const TelnetSession& session, BYTE (&out)[TELNET_SESSION_IMAGE_SIZE]);

// Starts the TCP library and makes the records; false when the library
// cannot start ("TCP is down!").
bool Telnet_layer_init(int argument_count, char** arguments);
// Shuts the TCP library down and frees the records.
void Telnet_layer_shutdown();

void Connect_telnet_session(int session);
// When the session is not connected: chooses a profile and connects it.
void ConnectSessionOnDemand(int session);
void Close_telnet_session(int session, int user_request, int no_shutdown);
void Handle_tcp_event(int session, int code, const void* payload, int length);
void Assign_emulation(int session);
void Set_session_code_pages(int session, DWORD code_page, DWORD conversion_type, int term_type);

// The alternate-host order of a session.
void Order_alternate_hosts(int session, int preferred, bool load_balancing);
int First_alternate_host(int session);
// The entry after / before `entry` in the order, or the host count when none.
int Next_alternate_host(int session, int entry);
int Previous_alternate_host(int session, int entry);

// Hands the wire (wire_services.h) the manager's event handler, the session
// monitor, the network trace log and the network services. The layer's
// binding does it at start-up, and Reset_connection_manager again.
void Install_wire_services();

using TcpEventHandler = std::function<void(int session, int code, const void* payload, int length)>;
struct ConnectionManagerHooks {
    // Tests of the TCP library alone: while a handler is bound, every event
    // goes to it instead of the manager. Empty: the manager handles events.
    TcpEventHandler Tcp_event;
};
ConnectionManagerHooks& Connection_manager_hooks();

// Tests: fresh records (term type 23, no host entry, no resume), no handler,
// no alternate-host orders, the wire's services installed; the TCP library
// is left as it is.
void Reset_connection_manager();
