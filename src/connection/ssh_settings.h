#pragma once
// The settings block the SSH extension module is opened with, and the
// relative host addresses a profile may give ("0.0.0.25", "192.168.1.5/16"),
// completed from the device's own address. Pure functions over the session
// and configuration records; the block holds passwords, so its owner wipes
// it (Wipe_ssh_settings) and nothing here logs it.

#include "foundation/terminal_config.h"
#include "platform/win_types.h"
#include "session/host_link_record.h"

#include <string>

// The first local port of a tunnel, session index 0-3 added, where no port is
// given. The program gives one the kernel chose: a fixed port is one another
// local user can take first.
constexpr unsigned SSH_TUNNEL_FIRST_PORT = 29181;

// Resolves a host name or numeric text to an IPv4 address in network order,
// 0xFFFFFFFF on failure.
using SshAddressResolver = DWORD (*)(const char* host);

// The address as the module gets it. `device` is the device's own address
// (network order). A text without "/" or "|" that does not begin with "0"
// is returned unchanged, as is one whose host part does not resolve.
// A prefix length N keeps the last 32 - (N mod 32) bits of the given
// address and takes the rest from the device (so /32 keeps the given
// address whole and /33 takes one bit); "0.x.y.z" without a prefix keeps
// the octets after the leading zeros.
std::string Resolve_relative_address(const char* address, DWORD device, SshAddressResolver resolve);
// The same with the device's address and the program's name lookup; writes
// at most `size` bytes (terminated) to `out`.
void ResolveRelativeAddress(char* out, std::size_t size, const char* address);

// The NUL-separated key/value block (ended by an empty key) for the
// session's current host entry. `terminal_type` is the name sent in the
// login form. Every address passes through `resolve_address`. The tunnel
// form forwards from `tunnel_port` (0: the session's fixed port).
using SshRelativeAddressFn = std::string (*)(const char* address);
std::string Build_ssh_settings(int session, const TelnetSession& t, const TerminalConfig& config,
                               const char* terminal_type, SshRelativeAddressFn resolve_address,
                               unsigned tunnel_port = 0);

// Overwrites the block's bytes before it is released.
void Wipe_ssh_settings(std::string* block);
