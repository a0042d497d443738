// Proxy framing throughput: host data written as frames, and frames read
// back (plain and zlib-compressed), in memory without a socket.
#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_session.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Times both directions of the framing over the same generated megabyte. The write benchmark
// passes pieces to Proxy_frame_write_with, whose send callback collects the output in a Sink; the
// read benchmark has frames_of build a stream before the timed loop, then drains it through
// Proxy_frame_read_with, whose read callback advances a Source. The frames are built by hand here,
// so their layout has to stay in step with what the reader accepts.
constexpr std::size_t STREAM_BYTES = 1 << 20;  // host data per iteration

struct Sink {
    std::string taken;
};
// Takes the whole length every time, so the writer never meets a partial send.
int sink_send(void* context, const void* data, int length, int* error) {
    static_cast<Sink*>(context)->taken.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    *error = 0;
    return length;
}

// Borrows the stream, which must outlive it; `at` is the offset of the next unread byte.
struct Source {
    const std::string* stream;
    std::size_t at;
};
int source_read(void* context, void* buffer, int size, int* error) {
    auto* s = static_cast<Source*>(context);
    // A used-up stream reports an error with -1, not the 0 of a closed connection.
    if (s->at >= s->stream->size()) {
        *error = 10035;
        return -1;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(size), s->stream->size() - s->at);
    std::memcpy(buffer, s->stream->data() + s->at, n);
    s->at += n;
    *error = 0;
    return static_cast<int>(n);
}

// Host-like text: screen lines with a little variation.
std::string host_data(std::size_t n) {
    // The seed is fixed, so every run measures the same bytes.
    std::string out;
    unsigned x = 12345;
    while (out.size() < n) {
        x = x * 1103515245 + 12345;
        out += "\x1b[" + std::to_string(1 + (x >> 16) % 24) + ";1HLine of host output " + std::to_string(x % 9973) + "  ";
    }
    // The last line is cut to exactly n bytes, possibly inside an escape sequence.
    out.resize(n);
    return out;
}

std::string frames_of(const std::string& data, bool compressed) {
    std::string out;
    // 1048576 bytes make 262 frames of 4000 and a last one of 576.
    for (std::size_t at = 0; at < data.size(); at += 4000) {
        const std::string piece = data.substr(at, 4000);
        std::string payload = piece;
        if (compressed) {
            // The bound leaves room for data that does not shrink; compress then replaces size
            // with the real length, to which the payload is cut.
            uLongf size = compressBound(static_cast<uLong>(piece.size()));
            payload.assign(size, '\0');
            compress(reinterpret_cast<Bytef*>(payload.data()), &size, reinterpret_cast<const Bytef*>(piece.data()),
                     static_cast<uLong>(piece.size()));
            payload.resize(size);
        }
        // The checksum covers the plain bytes, even when the payload is compressed.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
        // Both lengths, plain then payload, are 16-bit with the high byte first: 4000 is written
        // as 15, 160. A larger piece size must keep both below 65536.
        const unsigned char header[12] = {1, 1, static_cast<unsigned char>(compressed ? 1 : 0), 0,
                                          static_cast<unsigned char>(piece.size() >> 8), static_cast<unsigned char>(piece.size()),
                                          static_cast<unsigned char>(payload.size() >> 8), static_cast<unsigned char>(payload.size()),
                                          static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                          static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        out.append(reinterpret_cast<const char*>(header), 12);
        out += payload;
    }
    return out;
}

void BM_ProxyFrameWrite(benchmark::State& state) {
    const std::string data = host_data(STREAM_BYTES);
    TcpSession s;
    s.framing = 1;
    s.handshake_request = "*HSP";
    Sink sink;
    sink.taken.reserve(STREAM_BYTES * 2);
    for (auto _ : state) {
        sink.taken.clear();
        int error = 0;
        for (std::size_t at = 0; at < data.size(); at += 2000)
            Proxy_frame_write_with(s, sink_send, &sink, data.data() + at, 2000, &error, -1);
        benchmark::DoNotOptimize(sink.taken.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(STREAM_BYTES));
}

void BM_ProxyFrameRead(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    const std::string stream = frames_of(host_data(STREAM_BYTES), compressed);
    std::vector<char> buffer(2000);
    for (auto _ : state) {
        // A new session each time, so no framing state is left from the previous pass.
        TcpSession s;
        s.framing = 1;
        s.handshake_request = "*HSP";
        Source source{&stream, 0};
        std::size_t got = 0;
        for (;;) {
            int error = 0;
            const int n = Proxy_frame_read_with(s, source_read, &source, buffer.data(), 2000, &error, -1);
            // The incomplete marker is tested apart from n <= 0 so that it is never added to the
            // byte count.
            if (n <= 0 || n == PROXY_FRAME_INCOMPLETE) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != STREAM_BYTES) state.SkipWithError("short read");
    }
    // Counts plain bytes in both modes, so the zlib and plain rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(STREAM_BYTES));
    state.SetLabel(compressed ? "zlib" : "plain");
}

}  // namespace

BENCHMARK(BM_ProxyFrameWrite);
BENCHMARK(BM_ProxyFrameRead)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
