// The Telnet stream filter and the replies it sends, for a plain and a
// TN3270E-minded session, and the undoing of CR NUL after it. The first byte picks the terminal type and the
// size of the reads; the rest is what the host sends.
#include "connection/wire/telnet.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t replied = 0;
    Set_telnet_reply_sink([&](int, const BYTE* bytes, int length) {
        if (length < 0 || (length > 0 && !bytes)) __builtin_trap();
        replied += static_cast<std::size_t>(length);
    });
    TcpSession session;
    session.state = TCP_STATE_CONNECTED;
    session.term_type = data[0] % TERMINAL_TYPE_COUNT;
    session.requested_term_type = static_cast<DWORD>(session.term_type);
    session.environ_enabled = data[0] & 0x80;
    std::memcpy(session.device_name, "DEV01", 6);
    const std::size_t read_size = 1 + (data[0] & 0x3F);
    std::vector<BYTE> buffer;
    for (std::size_t at = 1; at < size; at += read_size) {
        const std::size_t n = size - at < read_size ? size - at : read_size;
        buffer.assign(data + at, data + at + n);
        buffer.push_back(0);  // the one spare byte the filter may use
        int length = static_cast<int>(n);
        Telnet_filter_stream(session, buffer.data(), &length);
        if (length < 0 || length > static_cast<int>(n) + 1) __builtin_trap();
        // Then the bare CRs sent as CR NUL, as the receive path does.
        const int filtered = length;
        Telnet_remove_cr_nul(session, buffer.data(), &length);
        if (length < 0 || length > filtered) __builtin_trap();
        if (session.partial_len < 0 || session.partial_len > 49) __builtin_trap();
        if (session.state != TCP_STATE_CONNECTED) break;
    }
    Reset_telnet_for_testing();
    return 0;
}
