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
#include "ssl_trust/ssl_trust.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* VTTEST_PATH = "/usr/bin/vttest";
constexpr auto HOST_LIMIT = std::chrono::seconds(10);
constexpr int QUIET_POLL_MS = 100;
constexpr const char* MENU_END = "Enter choice number (0 - 12): ";

using test_support::TlsRelay;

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
