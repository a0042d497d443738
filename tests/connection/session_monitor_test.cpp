// The session-monitor server against real consoles on 127.0.0.1 (the
// sm_console library), on the fake clock: accept rules, the login and the
// ways in without the password, deadlines, frame and body limits, the key
// exchange and the dumps that must not carry secrets.
#include "connection/session_monitor.h"

#include "connection/connection_folders.h"
#include "connection/monitor_login.h"
#include "connection/monitor_protocol.h"
#include "connection/ssl_extension.h"
#include "connection/wire/ssl_module.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"
#include "sm_console/monitor_client.h"
#include "support/core_ports.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char PASSWORD[] = "a long random monitor password 7f3a";

class SessionMonitorTest : public ::testing::Test {
public:
    void SetUp() override {
        Reset_core_state();
        test_support::Bind_core_ports();
        TerminalConfig* config = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config);
        std::strcpy(config->MonitorPassword, PASSWORD);
        SM_set_listen_port_override(0);
    }
    void TearDown() override {
        clients_.clear();
        Reset_session_monitor();
        SM_set_listen_port_override(-1);
        FreeMonitorPeers(pConfig);
        ResetTerminalConfig(pConfig);
        Reset_core_state();
        Session_count = SESSION_TABLE_SIZE;
    }

    void Start() {
        ASSERT_EQ(1, SM_start_server());
        ASSERT_NE(0, SM_listen_port());
    }

    MonitorClient& Connect() {
        clients_.push_back(std::make_unique<MonitorClient>());
        MonitorClient& c = *clients_.back();
        EXPECT_TRUE(c.Connect("127.0.0.1", SM_listen_port())) << c.error();
        // Let the server take it.
        for (int i = 0; i < 50 && SM_connection_count() < Connected_before() + 1; ++i) {
            Poll();
            c.Wait(1);
        }
        return c;
    }
    int Connected_before() { return connected_before_; }

    static void Poll() { SM_poll(); }
    std::function<void()> step() { return [] { SM_poll(); }; }

    // Polls until the device closes the client (true) or 300 rounds pass.
    bool Closed(MonitorClient& c) {
        MonitorFrame f;
        for (int i = 0; i < 300; ++i) {
            Poll();
            while (c.Receive(&f)) {
                if (f.type == SM_KEEP_ALIVE) continue;
                received_.push_back(f);
            }
            if (c.peer_closed()) return true;
            c.Wait(1);
        }
        return false;
    }

    MonitorClient& LoggedIn() {
        MonitorClient& c = Connect();
        EXPECT_EQ(SM_AUTH_DONE, c.Login(PASSWORD, step())) << c.error();
        EXPECT_TRUE(SM_is_attached());
        return c;
    }

    ScopedFakeClock clock_;
    test_support::ScopedKelvaraHome home_;
    std::vector<std::unique_ptr<MonitorClient>> clients_;
    std::vector<MonitorFrame> received_;
    int connected_before_ = 0;
};

Bytes frame(std::uint32_t size_word, std::uint32_t type, std::uint32_t session, std::uint32_t length,
            const Bytes& body = {}) {
    Bytes b;
    for (std::uint32_t v : {size_word, type, session, length})
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bool contains(const Bytes& hay, const char* needle) {
    const std::size_t n = std::strlen(needle);
    return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

}  // namespace

TEST_F(SessionMonitorTest, NoPasswordNoServer) {
    pConfig->MonitorPassword[0] = '\0';
    EXPECT_EQ(0, SM_start_server());
    EXPECT_EQ(0, SM_listen_port());
}

TEST_F(SessionMonitorTest, ListensOnLoopbackOnlyByDefault) {
    Start();
    EXPECT_EQ("127.0.0.1", SM_listen_address());
}

TEST_F(SessionMonitorTest, VersionAndEchoBeforeLogin) {
    Start();
    MonitorClient& c = Connect();
    ASSERT_TRUE(c.Send(SM_VERSION, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(SM_VERSION, &f, step()));
    EXPECT_EQ(Bytes({'1', '.', '2', '0', '-', '0', '6', 0}), f.body);
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_TRUE(f.body.empty());
}

// The login as a table: what the console does, and whether it ends attached
// or dropped.
TEST_F(SessionMonitorTest, LoginCases) {
    struct Case {
        const char* name;
        std::function<bool(MonitorClient&, SessionMonitorTest&)> run;  // true: ended as expected
    };
    const Case cases[] = {
        {"right password logs in",
         [](MonitorClient& c, SessionMonitorTest& t) {
             return c.Login(PASSWORD, t.step()) == SM_AUTH_DONE && SM_is_attached();
         }},
        {"wrong password is told and dropped",
         [](MonitorClient& c, SessionMonitorTest& t) {
             return c.Login("guess", t.step()) == SM_AUTH_WRONG && t.Closed(c) && !SM_is_attached();
         }},
        {"console that expects no password is dropped",
         [](MonitorClient& c, SessionMonitorTest& t) {
             MonitorFrame f;
             return c.SendU32(SM_PASSWORD_FLAG, 0, 0) && c.Expect(SM_PASSWORD_FLAG, &f, t.step()) && t.Closed(c);
         }},
        // Regression: a cleared context counted as logged in, so a login
        // step before any login returned 1.
        {"login step before the password flag is dropped",
         [](MonitorClient& c, SessionMonitorTest& t) {
             return c.Send(SM_LOGIN_STEP, 0, {1, 0, 6, 0, 1, 0}) && t.Closed(c) && !SM_is_attached();
         }},
        {"message type 20 before login is dropped",
         [](MonitorClient& c, SessionMonitorTest& t) {
             return c.SendU32(SM_REMOTE_CONTROL, 0, 1) && t.Closed(c) && !SM_is_remote_control_active();
         }},
        // Regression: a type 2 after a failure restarted the login, so one
        // connection could guess without end.
        {"second password flag on one connection is dropped",
         [](MonitorClient& c, SessionMonitorTest& t) {
             MonitorFrame f;
             return c.SendU32(SM_PASSWORD_FLAG, 0, 1) && c.Expect(SM_PASSWORD_FLAG, &f, t.step()) &&
                    c.SendU32(SM_PASSWORD_FLAG, 0, 1) && t.Closed(c);
         }},
        {"logged-in console sending a login step stays logged in",
         [](MonitorClient& c, SessionMonitorTest& t) {
             if (c.Login(PASSWORD, t.step()) != SM_AUTH_DONE) return false;
             c.Send(SM_LOGIN_STEP, 0, {1, 0, 6, 0, 1, 0});
             MonitorFrame f;
             c.Send(SM_ECHO, 0, {});
             return c.Expect(SM_ECHO, &f, t.step()) && SM_is_attached();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reset_session_monitor();
        Start();
        MonitorClient& c = Connect();
        EXPECT_TRUE(k.run(c, *this));
        clients_.clear();
    }
}

TEST_F(SessionMonitorTest, FailedAddressWaitsAGrowingDelay) {
    Start();
    for (int failure = 1; failure <= 3; ++failure) {
        SCOPED_TRACE(failure);
        MonitorClient& c = Connect();
        ASSERT_EQ(SM_AUTH_WRONG, c.Login("guess", step()));
        ASSERT_TRUE(Closed(c));
        const std::uint64_t delay = 1000u << (failure - 1);
        MonitorClient& early = Connect();
        EXPECT_TRUE(Closed(early)) << "taken before the delay was over";
        clock_.clock.Advance(delay - 1);
        MonitorClient& still = Connect();
        EXPECT_TRUE(Closed(still));
        clock_.clock.Advance(1);
        clients_.clear();
    }
    MonitorClient& c = Connect();
    EXPECT_EQ(SM_AUTH_DONE, c.Login(PASSWORD, step()));
}

TEST_F(SessionMonitorTest, LoginDeadlineStartsAtAccept) {
    Start();
    MonitorClient& c = Connect();
    clock_.clock.Advance(1999);
    // The password flag, just inside the time to begin, does not restart
    // the deadline.
    MonitorFrame f;
    ASSERT_TRUE(c.SendU32(SM_PASSWORD_FLAG, 0, 1));
    ASSERT_TRUE(c.Expect(SM_PASSWORD_FLAG, &f, step()));
    clock_.clock.Advance(8000);
    for (int i = 0; i < 5; ++i) Poll();
    EXPECT_EQ(1, SM_connection_count());
    clock_.clock.Advance(1);
    EXPECT_TRUE(Closed(c));
    EXPECT_EQ(0, SM_connection_count());
    // A stall costs the staller its place only: its address is not made to
    // wait (every local user shares 127.0.0.1).
    MonitorClient& again = Connect();
    EXPECT_EQ(SM_AUTH_DONE, again.Login(PASSWORD, step())) << again.error();
}

// Regression: a connection that said nothing held the one place for a login
// for the whole deadline, and later a stall made its address wait, which
// from 127.0.0.1 locked out every local console. Now a silent connection
// has 2 s to begin, is closed without its address waiting, and a console
// logs in beside it meanwhile.
TEST_F(SessionMonitorTest, SilentConnectionIsClosedAndItsAddressIsNotMadeToWait) {
    Start();
    MonitorClient& silent = Connect();
    clock_.clock.Advance(1999);
    for (int i = 0; i < 5; ++i) Poll();
    EXPECT_EQ(1, SM_connection_count());
    clock_.clock.Advance(1);
    EXPECT_TRUE(Closed(silent));
    EXPECT_EQ(0, SM_connection_count());

    MonitorClient& holder = Connect();
    connected_before_ = 1;
    const DWORD start = GetTickCount();
    MonitorClient& console = Connect();
    ASSERT_EQ(SM_AUTH_DONE, console.Login(PASSWORD, step())) << console.error();
    EXPECT_EQ(GetTickCount(), start) << "the login was held";
    EXPECT_TRUE(SM_is_attached());
    clock_.clock.Advance(2000);
    EXPECT_TRUE(Closed(holder));
    EXPECT_TRUE(SM_is_attached());
}

TEST_F(SessionMonitorTest, UnansweredKeepAliveDropsTheConsole) {
    Start();
    MonitorClient& c = LoggedIn();
    // The first keep-alive went on the first poll and the client answered it
    // while logging in; the next one is left unanswered.
    clock_.clock.Advance(30000);
    MonitorFrame f;
    for (int i = 0; i < 50 && !c.Receive(&f); ++i) {
        Poll();
        c.Wait(1);
    }
    ASSERT_EQ(SM_KEEP_ALIVE, f.type);
    clock_.clock.Advance(29999);
    for (int i = 0; i < 5; ++i) Poll();
    EXPECT_TRUE(SM_is_attached());
    clock_.clock.Advance(1);
    EXPECT_TRUE(Closed(c));
    EXPECT_FALSE(SM_is_attached());
}

TEST_F(SessionMonitorTest, NewcomerReplacesTheConsoleOnlyOnceLoggedIn) {
    Start();
    MonitorClient& a = LoggedIn();
    connected_before_ = 1;
    MonitorClient& b = Connect();
    EXPECT_EQ(2, SM_connection_count());
    // The newcomer begins its login; a third connection is then closed.
    MonitorFrame f;
    ASSERT_TRUE(b.SendU32(SM_PASSWORD_FLAG, 0, 1));
    ASSERT_TRUE(b.Expect(SM_PASSWORD_FLAG, &f, step()));
    connected_before_ = 2;
    Connect();
    EXPECT_EQ(3, SM_connection_count()) << "a third connection has a login place of its own";
    // A newcomer that fails does not disturb the console.
    Bytes start = {1, 0, 22, 0, 0, 0};
    for (int i = 0; i < 16; ++i) start.push_back(std::uint8_t(0x30 + i));
    ASSERT_TRUE(b.Send(SM_LOGIN_STEP, 0, start));
    ASSERT_TRUE(b.Expect(SM_LOGIN_STEP, &f, step()));
    ASSERT_EQ(42u, f.body.size());
    Bytes wrong = {1, 0, 42, 0, 0, 0};
    wrong.insert(wrong.end(), f.body.begin() + 6, f.body.begin() + 22);
    wrong.insert(wrong.end(), SM_DIGEST_LENGTH, 0x55);
    ASSERT_TRUE(b.Send(SM_LOGIN_STEP, 0, wrong));
    ASSERT_TRUE(b.Expect(SM_LOGIN_STEP, &f, step()));
    EXPECT_EQ(Bytes({1, 0, 6, 0, 2, 0}), f.body);
    EXPECT_TRUE(Closed(b));
    EXPECT_TRUE(SM_is_attached());
    a.Send(SM_ECHO, 0, {});
    EXPECT_TRUE(a.Expect(SM_ECHO, &f, step()));
    // One that logs in replaces it.
    clock_.clock.Advance(1000);
    connected_before_ = 1;
    MonitorClient& d = Connect();
    EXPECT_EQ(SM_AUTH_DONE, d.Login(PASSWORD, step()));
    EXPECT_TRUE(Closed(a));
    EXPECT_TRUE(SM_is_attached());
    d.Send(SM_ECHO, 0, {});
    EXPECT_TRUE(d.Expect(SM_ECHO, &f, step()));
}

// Regression: the device answered any console nonce and took its own answer
// as the console's, and a second connection could log in beside the first:
// the challenge read on one connection, sent as the console's nonce on a
// second, gave the answer to replay on the first, without the password.
TEST_F(SessionMonitorTest, ReflectedChallengeDoesNotLogIn) {
    Start();
    MonitorClient& a = Connect();
    MonitorFrame f;
    ASSERT_TRUE(a.SendU32(SM_PASSWORD_FLAG, 0, 1));
    ASSERT_TRUE(a.Expect(SM_PASSWORD_FLAG, &f, step()));
    Bytes start = {1, 0, 22, 0, 0, 0};
    for (int i = 0; i < 16; ++i) start.push_back(std::uint8_t(0xa0 + i));
    ASSERT_TRUE(a.Send(SM_LOGIN_STEP, 0, start));
    ASSERT_TRUE(a.Expect(SM_LOGIN_STEP, &f, step()));
    ASSERT_EQ(42u, f.body.size());
    const Bytes challenge(f.body.begin() + 6, f.body.begin() + 22);

    // A second connection logs in beside the first, but the device does not
    // answer its own challenge sent back as a console's nonce.
    connected_before_ = 1;
    MonitorClient& b = Connect();
    EXPECT_EQ(2, SM_connection_count());
    ASSERT_TRUE(b.SendU32(SM_PASSWORD_FLAG, 0, 1));
    ASSERT_TRUE(b.Expect(SM_PASSWORD_FLAG, &f, step()));
    Bytes reflected_start = {1, 0, 22, 0, 0, 0};
    reflected_start.insert(reflected_start.end(), challenge.begin(), challenge.end());
    ASSERT_TRUE(b.Send(SM_LOGIN_STEP, 0, reflected_start));
    received_.clear();
    EXPECT_TRUE(Closed(b));
    for (const MonitorFrame& r : received_) EXPECT_NE(42u, r.body.size()) << "the device answered its own challenge";
    EXPECT_EQ(1, SM_connection_count());

    // Nor with an answer the console's side would take: the device's answer
    // to the challenge, computed here as another device would, fails.
    BYTE digest[SM_DIGEST_LENGTH], device_answer[SM_DIGEST_LENGTH];
    SM_hash_password(PASSWORD, digest);
    SM_compute_response(challenge.data(), digest, device_answer);
    Bytes reflected = {1, 0, 42, 0, 0, 0};
    reflected.insert(reflected.end(), challenge.begin(), challenge.end());
    reflected.insert(reflected.end(), device_answer, device_answer + SM_DIGEST_LENGTH);
    ASSERT_TRUE(a.Send(SM_LOGIN_STEP, 0, reflected));
    ASSERT_TRUE(a.Expect(SM_LOGIN_STEP, &f, step()));
    EXPECT_EQ(Bytes({1, 0, 6, 0, 2, 0}), f.body);
    EXPECT_TRUE(Closed(a));
    EXPECT_FALSE(SM_is_attached());

    // The right password still logs in, from another address (127.0.0.1
    // waits after its failure).
    clients_.push_back(std::make_unique<MonitorClient>());
    MonitorClient& c = *clients_.back();
    ASSERT_TRUE(c.Connect("127.0.0.1", SM_listen_port(), "127.0.0.9")) << c.error();
    EXPECT_EQ(SM_AUTH_DONE, c.Login(PASSWORD, step())) << c.error();
    EXPECT_TRUE(SM_is_attached());
}

// Regression: failures were counted per source address only, so guesses
// from rotating 127.x.y.z addresses were all answered at once (each answer
// of the device lets a guesser test passwords). The listener as a whole now
// holds each login step longer after every failure, and the right password
// from yet another address is still taken.
TEST_F(SessionMonitorTest, GuessesFromRotatingAddressesAreHeldForTheWholeListener) {
    Start();
    // Fake time runs 100 ms per poll while a login waits for the device.
    const std::function<void()> tick = [this] {
        clock_.clock.Advance(100);
        SM_poll();
    };
    auto attempt = [&](int n, const char* password, DWORD* took) {
        clients_.push_back(std::make_unique<MonitorClient>());
        MonitorClient& c = *clients_.back();
        const std::string source = "127.0." + std::to_string(1 + n / 200) + "." + std::to_string(1 + n % 200);
        EXPECT_TRUE(c.Connect("127.0.0.1", SM_listen_port(), source)) << c.error();
        const DWORD start = GetTickCount();
        const int result = c.Login(password, tick);
        *took = GetTickCount() - start;
        if (result == SM_AUTH_ERROR) ADD_FAILURE() << "login error: " << c.error();
        if (result != SM_AUTH_DONE) {
            EXPECT_TRUE(Closed(c));
        }
        return result;
    };
    DWORD took = 0;
    const DWORD holds[] = {0, 0, 0, 500, 1000, 2000, 4000, 8000, 8000, 8000};
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(SM_AUTH_WRONG, attempt(n, "guess", &took));
        EXPECT_GE(took, holds[n]) << "an answer was judged without the listener's wait";
        EXPECT_LT(took, holds[n] + 1000);
    }
    // Logins side by side from other addresses gain nothing: one is let
    // through per hold.
    MonitorClient* side[2] = {};
    Bytes start = {1, 0, 22, 0, 0, 0};
    for (int i = 0; i < 16; ++i) start.push_back(std::uint8_t(0x40 + i));
    for (int i = 0; i < 2; ++i) {
        clients_.push_back(std::make_unique<MonitorClient>());
        side[i] = clients_.back().get();
        ASSERT_TRUE(side[i]->Connect("127.0.0.1", SM_listen_port(), "127.0.3." + std::to_string(1 + i)));
        MonitorFrame f;
        ASSERT_TRUE(side[i]->SendU32(SM_PASSWORD_FLAG, 0, 1));
        ASSERT_TRUE(side[i]->Expect(SM_PASSWORD_FLAG, &f, step()));
        start[6] = std::uint8_t(i);
        ASSERT_TRUE(side[i]->Send(SM_LOGIN_STEP, 0, start));
    }
    auto answered = [&](int rounds) {
        int n = 0;
        for (int r = 0; r < rounds; ++r) {
            Poll();
            for (MonitorClient* c : side) {
                MonitorFrame f;
                while (c->Receive(&f)) n += f.type == SM_LOGIN_STEP ? 1 : 0;
            }
            side[0]->Wait(1);
        }
        return n;
    };
    EXPECT_EQ(0, answered(20)) << "answered within the hold";
    clock_.clock.Advance(8000);
    EXPECT_EQ(1, answered(40)) << "both answered in one hold";
    clock_.clock.Advance(1000);
    EXPECT_EQ(0, answered(20)) << "the second answered within the hold";
    for (MonitorClient* c : side) c->Close();
    for (int i = 0; i < 20 && SM_connection_count() > 0; ++i) Poll();
    // The right password from a fresh address: held, never refused.
    ASSERT_EQ(SM_AUTH_DONE, attempt(300, PASSWORD, &took));
    EXPECT_GE(took, 8000u);
    EXPECT_TRUE(SM_is_attached());
}

TEST_F(SessionMonitorTest, AllowListClosesOtherAddressesAtAccept) {
    auto* peer = new MonitorPeer;
    std::strcpy(peer->Text, "10.0.0.5");
    pConfig->MonitorPeers = peer;
    Start();
    MonitorClient& c = Connect();
    EXPECT_TRUE(Closed(c));
    EXPECT_EQ(0, SM_connection_count());
}

TEST_F(SessionMonitorTest, AllowListAdmitsItsAddress) {
    auto* peer = new MonitorPeer;
    std::strcpy(peer->Text, "127.0.0.1");
    pConfig->MonitorPeers = peer;
    Start();
    MonitorClient& c = Connect();
    EXPECT_EQ(SM_AUTH_DONE, c.Login(PASSWORD, step()));
}

// Frames that must drop the connection cleanly (under the sanitizers: no
// allocation of the claimed size, no read past the body).
TEST_F(SessionMonitorTest, BadFramesDropTheConsole) {
    struct Case {
        const char* name;
        bool log_in_first;
        Bytes bytes;
    } cases[] = {
        {"header size 15", false, frame(15, SM_ECHO, 0, 0)},
        {"header size 17", false, frame(17, SM_ECHO, 0, 0)},
        {"header size 0", false, frame(0, SM_ECHO, 0, 0)},
        {"65-byte body before login", false, frame(16, SM_LOGIN_STEP, 0, 65, Bytes(65, 0))},
        {"body length 0xFFFFFFFF before login", false, frame(16, SM_ECHO, 0, 0xFFFFFFFF)},
        {"body one past 1 MiB after login", true, frame(16, SM_ECHO, 0, SM_BODY_LIMIT + 1)},
        {"body length 0xFFFFFFFF after login", true, frame(16, SM_ECHO, 0, 0xFFFFFFFF)},
        {"key exchange of 15 bytes", false, frame(16, SM_KEY_EXCHANGE, 0, 15, Bytes(15, 1))},
        {"password flag of 3 bytes", false, frame(16, SM_PASSWORD_FLAG, 0, 3, Bytes(3, 1))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reset_session_monitor();
        Start();
        MonitorClient& c = k.log_in_first ? LoggedIn() : Connect();
        ASSERT_TRUE(c.SendRaw(k.bytes));
        EXPECT_TRUE(Closed(c));
        EXPECT_EQ(0, SM_connection_count());
        clients_.clear();
    }
}

TEST_F(SessionMonitorTest, BodyOfExactlyTheLimitIsTaken) {
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(SM_ECHO, 0, Bytes(SM_BODY_LIMIT, 0x55)));
    MonitorFrame f;
    EXPECT_TRUE(c.Expect(SM_ECHO, &f, step(), 2000));
    EXPECT_TRUE(SM_is_attached());
}

TEST_F(SessionMonitorTest, KeyExchangeCiphersBothWaysAndIsTakenOnce) {
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.KeyExchange(PASSWORD, step())) << c.error();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_VERSION, 0, {}));
    ASSERT_TRUE(c.Expect(SM_VERSION, &f, step()));
    EXPECT_EQ('1', f.body[0]);
    ASSERT_TRUE(c.Send(SM_KEY_EXCHANGE, 0, Bytes(16, 3)));
    EXPECT_TRUE(Closed(c));
}

TEST_F(SessionMonitorTest, SslIsOfferedOnlyWithModuleCertificateAndKey) {
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_SSL_REQUEST, 0, {}));
    ASSERT_TRUE(c.Expect(SM_SSL_REQUEST, &f, step()));
    EXPECT_EQ(Bytes({0, 0, 0, 0}), f.body);
}

TEST_F(SessionMonitorTest, ConfigurationDumpHoldsNoPassword) {
    std::strcpy(pConfig->ExitPassword, "exit-secret");
    std::strcpy(pConfig->AdvancedConfigPassword, "adv-secret");
    std::strcpy(pConfig->TerminalConfigPassword, "term-secret");
    std::strcpy(pConfig->CurrentConfigPassword, "cur-secret");
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_CONFIG_DUMP, 0, {}));
    ASSERT_TRUE(c.Expect(SM_CONFIG_DUMP, &f, step()));
    ASSERT_EQ(TERMINAL_CONFIG_IMAGE_SIZE, f.body.size());
    for (const char* secret : {PASSWORD, "exit-secret", "adv-secret", "term-secret", "cur-secret"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(contains(f.body, secret));
    }
}

TEST_F(SessionMonitorTest, RemoteControlAndTrafficTraceFollowTheConsole) {
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.SendU32(SM_REMOTE_CONTROL, 0, 1));
    ASSERT_TRUE(c.SendU32(SM_TRAFFIC_TRACE, 0, 5));
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_TRUE(SM_is_remote_control_active());
    EXPECT_EQ(5u, SM_get_traffic_trace());
    c.Close();
    for (int i = 0; i < 100 && SM_is_attached(); ++i) Poll();
    EXPECT_FALSE(SM_is_remote_control_active());
    EXPECT_EQ(0u, SM_get_traffic_trace());
}

TEST_F(SessionMonitorTest, HostDataGoesOnlyForAWatchedSession) {
    Start();
    MonitorClient& c = LoggedIn();
    EXPECT_EQ(0, SM_send_message(SM_HOST_DATA, 0, "abc", 3));
    ASSERT_TRUE(c.Send(45, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(45, &f, step()));
    EXPECT_EQ(3, SM_send_message(SM_HOST_DATA, 0, "abc", 3));
    ASSERT_TRUE(c.Expect(SM_HOST_DATA, &f, step()));
    EXPECT_EQ(Bytes({'a', 'b', 'c'}), f.body);
}

TEST_F(SessionMonitorTest, MessagesFromAnotherThreadArriveInOrderOnTheNextPoll) {
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(45, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(45, &f, step()));
    std::thread other([] {
        for (std::uint8_t i = 0; i < 50; ++i) SM_send_message(SM_HOST_DATA, 0, &i, 1);
    });
    other.join();
    for (std::uint8_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(c.Expect(SM_HOST_DATA, &f, step()));
        ASSERT_EQ(Bytes({i}), f.body);
    }
}

TEST_F(SessionMonitorTest, RandomFramesNeverCrashTheServer) {
    Start();
    unsigned seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, std::uint8_t(seed >> 16); };
    for (int round = 0; round < 30; ++round) {
        MonitorClient& c = round % 3 == 0 ? LoggedIn() : Connect();
        Bytes bytes;
        for (int k = 0; k < 8; ++k) {
            const std::uint32_t type = next() % 160;
            const std::uint32_t length = next() % 40;
            Bytes body(length);
            for (auto& b : body) b = next();
            const Bytes f = frame(next() % 8 ? 16 : next(), type, next() % 5, length, body);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        c.SendRaw(bytes);
        for (int i = 0; i < 20; ++i) Poll();
        c.Close();
        for (int i = 0; i < 20 && SM_connection_count() > 0; ++i) Poll();
        ASSERT_LE(SM_connection_count(), 2);
        clock_.clock.Advance(700000);  // past any failed-login delay
        clients_.clear();
    }
}

namespace {
std::vector<std::string> remote_input;
}  // namespace

// Keys and text from the console reach the session only under remote
// control; a text's count is cut to the bytes its body holds.
TEST_F(SessionMonitorTest, RemoteInputOnlyUnderRemoteControl) {
    remote_input.clear();
    TerminalPort port = Terminal();
    port.Queue_monitor_key = [](WORD key) {
        remote_input.push_back("key " + std::to_string(key));
        return true;
    };
    port.Queue_monitor_bytes = [](const BYTE* bytes, int count) {
        remote_input.push_back("text " + std::string(reinterpret_cast<const char*>(bytes), std::size_t(count)));
        return true;
    };
    Bind_terminal_port(port);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    auto settle = [&] {
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    };
    c.Send(SM_KEY, 0, {0x0D, 0x00});
    settle();
    EXPECT_TRUE(remote_input.empty());
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    c.Send(SM_KEY, 0, {0x00, 0x3B});
    c.Send(SM_TEXT, 0, {2, 0, 0, 0, 'l', 's', 'x'});
    c.Send(SM_TEXT, 0, {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});  // count past the body
    c.Send(SM_TEXT, 0, {9, 0});                               // no room for a count
    settle();
    EXPECT_EQ((std::vector<std::string>{"key 15104", "text ls", "text ab"}), remote_input);
}

// The console tool against the server: it logs in, keys the cipher and
// reads the configuration dump; the server is polled on this thread while
// the tool runs.
TEST_F(SessionMonitorTest, ConsoleToolLogsInEncryptsAndReadsADump) {
    Start();
    int out[2];
    ASSERT_EQ(0, ::pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string port = std::to_string(SM_listen_port());
    const std::string password_env = std::string("KELVARA_MONITOR_PASSWORD=") + PASSWORD;
    std::vector<std::string> args = {SM_CONSOLE_PATH, "--port", port, "login", "encrypt", "send", "50", "0", "-",
                                     "expect", "50", "send", "11", "0", "-", "expect", "11"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp = {const_cast<char*>(password_env.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, SM_CONSOLE_PATH, &actions, nullptr, argv.data(), envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string output;
    int status = 0;
    for (;;) {
        Poll();
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd p{out[0], POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    ssize_t n;
    char buffer[65536];
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
    ::close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << output;
    EXPECT_NE(std::string::npos, output.find("login 1\n")) << output;
    EXPECT_NE(std::string::npos, output.find("encrypted\n")) << output;
    EXPECT_NE(std::string::npos, output.find("< 50 0 9544 ")) << output;
    EXPECT_NE(std::string::npos, output.find("< 11 0 0 ")) << output;
}

namespace {

MonitorClient* box_console = nullptr;
FakeClock* box_clock = nullptr;
std::vector<MonitorFrame> box_frames;
bool box_answers = true;

Bytes input_answer(std::uint32_t id, bool accepted, const std::string& text) {
    Bytes b;
    for (std::uint32_t v : {0u, id, 64u, accepted ? 1u : 0u})
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// Plays the console while the device waits: answers the first input box,
// or lets the clock run past the wait.
void console_round() {
    MonitorFrame f;
    while (box_console->Receive(&f)) {
        if (f.type == SM_KEEP_ALIVE) box_console->Send(SM_KEEP_ALIVE, 0, {});
        if (f.type != SM_INPUT_BOX) continue;
        box_frames.push_back(f);
        const std::uint32_t id = f.body[32] | (f.body[33] << 8) | (f.body[34] << 16) | (std::uint32_t(f.body[35]) << 24);
        if (box_answers) box_console->Send(SM_INPUT_ANSWER, 0, input_answer(id, true, "answer from the console"));
    }
    if (!box_answers && !box_frames.empty()) box_clock->Advance(1000);
}

}  // namespace

TEST_F(SessionMonitorTest, InputBoxIsAnsweredFromTheConsoleUnderRemoteControl) {
    Start();
    MonitorClient& c = LoggedIn();
    std::u16string text = u"secret default";
    EXPECT_EQ(-1, SM_mirror_input_box(u"Password:", u"SSH", &text, 1, 10, true, 5000)) << "not under remote control";
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    box_console = &c;
    box_clock = &clock_.clock;
    box_frames.clear();
    box_answers = true;
    // Without a test's hook the wait runs the program's message pump, so
    // the windows keep painting while the console thinks: the console is
    // served from that pump here.
    const auto saved_pump = Terminal().ProcessPendingMessages;
    Terminal().ProcessPendingMessages = [] {
        console_round();
        return 0;
    };
    const int result = SM_mirror_input_box(u"Password:", u"SSH", &text, 1, 10, true, 5000);
    Terminal().ProcessPendingMessages = saved_pump;
    EXPECT_EQ(1, result);
    EXPECT_EQ(u"answer fro", text) << "cut to the maximum length";
    ASSERT_EQ(1u, box_frames.size());
    const Bytes& body = box_frames[0].body;
    // A password box carries no default text.
    EXPECT_FALSE(contains(body, "secret default"));
    EXPECT_TRUE(contains(body, "Password:"));
}

// Regression: the answer record stayed registered after its waiter gave up,
// so a late answer wrote into a frame that had returned.
TEST_F(SessionMonitorTest, LateInputAnswerIsIgnored) {
    Start();
    MonitorClient& c = LoggedIn();
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    box_console = &c;
    box_clock = &clock_.clock;
    box_frames.clear();
    box_answers = false;
    SM_set_wait_hook(console_round);
    std::u16string text = u"before";
    const int result = SM_mirror_input_box(u"Passphrase:", u"SSH", &text, 1, 40, false, 3000);
    SM_set_wait_hook(nullptr);
    EXPECT_EQ(0, result);
    EXPECT_EQ(u"before", text);
    ASSERT_EQ(1u, box_frames.size());
    EXPECT_TRUE(contains(box_frames[0].body, "before")) << "the default goes with an ordinary box";
    const Bytes& body = box_frames[0].body;
    const std::uint32_t id = body[32] | (body[33] << 8) | (body[34] << 16) | (std::uint32_t(body[35]) << 24);
    // The late answer, then a box's worth of other traffic: nothing is written
    // (the sanitizer watches the returned frame) and the console stays.
    c.Send(SM_INPUT_ANSWER, 0, input_answer(id, true, "too late"));
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_TRUE(SM_is_attached());
    EXPECT_EQ(u"before", text);
}

// The box sent without waiting (a script's prompt): the record waits under
// its identifier until the console's answer fills it; the kind and the
// number range go as the three style values.
TEST_F(SessionMonitorTest, BoxSentWithoutWaitingIsFilledByTheConsolesAnswer) {
    Start();
    MonitorClient& c = LoggedIn();
    SmPromptAnswer record;
    EXPECT_EQ(0u, SM_send_input_box(u"Count?", u"Stock", u"10", 1, 3, 8, 5, 250, &record))
        << "not under remote control";
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    const DWORD id = SM_send_input_box(u"Count?", u"Stock", u"10", 1, 3, 8, 5, 250, &record);
    ASSERT_NE(0u, id);
    EXPECT_TRUE(SM_box_waiting(id));
    ASSERT_TRUE(c.Expect(SM_INPUT_BOX, &f, step()));
    ASSERT_GE(f.body.size(), 36u);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(f.body[at] | (f.body[at + 1] << 8) | (f.body[at + 2] << 16) |
                             (std::uint32_t(f.body[at + 3]) << 24));
    };
    EXPECT_EQ(1u, u32(12));
    EXPECT_EQ(3u, u32(16));
    EXPECT_EQ(8u, u32(20)) << "a number";
    EXPECT_EQ(5u, u32(24));
    EXPECT_EQ(250u, u32(28));
    EXPECT_EQ(id, u32(32));
    EXPECT_TRUE(contains(f.body, "10")) << "the default goes with an ordinary box";
    c.Send(SM_INPUT_ANSWER, 0, input_answer(id, true, "42"));
    for (int i = 0; i < 500 && !record.done; ++i) Poll();
    ASSERT_TRUE(record.done);
    EXPECT_TRUE(record.accepted);
    EXPECT_EQ(u"42", record.text);
    EXPECT_FALSE(SM_box_waiting(id)) << "answered: the identifier is retired";

    // A message box the console has not answered when it leaves remote
    // control no longer waits there: its caller shows it itself.
    SmPromptAnswer message;
    const DWORD second = SM_send_message_box(u"Go on?", u"Question", 4, &message);
    ASSERT_NE(0u, second);
    ASSERT_TRUE(c.Expect(SM_MESSAGE_BOX, &f, step()));
    c.SendU32(SM_REMOTE_CONTROL, 0, 0);
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_FALSE(SM_box_waiting(second));
    SM_withdraw_box(second);
    EXPECT_FALSE(message.done);
}

TEST_F(SessionMonitorTest, ProfileListHoldsNoPasswordOrProxyKey) {
    test_support::TempDir folder;
    HostProfileList list;
    list.push_back(NewHostProfileNode());
    HostProfileData& d = list.back()->data;
    std::strcpy(d.ServerAddress, "10.0.0.1");
    std::strcpy(d.AliasName, "host-one");
    std::strcpy(d.TerminalType, "VT100");
    std::strcpy(d.PasswordToUse, "signon-secret");
    std::strcpy(d.SshPassword, "ssh-secret");
    std::strcpy(d.ProxyPassword, "proxy-secret");
    std::strcpy(d.HttpProxyPassword, "http-secret");
    std::strcpy(d.HttpsProxyPassword, "https-secret");
    d.HollantEntries[0].Type = 1;
    std::strcpy(d.HollantEntries[0].Address, "10.0.0.2");
    std::memcpy(d.HollantEntries[0].EncryptionKey, "proxykey-secret-0123", 20);
    d.HollantEntries[0].EncryptionKeyLength = 20;
    {
        std::FILE* f = std::fopen(folder.file("profiles.dat").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string text = WriteProfilesText(list);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    FreeHostProfiles();
    SetHostProfileFolder(folder.path());
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_PROFILE_LIST, 0, {}));
    ASSERT_TRUE(c.Expect(SM_PROFILE_LIST, &f, step()));
    // Profiles reloaded after the editor ran go to the console unasked, cleared the same way.
    SM_send_host_profiles();
    MonitorFrame unasked;
    ASSERT_TRUE(c.Expect(SM_PROFILE_LIST, &unasked, step()));
    EXPECT_EQ(f.body, unasked.body);
    ResetHostProfilesForTesting();
    ASSERT_EQ(8u + sizeof(HostProfile), f.body.size());
    EXPECT_TRUE(contains(f.body, "host-one"));
    for (const char* secret :
         {"signon-secret", "ssh-secret", "proxy-secret", "http-secret", "https-secret", "proxykey-secret"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(contains(f.body, secret));
    }
}

namespace {

void add_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A type-90 body; the lengths are the texts' with their NULs unless given.
Bytes message_box(std::uint32_t style, std::uint32_t id, const std::string& text, const std::string& caption,
                  std::int64_t text_length = -1, std::int64_t caption_length = -1) {
    Bytes b;
    add_u32(b, std::uint32_t(text_length < 0 ? text.size() + 1 : text_length));
    add_u32(b, std::uint32_t(caption_length < 0 ? caption.size() + 1 : caption_length));
    add_u32(b, style);
    add_u32(b, id);
    for (const std::string* t : {&text, &caption}) {
        b.insert(b.end(), t->begin(), t->end());
        b.push_back(0);
    }
    return b;
}

Bytes input_box(std::uint32_t max_length, std::uint32_t id, const std::string& prompt, const std::string& caption,
                const std::string& initial, std::int64_t prompt_length = -1) {
    Bytes b;
    add_u32(b, std::uint32_t(prompt_length < 0 ? prompt.size() + 1 : prompt_length));
    add_u32(b, std::uint32_t(caption.size() + 1));
    add_u32(b, std::uint32_t(initial.size() + 1));
    add_u32(b, 0);
    add_u32(b, max_length);
    add_u32(b, 0);
    add_u32(b, 0);
    add_u32(b, 0);
    add_u32(b, id);
    for (const std::string* t : {&prompt, &caption, &initial}) {
        b.insert(b.end(), t->begin(), t->end());
        b.push_back(0);
    }
    return b;
}

}  // namespace

// Boxes the console asks for that cannot be shown are answered at once; a
// body whose lengths do not add up to it exactly, or whose texts lack their
// NUL, is discarded and the console stays.
TEST_F(SessionMonitorTest, ConsoleBoxesAreCheckedAndAnswered) {
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes body;
        std::uint32_t answer_type;  // 0: no answer
        std::uint32_t value;        // 91: the answer; 93: the maximum length
        std::string text;           // 93: the answer text
    };
    Bytes no_nul = message_box(0, 5, "text", "caption");
    no_nul[16 + 4] = 'x';  // the text's NUL replaced
    Bytes short_body = message_box(0, 5, "text", "caption");
    short_body.pop_back();
    const std::vector<Case> cases = {
        {"style 4 (yes/no) gives IDNO", SM_MESSAGE_BOX, message_box(4, 7, "Delete?", "Console"), 91, 7, ""},
        {"style 2 gives IDIGNORE", SM_MESSAGE_BOX, message_box(0x32, 8, "t", "c"), 91, 5, ""},
        {"style 1 gives IDCANCEL", SM_MESSAGE_BOX, message_box(1, 9, "t", "c"), 91, 2, ""},
        {"style 3 gives IDCANCEL", SM_MESSAGE_BOX, message_box(3, 9, "t", "c"), 91, 2, ""},
        {"style 5 gives IDCANCEL", SM_MESSAGE_BOX, message_box(5, 9, "t", "c"), 91, 2, ""},
        {"style 0 gives IDOK", SM_MESSAGE_BOX, message_box(0, 10, "t", "c"), 91, 1, ""},
        {"identifier 0 is not answered", SM_MESSAGE_BOX, message_box(4, 0, "t", "c"), 0, 0, ""},
        {"a text without its NUL", SM_MESSAGE_BOX, no_nul, 0, 0, ""},
        {"a body one byte short", SM_MESSAGE_BOX, short_body, 0, 0, ""},
        {"16 + text + caption wraps in 32 bits", SM_MESSAGE_BOX, message_box(0, 11, "t", "c", 0xFFFFFFF2u, 0x10),
         0, 0, ""},
        {"a zero text length", SM_MESSAGE_BOX, message_box(0, 12, "", "c", 0, 3), 0, 0, ""},
        {"head only", SM_MESSAGE_BOX, Bytes(15, 0), 0, 0, ""},
        {"input box: the default cut to the maximum", SM_INPUT_BOX, input_box(3, 21, "Name?", "C", "abcdef"), 93, 3,
         "abc"},
        {"input box: a maximum that wraps is capped", SM_INPUT_BOX, input_box(0xFFFFFFFFu, 22, "P", "C", "whole"),
         93, 5000, "whole"},
        {"input box: lengths that wrap", SM_INPUT_BOX, input_box(9, 23, "P", "C", "d", 0xFFFFFFFEu), 0, 0, ""},
        {"input box: head only", SM_INPUT_BOX, Bytes(35, 0), 0, 0, ""},
    };
    Start();
    MonitorClient& c = LoggedIn();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.Send(k.type, 0, k.body));
        ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
        // The answer is queued before the echo's: it is among the frames
        // kept while waiting for the echo.
        MonitorFrame f;
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
        std::vector<MonitorFrame> answers;
        while (c.Receive(&f))
            if (f.type == SM_MESSAGE_ANSWER || f.type == SM_INPUT_ANSWER) answers.push_back(f);
        ASSERT_EQ(k.answer_type ? 1u : 0u, answers.size());
        if (!k.answer_type) continue;
        const MonitorFrame& answer = answers[0];
        ASSERT_EQ(k.answer_type, answer.type);
        const std::uint32_t id = u32_at(k.body, k.type == SM_MESSAGE_BOX ? 12 : 32);
        if (k.answer_type == 91) {
            ASSERT_EQ(8u, answer.body.size());
            EXPECT_EQ(k.value, u32_at(answer.body, 0));
            EXPECT_EQ(id, u32_at(answer.body, 4));
        } else {
            ASSERT_EQ(17u + k.text.size(), answer.body.size());
            EXPECT_EQ(id, u32_at(answer.body, 4));
            EXPECT_EQ(k.value, u32_at(answer.body, 8));
            EXPECT_EQ(1u, u32_at(answer.body, 12));
            EXPECT_EQ(k.text, std::string(answer.body.begin() + 16, answer.body.end() - 1));
        }
    }
    EXPECT_TRUE(SM_is_attached());
}

namespace {
std::vector<std::string> routed;
}  // namespace

// Messages from the console that act on the device's other parts, each with
// its index or length check: the host profile to connect, closing a
// connection, cancelling a script, a menu command and the host cursor.
TEST_F(SessionMonitorTest, ConsoleRequestsReachTheirPortsWithIndicesChecked) {
    routed.clear();
    test_support::TempDir folder;
    HostProfileList list;
    for (const char* alias : {"one", "two"}) {
        list.push_back(NewHostProfileNode());
        std::strcpy(list.back()->data.ServerAddress, "10.0.0.1");
        std::strcpy(list.back()->data.AliasName, alias);
        std::strcpy(list.back()->data.TerminalType, "VT100");
    }
    {
        std::FILE* f = std::fopen(folder.file("profiles.dat").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string text = WriteProfilesText(list);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    FreeHostProfiles();
    SetHostProfileFolder(folder.path());
    TerminalPort terminal = Terminal();
    // Refused, so no connection is started from the test.
    terminal.SelectHostProfileForSession = [](int session, int profile) {
        routed.push_back("profile " + std::to_string(session) + " " + std::to_string(profile));
        return false;
    };
    Bind_terminal_port(terminal);
    ScriptPort scripts = Scripts();
    scripts.Snapshot_script_instances = [] {
        ScriptInstanceRow row;
        row.slot = 2;
        row.session = 0;
        row.serial = 77;
        return std::vector<ScriptInstanceRow>{row};
    };
    scripts.Cancel_script_instance_if = [](int session, int slot, std::uint64_t serial) {
        routed.push_back("cancel " + std::to_string(session) + " " + std::to_string(slot) + " " +
                         std::to_string(serial));
        return true;
    };
    scripts.Run_named_script = [](int session, const char* name) {
        routed.push_back("run " + std::to_string(session) + " " + name);
        return true;
    };
    scripts.Report_all_script_slots = [] { routed.push_back("slots"); };
    Bind_script_port(scripts);
    Main_window().Post_command = [](unsigned command, long parameter) {
        routed.push_back("command " + std::to_string(command) + " " + std::to_string(parameter));
    };
    Emulation_port(Session_emulation_type(0)).Move_cursor = [](int session, int row, int column) {
        routed.push_back("cursor " + std::to_string(session) + " " + std::to_string(row) + " " +
                         std::to_string(column));
    };
    ScreenPort screen = Screen();
    screen.Cursor_in_view = [] { return false; };
    screen.Move_screen_to_cursor = [] { routed.push_back("view to cursor"); };
    Bind_screen_port(screen);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    auto settle = [&] {
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    };
    struct Step {
        std::uint32_t type;
        Bytes body;
    };
    Bytes u32_1, u32_2, u32_big;
    add_u32(u32_1, 1);
    add_u32(u32_2, 2);
    add_u32(u32_big, 0xFFFFFFFFu);
    Bytes run = u32_1;
    for (char ch : std::string("Login")) run.push_back(std::uint8_t(ch));
    run.push_back(0);
    Bytes run_unterminated = u32_1;
    for (char ch : std::string("Log")) run_unterminated.push_back(std::uint8_t(ch));
    // Without remote control: cursor, script run and cancel are not acted on.
    for (const Step& s : std::vector<Step>{{SM_CURSOR, {3, 4}}, {SM_CANCEL_SCRIPT, u32_2}, {SM_RUN_SCRIPT, run}})
        c.Send(s.type, 0, s.body);
    settle();
    EXPECT_TRUE(routed.empty());
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    const std::vector<Step> steps = {
        {SM_CHOOSE_PROFILE, u32_1},    // the second profile
        {SM_CHOOSE_PROFILE, u32_2},    // past the list: refused
        {SM_CHOOSE_PROFILE, u32_big},  // far past it
        {SM_CHOOSE_PROFILE, {1, 0}},   // too short
        {SM_CANCEL_SCRIPT, u32_1},     // nothing runs in slot 1
        {SM_CANCEL_SCRIPT, u32_big},
        {SM_CANCEL_SCRIPT, u32_2},
        {SM_COMMAND, {0x39, 0x30}},
        {SM_COMMAND, {0x39}},          // too short
        {SM_CURSOR, {3, 4}},
        {SM_CURSOR, {3}},              // too short
        {SM_RUN_SCRIPT, run},
        {SM_RUN_SCRIPT, run_unterminated},  // the body's end ends the name
        {SM_RUN_SCRIPT, u32_1},        // no name
        {SM_RUN_SCRIPT, {1, 0}},       // too short for the value
        {SM_SCRIPT_SLOTS, {}},
    };
    for (const Step& s : steps) c.Send(s.type, 0, s.body);
    settle();
    ResetHostProfilesForTesting();
    EXPECT_EQ((std::vector<std::string>{"profile 0 1", "cancel 0 2 77", "command 12345 -1", "cursor 0 3 4",
                                        "view to cursor", "run 0 Login", "run 0 Log", "slots"}),
              routed);
    EXPECT_TRUE(SM_is_attached());

    // A web session with its page window runs the name as a page's script
    // link does, arguments and all.
    routed.clear();
    const WebPort saved_web = Web();
    Web().WebConnectionGetControlWindow = [](int session) -> std::uintptr_t { return session == 0 ? 0x99 : 0; };
    Web().RunWebScript = [](int session, const char* link, std::string*) {
        routed.push_back("web script " + std::to_string(session) + " " + link);
        return true;
    };
    Bytes run_link = u32_1;
    for (char ch : std::string("Report(x=1)")) run_link.push_back(std::uint8_t(ch));
    run_link.push_back(0);
    c.Send(SM_RUN_SCRIPT, 0, run_link);
    c.Send(SM_RUN_SCRIPT, 0, u32_1);  // still no name
    settle();
    Web() = saved_web;
    EXPECT_EQ(routed, std::vector<std::string>{"web script 0 Report(x=1)"});
}

// Dumps asked for by type: the session record, the emulation records that
// this layer cannot reach (empty) and the terminal identifier (an empty text
// when there is none); 48 and 49 make the session watched.
TEST_F(SessionMonitorTest, DumpRequestsAnswerWithTheirRecords) {
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    struct Case {
        std::uint32_t type;
        std::size_t size;
    };
    const std::size_t record = Session_record(0) ? 80 : 0;
    for (const Case& k : std::vector<Case>{{SM_SESSION_DUMP, record},
                                           {SM_SCREEN_5250_DUMP, 0},
                                           {SM_DSPT_DUMP, 0},
                                           {SM_EMULATOR_DUMP, 0},
                                           {SM_TERMINAL_ID, 1}}) {
        SCOPED_TRACE(k.type);
        ASSERT_TRUE(c.Send(k.type, 0, {}));
        ASSERT_TRUE(c.Expect(k.type, &f, step()));
        EXPECT_EQ(k.size, f.body.size());
    }
    EXPECT_EQ(0, SM_send_message(SM_HOST_DATA, 1, "x", 1));
    ASSERT_TRUE(c.Send(SM_SESSION_3270_DUMP, 1, {}));
    ASSERT_TRUE(c.Expect(SM_SESSION_3270_DUMP, &f, step()));
    EXPECT_EQ(1, SM_send_message(SM_HOST_DATA, 1, "x", 1)) << "session 1 is watched";
}

// Dumps 45-49 come from the emulation that owns the record, whatever the
// session's own type, as the record followed by its attachment in one body;
// 45, 48 and 49 make the session watched. Type 51 is the emulator record
// and, when set, its two keyboard texts.
TEST_F(SessionMonitorTest, EmulationDumpsCarryTheOwnersRecordAndAttachment) {
    static std::vector<std::string> asked;
    asked.clear();
    auto bind = [](EmulationType emulation, auto dump) { Emulation_port(emulation).Monitor_dump = dump; };
    bind(EMULATION_VTHP, [](int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
        asked.push_back("vthp " + std::to_string(index) + " " + std::to_string(type));
        *record = {1, 2};
        *attachment = {3};
        return true;
    });
    bind(EMULATION_5250, [](int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
        asked.push_back("5250 " + std::to_string(index) + " " + std::to_string(type));
        if (index == 2) return false;
        *record = {4};
        attachment->clear();
        return true;
    });
    bind(EMULATION_3270, [](int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
        asked.push_back("3270 " + std::to_string(index) + " " + std::to_string(type));
        *record = {5, 6};
        *attachment = {7, 8};
        return true;
    });
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    struct Case {
        std::uint32_t type;
        std::uint32_t session;
        Bytes body;
        bool watched;
    };
    const Case cases[] = {
        {45, 1, {1, 2, 3}, true},
        {SM_SCREEN_5250_DUMP, 2, {}, false},
        {SM_DSPT_DUMP, 0, {4}, false},
        {SM_STREAM_5250_DUMP, 2, {}, true},
        {SM_SESSION_3270_DUMP, 3, {5, 6, 7, 8}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        ASSERT_TRUE(c.Send(k.type, k.session, {}));
        ASSERT_TRUE(c.Expect(k.type, &f, step()));
        EXPECT_EQ(k.session, f.session);
        EXPECT_EQ(k.body, f.body);
        EXPECT_EQ(k.watched ? 1 : 0, SM_send_message(SM_HOST_DATA, k.session, "x", 1) != 0);
    }
    const std::vector<std::string> expected{"vthp 1 45", "5250 2 46", "5250 0 47", "5250 2 48", "3270 3 49"};
    EXPECT_EQ(expected, asked);

    Main_window().Emulator_state = [](int session, EmulatorState* state) {
        if (session != 1) return false;
        state->active = true;
        state->screen_option = 3;
        state->keyboard_name = u"Nordic \u00e5";
        return true;
    };
    ASSERT_TRUE(c.Send(SM_EMULATOR_DUMP, 0, {}));
    ASSERT_TRUE(c.Expect(SM_EMULATOR_DUMP, &f, step()));
    EXPECT_TRUE(f.body.empty()) << "session 0 has no emulator object";
    ASSERT_TRUE(c.Send(SM_EMULATOR_DUMP, 1, {}));
    ASSERT_TRUE(c.Expect(SM_EMULATOR_DUMP, &f, step()));
    Bytes record(60, 0);
    record[12] = record[13] = record[14] = record[15] = 0xFF;
    record[16] = 1;
    record[28] = 3;
    record[44] = 1;
    record[56] = 60;
    record.push_back(0);  // no keyboard file: just its NUL
    for (char ch : std::string("Nordic \xc3\xa5")) record.push_back(std::uint8_t(ch));
    record.push_back(0);
    EXPECT_EQ(record, f.body);

    Main_window().Emulator_state = [](int, EmulatorState* state) {
        state->screen_option = 1;
        return true;
    };
    ASSERT_TRUE(c.Send(SM_EMULATOR_DUMP, 2, {}));
    ASSERT_TRUE(c.Expect(SM_EMULATOR_DUMP, &f, step()));
    ASSERT_EQ(60u, f.body.size()) << "no keyboard texts: the record alone";
    EXPECT_EQ(2, f.body[44]);
    EXPECT_EQ(0, f.body[16]);
}

// Type 130 lists every on-screen button as a type 131, whether or not the
// console watches the button's session.
TEST_F(SessionMonitorTest, ButtonListSendsOneRecordPerButton) {
    Screen().Screen_button = [](int n, ScreenButtonInfo* info) {
        if (n > 1) return false;
        *info = ScreenButtonInfo{};
        info->identifier = 43001 - n;
        info->session = n == 0 ? 2 : 0;
        info->origin = BYTE(n);
        info->placement = BYTE(1 - n);
        info->row = 998;
        info->column = 3 + n;
        info->width = 10 * n;
        std::strcpy(info->caption, n == 0 ? "Send" : "");
        return true;
    };
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(SM_LIST_BUTTONS, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(SM_BUTTON_CREATED, &f, step()));
    EXPECT_EQ(2u, f.session);
    const Bytes first{0xF9, 0xA7, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xE6, 0x03, 3, 0, 0, 0, 'S', 'e', 'n', 'd', 0};
    EXPECT_EQ(first, f.body);
    ASSERT_TRUE(c.Expect(SM_BUTTON_CREATED, &f, step()));
    const Bytes second{0xF8, 0xA7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xE6, 0x03, 4, 0, 10, 0, 0};
    EXPECT_EQ(second, f.body);
}

// Type 120: {count, bytes per line, flag}, then each line exactly its width,
// UTF-16LE; a clear has no lines. It goes only for a watched session.
TEST_F(SessionMonitorTest, MessageScreenCarriesItsLinesAtTheirWidth) {
    Start();
    MonitorClient& c = LoggedIn();
    Current_session = 0;
    const char16_t* lines[6] = {u"first line", u"second line that is longer than twenty", nullptr};
    SM_send_message_screen(2, 20, 0, lines);
    ASSERT_TRUE(c.Send(45, 0, {}));  // watch session 0
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(45, &f, step()));
    struct Case {
        const char* name;
        int count;
        int width;
        DWORD flag;
        std::size_t size;
    };
    const Case cases[] = {
        {"two 20-character lines", 2, 20, 1, 8 + 2 * 40},
        {"a missing line is blank", 3, 20, 0, 8 + 3 * 40},
        {"at most six lines", 9, 20, 0, 8 + 6 * 40},
        {"cleared", 0, 0, 0, 8},
        {"width capped at a screen row", 1, 500, 0, 8 + 264},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SM_send_message_screen(k.count, k.width, k.flag, lines);
        ASSERT_TRUE(c.Expect(SM_MESSAGE_SCREEN, &f, step()));
        ASSERT_EQ(k.size, f.body.size());
        EXPECT_EQ(k.flag, f.body[4]);
        if (k.count == 2) {
            EXPECT_EQ(2, f.body[0]);
            EXPECT_EQ(40, f.body[2]);
            EXPECT_EQ('f', f.body[8]);
            EXPECT_EQ(0, f.body[8 + 2 * 10]) << "padded with NULs";
            EXPECT_EQ('s', f.body[48]) << "the second line starts at byte 48";
            EXPECT_EQ('s', f.body[48 + 2 * 18]) << "the second line is cut at 20 characters";
        }
        if (k.count == 3) {
            EXPECT_TRUE(std::all_of(f.body.begin() + 88, f.body.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

namespace {
std::vector<std::string> web_calls;
}  // namespace

// What a console asks of a web session reaches the web port with every
// offset checked: an empty 150 resends the pages, a 150 with a body
// navigates its frame (its data inside the body, else discarded), 152 is
// answered from the cache or with "text/plain" and a blank, 154-156 act
// only under remote control. A session without a browser answers as the
// defaults do.
TEST_F(SessionMonitorTest, WebRequestsReachTheWebPortWithTheirBodiesChecked) {
    web_calls.clear();
    WebPort& web = Web();
    web.WebConnectionSendPageToMonitor = [](int session, bool reset) {
        web_calls.push_back("pages " + std::to_string(session) + (reset ? " reset" : ""));
        return true;
    };
    web.WebConnectionNavigateFrame = [](int session, const char* frame, const char* url, const BYTE* data,
                                        DWORD length) {
        web_calls.push_back("navigate " + std::to_string(session) + " " + frame + " " + url + " [" +
                            std::string(reinterpret_cast<const char*>(data), data ? length : 0) + "]");
        return true;
    };
    web.WebConnectionFocusElement = [](int, const char* frame, const char* element) {
        web_calls.push_back(std::string("focus ") + frame + " " + element);
        return true;
    };
    web.WebConnectionFocusAndSetElement = [](int, const char* frame, const char* element, const char* value) {
        web_calls.push_back(std::string("focus and set ") + frame + " " + element + " " + value);
        return true;
    };
    web.WebConnectionSetElementValue = [](int, const char* frame, const char* element, const char* value) {
        web_calls.push_back(std::string("set ") + frame + " " + element + " " + value);
        return true;
    };
    Start();
    MonitorClient& c = LoggedIn();
    auto text = [](const char* t) { return Bytes(t, t + std::strlen(t) + 1); };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes u32_3{3, 0, 0, 0};
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes body;
    };
    const Case before_remote_control[] = {
        {"resend the pages", SM_WEB_PAGE, {}},
        {"navigate with post data", SM_WEB_PAGE, cat({text("mainframe"), text("http://h/x"), Bytes(3, 0), u32_3,
                                                      {'a', '=', '1'}})},
        {"navigate without data", SM_WEB_PAGE, cat({text("top"), text("http://h/y")})},
        {"data past the body", SM_WEB_PAGE, cat({text("top"), text("u"), Bytes(2, 0), {9, 0, 0, 0}, {'a'}})},
        {"a length that wraps", SM_WEB_PAGE, cat({text("top"), text("u"), Bytes(2, 0), {0xFC, 0xFF, 0xFF, 0xFF},
                                                  {'a', 'b', 'c', 'd', 'e'}})},
        {"a frame name without its NUL", SM_WEB_PAGE, Bytes{'t', 'o', 'p'}},
        {"an element before remote control", SM_WEB_FOCUS, cat({text("f"), text("e")})},
    };
    for (const Case& k : before_remote_control) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.Send(k.type, 1, k.body));
    }
    ASSERT_TRUE(c.SendU32(SM_REMOTE_CONTROL, 0, 1));
    const Case under_remote_control[] = {
        {"focus", SM_WEB_FOCUS, cat({text("f"), text("user")})},
        {"focus and set", SM_WEB_FOCUS_AND_SET, cat({text("f"), text("user"), text("bob")})},
        {"set; a value the body lacks is empty", SM_WEB_SET_VALUE, cat({text("f"), text("user")})},
        {"a value without its NUL", SM_WEB_SET_VALUE, cat({text("f"), text("user"), Bytes{'x'}})},
    };
    for (const Case& k : under_remote_control) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.Send(k.type, 1, k.body));
    }
    // An echo after them: once it is answered, all of them were handled.
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    const std::vector<std::string> expected{
        "pages 1 reset",
        "navigate 1 mainframe http://h/x [a=1]",
        "navigate 1 top http://h/y []",
        "focus f user",
        "focus and set f user bob",
        "set f user ",
    };
    EXPECT_EQ(expected, web_calls);

    // 152: not cached, then cached.
    ASSERT_TRUE(c.Send(SM_WEB_CACHED_ITEM, 2, text("http://h/missing")));
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ(2u, f.session);
    EXPECT_EQ(cat({text("http://h/missing"), text("text/plain"), Bytes{' '}}), f.body);
    web.FindCachedWebItem = [](int, const char* url, std::string* type, std::vector<BYTE>* data) {
        if (std::string(url) != "http://h/a.png") return false;
        *type = "image/png";
        *data = {0x89, 'P', 0};
        return true;
    };
    ASSERT_TRUE(c.Send(SM_WEB_CACHED_ITEM, 0, text("http://h/a.png")));
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ(cat({text("http://h/a.png"), text("image/png"), Bytes{0x89, 'P', 0}}), f.body);
    const std::string long_url = "http://h/" + std::string(5000, 'p');
    ASSERT_TRUE(c.Send(SM_WEB_CACHED_ITEM, 0, text(long_url.c_str())));
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ(cat({text(long_url.substr(0, 4000).c_str()), text("text/plain"), Bytes{' '}}), f.body)
        << "the URL is taken and answered in at most 4000 bytes";
}

// What the device tells the console of a web session's pages and elements.
TEST_F(SessionMonitorTest, WebNotificationsCarryTheirPagesAndElements) {
    test_support::TempDir folder;
    {
        std::FILE* file = std::fopen(folder.file("page.html").c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fputs("<html>local</html>", file);
        std::fclose(file);
    }
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(45, 1, {}));  // watch session 1
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(45, &f, step()));

    SM_send_web_page(1, "mainframe", u"http://h/x", "abc", 3);
    ASSERT_TRUE(c.Expect(SM_WEB_PAGE, &f, step()));
    Bytes page;
    for (const char* t : {"mainframe", "http://h/x"}) page.insert(page.end(), t, t + std::strlen(t) + 1);
    page.insert(page.end(), 3, 0);  // to a multiple of 4
    for (BYTE b : Bytes{3, 0, 0, 0, 'a', 'b', 'c'}) page.push_back(b);
    EXPECT_EQ(page, f.body);

    const std::string path = folder.file("page.html");
    const std::u16string file_url = u"FILE://" + std::u16string(path.begin(), path.end());
    SM_send_web_page(1, "mainframe", file_url.c_str(), nullptr, 0);
    ASSERT_TRUE(c.Expect(SM_WEB_FILE_PAGE, &f, step()));
    EXPECT_EQ("<html>local</html>", std::string(f.body.begin(), f.body.end()));
    const std::u16string missing = u"file://" + std::u16string(folder.path().begin(), folder.path().end()) +
                                   u"/missing.html";
    SM_send_web_page(1, "mainframe", missing.c_str(), nullptr, 0);

    SM_send_browser_event(1, 0x0102);
    ASSERT_TRUE(c.Expect(SM_WEB_EVENT, &f, step()));
    EXPECT_EQ((Bytes{2, 1, 0, 0}), f.body);
    EXPECT_FALSE(c.Expect(SM_WEB_FILE_PAGE, &f, step(), 3)) << "an unreadable file sends nothing";

    SM_send_cached_item(1, u"http://h/a", nullptr, "xy", 2);
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ((Bytes{'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'a', 0, 0, 'x', 'y'}), f.body);

    SM_send_browser_text(1, "f", "name\0xx", 4, "v", true);
    ASSERT_TRUE(c.Expect(SM_WEB_FOCUS_AND_SET, &f, step()));
    EXPECT_EQ((Bytes{'f', 0, 'n', 'a', 'm', 'e', 0, 'v', 0}), f.body);
    SM_send_browser_text(1, nullptr, "e", 1, nullptr, false);
    ASSERT_TRUE(c.Expect(SM_WEB_SET_VALUE, &f, step()));
    EXPECT_EQ((Bytes{0, 'e', 0, 0}), f.body) << "missing texts are empty";

    ASSERT_TRUE(c.SendU32(SM_REMOTE_CONTROL, 0, 1));
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    SM_send_browser_text(1, "f", "e", 1, "v", false);
    SM_send_browser_event(1, 7);
    ASSERT_TRUE(c.Expect(SM_WEB_EVENT, &f, step()));
    EXPECT_EQ(7, f.body[0]);
    EXPECT_FALSE(c.Expect(SM_WEB_SET_VALUE, &f, step(), 3)) << "no element text under remote control";
}

namespace {
BYTE view_values[4] = {0, 0, 80, 24};
BYTE cursor_values[2] = {5, 7};
}  // namespace

// What the device tells the console by itself: the network wait state when
// it changes, the cursor (not under remote control), on-screen buttons of a
// watched session, and the view at most every 500 ms.
TEST_F(SessionMonitorTest, NotificationsReachTheConsole) {
    Emulation_port(Session_emulation_type(0)).Get_cursor = [](int, BYTE* row, BYTE* column) {
        *row = cursor_values[0];
        *column = cursor_values[1];
    };
    ScreenPort screen = Screen();
    screen.GetScreenView = [](BYTE* a, BYTE* b, BYTE* c, BYTE* d) {
        *a = view_values[0];
        *b = view_values[1];
        *c = view_values[2];
        *d = view_values[3];
    };
    Bind_screen_port(screen);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    // The view goes only for a watched session; watching the active one
    // reports it on the next poll.
    ASSERT_TRUE(c.Send(45, 0, {}));
    ASSERT_TRUE(c.Expect(45, &f, step()));
    ASSERT_TRUE(c.Expect(SM_VIEW, &f, step()));
    ASSERT_EQ(16u, f.body.size());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 80, 24}),
              (std::vector<std::uint32_t>{u32_at(f.body, 0), u32_at(f.body, 4), u32_at(f.body, 8), u32_at(f.body, 12)}));
    view_values[0] = 10;
    for (int i = 0; i < 5; ++i) Poll();
    clock_.clock.Advance(499);
    for (int i = 0; i < 5; ++i) Poll();
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    bool early = false;
    while (c.Receive(&f)) early = early || f.type == SM_VIEW;
    EXPECT_FALSE(early) << "a second report within 500 ms";
    clock_.clock.Advance(1);
    ASSERT_TRUE(c.Expect(SM_VIEW, &f, step()));
    EXPECT_EQ(10u, u32_at(f.body, 0));

    Modal_state = MODAL_NETWORK_WAIT;
    SM_send_state();
    SM_send_state();  // unchanged: not sent again
    Modal_state = 0;
    SM_send_state();
    ASSERT_TRUE(c.Expect(SM_NETWORK_STATE, &f, step()));
    EXPECT_EQ(1u, u32_at(f.body, 0));
    ASSERT_TRUE(c.Expect(SM_NETWORK_STATE, &f, step()));
    EXPECT_EQ(0u, u32_at(f.body, 0));

    SM_notify_cursor_position(0);
    ASSERT_TRUE(c.Expect(SM_CURSOR, &f, step()));
    EXPECT_EQ(Bytes({5, 7}), f.body);

    SM_send_button_created(3, 1, 1, 0, "Help", 2, 9, 6);  // session 1 is not watched
    SM_send_button_created(4, 0, 1, 0, std::string(150, 'L').c_str(), 2, 9, 6);
    ASSERT_TRUE(c.Expect(SM_BUTTON_CREATED, &f, step()));
    ASSERT_EQ(18u + 99 + 1, f.body.size()) << "the label is cut to 99 bytes";
    EXPECT_EQ(4, f.body[0]);
    EXPECT_EQ(1u, u32_at(f.body, 4));
    EXPECT_EQ(0u, u32_at(f.body, 8));
    EXPECT_EQ(Bytes({2, 0, 9, 0, 6, 0}), Bytes(f.body.begin() + 12, f.body.begin() + 18));
    EXPECT_EQ(0, f.body.back());
    SM_send_button_removed(4);
    ASSERT_TRUE(c.Expect(SM_BUTTON_REMOVED, &f, step()));
    EXPECT_EQ(Bytes({4, 0}), f.body);

    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    SM_notify_cursor_position(0);
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    bool cursor = false;
    while (c.Receive(&f)) cursor = cursor || f.type == SM_CURSOR;
    EXPECT_FALSE(cursor) << "no cursor report under remote control";
}

namespace {

std::string scripts_path;
int scripts_replaced = 0;

Bytes chunk(std::uint32_t transfer, std::uint32_t number, const std::string& data, std::int64_t count = -1) {
    Bytes b;
    add_u32(b, transfer);
    add_u32(b, number);
    add_u32(b, std::uint32_t(count < 0 ? data.size() : count));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Entries of the folder whose name starts with the upload folder's prefix.
std::vector<std::string> upload_folders(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, ".monitor-upload-", 16) == 0) found.push_back(folder + "/" + e->d_name);
        ::closedir(d);
    }
    return found;
}

}  // namespace

class ScriptsFileTest : public SessionMonitorTest {
public:
    void SetUp() override {
        SessionMonitorTest::SetUp();
        scripts_path = folder_.file("SCRIPTS.BIN");
        scripts_replaced = 0;
        ScriptPort port = Scripts();
        port.Scripts_file_name = [] { return scripts_path; };
        port.Scripts_file_replaced = [] { ++scripts_replaced; };
        Bind_script_port(port);
        write_file(scripts_path, "old scripts");
        Start();
    }
    void Settle(MonitorClient& c) {
        MonitorFrame f;
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    }
    test_support::TempDir folder_;
};

// Uploads as sequences of chunks: only a complete upload in order replaces
// the file (the old one kept as the backup); anything else leaves it as it
// was and no partial file behind.
TEST_F(ScriptsFileTest, UploadReplacesTheFileOnlyWhenComplete) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::string content;  // of the scripts file after; "-" for deleted
        bool backup;
        int replaced;
    };
    const std::vector<Case> cases = {
        {"complete", {chunk(9, 0, "new "), chunk(9, 1, "scripts"), chunk(9, 2, "")}, "new scripts", true, 1},
        {"chunks 0, 1, 3 abandon at 3", {chunk(9, 0, "a"), chunk(9, 1, "b"), chunk(9, 3, "c"), chunk(9, 4, "")},
         "old scripts", false, 0},
        {"another transfer's chunk abandons", {chunk(9, 0, "a"), chunk(8, 1, "b"), chunk(9, 1, "")}, "old scripts",
         false, 0},
        {"a later chunk without an upload", {chunk(9, 1, "b"), chunk(9, 2, "")}, "old scripts", false, 0},
        {"chunk 0 without bytes deletes", {chunk(9, 0, "")}, "-", false, 1},
        {"count past the body", {chunk(9, 0, "abc", 4), chunk(9, 1, "")}, "old scripts", false, 0},
        {"count short of the body", {chunk(9, 0, "abc", 2), chunk(9, 1, "")}, "old scripts", false, 0},
        {"count that wraps 12 + count", {chunk(9, 0, "abc", 0xFFFFFFF7u), chunk(9, 1, "")}, "old scripts", false, 0},
        {"head only", {Bytes(11, 0)}, "old scripts", false, 0},
        {"a new chunk 0 starts over", {chunk(9, 0, "first"), chunk(7, 0, "second"), chunk(7, 1, "")}, "second", true,
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(scripts_path, "old scripts");
        ::unlink(folder_.file("SCRIPTS.BAK").c_str());
        scripts_replaced = 0;
        clients_.clear();
        for (int i = 0; i < 20 && SM_connection_count() > 0; ++i) Poll();
        MonitorClient& c = LoggedIn();
        for (const Bytes& b : k.chunks) c.Send(SM_SCRIPTS_UPLOAD, 0, b);
        Settle(c);
        if (k.content == "-") {
            EXPECT_FALSE(exists(scripts_path));
        } else {
            EXPECT_EQ(k.content, test_support::ReadFileBytes(scripts_path));
        }
        EXPECT_EQ(k.backup, exists(folder_.file("SCRIPTS.BAK")));
        if (k.backup) {
            EXPECT_EQ("old scripts", test_support::ReadFileBytes(folder_.file("SCRIPTS.BAK")));
        }
        EXPECT_EQ(k.replaced, scripts_replaced);
        EXPECT_TRUE(upload_folders(folder_.path()).empty());
        EXPECT_TRUE(SM_is_attached());
    }
}

// The upload is written in a private folder (0700, file 0600) and a console
// that leaves mid-upload leaves the scripts file whole.
TEST_F(ScriptsFileTest, UploadInProgressIsPrivateAndTheFileSurvivesTheConsoleLeaving) {
    MonitorClient& c = LoggedIn();
    c.Send(SM_SCRIPTS_UPLOAD, 0, chunk(5, 0, "half of a new"));
    Settle(c);
    const std::vector<std::string> folders = upload_folders(folder_.path());
    ASSERT_EQ(1u, folders.size());
    struct stat st {};
    ASSERT_EQ(0, ::stat(folders[0].c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((folders[0] + "/upload").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(scripts_path));
    c.Close();
    for (int i = 0; i < 100 && SM_is_attached(); ++i) Poll();
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(scripts_path));
    Reset_session_monitor();
    EXPECT_TRUE(upload_folders(folder_.path()).empty()) << "the partial upload is removed";
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(scripts_path));
}

// The download: chunks of up to 8000 bytes numbered from 0 under one
// transfer identifier, then a closing chunk without bytes; a missing file
// gives the closing chunk alone.
TEST_F(ScriptsFileTest, DownloadSendsChunksAndAClosingChunk) {
    std::string content(20000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + 3);
    write_file(scripts_path, content);
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    c.Send(SM_SCRIPTS_DOWNLOAD, 0, {});
    std::string received;
    std::vector<std::uint32_t> counts;
    std::uint32_t transfer = 0;
    for (std::uint32_t n = 0;; ++n) {
        ASSERT_TRUE(c.Expect(SM_SCRIPTS_DOWNLOAD, &f, step()));
        ASSERT_GE(f.body.size(), 12u);
        if (n == 0) transfer = u32_at(f.body, 0);
        EXPECT_EQ(transfer, u32_at(f.body, 0));
        EXPECT_EQ(n, u32_at(f.body, 4));
        const std::uint32_t count = u32_at(f.body, 8);
        ASSERT_EQ(12u + count, f.body.size());
        counts.push_back(count);
        received.append(f.body.begin() + 12, f.body.end());
        if (count == 0) break;
    }
    EXPECT_EQ((std::vector<std::uint32_t>{8000, 8000, 4000, 0}), counts);
    EXPECT_EQ(content, received);
    ::unlink(scripts_path.c_str());
    c.Send(SM_SCRIPTS_DOWNLOAD, 0, {});
    ASSERT_TRUE(c.Expect(SM_SCRIPTS_DOWNLOAD, &f, step()));
    EXPECT_EQ(12u, f.body.size());
    EXPECT_EQ(0u, u32_at(f.body, 4));
    EXPECT_EQ(0u, u32_at(f.body, 8));
}

// Regression: the download opened the scripts file with a plain open, so a
// FIFO in its place held the user-interface thread until a writer came. A
// FIFO or a folder there is sent as the closing chunk alone, at once, and
// the log says which file and why.
TEST_F(ScriptsFileTest, DownloadOfAFifoOrAFolderEndsAtOnceAndIsLogged) {
    const std::string log_file = folder_.file("monitor.log");
    SetLogSettings(3, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    MonitorClient& c = LoggedIn();
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"fifo", "not a regular file"}, {"folder", "a folder, not a file"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ::unlink(scripts_path.c_str());
        ::rmdir(scripts_path.c_str());
        if (std::string(k.name) == "fifo") {
            ASSERT_EQ(0, ::mkfifo(scripts_path.c_str(), 0600));
        } else {
            ASSERT_EQ(0, ::mkdir(scripts_path.c_str(), 0700));
        }
        MonitorFrame f;
        c.Send(SM_SCRIPTS_DOWNLOAD, 0, {});
        ASSERT_TRUE(c.Expect(SM_SCRIPTS_DOWNLOAD, &f, step()));
        EXPECT_EQ(12u, f.body.size());
        EXPECT_EQ(0u, u32_at(f.body, 4));
        EXPECT_EQ(0u, u32_at(f.body, 8));
        EXPECT_TRUE(SM_is_attached());
    }
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 0);
    ::rmdir(scripts_path.c_str());
    const std::string log = test_support::ReadFileBytes(log_file);
    for (const auto& k : cases)
        EXPECT_NE(log.find("scripts file " + scripts_path + " not sent: " + k.reason), std::string::npos)
            << k.name << "\n" << log;
}

namespace {

// The console tool run with `steps` while `poll` serves the device on this
// thread; its exit status and output.
struct ToolRun {
    pid_t pid = 0;
    int out = -1;
    std::string output;
    int status = 0;
    bool done = false;

    bool Start(const std::vector<std::string>& steps) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        std::vector<std::string> args = {SM_CONSOLE_PATH, "--port", std::to_string(SM_listen_port())};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        static std::string password_env = std::string("KELVARA_MONITOR_PASSWORD=") + PASSWORD;
        std::vector<char*> envp = {password_env.data(), nullptr};
        const int r = posix_spawn(&pid, SM_CONSOLE_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        out = pipe_ends[0];
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        return r == 0;
    }
    void Drain() {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out, buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
    }
    // One round: reads the output and notes the exit.
    bool Step() {
        Drain();
        if (!done && ::waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            Drain();
        }
        if (!done) {
            pollfd p{out, POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        return done;
    }
    ~ToolRun() {
        if (!done && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (out >= 0) ::close(out);
    }
};


}  // namespace

// The tool replaces the scripts file and fetches it back, over an
// enciphered channel.
TEST_F(ScriptsFileTest, ConsoleToolUploadsAndDownloads) {
    std::string content(17000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 13 + 1);
    write_file(folder_.file("new.bin"), content);
    ToolRun tool;
    ASSERT_TRUE(tool.Start({"login", "encrypt", "upload", folder_.file("new.bin"), "send", "11", "0", "-", "expect",
                            "11", "download", folder_.file("back.bin")}));
    while (!tool.Step()) Poll();
    ASSERT_TRUE(WIFEXITED(tool.status));
    EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
    EXPECT_EQ(content, test_support::ReadFileBytes(scripts_path));
    EXPECT_EQ(content, test_support::ReadFileBytes(folder_.file("back.bin")));
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(folder_.file("SCRIPTS.BAK")));
    EXPECT_EQ(1, scripts_replaced);
}

namespace {
ToolRun* prompt_tool = nullptr;
void tool_round() { prompt_tool->Step(); }
}  // namespace

// A local prompt (such as an SSH password) answered from the console tool
// under remote control; then one the tool cancels, and a message box.
TEST_F(SessionMonitorTest, ConsoleToolAnswersAMirroredPrompt) {
    Start();
    ToolRun tool;
    ASSERT_TRUE(tool.Start({"login", "encrypt", "u32", "20", "0", "1", "answer-input", "from the tool",
                            "cancel-input", "answer-box", "6", "send", "11", "0", "-", "expect", "11"}));
    for (int i = 0; i < 5000 && !SM_is_remote_control_active() && !tool.Step(); ++i) Poll();
    ASSERT_TRUE(SM_is_remote_control_active()) << tool.output;
    prompt_tool = &tool;
    SM_set_wait_hook(tool_round);
    std::u16string text;
    EXPECT_EQ(1, SM_mirror_input_box(u"Password:", u"SSH", &text, 0, 40, true, 20000)) << tool.output;
    EXPECT_EQ(u"from the tool", text);
    text = u"kept";
    EXPECT_EQ(0, SM_mirror_input_box(u"Passphrase:", u"SSH", &text, 0, 40, false, 20000)) << tool.output;
    EXPECT_EQ(u"kept", text);
    DWORD answer = 0;
    EXPECT_EQ(1, SM_mirror_message_box(u"Accept the host key?", u"SSH", 4, 20000, &answer)) << tool.output;
    EXPECT_EQ(6u, answer);
    SM_set_wait_hook(nullptr);
    while (!tool.Step()) Poll();
    EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("< 92 ")) << tool.output;
}

// The console tool logs in with the password while another address keeps a
// silent connection open and opens a new one each time it is closed.
TEST_F(SessionMonitorTest, ConsoleToolLogsInWhileASilentConnectionLoops) {
    Start();
    MonitorClient attacker;
    int attempts = 0;
    auto keep_attacking = [&] {
        MonitorFrame f;
        while (attacker.connected() && attacker.Receive(&f)) {
        }
        if (attacker.connected() && !attacker.peer_closed()) return;
        attacker.Close();
        ++attempts;
        EXPECT_TRUE(attacker.Connect("127.0.0.1", SM_listen_port(), "127.0.0.2")) << attacker.error();
    };
    // The attacker holds the place before the console comes.
    keep_attacking();
    for (int i = 0; i < 50 && SM_connection_count() < 1; ++i) {
        Poll();
        attacker.Wait(1);
    }
    ASSERT_EQ(1, SM_connection_count());
    ToolRun tool;
    ASSERT_TRUE(tool.Start({"login", "send", "11", "0", "-", "expect", "11"}));
    // Fake time runs 50 ms a round while the tool is not connected: the
    // attacker's silent connections are closed every 2 s and its address
    // waits longer each time. While the tool's connection is open the clock
    // stands, so that a tool slowed by a busy machine meets no deadline that
    // a real console, answering within milliseconds, would not.
    for (int round = 0; round < 20000 && !(tool.done && attempts >= 2); ++round) {
        tool.Step();
        keep_attacking();
        if (SM_connection_count_from("127.0.0.1") == 0) clock_.clock.Advance(50);
        Poll();
    }
    ASSERT_TRUE(tool.done);
    ASSERT_TRUE(WIFEXITED(tool.status));
    EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
    EXPECT_NE(tool.output.find("login 1"), std::string::npos) << tool.output;
    EXPECT_GE(attempts, 2) << "the attacker did not loop";
}

// Regression: a peer that sent the password flag and then nothing held the
// one login place for the whole deadline, from a new 127/8 address each
// time, and from 127.0.0.1 it put the address every local console shares
// on a growing wait: the console tool got in 1 time of 6. Now more peers
// than there are login places hold or loop, and the real console tool logs
// in 10 times of 10 in each way of attacking.
TEST_F(SessionMonitorTest, ConsoleToolLogsInWhilePeersHoldEveryLoginPlace) {
    enum Way { SILENT_LOOP, FLAG_THEN_STALL_NEW_ADDRESSES, FLAG_THEN_STALL_FROM_CONSOLE_ADDRESS };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"silent connections in a loop", SILENT_LOOP},
        {"flag then stall, a new 127/8 address each time", FLAG_THEN_STALL_NEW_ADDRESSES},
        {"flag then stall from 127.0.0.1", FLAG_THEN_STALL_FROM_CONSOLE_ADDRESS},
    };
    constexpr int PEERS = 96;  // more than the login places
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        std::vector<MonitorClient> peers(PEERS);
        int reconnections = 0;
        unsigned next_address = 0;
        auto keep_attacking = [&] {
            for (MonitorClient& peer : peers) {
                MonitorFrame f;
                while (peer.connected() && peer.Receive(&f)) {
                }
                if (peer.connected() && !peer.peer_closed()) continue;
                peer.Close();
                ++reconnections;
                std::string source;
                if (c.way == FLAG_THEN_STALL_NEW_ADDRESSES) {
                    ++next_address;
                    source = "127.1." + std::to_string(next_address / 250 % 250) + "." +
                             std::to_string(1 + next_address % 250);
                }
                ASSERT_TRUE(peer.Connect("127.0.0.1", SM_listen_port(), source)) << peer.error();
                if (c.way != SILENT_LOOP) {
                    ASSERT_TRUE(peer.SendU32(SM_PASSWORD_FLAG, 0, 1));
                }
            }
        };
        // The peers hold every place before the console comes.
        for (int round = 0; round < 2000 && SM_connection_count() < PEERS / 2; ++round) {
            keep_attacking();
            Poll();
            peers[0].Wait(1);
        }
        ASSERT_GE(SM_connection_count(), PEERS / 2);
        int logins = 0;
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE(run);
            ToolRun tool;
            ASSERT_TRUE(tool.Start({"login", "send", "11", "0", "-", "expect", "11"}));
            // Fake time runs 1 ms a round: the peers' deadlines pass while
            // they hold, the console's never does.
            for (int round = 0; round < 200000 && !tool.done; ++round) {
                tool.Step();
                keep_attacking();
                clock_.clock.Advance(1);
                Poll();
            }
            ASSERT_TRUE(tool.done);
            ASSERT_TRUE(WIFEXITED(tool.status));
            EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
            if (WEXITSTATUS(tool.status) == 0 && tool.output.find("login 1") != std::string::npos) ++logins;
        }
        EXPECT_EQ(10, logins);
        EXPECT_GT(reconnections, PEERS) << "the peers did not loop";
        peers.clear();
        Reset_session_monitor();
        SM_set_listen_port_override(0);
    }
    // Wrong passwords still make their address wait.
    Start();
    MonitorClient& wrong = Connect();
    ASSERT_EQ(SM_AUTH_WRONG, wrong.Login("guess", step()));
    ASSERT_TRUE(Closed(wrong));
    MonitorClient& early = Connect();
    EXPECT_TRUE(Closed(early)) << "taken while the address waits after a wrong password";
}

// A console that sends its last frames and closes at once: the frames that
// were read before the close are still acted on.
TEST_F(SessionMonitorTest, FramesReadBeforeTheConsoleClosedWereLost) {
    remote_input.clear();
    TerminalPort port = Terminal();
    port.Queue_monitor_bytes = [](const BYTE* bytes, int count) {
        remote_input.push_back("text " + std::string(reinterpret_cast<const char*>(bytes), std::size_t(count)));
        return true;
    };
    Bind_terminal_port(port);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    // One write, then the close: the device reads the frames and the end of
    // the stream on the same pass.
    Bytes burst;
    for (const Bytes& f : {frame(16, SM_REMOTE_CONTROL, 0, 4, {1, 0, 0, 0}),
                           frame(16, SM_TEXT, 0, 7, {3, 0, 0, 0, 'l', 's', '\r'}),
                           frame(16, SM_COMMAND, 0, 2, {0x34, 0x12}), frame(16, SM_TEXT, 0, 5, {1, 0, 0, 0, 'q'})})
        burst.insert(burst.end(), f.begin(), f.end());
    // Nothing unread on the console's side, so its close is an orderly one.
    MonitorFrame unread;
    while (c.Receive(&unread)) {
    }
    ASSERT_TRUE(c.SendRaw(burst));
    c.Close();
    // Loopback holds the bytes and the end of the stream before close returns.
    for (int i = 0; i < 200 && SM_connection_count() > 0; ++i) Poll();
    EXPECT_EQ(0, SM_connection_count());
    EXPECT_EQ((std::vector<std::string>{"text ls\r", "text q"}), remote_input);
    ASSERT_EQ(1u, Posted_main_window_commands.size());
    EXPECT_EQ(0x1234u, Posted_main_window_commands[0].command);
    EXPECT_FALSE(SM_is_remote_control_active()) << "remote control ends with the console";
}

namespace {

// Boxes shown for the console; the test answers them when it likes.
struct FakeBoxState {
    std::string kind;  // "message" or "input"
    std::u16string text, caption, initial;
    UINT style = 0;
    int min_length = 0, max_length = 0;
    DWORD flags = 0;
    bool answered = false;
    int answer = 0;
    std::u16string answer_text;
};
std::vector<std::shared_ptr<FakeBoxState>> fake_boxes;

class FakeBox final : public ModelessBox {
public:
    explicit FakeBox(std::shared_ptr<FakeBoxState> s) : s_(std::move(s)) {}
    bool Answered(int* answer, std::u16string* text) override {
        if (!s_->answered) return false;
        *answer = s_->answer;
        *text = s_->answer_text;
        return true;
    }

private:
    std::shared_ptr<FakeBoxState> s_;
};

void bind_fake_boxes() {
    fake_boxes.clear();
    Main_window().Show_modeless_message_box = [](const std::u16string& text, const std::u16string& caption,
                                                 UINT style) -> std::unique_ptr<ModelessBox> {
        auto s = std::make_shared<FakeBoxState>();
        s->kind = "message";
        s->text = text;
        s->caption = caption;
        s->style = style;
        fake_boxes.push_back(s);
        return std::make_unique<FakeBox>(s);
    };
    Main_window().Show_modeless_input_box = [](const std::u16string& prompt, const std::u16string& caption,
                                               const std::u16string& initial, int min_length, int max_length,
                                               DWORD flags, int, int) -> std::unique_ptr<ModelessBox> {
        auto s = std::make_shared<FakeBoxState>();
        s->kind = "input";
        s->text = prompt;
        s->caption = caption;
        s->initial = initial;
        s->min_length = min_length;
        s->max_length = max_length;
        s->flags = flags;
        fake_boxes.push_back(s);
        return std::make_unique<FakeBox>(s);
    };
}

// Frames of the given types among those that arrive up to an echo.
std::vector<MonitorFrame> answers_until_echo(MonitorClient& c, const std::function<void()>& step) {
    c.Send(SM_ECHO, 0, {});
    MonitorFrame f;
    std::vector<MonitorFrame> answers;
    EXPECT_TRUE(c.Expect(SM_ECHO, &f, step));
    while (c.Receive(&f))
        if (f.type == SM_MESSAGE_ANSWER || f.type == SM_INPUT_ANSWER) answers.push_back(f);
    return answers;
}

}  // namespace

// The console's boxes come up on the device without holding the channel:
// other messages are served while they are open, and each answer goes back
// when the user gives it.
TEST_F(SessionMonitorTest, ConsoleBoxesAreShownAndAnsweredLater) {
    bind_fake_boxes();
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(SM_MESSAGE_BOX, 0, message_box(4, 31, "Delete the file?", "Console")));
    Bytes input = input_box(6, 32, "Name?", "Console", "de\xC3\xA9\xC3\xA9");  // "deéé"
    input[20] = 0x09;  // password flag and a flag no box knows
    ASSERT_TRUE(c.Send(SM_INPUT_BOX, 0, input));
    EXPECT_TRUE(answers_until_echo(c, step()).empty()) << "nothing is answered before the user";
    ASSERT_EQ(2u, fake_boxes.size());
    EXPECT_EQ("message", fake_boxes[0]->kind);
    EXPECT_EQ(u"Delete the file?", fake_boxes[0]->text);
    EXPECT_EQ(u"Console", fake_boxes[0]->caption);
    EXPECT_EQ(4u, fake_boxes[0]->style);
    EXPECT_EQ("input", fake_boxes[1]->kind);
    EXPECT_EQ(u"Name?", fake_boxes[1]->text);
    EXPECT_EQ(u"de\u00e9\u00e9", fake_boxes[1]->initial);
    EXPECT_EQ(6, fake_boxes[1]->max_length);
    EXPECT_EQ(0x09u, fake_boxes[1]->flags);

    // The input box first: its text goes back cut to 6 bytes, never inside
    // a character ("abcdé" is 6 bytes, "abcdéé" 8).
    fake_boxes[1]->answered = true;
    fake_boxes[1]->answer = 1;
    fake_boxes[1]->answer_text = u"abcd\u00e9\u00e9";
    std::vector<MonitorFrame> answers = answers_until_echo(c, step());
    ASSERT_EQ(1u, answers.size());
    ASSERT_EQ(SM_INPUT_ANSWER, answers[0].type);
    EXPECT_EQ(32u, u32_at(answers[0].body, 4));
    EXPECT_EQ(6u, u32_at(answers[0].body, 8));
    EXPECT_EQ(1u, u32_at(answers[0].body, 12));
    EXPECT_EQ("abcd\xC3\xA9", std::string(answers[0].body.begin() + 16, answers[0].body.end() - 1));
    EXPECT_EQ(0, answers[0].body.back());

    fake_boxes[0]->answered = true;
    fake_boxes[0]->answer = 6;  // IDYES
    answers = answers_until_echo(c, step());
    ASSERT_EQ(1u, answers.size());
    ASSERT_EQ(SM_MESSAGE_ANSWER, answers[0].type);
    EXPECT_EQ((Bytes{6, 0, 0, 0, 31, 0, 0, 0}), answers[0].body);
    EXPECT_TRUE(answers_until_echo(c, step()).empty()) << "each answer goes once";
}

// A console cannot bury the terminal under boxes: past four open ones, a
// box is answered as one that cannot be shown. An answer given after its
// console left goes to nobody, not to the next console.
TEST_F(SessionMonitorTest, ConsoleBoxesAreFewAndDieWithTheirConsole) {
    bind_fake_boxes();
    Start();
    MonitorClient& c = LoggedIn();
    for (std::uint32_t id = 1; id <= 5; ++id) ASSERT_TRUE(c.Send(SM_MESSAGE_BOX, 0, message_box(4, id, "t", "c")));
    std::vector<MonitorFrame> answers = answers_until_echo(c, step());
    ASSERT_EQ(4u, fake_boxes.size());
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ((Bytes{7, 0, 0, 0, 5, 0, 0, 0}), answers[0].body) << "the fifth: IDNO at once";

    c.Close();
    for (int i = 0; i < 100 && SM_connection_count() > 0; ++i) Poll();
    MonitorClient& next = LoggedIn();
    for (auto& box : fake_boxes) {
        box->answered = true;
        box->answer = 6;
    }
    EXPECT_TRUE(answers_until_echo(next, step()).empty());
    // The answered boxes made room again.
    ASSERT_TRUE(next.Send(SM_MESSAGE_BOX, 0, message_box(4, 9, "t", "c")));
    EXPECT_TRUE(answers_until_echo(next, step()).empty());
    EXPECT_EQ(5u, fake_boxes.size());
}

namespace {
std::vector<int> activated;
}  // namespace

// The console makes a session the one shown (type 54); keys and text for a
// session that is not shown make it shown first, and are refused when it
// cannot be.
TEST_F(SessionMonitorTest, ConsoleChoosesTheSessionShown) {
    remote_input.clear();
    activated.clear();
    TerminalPort port = Terminal();
    port.Queue_monitor_bytes = [](const BYTE* bytes, int count) {
        remote_input.push_back(std::to_string(Current_session) + " text " +
                               std::string(reinterpret_cast<const char*>(bytes), std::size_t(count)));
        return true;
    };
    Bind_terminal_port(port);
    Session_count = 3;
    Current_session = 0;
    Main_window().Set_active_session = [](int session) {
        activated.push_back(session);
        if (session == 2) return false;  // a session without an emulator
        Current_session = session;
        return true;
    };
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    auto settle = [&] {
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    };
    c.Send(SM_ACTIVE_SESSION, 1, {});
    settle();
    EXPECT_EQ(1, Current_session);
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    c.Send(SM_TEXT, 0, {1, 0, 0, 0, 'x'});
    c.Send(SM_TEXT, 0, {1, 0, 0, 0, 'y'});
    c.Send(SM_TEXT, 2, {1, 0, 0, 0, 'z'});
    c.Send(SM_ACTIVE_SESSION, 3, {});  // past the highest session: discarded
    settle();
    EXPECT_EQ((std::vector<int>{1, 0, 2}), activated);
    EXPECT_EQ((std::vector<std::string>{"0 text x", "0 text y"}), remote_input);
    EXPECT_EQ(0, Current_session);
}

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
    EXPECT_LT(took, std::chrono::milliseconds(100)) << "the close waited for the console";
    EXPECT_TRUE(c.connected()) << "the console kept its side open";
}
