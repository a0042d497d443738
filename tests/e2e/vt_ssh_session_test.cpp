// VT sessions through the SSH extension module end to end: a host profile
// with an SSH tunnel connects through sshd on 127.0.0.1 (started by the test
// with its own configuration and host key, forwarding allowed only to the
// Telnet host, stopped by its process group) to the Telnet host serving
// Debian's vttest. The terminal core, the connection manager and the module
// are the real ones. The screen must show vttest's first menu; with SSL on
// top, the certificate is checked against the host the tunnel leads to.
#include "connection/connection_folders.h"
#include "connection/ssh_extension.h"
#include "connection/ssl_extension.h"
#include "connection/wire/resume_store.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "platform/message_box.h"
#include "session/main_window_port.h"
#include "support/command_output.h"
#include "support/test_certificates.h"
#include "support/temp_dir.h"
#include "support/ssh_test_server.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr const char* VTTEST_PATH = "/usr/bin/vttest";
constexpr auto HOST_LIMIT = std::chrono::seconds(120);  // a hang limit: each wait ends on its event
constexpr const char* MENU_END = "Enter choice number (0 - 12): ";

void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

using test_support::ReadFileBytes;
using test_support::SshServer;

class VtSshSessionTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access(VTTEST_PATH, X_OK) != 0) GTEST_SKIP() << VTTEST_PATH << " not installed";
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "sshd not installed";
        ::mkdir("/run/sshd", 0755);
        start_core(24, 80);
        Main_window().Pump = [](int) { return 0; };
        Set_connection_config_folder(config_.path());
        Resume_set_folder(config_.path());
        ASSERT_EQ(test_support::RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + work_.file("host_key")).status, 0);
        ASSERT_EQ(test_support::RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + work_.file("user_key")).status, 0);
        write_file(work_.file("authorized_keys"), ReadFileBytes(work_.file("user_key.pub")));
        write_file(config_.file("SSHAUTH.DAT"), test_support::SshCredentialFile({{1, ReadFileBytes(work_.file("user_key"))}}));
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            boxes_.push_back(box);
            return (box.flags & 0xF) == MB_YESNO ? IDYES : IDOK;
        });
        module_.reset(static_cast<CSshExtensionInterface*>(CSshExtensionInterface::Create()));
        ASSERT_TRUE(module_->Load(u"tunvex.so"));
    }
    void TearDown() override {
        LoopbackCoreTest::TearDown();
        ssl_.reset();
        module_.reset();
        server_.reset();
        Set_ssh_extension_calls(nullptr);
        Set_ssl_extension_calls(nullptr);
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        Set_connection_config_folder("");
        Resume_set_folder("");
    }

    // sshd forwarding only to 127.0.0.1:forward_port (none for 0), running
    // `command` for every session.
    void start_server(std::uint16_t forward_port, const std::string& command = "/bin/false") {
        ssh_port_ = test_support::FreeLoopbackPort();
        write_file(work_.file("sshd_config"),
                   "Port " + std::to_string(ssh_port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                       work_.file("host_key") + "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                       work_.file("authorized_keys") +
                       "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\nForceCommand " + command + "\nPermitTTY " +
                       (forward_port ? "no" : "yes") + "\n" +
                       (forward_port ? "AllowTcpForwarding local\nPermitOpen 127.0.0.1:" + std::to_string(forward_port)
                                     : std::string("AllowTcpForwarding no")) +
                       "\n");
        server_ = std::make_unique<SshServer>(work_.file("sshd_config"), work_.file("sshd.log"), ssh_port_);
        ASSERT_TRUE(server_->ready());
    }

    // The one profile to the Telnet host through the SSH tunnel.
    bool connect_through_ssh(std::uint16_t host_port, BYTE ssl_type, bool tunnel = true) {
        const passwd* pw = ::getpwuid(::getuid());
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        loopback_core::fill(p.AliasName, sizeof p.AliasName, "vttest over SSH");
        loopback_core::fill(p.TerminalType, sizeof p.TerminalType, "VT220");
        loopback_core::fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
        p.Port = host_port;
        p.SslSupport = ssl_type;
        p.SshEnable = 1;
        p.SshTunnel = tunnel ? 1 : 0;
        loopback_core::fill(p.SshTunnelAddress, sizeof p.SshTunnelAddress, "127.0.0.1");
        p.SshTunnelPort = ssh_port_;
        loopback_core::fill(p.SshLoginName, sizeof p.SshLoginName, pw ? pw->pw_name : "root");
        p.SshPrivateKeyId = 1;
        p.Ssh2PrivateKey = 1;
        HostProfileList list;
        list.push_back(std::move(node));
        test_support::WriteFileBytes(dir_.path() + "/profiles.dat", WriteProfilesText(list));
        if (LoadHostProfiles() != 1) return false;
        loopback_core::startup_profile = 0;
        pass_until(
            [] {
                const TelnetSession* t = Get_telnet_session(0);
                return t->state == TELNET_CONNECTED || std::strstr(t->status_text, "failed") != nullptr;
            },
            HOST_LIMIT);
        return Get_telnet_session(0)->state == TELNET_CONNECTED;
    }

    void expect_first_menu(hosts::TelnetHost& host) {
        ASSERT_TRUE(pass_until([&] { return host.Host_bytes().find(MENU_END) != std::string::npos; }, HOST_LIMIT, 20));
        ASSERT_TRUE(pass_until(
            [&] {
                const std::vector<std::string> rows = ScreenText(*screen_);
                return rows.size() == 24 && rows[20].find("Enter choice number (0 - 12):") != std::string::npos;
            },
            HOST_LIMIT, 20));
        const std::vector<std::string> rows = ScreenText(*screen_);
        std::string screen;
        for (const std::string& row : rows) screen += "|" + row + "|\n";
        EXPECT_EQ(rows[2].rfind("         VT100 test program, version ", 0), 0u) << screen;
        EXPECT_EQ(rows[6].rfind("          0. Exit", 0), 0u) << screen;
        EXPECT_EQ(rows[7].rfind("          1. Test of cursor movements", 0), 0u) << screen;
    }

    // The Telnet host behind socat's TLS listener with the good certificate
    // (or the one for another name), SSL type 2 through the tunnel.
    bool connect_ssl_through_ssh(hosts::TelnetHost& host, bool other_name) {
        pki_ = test_support::MakeTestPki(certs_.path());
        test_support::WriteFileBytes(config_.file("CertList.pem"), test_support::ReadFileBytes(pki_.ca));
        ssl_.reset(static_cast<CSslExtensionInterface*>(CSslExtensionInterface::Create()));
        if (!ssl_->Load(u"corvex.so")) return false;
        std::string error;
        if (!host.Start(VTTEST_PATH, &error)) return false;
        const std::uint16_t relay_port = test_support::FreeLoopbackPort();
        relay_ = std::make_unique<test_support::TlsRelay>(other_name ? pki_.other_name : pki_.good, relay_port,
                                                          host.port());
        if (!relay_->ready()) return false;
        start_server(relay_port);
        return connect_through_ssh(relay_port, 2);
    }

    test_support::TempDir work_;
    test_support::TempDir config_;
    test_support::TempDir certs_;
    test_support::TestPki pki_;
    std::unique_ptr<test_support::TlsRelay> relay_;
    std::uint16_t ssh_port_ = 0;
    std::unique_ptr<SshServer> server_;
    std::unique_ptr<CSshExtensionInterface> module_;
    std::unique_ptr<CSslExtensionInterface> ssl_;  // unloaded after the session closed
    std::vector<PlatformMessageBox> boxes_;
};

TEST_F(VtSshSessionTest, FirstMenuArrivesThroughTheTunnel) {
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(VTTEST_PATH, &error)) << error;
    start_server(host.port());
    ASSERT_TRUE(connect_through_ssh(host.port(), 0)) << Get_telnet_session(0)->status_text;
    const TcpSession* s = Tcp_get_session(0);
    ASSERT_NE(s->tunnel, nullptr);
    ASSERT_NE(s->tunnel->pSshConnection, nullptr);
    EXPECT_NE(s->port, 0) << "the session connected to the tunnel's local port";
    EXPECT_NE(s->port, 29181) << "a fixed local port another user can take first";
    expect_first_menu(host);
    ASSERT_EQ(boxes_.size(), 1u) << "the host key was asked about once";
    EXPECT_NE(ReadFileBytes(config_.file("known_hosts")).find("[127.0.0.1]:" + std::to_string(ssh_port_)),
              std::string::npos);
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
}

// The login form: sshd runs vttest on the session's pty; the screen shows
// its menu and the keys typed reach it.
TEST_F(VtSshSessionTest, LoginFormRunsTheServersProgram) {
    start_server(0, VTTEST_PATH);
    ASSERT_TRUE(connect_through_ssh(ssh_port_, 0, false)) << Get_telnet_session(0)->status_text;
    const TcpSession* s = Tcp_get_session(0);
    ASSERT_NE(s->tunnel, nullptr);
    EXPECT_EQ(s->socket, INVALID_SOCKET) << "the module carries the session";
    ASSERT_TRUE(pass_until(
        [&] {
            const std::vector<std::string> rows = ScreenText(*screen_);
            return rows.size() == 24 && rows[20].find("Enter choice number (0 - 12):") != std::string::npos;
        },
        HOST_LIMIT, 20));
    // Choice 0 ends vttest, and with it the SSH session.
    ASSERT_GT(Tcp_send(0, "0\r", 2, false), 0);
    EXPECT_TRUE(pass_until([] { return Get_telnet_session(0)->state != TELNET_CONNECTED; }, HOST_LIMIT, 20));
}

// The host the tunnel leads to is 127.0.0.1: a certificate for that name is
// accepted, one for another name refused, though both come through the
// tunnel's local end.
TEST_F(VtSshSessionTest, SslThroughTheTunnelAcceptsTheHostsName) {
    hosts::TelnetHost host;
    ASSERT_TRUE(connect_ssl_through_ssh(host, false));
    ASSERT_NE(Tcp_get_session(0)->tunnel->pSslConnection, nullptr);
    expect_first_menu(host);
    Tcp_close(0, TUNNEL_CLOSE_BY_CLIENT);
}

TEST_F(VtSshSessionTest, SslThroughTheTunnelRefusesAnotherName) {
    hosts::TelnetHost host;
    EXPECT_FALSE(connect_ssl_through_ssh(host, true)) << Get_telnet_session(0)->status_text;
    EXPECT_NE(std::string(Get_telnet_session(0)->status_text).find("SSL/TLS verification failed"), std::string::npos)
        << Get_telnet_session(0)->status_text;
    EXPECT_EQ(host.Host_bytes().find(MENU_END), std::string::npos);
}

}  // namespace
