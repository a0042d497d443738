#pragma once
// Block buffering shared by the SHA-1 and MD5 contexts: both take 64-byte
// blocks, count the message length in bits in two words (low first) and keep
// a partial block between updates.

#include "platform/win_types.h"

#include <cstddef>
#include <cstring>

namespace digest_internal {

template <std::size_t BlockLength, typename Context, typename Compress>
void absorb(Context* context, const void* data, std::size_t length, Compress compress) {
    if (data == nullptr || length == 0) return;
    const BYTE* in = static_cast<const BYTE*>(data);

    std::size_t used = (context->length[0] >> 3) % BlockLength;
    // The bit count is kept modulo 2^64, as the padding encodes it.
    const QWORD bits = ((QWORD(context->length[1]) << 32) | context->length[0]) + (QWORD(length) << 3);
    context->length[0] = DWORD(bits);
    context->length[1] = DWORD(bits >> 32);

    if (used != 0) {
        const std::size_t take = length < BlockLength - used ? length : BlockLength - used;
        std::memcpy(context->block + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used < BlockLength) return;
        compress(context, context->block);
    }
    while (length >= BlockLength) {
        compress(context, in);
        in += BlockLength;
        length -= BlockLength;
    }
    if (length != 0) std::memcpy(context->block, in, length);
}

}  // namespace digest_internal
