// The Telnet stream filter and the replies it sends, for a plain and a
// TN3270E-minded session, with the undoing of CR NUL, as the receive path
// runs them. The first byte picks the terminal type and the size of the
// reads; the rest is what the host sends. The same bytes read whole and in
// those reads must give the same data: where a read ends is the network's
// choice, not the host's.
#include "connection/wire/telnet.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Run {
    std::vector<BYTE> data;
    bool closed = false;
};

Run receive(const std::uint8_t* stream, std::size_t size, std::uint8_t first, std::size_t read_size) {
    TcpSession session;
    session.state = TCP_STATE_CONNECTED;
    session.term_type = first % TERMINAL_TYPE_COUNT;
    session.requested_term_type = static_cast<DWORD>(session.term_type);
    session.environ_enabled = first & 0x80;
    std::memcpy(session.device_name, "DEV01", 6);
    Run run;
    std::vector<BYTE> buffer;
    for (std::size_t at = 0; at < size; at += read_size) {
        const std::size_t n = size - at < read_size ? size - at : read_size;
        buffer.assign(stream + at, stream + at + n);
        buffer.push_back(0);  // the one spare byte the filter may use
        int length = static_cast<int>(n);
        if (Telnet_read_needs_filter(session, buffer.data(), length)) {
            Telnet_filter_stream(session, buffer.data(), &length);
            if (length < 0 || length > static_cast<int>(n) + 1) __builtin_trap();
        } else {
            Telnet_remove_cr_nul(session, buffer.data(), &length);
            if (length < 0 || length > static_cast<int>(n)) __builtin_trap();
        }
        if (session.partial_len < 0 || session.partial_len > 49) __builtin_trap();
        run.data.insert(run.data.end(), buffer.begin(), buffer.begin() + length);
        if (session.state != TCP_STATE_CONNECTED) {
            run.closed = true;
            break;
        }
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t replied = 0;
    Set_telnet_reply_sink([&](int, const BYTE* bytes, int length) {
        if (length < 0 || (length > 0 && !bytes)) __builtin_trap();
        replied += static_cast<std::size_t>(length);
    });
    const std::size_t read_size = 1 + (data[0] & 0x3F);
    const Run split = receive(data + 1, size - 1, data[0], read_size);
    const Run whole = receive(data + 1, size - 1, data[0], size);
    // A session closed by a reply drops the rest of its read, wherever that ends.
    if (!split.closed && !whole.closed && split.data != whole.data) __builtin_trap();
    Reset_telnet_for_testing();
    return 0;
}
