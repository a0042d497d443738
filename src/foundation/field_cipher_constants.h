#pragma once
// Constants of the host-profile field cipher, defined here once.
//
// The key of the RC4 stream that protects the password fields of profiles.dat
// and s24cfg.dat is the first eight bytes of the profile's alias (zero-padded),
// with these three 32-bit words XORed, little-endian, into key bytes 4-7, 2-5
// and 0-3, in that order. Files written with other constants cannot be read
// back, so they must never change.

#include <cstdint>

constexpr std::uint32_t FIELD_CIPHER_CONSTANT_1 = 0x5A3C96E1;  // key bytes 4-7
constexpr std::uint32_t FIELD_CIPHER_CONSTANT_2 = 0xC2177B4D;  // key bytes 2-5
constexpr std::uint32_t FIELD_CIPHER_CONSTANT_3 = 0x8E61D02B;  // key bytes 0-3

constexpr int FIELD_CIPHER_KEY_LENGTH = 8;
