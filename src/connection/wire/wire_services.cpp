/*
 * Fills every entry of the service table with a call that does nothing or reports failure, so a
 * table started from the defaults holds no null pointer. Set_wire_services replaces the whole
 * table in force by assignment.
 */
#include "connection/wire/wire_services.h"

#include "platform/seam_table.h"
#include "platform/socket.h"

namespace {

WireServices defaults() {
    WireServices s{};
    s.Tcp_event = [](int, int, const void*, int) {};
    s.SM_poll = [] {};
    s.SM_get_traffic_trace = []() -> DWORD { return 0; };
    s.SM_send_message = [](DWORD, int, const void*, int) { return 0; };
    s.SM_send_value = [](DWORD, int, DWORD, const void*, int) { return 0; };
    s.Netlog_is_enabled = [] { return false; };
    s.Netlog_write = [](const char*, bool) { return 0; };
    s.Netlog_hex_dump = [](const void*, int, bool) {};
    s.Is_network_started = [] { return false; };
    s.Resolve_host_address = [](const char*) -> DWORD {
        // The error is set before returning, so a caller that reads it after 0xFFFFFFFF finds
        // host-not-found and not a leftover.
        SocketSetLastError(WSAHOST_NOT_FOUND);
        return 0xFFFFFFFF;
    };
    s.Get_ip_address = []() -> DWORD { return 0; };
    s.Get_mac_address = [](BYTE*, int) { return -1; };
    return s;
}

}  // namespace

WireServices WireServices::Defaults() { return defaults(); }

WireServices& Wire_services() { return Seam_table<WireServices>(); }
void Set_wire_services(const WireServices& table) { Wire_services() = table; }
WireServices Default_wire_services() { return defaults(); }
