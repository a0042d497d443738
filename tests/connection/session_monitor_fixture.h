/*
 * Runs the session-monitor server and its clients on one thread, so nothing is served unless
 * something calls SM_poll. SetUp puts core state and configuration in place, a test then calls
 * Start, and Connect or LoggedIn reaches the port the server reports. In-process clients get the
 * polling through step() or Poll, while a ToolRun is a separate process whose Step has to be
 * alternated with server polling. The same PASSWORD constant goes into the device configuration,
 * the in-process login and the tool's environment.
 */
#pragma once
// The session-monitor server's test fixture, shared by the
// session_monitor_*_test programs: the server on the fake clock with a
// monitor password, real consoles on 127.0.0.1 (the sm_console library), the
// frame and body helpers, and the console tool run as a child process (its
// path comes from SM_CONSOLE_PATH, which each of those programs is built
// with).
#include "connection/session_monitor.h"

#include "connection/monitor_login.h"
#include "connection/monitor_protocol.h"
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
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace session_monitor_fixture {

using Bytes = std::vector<std::uint8_t>;

constexpr char PASSWORD[] = "a long random monitor password 7f3a";

class SessionMonitorTest : public ::testing::Test {
public:
    void SetUp() override {
        Reset_core_state();
        test_support::Bind_core_ports();
        // Every session counts as configured unless a test says otherwise.
        Terminal().Last_session_index = [] { return SESSION_TABLE_SIZE - 1; };
        TerminalConfig* config = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config);
        std::strcpy(config->MonitorPassword, PASSWORD);
        // Port 0 lets the system pick a free port, so callers read the real one from
        // SM_listen_port.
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

    // Kept out of SetUp, so a test can change the configuration first. A failed ASSERT here leaves
    // only this helper; the calling test continues.
    void Start() {
        ASSERT_EQ(1, SM_start_server());
        ASSERT_NE(0, SM_listen_port());
    }

    MonitorClient& Connect() {
        // Each client has its own heap allocation, so references returned earlier stay valid when
        // the vector grows.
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
                // Kept for the test to inspect after the call; keep-alives are dropped.
                received_.push_back(f);
            }
            // Checked after draining, so frames that arrived ahead of the close are still
            // collected.
            if (c.peer_closed()) return true;
            c.Wait(1);
        }
        return false;
    }

    MonitorClient& LoggedIn() {
        MonitorClient& c = Connect();
        // EXPECT rather than ASSERT, because ASSERT needs a void function; after a failed login
        // the caller still gets the client.
        EXPECT_EQ(SM_AUTH_DONE, c.Login(PASSWORD, step())) << c.error();
        EXPECT_TRUE(SM_is_attached());
        return c;
    }

    // Members are built before SetUp and destroyed after TearDown, so the fake clock and the
    // temporary home cover both.
    ScopedFakeClock clock_;
    test_support::ScopedKelvaraHome home_;
    std::vector<std::unique_ptr<MonitorClient>> clients_;
    std::vector<MonitorFrame> received_;
    int connected_before_ = 0;
};

// The size word and length are written as given, not computed from the body, so a test can build
// headers that contradict it. Each header word is little-endian: 5 becomes 05 00 00 00.
inline Bytes frame(std::uint32_t size_word, std::uint32_t type, std::uint32_t session, std::uint32_t length,
            const Bytes& body = {}) {
    Bytes b;
    for (std::uint32_t v : {size_word, type, session, length})
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline bool contains(const Bytes& hay, const char* needle) {
    const std::size_t n = std::strlen(needle);
    return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

inline void add_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

inline std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    // There is no bounds check: the caller ensures that at + 4 bytes exist. The top byte is cast
    // before shifting because a value of 0x80 or more would overflow a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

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
        // The pointers refer into args, so args must be complete by now; adding to it later could
        // move the strings.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        static std::string password_env = std::string("KELVARA_MONITOR_PASSWORD=") + PASSWORD;
        // This is the child's whole environment: it inherits no other variable from the test.
        std::vector<char*> envp = {password_env.data(), nullptr};
        const int r = posix_spawn(&pid, SM_CONSOLE_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        // Made non-blocking so that Drain returns once the pipe is empty; a blocking read would
        // stall the thread that also polls the server.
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
            // Picks up what the tool wrote between the first drain and its exit.
            Drain();
        }
        if (!done) {
            pollfd p{out, POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        return done;
    }
    ~ToolRun() {
        // The pid check matters because kill with pid 0 would signal the test's own process group.
        // Killing and reaping here covers tests that return early on a failed assertion.
        if (!done && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (out >= 0) ::close(out);
    }
};

}  // namespace session_monitor_fixture
