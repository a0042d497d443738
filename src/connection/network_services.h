#pragma once
// The device-level network services the TCP library stands on; it reaches
// them through its services table (wire_services.h), which the connection
// manager fills with these.
//
// Until the network services are built: the network counts as started after
// Winsock_startup, names are resolved with one lookup, and the device's
// address and MAC come from the machine's first up, non-loopback IPv4
// interface (127.0.0.1 and no MAC when there is none). The real services add
// the ping monitor, the bounded lookup retry and the network extension.

#include "platform/win_types.h"

// 1 started. Sets the network started flag.
int Winsock_startup();
void Winsock_cleanup();
bool Is_network_started();
// IPv4 address in network order, or 0xFFFFFFFF. On failure the socket layer's
// last error holds the lookup's error (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_RECOVERY or WSANO_DATA).
DWORD Resolve_host_address(const char* host);
// The device's IPv4 address in network order, 0 when none.
DWORD Get_ip_address();
// 0 found (at most `length` bytes copied), -1 not found.
int Get_mac_address(BYTE* buffer, int length);

// The DHCP server's dotted address into `out`; false when none is known
// (always, until the network services read the adapter list).
bool Get_dhcp_server_address(char* out, int size);
