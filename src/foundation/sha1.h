#pragma once
// SHA-1 (FIPS 180-1). Used for the configuration file-set digests, the proxy
// keys and handshake, the session-monitor login and the web sessions' HTTP
// handler.
//
// The context is caller-owned and holds no heap memory. Sha1Final clears the
// first chaining word, so a context must be initialised again before reuse.

#include "platform/win_types.h"

#include <cstddef>

constexpr std::size_t SHA1_DIGEST_LENGTH = 20;
constexpr std::size_t SHA1_BLOCK_LENGTH = 64;

struct Sha1Context {
    DWORD state[5];             // chaining words
    DWORD length[2];            // message length in bits, low word first; wraps at 2^64
    BYTE block[SHA1_BLOCK_LENGTH];  // partial block, length[0] / 8 % 64 bytes used
    DWORD byte_order;           // 0 on a little-endian host (block words are swapped to big-endian)
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const void* data, std::size_t length);
// Pads, writes the 20-byte digest (big-endian words) to `digest`, then clears
// the first chaining word.
void Sha1Final(BYTE* digest, Sha1Context* context);
