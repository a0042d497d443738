#pragma once
// The device-level network services: the network started flag with the ping
// monitor thread, name resolution with a bounded retry, the device's IPv4
// address, subnet mask, MAC address and DHCP server, ICMP echo and the
// wireless association monitor. The TCP library reaches them through its
// services table (wire_services.h), which the connection manager fills.
//
// Threads: the ping monitor runs on its own thread and reads only a snapshot
// of its settings that the user-interface thread publishes
// (Publish_ping_settings); the ping and association states are atomics.
// Everything else runs on the user-interface thread.

#include "platform/seam_table.h"
#include "platform/socket.h"
#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// Sets the network started flag and starts the ping monitor; 1.
int Winsock_startup();
// Clears the flag, wakes the ping monitor and waits for it to end.
void Winsock_cleanup();
bool Is_network_started();

// IPv4 address in network order, or 0xFFFFFFFF. Numeric text (beginning with
// a digit) is read as inet_aton reads it; a name is looked up for at most
// 3000 ms, retrying every 500 ms while the lookup fails for a passing
// reason. On failure the socket layer's last error holds the lookup's error
// (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA).
DWORD Resolve_host_address(const char* host);
// The device's IPv4 address in network order, 0 when none: the network
// module's when one is loaded and knows it, else the first up, non-loopback
// interface with an IPv4 address whose name does not begin with "ppp".
DWORD Get_ip_address();
// The subnet mask (network order), 0 when none: the network module's, else
// that interface's.
DWORD Get_subnet_mask();
// The DHCP server of the device's lease (network order), or 0xFFFFFFFF.
DWORD Get_dhcp_server_address();
// 0 found (at most `length` bytes copied), -1 not found: the network
// module's MAC address when it gives one, else the hardware address of the
// first up, non-loopback, non-"ppp" interface that has one
// (not all zero, not beginning with 0xFF).
int Get_mac_address(BYTE* buffer, int length);
// 12 uppercase hexadecimal digits in a static buffer (user-interface thread).
const char* Format_mac_address(const BYTE* mac);

// The network extension module's answers, bound by the program while one is
// loaded; null entries (the default) leave the system's own. `ping` is
// called on the ping monitor's thread: its answer of 0 or more decides, a
// negative one lets the system ping.
struct NetworkModuleHooks {
    // A module is loaded (without one the adapter counts as associated).
    bool (*present)() = nullptr;
    SeamAtomicEntry<int(DWORD address, DWORD timeout_ms, const void* data, int length)> ping;
    // Cached adapter status (non-zero: not usable) and signal quality.
    int (*adapter_status)() = nullptr;
    int (*signal_quality)() = nullptr;
    // The ESSID the adapter is associated to (null for none).
    const char* (*essid)() = nullptr;
    // The module's own idea of the device's addresses, asked before the
    // system's: the IPv4 address (network order, 0 unknown), the MAC address
    // (0 when it filled the buffer) and the subnet mask (network order, 0
    // unknown), the last given a zeroed buffer of the stated size to use.
    DWORD (*ip_address)() = nullptr;
    int (*mac_address)(BYTE* buffer, int length) = nullptr;
    DWORD (*subnet_mask)(BYTE* buffer, int size) = nullptr;
};
// The table in force; bound by assigning it or an entry.
NetworkModuleHooks& Network_module_hooks();

// 1 reply (*round_trip_ms set), 0 no reply, -1 the echo cannot be sent here
// (no ICMP socket allowed: one log line says so). Without data or with a
// length of 0 the payload is the 26 letters "aBcD...yZ".
int Ping_host(int length, const void* data, DWORD* round_trip_ms, DWORD address, DWORD timeout_ms);
// 1 associated and usable, 0 not; writes changes to the network trace log.
// With a network module: its adapter status must be 0 and, with a threshold,
// its signal quality at least the threshold.
int Monitor_wireless_association(int quality_threshold);
// Whether the association's answer can change without an event of its own:
// a network module's adapter is asked on every check, and a ping host's
// replies move the ping state. Without either the answer stays "associated".
bool Network_check_polls();

// 1 reachable, 0 not (what the ping monitor last decided).
int Ping_state();

// Copies the ping settings of the terminal configuration and whether the
// active session has an emulation, for the ping monitor. User-interface
// thread; called at start-up and on every idle pass.
void Publish_ping_settings();
// One round of the ping monitor: returns how long (ms) it waits before the
// next round. The thread calls it in a loop; tests call it on the fake clock.
DWORD Ping_monitor_step();
using NameLookupFunction = bool (*)(const std::string& host, std::uint32_t* address, int* error);
using PingFunction = int (*)(int length, const void* data, DWORD* round_trip_ms, DWORD address, DWORD timeout_ms);
// How the device asks the network; tests bind their own.
struct NetworkProbeHooks {
    // The one name lookup Resolve_host_address repeats and Get_ip_address
    // falls back on.
    NameLookupFunction Lookup = ResolveIPv4;
    // The pinger the monitor calls, on the monitor's thread.
    SeamAtomicEntry<std::remove_pointer_t<PingFunction>> Ping{Ping_host};
};
// The table in force; bound by assigning it or an entry.
NetworkProbeHooks& Network_probe_hooks();

// The DHCP server named in one lease file's text (systemd-networkd's
// SERVER_ADDRESS= or dhclient's dhcp-server-identifier, the last lease
// winning), or 0xFFFFFFFF.
DWORD Parse_dhcp_lease_server(std::string_view text);

// Tests: stops the monitor and forgets every state (ping reachable,
// associated, the pinger, the published settings).
void Reset_network_services();
