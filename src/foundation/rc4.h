#pragma once
// RC4 stream cipher for the proxy and tunnel traffic, the session-monitor
// channel and enciphered host-profile fields. Every user keys a state with
// Rc4Init and then discards RC4_SKIP_BYTES keystream bytes with Rc4Skip (or
// uses Rc4InitDerived, which does both). A state belongs to one user and one
// thread at a time.

#include "platform/win_types.h"

#include <cstddef>

struct Rc4State {
    BYTE permutation[256];
    WORD i;  // 0-255
    WORD j;  // 0-255
};

// Key schedule: identity permutation mixed with the key bytes repeated to 256
// bytes; both indices 0. An empty (or null) key mixes as a key of zero bytes.
void Rc4Init(Rc4State* state, const void* key, int key_length);
// Advances the keystream by count bytes without output; count <= 0 does nothing.
void Rc4Skip(Rc4State* state, int count);
// XORs the buffer in place with the next keystream bytes; length <= 0 does nothing.
void Rc4Crypt(Rc4State* state, void* buffer, int length);
// Builds an 8-byte key from the text and the second buffer with the rule in
// cipher_constants.h, keys the state with it and skips 256 bytes. Null
// pointers or lengths <= 0 count as empty inputs.
void Rc4InitDerived(Rc4State* state, const void* text, int text_length, const void* second, int second_length);
