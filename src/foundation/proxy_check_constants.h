#pragma once
// The two 16-byte check constants of the proxy handshake: the first goes in
// front of, the second behind the data of every handshake digest and key
// check. They are no secret (the program carries them, as does every proxy
// that talks to it); they only mark both sides as speaking the same
// handshake. tools/hosts/proxy_host reads them from this file.
#include <cstdint>

constexpr std::uint8_t PROXY_CHECK_CONSTANT_1[16] = {0x4b, 0x65, 0x6c, 0x76, 0x61, 0x72, 0x61, 0x2d,
                                                     0x68, 0x73, 0x70, 0x2d, 0x31, 0x9e, 0x27, 0xd4};
constexpr std::uint8_t PROXY_CHECK_CONSTANT_2[16] = {0x3a, 0xc1, 0x58, 0x0f, 0x72, 0xe6, 0x94, 0x1b,
                                                     0x6d, 0x20, 0xaf, 0x43, 0xb8, 0x05, 0xd9, 0x7c};
