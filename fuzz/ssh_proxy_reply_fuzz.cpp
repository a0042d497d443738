// The SSH module's examination of SOCKS and HTTP proxy replies over
// arbitrary bytes, read as the module reads them: only up to the length the
// examination asks for. The first byte chooses the method and stage.
#include "connection/wire/ssh_proxy.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int method = 1 + data[0] % 3;
    const int stage = method == SSH_PROXY_SOCKS5 ? (data[0] >> 2) % 3 : 0;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string in;
    for (;;) {
        const ProxyReply r = Examine_proxy_reply(method, stage, in);
        if (r.result != ProxyReply::Need) {
            if (r.status.size() > 100) std::abort();
            return 0;
        }
        // Each examination must ask for more than it has, and never past the cap.
        if (r.need <= in.size() || r.need > HTTP_PROXY_REPLY_LIMIT) std::abort();
        if (r.need > reply.size()) return 0;
        in = reply.substr(0, r.need);
    }
}
