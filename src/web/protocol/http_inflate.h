#pragma once
// Decompression of gzip and deflate response bodies. The input is outside
// input: the output is capped (a small body may claim to inflate without
// bound) and a stream that ends before its end marker is a failure, not a
// shorter page.

#include <cstddef>
#include <string>

// The most a decompressed page may hold: past it the body is refused.
constexpr std::size_t HTTP_INFLATE_LIMIT = 64u * 1024 * 1024;

enum class InflateResult { ok, failed, too_large };

// window_bits as zlib takes them: 15 zlib wrapper, -15 raw deflate, 47 gzip
// or zlib detected. `out` is replaced on success and emptied otherwise.
InflateResult InflateBuffer(const char* in, std::size_t length, std::string* out, int window_bits,
                            std::size_t limit = HTTP_INFLATE_LIMIT);
// A "deflate" body: the zlib wrapper, else raw deflate (servers send both).
InflateResult InflateGzipOrDeflate(const char* in, std::size_t length, std::string* out,
                                   std::size_t limit = HTTP_INFLATE_LIMIT);
