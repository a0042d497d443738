// The loopback handler's byte relays: requests of sessions with the enhanced
// engine off, and WebSocket upgrades. Neither goes through the engine; the
// relay copies bytes until either side ends (loopback_relay.cpp).
#include "platform/text_kit.h"
#include "web/protocol/loopback_proxy.h"

#include "foundation/log.h"
#include "web/protocol/http_engine.h"
#include "web/protocol/loopback_access.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Answered with the connection's end: the browser shows its own error.
const char* const BAD_GATEWAY = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// An upstream connection, closed (with its TLS session) when it goes.
struct Upstream {
    int fd = -1;
    ssl_st* tls = nullptr;
    ~Upstream() {
        CloseLoopbackUpstreamTls(tls);
        if (fd >= 0) ::close(fd);
    }
};

// A connection to host:port for `client`'s request; false (with 502 to the
// client, whose browser then shows its own error) when it cannot be made. A
// name the session's access list allowed by its address is reached at that
// address only.
bool connect_for(int session, const std::string& host, unsigned port, const char* what, LoopbackStream* client,
                 Upstream* up) {
    std::string error;
    const std::string checked = WebAccessCheckedAddress(session, host);
    up->fd = ConnectLoopbackUpstream(checked.empty() ? host : checked, port, &error);
    if (up->fd >= 0) return true;
    LogLine(2, LOG_HTTP, "%s: %s:%u not reached (%s)", what, host.c_str(), port, error.c_str());
    client->WriteAll(BAD_GATEWAY);
    return false;
}

}  // namespace

bool IsWebSocketUpgrade(const HttpClientRequest& request) {
    const std::string* upgrade = request.Header("Upgrade");
    return request.method == "GET" && upgrade && Equal_no_case(*upgrade, "websocket");
}

int PeekTunnelFirstByte(int fd) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

bool LoopbackProxy::LeafFor(const std::string& host, std::shared_ptr<evp_pkey_st>* key,
                            std::shared_ptr<x509_st>* leaf) {
    // At most this many hosts keep their leaf; past it they are all made anew.
    constexpr std::size_t LEAF_LIMIT = 1024;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (auto it = leaves_.find(host); it != leaves_.end()) {
            *key = it->second.first;
            *leaf = it->second.second;
            return true;
        }
    }
    if (!ca_.MakeLeaf(host, key, leaf)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (leaves_.size() >= LEAF_LIMIT) leaves_.clear();
    leaves_.emplace(host, std::make_pair(*key, *leaf));
    return true;
}

void LoopbackProxy::ServePassThrough(int session, const HttpClientRequest& request, std::string* buffer,
                                     LoopbackStream* client) {
    std::string host;
    unsigned port = 0;
    std::string target;
    bool tls = false;
    const bool tunnel = request.method == "CONNECT";
    if (tunnel ? !SplitConnectTarget(request.target, &host, &port)
               : !SplitRelayUrl(request.target, &host, &port, &target, &tls) || tls) {
        LogLine(3, LOG_HTTP, "Loopback handler: %s of a target it does not pass on refused", request.method.c_str());
        client->WriteAll(BAD_REQUEST);
        return;
    }
    Upstream up;
    if (!connect_for(session, host, port, "Loopback handler", client, &up)) return;
    LogLine(2, LOG_HTTP, "Loopback handler: %s %s passed on as it is", request.method.c_str(), request.target.c_str());
    if (tunnel) {
        if (!client->WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")) return;
        RelayBytes(client->End(), {up.fd, nullptr}, *buffer);
    } else {
        RelayBytes(client->End(), {up.fd, nullptr}, PassThroughRequestBytes(request, target) + *buffer);
    }
    buffer->clear();
}

void LoopbackProxy::ServeWebSocket(int session, const HttpClientRequest& request, const std::string& url,
                                   std::string* buffer, LoopbackStream* client) {
    std::string host;
    unsigned port = 0;
    std::string target;
    bool tls = false;
    if (!SplitRelayUrl(url, &host, &port, &target, &tls)) {
        client->WriteAll(BAD_REQUEST);
        return;
    }
    Upstream up;
    if (!connect_for(session, host, port, "WebSocket", client, &up)) return;
    if (tls && !(up.tls = OpenLoopbackUpstreamTls(up.fd, host, port))) {
        client->WriteAll(BAD_GATEWAY);
        return;
    }
    LogLine(2, LOG_HTTP, "WebSocket to %s relayed", url.c_str());
    RelayBytes(client->End(), {up.fd, up.tls}, PassThroughRequestBytes(request, target) + *buffer);
    buffer->clear();
}
