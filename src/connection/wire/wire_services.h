#pragma once
// What the wire (the TCP library, the Telnet layer, tunnels and proxy
// framing) asks of the connection layer above it: where its events go, the
// session monitor's console, the network trace log and the device's network
// services. The wire calls none of them by name, so it builds below the
// connection layer: TCP events reach the connection manager through this
// table, not by a direct call upward.
//
// The defaults are those of a wire with nothing above it: events are
// dropped, no console is attached, the trace log is off and the network is
// not started (so the TCP library does not start). The connection layer
// installs its own table (Install_wire_services in connection_manager.h);
// a test of the wire alone may swap single entries. User-interface thread
// only.

#include "platform/win_types.h"

// Session-monitor message types the wire sends.
constexpr DWORD SM_MSG_TCP_SESSION = 43;      // the session's TcpSession image
constexpr DWORD SM_MSG_HOST_RECEIVED = 100;   // bytes read from the host
constexpr DWORD SM_MSG_HOST_SENT = 101;       // bytes written to the host (traffic trace)
constexpr DWORD SM_MSG_HOST_ERROR = 103;      // 32-bit error code of a failed connection
constexpr DWORD SM_HOST_CLOSED_CODE = 10101;  // error code of message 103 when the host closed

struct WireServices {
    // The working defaults, built in connection/wire/wire_services.cpp.
    static WireServices Defaults();
    // ---- Events: every outcome of a session's connection (the TCP_EVENT_*
    // codes of tcp_session.h). The receiver may re-enter the wire: close,
    // open, even shut the TCP library down.
    void (*Tcp_event)(int session, int code, const void* payload, int length);

    // ---- Session monitor
    void (*SM_poll)();
    DWORD (*SM_get_traffic_trace)();
    // Length accepted, or 0.
    int (*SM_send_message)(DWORD type, int session, const void* body, int length);
    // The 32-bit value, then the data when given.
    int (*SM_send_value)(DWORD type, int session, DWORD value, const void* data, int length);

    // ---- Network trace log
    bool (*Netlog_is_enabled)();
    // 1 written, 0 when the log cannot be written.
    int (*Netlog_write)(const char* text, bool time_stamp);
    void (*Netlog_hex_dump)(const void* buffer, int length, bool ebcdic);

    // ---- Network services
    bool (*Is_network_started)();
    // IPv4 address in network order, or 0xFFFFFFFF with the socket layer's
    // last error set.
    DWORD (*Resolve_host_address)(const char* host);
    // The device's IPv4 address in network order, 0 when none.
    DWORD (*Get_ip_address)();
    // 0 found (at most `length` bytes copied), -1 not found.
    int (*Get_mac_address)(BYTE* buffer, int length);
};

// The table in force.
WireServices& Wire_services();
void Set_wire_services(const WireServices& services);
// A table of the defaults, for a caller to start from.
WireServices Default_wire_services();
