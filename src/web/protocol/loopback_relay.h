#pragma once
// Byte relays of the loopback handler, for what the engine does not carry:
// the requests of sessions with the enhanced engine off (each passed to its
// host as it is, CONNECT as a plain byte tunnel, so the browser itself sees
// the host's certificate) and WebSocket upgrades of any session (after the
// access check). The relay copies bytes both ways until either side ends;
// it never looks into them.

#include <string>

struct HttpClientRequest;
struct ssl_st;

// One side of a relay: a socket, with TLS over it when `tls` is set. The
// relay makes the socket non-blocking; the caller still owns both.
struct RelayEnd {
    int fd = -1;
    ssl_st* tls = nullptr;
};

// A connection to host:port (a name or an IPv4/IPv6 address); -1 with the
// reason in `error` when it failed.
int ConnectLoopbackUpstream(const std::string& host, unsigned port, std::string* error);

// Copies bytes between `a` and `b` until one side closes or breaks; `a_first`
// goes to `b` before anything else (bytes the client sent with its request).
void RelayBytes(RelayEnd a, RelayEnd b, const std::string& a_first);

// The request as its host gets it when nothing of ours stands between:
// origin-form target, the proxy's own headers dropped (the run's token never
// leaves the program), the body exact. A request that is not an upgrade asks
// the host to close after its answer, so the relay ends with it.
std::string PassThroughRequestBytes(const HttpClientRequest& request, const std::string& origin_target);

// The host, port and origin-form target ("/path?query") of an absolute
// http, https, ws or wss URL; `tls` tells the secure ones. False when the URL
// is not one of those, or carries credentials.
bool SplitRelayUrl(const std::string& url, std::string* host, unsigned* port, std::string* target, bool* tls);

// "host:port" of a CONNECT (the host in brackets when it is IPv6); false when
// the target is not one.
bool SplitConnectTarget(const std::string& target, std::string* host, unsigned* port);

// An upstream TLS session over `fd` for a WebSocket of an https page: the
// system's authorities and CertList.pem of the configuration folder check
// it, with the host's name; a certificate the user pinned for host and port
// passes too. Null (the reason logged) when the host is not trusted.
ssl_st* OpenLoopbackUpstreamTls(int fd, const std::string& host, unsigned port);
void CloseLoopbackUpstreamTls(ssl_st* tls);
