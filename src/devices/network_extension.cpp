/*
 * Serves adapter status, signal quality, ESSID, addresses and pings from the exports of a loaded
 * network module. Initialize leads to bind_network, which starts the module, binds the remaining
 * exports and only then publishes the wrapper; Shutdown and the destructor take it back in the
 * opposite direction. Status and quality go through a small time-based cache in query_caches,
 * while the other queries ask the module on each call. Pings reach the wrapper by a separate
 * pointer guarded by ping_lock, with a count of the calls inside. Bind_device_wrapper_entries
 * routes the device port here and keeps the system's entries as the fallback.
 */
#include "devices/network_extension.h"

#include "platform/clock.h"
#include "session/device_port.h"
#include "session/session_state.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

bool bNetworkFastPoll = false;
CNetworkExtensionInterface* g_pNetworkExtensionInterface = nullptr;

namespace {

constexpr DWORD NETWORK_LOG_MASK = LOG_EXTENSIONS;
constexpr DWORD QUERY_INTERVAL_MS = 500;
constexpr DWORD IDLE_FAST_INTERVAL_MS = 3000;
constexpr DWORD IDLE_INTERVAL_MS = 60000;
// Every this many queries one log line, so a busy poll does not fill the log.
constexpr DWORD QUERY_LOG_EVERY = 600;
// The ESSID buffer: 32 characters and the end.
constexpr std::size_t ESSID_LIMIT = 32;

// One remembered answer. The asked flag tells a query that was never made from one made at tick 0,
// and count serves only to space out the log lines.
struct CachedQuery {
    bool asked = false;
    int value = 0;
    DWORD tick = 0;
    DWORD count = 0;
};
// The module's answers kept between polls and the ESSID text handed out;
// Reset_network_extension_caches puts them back whole.
struct NetworkQueryCaches {
    CachedQuery status;
    CachedQuery quality;
    char essid[ESSID_LIMIT + 1] = {};
};
NetworkQueryCaches query_caches;

// The wrapper pings go to, published apart from g_pNetworkExtensionInterface
// (which only the user-interface thread reads): the ping monitor's thread
// takes it under the lock and counts itself inside, and a wrapper going away
// withdraws it, shuts its module down (which ends a ping waiting in the
// module) and waits until no ping is inside before it is deleted.
std::mutex ping_lock;
std::condition_variable ping_left;
CNetworkExtensionInterface* ping_target = nullptr;
// Guarded by ping_lock. It counts pings in whichever wrapper they entered, so it is one total and
// not a count per wrapper.
int pings_inside = 0;

void publish_ping_target(CNetworkExtensionInterface* target) {
    std::lock_guard<std::mutex> hold(ping_lock);
    ping_target = target;
}

// Clears the pointer only when it still names this wrapper, so that an older wrapper going away
// does not withdraw a newer one already published.
void withdraw_ping_target(CNetworkExtensionInterface* target) {
    std::lock_guard<std::mutex> hold(ping_lock);
    if (ping_target == target) ping_target = nullptr;
}

// The target must be withdrawn first, or new pings could keep the count above zero. The wait
// releases ping_lock while it sleeps, which lets a returning ping count itself out.
void wait_for_pings_to_leave() {
    std::unique_lock<std::mutex> hold(ping_lock);
    ping_left.wait(hold, [] { return pings_inside == 0; });
}

// The current session exists and runs no emulation (nothing connected).
bool session_without_emulation() {
    // The range is tested before the table is indexed, and the table entry before the emulation
    // type is asked for.
    return Current_session >= 0 && Current_session < SESSION_TABLE_SIZE && Session_table[Current_session] &&
           Session_emulation_type(Current_session) == EMULATION_NONE;
}

// Answers from the cache until the interval has passed. At 500 ms, a query made at tick 1000 still
// serves a call at 1400, while a call at 1500 asks again. The unsigned subtraction stays right
// when the tick counter wraps: from 0xFFFFFF00 to 0x100 is 512 ms. The interval is chosen anew on
// each call, so leaving the idle state shortens the wait at once, even for an answer cached while
// idle.
template <typename Ask>
int cached(CachedQuery& cache, bool idle, const char* log_text, Ask ask) {
    const DWORD interval = idle ? (bNetworkFastPoll ? IDLE_FAST_INTERVAL_MS : IDLE_INTERVAL_MS) : QUERY_INTERVAL_MS;
    const DWORD now = GetTickCount();
    if (cache.asked && now - cache.tick < interval) return cache.value;
    // The tick is taken before the module is asked, so the interval runs from the start of the
    // query and not from its answer.
    cache.tick = now;
    cache.asked = true;
    if (++cache.count % QUERY_LOG_EVERY == 0) LogLine(0, NETWORK_LOG_MASK, log_text, cache.count);
    cache.value = ask();
    return cache.value;
}

}  // namespace

CTelnetExtensionInterface* CNetworkExtensionInterface::Create() {
    return new (std::nothrow) CNetworkExtensionInterface();
}

// The order matters: withdrawing stops new pings, Shutdown makes the module end a waiting one, and
// only then can the wait for the count finish. Waiting before Shutdown could last as long as the
// ping does.
CNetworkExtensionInterface::~CNetworkExtensionInterface() {
    withdraw_ping_target(this);
    Shutdown();
    wait_for_pings_to_leave();
    if (g_pNetworkExtensionInterface == this) g_pNetworkExtensionInterface = nullptr;
}

bool CNetworkExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return bind_network();
}

bool CNetworkExtensionInterface::Load(const char16_t* path) { return CTelnetExtensionInterface::Load(path); }

bool CNetworkExtensionInterface::bind_network() {
    if (m_bInitialized) return true;
    // Shutdown is bound before the module is started, because a module that refuses with 0 is
    // still given its shutdown call. m_bInitialized is false at that point, so the destructor does
    // not shut it down a second time.
    m_pfnShutdown = reinterpret_cast<NetShutdownFn>(BindExport("Shutdown"));
    const auto init = reinterpret_cast<NetInitializeFn>(BindExport("Initialize"));
    if (!init) return false;
    if (init() == 0) {
        if (m_pfnShutdown) m_pfnShutdown();
        return false;
    }
    m_pfnGetAdapterStatus = reinterpret_cast<NetGetAdapterStatusFn>(BindExport("GetAdapterStatus"));
    m_pfnGetAdapterSignalQuality =
        reinterpret_cast<NetGetAdapterSignalQualityFn>(BindExport("GetAdapterSignalQuality"));
    m_pfnGetAdapterESSID = reinterpret_cast<NetGetAdapterESSIDFn>(BindExport("GetAdapterESSID"));
    m_pfnGetSubnetMask = reinterpret_cast<NetGetSubnetMaskFn>(BindExport("GetSubnetMask"));
    m_pfnGetIPAddr = reinterpret_cast<NetGetIPAddrFn>(BindExport("GetIPAddr"));
    m_pfnGetMACAddr = reinterpret_cast<NetGetMACAddrFn>(BindExport("GetMACAddr"));
    // Stored before publish_ping_target below, so a ping that finds the wrapper also finds its
    // entry point. The exports bound here may be missing; each query tests its own pointer.
    m_pfnPingAddress.store(reinterpret_cast<NetPingAddressFn>(BindExport("PingAddress")));
    for (std::size_t i = 0; i < sizeof NETWORK_UNUSED_EXPORTS / sizeof NETWORK_UNUSED_EXPORTS[0]; ++i)
        m_pfnUnused[i] = reinterpret_cast<NetUnusedFn>(BindExport(NETWORK_UNUSED_EXPORTS[i]));
    LogLine(0, NETWORK_LOG_MASK, "Network extension loaded");
    m_bInitialized = true;
    g_pNetworkExtensionInterface = this;
    publish_ping_target(this);
    return true;
}

int CNetworkExtensionInterface::GetAdapterStatus() {
    if (!m_pfnGetAdapterStatus) return 0;
    // Slow polling needs a previous answer of 0 as well as a session without emulation. An adapter
    // that last reported anything else is asked at the 500 ms rate.
    const bool idle = query_caches.status.asked && query_caches.status.value == 0 && session_without_emulation();
    return cached(query_caches.status, idle, "GetAdapterStatus %lu", [this] { return m_pfnGetAdapterStatus(0); });
}

int CNetworkExtensionInterface::GetAdapterSignalQuality() {
    if (!m_pfnGetAdapterSignalQuality) return -1;
    return cached(query_caches.quality, session_without_emulation(), "GetAdapterSignalQuality %lu",
                  [this] { return m_pfnGetAdapterSignalQuality(0); });
}

const char* CNetworkExtensionInterface::GetAdapterEssid() {
    if (!m_pfnGetAdapterESSID) return nullptr;
    char16_t* text = nullptr;
    if (!m_pfnGetAdapterESSID(0, &text) || !text) {
        // The module may have set a text although it reported failure, so it is released here too;
        // free does nothing with null.
        std::free(text);
        return nullptr;
    }
    std::size_t n = 0;
    // Stops at 32 characters even when the text has no end before that. Each UTF-16 unit from 0x80
    // up becomes '?', so a surrogate pair gives two of them. The next call overwrites the buffer
    // handed out.
    for (; n < ESSID_LIMIT && text[n]; ++n)
        query_caches.essid[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
    query_caches.essid[n] = 0;
    std::free(text);
    return query_caches.essid;
}

DWORD CNetworkExtensionInterface::GetSubnetMask(BYTE* buffer, int size) {
    return m_pfnGetSubnetMask ? m_pfnGetSubnetMask(buffer, size) : 0;
}

DWORD CNetworkExtensionInterface::GetIPAddr() { return m_pfnGetIPAddr ? m_pfnGetIPAddr() : 0; }

int CNetworkExtensionInterface::GetMACAddr(BYTE* buffer, int size) {
    return m_pfnGetMACAddr ? m_pfnGetMACAddr(buffer, size) : -1;
}

int CNetworkExtensionInterface::PingAddress(DWORD address, int b, int c, void* data, int d) {
    // Loaded once into a local, because Shutdown may store null from the other thread between the
    // test and the call.
    const NetPingAddressFn ping = m_pfnPingAddress.load();
    return ping ? ping(address, b, c, data, d) : -1;
}

int Network_module_ping(DWORD address, int timeout_ms, void* data, int length) {
    CNetworkExtensionInterface* target;
    {
        // Taking the target and counting the ping happen under one hold of the lock. Otherwise the
        // wrapper could be withdrawn and deleted between the two steps. The lock is released for
        // the ping itself, which may block for its whole time-out.
        std::lock_guard<std::mutex> hold(ping_lock);
        target = ping_target;
        if (!target) return -1;
        ++pings_inside;
    }
    const int result = target->PingAddress(address, timeout_ms, 0, data, length);
    {
        std::lock_guard<std::mutex> hold(ping_lock);
        --pings_inside;
    }
    ping_left.notify_all();
    return result;
}

void CNetworkExtensionInterface::Shutdown() {
    if (!m_bInitialized) return;
    // Cleared first, so a second call, such as the destructor's after an explicit Shutdown,
    // returns at once.
    m_bInitialized = false;
    withdraw_ping_target(this);
    m_pfnPingAddress.store(nullptr);
    if (m_pfnShutdown) m_pfnShutdown();
}

const char* NetworkGetEssid() {
    return g_pNetworkExtensionInterface ? g_pNetworkExtensionInterface->GetAdapterEssid() : nullptr;
}

void Reset_network_extension_caches() {
    query_caches = {};
    bNetworkFastPoll = false;
}

namespace {

// The entries as they were before the wrappers were bound: the system's own
// adapter information, used without a network module.
DWORD (*system_ip_address)() = nullptr;
bool (*system_mac_address)(BYTE mac[6]) = nullptr;

}  // namespace

void Bind_device_wrapper_entries(bool bind) {
    DevicePort& p = Devices();
    if (!bind) {
        if (system_ip_address) p.Device_ip_address = system_ip_address;
        if (system_mac_address) p.Device_mac_address = system_mac_address;
        p.NetworkGetEssid = []() -> const char* { return nullptr; };
        p.NetworkAdapterState = [](int*, int*) { return false; };
        system_ip_address = nullptr;
        system_mac_address = nullptr;
        return;
    }
    // Saved only when nothing is saved yet. A second bind would otherwise store the wrapper entry
    // as the system's own, and its fallback would then call itself without end.
    if (!system_ip_address) system_ip_address = p.Device_ip_address;
    if (!system_mac_address) system_mac_address = p.Device_mac_address;
    p.NetworkGetEssid = NetworkGetEssid;
    p.NetworkAdapterState = [](int* status, int* quality) {
        // False means there is no module, and both outputs are left untouched. A null output skips
        // its query, so the module is not asked for a value nobody wants.
        CNetworkExtensionInterface* network = g_pNetworkExtensionInterface;
        if (!network) return false;
        if (status) *status = network->GetAdapterStatus();
        if (quality) *quality = network->GetAdapterSignalQuality();
        return true;
    };
    p.Device_ip_address = []() -> DWORD {
        // An address of 0 from the module means unknown and falls through to the system's entry.
        if (g_pNetworkExtensionInterface && g_pNetworkExtensionInterface->IsInitialized())
            if (const DWORD address = g_pNetworkExtensionInterface->GetIPAddr()) return address;
        return system_ip_address ? system_ip_address() : 0;
    };
    // Any result but 0 from GetMACAddr, including the -1 for a missing entry point, falls back to
    // the system's address.
    p.Device_mac_address = [](BYTE mac[6]) {
        if (g_pNetworkExtensionInterface && g_pNetworkExtensionInterface->IsInitialized() &&
            g_pNetworkExtensionInterface->GetMACAddr(mac, 6) == 0)
            return true;
        return system_mac_address ? system_mac_address(mac) : false;
    };
}
