// The loopback handler's byte relays against real peers: a session with the
// enhanced engine off gets its requests passed to the host untouched (plain
// ones without the proxy's headers, CONNECT as a byte tunnel in which the
// client sees the host's own certificate), and WebSocket upgrades of any
// session reach tools/hosts/websocket_echo_host.py after the access check,
// plain, inside a plain tunnel and inside a TLS tunnel.
#include "web/protocol/loopback_proxy.h"

#include "loopback_client.h"
#include "ssl_trust/ssl_trust.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <openssl/ssl.h>

#include <poll.h>

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

namespace {

// The build must define KELVARA_SOURCE_DIR: the peer scripts are started from the source tree, not
// from where the test binary lies. ECHO_HOST is built from this constant, so it has to stay below
// it.
const std::string SOURCE = KELVARA_SOURCE_DIR;
const std::string ECHO_HOST = SOURCE + "/tools/hosts/websocket_echo_host.py";
constexpr int WAIT_MS = 30000;  // a guard against a hang, not a measure

// A raw client connection, with TLS over it once StartTls succeeded.
struct Channel {
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    // SSL_set_fd attaches the socket without taking ownership, so SSL_free leaves it open and the
    // close here is the one that ends it. The channel owns all three handles and a copy would free
    // them twice, so the helpers take a pointer.
    ~Channel() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
        if (fd >= 0) ::close(fd);
    }
    // True means that every byte was taken. On the plain socket a short send counts as a failure
    // and is not continued; under TLS, SSL_write_ex in its default mode succeeds only once the
    // whole buffer is written, so `n` needs no check.
    bool Send(const std::string& bytes) {
        if (ssl) {
            std::size_t n = 0;
            return SSL_write_ex(ssl, bytes.data(), bytes.size(), &n) == 1;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into a false result; without it SIGPIPE
        // would end the whole test program.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `out` holds `n` bytes; false at the end of the stream.
    bool ReadAtLeast(std::string* out, std::size_t n) {
        char buffer[4096];
        // `n` is the total size wanted, counting what `out` already holds. A read may bring more
        // than was asked for, so callers cut what they need with substr instead of comparing the
        // whole string.
        while (out->size() < n) {
            // TLS reads do not poll first: OpenSSL may already hold decrypted bytes of an earlier
            // record while the socket itself has nothing to read, and a poll would then wait in
            // vain. WAIT_MS therefore bounds the plain branch alone.
            if (ssl) {
                std::size_t got = 0;
                if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1) return false;
                out->append(buffer, got);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            // A timeout looks the same to the caller as the end of the stream: both return false,
            // with what was read so far left in `out`.
            if (::poll(&p, 1, WAIT_MS) <= 0) return false;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            out->append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // A response head (and whatever followed it in the same reads).
    bool ReadHead(std::string* out) {
        // Asking for one byte more than is held makes each round take whatever the next read
        // brings and then search again, so a blank line split across two reads is still found.
        while (out->find("\r\n\r\n") == std::string::npos)
            if (!ReadAtLeast(out, out->size() + 1)) return false;
        return true;
    }
    // TLS to the proxy's tunnel, the leaf checked against `ca_file` for `host`.
    bool StartTls(const std::string& ca_file, const std::string& host) {
        // Context and connection go straight into the members, so the destructor frees them when a
        // later step fails. The plain bytes before the handshake, such as the CONNECT answer, must
        // have been read by now, since OpenSSL takes over the socket's stream here.
        context = SSL_CTX_new(TLS_client_method());
        if (!context || SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr) != 1) return false;
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(context);
        // Without this only the chain would be verified, and a leaf made out for another host
        // would pass.
        SSL_set1_host(ssl, host.c_str());
        SSL_set_fd(ssl, fd);
        // With SSL_VERIFY_PEER a bad chain or name aborts the handshake, so this one result covers
        // the certificate check too.
        return SSL_connect(ssl) == 1;
    }
};

std::string ProxyAuth(const std::string& credentials) {
    // A complete header line with its own line end, so it can be put straight into a request or
    // handed to Upgrade as `extra`.
    return "Proxy-Authorization: Basic " + basic(credentials) + "\r\n";
}

// A client's WebSocket upgrade for `target` (absolute or origin form).
std::string Upgrade(const std::string& target, const std::string& extra) {
    // `extra` is either empty or whole header lines, each ending in CRLF, because the last CRLF
    // added here is the blank line that closes the head. The key is fixed so that the accept value
    // can be compared with a constant.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// A masked client text frame (RFC 6455 section 5.3: a client masks every frame).
std::string MaskedText(const std::string& text) {
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string out;
    // 0x81 is the final-fragment bit plus opcode 1, text: each message is a single frame.
    out += static_cast<char>(0x81);
    // The high bit marks the frame as masked and the low seven hold the length, so "hello" gives
    // 0x85. This holds for texts up to 125 bytes; 126 and 127 in that place announce a longer
    // length field, which is not written here.
    out += static_cast<char>(0x80 | text.size());
    out.append(reinterpret_cast<const char*>(mask), 4);
    // The mask repeats every four bytes: in "hello" the 'h' (0x68) becomes 0x5f with mask[0], and
    // the 'o' at index 4 uses mask[0] again, giving 0x58.
    for (std::size_t i = 0; i < text.size(); ++i) out += static_cast<char>(text[i] ^ mask[i % 4]);
    return out;
}

// Gives each test its own web host and proxy with three sessions, and the credentials that choose
// between them. Tests either go through Fetch, or use Open and Tunnel to speak to the proxy byte
// by byte. A failed ASSERT in a helper leaves only that helper; the test goes on and stops at its
// own next ASSERT.
class LoopbackRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(web.Start(SOURCE + "/tools/hosts/web_host.py"));
        ASSERT_TRUE(proxy.Start());
        // Session 1 runs through the engine; session 2 has the engine off and
        // its host on the access list; session 3 a list its host is not on.
        auto open = std::make_shared<BrowserSettings>();
        // The last value is the engine switch: true for sessions 1 and 3, false for session 2.
        proxy.SetSession(1, {open, 0, true});
        auto host_listed = std::make_shared<BrowserSettings>();
        host_listed->m_pFirstAccessItem.push_back({"127.0.0.1"});
        proxy.SetSession(2, {host_listed, 0, false});
        auto listed = std::make_shared<BrowserSettings>();
        listed->m_pFirstAccessItem.push_back({"10.250.0.1"});
        proxy.SetSession(3, {listed, 0, true});
        // The token is one for the whole proxy; the user part is what tells the sessions apart.
        engine = LoopbackProxy::UserOf(1) + ":" + proxy.Token();
        off = LoopbackProxy::UserOf(2) + ":" + proxy.Token();
        denied = LoopbackProxy::UserOf(3) + ":" + proxy.Token();
    }
    // A raw connection to the proxy.
    void Open(Channel* c) {
        c->fd = Connect(proxy);
        ASSERT_GE(c->fd, 0);
    }
    // CONNECT host:port with `credentials`; the 200 read.
    void Tunnel(Channel* c, unsigned port, const std::string& credentials) {
        Open(c);
        ASSERT_TRUE(c->Send("CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            ProxyAuth(credentials) + "\r\n"));
        std::string head;
        ASSERT_TRUE(c->ReadHead(&head));
        ASSERT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
        // `head` is local, so anything read past the blank line would be lost to the TLS handshake
        // or upgrade that follows. The proxy must send nothing there before the client speaks.
        ASSERT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "bytes after the tunnel's answer";
    }
    test_support::ScriptHost web;
    LoopbackProxy proxy;
    std::string engine, off, denied;
};

}  // namespace

TEST_F(LoopbackRelay, AnEngineOffSessionsRequestsReachTheHostUntouched) {
    // The access list does not apply, and the body stays as the host sent it
    // (gzip not decoded, as the engine would).
    const Reply page = Fetch(proxy, web.Url("/second"), off);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Second Page</title>"), std::string::npos) << page.body.substr(0, 200);
    const Reply packed = Fetch(proxy, web.Url("/gzip"), off);
    EXPECT_EQ(packed.status, 200);
    EXPECT_NE(packed.headers.find("Content-Encoding: gzip"), std::string::npos) << packed.headers;
    // Holds an escaped '&' (%26), escaped angle brackets and an empty value, which decoding and
    // encoding again could change. The host's page shows the form with '&' written as &amp;, hence
    // the different text expected below.
    const std::string form = "name=a%26b&x=%3Cp%3E&empty=";
    const Reply posted = Fetch(proxy, web.Url("/post"), off, &form);
    EXPECT_NE(posted.body.find("posted name=a%26b&amp;x=%3Cp%3E&amp;empty="), std::string::npos) << posted.body;
    // A page larger than the sockets hold: the host has sent it all and hung
    // up long before the client took the last bytes; none is lost.
    const Reply big = Fetch(proxy, web.Url("/big?4000000"), off);
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body.size(), 4000000u);
    const Reply missing = Fetch(proxy, web.Url("/no-such-page"), off);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body.find("<html"), std::string::npos) << "an error page was made for the host's 404";
    // A port nobody listens on: 502, and the browser shows its own error.
    const Reply refused = Fetch(proxy, "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/", off);
    EXPECT_EQ(refused.status, 502);
    // Still no way in without the session's credentials.
    EXPECT_EQ(Fetch(proxy, web.Url("/third"), "s2:" + std::string(proxy.Token().size(), '0')).status, 407);
    // The 407 alone would not show that the request stayed in the proxy; the host's own log does.
    EXPECT_EQ(web.Text().find("GET /third"), std::string::npos);
}

TEST_F(LoopbackRelay, TheHostOfAnEngineOffSessionGetsNoProxyHeadersAndAnOriginFormTarget) {
    test_support::ScriptHost peer;
    ASSERT_TRUE(peer.Start(ECHO_HOST));
    const Reply page = Fetch(proxy, peer.Url("/page?x=1"), off);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("WebSocket page"), std::string::npos);
    // The log comes from another process and may lag behind the reply. Waiting for the request
    // line also gives the two checks below something to search: on a log still empty they would
    // pass without proving anything.
    ASSERT_TRUE(peer.WaitFor("> GET /page?x=1 HTTP/1.1", WAIT_MS)) << peer.Text();
    EXPECT_EQ(peer.Text().find("Proxy-"), std::string::npos) << peer.Text();
    EXPECT_EQ(peer.Text().find(proxy.Token()), std::string::npos) << "the run's token left the program";
}

TEST_F(LoopbackRelay, AnEngineOffConnectIsAByteTunnelInWhichTheClientSeesTheHostsCertificate) {
    test_support::TempDir certs;
    const test_support::TestPki pki = test_support::MakeTestPki(certs.path());
    const std::uint16_t port = test_support::FreeLoopbackPort();
    // With -www, s_server answers a GET with a status page that names itself, which is the text
    // looked for below.
    test_support::TlsServer server(pki.good, port, {"-www"});
    ASSERT_TRUE(server.ready());
    WriteFileBytes(certs.file("run-ca.pem"), proxy.Ca().CertificatePem());
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    // The host's own CA verifies what the client sees; the run's CA does not.
    const Reply page = Fetch(proxy, url, off, nullptr, pki.ca);
    EXPECT_EQ(page.code, CURLE_OK) << curl_easy_strerror(page.code);
    EXPECT_NE(page.body.find("s_server"), std::string::npos) << page.body.substr(0, 200);
    // Same URL and session, with only the trusted CA changed: the failure shows that the proxy did
    // not put a leaf of its own into the tunnel.
    const Reply through_run_ca = Fetch(proxy, url, off, nullptr, certs.file("run-ca.pem"));
    EXPECT_EQ(through_run_ca.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(through_run_ca.code);
    // A session with the engine gets the run's leaf instead.
    const Reply engine_page = Fetch(proxy, url, engine, nullptr, pki.ca);
    EXPECT_EQ(engine_page.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(engine_page.code);
}

TEST_F(LoopbackRelay, WebSocketsAreRelayedAfterTheAccessCheck) {
    // Declared before the hosts, so the directories are removed only after the hosts using the key
    // files are gone.
    test_support::TempDir certs, config;
    const test_support::TestPki pki = test_support::MakeTestPki(certs.path());
    WriteFileBytes(certs.file("run-ca.pem"), proxy.Ca().CertificatePem());
    test_support::ScriptHost plain, secure;
    ASSERT_TRUE(plain.Start(ECHO_HOST));
    ASSERT_TRUE(secure.Start(ECHO_HOST, {"--cert", pki.good.cert, "--key", pki.good.key}));
    // The engine's trust: the peer's CA is in CertList.pem.
    Set_ssl_trust_config_folder(config.path());
    WriteFileBytes(config.file("CertList.pem"), ReadFileBytes(pki.ca));
    // How the upgrade gets to the proxy: as a proxy request with a full URL, or in origin form
    // after a CONNECT, with or without TLS inside it. Only tls_tunnel talks to the `secure` host.
    enum Way { absolute_form, plain_tunnel, tls_tunnel };
    struct Case {
        const char* name;
        Way way;
        const std::string* credentials;
        bool allowed;
    } cases[] = {
        {"upgrade in absolute form", absolute_form, &engine, true},
        {"ws:// inside a tunnel", plain_tunnel, &engine, true},
        {"wss:// inside a TLS tunnel", tls_tunnel, &engine, true},
        {"upgrade in absolute form, host off the list", absolute_form, &denied, false},
        {"wss:// inside a TLS tunnel, host off the list", tls_tunnel, &denied, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScriptHost& peer = c.way == tls_tunnel ? secure : plain;
        // The cases share the two hosts and their logs keep growing, so a refused case is measured
        // against the count before it and not against zero.
        const std::size_t opened = peer.Count("open");
        Channel channel;
        if (c.way == absolute_form) {
            Open(&channel);
            ASSERT_TRUE(channel.Send(Upgrade(peer.Url("/ws"),
                                             ProxyAuth(*c.credentials))));
        } else {
            // The credentials go with the CONNECT, and the upgrade inside carries none. A session
            // whose host is off the list gets its 200 here as well; the refusal comes only as the
            // answer to the upgrade.
            Tunnel(&channel, static_cast<unsigned>(peer.port()), *c.credentials);
            if (c.way == tls_tunnel) {
                // The proxy ends the client's TLS with a leaf from the run's CA, whereas the
                // host's certificate, issued by the test CA, is judged on the proxy's side against
                // CertList.pem.
                ASSERT_TRUE(channel.StartTls(certs.file("run-ca.pem"), "127.0.0.1"));
            }
            ASSERT_TRUE(channel.Send(Upgrade("/ws", "")));
        }
        std::string in;
        ASSERT_TRUE(channel.ReadHead(&in));
        // A refusal arrives as an ordinary 200 page and not as an error status, so the title has
        // to be checked as well.
        if (!c.allowed) {
            EXPECT_EQ(in.compare(0, 15, "HTTP/1.1 200 OK"), 0) << in;
            const std::size_t length_at = in.find("Content-Length: ");
            ASSERT_NE(length_at, std::string::npos) << in;
            const std::size_t body_at = in.find("\r\n\r\n") + 4;
            // ReadHead may already have taken part of the body, so the wanted total is the head's
            // size plus the announced length. The 16 skips "Content-Length: ", and stoul stops at
            // the line end.
            ASSERT_TRUE(channel.ReadAtLeast(&in, body_at + std::stoul(in.substr(length_at + 16))));
            EXPECT_NE(in.find("<title>Access Error</title>"), std::string::npos) << in;
            EXPECT_EQ(peer.Count("open"), opened) << "a refused WebSocket reached its host";
            continue;
        }
        ASSERT_EQ(in.compare(0, 12, "HTTP/1.1 101"), 0) << in;
        // RFC 6455 section 1.3's example key and its answer.
        EXPECT_NE(in.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << in;
        // Keeps any frame bytes that came along with the head; from here offset 0 is the start of
        // the first frame.
        in.erase(0, in.find("\r\n\r\n") + 4);
        // Two messages, the second split across two writes.
        ASSERT_TRUE(channel.Send(MaskedText("hello")));
        const std::string second = MaskedText(std::string(100, 'x'));
        // Three bytes are the two header bytes and the first of the four mask bytes, so the cut
        // falls inside the frame header and the relay cannot count on whole frames per read.
        ASSERT_TRUE(channel.Send(second.substr(0, 3)));
        ASSERT_TRUE(channel.Send(second.substr(3)));
        // The echoes come back unmasked with a two-byte header: 2 + 5 bytes for "hello" and 2 +
        // 100 for the second, whose length byte is 0x64.
        ASSERT_TRUE(channel.ReadAtLeast(&in, 7 + 102));
        EXPECT_EQ(in.substr(0, 7), std::string("\x81\x05hello", 7));
        EXPECT_EQ(in.substr(7, 102), "\x81\x64" + std::string(100, 'x'));
        EXPECT_TRUE(peer.WaitFor("message hello", WAIT_MS));
        EXPECT_EQ(peer.Text().find("Proxy-"), std::string::npos) << peer.Text();
    }
    // The trust folder is a setting of the process and not of the fixture, so it is put back
    // before `config` removes its directory.
    Set_ssl_trust_config_folder("");
}

TEST_F(LoopbackRelay, AWssHostWhoseCertificateIsNotTrustedGets502) {
    test_support::TempDir certs, config;
    const test_support::TestPki pki = test_support::MakeTestPki(certs.path());
    WriteFileBytes(certs.file("run-ca.pem"), proxy.Ca().CertificatePem());
    test_support::ScriptHost secure;
    // The self-signed certificate does not chain to the test CA, which is what CertList.pem gets
    // below.
    ASSERT_TRUE(secure.Start(ECHO_HOST, {"--cert", pki.self_signed.cert, "--key", pki.self_signed.key}));
    Set_ssl_trust_config_folder(config.path());
    WriteFileBytes(config.file("CertList.pem"), ReadFileBytes(pki.ca));
    Channel channel;
    Tunnel(&channel, static_cast<unsigned>(secure.port()), engine);
    // This succeeds although the host is not trusted, because the client sees only the run's leaf.
    // The verdict on the host reaches it as the 502 to the upgrade.
    ASSERT_TRUE(channel.StartTls(certs.file("run-ca.pem"), "127.0.0.1"));
    ASSERT_TRUE(channel.Send(Upgrade("/ws", "")));
    std::string in;
    ASSERT_TRUE(channel.ReadHead(&in));
    EXPECT_EQ(in.compare(0, 12, "HTTP/1.1 502"), 0) << in;
    EXPECT_EQ(secure.Count("open"), 0u);
    // Pinned by the user, the same certificate passes.
    ASSERT_TRUE(Add_ssl_pin("127.0.0.1", static_cast<unsigned>(secure.port()),
                            test_support::CertificateFingerprint(pki.self_signed.cert)));
    // A fresh connection to the same running proxy and host: the pin is the only thing that
    // changed, and it counts without a restart.
    Channel again;
    Tunnel(&again, static_cast<unsigned>(secure.port()), engine);
    ASSERT_TRUE(again.StartTls(certs.file("run-ca.pem"), "127.0.0.1"));
    ASSERT_TRUE(again.Send(Upgrade("/ws", "")));
    std::string answer;
    ASSERT_TRUE(again.ReadHead(&answer));
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 101"), 0) << answer;
    Set_ssl_trust_config_folder("");
}

TEST(LoopbackRelayTargets, UrlsAndConnectTargetsTable) {
    // The accepted rows fix the defaults: port 80 for http and 443 for wss, "/" for a missing
    // path, "/?q" for a bare query, the fragment dropped and the brackets of an IPv6 host removed.
    // The refused ones cover user info, ports 0 and 65536, a port with a trailing letter, an empty
    // host, another scheme and an unclosed bracket.
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        unsigned port;
        const char* target;
        bool tls;
    } cases[] = {
        {"http://example.test/a?b=1#frag", true, "example.test", 80, "/a?b=1", false},
        {"HTTP://example.test", true, "example.test", 80, "/", false},
        {"https://127.0.0.1:8443/x", true, "127.0.0.1", 8443, "/x", true},
        {"wss://h/ws", true, "h", 443, "/ws", true},
        {"ws://[::1]:81/ws", true, "::1", 81, "/ws", false},
        {"http://h?q", true, "h", 80, "/?q", false},
        {"http://user:pw@h/", false, "", 0, "", false},
        {"http://h:0/", false, "", 0, "", false},
        {"http://h:65536/", false, "", 0, "", false},
        {"http://h:8x/", false, "", 0, "", false},
        {"http:///path", false, "", 0, "", false},
        {"ftp://h/", false, "", 0, "", false},
        {"http://[::1/", false, "", 0, "", false},
    };
    for (const Case& c : cases) {
        std::string host, target;
        unsigned port = 0;
        bool tls = false;
        EXPECT_EQ(SplitRelayUrl(c.url, &host, &port, &target, &tls), c.ok) << c.url;
        // Only the result counts for a refused URL; what the outputs then hold is not pinned down.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(target, c.target) << c.url;
        EXPECT_EQ(tls, c.tls) << c.url;
    }
    // A CONNECT target has no scheme to take a default port from, so "h" alone is refused. An IPv6
    // address needs its brackets, since in "::1:443" the port cannot be told from the address.
    struct Target {
        const char* text;
        bool ok;
        const char* host;
        unsigned port;
    } targets[] = {
        {"h:443", true, "h", 443},   {"[::1]:8443", true, "::1", 8443}, {"h", false, "", 0},
        {":443", false, "", 0},      {"h:", false, "", 0},              {"::1:443", false, "", 0},
        {"[::1]443", false, "", 0},  {"h:99999", false, "", 0},
    };
    for (const Target& t : targets) {
        std::string host;
        unsigned port = 0;
        EXPECT_EQ(SplitConnectTarget(t.text, &host, &port), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(host, t.host) << t.text;
            EXPECT_EQ(port, t.port) << t.text;
        }
    }
}

TEST(LoopbackRelayTargets, APassedOnRequestLosesTheProxysHeadersAndKeepsItsBody) {
    // The body is held whole, so the chunked header gives way to a Content-Length of 3, and the
    // client's Connection line is replaced by "close". The target written out is the second
    // argument, not the absolute one stored in the request.
    HttpClientRequest plain;
    plain.method = "POST";
    plain.target = "http://h/p";
    plain.version = "HTTP/1.1";
    plain.headers = {{"Host", "h"}, {"Proxy-Authorization", "Basic czE6dG9rZW4="}, {"Proxy-Connection", "keep-alive"},
                     {"Connection", "keep-alive"}, {"Transfer-Encoding", "chunked"}, {"X-Kept", "1"}};
    // The explicit length keeps the zero byte and the 'b' after it; built from the bare literal,
    // the string would end after 'a'.
    plain.body = std::string("a\0b", 3);
    const char expected[] = "POST /p HTTP/1.1\r\nHost: h\r\nX-Kept: 1\r\nContent-Length: 3\r\nConnection: close\r\n\r\na\0b";
    // The size of the array, less its closing zero, keeps the zero byte inside the expected body.
    EXPECT_EQ(PassThroughRequestBytes(plain, "/p"), std::string(expected, sizeof expected - 1));
    // An upgrade must keep its Upgrade and Connection headers, or the host would not see a
    // WebSocket handshake; neither a Content-Length nor "Connection: close" is added.
    HttpClientRequest upgrade;
    upgrade.method = "GET";
    upgrade.target = "/ws";
    upgrade.version = "HTTP/1.1";
    upgrade.headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Proxy-Authorization", "Basic x"}};
    EXPECT_EQ(PassThroughRequestBytes(upgrade, "/ws"), "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
}
