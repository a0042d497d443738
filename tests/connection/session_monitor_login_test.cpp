// The session-monitor server's doors: whether it listens and where, the
// login as a table, the deadlines and waits after failures, the accept
// rules, keep-alives, a newcomer replacing the console, and the real console
// tool logging in while other peers hold or loop on the login places.
#include "session_monitor_fixture.h"

using namespace session_monitor_fixture;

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

// Regression: after a wrong password every connection from the address was
// refused for a growing time, so a guesser on 127.0.0.1 shut out every
// local console. Now connections are taken and the address's next login
// waits for its answer: 1 s after the first failure, doubling, at most 8 s;
// another address is answered at once meanwhile, and the right password
// from the guessing address still logs in.
TEST_F(SessionMonitorTest, FailedAddressWaitsAGrowingDelayBeforeItsNextAnswer) {
    Start();
    // Fake time runs 100 ms per poll while a login waits for the device.
    const std::function<void()> tick = [this] {
        clock_.clock.Advance(100);
        SM_poll();
    };
    auto attempt = [&](const std::string& source, const char* password, DWORD* took) {
        clients_.push_back(std::make_unique<MonitorClient>());
        MonitorClient& c = *clients_.back();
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
    // The wait runs from the failure: the time from one failure's verdict to
    // the next login's verdict from the same address.
    DWORD took = 0;
    DWORD last_verdict = 0;
    const DWORD holds[] = {0, 1000, 2000, 4000, 8000, 8000};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(SM_AUTH_WRONG, attempt("127.0.0.1", "guess", &took));
        if (n > 0) {
            EXPECT_GE(GetTickCount() - last_verdict, holds[n]) << "answered before the address's wait was over";
            EXPECT_LT(GetTickCount() - last_verdict, holds[n] + 2000);
        }
        last_verdict = GetTickCount();
        // Another address right after the failure: answered at once.
        DWORD other = 0;
        ASSERT_EQ(SM_AUTH_WRONG, attempt("127.0.5." + std::to_string(n + 1), "other", &other));
        EXPECT_LT(other, 1000u) << "a failure held another address";
    }
    ASSERT_EQ(SM_AUTH_DONE, attempt("127.0.0.1", PASSWORD, &took));
    EXPECT_GE(GetTickCount() - last_verdict, 8000u);
    EXPECT_TRUE(SM_is_attached());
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

// Regression: a listener-wide hold, renewed by every failure from any
// address, kept the console out for as long as one guesser went on. Now the
// device's answers to new logins are paced overall (five at once, then one a
// second) and served in the order the logins asked, whatever their address:
// logins from seven addresses at once get five answers at once and the
// other two a second apart, the earlier asker first.
TEST_F(SessionMonitorTest, LoginAnswersArePacedOverallAndServedInOrder) {
    Start();
    constexpr int LOGINS = 7;
    std::vector<MonitorClient*> side;
    Bytes start = {1, 0, 22, 0, 0, 0};
    for (int i = 0; i < 16; ++i) start.push_back(std::uint8_t(0x40 + i));
    for (int i = 0; i < LOGINS; ++i) {
        clients_.push_back(std::make_unique<MonitorClient>());
        MonitorClient* c = clients_.back().get();
        side.push_back(c);
        ASSERT_TRUE(c->Connect("127.0.0.1", SM_listen_port(), "127.0.3." + std::to_string(1 + i)));
        MonitorFrame f;
        ASSERT_TRUE(c->SendU32(SM_PASSWORD_FLAG, 0, 1));
        ASSERT_TRUE(c->Expect(SM_PASSWORD_FLAG, &f, step()));
    }
    // The nonces one after the other, each taken in by the device before the next.
    for (int i = 0; i < LOGINS; ++i) {
        start[6] = std::uint8_t(i);
        ASSERT_TRUE(side[std::size_t(i)]->Send(SM_LOGIN_STEP, 0, start));
        for (int r = 0; r < 20; ++r) {
            Poll();
            side[std::size_t(i)]->Wait(1);
        }
    }
    std::vector<bool> answered(LOGINS, false);
    auto count = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            Poll();
            for (int i = 0; i < LOGINS; ++i) {
                MonitorFrame f;
                while (side[std::size_t(i)]->Receive(&f))
                    if (f.type == SM_LOGIN_STEP) answered[std::size_t(i)] = true;
            }
            side[0]->Wait(1);
        }
        return int(std::count(answered.begin(), answered.end(), true));
    };
    EXPECT_EQ(5, count(20)) << "the burst";
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(answered[std::size_t(i)]) << i;
    clock_.clock.Advance(999);
    EXPECT_EQ(5, count(20)) << "answered within the second";
    clock_.clock.Advance(1);
    EXPECT_EQ(6, count(20));
    EXPECT_TRUE(answered[5]) << "the earlier asker first";
    clock_.clock.Advance(999);
    EXPECT_EQ(6, count(20));
    clock_.clock.Advance(1);
    EXPECT_EQ(7, count(20));
    // A held login is not late: its deadline ran from its answer.
    for (MonitorClient* c : side) EXPECT_FALSE(c->peer_closed());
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
    constexpr int PEERS = 128;  // twice the login places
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
            // Fake time runs 10 ms a round: the peers' stalls cost them
            // their places within 150 rounds, while the console answers in
            // a few (a console slowed past that loses its place and, as a
            // real one does, connects again).
            for (int round = 0; round < 200000 && !tool.done; ++round) {
                tool.Step();
                keep_attacking();
                clock_.clock.Advance(10);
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
    // Wrong passwords still make their address's next answer wait.
    Start();
    MonitorClient& wrong = Connect();
    ASSERT_EQ(SM_AUTH_WRONG, wrong.Login("guess", step()));
    ASSERT_TRUE(Closed(wrong));
    MonitorClient& early = Connect();
    EXPECT_EQ(SM_AUTH_ERROR, early.Login(PASSWORD, step(), 20)) << "answered while the address waits";
    EXPECT_FALSE(early.peer_closed()) << "a wait is not a refusal";
}
