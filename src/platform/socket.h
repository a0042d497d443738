#pragma once
// IPv4 stream and datagram sockets for the connection layer.
//
// Thin wrappers over POSIX sockets with the error numbers the connection
// code was designed around (Winsock numbering: 10035 would block, 10057 not
// connected, 10060 timed out, 10061 refused, ...). Every call that fails
// records its error for the calling thread (SocketLastError); a call that
// succeeds leaves it alone. Sends never raise SIGPIPE. Addresses and ports
// are in network byte order where the name says so, else host order.

#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>
#include <string>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Error numbers (Winsock numbering).
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// errno -> Winsock number; an errno without a counterpart maps to 10000 + errno
// so it is still reported, never turned into success.
int MapErrnoToWinsock(int error);
int SocketLastError();
void SocketSetLastError(int winsock_error);

SOCKET SocketCreateStream();
SOCKET SocketCreateDatagram();
// Binds to `port` (host order, 0 = any) on `address` (network order, 0 = any).
bool SocketBind(SOCKET s, std::uint32_t address, std::uint16_t port);
bool SocketSetNonBlocking(SOCKET s, bool on);
bool SocketSetKeepAlive(SOCKET s, bool on);
bool SocketSetReuseAddress(SOCKET s, bool on);
// Starts a connect to address:port (network-order address, host-order port).
// On a non-blocking socket the usual result is -1 with WSAEWOULDBLOCK: wait
// for writability and read the outcome with SocketPendingError.
int SocketConnect(SOCKET s, std::uint32_t address, std::uint16_t port);
// The outcome of a finished non-blocking connect (SO_ERROR): 0 connected, else
// the Winsock number. Clears the pending error.
int SocketPendingError(SOCKET s);
// Bytes sent or -1; never raises SIGPIPE.
int SocketSend(SOCKET s, const void* data, std::size_t length);
// Bytes read, 0 when the peer closed, or -1.
int SocketRecv(SOCKET s, void* buffer, std::size_t size);
int SocketSendTo(SOCKET s, const void* data, std::size_t length, std::uint32_t address, std::uint16_t port);
bool SocketListen(SOCKET s, int backlog);
// Accepts one connection; peer address/port (may be null) in network/host order.
SOCKET SocketAccept(SOCKET s, std::uint32_t* peer_address, std::uint16_t* peer_port);
// Local port (host order) the socket is bound to, 0 when unknown.
std::uint16_t SocketLocalPort(SOCKET s);
bool SocketShutdownSend(SOCKET s);
// Ends receiving: a read then gives 0 and a poll waiting on the socket in
// another thread wakes at once (the way to cut another thread's drain short).
bool SocketShutdownReceive(SOCKET s);
void SocketClose(SOCKET s);
// Tells the close observer, as SocketClose would, that the socket leaves
// this thread (another thread will close it): its watches here end now.
void SocketHandOver(SOCKET s);
// Told of each socket just before SocketClose closes it (on the closing
// thread), so that an event loop that watches the socket lets go before its
// number can be reused. One observer per process; null removes it.
using SocketCloseObserver = void (*)(SOCKET s);
void SetSocketCloseObserver(SocketCloseObserver observer);

constexpr int SOCKET_READABLE = 1;
constexpr int SOCKET_WRITABLE = 2;
constexpr int SOCKET_FAILED = 4;  // error or hang-up reported by poll
// Waits up to timeout_ms (0 = just look) for the asked events; returns the
// events that are ready (0 on time-out), -1 on error.
int SocketPoll(SOCKET s, int events, int timeout_ms);
// Several sockets in one call: each entry's `ready` gets its events as
// SocketPoll reports them. Returns the number of entries with any, 0 on
// time-out, -1 on error.
struct SocketPollEntry {
    SOCKET socket = INVALID_SOCKET;
    int events = 0;
    int ready = 0;
};
int SocketPollSet(SocketPollEntry* entries, int count, int timeout_ms);

// A dotted IPv4 text to a network-order address; false when the text is not
// one (so a name lookup is needed).
bool ParseIPv4Address(const std::string& text, std::uint32_t* address);
std::string FormatIPv4Address(std::uint32_t address);
// One name lookup (IPv4 only). On failure returns false and sets *error to
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA.
bool ResolveIPv4(const std::string& host, std::uint32_t* address, int* error);

// The machine's first up, non-loopback IPv4 interface.
struct LocalInterface {
    std::string name;
    std::uint32_t address = 0;  // network order
    std::uint32_t netmask = 0;  // network order
    BYTE mac[6] = {};
    bool has_mac = false;
};
bool GetFirstLocalInterface(LocalInterface* out);
