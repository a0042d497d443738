#pragma once
// MD5 (RFC 1321), used by the proxy handshake. Caller-owned context, no heap.
// Md5Final clears the first chaining word; initialise again before reuse.

#include "platform/win_types.h"

#include <cstddef>

constexpr std::size_t MD5_DIGEST_LENGTH = 16;
constexpr std::size_t MD5_BLOCK_LENGTH = 64;

struct Md5Context {
    DWORD state[4];                // chaining words A, B, C, D
    DWORD length[2];               // message length in bits, low word first; wraps at 2^64
    BYTE block[MD5_BLOCK_LENGTH];  // partial block
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, std::size_t length);
// RFC 1321 padding; writes the 16-byte digest, then clears the first chaining word.
void Md5Final(BYTE* digest, Md5Context* context);
