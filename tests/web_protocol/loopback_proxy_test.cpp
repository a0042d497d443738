// The loopback handler between a real HTTP client (libcurl, or a raw socket
// for what libcurl would not send) and tools/hosts/web_host.py: the gate's
// 407, pages, a POST body and a chunked one reaching the host exactly,
// redirects handed back unfollowed, decoded bodies, and requests that break
// the limits getting 400 and a closed connection. Also the request parser's
// table and the run's certificate authority.
#include "web/protocol/loopback_proxy.h"
#include "web/protocol/cached_web_items.h"
#include "web/protocol/loopback_access.h"

#include "loopback_client.h"

#include "ssl_trust/ssl_trust.h"
#include "support/script_host.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

namespace {

const std::string SOURCE = KELVARA_SOURCE_DIR;

class LoopbackHandler : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Start(SOURCE + "/tools/hosts/web_host.py"));
        ASSERT_TRUE(proxy.Start());
        auto settings = std::make_shared<BrowserSettings>();
        settings->m_bHttp11 = 1;
        proxy.SetSession(1, {settings, 0});
        credentials = LoopbackProxy::UserOf(1) + ":" + proxy.Token();
    }
    test_support::ScriptHost host;
    LoopbackProxy proxy;
    std::string credentials;
};

}  // namespace

TEST_F(LoopbackHandler, RequestsWithoutTheSessionsCredentialsGet407) {
    const std::string url = host.Url("/second");
    struct Case {
        const char* name;
        std::string credentials;
    } cases[] = {
        {"none", ""},
        {"wrong token", "s1:" + std::string(proxy.Token().size(), '0')},
        {"unknown session", "s2:" + proxy.Token()},
        {"no session number", "x1:" + proxy.Token()},
        {"token prefix", "s1:" + proxy.Token().substr(1)},
    };
    for (const Case& c : cases) {
        const Reply r = Fetch(proxy, url, c.credentials);
        EXPECT_EQ(r.status, 407) << c.name;
        EXPECT_NE(r.headers.find("Proxy-Authenticate: Basic"), std::string::npos) << c.name;
    }
    EXPECT_EQ(host.Text().find("GET /second"), std::string::npos) << "a refused request reached the host";
    const Reply ok = Fetch(proxy, url, credentials);
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find("<title>Second Page</title>"), std::string::npos);
    EXPECT_TRUE(host.WaitFor("GET /second", 20000));
}

TEST_F(LoopbackHandler, PagesPostsAndRedirectsGoThroughTheEngine) {
    // A page, and a gzip one the engine decoded: no Content-Encoding left.
    const Reply page = Fetch(proxy, host.Url("/third"), credentials);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Third Page</title>"), std::string::npos);
    EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos) << page.headers;
    const Reply packed = Fetch(proxy, host.Url("/gzip"), credentials);
    EXPECT_EQ(packed.status, 200);
    EXPECT_NE(packed.body.find("compressed page"), std::string::npos);
    EXPECT_EQ(packed.headers.find("Content-Encoding"), std::string::npos) << packed.headers;
    // A POST reaches the host with its exact body.
    const std::string form = "name=a%26b&x=%3Cp%3E&empty=";
    const Reply posted = Fetch(proxy, host.Url("/form"), credentials, &form);
    EXPECT_EQ(posted.status, 200);
    EXPECT_NE(posted.body.find("posted name=a%26b&amp;x=%3Cp%3E&amp;empty="), std::string::npos) << posted.body;
    // Redirects come back unfollowed, for the browser to check and repeat.
    for (const char* path : {"/redirect302", "/redirect307"}) {
        const Reply r = Fetch(proxy, host.Url(path), credentials);
        const bool is302 = std::string(path) == "/redirect302";
        EXPECT_EQ(r.status, is302 ? 302 : 307) << path;
        EXPECT_NE(r.headers.find("Location: " + host.Url(is302 ? "/second" : "/third")), std::string::npos)
            << r.headers;
    }
    EXPECT_EQ(host.Text().find("GET /second"), std::string::npos) << "the proxy followed a redirect";
    // The host's 404 passes as it is.
    EXPECT_EQ(Fetch(proxy, host.Url("/no-such-page"), credentials).status, 404);
}

TEST_F(LoopbackHandler, AChunkedBodyReachesTheHostDechunkedOnAKeptConnection) {
    const std::string auth = "Proxy-Authorization: Basic " + basic(credentials) + "\r\n";
    const std::string target = host.Url("/chunked");
    const std::string first = "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + auth +
                              "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "5;ext=1\r\nhello\r\n7\r\n world!\r\n0\r\nTrailer: t\r\n\r\n";
    const std::string second = "GET " + host.Url("/second") + " HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n";
    const std::string out = Raw(proxy, first + second);
    EXPECT_EQ(out.compare(0, 15, "HTTP/1.1 200 OK"), 0) << out;
    EXPECT_NE(out.find("posted hello world!"), std::string::npos) << out;
    EXPECT_NE(out.find("<title>Second Page</title>"), std::string::npos) << "the second request was not answered";
}

TEST_F(LoopbackHandler, RequestsPastTheLimitsGet400AndTheConnectionCloses) {
    const std::string auth = "Proxy-Authorization: Basic " + basic(credentials) + "\r\n";
    const std::string url = host.Url("/second");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"request line of 9 KiB", "GET " + url + "?" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n" + auth + "\r\n"},
        {"headers of 70 KiB", "GET " + url + " HTTP/1.1\r\n" + auth + "X-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n"},
        {"bad chunk size", "POST " + url + " HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
        {"length and chunked", "POST " + url + " HTTP/1.1\r\n" + auth +
                                   "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"length past 64 MiB", "POST " + url + " HTTP/1.1\r\n" + auth + "Content-Length: 67108865\r\n\r\n"},
        {"no version", "GET " + url + "\r\n" + auth + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string out = Raw(proxy, c.bytes);
        EXPECT_EQ(out.compare(0, 24, "HTTP/1.1 400 Bad Request"), 0) << c.name << ": " << out.substr(0, 80);
        EXPECT_NE(out.find("Connection: close"), std::string::npos) << c.name;
    }
    // A request line just below the limit is still served.
    const std::string query = "?" + std::string(8 * 1024 - 30 - url.size(), 'q');
    const std::string out = Raw(proxy, "GET " + url + query + " HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n");
    EXPECT_EQ(out.compare(0, 15, "HTTP/1.1 200 OK"), 0) << out.substr(0, 80);
    EXPECT_EQ(host.Text().find("X-Big"), std::string::npos);
}

TEST_F(LoopbackHandler, APageThatNeverEndsShowsWhatCameSoFar) {
    const int fd = SendHangRequest(proxy, host, credentials);
    ASSERT_GE(fd, 0);
    // The head and the title arrive as a chunk while the rest never does.
    std::string out;
    char buffer[4096];
    timeval limit{60, 0};  // a guard against a hang, not a measure
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (out.find("<title>Hanging Page</title>") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(out.compare(0, 15, "HTTP/1.1 200 OK"), 0) << out;
    EXPECT_NE(out.find("Transfer-Encoding: chunked"), std::string::npos) << out;
    EXPECT_NE(out.find("<title>Hanging Page</title>"), std::string::npos) << out;
}

TEST_F(LoopbackHandler, AClientThatDropsItsConnectionAbortsTheJob) {
    const int fd = SendHangRequest(proxy, host, credentials);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(host.WaitFor("GET /hang", 20000));
    ::close(fd);
    // The handler notices, detaches the job and lets the connection go
    // while the page still hangs.
    EXPECT_TRUE(proxy.WaitForConnectionsAtMost(0, std::chrono::seconds(20)));
    EXPECT_EQ(proxy.ConnectionCount(), 0);
}

TEST_F(LoopbackHandler, ConnectTunnelsTlsWithALeafOfTheRunsCaAndRequestsGoOutAsHttps) {
    test_support::TempDir config, certs;
    Set_ssl_trust_config_folder(config.path());
    const test_support::TestPki pki = test_support::MakeTestPki(certs.path());
    WriteFileBytes(config.file("CertList.pem"), ReadFileBytes(pki.ca));
    const std::uint16_t port = test_support::FreeLoopbackPort();
    test_support::TlsServer server(pki.good, port, {"-www"});
    ASSERT_TRUE(server.ready());
    WriteFileBytes(certs.file("run-ca.pem"), proxy.Ca().CertificatePem());
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    // The browser's side checks the leaf against the run's CA alone.
    const Reply page = Fetch(proxy, url, credentials, nullptr, certs.file("run-ca.pem"));
    EXPECT_EQ(page.code, CURLE_OK) << curl_easy_strerror(page.code);
    EXPECT_EQ(page.status, 200);
    // openssl s_server -www answers with its own report: the engine's own TLS connection reached it.
    EXPECT_NE(page.body.find("s_server"), std::string::npos) << page.body.substr(0, 200);
    // Without credentials the CONNECT itself gets 407.
    const Reply refused = Fetch(proxy, url, "", nullptr, certs.file("run-ca.pem"));
    EXPECT_NE(refused.code, CURLE_OK);
    EXPECT_NE(refused.headers.find("407"), std::string::npos) << refused.headers;
    Set_ssl_trust_config_folder("");
}

TEST_F(LoopbackHandler, HostsOffTheAccessListGetTheAccessErrorPageOverHttpAndHttps) {
    auto settings = std::make_shared<BrowserSettings>();
    settings->m_pFirstAccessItem.push_back({"10.250.0.1"});
    proxy.SetSession(2, {settings, 0});
    const std::string credentials2 = LoopbackProxy::UserOf(2) + ":" + proxy.Token();
    const Reply page = Fetch(proxy, host.Url("/echo?<script>x</script>"), credentials2);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Access Error</title>"), std::string::npos);
    EXPECT_NE(page.body.find("/echo?&lt;script&gt;x&lt;/script&gt;</b> is in violation"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    // https: the tunnel is made (the browser must see a page), the page is the Access Error.
    test_support::TempDir certs;
    WriteFileBytes(certs.file("run-ca.pem"), proxy.Ca().CertificatePem());
    const Reply secure = Fetch(proxy, "https://127.0.0.1:1/inside", credentials2, nullptr, certs.file("run-ca.pem"));
    EXPECT_EQ(secure.code, CURLE_OK) << curl_easy_strerror(secure.code);
    EXPECT_NE(secure.body.find("The URL <b>https://127.0.0.1:1/inside</b> is in violation"), std::string::npos)
        << secure.body;
    EXPECT_EQ(host.Text().find("GET /echo"), std::string::npos) << "a refused request reached the host";
}

// Regression: with the enhanced engine off every request passed to its host
// untouched, the access list unread. Off the list: the Access Error page
// over http, a refused tunnel for https; on it: passed on as it is.
TEST_F(LoopbackHandler, WithTheEngineOffHostsOffTheAccessListAreNotReached) {
    auto settings = std::make_shared<BrowserSettings>();
    settings->m_pFirstAccessItem.push_back({"10.250.0.1"});
    proxy.SetSession(2, {settings, 0, false});
    const std::string off_list = LoopbackProxy::UserOf(2) + ":" + proxy.Token();
    const Reply page = Fetch(proxy, host.Url("/echo?off"), off_list);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Access Error</title>"), std::string::npos) << page.body;
    const Reply secure = Fetch(proxy, "https://127.0.0.1:" + std::to_string(host.port()) + "/inside", off_list);
    EXPECT_NE(secure.code, CURLE_OK);
    EXPECT_NE(secure.headers.find(" 403 "), std::string::npos) << secure.headers;
    EXPECT_EQ(secure.headers.find("Connection established"), std::string::npos) << "a tunnel to a host off the list was made";
    EXPECT_EQ(host.Text().find("/echo?off"), std::string::npos) << "a refused request reached the host";

    auto listed = std::make_shared<BrowserSettings>();
    listed->m_pFirstAccessItem.push_back({"127.0.0.1"});
    proxy.SetSession(3, {listed, 0, false});
    const Reply passed = Fetch(proxy, host.Url("/echo?on"), LoopbackProxy::UserOf(3) + ":" + proxy.Token());
    EXPECT_EQ(passed.status, 200);
    EXPECT_EQ(passed.body.find("Access Error"), std::string::npos) << passed.body;
    EXPECT_NE(host.Text().find("/echo?on"), std::string::npos);
}

// Regression: "localhost" was allowed because it resolves to 127.0.0.1, on
// the list, and the connection then went to ::1, which the list never held
// (a server listening there alone served the page). The connection goes to
// the address that was checked, with the engine on and off.
TEST_F(LoopbackHandler, ANameAllowedByItsAddressIsReachedAtThatAddressOnly) {
    Loopback_address_hooks().normalise = [](std::string* out, const char* text, bool) {
        if (std::string(text) != "localhost") return false;
        *out = "127.0.0.1";
        return true;
    };
    // A server on ::1 alone, port from the kernel.
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const int only = 1;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    if (::bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(v6);
        Reset_loopback_address_hooks();
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(::listen(v6, 8), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(v6, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string url = "http://localhost:" + std::to_string(ntohs(a.sin6_port)) + "/page";
    for (const bool enhanced : {true, false}) {
        SCOPED_TRACE(enhanced ? "engine on" : "engine off");
        auto settings = std::make_shared<BrowserSettings>();
        settings->m_bHttp11 = 1;
        settings->m_pFirstAccessItem.push_back({"127.0.0.1"});
        const int session = enhanced ? 5 : 6;
        proxy.SetSession(session, {settings, 0, enhanced});
        const Reply reply = Fetch(proxy, url, LoopbackProxy::UserOf(session) + ":" + proxy.Token());
        EXPECT_EQ(reply.body.find("Access Error"), std::string::npos) << "the name is on the list by its address";
        EXPECT_EQ(WebAccessCheckedAddress(session, "localhost"), "127.0.0.1");
        pollfd waiting{v6, POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection reached ::1, an address the list never held";
    }
    ::close(v6);
    Reset_loopback_address_hooks();
}

TEST(LoopbackRequestParser, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        HttpParse expected;
        std::string body;
    } cases[] = {
        {"get", "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", HttpParse::complete, ""},
        {"bare newlines", "GET http://a/ HTTP/1.0\nHost: a\n\n", HttpParse::complete, ""},
        {"length body", "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", HttpParse::complete, "abc"},
        {"length body short", "POST http://a/ HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", HttpParse::incomplete, ""},
        {"chunked", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\nA;x=y\r\n0123456789\r\n0\r\n\r\n",
         HttpParse::complete, "ab0123456789"},
        {"chunked waiting", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", HttpParse::incomplete, ""},
        {"chunk without its line end", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n",
         HttpParse::bad, ""},
        {"huge chunk", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFF\r\n", HttpParse::bad, ""},
        {"gzip coding", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", HttpParse::bad, ""},
        {"two lengths", "POST http://a/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", HttpParse::bad, ""},
        {"signed length", "POST http://a/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParse::bad, ""},
        {"wrapping length", "POST http://a/ HTTP/1.1\r\nContent-Length: 18446744073709551619\r\n\r\n", HttpParse::bad, ""},
        {"folded header", "GET http://a/ HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n", HttpParse::bad, ""},
        {"space before colon", "GET http://a/ HTTP/1.1\r\nX : 1\r\n\r\n", HttpParse::bad, ""},
        {"control in value", "GET http://a/ HTTP/1.1\r\nX: a\x01" "b\r\n\r\n", HttpParse::bad, ""},
        {"http/2", "GET http://a/ HTTP/2.0\r\n\r\n", HttpParse::bad, ""},
        {"extra space", "GET  http://a/ HTTP/1.1\r\n\r\n", HttpParse::bad, ""},
        {"partial line", "GET http://a/", HttpParse::incomplete, ""},
        {"endless line", "GET http://a/" + std::string(HTTP_REQUEST_LINE_LIMIT, 'x'), HttpParse::bad, ""},
        {"endless headers", "GET http://a/ HTTP/1.1\r\nX: " + std::string(HTTP_REQUEST_HEADERS_LIMIT, 'x'), HttpParse::bad, ""},
    };
    for (const Case& c : cases) {
        HttpClientRequest r;
        std::size_t consumed = 0;
        EXPECT_EQ(ParseHttpClientRequest(c.bytes, &r, &consumed), c.expected) << c.name;
        if (c.expected == HttpParse::complete) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        // The head alone: complete whenever the request is, and never past it.
        HttpClientRequest head;
        std::size_t head_length = 0;
        const HttpParse h = ParseHttpClientRequestHead(c.bytes, &head, &head_length);
        if (c.expected == HttpParse::complete) {
            EXPECT_EQ(h, HttpParse::complete) << c.name;
            EXPECT_LE(head_length, consumed) << c.name;
            EXPECT_EQ(head.headers, r.headers) << c.name;
        }
    }
    // A head is complete before its body is in, and its framing says what to read.
    const struct {
        const char* name;
        std::string head;
        HttpParse framing;
        bool chunked;
        std::uint64_t length;
    } heads[] = {
        {"no body", "GET http://a/ HTTP/1.1\r\n\r\n", HttpParse::complete, false, 0},
        {"length", "POST http://a/ HTTP/1.1\r\nContent-Length: 62914560\r\n\r\n", HttpParse::complete, false, 62914560},
        {"length past 64 MiB", "POST http://a/ HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", HttpParse::bad, false, 0},
        {"chunked", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParse::complete, true, 0},
        {"both", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", HttpParse::bad,
         false, 0},
    };
    for (const auto& c : heads) {
        SCOPED_TRACE(c.name);
        HttpClientRequest head;
        std::size_t head_length = 0;
        ASSERT_EQ(ParseHttpClientRequestHead(c.head, &head, &head_length), HttpParse::complete);
        EXPECT_EQ(head_length, c.head.size());
        bool chunked = false;
        std::uint64_t length = 0;
        ASSERT_EQ(HttpClientRequestBodyFraming(head, &chunked, &length), c.framing);
        if (c.framing == HttpParse::complete) {
            EXPECT_EQ(chunked, c.chunked);
            EXPECT_EQ(length, c.length);
        }
    }
    HttpClientRequest r;
    std::size_t consumed = 0;
    const std::string two = "GET http://a/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET http://b/ HTTP/1.1\r\n\r\n";
    ASSERT_EQ(ParseHttpClientRequest(two, &r, &consumed), HttpParse::complete);
    EXPECT_TRUE(r.KeepAlive());
    EXPECT_EQ(two.substr(consumed, 14), "GET http://b/ ");
    ASSERT_EQ(ParseHttpClientRequest("GET http://a/ HTTP/1.0\r\n\r\n", &r, &consumed), HttpParse::complete);
    EXPECT_FALSE(r.KeepAlive());
}

TEST(LoopbackCertificateAuthority, LeavesChainToTheRunsCaAndTheKeyStaysInMemory) {
    LoopbackCa ca;
    ASSERT_TRUE(ca.Valid());
    EXPECT_EQ(ca.CertificatePem().find("PRIVATE"), std::string::npos);
    EXPECT_EQ(ca.SpkiSha256Base64().size(), 44u);  // 32 bytes
    EXPECT_NE(ca.SpkiSha256Base64(), LoopbackCa().SpkiSha256Base64()) << "each run makes its own key";
    for (const std::string host : {"example.test", "127.0.0.2", "::1"}) {
        std::shared_ptr<EVP_PKEY> key;
        std::shared_ptr<X509> leaf;
        ASSERT_TRUE(ca.MakeLeaf(host, &key, &leaf)) << host;
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, ca.Certificate());
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
        EXPECT_EQ(X509_verify_cert(ctx), 1) << host << ": " << X509_STORE_CTX_get_error(ctx);
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        const bool address = host.find_first_not_of("0123456789.:") == std::string::npos;
        EXPECT_EQ(address ? X509_check_ip_asc(leaf.get(), host.c_str(), 0) : X509_check_host(leaf.get(), host.c_str(), 0, 0, nullptr), 1)
            << host;
    }
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> leaf;
    EXPECT_FALSE(ca.MakeLeaf("a.test,IP:10.0.0.1", &key, &leaf)) << "the name must not add names of its own";
    EXPECT_FALSE(ca.MakeLeaf("", &key, &leaf));
}

namespace {

// The status line and body of one raw answer (Content-Length framing).
struct RawAnswer {
    std::string head;
    std::string body;
};
RawAnswer SplitAnswer(const std::string& out) {
    RawAnswer a;
    const std::size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos) return {out, ""};
    a.head = out.substr(0, end + 2);
    a.body = out.substr(end + 4);
    return a;
}

}  // namespace

TEST_F(LoopbackHandler, ActionAndScriptUrlsGet204WithNoBodyAndNeverReachTheHost) {
    const std::string auth = "Proxy-Authorization: Basic " + basic(credentials) + "\r\n";
    for (const std::string& target : {host.Url("/app/ZUM_BACK"), host.Url("/x/zum_refresh"), std::string("zum:ZUM_HOME"),
                                     std::string("QVS:Login(1)")}) {
        const std::string out = Raw(proxy, "GET " + target + " HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n");
        const RawAnswer a = SplitAnswer(out);
        EXPECT_EQ(a.head.compare(0, 24, "HTTP/1.1 204 No Content\r"), 0) << target << ": " << out;
        EXPECT_NE(a.head.find("Content-Length: 0\r\n"), std::string::npos) << target;
        EXPECT_EQ(a.body, "") << target;
    }
    // The connection stays open after one: the next request is served.
    const std::string two = "GET " + host.Url("/a/ZUM_BACK") + " HTTP/1.1\r\n" + auth + "\r\n" + "GET " +
                             host.Url("/second") + " HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n";
    const std::string out = Raw(proxy, two);
    EXPECT_NE(out.find("<title>Second Page</title>"), std::string::npos) << out;
    EXPECT_EQ(host.Text().find("ZUM"), std::string::npos) << host.Text();
    EXPECT_EQ(host.Text().find("zum"), std::string::npos) << host.Text();
}

TEST_F(LoopbackHandler, TheAccessErrorPageIsTheSessionsCachedItemAndServedFromIt) {
    FreeAllCachedWebItems();
    auto settings = std::make_shared<BrowserSettings>();
    settings->m_pFirstAccessItem.push_back({"10.250.0.1"});
    proxy.SetSession(3, {settings, 0});
    const std::string url = host.Url("/second?a=1");
    const Reply page = Fetch(proxy, url + "#frag", LoopbackProxy::UserOf(3) + ":" + proxy.Token());
    EXPECT_EQ(page.status, 200);
    CachedWebItem* item = FindCachedWebItem(3, url);
    ASSERT_NE(item, nullptr);
    const CachedWebItemContent c = CachedWebItemContentOf(item);
    ReleaseCachedWebItem(item);
    EXPECT_EQ(c.content_type, "text/html; charset=UTF-8");
    EXPECT_EQ(*c.data, LoopbackAccessErrorPage(url));
    EXPECT_EQ(page.body, *c.data);
    EXPECT_NE(page.headers.find("Content-Type: text/html; charset=UTF-8"), std::string::npos) << page.headers;
    EXPECT_EQ(FindCachedWebItem(1, url), nullptr) << "another session's cache";
    EXPECT_EQ(host.Text().find("GET /second"), std::string::npos);
    FreeAllCachedWebItems();
}

// Finished pages are kept for the console, but every request still goes
// to the host: a second login POST gets its own answer, a refresh new data.
TEST_F(LoopbackHandler, ASecondPostAndARefreshReachTheHostWhileTheCacheKeepsTheNewest) {
    FreeAllCachedWebItems();
    const std::string first = "user=ann&password=one";
    const std::string second = "user=bob&password=two";
    const Reply a = Fetch(proxy, host.Url("/post"), credentials, &first);
    const Reply b = Fetch(proxy, host.Url("/post"), credentials, &second);
    EXPECT_NE(a.body.find("posted user=ann&amp;password=one"), std::string::npos) << a.body;
    EXPECT_NE(b.body.find("posted user=bob&amp;password=two"), std::string::npos) << b.body;
    const std::string seen = host.Text();
    const std::size_t at = seen.find("POST /post");
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_NE(seen.find("POST /post", at + 1), std::string::npos) << "the second POST never reached the host: " << seen;
    const Reply one = Fetch(proxy, host.Url("/count"), credentials);
    const Reply two = Fetch(proxy, host.Url("/count"), credentials);
    EXPECT_NE(one.body.find("visit 1<"), std::string::npos) << one.body;
    EXPECT_NE(two.body.find("visit 2<"), std::string::npos) << two.body;
    // The cache holds what the browser got last for each URL.
    CachedWebItemContent c;
    ASSERT_TRUE(GetCachedWebItemData(1, host.Url("/post"), &c));
    EXPECT_EQ(*c.data, b.body);
    ASSERT_TRUE(GetCachedWebItemData(1, host.Url("/count"), &c));
    EXPECT_EQ(*c.data, two.body);
    EXPECT_EQ(c.content_type, "text/html; charset=utf-8");
    FreeAllCachedWebItems();
}

// A client that writes its request one byte at a time and reads the answer
// one byte at a time gets the same answers.
TEST_F(LoopbackHandler, AClientThatWritesAndReadsOneByteAtATime) {
    auto denied = std::make_shared<BrowserSettings>();
    denied->m_pFirstAccessItem.push_back({"10.250.0.1"});
    proxy.SetSession(4, {denied, 0});
    const std::string auth = "Proxy-Authorization: Basic " + basic(credentials) + "\r\n";
    const std::string auth4 = "Proxy-Authorization: Basic " + basic(LoopbackProxy::UserOf(4) + ":" + proxy.Token()) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
        const char* body_text;
    } cases[] = {
        {"page", "GET " + host.Url("/third") + " HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK", "<title>Third Page</title>"},
        {"post by length", "POST " + host.Url("/post") + " HTTP/1.1\r\n" + auth +
                               "Content-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\nbyte a byte",
         "HTTP/1.1 200 OK", "posted byte a byte"},
        {"chunked post", "POST " + host.Url("/post") + " HTTP/1.1\r\n" + auth +
                             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\none\r\n4\r\n two\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK", "posted one two"},
        {"action", "GET " + host.Url("/ZUM_BACK") + " HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n",
         "HTTP/1.1 204 No Content", ""},
        {"refused host", "GET " + host.Url("/second") + " HTTP/1.1\r\n" + auth4 + "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK", "is in violation of the Access List"},
        {"no credentials", "GET " + host.Url("/second") + " HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 407 Proxy Authentication Required", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = Connect(proxy);
        ASSERT_GE(fd, 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (char byte : c.request) ASSERT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1);
        timeval limit{60, 0};  // a guard against a hang, not a measure
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string out;
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) == 1) out += byte;
        ::close(fd);
        const RawAnswer a = SplitAnswer(out);
        EXPECT_EQ(a.head.compare(0, std::strlen(c.status), c.status), 0) << out;
        if (*c.body_text) {
            EXPECT_NE(a.body.find(c.body_text), std::string::npos) << out;
        } else {
            EXPECT_EQ(a.body, "") << out;
        }
    }
    EXPECT_EQ(host.Text().find("GET /second"), std::string::npos) << host.Text();
}

namespace {

// A number field of /proc/self/status ("Threads", "VmRSS" in kB).
long status_field(const char* name) {
    const std::string text = ReadFileBytes("/proc/self/status");
    const std::size_t at = text.find(std::string("\n") + name + ":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + std::strlen(name) + 2, nullptr, 10);
}

}  // namespace

// Regression: a request's whole body was read before its credentials were
// looked at, so any local program could make the handler hold 64 MiB per
// connection. The head alone decides: 407 comes before any body byte.
TEST_F(LoopbackHandler, CredentialsAreCheckedBeforeAnyOfTheBodyIsRead) {
    const int fd = Connect(proxy);
    ASSERT_GE(fd, 0);
    const std::string head = "POST " + host.Url("/post") + " HTTP/1.1\r\nContent-Length: 62914560\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    timeval limit{60, 0};  // a guard against a hang, not a measure
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(out.compare(0, 42, "HTTP/1.1 407 Proxy Authentication Required"), 0) << out;
    EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
    EXPECT_EQ(host.Text().find("POST /post"), std::string::npos);
}

// Regression: one thread per connection with no limit and no time-out, and
// bodies read before the credentials: 20,000 idle connections took the
// program to thousands of threads and a gigabyte. Connections without a
// request cost no thread now, and a 60 MiB body without credentials is
// never read; the page of the session's own browser still loads.
TEST_F(LoopbackHandler, IdleConnectionsAndABodyWithoutCredentialsStayBounded) {
    const long threads_before = status_field("Threads");
    const long memory_before = status_field("VmRSS");
    ASSERT_GT(threads_before, 0);
    std::vector<int> idle;
    for (int i = 0; i < 5000; ++i) {
        const int fd = Connect(proxy);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // A 60 MiB body without credentials, sent as fast as the socket takes it.
    const int big = Connect(proxy);
    ASSERT_GE(big, 0);
    const std::string head = "POST " + host.Url("/post") + " HTTP/1.1\r\nContent-Type: text/plain\r\n"
                             "Content-Length: 62914560\r\n\r\n";
    ASSERT_EQ(::send(big, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string piece(1 << 20, 'x');
    std::size_t sent = 0;
    timeval limit{10, 0};  // a guard against a hang, not a measure
    ::setsockopt(big, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (sent < 60u << 20) {
        const ssize_t n = ::send(big, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, 60u << 20) << "the handler took the whole body";

    // The page of the session loads while all that is open.
    const Reply page = Fetch(proxy, host.Url("/third"), credentials);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Third Page</title>"), std::string::npos);

    const long threads_after = status_field("Threads");
    const long memory_after = status_field("VmRSS");
    EXPECT_LE(proxy.WorkerCount(), 2) << "threads were started for connections without credentials";
    EXPECT_LT(threads_after - threads_before, 20) << threads_before << " -> " << threads_after;
    EXPECT_LT(memory_after - memory_before, 48 * 1024) << "kB: " << memory_before << " -> " << memory_after;
    EXPECT_LE(proxy.ConnectionCount(), 300) << "the handler holds every idle connection";
    ::close(big);
    for (int fd : idle) ::close(fd);
}

// Regression: a CR inside a line of the server's headers passed the handler,
// and the browser took what followed it as a header of its own (a cookie was
// set so). Such headers are refused; the others and the page pass.
TEST_F(LoopbackHandler, ServerHeadersWithACarriageReturnInsideAreRefused) {
    const Reply r = Fetch(proxy, host.Url("/bare-cr"), credentials);
    EXPECT_EQ(r.status, 200) << r.headers;
    EXPECT_NE(r.body.find("bare cr"), std::string::npos) << r.body;
    EXPECT_NE(r.headers.find("X-Kept: yes\r\n"), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("planted"), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("vt=1"), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("X-Note"), std::string::npos) << r.headers;
    // No CR anywhere but at the end of a line.
    for (std::size_t at = r.headers.find('\r'); at != std::string::npos; at = r.headers.find('\r', at + 1))
        EXPECT_EQ(r.headers[at + 1], '\n') << "a bare CR at " << at;
}

// Stopping the handler while a page still loads and an idle connection
// waits ends every thread without waiting for either.
TEST_F(LoopbackHandler, StopEndsThreadsThatServeAPageThatNeverEnds) {
    const int fd = SendHangRequest(proxy, host, credentials);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(host.WaitFor("GET /hang", 20000));
    const int idle = Connect(proxy);
    ASSERT_GE(idle, 0);
    EXPECT_GE(proxy.WorkerCount(), 1);
    proxy.Stop();
    EXPECT_EQ(proxy.ConnectionCount(), 0);
    EXPECT_EQ(proxy.WorkerCount(), 0);
    char byte = 0;
    timeval limit{60, 0};  // a guard against a hang, not a measure
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
    ::close(idle);
}
