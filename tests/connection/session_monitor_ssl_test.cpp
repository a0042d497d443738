// The session-monitor channel through the shipped SSL module: the device's
// certificate checked by the console, a console of another CA refused, the
// console tool's SSL step, notices queued while SSL starts, and an idle SSL
// console closed without waiting for it.
#include "session_monitor_fixture.h"

#include "connection/connection_folders.h"
#include "connection/ssl_extension.h"
#include "connection/wire/ssl_module.h"
#include "support/test_certificates.h"

#include <sys/stat.h>

#include <chrono>

using namespace session_monitor_fixture;

namespace {

// The shipped SSL module loaded into the test, with the monitor's
// certificate and key (by a private CA) in the configuration folder.
class MonitorSslTest : public SessionMonitorTest {
public:
    void SetUp() override {
        SessionMonitorTest::SetUp();
        pki_ = test_support::MakeTestPki(certs_.path());
        const test_support::TestCertificate made = test_support::MakeLeafCertificate(pki_, certs_.path(), "monitor");
        const std::string cert = config_.file(SSL_MONITOR_CERT_FILE);
        const std::string key = config_.file(SSL_MONITOR_KEY_FILE);
        test_support::WriteFileBytes(cert, test_support::ReadFileBytes(made.cert));
        test_support::WriteFileBytes(key, test_support::ReadFileBytes(made.key));
        ::chmod(key.c_str(), 0600);
        Set_connection_config_folder(config_.path());
        module_.reset(static_cast<CSslExtensionInterface*>(CSslExtensionInterface::Create()));
        ASSERT_TRUE(module_->Load(u"corvex.so"));
    }
    void TearDown() override {
        // Connections let the module go before it is unloaded.
        clients_.clear();
        Reset_session_monitor();
        module_.reset();
        Set_connection_config_folder("");
        SessionMonitorTest::TearDown();
    }

    test_support::TempDir certs_;
    test_support::TempDir config_;
    test_support::TestPki pki_;
    std::unique_ptr<CSslExtensionInterface> module_;
};

}  // namespace

// With the module, certificate and key the device offers SSL: the console
// checks the device's certificate, keys RC4 inside the TLS layer as well and
// reads a dump through both.
TEST_F(MonitorSslTest, ConsoleTalksThroughSslAndTheCipher) {
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_EQ(1, c.StartTls(pki_.ca, step())) << c.error();
    ASSERT_TRUE(c.KeyExchange(PASSWORD, step())) << c.error();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_CONFIG_DUMP, 0, {}));
    ASSERT_TRUE(c.Expect(SM_CONFIG_DUMP, &f, step()));
    EXPECT_EQ(TERMINAL_CONFIG_IMAGE_SIZE, f.body.size());
    EXPECT_FALSE(contains(f.body, PASSWORD));
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    // SSL once per connection: a second request is answered 0.
    ASSERT_TRUE(c.Send(SM_SSL_REQUEST, 0, {}));
    ASSERT_TRUE(c.Expect(SM_SSL_REQUEST, &f, step()));
    EXPECT_EQ(Bytes({0, 0, 0, 0}), f.body);
    EXPECT_TRUE(SM_is_attached());
}

// A console that trusts another CA refuses the device's certificate; the
// device drops the half-open SSL layer and keeps listening.
TEST_F(MonitorSslTest, ConsoleRefusesACertificateOfAnotherCa) {
    Start();
    MonitorClient& c = LoggedIn();
    EXPECT_EQ(-1, c.StartTls(pki_.other_ca, step()));
    c.Close();
    for (int i = 0; i < 300 && SM_connection_count() > 0; ++i) Poll();
    EXPECT_EQ(0, SM_connection_count());
    MonitorClient& next = LoggedIn();
    EXPECT_EQ(1, next.StartTls(pki_.ca, step())) << next.error();
}

// The console tool's SSL step, then the cipher, against the server.
TEST_F(MonitorSslTest, ConsoleToolTalksThroughSsl) {
    Start();
    ToolRun tool;
    ASSERT_TRUE(tool.Start({"login", "ssl", pki_.ca, "encrypt", "send", "50", "0", "-", "expect", "50", "send",
                            "11", "0", "-", "expect", "11"}));
    while (!tool.Step()) Poll();
    ASSERT_TRUE(WIFEXITED(tool.status));
    EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("ssl up\n")) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("< 50 0 9544 ")) << tool.output;
}

// Notices the device queues while the SSL layer starts (here one on every
// pass) wait for the layer instead of breaking the handshake in clear.
TEST_F(MonitorSslTest, NoticesQueuedWhileSslStartsWaitForIt) {
    Start();
    MonitorClient& c = LoggedIn();
    const BYTE state[4] = {1, 0, 0, 0};
    auto busy_step = [state] {
        SM_poll();
        SM_send_message(SM_NETWORK_STATE, 0, state, 4);
    };
    ASSERT_EQ(1, c.StartTls(pki_.ca, busy_step)) << c.error();
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(SM_NETWORK_STATE, &f, step()));
    EXPECT_EQ(Bytes({1, 0, 0, 0}), f.body);
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
}

// Regression: closing a console whose SSL layer was up waited (up to 5 s,
// on the user-interface thread) for it to close its side; a console that
// never logs in froze the program at every login deadline.
TEST_F(MonitorSslTest, ConsoleIdleInSslIsClosedWithoutWaitingForIt) {
    Start();
    MonitorClient& c = Connect();
    // The first keep-alive is answered before SSL starts, in clear.
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    ASSERT_EQ(1, c.StartTls(pki_.ca, step())) << c.error();
    clock_.clock.Advance(15000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20 && SM_connection_count() > 0; ++i) Poll();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0, SM_connection_count());
    // The fault waited 5 s for the console; the polls themselves take a
    // fraction of that however busy the machine.
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the close waited for the console";
    EXPECT_TRUE(c.connected()) << "the console kept its side open";
}
