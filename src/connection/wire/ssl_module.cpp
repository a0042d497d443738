// The peer text of the SSL module's entry points. Compiled into the wire
// library and into the module itself, so it uses nothing but the C library.
#include "connection/wire/ssl_module.h"

#include <cstring>

namespace {

// The session number and the port are short: more digits than this is not
// a peer text the TCP library made.
constexpr int MAX_NUMBER_DIGITS = 8;

// Not the kit's Hex_value: the module links no library of ours.
int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads digits up to `end`; false when there are none, too many, or another byte.
bool read_number(const char*& p, char end, int base, unsigned* value) {
    unsigned v = 0;
    int count = 0;
    for (; *p && *p != end; ++p) {
        const int d = digit_value(*p, base);
        if (d < 0 || ++count > MAX_NUMBER_DIGITS) return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (*p != end || count == 0) return false;
    ++p;
    *value = v;
    return true;
}

}  // namespace

bool Parse_ssl_peer_text(const char* text, SslPeerText* out) {
    if (!text || !out) return false;
    const char* p = text;
    unsigned session = 0;
    unsigned port = 0;
    if (!read_number(p, ';', 10, &session) || !read_number(p, ':', 16, &port)) return false;
    if (port == 0 || port > 0xFFFF) return false;
    const std::size_t length = std::strlen(p);
    if (length == 0 || length >= sizeof out->host) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    out->session = static_cast<int>(session);
    out->port = port;
    std::memcpy(out->host, p, length + 1);
    return true;
}
