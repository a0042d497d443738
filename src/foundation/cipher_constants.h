#pragma once
// Cipher constants that peers depend on. They are defined here once; a
// session-monitor console must use the same values to talk to the program.

#include <cstddef>
#include <cstdint>

// Keystream bytes every user discards right after keying an RC4 state (the
// early bytes of RC4 are known to leak key material).
constexpr int RC4_SKIP_BYTES = 256;

// Rc4InitDerived: the key it builds is RC4_DERIVED_KEY_LENGTH bytes long. Rule:
// SHA-1 over (every byte of the text XOR RC4_DERIVED_TEXT_MASK) followed by
// (every byte of the second buffer XOR RC4_DERIVED_SECOND_MASK); the key is
// the first RC4_DERIVED_KEY_LENGTH bytes of that digest. The state is then
// keyed with it and RC4_SKIP_BYTES keystream bytes are discarded.
constexpr std::size_t RC4_DERIVED_KEY_LENGTH = 8;
constexpr std::uint8_t RC4_DERIVED_TEXT_MASK = 0x36;
constexpr std::uint8_t RC4_DERIVED_SECOND_MASK = 0x5C;
