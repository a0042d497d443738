// The session-monitor server's frames and channel: frames that must drop the
// console, the body limit, the key exchange and the SSL offer, the traffic
// that follows the console, random frames, and the dumps (configuration,
// host profiles) that must not carry secrets; the console tool reads one
// through the cipher.
#include "session_monitor_fixture.h"

#include "foundation/host_profile.h"

#include <thread>

using namespace session_monitor_fixture;

// Frames that must drop the connection cleanly (under the sanitizers: no
// allocation of the claimed size, no read past the body).
TEST_F(SessionMonitorTest, BadFramesDropTheConsole) {
    // The claimed body length is given apart from the bytes sent, so a case can claim 0xFFFFFFFF
    // and send no body at all; the server has to refuse it on the header alone. log_in_first
    // matters because the limit depends on the login: 65 bytes are too many before it, while after
    // it only a body past SM_BODY_LIMIT is.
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
        // Each case gets a server started afresh, so a connection or login left by one case cannot
        // decide the next.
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
    // Together with the SM_BODY_LIMIT + 1 case in the table above, this pins the comparison: the
    // limit itself is accepted and one byte more drops the console.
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
    // The first character of the version text, readable here, shows both directions at work: the
    // server understood the request sent after the exchange, and the client deciphered the answer.
    EXPECT_EQ('1', f.body[0]);
    // Sixteen bytes, not the 15 that the table has refused for their length, so the drop comes
    // from this being the second exchange on the connection.
    ASSERT_TRUE(c.Send(SM_KEY_EXCHANGE, 0, Bytes(16, 3)));
    EXPECT_TRUE(Closed(c));
}

TEST_F(SessionMonitorTest, SslIsOfferedOnlyWithModuleCertificateAndKey) {
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_SSL_REQUEST, 0, {}));
    ASSERT_TRUE(c.Expect(SM_SSL_REQUEST, &f, step()));
    // The request is answered rather than dropped; four zero bytes mean that no SSL is offered.
    EXPECT_EQ(Bytes({0, 0, 0, 0}), f.body);
}

TEST_F(SessionMonitorTest, ConfigurationDumpHoldsNoPassword) {
    // Each field gets a text of its own, so the trace of a failed search names the password that
    // leaked.
    std::strcpy(pConfig->ExitPassword, "exit-secret");
    std::strcpy(pConfig->AdvancedConfigPassword, "adv-secret");
    std::strcpy(pConfig->TerminalConfigPassword, "term-secret");
    std::strcpy(pConfig->CurrentConfigPassword, "cur-secret");
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(SM_CONFIG_DUMP, 0, {}));
    ASSERT_TRUE(c.Expect(SM_CONFIG_DUMP, &f, step()));
    // The full image size is required first, because the searches below would also pass on an
    // empty or shortened dump.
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
    // Neither message above has its answer awaited. The echo goes last on the same connection, so
    // its answer shows that the server has already handled both.
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_TRUE(SM_is_remote_control_active());
    EXPECT_EQ(5u, SM_get_traffic_trace());
    c.Close();
    // The server notices the closed connection only while it is polled, so the test polls until
    // the console is detached, at most 100 times, before it looks at the two settings.
    for (int i = 0; i < 100 && SM_is_attached(); ++i) Poll();
    EXPECT_FALSE(SM_is_remote_control_active());
    EXPECT_EQ(0u, SM_get_traffic_trace());
}

TEST_F(SessionMonitorTest, HostDataGoesOnlyForAWatchedSession) {
    Start();
    MonitorClient& c = LoggedIn();
    // Nothing is sent before the console has asked to watch, and the result is 0; after the type
    // 45 message the same call returns 3, the length of the body.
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
    // Nothing polls the server while this thread runs, so all 50 messages have to be kept until
    // later. The body is the loop variable itself, which changes on every pass, so the values 0 to
    // 49 arrive intact only if the byte is copied during the call.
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
    // The seed is fixed, so a failing round comes back on the next run of the same build.
    unsigned seed = 4242;
    // The comma first steps the generator, then yields bits 16 to 23 of the new seed; the low bits
    // of such a generator repeat after a short period.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, std::uint8_t(seed >> 16); };
    for (int round = 0; round < 30; ++round) {
        // Every third round sends its frames from a logged-in console, so the handling on both
        // sides of the login is reached.
        MonitorClient& c = round % 3 == 0 ? LoggedIn() : Connect();
        Bytes bytes;
        for (int k = 0; k < 8; ++k) {
            const std::uint32_t type = next() % 160;
            const std::uint32_t length = next() % 40;
            Bytes body(length);
            for (auto& b : body) b = next();
            // The length always matches the body, and seven header sizes in eight are the valid
            // 16, so that many frames get past the header check; the eighth is a random byte.
            const Bytes f = frame(next() % 8 ? 16 : next(), type, next() % 5, length, body);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        // The result is not checked, since the server may drop the connection before it has taken
        // all eight frames.
        c.SendRaw(bytes);
        for (int i = 0; i < 20; ++i) Poll();
        c.Close();
        for (int i = 0; i < 20 && SM_connection_count() > 0; ++i) Poll();
        ASSERT_LE(SM_connection_count(), 2);
        clock_.clock.Advance(700000);  // past any failed-login delay
        clients_.clear();
    }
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
    // The password reaches the tool through the environment, not its arguments, and envp below
    // holds nothing else.
    const std::string password_env = std::string("KELVARA_MONITOR_PASSWORD=") + PASSWORD;
    // The words are steps run in order: login and encrypt come before both sends, so the two
    // answers expected pass through the cipher.
    std::vector<std::string> args = {SM_CONSOLE_PATH, "--port", port, "login", "encrypt", "send", "50", "0", "-",
                                     "expect", "50", "send", "11", "0", "-", "expect", "11"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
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
    // The tool waits for a server that runs only inside Poll() on this thread, so neither the read
    // nor the waitpid may block; the poll on the pipe rests at most 1 ms between rounds.
    for (;;) {
        Poll();
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd p{out[0], POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    // The tool may have written more between the last read and its exit; those bytes are still in
    // the pipe and are collected here.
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
    // Exactly 20 bytes are copied, without a terminating zero, so the length is stored separately;
    // the search below looks for the first 15 of them.
    std::memcpy(d.HollantEntries[0].EncryptionKey, "proxykey-secret-0123", 20);
    d.HollantEntries[0].EncryptionKeyLength = 20;
    {
        std::FILE* f = std::fopen(folder.file("profiles.dat").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string text = WriteProfilesText(list);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The list built above is never handed to the server directly: it goes through the file, and
    // the folder is set before the server starts.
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
    // The unasked frame is equal byte for byte, so the searches on f below hold for it too.
    EXPECT_EQ(f.body, unasked.body);
    // The reset comes before the size check, because a failed ASSERT leaves the test at once and
    // would skip it.
    ResetHostProfilesForTesting();
    ASSERT_EQ(8u + sizeof(HostProfile), f.body.size());
    // Finding the alias proves that the body really carries the profile; without it, the searches
    // for secrets could pass on blank data.
    EXPECT_TRUE(contains(f.body, "host-one"));
    for (const char* secret :
         {"signon-secret", "ssh-secret", "proxy-secret", "http-secret", "https-secret", "proxykey-secret"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(contains(f.body, secret));
    }
}
