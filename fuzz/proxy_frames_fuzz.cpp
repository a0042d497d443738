// The proxy frame reader over arbitrary bytes from the proxy. The first byte
// sets the size of the transport's reads and of the caller's buffer.
#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_session.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// Cursor over the input; at never passes size, since feed_read cuts each read to what is left.
struct Feed {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    int chunk;
};
int feed_read(void* context, void* buffer, int size, int* error) {
    auto* f = static_cast<Feed*>(context);
    // Drained input is reported as an error with -1, not as a 0-byte read.
    if (f->at >= f->size) {
        *error = 10035;
        return -1;
    }
    std::size_t n = static_cast<std::size_t>(size < f->chunk ? size : f->chunk);
    if (n > f->size - f->at) n = f->size - f->at;
    std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    *error = 0;
    return static_cast<int>(n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TcpSession s;
    s.framing = 1;
    s.handshake_request = "*HSP";
    // The low six bits give reads of 1 to 2332 bytes, the top two a buffer of 1, 901, 1801 or
    // 2701: 0x41 means 38 and 901.
    Feed feed{data + 1, size - 1, 0, 1 + (data[0] & 0x3F) * 37};
    std::vector<BYTE> out(1 + static_cast<std::size_t>(data[0] >> 6) * 900);
    for (int guard = 0; guard < 100000; ++guard) {
        int error = 0;
        const int n = Proxy_frame_read_with(s, feed_read, &feed, out.data(), static_cast<int>(out.size()), &error, -1);
        // PROXY_FRAME_INCOMPLETE is a status, so the buffer limit skips it.
        if (n > static_cast<int>(out.size()) && n != PROXY_FRAME_INCOMPLETE) __builtin_trap();
        if (s.frame_in_len < 0 || s.frame_in_len > s.frame_in_size) __builtin_trap();
        if (s.frame_out_len < 0 || s.frame_out_len > s.frame_out_size) __builtin_trap();
        // A negative result ends the loop only once the feed is drained; until then guard bounds
        // the retries.
        if (n == 0 || (n < 0 && feed.at >= feed.size)) break;
    }
    return 0;
}
