#pragma once
// The device's own network facts for the connection layer's network
// services: its interfaces (addresses, masks, hardware addresses), the DHCP
// client's lease files, numeric address text, and ICMP echo.
//
// ICMP echo uses an unprivileged ICMP datagram socket where the system allows
// one (net.ipv4.ping_group_range), else a raw socket where the process may
// open one; IcmpEchoPath says which, so callers can tell "no reply" from "not
// allowed to ask".

#include "platform/win_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NetInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool has_ipv4 = false;
    std::uint32_t address = 0;  // network order, the first IPv4 address
    std::uint32_t netmask = 0;  // network order
    bool has_mac = false;
    BYTE mac[6] = {};
};
// Every interface getifaddrs reports, once each, in its order.
std::vector<NetInterface> ListNetInterfaces();

// Numeric IPv4 text as inet_aton reads it (also "10.1" and "0x7f.1"); false
// when it is not one. 255.255.255.255 is a valid result, not a failure.
bool ParseIPv4Numeric(const std::string& text, std::uint32_t* address);

// The contents of the DHCP clients' lease files (systemd-networkd's
// per-interface files, then dhclient's), each cut at 64 KB, at most 32 files.
std::vector<std::string> ReadDhcpLeaseFiles();
// Tests read the lease folders under `root` instead of "/" ("" restores it),
// so a machine's own DHCP lease never decides a test.
void SetDhcpLeaseRoot(const std::string& root);

enum class IcmpEchoPath { kNone, kDatagram, kRaw };
// The kind of ICMP socket this process can open (probed once, then cached).
IcmpEchoPath IcmpEchoAvailable();

// One echo request to `address` (network order) with `data` as payload.
// 1: a reply with our identifier, sequence and payload came from that address
// (*round_trip_ms set); 0: no reply within timeout_ms (or the address was
// unreachable); -1: no ICMP socket can be opened, or the socket failed.
// `keep_going`, when given, is checked every 100 ms; clearing it ends the
// wait with 0.
int IcmpEcho(std::uint32_t address, const void* data, std::size_t length, int timeout_ms, DWORD* round_trip_ms,
             const std::atomic<bool>* keep_going);
