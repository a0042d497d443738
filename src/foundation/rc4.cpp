// RC4 as published: key schedule over a 256-byte permutation, then the
// keystream generator; encryption and decryption are the same XOR.
#include "foundation/rc4.h"

#include "foundation/cipher_constants.h"
#include "foundation/sha1.h"

#include <utility>

void Rc4Init(Rc4State* state, const void* key, int key_length) {
    const BYTE* k = static_cast<const BYTE*>(key);
    if (k == nullptr) key_length = 0;
    for (int n = 0; n < 256; ++n) state->permutation[n] = BYTE(n);
    unsigned j = 0;
    for (int n = 0; n < 256; ++n) {
        // Short keys repeat through the modulo: with a 5-byte key, n = 7 takes k[2]. The length
        // test comes first so that an empty key never divides by zero.
        const unsigned key_byte = key_length > 0 ? k[n % key_length] : 0;
        j = (j + state->permutation[n] + key_byte) & 0xFF;
        std::swap(state->permutation[n], state->permutation[j]);
    }
    state->i = 0;
    state->j = 0;
}

namespace {

BYTE next_keystream_byte(Rc4State* state) {
    // Indices are stored in 16 bits; masking keeps them in 0-255 even if a
    // caller handed in a damaged state.
    unsigned i = (state->i + 1u) & 0xFF;
    unsigned j = (state->j + state->permutation[i]) & 0xFF;
    // The swap must come before the output lookup, and both indices are stored back so that the
    // following call, whether from Rc4Skip or Rc4Crypt, continues the same keystream.
    std::swap(state->permutation[i], state->permutation[j]);
    state->i = WORD(i);
    state->j = WORD(j);
    // Two entries can add up to 510, so the sum is masked to stay inside the table; 200 + 100 =
    // 300 reads entry 44.
    return state->permutation[(state->permutation[i] + state->permutation[j]) & 0xFF];
}

}  // namespace

void Rc4Skip(Rc4State* state, int count) {
    for (int n = 0; n < count; ++n) next_keystream_byte(state);
}

void Rc4Crypt(Rc4State* state, void* buffer, int length) {
    if (buffer == nullptr) return;
    BYTE* p = static_cast<BYTE*>(buffer);
    for (int n = 0; n < length; ++n) p[n] ^= next_keystream_byte(state);
}

void Rc4InitDerived(Rc4State* state, const void* text, int text_length, const void* second, int second_length) {
    Sha1Context sha;
    Sha1Init(&sha);
    // Masks the data in a local chunk, so the caller's buffer stays unchanged; 150 bytes reach
    // Sha1Update as 64, 64 and 22.
    auto absorb = [&sha](const void* data, int length, BYTE mask) {
        if (data == nullptr || length <= 0) return;
        const BYTE* p = static_cast<const BYTE*>(data);
        BYTE chunk[64];
        int done = 0;
        while (done < length) {
            int n = 0;
            for (; n < int(sizeof chunk) && done < length; ++n, ++done) chunk[n] = BYTE(p[done] ^ mask);
            Sha1Update(&sha, chunk, std::size_t(n));
        }
    };
    absorb(text, text_length, RC4_DERIVED_TEXT_MASK);
    absorb(second, second_length, RC4_DERIVED_SECOND_MASK);
    BYTE digest[SHA1_DIGEST_LENGTH];
    Sha1Final(digest, &sha);

    static_assert(RC4_DERIVED_KEY_LENGTH <= SHA1_DIGEST_LENGTH);
    // Only the first RC4_DERIVED_KEY_LENGTH bytes of the digest become the key; the assertion
    // above stops a build that would read past it.
    Rc4Init(state, digest, int(RC4_DERIVED_KEY_LENGTH));
    Rc4Skip(state, RC4_SKIP_BYTES);
}
