/*
 * Builds the bytes a client sends to a SOCKS or HTTP proxy and judges what comes back. The request
 * builders return complete messages as strings and keep no state. Examine_proxy_reply is called
 * again with the whole reply so far, not just the new bytes, until its result is no longer Need.
 * For SOCKS 5 the caller tracks the stage itself: the method choice, a login if that method asks
 * for one, then the connect.
 */
#include "connection/wire/ssh_proxy.h"

#include <algorithm>

namespace {

// Network byte order, high byte first: port 8080 (0x1F90) becomes 1F 90.
std::string port_bytes(unsigned port) {
    return {static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
}

std::string base64(const std::string& in) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
    // Three bytes make 24 bits, cut into four 6-bit digits: "a:b" gives "YTpi".
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // One or two leftover bytes are padded with "=" to four characters: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    if (i + 1 == in.size()) {
        const unsigned v = byte(i) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

// The length prefix is a single byte, hence the cut at 255; empty text becomes one zero byte.
std::string counted(const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    return static_cast<char>(n) + text.substr(0, n);
}

ProxyReply need(std::size_t n) {
    ProxyReply r;
    r.need = n;
    return r;
}

ProxyReply result(ProxyReply::Result what) {
    ProxyReply r;
    r.result = what;
    return r;
}

}  // namespace

std::string Socks4_request(const std::string& host, unsigned port, const std::string& user,
                           const std::optional<Ipv4Address>& address) {
    std::string out = std::string("\x04\x01", 2) + port_bytes(port);
    if (address) out.append(reinterpret_cast<const char*>(address->data()), 4);
    else out += std::string("\0\0\0\x01", 4);
    out += user + '\0';
    if (!address) out += host + '\0';
    return out;
}

std::string Socks5_methods(bool with_login) {
    return with_login ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
}

std::string Socks5_login(const std::string& user, const std::string& pass) {
    return "\x01" + counted(user) + counted(pass);
}

std::string Socks5_connect(const std::string& host, unsigned port, const std::optional<Ipv4Address>& address) {
    std::string out("\x05\x01\x00", 3);
    if (address) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(address->data()), 4);
    } else {
        out += '\x03';
        out += counted(host);
    }
    return out + port_bytes(port);
}

std::string Http_connect(const std::string& host, unsigned port, const std::string& user, const std::string& pass) {
    const std::string target = host + ":" + std::to_string(port);
    std::string out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!user.empty()) out += "Proxy-Authorization: Basic " + base64(user + ":" + pass) + "\r\n";
    return out + "\r\n";
}

ProxyReply Examine_proxy_reply(int method, int stage, std::string_view in) {
    const auto u8 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(in[i])); };
    switch (method) {
        case SSH_PROXY_SOCKS4:
            if (in.size() < 8) return need(8);
            return result(u8(1) == 0x5A ? ProxyReply::Done : ProxyReply::Refused);
        case SSH_PROXY_SOCKS5:
            if (stage == SOCKS5_STAGE_METHOD) {
                if (in.size() < 2) return need(2);
                ProxyReply r = result(ProxyReply::Done);
                // Done only says that the choice arrived. The caller must look at the method, as
                // 0xFF (none accepted) is passed on the same way.
                r.method = u8(1);
                return r;
            }
            if (stage == SOCKS5_STAGE_LOGIN) {
                if (in.size() < 2) return need(2);
                return result(u8(1) == 0 ? ProxyReply::Done : ProxyReply::Refused);
            }
            if (stage != SOCKS5_STAGE_CONNECT) return result(ProxyReply::Invalid);
            // The fifth byte is needed before the total is known: for a name (type 3) it holds the
            // length.
            if (in.size() < 5) return need(5);
            if (u8(1) != 0) return result(ProxyReply::Refused);
            {
                // Version, reply, reserved, address type, the address, the port.
                const unsigned type = u8(3);
                // With the 4 bytes before and the 2 port bytes after, IPv4 needs 10 bytes, IPv6
                // 22, and a 9-letter name 16.
                const std::size_t address = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + u8(4) : 0;
                if (address == 0) return result(ProxyReply::Invalid);
                if (in.size() < 4 + address + 2) return need(4 + address + 2);
            }
            return result(ProxyReply::Done);
        case SSH_PROXY_HTTP: {
            if (in.size() < 4 || in.substr(in.size() - 4) != "\r\n\r\n") {
                if (in.size() >= HTTP_PROXY_REPLY_LIMIT) return result(ProxyReply::Invalid);
                // The length of the headers is unknown until the blank line, so one byte more is
                // asked for each time.
                return need(in.size() + 1);
            }
            const std::size_t space = in.find(' ');
            // The first digit after the first space decides, so any 2xx status is success.
            if (space != std::string_view::npos && space + 1 < in.size() && in[space + 1] == '2')
                return result(ProxyReply::Done);
            ProxyReply r = result(ProxyReply::Refused);
            for (char ch : in.substr(0, std::min(in.find('\r'), std::size_t{100})))
                r.status += (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ? '?' : ch;
            return r;
        }
        default:
            return result(ProxyReply::Invalid);
    }
}
