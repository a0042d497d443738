// The stand-in network module: answers what the test set and records every
// call. A ping waits until the test sets "PingRelease" (or the module is
// shut down), so a test can end the program during a ping.
#include "devices/network_module.h"
#include "foundation/extension_interface.h"
#include "stand_in_common.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using stand_in::record;
using stand_in::value;

namespace {
std::atomic<bool> shut_down{false};
}

KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_NETWORK; }
KV_EXPORT std::int32_t Initialize() {
    stand_in::load_environment_values();
    stand_in::control().start("kvnet", nullptr);
    record("Initialize");
    shut_down = false;
    return static_cast<std::int32_t>(value("Initialize", 1));
}
KV_EXPORT void Shutdown() {
    record("Shutdown");
    shut_down = true;
}
KV_EXPORT std::int32_t GetAdapterStatus(std::int32_t) {
    record("GetAdapterStatus");
    // An associated, usable adapter unless a test says otherwise.
    return static_cast<std::int32_t>(value("GetAdapterStatus", 0));
}
KV_EXPORT std::int32_t GetAdapterSignalQuality(std::int32_t) {
    record("GetAdapterSignalQuality");
    return static_cast<std::int32_t>(value("GetAdapterSignalQuality", 70));
}
KV_EXPORT std::int32_t GetAdapterESSID(std::int32_t, char16_t** text) {
    record("GetAdapterESSID");
    std::u16string t;
    {
        std::lock_guard<std::mutex> hold(stand_in::lock());
        t = stand_in::text();
    }
    auto* copy = static_cast<char16_t*>(std::malloc((t.size() + 1) * sizeof(char16_t)));
    if (!copy) return 0;
    for (std::size_t i = 0; i < t.size(); ++i) copy[i] = t[i];
    copy[t.size()] = 0;
    *text = copy;
    return 1;
}
KV_EXPORT std::uint32_t GetIPAddr() {
    record("GetIPAddr");
    return static_cast<std::uint32_t>(value("GetIPAddr", 0x0100007F));
}
// The MAC address the test set as a number ("GetMACAddr=0x001A2B3C4D5E", the
// first byte highest); without one the module does not know it.
KV_EXPORT std::int32_t GetMACAddr(std::uint8_t* buffer, std::int32_t size) {
    record("GetMACAddr " + std::to_string(size));
    const std::int64_t mac = value("GetMACAddr", -1);
    if (mac < 0 || !buffer || size <= 0) return -1;
    for (std::int32_t i = 0; i < size && i < 6; ++i) buffer[i] = static_cast<std::uint8_t>(mac >> (8 * (5 - i)));
    return 0;
}
// The mask the test set (network order), else 0: not known.
KV_EXPORT std::uint32_t GetSubnetMask(std::uint8_t* buffer, std::int32_t size) {
    bool zeroed = buffer != nullptr;
    for (std::int32_t i = 0; zeroed && i < size; ++i) zeroed = buffer[i] == 0;
    record("GetSubnetMask " + std::to_string(size) + (zeroed ? " zeroed" : " dirty"));
    return static_cast<std::uint32_t>(value("GetSubnetMask", 0));
}
KV_EXPORT std::int32_t PingAddress(std::uint32_t address, std::int32_t, std::int32_t, void*, std::int32_t) {
    record("PingAddress " + std::to_string(address));
    // The module's own wait for an answer: ends on the release or shutdown.
    while (!shut_down && value("PingRelease", 1) == 0) std::this_thread::yield();
    // A reply unless a test says otherwise.
    return static_cast<std::int32_t>(value("PingAddress", 1));
}
