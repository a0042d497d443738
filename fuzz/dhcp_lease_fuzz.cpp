// The DHCP client's lease files (systemd-networkd and dhclient forms), read
// for the DHCP server's address.
#include "connection/network_services.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DWORD server = Parse_dhcp_lease_server(std::string_view(reinterpret_cast<const char*>(data), size));
    // A server is never 0 (texts beginning with 0 name none).
    if (server == 0) __builtin_trap();
    return 0;
}
