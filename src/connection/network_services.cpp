// Stand-in of the network services: start flag, one-shot name lookup, and the
// device's address from the first local interface.
#include "connection/network_services.h"

#include "platform/socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> g_network_started{false};
}  // namespace

int Winsock_startup() {
    g_network_started = true;
    return 1;
}

void Winsock_cleanup() { g_network_started = false; }

bool Is_network_started() { return g_network_started; }

DWORD Resolve_host_address(const char* host) {
    if (!host || !*host) {
        SocketSetLastError(WSAHOST_NOT_FOUND);
        return 0xFFFFFFFF;
    }
    std::uint32_t address = 0;
    int error = 0;
    if (ResolveIPv4(host, &address, &error)) return address;
    SocketSetLastError(error);
    return 0xFFFFFFFF;
}

DWORD Get_ip_address() {
    LocalInterface local;
    if (GetFirstLocalInterface(&local) && local.address != 0) return local.address;
    return htonl(INADDR_LOOPBACK);
}

int Get_mac_address(BYTE* buffer, int length) {
    if (!buffer || length <= 0) return -1;
    LocalInterface local;
    if (!GetFirstLocalInterface(&local) || !local.has_mac) return -1;
    std::memcpy(buffer, local.mac, static_cast<std::size_t>(length < 6 ? length : 6));
    return 0;
}

bool Get_dhcp_server_address(char* out, int size) {
    if (out && size > 0) out[0] = 0;
    return false;
}
