// A VT session over SSL end to end: a host profile with SSL type 2 (verify)
// connects through the SSL extension module to socat's TLS listener on
// 127.0.0.1, which relays to the Telnet host serving Debian's vttest. The
// terminal core, the connection manager and the module are the real ones;
// the certificates are made by the test (a CA in "CertList.pem", the host's
// certificate for 127.0.0.1). The screen must show vttest's first menu, and
// the network trace log the session's opened and closed lines.
#include "connection/connection_folders.h"
#include "connection/network_log.h"
#include "connection/ssl_extension.h"
#include "platform/byte_io.h"
#include "ssl_trust/ssl_trust.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* VTTEST_PATH = "/usr/bin/vttest";
constexpr auto HOST_LIMIT = std::chrono::seconds(10);
constexpr int QUIET_POLL_MS = 100;
constexpr const char* MENU_END = "Enter choice number (0 - 12): ";

using test_support::TlsRelay;
using test_support::TlsServer;

std::uint16_t free_port() { return test_support::FreeLoopbackPort(); }

// vttest's first menu, the rows that do not change with its version.
const std::vector<std::pair<int, std::string>> MENU_ROWS = {
    {4, "         Choose test type:"},
    {6, "          0. Exit"},
    {7, "          1. Test of cursor movements"},
    {8, "          2. Test of screen features"},
    {9, "          3. Test of character sets"},
    {10, "          4. Test of double-sized characters"},
    {11, "          5. Test of keyboard"},
    {12, "          6. Test of terminal reports"},
    {13, "          7. Test of VT52 mode"},
    {14, "          8. Test of VT102 features (Insert/Delete Char/Line)"},
    {15, "          9. Test of known bugs"},
    {16, "          10. Test of reset and self-test"},
    {17, "          11. Test non-VT100 (e.g., VT220, XTERM) terminals"},
    {18, "          12. Modify test-parameters"},
    {20, "          Enter choice number (0 - 12):"},
};

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

class VtSslSessionTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access(VTTEST_PATH, X_OK) != 0) GTEST_SKIP() << VTTEST_PATH << " not installed";
        start_core(24, 80);
        pki_ = test_support::MakeTestPki(certs_.path());
        Set_connection_config_folder(config_.path());
        test_support::WriteFileBytes(config_.file("CertList.pem"), test_support::ReadFileBytes(pki_.ca));
        module_.reset(static_cast<CSslExtensionInterface*>(CSslExtensionInterface::Create()));
        ASSERT_TRUE(module_->Load(u"corvex.so"));
        Netlog_set_file_name("ssl_session.log");
    }
    void TearDown() override {
        LoopbackCoreTest::TearDown();
        module_.reset();
        Set_ssl_extension_calls(nullptr);
        Reset_network_log();
        Set_connection_config_folder("");
    }

    // The one profile on 127.0.0.1:port with SSL type 2, connected by the idle loop.
    bool connect_ssl(std::uint16_t port) {
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        loopback_core::fill(p.AliasName, sizeof p.AliasName, "vttest over SSL");
        loopback_core::fill(p.TerminalType, sizeof p.TerminalType, "VT220");
        loopback_core::fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
        p.Port = port;
        p.SslSupport = 2;
        HostProfileList list;
        list.push_back(std::move(node));
        test_support::WriteFileBytes(dir_.path() + "/profiles.dat", WriteProfilesText(list));
        if (LoadHostProfiles() != 1) return false;
        loopback_core::startup_profile = 0;
        return pass_until([] { return Get_telnet_session(0)->state == TELNET_CONNECTED; }, HOST_LIMIT);
    }

    // The status line of the one SSL type 2 profile to 127.0.0.1:port once
    // its connection failed (empty when it never did).
    std::string refused_status(std::uint16_t port) {
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        loopback_core::fill(p.AliasName, sizeof p.AliasName, "old TLS host");
        loopback_core::fill(p.TerminalType, sizeof p.TerminalType, "VT220");
        loopback_core::fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
        p.Port = port;
        p.SslSupport = 2;
        HostProfileList list;
        list.push_back(std::move(node));
        test_support::WriteFileBytes(dir_.path() + "/profiles.dat", WriteProfilesText(list));
        if (LoadHostProfiles() != 1) return {};
        loopback_core::startup_profile = 0;
        std::string status;
        pass_until(
            [&] {
                status = Get_telnet_session(0)->status_text;
                return status.find("SSL/TLS") != std::string::npos;
            },
            HOST_LIMIT);
        return status;
    }

    test_support::TempDir certs_;
    test_support::TempDir config_;
    test_support::TestPki pki_;
    std::unique_ptr<CSslExtensionInterface> module_;
};

TEST_F(VtSslSessionTest, FirstMenuArrivesThroughTheTlsListener) {
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(VTTEST_PATH, &error)) << error;
    const std::uint16_t port = free_port();
    TlsRelay relay(pki_.good, port, host.port());
    ASSERT_TRUE(relay.ready());
    ASSERT_TRUE(connect_ssl(port)) << Get_telnet_session(0)->status_text;
    ASSERT_NE(Tcp_get_session(0)->tunnel, nullptr);
    ASSERT_NE(Tcp_get_session(0)->tunnel->pSslConnection, nullptr);

    ASSERT_TRUE(pass_until([&] { return host.Host_bytes().find(MENU_END) != std::string::npos; }, HOST_LIMIT,
                           QUIET_POLL_MS));
    const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
    while (pass(QUIET_POLL_MS) || Redisplay_needed) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    const std::vector<std::string> rows = ScreenText(*screen_);
    ASSERT_EQ(rows.size(), 24u);
    std::string screen;
    for (const std::string& row : rows) screen += "|" + row + "|\n";
    EXPECT_EQ(rows[2].rfind("         VT100 test program, version ", 0), 0u) << screen;
    for (const auto& [row, text] : MENU_ROWS) EXPECT_EQ(trimmed(rows[static_cast<std::size_t>(row)]), text) << screen;
    EXPECT_EQ(screen_->GetCursorRow(), 20);
    EXPECT_EQ(screen_->GetCursorColumn(), 40);

    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
    const std::string log = test_support::ReadFileBytes(Netlog_file_path());
    EXPECT_NE(log.find("Session 1 - Opened Connection\r\n"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("Session 1 - Closed Connection (Session Closed by the Client)\r\n"), std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NE(log.find("(to SSL tunnel)"), std::string::npos) << "the session's bytes went through the module";
}

}  // namespace

// A peer of an older TLS stack: it reads the client's hello and answers with
// a server hello that chooses TLS 1.0, as hosts that know no later version
// do, then waits for the client to give up.
class OldHelloPeer {
public:
    explicit OldHelloPeer(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ready_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 1) == 0;
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    ~OldHelloPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    bool ready() const { return ready_; }

private:
    void serve() {
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        unsigned char buffer[4096];
        // The client's hello: a record header, then its length.
        if (::recv(s, buffer, 5, MSG_WAITALL) == 5) {
            const std::size_t length = Get_u16be(buffer + 3);
            if (length <= sizeof buffer) ::recv(s, buffer, length, MSG_WAITALL);
            std::vector<unsigned char> hello = {0x02, 0, 0, 38, 0x03, 0x01};  // server hello, TLS 1.0
            for (int i = 0; i < 32; ++i) hello.push_back(static_cast<unsigned char>(i));  // random
            hello.insert(hello.end(), {0x00, 0x00, 0x2F, 0x00});  // no session id, AES128-SHA, no compression
            std::vector<unsigned char> record = {0x16, 0x03, 0x01, 0, static_cast<unsigned char>(hello.size())};
            record.insert(record.end(), hello.begin(), hello.end());
            ::send(s, record.data(), record.size(), MSG_NOSIGNAL);
            // Until the client closes.
            while (::recv(s, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(s);
    }
    int listener_ = -1;
    bool ready_ = false;
    std::thread thread_;
};

// Regression: a host that offers only TLS 1.0 or 1.1, or a certificate the
// module refuses, showed "Connection to ... SSL/TLS error" and nothing more;
// the reason was in the log only, in the library's words. The screen now
// says why, in the user's.
TEST_F(VtSslSessionTest, HostThatChoosesTls10IsRefusedWithItsVersionOnScreen) {
    const std::uint16_t port = free_port();
    OldHelloPeer peer(port);
    ASSERT_TRUE(peer.ready());
    const std::string status = refused_status(port);
    EXPECT_NE(status.find("SSL/TLS error"), std::string::npos) << status;
    EXPECT_NE(status.find("the host offers only TLS 1.0, which is refused"), std::string::npos) << status;
}

// A host on a current TLS stack that knows only TLS 1.0 or 1.1 refuses our
// hello without naming its own version: the screen says what can be known.
TEST_F(VtSslSessionTest, HostWithOnlyTls10IsRefusedWithTheReasonOnScreen) {
    const std::uint16_t port = free_port();
    TlsServer server(pki_.good, port, {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_TRUE(server.ready());
    const std::string status = refused_status(port);
    EXPECT_NE(status.find("SSL/TLS error"), std::string::npos) << status;
    EXPECT_NE(status.find("the host offers only TLS versions older than 1.2, which are refused"), std::string::npos)
        << status;
}

TEST_F(VtSslSessionTest, HostWithOnlyTls11IsRefusedWithTheReasonOnScreen) {
    const std::uint16_t port = free_port();
    TlsServer server(pki_.good, port, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_TRUE(server.ready());
    const std::string status = refused_status(port);
    EXPECT_NE(status.find("SSL/TLS error"), std::string::npos) << status;
    EXPECT_NE(status.find("the host offers only TLS versions older than 1.2, which are refused"), std::string::npos)
        << status;
}

TEST_F(VtSslSessionTest, CertificateOfNoTrustedAuthorityIsRefusedWithTheReasonOnScreen) {
    const std::uint16_t port = free_port();
    TlsServer server(pki_.self_signed, port);
    ASSERT_TRUE(server.ready());
    const std::string status = refused_status(port);
    EXPECT_NE(status.find("SSL/TLS verification failed"), std::string::npos) << status;
    EXPECT_NE(status.find("the host's certificate is refused: "), std::string::npos) << status;
}
