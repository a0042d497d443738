// The proxy handshake reply parser over arbitrary bytes from the proxy, fed
// as the state machine feeds it: the 10-byte prefix, then the bytes still
// expected in pieces. The first byte chooses the piece size and whether the
// host entry asks for encryption.
#include "connection/wire/proxy_handshake.h"
#include "connection/wire/resume_store.h"
#include "session/host_link_record.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static TelnetSession* session = [] {
        auto* t = new TelnetSession();
        std::strcpy(t->display_name, "Fuzz");
        t->host_count = 1;
        t->host_index = 0;
        t->hosts[0].host_type = HOST_TYPE_PROXY;
        for (int i = 0; i < 20; ++i) t->hosts[0].encryption_key[i] = static_cast<BYTE>(i + 1);
        Telnet_sessions[0] = t;
        Telnet_session_count = 1;
        Resume_set_folder("/nonexistent-kelvara-fuzz");  // nothing is saved
        return t;
    }();
    session->hosts[0].encryption_type = (data[0] & 0x80) ? 1 : 0;
    session->proxy_reply.clear();
    const int piece = 1 + (data[0] & 0x3F);
    ++data;
    --size;
    char error_text[PROXY_ERROR_TEXT_SIZE];
    int remaining = 0;
    std::size_t at = 0;
    int want = 10;
    while (at < size) {
        int n = want < piece ? want : piece;
        if (static_cast<std::size_t>(n) > size - at) n = static_cast<int>(size - at);
        if (!Parse_proxy_handshake(0, data + at, n, &remaining, error_text)) break;
        at += static_cast<std::size_t>(n);
        if (remaining <= 0) break;
        want = remaining;
    }
    Resume_clear();
    return 0;
}
