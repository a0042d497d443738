// MD5 as RFC 1321 defines it (section 3): four rounds of sixteen steps over
// 512-bit blocks of little-endian words; padding as for SHA-1 but with the
// bit length little-endian.
#include "foundation/md5.h"

#include "foundation/digest_internal.h"
#include "platform/byte_io.h"

#include <bit>
#include <cstring>

namespace {

// T[i] = floor(2^32 * abs(sin(i + 1))), RFC 1321 section 3.4.
constexpr DWORD SINE_TABLE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts per round, four per round (RFC 1321 section 3.4).
constexpr int SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Mixes one 64-byte block into the chaining words. Md5Update hands it to absorb as the callback
// for full blocks, so it must read exactly 64 bytes and leave the length and the partial block
// alone.
void compress(Md5Context* context, const BYTE* block) {
    DWORD x[16];
    for (int i = 0; i < 16; ++i) x[i] = Get_u32le(block + 4 * i);

    DWORD a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        DWORD f;
        int g;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // The message words are taken in a different order in each round. Here steps 16, 17
            // and 18 give g = 1, 6 and 11; each word is still used once per round, as 5 and 16
            // share no factor.
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        // The sum relies on unsigned arithmetic wrapping at 2^32. It must be taken before the four
        // words shift places below, since it needs the old a.
        const DWORD rotated = std::rotl(a + f + x[g] + SINE_TABLE[i], SHIFTS[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
}

}  // namespace

void Md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->length[0] = 0;
    context->length[1] = 0;
    std::memset(context->block, 0, sizeof context->block);
}

void Md5Update(Md5Context* context, const void* data, std::size_t length) {
    digest_internal::absorb<MD5_BLOCK_LENGTH>(context, data, length, compress);
}

void Md5Final(BYTE* digest, Md5Context* context) {
    BYTE length_bytes[8];
    // The length is saved before padding, because the Md5Update calls below count the padding as
    // message bytes too.
    Put_u32le(length_bytes, context->length[0]);
    Put_u32le(length_bytes + 4, context->length[1]);

    const std::size_t used = (context->length[0] >> 3) & 63;
    static const BYTE padding[MD5_BLOCK_LENGTH] = {0x80};
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With used = 3 pad is 53 and one block
    // results; with used = 56 pad is 64 and the length ends a second block. The result is 1 to 64,
    // so the marker byte 0x80 is always written and the array suffices.
    const std::size_t pad = used < 56 ? 56 - used : 120 - used;
    Md5Update(context, padding, pad);
    Md5Update(context, length_bytes, 8);

    for (int i = 0; i < 4; ++i) Put_u32le(digest + 4 * i, context->state[i]);
    context->state[0] = 0;
}
