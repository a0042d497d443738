#pragma once
// The entry points of a network extension module (extension type 3) as the
// program binds them by name; shared with the modules built for it. Fixed-
// width integers; a text the module returns (GetAdapterESSID) is malloc'ed
// UTF-16 that the program releases with free.

#include <cstdint>

using NetInitializeFn = std::int32_t (*)();  // required; 0 refuses
using NetShutdownFn = void (*)();
using NetGetAdapterStatusFn = std::int32_t (*)(std::int32_t adapter);
using NetGetAdapterSignalQualityFn = std::int32_t (*)(std::int32_t adapter);
// Non-zero on success with *text set.
using NetGetAdapterESSIDFn = std::int32_t (*)(std::int32_t adapter, char16_t** text);
// The mask in network order, 0 when the module does not know it; the buffer
// (zeroed by the caller) is the module's to use while it answers.
using NetGetSubnetMaskFn = std::uint32_t (*)(std::uint8_t* buffer, std::int32_t size);
// The device's IPv4 address in network order, 0 when unknown.
using NetGetIPAddrFn = std::uint32_t (*)();
// 0 when it filled the buffer (at most `size` bytes).
using NetGetMACAddrFn = std::int32_t (*)(std::uint8_t* buffer, std::int32_t size);
using NetPingAddressFn = std::int32_t (*)(std::uint32_t address, std::int32_t b, std::int32_t c, void* data,
                                          std::int32_t d);
using NetUnusedFn = std::intptr_t (*)();

inline constexpr const char* NETWORK_UNUSED_EXPORTS[] = {"GetAdapterInfo", "GetRadioType", "GetRadioSpeed",
                                                         "GetAdapterMacAddress", "GetSSID", "GetDHCP",
                                                         "GetIPAddress", "GetGateway", "GetDomain", "GetDNS",
                                                         "GetWINS"};
