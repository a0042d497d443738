/*
 * Reads the machine's network state and sends single ICMP echo requests. Interface entries from
 * the system are merged by name into one record each, and DHCP lease files are returned as raw
 * text for the caller to parse. IcmpEcho first asks IcmpEchoAvailable which socket type the
 * process may open, and that answer is found once and kept. It then opens a socket of its own for
 * each call and takes only a reply that matches in address, identifier, sequence and payload. IPv4
 * addresses are held in network byte order throughout.
 */
#include "platform/byte_io.h"
#include "platform/net_device.h"

#include "platform/files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {

constexpr std::size_t LEASE_FILE_LIMIT = 64 * 1024;  // a lease file is a few hundred bytes
// Counts the files of all lease folders together, since they share one output list.
constexpr std::size_t LEASE_FILES_MAX = 32;
constexpr std::size_t ICMP_PAYLOAD_MAX = 1472;  // one unfragmented datagram on Ethernet
// The longest single poll, and so about the longest time before a cleared keep_going flag is
// noticed.
constexpr int WAIT_SLICE_MS = 100;

// Finds the record of that name or appends one. The pointer is good only until the next append,
// which may move the list.
NetInterface* entry_for(std::vector<NetInterface>& list, const char* name) {
    for (NetInterface& i : list)
        if (i.name == name) return &i;
    list.push_back(NetInterface{});
    list.back().name = name;
    return &list.back();
}

// A folder that cannot be opened adds nothing, and a file that cannot be read does not count
// towards the limit.
void list_files(const std::string& folder, bool (*wanted)(const char*), std::vector<std::string>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || !wanted(e->d_name)) continue;
        names.push_back(e->d_name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the result, and the choice of files at the
    // limit, repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (out.size() >= LEASE_FILES_MAX) return;
        if (auto text = ReadFileToString(JoinPath(folder, name), LEASE_FILE_LIMIT)) out.push_back(std::move(*text));
    }
}

// The Internet checksum: the one's complement of the sum of big-endian 16-bit words, with carries
// folded back in. The bytes 08 00 00 00 00 01 00 01 add up to 0x0802 and give 0xF7FD. An odd last
// byte counts as the high half of a word.
std::uint16_t checksum(const BYTE* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += Get_u16be(data + i);
    if (length & 1) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

int open_icmp(IcmpEchoPath path) {
    const int type = path == IcmpEchoPath::kDatagram ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Shared by all calls, so that echoes running at the same time carry different numbers; it wraps
// from 65535 to 0.
std::atomic<std::uint16_t> g_sequence{0};

}  // namespace

std::vector<NetInterface> ListNetInterfaces() {
    std::vector<NetInterface> list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return list;
    for (ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_name) continue;
        NetInterface* e = entry_for(list, i->ifa_name);
        // getifaddrs gives one entry for each address, so an interface can come up several times.
        // The flags are joined, and the first IPv4 and hardware addresses are kept.
        e->up = e->up || (i->ifa_flags & IFF_UP);
        e->loopback = e->loopback || (i->ifa_flags & IFF_LOOPBACK);
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET && !e->has_ipv4) {
            e->has_ipv4 = true;
            e->address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if (i->ifa_netmask) e->netmask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        } else if (i->ifa_addr->sa_family == AF_PACKET && !e->has_mac) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            // Only 6-byte hardware addresses fit the record; others leave has_mac false.
            if (link->sll_halen == 6) {
                std::memcpy(e->mac, link->sll_addr, 6);
                e->has_mac = true;
            }
        }
    }
    ::freeifaddrs(all);
    return list;
}

// inet_aton also takes short forms: "127.1" is 127.0.0.1. On failure `*address` is left as it was.
bool ParseIPv4Numeric(const std::string& text, std::uint32_t* address) {
    in_addr a{};
    if (::inet_aton(text.c_str(), &a) == 0) return false;
    *address = a.s_addr;
    return true;
}

namespace {
// Put directly in front of the absolute folder paths, without a separator; empty means the real
// ones.
std::string g_lease_root;
}  // namespace

void SetDhcpLeaseRoot(const std::string& root) { g_lease_root = root; }

std::vector<std::string> ReadDhcpLeaseFiles() {
    std::vector<std::string> out;
    // systemd-networkd: one file per interface index.
    list_files(g_lease_root + "/run/systemd/netif/leases", [](const char*) { return true; }, out);
    auto dhclient = [](const char* name) {
        const std::size_t n = std::strlen(name);
        // Accepts "dhclient.leases"; a file called just "leases" is too short.
        return n > 6 && std::strcmp(name + n - 6, "leases") == 0;
    };
    for (const char* folder : {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager"})
        list_files(g_lease_root + folder, dhclient, out);
    return out;
}

IcmpEchoPath IcmpEchoAvailable() {
    static std::once_flag once;
    static IcmpEchoPath path = IcmpEchoPath::kNone;
    std::call_once(once, [] {
        // The datagram type is tried first, and a raw socket only when that cannot be opened.
        for (IcmpEchoPath p : {IcmpEchoPath::kDatagram, IcmpEchoPath::kRaw}) {
            const int fd = open_icmp(p);
            if (fd < 0) continue;
            ::close(fd);
            path = p;
            return;
        }
    });
    return path;
}

// Returns 1 for a matching reply, 0 when none came or the target is unreachable, and -1 when the
// request could not be made. *round_trip_ms is written only with 1.
int IcmpEcho(std::uint32_t address, const void* data, std::size_t length, int timeout_ms, DWORD* round_trip_ms,
             const std::atomic<bool>* keep_going) {
    const IcmpEchoPath path = IcmpEchoAvailable();
    if (path == IcmpEchoPath::kNone) return -1;
    length = std::min(length, ICMP_PAYLOAD_MAX);
    const int fd = open_icmp(path);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // A datagram socket's identifier is its local port, which the system
    // chooses (and checks on replies); a raw socket gets one of ours.
    std::uint16_t ident = static_cast<std::uint16_t>(::getpid());
    if (path == IcmpEchoPath::kDatagram) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t size = sizeof local;
        // Binding to port 0 makes the system choose the identifier now, so that it is known before
        // the reply is compared.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            ::close(fd);
            return -1;
        }
        ident = ntohs(local.sin_port);
    }
    const std::uint16_t sequence = ++g_sequence;
    std::vector<BYTE> packet(8 + length);
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<BYTE>(ident >> 8);
    packet[5] = static_cast<BYTE>(ident);
    packet[6] = static_cast<BYTE>(sequence >> 8);
    packet[7] = static_cast<BYTE>(sequence);
    if (length) std::memcpy(packet.data() + 8, data, length);
    // Must come after all other bytes are set and while bytes 2 and 3 are still 0, as the sum
    // covers the whole packet.
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<BYTE>(sum >> 8);
    packet[3] = static_cast<BYTE>(sum);
    const std::uint64_t start = now_ms();
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return (error == ENETUNREACH || error == EHOSTUNREACH) ? 0 : -1;
    }
    // Room for the longest IP header, 60 bytes, with the ICMP header and the largest payload: 60 +
    // 8 + 1472 = 1540.
    BYTE reply[2048];
    int result = 0;
    for (;;) {
        const std::uint64_t elapsed = now_ms() - start;
        if (elapsed >= static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms)) break;
        if (keep_going && !keep_going->load()) break;
        pollfd p{fd, POLLIN, 0};
        // With a time-out of 250 and 180 ms gone this waits 70 ms, not 100, so the last slice ends
        // at the deadline.
        const int wait = static_cast<int>(std::min<std::uint64_t>(WAIT_SLICE_MS, timeout_ms - elapsed));
        if (::poll(&p, 1, wait) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;  // an ICMP error for our request: unreachable
        }
        if (from.sin_addr.s_addr != address) continue;
        std::size_t offset = 0;
        if (path == IcmpEchoPath::kRaw) {
            // A raw socket sees every ICMP message, IP header included.
            if (n < 20) continue;
            // The low four bits give the IP header length in 32-bit words: 5 means 20 bytes.
            offset = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
        }
        if (static_cast<std::size_t>(n) < offset + 8) continue;
        const BYTE* icmp = reply + offset;
        const std::size_t icmp_length = static_cast<std::size_t>(n) - offset;
        if (icmp[0] != ICMP_ECHOREPLY) continue;
        // Replies to other processes or to earlier echoes are passed over, and the wait goes on.
        if (Get_u16be(icmp + 4) != ident || Get_u16be(icmp + 6) != sequence) continue;
        if (icmp_length != 8 + length || (length && std::memcmp(icmp + 8, data, length) != 0)) continue;
        if (round_trip_ms) *round_trip_ms = static_cast<DWORD>(now_ms() - start);
        result = 1;
        break;
    }
    ::close(fd);
    return result;
}
