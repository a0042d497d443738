// Host sessions through the SSL extension module against a real TLS server
// (openssl s_server on 127.0.0.1, started and stopped by the test), with
// certificates the test makes: the outcome of each SSL type for each kind of
// certificate, with and without the deployment's certificate list; the trust
// question, the pin file and what the server receives before the answer; the
// module's binding; and the console role's certificate files.
#include "tcp_test_support.h"

#include "connection/connection_folders.h"
#include "connection/ssl_extension.h"
#include "platform/byte_io.h"
#include "ssl_trust/ssl_trust.h"
#include "connection/wire/wire_services.h"
#include "foundation/utilities.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using namespace tcp_test;
using test_support::TestCertificate;
using test_support::TestPki;

namespace {

const std::string BUILT_MODULES = KELVARA_TEST_EXTENSION_DIR;

using test_support::TlsServer;

std::uint16_t free_port() { return test_support::FreeLoopbackPort(); }

std::vector<std::string> g_netlog;

// The boxes the trust decision raised, and the answer the test gives.
struct BoxLog {
    std::vector<PlatformMessageBox> boxes;
    int answer = IDNO;
    std::string server_had_at_box = "(no box)";
};

class SslTunnel : public TcpFixture {
protected:
    void SetUp() override {
        TcpFixture::SetUp();
        pki = test_support::MakeTestPki(certs.path());
        Set_connection_config_folder(config.path());
        Tunnel_hooks().Decide_unverified = Decide_unverified_ssl_host;
        Tunnel_hooks().Check_pin = Check_verified_ssl_host_pin;
        g_netlog.clear();
        WireServices services = Wire_services();
        services.Netlog_is_enabled = [] { return true; };
        services.Netlog_write = [](const char* text, bool) {
            g_netlog.emplace_back(text);
            return 1;
        };
        Set_wire_services(services);
    }
    void TearDown() override {
        // Sessions let their module go before it is unloaded.
        if (const TcpSession* s = Tcp_get_session(0); s && s->state != TCP_STATE_CLOSED)
            Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
        module.reset();
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        SetModuleFolder("");
        Set_connection_config_folder("");
        Tunnel_hooks().Decide_unverified = nullptr;
        Tunnel_hooks().Check_pin = nullptr;
        TcpFixture::TearDown();
    }

    // A fresh module: the certificate list is taken when it starts.
    void LoadModule(bool with_cert_list, const std::string& list = {}) {
        module.reset();
        const std::string path = config.file("CertList.pem");
        if (with_cert_list)
            test_support::WriteFileBytes(path, test_support::ReadFileBytes(list.empty() ? pki.ca : list));
        else
            ::unlink(path.c_str());
        module.reset(static_cast<CSslExtensionInterface*>(CSslExtensionInterface::Create()));
        ASSERT_TRUE(module->Load(u"corvex.so"));
        ASSERT_TRUE(Is_ssl_extension_loaded());
    }

    void AnswerBoxes(TlsServer* server) {
        SetMessageBoxHandler([this, server](const PlatformMessageBox& box) {
            box_log.boxes.push_back(box);
            box_log.server_had_at_box = server ? server->Received() : "";
            return (box.flags & 0xF) == MB_YESNO ? box_log.answer : IDOK;
        });
    }

    // Opens session 0 with the SSL type and runs it until it connects or
    // fails: "connected", "verification failed", "asked" (a failure after the
    // trust question) or the last event.
    std::string Run(DWORD ssl_mode, std::uint16_t port) {
        events.clear();
        const std::size_t boxes_before = box_log.boxes.size() + QueuedMessageBoxes().size();
        TcpOpenRequest r;
        r.host = "127.0.0.1";
        r.port = port;
        r.ssl_mode = ssl_mode;
        r.term_type = 21;
        Tcp_open_session(0, r);
        for (int i = 0; i < 400; ++i) {
            if (!events.empty() && events.back() != event_line(0, TCP_EVENT_CONNECTING)) break;
            const TcpSession* s = Tcp_get_session(0);
            if (s && s->state == TCP_STATE_SSL) SocketPoll(s->socket, SOCKET_READABLE, 50);
            Tcp_poll_sessions();
        }
        const bool asked = box_log.boxes.size() + QueuedMessageBoxes().size() > boxes_before;
        if (events.empty()) return "nothing";
        if (events.back() == event_line(0, TCP_EVENT_CONNECTED)) return asked ? "asked, connected" : "connected";
        if (events.back() == event_line(0, TCP_EVENT_SSL_VERIFY)) return asked ? "asked" : "verification failed";
        return events.back();
    }

    void Close() {
        if (Tcp_get_session(0)->state != TCP_STATE_CLOSED) Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    }

    test_support::TempDir certs;
    test_support::TempDir config;
    TestPki pki;
    std::unique_ptr<CSslExtensionInterface> module;
    BoxLog box_log;
};

}  // namespace

TEST_F(SslTunnel, OutcomeBySslTypeCertificateAndCertificateList) {
    struct Row {
        const char* certificate;
        const TestCertificate* files;
        const char* type1_without_list;
        const char* type2_without_list;
        const char* type1_with_list;
        const char* type2_with_list;
    };
    // Without "CertList.pem" the system's store is the anchor, and it does not
    // know the test's CA. The question is answered No.
    const Row rows[] = {
        {"good (CA, 127.0.0.1)", &pki.good, "asked", "verification failed", "connected", "connected"},
        {"other name", &pki.other_name, "asked", "verification failed", "asked", "verification failed"},
        {"expired", &pki.expired, "asked", "verification failed", "asked", "verification failed"},
        {"self-signed", &pki.self_signed, "asked", "verification failed", "asked", "verification failed"},
    };
    AnswerBoxes(nullptr);
    for (const bool with_list : {false, true}) {
        LoadModule(with_list);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.certificate) + (with_list ? ", with CertList.pem" : ", without CertList.pem"));
            const std::uint16_t port = free_port();
            TlsServer server(*row.files, port);
            ASSERT_TRUE(server.ready());
            EXPECT_EQ(Run(1, port), with_list ? row.type1_with_list : row.type1_without_list);
            Close();
            EXPECT_EQ(Run(2, port), with_list ? row.type2_with_list : row.type2_without_list);
            Close();
            EXPECT_EQ(server.Received(), "") << "no application byte reached the server";
        }
    }
    EXPECT_FALSE(FileExists(Ssl_trust_file_path())) << "nothing answered Yes, nothing pinned";
}

TEST_F(SslTunnel, RefusalIsLoggedWithTheSslCloseReason) {
    LoadModule(true);
    const std::uint16_t port = free_port();
    TlsServer server(pki.expired, port);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(2, port), "verification failed");
    ASSERT_FALSE(g_netlog.empty());
    EXPECT_EQ(g_netlog.front(), "Session 1 - Opened Connection\r\n");
    EXPECT_EQ(g_netlog.back(), "Session 1 - Closed Connection (SSL Error)\r\n");
}

TEST_F(SslTunnel, GoodCertificateCarriesDataBothWays) {
    LoadModule(true);
    const std::uint16_t port = free_port();
    TlsServer server(pki.good, port);
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(Run(2, port), "connected");
    ASSERT_EQ(Tcp_write(0, "through the tunnel\n", 19), 19);
    EXPECT_EQ(server.Received(5000), "through the tunnel\n");
    Close();
    EXPECT_EQ(g_netlog.back(), "Session 1 - Closed Connection (Session Closed by the Client)\r\n");
}

TEST_F(SslTunnel, RecordLargerThanOneReadIsDeliveredWholeOnceTheSocketIsQuiet) {
    // The server sends one TLS record far larger than a read takes: its rest
    // waits inside the module, where the socket no longer shows it, and must
    // still reach the session.
    LoadModule(true);
    const std::uint16_t port = free_port();
    TlsServer server(pki.good, port);
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(Run(2, port), "connected");
    Tcp_wait_limits().read_budget_ms = 0;  // one buffer a pass
    std::string sent(12000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(server.Send(sent));
    for (int pass = 0; pass < 200 && data[0].size() < sent.size(); ++pass) {
        SocketPoll(Tcp_get_session(0)->socket, SOCKET_READABLE, 50);
        Tcp_poll_sessions();
    }
    ASSERT_EQ(data[0].size(), sent.size());
    EXPECT_TRUE(data[0] == sent) << "the bytes arrived changed";
    Close();
}

TEST_F(SslTunnel, TrustedCertificateIsPinnedAndAChangedOneRefused) {
    LoadModule(false);
    const std::uint16_t port = free_port();
    const std::string fingerprint = test_support::CertificateFingerprint(pki.self_signed.cert);
    {
        TlsServer server(pki.self_signed, port);
        ASSERT_TRUE(server.ready());
        AnswerBoxes(&server);
        box_log.answer = IDYES;
        ASSERT_EQ(Run(1, port), "asked, connected");
        EXPECT_EQ(box_log.server_had_at_box, "") << "the server got bytes before the answer";
        ASSERT_EQ(box_log.boxes.size(), 1u);
        const std::string text = Utf16ToUtf8(box_log.boxes[0].text);
        EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
        EXPECT_NE(text.find(fingerprint), std::string::npos) << text;
        EXPECT_NE(text.find("self-signed"), std::string::npos) << "the reason is shown: " << text;
        ASSERT_EQ(Tcp_write(0, "after yes\n", 10), 10);
        EXPECT_EQ(server.Received(5000), "after yes\n");
        Close();

        struct stat st {};
        ASSERT_EQ(::stat(Ssl_trust_file_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(test_support::ReadFileBytes(Ssl_trust_file_path()),
                  "127.0.0.1:" + std::to_string(port) + " " + fingerprint + "\n");

        // The next connection is not asked.
        EXPECT_EQ(Run(1, port), "connected");
        EXPECT_EQ(box_log.boxes.size(), 1u);
        Close();
    }
    // Another certificate on the same host and port.
    TlsServer changed(pki.self_signed_2, port);
    ASSERT_TRUE(changed.ready());
    AnswerBoxes(&changed);
    EXPECT_EQ(Run(1, port), "asked");
    ASSERT_EQ(box_log.boxes.size(), 2u);
    EXPECT_EQ(box_log.boxes[1].flags & 0xF, MB_OK) << "refused, not asked";
    EXPECT_NE(Utf16ToUtf8(box_log.boxes[1].text).find(Ssl_trust_file_path()), std::string::npos);
    EXPECT_EQ(changed.Received(), "");
}

// Regression: a certificate a CA vouched for replaced a pinned one without a
// word. Now a pin for host and port refuses any other certificate, verified
// or not, with the box naming the pin file.
TEST_F(SslTunnel, CaValidCertificateDoesNotReplaceAPinnedOne) {
    LoadModule(true);
    const std::uint16_t port = free_port();
    TlsServer server(pki.good, port);
    ASSERT_TRUE(server.ready());
    AnswerBoxes(&server);
    // Without a pin the CA's word is enough.
    EXPECT_EQ(Run(2, port), "connected");
    Close();
    ASSERT_TRUE(Add_ssl_pin("127.0.0.1", port, test_support::CertificateFingerprint(pki.self_signed.cert)));
    for (DWORD mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        const std::size_t before = box_log.boxes.size();
        EXPECT_EQ(Run(mode, port), "asked");
        ASSERT_EQ(box_log.boxes.size(), before + 1);
        EXPECT_EQ(box_log.boxes.back().flags & 0xF, MB_OK) << "refused, not asked";
        EXPECT_NE(Utf16ToUtf8(box_log.boxes.back().text).find(Ssl_trust_file_path()), std::string::npos);
        EXPECT_EQ(server.Received(), "");
    }
    // The pinned certificate itself still passes.
    ASSERT_TRUE(Add_ssl_pin("127.0.0.1", port, test_support::CertificateFingerprint(pki.good.cert)));
    EXPECT_EQ(Run(2, port), "connected");
    Close();
}

// TLS 1.2 offers forward-secret AEAD suites only: a server that knows
// nothing but static-RSA key exchange with CBC and SHA-1 is refused.
TEST_F(SslTunnel, ServerOfferingOnlyRsaKeyExchangeWithCbcIsRefused) {
    LoadModule(true);
    const std::uint16_t port = free_port();
    TlsServer server(pki.good, port, {"-tls1_2", "-cipher", "AES128-SHA"});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(2, port), event_line(0, TCP_EVENT_SSL_ERROR));
    EXPECT_EQ(server.Received(), "");
    const std::uint16_t modern_port = free_port();
    TlsServer modern(pki.good, modern_port, {"-tls1_2", "-cipher", "ECDHE+AESGCM"});
    ASSERT_TRUE(modern.ready());
    EXPECT_EQ(Run(2, modern_port), "connected");
    Close();
}

// The cipher suites of the first ClientHello that reaches a listener of the
// test's own (which then hangs up): the list the client offers, whatever the
// peer would have taken. Empty when no hello came.
class HelloCatcher {
public:
    HelloCatcher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { catch_hello(); });
    }
    ~HelloCatcher() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Waits for the catcher to finish.
    const std::vector<unsigned>& suites() {
        if (thread_.joinable()) thread_.join();
        return suites_;
    }

private:
    void catch_hello() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return;
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        std::vector<unsigned char> bytes;
        unsigned char buffer[4096];
        // One TLS record holds the hello: its 5-byte header gives its length.
        while (bytes.size() < 5 || bytes.size() < 5u + Get_u16be(bytes.data() + 3)) {
            pollfd q{s, POLLIN, 0};
            if (::poll(&q, 1, 20000) <= 0) break;
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        ::close(s);
        // Record type 22 (handshake), message type 1 (ClientHello): version
        // (2), random (32), session id (1 + its length), then the suites.
        if (bytes.size() < 5 + 4 + 35 || bytes[0] != 22 || bytes[5] != 1) return;
        std::size_t at = 5 + 4 + 34;
        at += 1 + bytes[at];
        if (at + 2 > bytes.size()) return;
        const std::size_t end = at + 2 + Get_u16be(bytes.data() + at);
        for (at += 2; at + 1 < end && at + 1 < bytes.size(); at += 2) suites_.push_back(Get_u16be(bytes.data() + at));
    }
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<unsigned> suites_;
};

// Regression: the client offered the library's default list, static-RSA key
// exchange and CBC with SHA-1 among it. For TLS 1.2 it now offers ECDHE/DHE
// with GCM or ChaCha20-Poly1305 only (TLS 1.3's own suites as they are);
// the SslLegacyCiphers setting brings the old list back.
TEST_F(SslTunnel, ClientHelloOffersForwardSecretAeadSuitesOnlyUnlessTheSettingAsks) {
    const std::set<unsigned> allowed = {
        0xC02B, 0xC02F, 0xC02C, 0xC030, 0xCCA9, 0xCCA8,  // ECDHE with AES-GCM or ChaCha20-Poly1305
        0x009E, 0x009F, 0xCCAA,                          // DHE-RSA with the same
        0x1301, 0x1302, 0x1303,                          // TLS 1.3
        0x00FF,                                          // the renegotiation signal, no suite
    };
    // TLS_RSA_WITH_AES_128_CBC_SHA, TLS_RSA_WITH_AES_128_GCM_SHA256 and
    // TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA: in the library's default list.
    const std::set<unsigned> legacy = {0x002F, 0x009C, 0xC013};
    auto offered = [this] {
        HelloCatcher catcher;
        Run(2, catcher.port());
        Close();
        return catcher.suites();
    };
    LoadModule(true);
    const std::vector<unsigned> suites = offered();
    ASSERT_FALSE(suites.empty()) << "no ClientHello came";
    for (unsigned suite : suites) EXPECT_TRUE(allowed.count(suite)) << std::hex << "offered 0x" << suite;
    EXPECT_TRUE(std::count(suites.begin(), suites.end(), 0xC02Fu)) << "ECDHE-RSA-AES128-GCM-SHA256 is missing";

    struct ProgramKeyHome {
        test_support::TempDir home;
        std::optional<std::string> saved;
        std::u16string saved_key = g_ProgramKeyPath;
        ProgramKeyHome() {
            if (const char* h = std::getenv("KELVARA_HOME")) saved = h;
            ::setenv("KELVARA_HOME", home.path().c_str(), 1);
            ResetRegistryCache();
            g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        }
        ~ProgramKeyHome() {
            g_ProgramKeyPath = saved_key;
            if (saved) ::setenv("KELVARA_HOME", saved->c_str(), 1);
            else ::unsetenv("KELVARA_HOME");
            ResetRegistryCache();
        }
    } key_home;
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"SslLegacyCiphers", u"1"));
    LoadModule(true);
    const std::vector<unsigned> old = offered();
    ASSERT_FALSE(old.empty()) << "no ClientHello came";
    for (unsigned suite : legacy) EXPECT_TRUE(std::count(old.begin(), old.end(), suite)) << std::hex << "0x" << suite;
    module.reset();
}

TEST_F(SslTunnel, WithoutAUserInterfaceTheAnswerIsNo) {
    LoadModule(false);
    const std::uint16_t port = free_port();
    TlsServer server(pki.self_signed, port);
    ASSERT_TRUE(server.ready());
    // No box handler: the box is queued for a user interface that is not there.
    EXPECT_EQ(Run(1, port), "asked");
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].flags & 0xF, MB_YESNO);
    EXPECT_FALSE(FileExists(Ssl_trust_file_path()));
    EXPECT_EQ(g_netlog.back(), "Session 1 - Closed Connection (SSL Error)\r\n");
    EXPECT_EQ(server.Received(), "");
}

TEST_F(SslTunnel, HostNamesAreCheckedAgainstTheCertificatesNames) {
    // The peer text names the host; the socket goes to 127.0.0.1 whatever it says.
    struct Case {
        const char* name;
        const TestCertificate* certificate;
        const char* host;
        int expected;
    };
    const Case cases[] = {
        {"name in the certificate", &pki.good, "localhost", SSL_MODULE_ESTABLISHED},
        {"name compared without case", &pki.good, "LocalHost", SSL_MODULE_ESTABLISHED},
        {"address in the certificate", &pki.good, "127.0.0.1", SSL_MODULE_ESTABLISHED},
        {"another name", &pki.good, "other.invalid", SSL_MODULE_VERIFY_FAILED},
        {"certificate for another name", &pki.other_name, "localhost", SSL_MODULE_VERIFY_FAILED},
        {"only the other name matches", &pki.other_name, "other.invalid", SSL_MODULE_ESTABLISHED},
        {"address not in the certificate", &pki.other_name, "127.0.0.1", SSL_MODULE_VERIFY_FAILED},
    };
    LoadModule(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = free_port();
        TlsServer server(*c.certificate, port);
        ASSERT_TRUE(server.ready());
        SOCKET s = SocketCreateStream();
        SocketSetNonBlocking(s, false);
        ASSERT_EQ(SocketConnect(s, LOOPBACK, port), 0);
        SocketSetNonBlocking(s, true);
        char peer[160];
        std::snprintf(peer, sizeof peer, "1;%X:%s", port, c.host);
        void* handle = module->OpenConnection(s, 1, SSL_ROLE_CLIENT, peer);
        ASSERT_NE(handle, nullptr);
        int result = SSL_MODULE_NEGOTIATING;
        for (int i = 0; i < 200 && result == SSL_MODULE_NEGOTIATING; ++i) {
            result = module->TestConnection(handle);
            if (result == SSL_MODULE_NEGOTIATING) SocketPoll(s, SOCKET_READABLE, 50);
        }
        EXPECT_EQ(result, c.expected);
        module->CloseConnection(handle);
        SocketClose(s);
    }
}

TEST_F(SslTunnel, ServerOfferingOnlyTls11IsRefused) {
    LoadModule(true);
    const std::uint16_t port = free_port();
    // The server lowers its own security level so that it offers TLS 1.1 at all.
    TlsServer server(pki.good, port, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(2, port), event_line(0, TCP_EVENT_SSL_ERROR));
    EXPECT_EQ(server.Received(), "");
}

TEST_F(SslTunnel, UpdatedCertificateListLetsTheNextConnectionThrough) {
    LoadModule(true, pki.other_ca);
    const std::uint16_t port = free_port();
    TlsServer server(pki.good, port);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(2, port), "verification failed");
    test_support::WriteFileBytes(config.file("CertList.pem"), test_support::ReadFileBytes(pki.ca));
    module->UpdateCertList();
    EXPECT_EQ(Run(2, port), "connected");
    Close();
}

TEST_F(SslTunnel, UnreadableCertificateListTrustsNoServerRatherThanTheSystemStore) {
    const std::string garbage = certs.file("garbage.pem");
    test_support::WriteFileBytes(garbage, "not a certificate\n");
    LoadModule(true, garbage);
    const std::uint16_t port = free_port();
    TlsServer server(pki.good, port);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(2, port), "verification failed");
}

TEST_F(SslTunnel, ModuleMissingARequiredExportIsNotBound) {
    SetModuleFolder(BUILT_MODULES);
    std::unique_ptr<CSslExtensionInterface> partial(
        static_cast<CSslExtensionInterface*>(CSslExtensionInterface::Create()));
    EXPECT_FALSE(partial->Load(u"partialcorvex.so"));
    EXPECT_FALSE(Is_ssl_extension_loaded());
    EXPECT_EQ(partial->IsInitialized(), 0) << "not started either";
}

TEST_F(SslTunnel, ConsoleRoleNeedsItsOwnPrivateKeyFile) {
    // The console's certificate is checked by a client connection of the
    // same module that trusts the test's CA.
    struct Case {
        const char* name;
        bool files;
        unsigned key_mode;
        bool opens;
    };
    const Case cases[] = {
        {"no certificate files", false, 0600, false},
        {"key readable by others", true, 0644, false},
        {"key of mode 0600", true, 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module.reset();
        const std::string cert = config.file(SSL_MONITOR_CERT_FILE);
        const std::string key = config.file(SSL_MONITOR_KEY_FILE);
        ::unlink(cert.c_str());
        ::unlink(key.c_str());
        if (c.files) {
            const TestCertificate made = test_support::MakeLeafCertificate(pki, certs.path(), "monitor");
            test_support::WriteFileBytes(cert, test_support::ReadFileBytes(made.cert));
            test_support::WriteFileBytes(key, test_support::ReadFileBytes(made.key));
            ::chmod(key.c_str(), c.key_mode);
        }
        LoadModule(true);
        Listener listener;
        SOCKET client = SocketCreateStream();
        SocketSetNonBlocking(client, false);
        ASSERT_EQ(SocketConnect(client, LOOPBACK, listener.port), 0);
        SOCKET accepted = listener.Accept();
        ASSERT_NE(accepted, INVALID_SOCKET);
        SocketSetNonBlocking(client, true);
        void* console = module->OpenConnection(accepted, 0, SSL_ROLE_CONSOLE, nullptr);
        EXPECT_EQ(console != nullptr, c.opens);
        if (console) {
            const std::string peer = "1;" + [&] {
                char hex_port[8];
                std::snprintf(hex_port, sizeof hex_port, "%X", listener.port);
                return std::string(hex_port);
            }() + ":127.0.0.1";
            void* checker = module->OpenConnection(client, 1, SSL_ROLE_CLIENT, peer.c_str());
            ASSERT_NE(checker, nullptr);
            int server_result = SSL_MODULE_NEGOTIATING;
            int client_result = SSL_MODULE_NEGOTIATING;
            for (int i = 0; i < 200 && (server_result == SSL_MODULE_NEGOTIATING || client_result == SSL_MODULE_NEGOTIATING); ++i) {
                client_result = module->TestConnection(checker);
                server_result = module->TestConnection(console);
                pollfd p[2] = {{client, POLLIN, 0}, {accepted, POLLIN, 0}};
                ::poll(p, 2, 20);
            }
            EXPECT_EQ(server_result, SSL_MODULE_ESTABLISHED);
            EXPECT_EQ(client_result, SSL_MODULE_ESTABLISHED);
            module->CloseConnection(checker);
            module->CloseConnection(console);
        }
        SocketClose(client);
        SocketClose(accepted);
    }
}
