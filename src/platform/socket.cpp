// POSIX socket wrappers with Winsock error numbering. Used only by the
// connection layer, on the user-interface thread and the ping thread.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One value per thread, so a failure on the ping thread cannot overwrite the error that the
// user-interface thread is about to read.
thread_local int last_error = 0;

// Must directly follow the failed call, before anything else can change errno. The -1 serves as
// both SOCKET_ERROR and INVALID_SOCKET, so callers can return it as it is.
int fail_with_errno() {
    last_error = MapErrnoToWinsock(errno);
    return -1;
}

// The address is already in network order and is stored untouched; only the port is converted.
// Swapping the address here too would reverse its bytes on a little-endian machine.
sockaddr_in make_address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

// Reads the text the kernel publishes for the interface and needs six hexadecimal parts. An
// address of all zeros counts as none: the result is false, although `mac` has then been filled
// with zeros.
bool read_mac_from_sysfs(const std::string& name, BYTE mac[6]) {
    // Interface names come from the kernel, but keep the path to one level.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    std::ifstream in("/sys/class/net/" + name + "/address");
    std::string text;
    if (!std::getline(in, text)) return false;
    // sscanf's %x stores a whole unsigned int, so the parts go through this array; scanning
    // straight into the BYTE array would write past its elements.
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    bool all_zero = true;
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<BYTE>(v[i]);
        if (v[i]) all_zero = false;
    }
    return !all_zero;
}

}  // namespace

// Several errnos may share one number, so the mapping cannot be reversed: EBADF and ENOTSOCK both
// give WSAENOTSOCK. EWOULDBLOCK has no case of its own because on Linux it equals EAGAIN, and a
// duplicate case would not compile. An unlisted one such as EIO (5) becomes 10005.
int MapErrnoToWinsock(int error) {
    switch (error) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAENOTSOCK;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: return WSAECONNRESET;
        // A send on a connection that can no longer be written gives EPIPE, since MSG_NOSIGNAL
        // holds back the signal; callers see it as a shut-down socket.
        case EPIPE: return WSAESHUTDOWN;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return 10000 + error;
    }
}

int SocketLastError() { return last_error; }
void SocketSetLastError(int winsock_error) { last_error = winsock_error; }

// The socket starts out blocking; SocketSetNonBlocking changes that. SOCK_CLOEXEC sets
// close-on-exec in the same step, so a program started from another thread cannot inherit the
// descriptor in between.
SOCKET SocketCreateStream() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? fail_with_errno() : s;
}

SOCKET SocketCreateDatagram() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? fail_with_errno() : s;
}

bool SocketBind(SOCKET s, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in sa = make_address(address, port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    fail_with_errno();
    return false;
}

bool SocketSetNonBlocking(SOCKET s, bool on) {
    // The present flags are read first and only O_NONBLOCK is changed, as F_SETFL replaces the
    // whole set.
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0) {
        fail_with_errno();
        return false;
    }
    return true;
}

namespace {
bool set_int_option(SOCKET s, int level, int name, int value) {
    if (::setsockopt(s, level, name, &value, sizeof value) == 0) return true;
    fail_with_errno();
    return false;
}
}  // namespace

bool SocketSetKeepAlive(SOCKET s, bool on) { return set_int_option(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }
bool SocketSetReuseAddress(SOCKET s, bool on) { return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

// A non-blocking connect under way ends as EINPROGRESS, which the mapping turns into
// WSAEWOULDBLOCK (10035), the result callers wait on.
int SocketConnect(SOCKET s, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in sa = make_address(address, port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
    return fail_with_errno();
}

// Returns the error itself, not -1, and leaves the thread's last error alone. Reading SO_ERROR
// clears it, so keep the first answer: a refused connect gives 10061 once, and a second call finds
// no error and no peer and reports WSAEWOULDBLOCK.
int SocketPendingError(SOCKET s) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return MapErrnoToWinsock(errno);
    if (error == 0) {
        // SO_ERROR is also 0 while the connect is still under way; only a
        // connected socket has a peer.
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &plen) < 0)
            return errno == ENOTCONN ? WSAEWOULDBLOCK : MapErrnoToWinsock(errno);
    }
    return MapErrnoToWinsock(error);
}

// On a non-blocking socket the count may be less than `length`; the caller has to send the rest.
int SocketSend(SOCKET s, const void* data, std::size_t length) {
    const ssize_t n = ::send(s, data, length, MSG_NOSIGNAL);
    return n < 0 ? fail_with_errno() : static_cast<int>(n);
}

int SocketRecv(SOCKET s, void* buffer, std::size_t size) {
    ssize_t n;
    // A signal that interrupts the read is not passed on as an error; the read is simply repeated.
    // A result of 0 leaves the loop and is returned as the end of the stream, with no error
    // recorded.
    do n = ::recv(s, buffer, size, 0);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail_with_errno() : static_cast<int>(n);
}

int SocketSendTo(SOCKET s, const void* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in sa = make_address(address, port);
    const ssize_t n = ::sendto(s, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n < 0 ? fail_with_errno() : static_cast<int>(n);
}

bool SocketListen(SOCKET s, int backlog) {
    if (::listen(s, backlog) == 0) return true;
    fail_with_errno();
    return false;
}

// On Linux the new socket does not inherit the listener's non-blocking mode, so a caller that
// needs it must set it on the returned socket.
SOCKET SocketAccept(SOCKET s, std::uint32_t* peer_address, std::uint16_t* peer_port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int c = ::accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (c < 0) return fail_with_errno();
    if (peer_address) *peer_address = sa.sin_addr.s_addr;
    if (peer_port) *peer_port = ntohs(sa.sin_port);
    return c;
}

// After a bind to port 0 this gives the port the kernel picked. A failure returns 0 and records no
// error.
std::uint16_t SocketLocalPort(SOCKET s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
    return ntohs(sa.sin_port);
}

// The peer reads the end of the stream after the data already sent, while this side can still
// receive.
bool SocketShutdownSend(SOCKET s) {
    if (::shutdown(s, SHUT_WR) == 0) return true;
    fail_with_errno();
    return false;
}

bool SocketShutdownReceive(SOCKET s) {
    if (::shutdown(s, SHUT_RD) == 0) return true;
    fail_with_errno();
    return false;
}

namespace {
// Atomic because a socket may be closed on one thread while another sets or removes the observer.
std::atomic<SocketCloseObserver> g_close_observer{nullptr};
}  // namespace

void SetSocketCloseObserver(SocketCloseObserver observer) { g_close_observer.store(observer); }

void SocketClose(SOCKET s) {
    if (s < 0) return;
    // Loaded once into a local, so an observer removed between the test and the call cannot turn
    // it into a call through null.
    if (const SocketCloseObserver observer = g_close_observer.load()) observer(s);
    ::close(s);
}

// The descriptor stays open. When the other thread later calls SocketClose, the observer is told
// of the same number again, on that thread, so it must accept a socket it no longer watches.
void SocketHandOver(SOCKET s) {
    if (s < 0) return;
    if (const SocketCloseObserver observer = g_close_observer.load()) observer(s);
}

int SocketPoll(SOCKET s, int events, int timeout_ms) {
    pollfd p{};
    p.fd = s;
    if (events & SOCKET_READABLE) p.events |= POLLIN;
    if (events & SOCKET_WRITABLE) p.events |= POLLOUT;
    int n;
    do n = ::poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail_with_errno();
    if (n == 0) return 0;
    int ready = 0;
    if (p.revents & POLLIN) ready |= SOCKET_READABLE;
    if (p.revents & POLLOUT) ready |= SOCKET_WRITABLE;
    // Poll reports these conditions unasked, so SOCKET_FAILED can come back whatever `events`
    // held. With data waiting on a hung-up connection the result is 1 | 4 = 5: test the bits, not
    // the whole value.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= SOCKET_FAILED;
    return ready;
}

// With no entries it returns 0 at once and does not wait out the time-out.
int SocketPollSet(SocketPollEntry* entries, int count, int timeout_ms) {
    if (!entries || count <= 0) return 0;
    // Enough for every socket the program polls at once; more are refused.
    constexpr int MOST = 64;
    // Checked before the fixed array is filled, which would overflow otherwise. errno is set by
    // hand so that the usual path records WSAEINVAL; the entries are left untouched.
    if (count > MOST) {
        errno = EINVAL;
        return fail_with_errno();
    }
    pollfd fds[MOST];
    for (int i = 0; i < count; ++i) {
        fds[i] = pollfd{};
        // Poll skips a negative descriptor, so an entry still at INVALID_SOCKET takes part
        // harmlessly and ends with `ready` 0.
        fds[i].fd = entries[i].socket;
        if (entries[i].events & SOCKET_READABLE) fds[i].events |= POLLIN;
        if (entries[i].events & SOCKET_WRITABLE) fds[i].events |= POLLOUT;
        // Cleared before the wait, so a failing poll leaves no events from an earlier call behind.
        entries[i].ready = 0;
    }
    int n;
    do n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail_with_errno();
    for (int i = 0; i < count; ++i) {
        int ready = 0;
        if (fds[i].revents & POLLIN) ready |= SOCKET_READABLE;
        if (fds[i].revents & POLLOUT) ready |= SOCKET_WRITABLE;
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= SOCKET_FAILED;
        entries[i].ready = ready;
    }
    return n;
}

// inet_pton takes only the full form of four decimal parts; shortened forms are refused and so go
// on to a name lookup in ResolveIPv4. *address is written only on success.
bool ParseIPv4Address(const std::string& text, std::uint32_t* address) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *address = a.s_addr;
    return true;
}

std::string FormatIPv4Address(std::uint32_t address) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// A dotted text is answered without a lookup; a name goes to getaddrinfo, which blocks the calling
// thread, and the first address found is taken. *error is written only on failure.
bool ResolveIPv4(const std::string& host, std::uint32_t* address, int* error) {
    if (ParseIPv4Address(host, address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc == 0 && result) {
        *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(result);
        return true;
    }
    if (result) ::freeaddrinfo(result);
    int e;
    // getaddrinfo returns its own codes rather than setting errno, so fail_with_errno cannot serve
    // here and the thread's error is set directly below.
    switch (rc) {
        case EAI_AGAIN: e = WSATRY_AGAIN; break;
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            e = WSAHOST_NOT_FOUND; break;
        case EAI_ADDRFAMILY: e = WSANO_DATA; break;
        default: e = WSANO_RECOVERY; break;
    }
    if (error) *error = e;
    last_error = e;
    return false;
}

// Walks the list in the system's order and stops at the first match. *out stays as it was when
// none is found, and no error is recorded.
bool GetFirstLocalInterface(LocalInterface* out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        *out = LocalInterface{};
        out->name = i->ifa_name ? i->ifa_name : "";
        out->address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (i->ifa_netmask) out->netmask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        // A missing hardware address does not rule the interface out; has_mac tells whether `mac`
        // may be used.
        out->has_mac = read_mac_from_sysfs(out->name, out->mac);
        found = true;
    }
    ::freeifaddrs(list);
    return found;
}
