#pragma once
// The SSH module's proxy conversations (SOCKS 4 and 4a, SOCKS 5, HTTP
// CONNECT): the requests built from the SSH server's address, and the
// proxy's replies examined as their bytes arrive. Shared by the module and
// the tests; no sockets here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Proxy methods as the profile numbers them.
constexpr int SSH_PROXY_SOCKS4 = 1;
constexpr int SSH_PROXY_SOCKS5 = 2;
constexpr int SSH_PROXY_HTTP = 3;
constexpr int SSH_PROXY_TELNET = 4;

// Stages of a SOCKS 5 conversation.
constexpr int SOCKS5_STAGE_METHOD = 0;
constexpr int SOCKS5_STAGE_LOGIN = 1;
constexpr int SOCKS5_STAGE_CONNECT = 2;

// The reply cap of an HTTP proxy: its status line and headers.
constexpr std::size_t HTTP_PROXY_REPLY_LIMIT = 8192;

using Ipv4Address = std::array<std::uint8_t, 4>;

// SOCKS 4 with the address resolved here, or 4a (no address) where the
// proxy resolves the name.
std::string Socks4_request(const std::string& host, unsigned port, const std::string& user,
                           const std::optional<Ipv4Address>& address);
// The methods we offer: none, and user name and password when there is a user.
std::string Socks5_methods(bool with_login);
// User name and password, each cut at the 255 bytes the field holds.
std::string Socks5_login(const std::string& user, const std::string& pass);
// The connect request: the address when there is one, else the name (cut at 255).
std::string Socks5_connect(const std::string& host, unsigned port, const std::optional<Ipv4Address>& address);
std::string Http_connect(const std::string& host, unsigned port, const std::string& user, const std::string& pass);

struct ProxyReply {
    enum Result { Need, Done, Refused, Invalid };
    Result result = Need;
    // Need: the length the reply must reach before it is examined again.
    std::size_t need = 0;
    // SOCKS 5 method stage: the method the proxy chose.
    unsigned method = 0;
    // HTTP refusal: the status line, printable, at most 100 characters.
    std::string status;
};

// Examines the reply so far of the method at the stage. Reads nothing past
// the reply itself, so a caller that reads exactly `need` bytes never takes
// bytes of the SSH server's.
ProxyReply Examine_proxy_reply(int method, int stage, std::string_view in);
