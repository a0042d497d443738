/*
 * Moves a client's bytes to an upstream host and back without the web engine. A URL or CONNECT
 * target is split into host and port, a socket is connected to them, TLS is opened on that
 * descriptor when the scheme asks for it, and one thread then relays both directions until either
 * side ends. Nothing here is shared between calls: state lives in the arguments and in locals. A
 * descriptor that connected stays the caller's to close, on failure too, and a TLS session has to
 * be ended before the descriptor under it.
 */
#include "web/protocol/loopback_relay.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/text_kit.h"
#include "ssl_trust/ssl_trust.h"
#include "web/protocol/certificate_info.h"
#include "web/protocol/http_engine.h"
#include "web/protocol/http_request_parser.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Bytes taken from one side per read; a larger message is simply relayed in
// several pieces.
constexpr std::size_t RELAY_CHUNK = 16 * 1024;
// The most one upstream TLS handshake may wait for its peer.
constexpr int UPSTREAM_HANDSHAKE_MS = 30000;

// Digits only, so signs and spaces fail. The five-digit cap comes before the sum, which therefore
// stays at or below 99999 and cannot overflow: "65536" is refused by the range check, "0080" gives
// 80. `port` is written on success only, so a default already in it survives a failure.
bool parse_port(std::string_view text, unsigned* port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The two again values are kept apart because a TLS read may need the socket writable and a TLS
// write may need it readable. `closed` covers an orderly end and an error alike.
enum class Io { done, again_read, again_write, closed };

// One read from a side: bytes appended to `out`, or why none came.
Io read_some(const RelayEnd& end, std::string* out) {
    char buffer[RELAY_CHUNK];
    if (end.tls) {
        std::size_t n = 0;
        if (SSL_read_ex(end.tls, buffer, sizeof buffer, &n) == 1) {
            out->append(buffer, n);
            return Io::done;
        }
        switch (SSL_get_error(end.tls, 0)) {
        case SSL_ERROR_WANT_READ: return Io::again_read;
        case SSL_ERROR_WANT_WRITE: return Io::again_write;
        default: return Io::closed;
        }
    }
    // Loops only to repeat a call that a signal interrupted; any other outcome returns.
    for (;;) {
        const ssize_t n = ::recv(end.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            out->append(buffer, static_cast<std::size_t>(n));
            return Io::done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::again_read;
        return Io::closed;
    }
}

// Writes as much of `bytes` as the side takes now and removes it.
Io write_some(const RelayEnd& end, std::string* bytes) {
    // OpenSSL wants a write that could not finish repeated with the same bytes, so `bytes` must
    // not change between such calls. The relay keeps to this by reading more only once the string
    // is empty.
    while (!bytes->empty()) {
        if (end.tls) {
            std::size_t n = 0;
            if (SSL_write_ex(end.tls, bytes->data(), bytes->size(), &n) == 1) {
                bytes->erase(0, n);
                continue;
            }
            switch (SSL_get_error(end.tls, 0)) {
            case SSL_ERROR_WANT_READ: return Io::again_read;
            case SSL_ERROR_WANT_WRITE: return Io::again_write;
            default: return Io::closed;
            }
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the whole process.
        const ssize_t n = ::send(end.fd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::again_write;
        if (n <= 0) return Io::closed;
        bytes->erase(0, static_cast<std::size_t>(n));
    }
    return Io::done;
}

// One direction of the relay: what waits to be written to `to`, and what
// each side's last call waits for.
struct Direction {
    std::string pending;
    Io read_wait = Io::again_read;   // of the source
    Io write_wait = Io::done;        // of the destination
};

// Asked only about a call that could not go on: when the relay gets to polling, each direction's
// relevant wait is one of the two again values, so `done` does not reach this.
short events_for(Io wait) { return wait == Io::again_write ? POLLOUT : POLLIN; }

}  // namespace

// Gives a connected, still blocking descriptor that the caller owns, or -1. Addresses of either IP
// family are tried in the resolver's order, and the first that accepts ends the loop.
int ConnectLoopbackUpstream(const std::string& host, unsigned port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *error = ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            *error = std::strerror(errno);
            ::close(fd);
            // Back to -1 so that the loop condition lets the next address be tried.
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

// `a_first` holds bytes already taken from `a`; they go to `b` ahead of anything newly read. Both
// descriptors are made non-blocking, and stay so, because one thread serves both directions and a
// blocking call in one would stall the other.
void RelayBytes(RelayEnd a, RelayEnd b, const std::string& a_first) {
    set_non_blocking(a.fd);
    set_non_blocking(b.fd);
    // [0]: a to b, [1]: b to a.
    Direction way[2];
    way[0].pending = a_first;
    const RelayEnd* from[2] = {&a, &b};
    const RelayEnd* to[2] = {&b, &a};
    bool hung[2] = {false, false};  // a, b
    for (;;) {
        // Move what can move without waiting.
        bool progress = true;
        // Runs until neither direction can move. This matters for TLS: decrypted bytes may sit
        // inside the session where poll cannot see them, so reading has to go on until the session
        // itself asks to wait.
        while (progress) {
            progress = false;
            for (int i = 0; i < 2; ++i) {
                Direction& d = way[i];
                if (!d.pending.empty()) {
                    d.write_wait = write_some(*to[i], &d.pending);
                    if (d.write_wait == Io::closed) return;
                    if (d.write_wait == Io::done) progress = true;
                }
                // A side's next bytes wait until the last ones were taken.
                if (d.pending.empty()) {
                    d.read_wait = read_some(*from[i], &d.pending);
                    if (d.read_wait == Io::closed) {
                        // Hand over what came with the end, then stop.
                        write_some(*to[i], &d.pending);
                        return;
                    }
                    if (d.read_wait == Io::done) progress = true;
                }
            }
        }
        // Each descriptor is polled for what its waiting calls need.
        short events_a = 0;
        short events_b = 0;
        // A direction waits on one thing at a time: its source when nothing is pending, else its
        // destination. If `b` is slow, pending bytes from `a` make `b` polled for writing, and `a`
        // is not read meanwhile, which bounds the memory used.
        if (way[0].pending.empty()) events_a |= events_for(way[0].read_wait);
        else events_b |= events_for(way[0].write_wait);
        if (way[1].pending.empty()) events_b |= events_for(way[1].read_wait);
        else events_a |= events_for(way[1].write_wait);
        // A side that hung up is polled no more (poll would report it at once,
        // every turn): its last bytes are read once its direction is free.
        pollfd p[2] = {{hung[0] ? -1 : a.fd, events_a, 0}, {hung[1] ? -1 : b.fd, events_b, 0}};
        // No time limit, so a quiet connection such as an idle WebSocket is kept.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents & (POLLERR | POLLNVAL)) return;
            if (p[i].revents & POLLHUP) hung[i] = true;
        }
    }
}

// Rebuilds the request as the origin server expects it, with `origin_target` in place of the proxy
// form. The proxy headers are dropped, so the credentials for this proxy do not reach the host.
std::string PassThroughRequestBytes(const HttpClientRequest& request, const std::string& origin_target) {
    const bool upgrade = request.Header("Upgrade") != nullptr;
    std::string out = request.method + " " + origin_target + " " + request.version + "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (Equal_no_case(name, "Proxy-Authorization") || Equal_no_case(name, "Proxy-Connection") ||
            Equal_no_case(name, "Transfer-Encoding") || Equal_no_case(name, "Content-Length"))
            continue;
        // An upgrade needs its Connection header to reach the server, so it is dropped for
        // ordinary requests only.
        if (!upgrade && (Equal_no_case(name, "Connection") || Equal_no_case(name, "Keep-Alive"))) continue;
        out += name + ": " + value + "\r\n";
    }
    // The parser took the body out of its framing; it goes with its length.
    if (!request.body.empty() || request.Header("Content-Length") || request.Header("Transfer-Encoding")) {
        out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    // Makes the server close after its response, which is what ends the relay.
    if (!upgrade) out += "Connection: close\r\n";
    out += "\r\n";
    out += request.body;
    return out;
}

bool SplitRelayUrl(const std::string& url, std::string* host, unsigned* port, std::string* target, bool* tls) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
    if (Equal_no_case(scheme, "http") || Equal_no_case(scheme, "ws")) {
        *tls = false;
    } else if (Equal_no_case(scheme, "https") || Equal_no_case(scheme, "wss")) {
        *tls = true;
    } else {
        return false;
    }
    const std::size_t start = scheme_end + 3;
    const unsigned default_port = *tls ? 443 : 80;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    if (authority.find('@') != std::string::npos) return false;  // no credentials in a URL we pass on
    *target = end < url.size() ? url.substr(end) : "/";
    if (!target->empty() && (*target)[0] != '/') *target = "/" + *target;
    if (const std::size_t hash = target->find('#'); hash != std::string::npos) target->resize(hash);
    *port = default_port;
    // A bracketed IPv6 host has colons of its own, so the port is looked for after the bracket
    // only: "[::1]:8080" gives "::1" and 8080.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        *host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !parse_port(std::string_view(rest).substr(1), port))) return false;
    } else {
        const std::size_t colon = authority.find(':');
        *host = authority.substr(0, colon);
        if (colon != std::string::npos && !parse_port(std::string_view(authority).substr(colon + 1), port)) return false;
    }
    return !host->empty();
}

// Unlike in a URL, the port is required. "example.com:443" splits at its last colon; "::1:443"
// without brackets is refused because the host left over still holds a colon.
bool SplitConnectTarget(const std::string& target, std::string* host, unsigned* port) {
    if (!target.empty() && target[0] == '[') {
        const std::size_t close = target.find(']');
        if (close == std::string::npos || close + 1 >= target.size() || target[close + 1] != ':') return false;
        *host = target.substr(1, close - 1);
        return !host->empty() && parse_port(std::string_view(target).substr(close + 2), port);
    }
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) return false;
    *host = target.substr(0, colon);
    return !host->empty() && host->find(':') == std::string::npos &&
           parse_port(std::string_view(target).substr(colon + 1), port);
}

// Returns a session the caller ends with CloseLoopbackUpstreamTls, or null when the handshake
// failed or the certificate was not accepted. `fd` must be connected already; freeing the session
// does not close it.
ssl_st* OpenLoopbackUpstreamTls(int fd, const std::string& host, unsigned port) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    const std::string list = ResolveFileNoCase(Ssl_trust_config_folder(), "CertList.pem");
    if (FileExists(list)) SSL_CTX_load_verify_locations(context, list.c_str(), nullptr);
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);  // the session holds its own reference
    if (!ssl) return nullptr;
    in6_addr any{};
    // The IPv6-sized buffer has room for either address form. A literal address is not sent as the
    // server name, since that TLS extension carries DNS names only.
    const bool literal = ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
    if (!literal) SSL_set_tlsext_host_name(ssl, host.c_str());
    // Makes the name part of verification, so a valid chain issued for another host does not give
    // X509_V_OK.
    SSL_set1_host(ssl, host.c_str());
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);  // decided below, so a pin can pass
    SSL_set_fd(ssl, fd);
    set_non_blocking(fd);
    pollfd p{fd, POLLIN, 0};
    int rc = 0;
    // Each wait gets the full limit anew. A timeout, a poll failure or a TLS error leaves `rc`
    // other than 1, and no certificate is then looked at.
    while ((rc = SSL_connect(ssl)) != 1) {
        const int e = SSL_get_error(ssl, rc);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        p.events = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        if (::poll(&p, 1, UPSTREAM_HANDSHAKE_MS) <= 0) break;
    }
    X509* leaf = rc == 1 ? SSL_get1_peer_certificate(ssl) : nullptr;
    bool trusted = false;
    if (leaf) {
        const long verdict = SSL_get_verify_result(ssl);
        const std::string fingerprint = CertificateFingerprint(leaf);
        const auto pin = Find_ssl_pin(host, port);
        // A pin is the user's trust in this very certificate, and only it.
        trusted = pin ? *pin == fingerprint : verdict == X509_V_OK;
        if (!trusted)
            LogLine(3, LOG_HTTP, "WebSocket to %s:%u refused: its certificate is not trusted (%s)", host.c_str(), port,
                    pin ? "not the pinned one" : X509_verify_cert_error_string(verdict));
        X509_free(leaf);
    } else {
        LogLine(3, LOG_HTTP, "WebSocket to %s:%u: no TLS session", host.c_str(), port);
    }
    if (!trusted) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

// Accepts null, for a relay without TLS. The closing alert is sent without waiting for the peer's
// answer, and the descriptor stays open for the caller.
void CloseLoopbackUpstreamTls(ssl_st* tls) {
    if (!tls) return;
    SSL_shutdown(tls);
    SSL_free(tls);
}
