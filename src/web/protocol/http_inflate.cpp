// gzip and deflate bodies through zlib, in one pass with a growing output
// (no restart from the first byte) and a cap on what comes out.
#include "web/protocol/http_inflate.h"

#include "foundation/log.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

InflateResult InflateBuffer(const char* in, std::size_t length, std::string* out, int window_bits,
                            std::size_t limit) {
    out->clear();
    z_stream stream{};
    int rc = inflateInit2(&stream, window_bits);
    if (rc != Z_OK) {
        LogLine(5, LOG_HTTP, "inflateInit2() returned error %d", rc);
        return InflateResult::failed;
    }
    // Start at four times the input (at least 400 bytes) as the first output
    // size, doubled while the page grows, never past the limit.
    std::string buffer;
    buffer.resize(std::min(limit, std::max<std::size_t>(length, 100) * 4));
    std::size_t used = 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    InflateResult result = InflateResult::failed;
    std::size_t left = length;
    for (;;) {
        if (used == buffer.size()) {
            if (buffer.size() >= limit) {
                LogLine(3, LOG_HTTP, "The decompressed page is larger than %lu bytes", static_cast<unsigned long>(limit));
                result = InflateResult::too_large;
                break;
            }
            buffer.resize(std::min(limit, buffer.size() * 2));
        }
        const std::size_t in_now = std::min<std::size_t>(left, UINT_MAX);
        const std::size_t out_now = std::min<std::size_t>(buffer.size() - used, UINT_MAX);
        stream.avail_in = static_cast<uInt>(in_now);
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + used);
        stream.avail_out = static_cast<uInt>(out_now);
        rc = inflate(&stream, Z_NO_FLUSH);
        left -= in_now - stream.avail_in;
        used += out_now - stream.avail_out;
        if (rc == Z_STREAM_END) {
            result = InflateResult::ok;
            break;
        }
        if (rc == Z_BUF_ERROR && left == 0 && stream.avail_out > 0) {
            // All input taken and no end marker: a cut stream.
            LogLine(5, LOG_HTTP, "inflate() found no end of the compressed data");
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            LogLine(5, LOG_HTTP, "inflate() returned error %d", rc);
            break;
        }
        if (rc == Z_OK && left == 0 && stream.avail_out > 0) {
            // Input used up without an end marker and with room to spare.
            LogLine(5, LOG_HTTP, "inflate() found no end of the compressed data");
            break;
        }
    }
    inflateEnd(&stream);
    if (result != InflateResult::ok) return result;
    buffer.resize(used);
    LogLine(0, LOG_HTTP, "Uncompress from %lu bytes to %lu bytes", static_cast<unsigned long>(length),
            static_cast<unsigned long>(used));
    *out = std::move(buffer);
    return InflateResult::ok;
}

InflateResult InflateGzipOrDeflate(const char* in, std::size_t length, std::string* out, std::size_t limit) {
    const InflateResult first = InflateBuffer(in, length, out, 15, limit);
    if (first != InflateResult::failed) return first;
    return InflateBuffer(in, length, out, -15, limit);
}
