// The session-monitor server against real consoles on 127.0.0.1 (the
// sm_console library), on the fake clock: accept rules, the login and the
// ways in without the password, deadlines, frame and body limits, the key
// exchange and the dumps that must not carry secrets.
#include "connection/session_monitor.h"

#include "connection/monitor_login.h"
#include "connection/monitor_protocol.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "sm_console/monitor_client.h"
#include "support/core_ports.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
    clock_.clock.Advance(14999);
    for (int i = 0; i < 5; ++i) Poll();
    EXPECT_EQ(1, SM_connection_count());
    // The password flag does not restart the deadline.
    MonitorFrame f;
    ASSERT_TRUE(c.SendU32(SM_PASSWORD_FLAG, 0, 1));
    ASSERT_TRUE(c.Expect(SM_PASSWORD_FLAG, &f, step()));
    clock_.clock.Advance(1);
    EXPECT_TRUE(Closed(c));
    EXPECT_EQ(0, SM_connection_count());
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
    connected_before_ = 2;
    MonitorClient& extra = Connect();
    EXPECT_TRUE(Closed(extra)) << "a third connection is closed at accept";
    // A newcomer that fails does not disturb the console.
    EXPECT_EQ(SM_AUTH_WRONG, b.Login("guess", step()));
    EXPECT_TRUE(Closed(b));
    EXPECT_TRUE(SM_is_attached());
    MonitorFrame f;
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
    SM_set_wait_hook(console_round);
    const int result = SM_mirror_input_box(u"Password:", u"SSH", &text, 1, 10, true, 5000);
    SM_set_wait_hook(nullptr);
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
    ResetHostProfilesForTesting();
    ASSERT_EQ(8u + sizeof(HostProfile), f.body.size());
    EXPECT_TRUE(contains(f.body, "host-one"));
    for (const char* secret :
         {"signon-secret", "ssh-secret", "proxy-secret", "http-secret", "https-secret", "proxykey-secret"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(contains(f.body, secret));
    }
}
