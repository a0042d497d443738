// The record image, the relative host address rule, the record-end search
// and the tunnel close line: pure functions of the TCP library.
#include "connection/wire/tcp_session.h"
#include "connection/wire/tunnel.h"
#include "connection/wire/wire_services.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>

namespace {

// Pins down exact results: bytes at fixed offsets of a session image, merged IPv4 addresses, the
// index of an end-of-record pair, and whole log lines. The image test fills a session, has it
// written into a prefilled buffer and reads it back through the little-endian helpers, which do
// not depend on struct layout. The other areas mostly run tables of cases, naming the current one
// with SCOPED_TRACE so that a failure shows its row. Host lookup is the one shared state touched,
// and it is swapped only for the lifetime of a guard object.
DWORD le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

DWORD address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// While it lives, the wire's name lookup takes dotted addresses only.
struct NumericLookup {
    // Member initializers run before the constructor body, so this copy is taken before the lookup
    // is replaced; the destructor puts it back, even when an ASSERT leaves the test early.
    WireServices saved = Wire_services();
    NumericLookup() {
        Wire_services().Resolve_host_address = [](const char* host) -> DWORD {
            in_addr a{};
            // inet_pton returns 1 only for a valid dotted address, so a real host name yields
            // 0xFFFFFFFF instead of reaching the network.
            return inet_pton(AF_INET, host, &a) == 1 ? a.s_addr : 0xFFFFFFFF;
        };
    }
    ~NumericLookup() { Set_wire_services(saved); }
};

}  // namespace

TEST(TcpSessionImage, FieldsAtTheirOffsetsPointersZeroPasswordMasked) {
    TcpSession s;
    s.session = 2;
    s.iac_pending = 1;
    s.term_type = 17;
    s.requested_term_type = 10;
    s.socket = 0x1234;
    s.state = TCP_STATE_CONNECTED;
    s.host_ip = address("10.1.2.3");
    s.peer_family = 2;
    // Network order here, unlike the plain port below: 992 is 0x03E0, so the image must hold 03
    // then E0 at offset 38, while offset 112 reads 992 as little-endian.
    s.peer_port = htons(992);
    s.peer_address = s.host_ip;
    // Set bits in both halves show that the 64-bit value is split low half first: 0x23456789 at
    // offset 52 and 1 at offset 56.
    s.connect_started = 0x0000000123456789LL;
    std::strcpy(s.host_name, "host.example");
    s.port = 992;
    s.ssl_mode = 2;
    s.handshake_remaining = 77;
    s.framing = 1;
    s.frame_in_size = 2100;
    s.frame_out_len = 5;
    s.data_received = 1;
    // A negative value checks the sign extension: the low half reads FFFFFFFE at offset 192 and
    // the high half FFFFFFFF at 196.
    s.last_send = -2;
    s.environ_enabled = 1;
    std::memcpy(s.rseed, "ABCDEFGH", 8);
    std::strcpy(s.device_name, "DEV01");
    s.device_name_counter = 3;
    std::strcpy(s.keyboard_type, "USB");
    s.partial_len = 4;
    s.raw_mode = 1;
    std::strcpy(s.signon_user, "user");
    std::strcpy(s.signon_password, "secret");
    std::strcpy(s.signon_library, "QGPL");
    s.tn3270e = 1;
    s.device_name_dropped = 1;
    // Live pointers never reach the image.
    TunnelConnection tunnel;
    // The pointers must be set for the zero checks at their offsets to mean anything; a null one
    // would give zero even if it were copied out.
    s.tunnel = &tunnel;
    s.handshake_request = "*HSP...";
    s.rc4_send = std::make_unique<Rc4State>();
    s.frame_in = std::make_unique<BYTE[]>(16);

    BYTE image[TCP_SESSION_IMAGE_SIZE];
    // A nonzero fill exposes bytes the writer skips: they would stay 0xCC and fail the checks for
    // zero below.
    std::memset(image, 0xCC, sizeof image);
    Write_tcp_session_image(s, image);

    EXPECT_EQ(le32(image + 0), 2u);
    EXPECT_EQ(image[4], 1);
    EXPECT_EQ(le32(image + 8), 17u);
    EXPECT_EQ(le32(image + 12), 10u);
    EXPECT_EQ(le32(image + 20), 0x1234u);
    EXPECT_EQ(le32(image + 24), 2u);
    EXPECT_EQ(le32(image + 28), 0u);  // host_name pointer
    EXPECT_EQ(le32(image + 32), address("10.1.2.3"));
    EXPECT_EQ(le16(image + 36), 2);
    EXPECT_EQ(image[38], 0x03);  // port 992 in network order
    EXPECT_EQ(image[39], 0xE0);
    EXPECT_EQ(le32(image + 40), address("10.1.2.3"));
    EXPECT_EQ(le32(image + 52), 0x23456789u);
    EXPECT_EQ(le32(image + 56), 0x1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 60), "host.example");
    EXPECT_EQ(le16(image + 112), 992);
    EXPECT_EQ(le32(image + 116), 2u);
    EXPECT_EQ(le32(image + 120), 0u);  // tunnel pointer
    EXPECT_EQ(le32(image + 128), 77u);
    EXPECT_EQ(le32(image + 132), 0u);  // handshake request pointer
    EXPECT_EQ(le32(image + 136), 1u);
    EXPECT_EQ(le32(image + 140), 0u);  // frame input pointer
    EXPECT_EQ(le32(image + 144), 2100u);
    EXPECT_EQ(le32(image + 160), 5u);
    EXPECT_EQ(le32(image + 168), 0u);  // RC4 send pointer
    EXPECT_EQ(image[176], 1);
    // These 15 bytes lie between the data_received flag and the 8-byte last_send, and must be
    // cleared rather than left at the fill value.
    for (int i = 177; i < 192; ++i) EXPECT_EQ(image[i], 0) << i;
    EXPECT_EQ(le32(image + 192), 0xFFFFFFFEu);
    EXPECT_EQ(le32(image + 196), 0xFFFFFFFFu);
    EXPECT_EQ(image[200], 1);
    // The seed is eight raw bytes with no terminator, and the device name follows directly at 201
    // + 8 = 209, so a string comparison would run on into it.
    EXPECT_EQ(std::memcmp(image + 201, "ABCDEFGH", 8), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 209), "DEV01");
    EXPECT_EQ(le32(image + 220), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 224), "USB");
    EXPECT_EQ(le32(image + 280), 4u);
    EXPECT_EQ(image[284], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 286), "user");
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 297), "******");
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 330), "QGPL");
    EXPECT_EQ(image[341], 1);
    EXPECT_EQ(image[342], 1);
    EXPECT_EQ(image[343], 0);
}

TEST(TcpResolveHost, RelativeAddressesTakeTheDevicePrefix) {
    struct Case {
        const char* name;
        const char* text;
        const char* device;
        // The host text comes back without its suffix but otherwise as typed; the device prefix
        // shows up only in the numeric result.
        const char* expected_host;
        const char* expected;
    };
    const Case cases[] = {
        {"implied /24", "0.0.0.10", "192.168.5.20", "0.0.0.10", "192.168.5.10"},
        {"explicit /24", "10.9.8.7/24", "192.168.5.20", "10.9.8.7", "192.168.5.7"},
        {"full address unchanged", "10.9.8.7", "192.168.5.20", "10.9.8.7", "10.9.8.7"},
        {"explicit /16", "172.16.9.40/16", "10.1.2.3", "172.16.9.40", "10.1.9.40"},
        {"implied /24 example", "0.0.0.40", "10.1.2.3", "0.0.0.40", "10.1.2.40"},
        {"implied /8", "0.5.6.7", "10.1.2.3", "0.5.6.7", "10.5.6.7"},
        {"implied /16", "0.0.6.7", "10.1.2.3", "0.0.6.7", "10.1.6.7"},
        {"bar separator", "10.9.8.7|8", "192.168.5.20", "10.9.8.7", "192.9.8.7"},
        {"prefix 0 unchanged", "10.9.8.7/0", "192.168.5.20", "10.9.8.7", "10.9.8.7"},
        {"prefix above 32 is 32", "10.9.8.7/99", "192.168.5.20", "10.9.8.7", "192.168.5.20"},
    };
    // The wire alone has no network: dotted names are looked up here.
    const NumericLookup lookup;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same 52 bytes the image gives the host name, from offset 60 up to the port at 112.
        char host[52];
        DWORD result = 0;
        // A refusal ends the test here, because the checks below would read a host buffer that may
        // never have been filled.
        ASSERT_TRUE(Tcp_resolve_host(c.text, address(c.device), host, &result));
        EXPECT_STREQ(host, c.expected_host);
        EXPECT_EQ(result, address(c.expected));
    }
}

TEST(TcpResolveHost, RefusesTextsThatDoNotStartWithADigitOrLetter) {
    for (const char* text : {" 10.1.1.1", "-host", "", ".x", "/8"}) {
        SCOPED_TRACE(text);
        char host[52];
        DWORD result = 0;
        EXPECT_FALSE(Tcp_resolve_host(text, 0, host, &result));
    }
    char host[52];
    DWORD result = 0;
    EXPECT_FALSE(Tcp_resolve_host(nullptr, 0, host, &result));
}

// The position is the index of the FF in the closing FF EF. By default the first two bytes, high
// byte first, say where that pair must be: 00 06 passes over the pair at 2 and accepts the one at
// 6, and 00 09 finds nothing although a pair stands at 4.
TEST(FindRecordEnd, Cases) {
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        // Makes FF FF count as an escaped data byte, so 41 FF FF EF has no end, while a third FF
        // starts a new marker at index 3.
        bool tn3270e;
        // Drops the length rule, so the first FF EF counts wherever it stands.
        bool any_eor;
        bool found;
        int position;
    };
    const Case cases[] = {
        {"5250 length rule", {0x00, 0x04, 0x12, 0xA0, 0xFF, 0xEF}, false, false, true, 4},
        {"5250 EOR before the record end", {0x00, 0x06, 0xFF, 0xEF, 0x01, 0x02, 0xFF, 0xEF}, false, false, true, 6},
        {"5250 wrong length", {0x00, 0x09, 0x12, 0xA0, 0xFF, 0xEF}, false, false, false, 0},
        {"any EOR", {0x41, 0xFF, 0xEF, 0x42}, false, true, true, 1},
        {"no IAC before EOR", {0x41, 0xEF, 0x42}, false, true, false, 0},
        {"doubled IAC still an IAC", {0x41, 0xFF, 0xFF, 0xEF}, false, true, true, 2},
        {"TN3270E: second FF cancels", {0x41, 0xFF, 0xFF, 0xEF}, true, true, false, 0},
        {"TN3270E: third FF is an IAC again", {0x41, 0xFF, 0xFF, 0xFF, 0xEF}, true, true, true, 3},
        {"one byte", {0xEF}, false, true, false, 0},
        {"empty", {}, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int position = -1;
        EXPECT_EQ(Find_record_end(c.data.data(), static_cast<int>(c.data.size()), &position, c.tn3270e, c.any_eor),
                  c.found);
        if (c.found) {
            // Compared only on success; the test promises nothing about the position after a
            // failed search.
            EXPECT_EQ(position, c.position);
        }
    }
}

TEST(FindRecordEnd, RandomBytesStayInRange) {
    // The fixed seed repeats the same bytes on every run, so a failing round can be reproduced.
    std::mt19937 random(1234);
    std::vector<BYTE> data(300);
    for (int round = 0; round < 2000; ++round) {
        const int length = static_cast<int>(random() % data.size());
        // About a quarter of the bytes are forced to FF so that markers and doubled FFs come up
        // often. Bytes beyond the length keep values from earlier rounds, so a search that runs
        // too far can hit an old pair there.
        for (int i = 0; i < length; ++i) data[static_cast<std::size_t>(i)] = static_cast<BYTE>(random() % 4 == 0 ? 0xFF : random());
        int position = -1;
        // The two remainders go through all four flag combinations within every six rounds.
        if (Find_record_end(data.data(), length, &position, round % 2, round % 3 == 0)) {
            ASSERT_GE(position, 0);
            // Both bytes of the pair must lie inside the length, not just the FF.
            ASSERT_LT(position + 1, length);
            ASSERT_EQ(data[static_cast<std::size_t>(position)], 0xFF);
            ASSERT_EQ(data[static_cast<std::size_t>(position) + 1], 0xEF);
        }
    }
}

// Sessions count from 0 but are logged from 1. Reason 0 with error 0 drops the parentheses
// altogether, whereas reason 0 with 10060 becomes a socket error. Reason 3 with error 6 prints its
// text without the number.
TEST(TunnelCloseLine, ReasonAndErrorText) {
    struct Case {
        int session;
        int reason;
        int error;
        const char* expected;
    };
    const Case cases[] = {
        {0, 7, 10054, "Session 1 - Closed Connection (No Traffic Timeout, Winsock error 10054)\r\n"},
        {0, 0, 0, "Session 1 - Closed Connection\r\n"},
        {0, 3, 6, "Session 1 - Closed Connection (Closed Socket Detected)\r\n"},
        {0, 0, 10060, "Session 1 - Closed Connection (Socket Error, Winsock error 10060)\r\n"},
        {3, 2, 0, "Session 4 - Closed Connection (Session Closed by the Client)\r\n"},
        {1, 9, 0, "Session 2 - Closed Connection (Socket Error)\r\n"},
        {1, 13, 0, "Session 2 - Closed Connection (SSH Error)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Tunnel_close_log_line(c.session, c.reason, c.error), c.expected);
    }
}

// A null connection and a freshly constructed one both test as 1, and opening with a null first
// argument on an invalid socket returns null.
TEST(TunnelConnection, TestWithoutModules) {
    EXPECT_EQ(Test_tunnel_connection(nullptr), 1);
    TunnelConnection empty;
    EXPECT_EQ(Test_tunnel_connection(&empty), 1);
    EXPECT_EQ(Open_tunnel_connection(nullptr, INVALID_SOCKET, 0, 0, "x", -1), nullptr);
    Close_tunnel_connection(nullptr, INVALID_SOCKET, -1, 0, 0);  // nothing to do, no crash
}
