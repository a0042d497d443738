// The device-level network services in Linux form: no socket library to
// start, so "starting the network" is the flag and the ping monitor thread;
// addresses come from getifaddrs, the DHCP server from the DHCP client's
// lease files, and pings from an ICMP datagram or raw socket.
#include "connection/network_services.h"

#include "connection/network_log.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/net_device.h"
#include "platform/socket.h"
#include "platform/text_kit.h"
#include "session/session_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr DWORD NET_LOG_MASK = 0x100020;
constexpr DWORD NO_ADDRESS = 0xFFFFFFFF;
// A lookup that fails for a passing reason is repeated until this much time has gone by since the
// first attempt.
constexpr std::uint64_t RESOLVE_WINDOW_MS = 3000;
constexpr int RESOLVE_RETRY_MS = 500;
constexpr int RESOLVE_ATTEMPTS_MAX = 7;  // 3000 / 500 + 1, also when the clock stands still
// A timed wait of the monitor ends early just for a stop, not for new settings. This cap therefore
// bounds how long a changed host or interval goes unnoticed between two pings.
constexpr DWORD PING_SLEEP_MAX_MS = 5000;
constexpr DWORD PING_IDLE_NO_HOST_MS = 5000;
constexpr DWORD PING_IDLE_NO_SESSION_MS = 1000;
constexpr DWORD PING_RESOLVE_RETRY_MS = 1000;
constexpr const char* DEFAULT_PING_DATA = "aBcDeFgHiJkLmNoPqRsTuVwXyZ";

// The ping monitor's view of the configuration, copied on the user-interface
// thread so the monitor never reads the live configuration.
struct PingSettings {
    // Holds 50 characters and a NUL; a longer configured name is cut to that.
    char host[51] = {};
    std::uint16_t interval_up_s = 10;
    std::uint16_t interval_down_s = 5;
    std::uint8_t ok_threshold = 2;
    std::uint8_t fail_threshold = 2;
    bool no_session = true;
};

// What one step leaves for the next. No lock guards it, so the steps must not run on two threads
// at once.
struct PingMonitor {
    char host[51] = {};  // the name `address` was resolved from
    // 0 means not resolved; the next step that has something to ping looks the host up again.
    DWORD address = 0;
    int successes = 0;
    int failures = 0;
    // Tells "never pinged" from a ping at tick 0, so the first ping does not wait out an interval.
    bool pinged = false;
    std::uint64_t last_ping = 0;
};

std::atomic<bool> g_started{false};
// 1 while the host counts as reachable, 0 after enough failed pings in a row. It starts at 1, so
// without a ping host the network counts as up.
std::atomic<int> g_ping_state{1};
// The last result of Monitor_wireless_association, kept so that the next call can tell a change
// from a lasting state.
std::atomic<int> g_association_state{1};
// Quality reports below the threshold go to the network log at most this often.
constexpr DWORD QUALITY_REPORT_INTERVAL_MS = 5000;
DWORD g_last_quality_report = 0;
bool g_quality_reported = false;
std::atomic<bool> g_icmp_refusal_logged{false};

// Guards ping_settings, which Publish_ping_settings writes and the monitor copies.
std::mutex g_settings_lock;
PingSettings ping_settings;
// Counts the changes of what decides whether there is anything to ping (the
// host, and whether a session exists), so the monitor can sleep until one.
std::atomic<std::uint64_t> g_settings_changes{0};
// Set by a step that found nothing to ping.
std::atomic<bool> g_nothing_to_ping{false};
PingMonitor ping_monitor;  // ping monitor thread (or a test driving the steps)

// The thread and its wake-up; its destructor ends a monitor left running at
// process exit so a joinable thread is never destroyed.
struct MonitorThread {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    ~MonitorThread() { stop(); }
    // Can be called again or without a running monitor. It blocks until the thread has ended, so
    // the caller must not hold `lock`.
    void stop() {
        g_started = false;
        {
            // The empty locked block matters: the monitor tests the flag and goes to sleep under
            // this lock. Once the lock has been had here, the monitor either sleeps and gets the
            // notification or will still see the cleared flag. Without it the wake-up could fall
            // between test and sleep, and the join would hang.
            std::lock_guard<std::mutex> guard(lock);
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};
MonitorThread monitor_thread;

// Counts the addresses read from the adapters, to thin out their log lines.
std::uint64_t g_mac_successes = 0;
char g_mac_text[13] = {};

// Returns a copy, so a step works with one consistent set of values and holds no lock while it
// resolves or pings.
PingSettings settings_snapshot() {
    std::lock_guard<std::mutex> guard(g_settings_lock);
    return ping_settings;
}

bool is_ppp(const std::string& name) { return Starts_no_case(name.c_str(), "ppp"); }

// The interface the device's address and mask come from.
bool primary_interface(NetInterface* out) {
    // The first match in list order wins: up, not loopback, with an IPv4 address and not a PPP
    // link.
    for (const NetInterface& i : ListNetInterfaces()) {
        if (!i.up || i.loopback || !i.has_ipv4 || is_ppp(i.name)) continue;
        *out = i;
        return true;
    }
    return false;
}

DWORD host_order(DWORD network) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&network);
    return Get_u32be(b);
}

// One attempt without a retry loop, because the monitor comes back after PING_RESOLVE_RETRY_MS
// anyway. A text that starts with a digit but is no numeric address is still looked up as a name.
DWORD resolve_once(const char* host) {
    std::uint32_t address = 0;
    if (host[0] >= '0' && host[0] <= '9' && ParseIPv4Numeric(host, &address)) return address;
    int error = 0;
    if (ResolveIPv4(host, &address, &error)) return address;
    return NO_ADDRESS;
}

void ping_thread_main() {
    while (g_started) {
        // Must be read before the step. If the settings change while the step runs, the count
        // already differs from `seen` and the wait below ends at once instead of missing the
        // change.
        const std::uint64_t seen = g_settings_changes.load();
        const DWORD wait = Ping_monitor_step();
        // Taken after the step, so a slow lookup or ping does not block Publish_ping_settings or
        // stop(), which need the same lock.
        std::unique_lock<std::mutex> guard(monitor_thread.lock);
        // With no host, or no session while the network counts as
        // reachable, a look on the period would find the same until the
        // settings change: the monitor sleeps until they do.
        if (g_nothing_to_ping.load())
            monitor_thread.wake.wait(guard, [&] { return !g_started || g_settings_changes.load() != seen; });
        else
            monitor_thread.wake.wait_for(guard, std::chrono::milliseconds(wait), [] { return !g_started; });
    }
}

void announce_association() {
    const char* essid = Network_module_hooks().essid ? Network_module_hooks().essid() : nullptr;
    if (essid && *essid) {
        char line[96];
        // The name is cut to 32 bytes; with the fixed text, line end and NUL that makes at most 73
        // bytes, within the 96 of the buffer.
        std::snprintf(line, sizeof line, "Wireless Network Associated to ESSID: %.32s\r\n", essid);
        if (Netlog_is_enabled()) Netlog_write(line, true);
        LogLine(2, NET_LOG_MASK, "Wireless association to: %.32s", essid);
        return;
    }
    if (Netlog_is_enabled()) Netlog_write("Wireless Network Connected\r\n", true);
    LogLine(2, NET_LOG_MASK, "Wireless association gained");
}

}  // namespace

int Winsock_startup() {
    // A second call while the monitor runs changes nothing and still reports success.
    if (g_started) return 1;
    // Comes before the thread starts, so that the first step already finds the configured host.
    Publish_ping_settings();
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (monitor_thread.thread.joinable()) monitor_thread.thread.join();
    // Must be set before the thread is created, since its loop ends as soon as it finds the flag
    // false.
    g_started = true;
    monitor_thread.thread = std::thread(ping_thread_main);
    return 1;
}

void Winsock_cleanup() { monitor_thread.stop(); }

bool Is_network_started() { return g_started; }

DWORD Resolve_host_address(const char* host) {
    if (!host || !*host) {
        SocketSetLastError(WSAHOST_NOT_FOUND);
        return NO_ADDRESS;
    }
    std::uint32_t address = 0;
    // inet_aton tells 255.255.255.255 from a failure, which inet_addr cannot.
    if (host[0] >= '0' && host[0] <= '9' && ParseIPv4Numeric(host, &address)) return address;
    const std::uint64_t start = GetTickCount64();
    int error = WSAHOST_NOT_FOUND;
    const NameLookupFunction lookup = Network_probe_hooks().Lookup;
    for (int attempt = 0; attempt < RESOLVE_ATTEMPTS_MAX; ++attempt) {
        if (lookup(host, &address, &error)) return address;
        // These two errors are final answers about the name; others may pass and are tried again.
        if (error == WSAHOST_NOT_FOUND || error == WSANO_DATA) break;
        // With lookups that fail at once, attempts fall at about 0, 500 and so on up to 3000 ms.
        // The seventh finds the window used up and ends without another sleep.
        if (GetTickCount64() - start >= RESOLVE_WINDOW_MS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(RESOLVE_RETRY_MS));
    }
    SocketSetLastError(error);
    return NO_ADDRESS;
}

namespace {
// What the module's subnet-mask entry is given to work in.
constexpr int MODULE_MASK_BUFFER_SIZE = 400;
}  // namespace

// Tries the module, then the interfaces, then the device's own name. Failure is 0 here, not
// NO_ADDRESS, and a source that answers 0 is passed over for the next.
DWORD Get_ip_address() {
    if (Network_module_hooks().ip_address)
        if (const DWORD address = Network_module_hooks().ip_address()) {
            LogLine(2, NET_LOG_MASK, "IP from EXT: %08lx", static_cast<unsigned long>(host_order(address)));
            return address;
        }
    NetInterface i;
    if (primary_interface(&i) && i.address != 0) {
        LogLine(2, NET_LOG_MASK, "IP from IPH: %08lx", static_cast<unsigned long>(host_order(i.address)));
        return i.address;
    }
    // No interface reports one: the address the device's own name resolves to.
    char name[256] = {};
    // The last byte of the zeroed buffer is withheld, so a name that gets cut still ends with a
    // NUL.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        std::uint32_t address = 0;
        int error = 0;
        const NameLookupFunction lookup = Network_probe_hooks().Lookup;
        if (lookup(name, &address, &error) && address != 0) {
            LogLine(2, NET_LOG_MASK, "IP from GHN: %08lx", static_cast<unsigned long>(host_order(address)));
            return address;
        }
    }
    LogLine(2, NET_LOG_MASK, "IP not found");
    return 0;
}

DWORD Get_subnet_mask() {
    if (Network_module_hooks().subnet_mask) {
        BYTE buffer[MODULE_MASK_BUFFER_SIZE] = {};
        if (const DWORD mask = Network_module_hooks().subnet_mask(buffer, sizeof buffer)) return mask;
    }
    NetInterface i;
    // Uses the same interface choice as Get_ip_address, so address and mask belong together when
    // both come from the interfaces.
    return primary_interface(&i) ? i.netmask : 0;
}

// Takes the text of one lease file in either of two formats. It returns the server of the last
// usable line, or NO_ADDRESS when there is none.
DWORD Parse_dhcp_lease_server(std::string_view text) {
    DWORD found = NO_ADDRESS;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Moved on before the line is examined, so that each `continue` below goes to the next
        // line instead of looping on this one.
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::string_view value;
        static constexpr std::string_view kNetworkd = "SERVER_ADDRESS=";
        static constexpr std::string_view kDhclient = "option dhcp-server-identifier ";
        if (line.substr(0, kNetworkd.size()) == kNetworkd) {
            value = line.substr(kNetworkd.size());
        } else if (line.substr(0, kDhclient.size()) == kDhclient) {
            value = line.substr(kDhclient.size());
            const std::size_t semicolon = value.find(';');
            if (semicolon == std::string_view::npos) continue;
            value = value.substr(0, semicolon);
        } else {
            continue;
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
        // A server text that begins with 0 names no server.
        if (value.empty() || value.size() > 15 || value.front() == '0') continue;
        std::uint32_t address = 0;
        if (ParseIPv4Address(std::string(value), &address)) found = address;  // the latest lease wins
    }
    return found;
}

DWORD Get_dhcp_server_address() {
    // Between files the first one that names a server wins, whereas within a file the last entry
    // does.
    for (const std::string& lease : ReadDhcpLeaseFiles()) {
        const DWORD server = Parse_dhcp_lease_server(lease);
        if (server != NO_ADDRESS) return server;
    }
    return NO_ADDRESS;
}

// Returns 0 with the address in `buffer`, or -1. The module is asked first, then the adapters in
// list order.
int Get_mac_address(BYTE* buffer, int length) {
    if (!buffer || length <= 0) return -1;
    if (Network_module_hooks().mac_address && Network_module_hooks().mac_address(buffer, length) == 0) {
        // The log line reads six bytes, which a shorter buffer does not have.
        if (length == 6)
            LogLine(0, NET_LOG_MASK, "MAC from ext: %02X:%02X:%02X:%02X:%02X:%02X", buffer[0], buffer[1], buffer[2],
                    buffer[3], buffer[4], buffer[5]);
        return 0;
    }
    const std::vector<NetInterface> list = ListNetInterfaces();
    if (list.empty()) {
        LogLine(2, NET_LOG_MASK, "No adapters found");
        return -1;
    }
    for (const NetInterface& i : list) {
        if (!i.up || i.loopback || !i.has_mac || is_ppp(i.name)) continue;
        static constexpr BYTE zero[6] = {};
        // Skips adapters with a placeholder address: all zeros, or a first byte of FF as in the
        // broadcast address.
        if (std::memcmp(i.mac, zero, 6) == 0 || i.mac[0] == 0xFF) continue;
        // A shorter buffer gets the leading bytes; in a longer one the bytes after the sixth are
        // left as they were.
        std::memcpy(buffer, i.mac, static_cast<std::size_t>(std::min(length, 6)));
        // Logs the 1st, 1025th, 2049th success and so on. The increment stands first in the
        // condition, so lookups with another length count too.
        if (g_mac_successes++ % 1024 == 0 && length == 6)
            LogLine(0, NET_LOG_MASK, "MAC from IPH: %02X:%02X:%02X:%02X:%02X:%02X", i.mac[0], i.mac[1], i.mac[2],
                    i.mac[3], i.mac[4], i.mac[5]);
        return 0;
    }
    // The other sources the lookup once fell back to (a management
    // information base, a session-service adapter status) have no
    // counterpart here.
    LogLine(2, NET_LOG_MASK, "Cannot find MAC address");
    return -1;
}

// The result points to one shared buffer, which the next call overwrites: copy it to keep it, and
// do not call from two threads at once. A null address gives an empty text.
const char* Format_mac_address(const BYTE* mac) {
    if (!mac) {
        g_mac_text[0] = 0;
        return g_mac_text;
    }
    std::snprintf(g_mac_text, sizeof g_mac_text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return g_mac_text;
}

NetworkModuleHooks& Network_module_hooks() { return Seam_table<NetworkModuleHooks>(); }

// Returns 1 for a reply, 0 for none and a negative value when no ping could be made, which callers
// must not take for an unreachable host.
int Ping_host(int length, const void* data, DWORD* round_trip_ms, DWORD address, DWORD timeout_ms) {
    // Loaded once, so the pointer tested is the pointer called even if the hook is replaced
    // meanwhile.
    if (const auto module_ping = Network_module_hooks().ping.load()) {
        // The module decides when it answers; it reports no round trip.
        const int result = module_ping(address, timeout_ms, data, length);
        // A negative answer from the module means it did not decide; the device's own ping below
        // is used then.
        if (result >= 0) {
            if (round_trip_ms) *round_trip_ms = 0;
            return result > 0 ? 1 : 0;
        }
    }
    if (!data || length <= 0) {
        data = DEFAULT_PING_DATA;
        length = static_cast<int>(std::strlen(DEFAULT_PING_DATA));
    }
    if (IcmpEchoAvailable() == IcmpEchoPath::kNone) {
        // Never a false "not reachable": the caller keeps its state.
        if (!g_icmp_refusal_logged.exchange(true))
            LogLine(3, NET_LOG_MASK,
                    "Ping not possible: no ICMP datagram socket (allow this group in net.ipv4.ping_group_range) "
                    "and no raw socket.");
        return -1;
    }
    // A larger value, such as 0xFFFFFFFF for no limit, would turn negative as an int.
    const int timeout = static_cast<int>(std::min<DWORD>(timeout_ms, 0x7FFFFFFF));
    // The monitor's pings end early when the network is stopped.
    return IcmpEcho(address, data, static_cast<std::size_t>(length), timeout, round_trip_ms,
                    g_started ? &g_started : nullptr);
}

int Ping_state() { return g_ping_state; }

void Publish_ping_settings() {
    PingSettings s;
    if (pConfig) {
        // Copies 50 bytes into the zeroed array, so the last byte stays as the terminating NUL.
        std::memcpy(s.host, pConfig->PingHost, sizeof s.host - 1);
        s.interval_up_s = pConfig->PingIntervalUp;
        s.interval_down_s = pConfig->PingIntervalDown;
        s.ok_threshold = pConfig->PingOkThreshold;
        s.fail_threshold = pConfig->PingFailThreshold;
    } else {
        s.host[0] = 0;
    }
    const SessionRecord* session =
        Current_session >= 0 && Current_session < SESSION_TABLE_SIZE ? Session_table[Current_session] : nullptr;
    // A session record without an emulation counts as no session.
    s.no_session = !session || session->emulation_type == EMULATION_NONE;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(g_settings_lock);
        // Just the host and the session's existence can end the untimed sleep. Changed intervals
        // and thresholds are stored as well, but wait for the monitor's next step.
        changed = std::strcmp(ping_settings.host, s.host) != 0 || ping_settings.no_session != s.no_session;
        ping_settings = s;
    }
    if (!changed) return;
    {
        // Under the thread's lock, so a monitor about to sleep sees the count.
        std::lock_guard<std::mutex> guard(monitor_thread.lock);
        ++g_settings_changes;
    }
    monitor_thread.wake.notify_all();
}

NetworkProbeHooks& Network_probe_hooks() { return Seam_table<NetworkProbeHooks>(); }

// One turn of the monitor: finds out whether a ping is due, sends it and updates the state. It
// returns the milliseconds to wait before the next turn.
DWORD Ping_monitor_step() {
    const PingSettings s = settings_snapshot();
    PingMonitor& m = ping_monitor;
    g_nothing_to_ping = false;
    if (!s.host[0]) {
        // Without a host nothing could ever bring the state back from 0, so removing the host
        // makes the network count as reachable again.
        g_ping_state = 1;
        m = PingMonitor{};
        g_nothing_to_ping = true;
        return PING_IDLE_NO_HOST_MS;
    }
    // The pause applies just while the network counts as reachable. In state 0 the pings go on
    // without a session, as otherwise the recovery would never be noticed.
    if (g_ping_state == 1 && s.no_session) {
        m.successes = m.failures = 0;
        // Forces a fresh lookup when a session returns, since the host's address may have changed
        // by then.
        m.address = 0;
        g_nothing_to_ping = true;
        return PING_IDLE_NO_SESSION_MS;
    }
    if (m.address == 0 || std::strcmp(m.host, s.host) != 0) {
        const DWORD address = resolve_once(s.host);
        // A failed lookup is no failed ping: the counts and the state stay as they are, and the
        // next step tries again.
        if (address == 0 || address == NO_ADDRESS) {
            m.address = 0;
            return PING_RESOLVE_RETRY_MS;
        }
        m.address = address;
        std::memcpy(m.host, s.host, sizeof m.host);
    }
    // An interval of 0 would ping without pause.
    const std::uint64_t interval_ms =
        static_cast<std::uint64_t>(std::max<int>(1, g_ping_state ? s.interval_up_s : s.interval_down_s)) * 1000;
    const std::uint64_t now = GetTickCount64();
    // With an interval of 10 s and 3 s gone, 7000 ms remain; the cap makes that a wait of 5000,
    // and the next step returns the last 2000.
    if (m.pinged && now - m.last_ping < interval_ms)
        return static_cast<DWORD>(std::min<std::uint64_t>(PING_SLEEP_MAX_MS, interval_ms - (now - m.last_ping)));
    m.pinged = true;
    // Taken before the ping, so intervals run from start to start. The timeout equals the
    // interval, so after a ping that used it up the next is due at once.
    m.last_ping = now;
    const PingFunction ping = Network_probe_hooks().Ping.load();
    DWORD round_trip = 0;
    // Ping_host replaces the null data and zero length with its default text.
    const int result = ping(0, nullptr, &round_trip, m.address, static_cast<DWORD>(interval_ms));
    if (result > 0) {
        LogLine(0, NET_LOG_MASK, "Ping was successful.");
        m.failures = 0;
        // With a threshold of 2 in state 0, the first reply makes the count 1 and changes nothing,
        // the second switches to 1. A failed ping in between starts the count again. A threshold
        // of 0 acts like 1.
        if (++m.successes >= s.ok_threshold) {
            if (g_ping_state == 0)
                LogLine(2, NET_LOG_MASK, "%d successful ping(s).  Switching to connected state.", m.successes);
            g_ping_state = 1;
        }
    } else if (result == 0) {
        LogLine(0, NET_LOG_MASK, "Ping was not successful.");
        m.successes = 0;
        if (++m.failures >= s.fail_threshold) {
            if (g_ping_state == 1)
                LogLine(2, NET_LOG_MASK, "%d failed ping(s).  Switching to not connected state.", m.failures);
            g_ping_state = 0;
        }
    }
    // The next step follows at once and works out the wait from last_ping. A negative result also
    // ends here, with counts and state untouched.
    return 0;
}

bool Network_check_polls() {
    if (Network_module_hooks().present && Network_module_hooks().present()) return true;
    // The live configuration is looked at too, so a host that is configured but not yet published
    // already counts.
    return settings_snapshot().host[0] != 0 || (pConfig && pConfig->PingHost[0] != 0);
}

// Returns 1 when the adapter is associated, the signal is good enough and the pings do not say
// otherwise, else 0. Gain and loss are reported on the change alone, by comparison with the
// previous call's result.
int Monitor_wireless_association(int quality_threshold) {
    // Without a network module the adapter counts as associated.
    int quality = -1;
    bool ok = true;
    if (Network_module_hooks().present && Network_module_hooks().present() && Network_module_hooks().adapter_status) {
        if (Network_module_hooks().adapter_status() != 0) ok = false;
        else if (quality_threshold != 0 && Network_module_hooks().signal_quality) {
            // Read just when a threshold is set; otherwise `quality` stays -1, which keeps the
            // low-quality report below from applying.
            quality = Network_module_hooks().signal_quality();
            ok = quality >= quality_threshold;
        }
    }
    const int was = g_association_state;
    int result = 0;
    if (ok && g_ping_state == 1) {
        if (!was) announce_association();
        result = 1;
    }
    if (result == 0) {
        if (quality >= 0 && quality < quality_threshold) {
            const DWORD now = GetTickCount();
            // The flag lets the first report through whatever the tick count is. The unsigned
            // difference stays right when the 32-bit tick count wraps around.
            if (!g_quality_reported || now - g_last_quality_report >= QUALITY_REPORT_INTERVAL_MS) {
                g_quality_reported = true;
                g_last_quality_report = now;
                char line[96];
                std::snprintf(line, sizeof line, "Wireless Network Quality %u Below Threshold %u\r\n",
                              static_cast<unsigned>(quality), static_cast<unsigned>(quality_threshold));
                if (Netlog_is_enabled()) Netlog_write(line, true);
                if (was)
                    LogLine(0, NET_LOG_MASK, "Wireless Quaility %u below %u", static_cast<unsigned>(quality),
                            static_cast<unsigned>(quality_threshold));
            }
        } else if (was && ok) {
            // The adapter itself is fine here, so it was the ping state that made the result 0.
            LogLine(2, NET_LOG_MASK, "Wireless connection lost (Pinging failed)");
            if (Netlog_is_enabled()) Netlog_write("Wireless Network Connection Ping Failure\r\n", true);
        } else if (was) {
            LogLine(2, NET_LOG_MASK, "Wireless association lost");
            if (Netlog_is_enabled()) Netlog_write("Wireless Network Association Lost\r\n", true);
        }
    }
    g_association_state = result;
    return result;
}

void Reset_network_services() {
    // Comes first: the monitor thread uses ping_monitor without a lock, so it must have ended
    // before that is cleared.
    monitor_thread.stop();
    g_ping_state = 1;
    g_association_state = 1;
    Network_module_hooks() = {};
    g_quality_reported = false;
    g_last_quality_report = 0;
    Network_probe_hooks() = {};
    ping_monitor = PingMonitor{};
    g_mac_successes = 0;
    std::lock_guard<std::mutex> guard(g_settings_lock);
    ping_settings = PingSettings{};
}
