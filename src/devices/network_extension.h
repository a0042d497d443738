#pragma once
// The wrapper of the network extension module: adapter status and signal
// quality (cached, so the idle loop does not ask the radio on every pass),
// the ESSID, addresses and a ping. Without the module every query answers
// its default and callers use the system's adapter information.
// User-interface thread, except PingAddress (the ping monitor's thread).

#include "devices/network_module.h"
#include "foundation/extension_interface.h"

#include <atomic>

class CNetworkExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 3.
    static CTelnetExtensionInterface* Create();
    // Shuts the module down (once) when it was initialised.
    ~CNetworkExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    int GetAdapterStatus();         // 0 without the entry point
    int GetAdapterSignalQuality();  // -1 without
    // The ESSID (at most 32 characters, narrowed) in the program-wide buffer;
    // null without one.
    const char* GetAdapterEssid();
    DWORD GetSubnetMask(BYTE* buffer, int size);  // 0 without
    DWORD GetIPAddr();
    int GetMACAddr(BYTE* buffer, int size);  // -1 without
    int PingAddress(DWORD address, int b, int c, void* data, int d);  // -1 without
    void Shutdown();
    bool IsInitialized() const { return m_bInitialized; }

private:
    bool bind_network();

    bool m_bInitialized = false;
    NetShutdownFn m_pfnShutdown = nullptr;
    NetGetAdapterStatusFn m_pfnGetAdapterStatus = nullptr;
    NetGetAdapterSignalQualityFn m_pfnGetAdapterSignalQuality = nullptr;
    NetGetAdapterESSIDFn m_pfnGetAdapterESSID = nullptr;
    NetGetSubnetMaskFn m_pfnGetSubnetMask = nullptr;
    NetGetIPAddrFn m_pfnGetIPAddr = nullptr;
    NetGetMACAddrFn m_pfnGetMACAddr = nullptr;
    std::atomic<NetPingAddressFn> m_pfnPingAddress{nullptr};
    NetUnusedFn m_pfnUnused[sizeof NETWORK_UNUSED_EXPORTS / sizeof NETWORK_UNUSED_EXPORTS[0]] = {};
};

// The configuration's fast-poll switch: with no emulation on the session,
// the adapter is asked every 3 s instead of every 60 s.
extern bool bNetworkFastPoll;
// The loaded network extension, null without one.
extern CNetworkExtensionInterface* g_pNetworkExtensionInterface;
// The ESSID of the loaded extension, null without one.
const char* NetworkGetEssid();
// A ping through the loaded network module, from any thread (the ping
// monitor's): -1 when none is loaded or it has no ping. The wrapper a ping is
// inside is not deleted until the ping returned.
int Network_module_ping(DWORD address, int timeout_ms, void* data, int length);
// Binds (or, with false, unbinds) the device port's ESSID, IP-address and
// MAC-address entries to the loaded network module, falling back to the
// system's adapter information without one.
void Bind_device_wrapper_entries(bool bind);
// Tests: the caches and their counters forgotten.
void Reset_network_extension_caches();
