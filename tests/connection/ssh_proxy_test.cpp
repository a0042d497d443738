// The SSH module's proxy requests and the examination of the proxies' replies.
#include "connection/wire/ssh_proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Feeds the reply the way the module reads it: only up to what the
// examination asks for, so every split point is passed.
ProxyReply feed(int method, int stage, const std::string& reply, std::size_t* taken) {
    std::string in;
    for (;;) {
        ProxyReply r = Examine_proxy_reply(method, stage, in);
        if (r.result != ProxyReply::Need) {
            *taken = in.size();
            return r;
        }
        EXPECT_GT(r.need, in.size());
        if (r.need > reply.size()) {
            *taken = in.size();
            return r;
        }
        in = reply.substr(0, in.size() + 1);
    }
}

TEST(SshProxy, Requests) {
    const Ipv4Address local{192, 0, 2, 7};
    EXPECT_EQ(Socks4_request("ssh.example", 22, "pu", local), "\x04\x01\x00\x16\xC0\x00\x02\x07pu\0"s);
    EXPECT_EQ(Socks4_request("ssh.example", 2222, "", std::nullopt),
              "\x04\x01\x08\xAE\0\0\0\x01\0ssh.example\0"s);
    EXPECT_EQ(Socks5_methods(false), "\x05\x01\x00"s);
    EXPECT_EQ(Socks5_methods(true), "\x05\x02\x00\x02"s);
    EXPECT_EQ(Socks5_login("u", "pw"), "\x01\x01u\x02pw"s);
    EXPECT_EQ(Socks5_connect("ssh.example", 22, std::nullopt), "\x05\x01\x00\x03\x0Bssh.example\x00\x16"s);
    EXPECT_EQ(Socks5_connect("x", 0x1234, local), "\x05\x01\x00\x01\xC0\x00\x02\x07\x12\x34"s);
    // A name longer than the count byte holds is cut, and the count matches.
    const std::string connect = Socks5_connect(std::string(300, 'h'), 22, std::nullopt);
    EXPECT_EQ(static_cast<unsigned char>(connect[4]), 255u);
    EXPECT_EQ(connect.size(), 5u + 255u + 2u);
    EXPECT_EQ(Http_connect("h", 22, "puser", "p-secret-44"),
              "CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\nProxy-Authorization: Basic cHVzZXI6cC1zZWNyZXQtNDQ=\r\n\r\n");
    EXPECT_EQ(Http_connect("h", 22, "", ""), "CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n");
}

TEST(SshProxy, RepliesReadExactlyTheirOwnBytes) {
    const std::string ssh = "SSH-2.0-peer\r\n";
    struct Case {
        const char* name;
        int method;
        int stage;
        std::string reply;
        ProxyReply::Result result;
        unsigned method_chosen;
    } cases[] = {
        {"socks4 granted", 1, 0, "\x00\x5A\x00\x16\x7F\x00\x00\x01"s, ProxyReply::Done, 0},
        {"socks4 refused", 1, 0, "\x00\x5B\x00\x00\x00\x00\x00\x00"s, ProxyReply::Refused, 0},
        {"socks5 no login", 2, 0, "\x05\x00"s, ProxyReply::Done, 0},
        {"socks5 login", 2, 0, "\x05\x02"s, ProxyReply::Done, 2},
        {"socks5 no method", 2, 0, "\x05\xFF"s, ProxyReply::Done, 0xFF},
        {"socks5 login accepted", 2, 1, "\x01\x00"s, ProxyReply::Done, 0},
        {"socks5 login refused", 2, 1, "\x01\x01"s, ProxyReply::Refused, 0},
        {"socks5 ipv4", 2, 2, "\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x16"s, ProxyReply::Done, 0},
        {"socks5 ipv6", 2, 2, "\x05\x00\x00\x04"s + std::string(16, '\1') + "\x00\x16"s, ProxyReply::Done, 0},
        {"socks5 domain", 2, 2, "\x05\x00\x00\x03\x0Bssh.example\x00\x16"s, ProxyReply::Done, 0},
        {"socks5 empty domain", 2, 2, "\x05\x00\x00\x03\x00\x00\x16"s, ProxyReply::Done, 0},
        {"socks5 refused", 2, 2, "\x05\x05\x00\x01"s, ProxyReply::Refused, 0},
        {"socks5 bad address type", 2, 2, "\x05\x00\x00\x07\x00"s, ProxyReply::Invalid, 0},
        {"http 200", 3, 0, "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n", ProxyReply::Done, 0},
        {"http 407", 3, 0, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", ProxyReply::Refused, 0},
        {"http no status", 3, 0, "garbage\r\n\r\n", ProxyReply::Refused, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t taken = 0;
        const ProxyReply r = feed(k.method, k.stage, k.reply + ssh, &taken);
        EXPECT_EQ(r.result, k.result);
        if (k.result == ProxyReply::Done) {
            EXPECT_EQ(taken, k.reply.size()) << "took bytes of the SSH server's";
            EXPECT_EQ(r.method, k.method_chosen);
        }
    }
}

TEST(SshProxy, HttpRefusalStatusIsPrintableAndShort) {
    const std::string reply = "HTTP/1.1 403 \x1B[2Jno\x07" + std::string(200, 'x') + "\r\n\r\n";
    const ProxyReply r = Examine_proxy_reply(SSH_PROXY_HTTP, 0, reply);
    ASSERT_EQ(r.result, ProxyReply::Refused);
    EXPECT_EQ(r.status.substr(0, 20), "HTTP/1.1 403 ?[2Jno?");
    EXPECT_EQ(r.status.size(), 100u);
}

TEST(SshProxy, EndlessHttpHeadersAreRefusedAtTheLimit) {
    std::string in(HTTP_PROXY_REPLY_LIMIT - 1, 'a');
    EXPECT_EQ(Examine_proxy_reply(SSH_PROXY_HTTP, 0, in).result, ProxyReply::Need);
    in += 'a';
    EXPECT_EQ(Examine_proxy_reply(SSH_PROXY_HTTP, 0, in).result, ProxyReply::Invalid);
    EXPECT_EQ(Examine_proxy_reply(9, 0, "").result, ProxyReply::Invalid);
    EXPECT_EQ(Examine_proxy_reply(SSH_PROXY_SOCKS5, 7, "\x05\x00").result, ProxyReply::Invalid);
}

}  // namespace
