// Stand-in of the proxy handshake parser: the reply's shape and status only.
#include "connection/wire/proxy_handshake.h"

#include "session/host_link_record.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

constexpr int PREFIX_LENGTH = 10;  // "*HSP" and 6 digits
constexpr int KEYS_START = 42;     // after the 32-digit digest field

// The value of `key` in the key;value; list from position 42, or empty.
std::string handshake_value(const std::string& reply, const char* key) {
    std::size_t at = KEYS_START;
    const std::size_t key_length = std::strlen(key);
    while (at < reply.size()) {
        const std::size_t key_end = reply.find(';', at);
        if (key_end == std::string::npos) return {};
        const std::size_t value_end = std::min(reply.find(';', key_end + 1), reply.size());
        if (key_end - at == key_length && strncasecmp(reply.c_str() + at, key, key_length) == 0)
            return reply.substr(key_end + 1, value_end - key_end - 1);
        at = value_end + 1;
    }
    return {};
}

// "*HSP" and the 6-digit count of the characters after the first 10.
std::size_t declared_total(const std::string& reply) {
    std::size_t total = 0;
    for (int i = 4; i < PREFIX_LENGTH; ++i) total = total * 10 + static_cast<std::size_t>(reply[i] - '0');
    return total + PREFIX_LENGTH;
}

}  // namespace

bool Parse_proxy_handshake(int session, const BYTE* data, int count, int* remaining, char* error_text) {
    if (error_text) error_text[0] = 0;
    if (remaining) *remaining = 0;
    TelnetSession* t = Get_telnet_session(session);
    if (!t || !data || count <= 0) return false;
    std::string& reply = t->proxy_reply;
    // A reply that is already complete belongs to an earlier handshake.
    if (reply.size() >= PREFIX_LENGTH && reply.size() >= declared_total(reply)) reply.clear();
    if (reply.empty()) {
        if (count < PREFIX_LENGTH || strncasecmp(reinterpret_cast<const char*>(data), "*HSP00", 6) != 0) return false;
        for (int i = 4; i < PREFIX_LENGTH; ++i)
            if (!std::isdigit(data[i])) return false;
    }
    reply.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    if (std::memchr(reply.data(), 0, reply.size())) {
        reply.clear();
        return false;
    }
    const std::size_t total = declared_total(reply);
    if (reply.size() < total) {
        if (remaining) *remaining = static_cast<int>(total - reply.size());
        return true;
    }
    const std::string status = handshake_value(reply, "status");
    if (status.empty() || status == "0") {
        reply.clear();
        return false;
    }
    return true;
}

bool Proxy_mask_handshake_secrets(BYTE* text, int length) {
    static const char* const KEYS[] = {";sshpassword;", ";sshkey;"};
    bool masked = false;
    if (!text || length <= 0) return false;
    for (const char* key : KEYS) {
        const int key_length = static_cast<int>(std::strlen(key));
        for (int i = 0; i + key_length <= length; ++i) {
            if (std::memcmp(text + i, key, static_cast<std::size_t>(key_length)) != 0) continue;
            int v = i + key_length;
            for (; v < length && text[v] != ';'; ++v) {
                text[v] = '*';
                masked = true;
            }
            i = v;
        }
    }
    return masked;
}
