// The two texts of the SSL tunnel read from outside: the pin file
// "SslTrust.txt" (a file anyone with access to the configuration folder can
// edit) and the peer text the module is handed. The first byte picks which.
#include "ssl_trust/ssl_trust.h"
#include "connection/wire/ssl_module.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        // The module gets a NUL-terminated text.
        const std::string peer(text.c_str());
        SslPeerText parsed;
        if (Parse_ssl_peer_text(peer.c_str(), &parsed)) {
            if (parsed.port == 0 || parsed.port > 0xFFFF) __builtin_trap();
            const std::size_t length = std::strlen(parsed.host);
            if (length == 0 || length >= sizeof parsed.host) __builtin_trap();
        }
        return 0;
    }
    int skipped = 0;
    for (const SslPin& pin : Parse_ssl_pins(text, &skipped)) {
        if (pin.port == 0 || pin.port > 0xFFFF || pin.host.empty() || pin.fingerprint.size() != 95) __builtin_trap();
    }
    if (skipped < 0) __builtin_trap();
    return 0;
}
