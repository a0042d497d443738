// Texts around the SSH tunnel read from outside: a profile's relative host
// address ("0.0.0.25", "host/16") and the module's console output watched
// for the tunnel's markers, fed in pieces. The first byte picks which and,
// for the console, where the pieces are cut.
#include "connection/ssh_extension.h"
#include "connection/ssh_settings.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace {

DWORD numeric_only(const char* host) {
    in_addr a{};
    return inet_aton(host, &a) ? a.s_addr : 0xFFFFFFFFu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const std::string address(text.c_str());
        const std::string out = Resolve_relative_address(address.c_str(), htonl(0x0A010203u), numeric_only);
        // Either unchanged or a dotted quad.
        in_addr a{};
        if (out != address && !inet_aton(out.c_str(), &a)) __builtin_trap();
        return 0;
    }
    const std::size_t piece = 1 + (data[0] >> 1);
    CSshConsoleWatch watch;
    bool done = false;
    for (std::size_t at = 0; at < text.size() && !done; at += piece) {
        const std::string part = text.substr(at, piece);
        done = watch.Feed(part.data(), static_cast<int>(part.size())) != CSshConsoleWatch::WAITING;
    }
    // A marker in the text is always found, wherever the cuts fall.
    const bool has_marker = text.find(SSH_MARKER_CONNECTED) != std::string::npos ||
                            text.find(SSH_MARKER_ABORTED) != std::string::npos;
    if (has_marker != done) __builtin_trap();
    return 0;
}
