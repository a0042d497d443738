// SHA-1 as FIPS 180-1 defines it: 80 rounds over 512-bit blocks, message
// padded with 0x80, zeros and the 64-bit big-endian bit length.
#include "foundation/sha1.h"

#include "foundation/digest_internal.h"
#include "platform/byte_io.h"

#include <bit>
#include <cstring>

namespace {

void compress(Sha1Context* context, const BYTE* block) {
    // Words are read big-endian whatever the host, which is the byte swap the
    // byte-order flag stands for on a little-endian host.
    DWORD w[80];
    for (int t = 0; t < 16; ++t) w[t] = Get_u32be(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    DWORD a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3],
          e = context->state[4];
    for (int t = 0; t < 80; ++t) {
        DWORD f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const DWORD temp = std::rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
}

}  // namespace

void Sha1Init(Sha1Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    context->length[0] = 0;
    context->length[1] = 0;
    std::memset(context->block, 0, sizeof context->block);
    context->byte_order = std::endian::native == std::endian::little ? 0 : 1;
}

void Sha1Update(Sha1Context* context, const void* data, std::size_t length) {
    digest_internal::absorb<SHA1_BLOCK_LENGTH>(context, data, length, compress);
}

void Sha1Final(BYTE* digest, Sha1Context* context) {
    BYTE length_bytes[8];
    Put_u32be(length_bytes, context->length[1]);
    Put_u32be(length_bytes + 4, context->length[0]);

    const std::size_t used = (context->length[0] >> 3) & 63;
    static const BYTE padding[SHA1_BLOCK_LENGTH] = {0x80};
    // Pad to 56 bytes modulo 64, leaving room for the 8-byte length.
    const std::size_t pad = used < 56 ? 56 - used : 120 - used;
    Sha1Update(context, padding, pad);
    Sha1Update(context, length_bytes, 8);

    for (int i = 0; i < 5; ++i) Put_u32be(digest + 4 * i, context->state[i]);
    context->state[0] = 0;
}
