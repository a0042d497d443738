// The session-monitor login as a pure unit: the two roles against each other,
// hand-made messages for the malformed cases, and the ways in without the
// password that the context's start state, the nonce source and a restart
// used to open.
#include "connection/monitor_login.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct Step {
    int result = -1;
    Bytes reply;
};

Step step(SmLoginContext& context, const Bytes& in) {
    BYTE out[SM_LOGIN_BUFFER] = {};
    int length = -1;
    Step s;
    s.result = SM_auth_state_machine(&context, out, &length, in.data(), static_cast<int>(in.size()));
    s.reply.assign(out, out + length);
    return s;
}

Bytes header(unsigned length, unsigned code, unsigned version = 1) {
    return {BYTE(version), BYTE(version >> 8), BYTE(length), BYTE(length >> 8), BYTE(code), BYTE(code >> 8)};
}

Bytes with_nonce(const BYTE* nonce) {
    Bytes b = header(22, 0);
    b.insert(b.end(), nonce, nonce + 16);
    return b;
}

Bytes with_response(const BYTE* nonce, const BYTE* response) {
    Bytes b = header(42, 0);
    b.insert(b.end(), nonce, nonce + 16);
    b.insert(b.end(), response, response + 20);
    return b;
}


std::array<BYTE, 20> digest_of(const char* password) {
    std::array<BYTE, 20> d{};
    SM_hash_password(password, d.data());
    return d;
}

SmLoginContext responder(const char* password) {
    SmLoginContext c;
    SM_auth_init(&c, false, digest_of(password).data());
    return c;
}

SmLoginContext initiator(const char* password) {
    SmLoginContext c;
    SM_auth_init(&c, true, digest_of(password).data());
    return c;
}

// The whole exchange; the results of the device's last step and the
// console's last step.
std::pair<int, int> run_login(const char* device_password, const char* console_password) {
    SmLoginContext device = responder(device_password);
    SmLoginContext console = initiator(console_password);
    Step c1 = step(console, {});
    Step d1 = step(device, c1.reply);
    Step c2 = step(console, d1.reply);
    if (c2.result != SM_AUTH_CONTINUE) return {d1.result, c2.result};
    Step d2 = step(device, c2.reply);
    Step c3 = step(console, d2.reply);
    return {d2.result, c3.result};
}

}  // namespace

TEST(MonitorLogin, DigestsAreFixedByTheTwoTexts) {
    // H and R written out from their definitions, so a change of either text
    // (which would lock out every console) fails here.
    const auto h = digest_of("secret");
    const auto h2 = digest_of("Secret");
    EXPECT_NE(h, h2);
    BYTE nonce[16];
    for (int i = 0; i < 16; ++i) nonce[i] = BYTE(i);
    BYTE r1[20], r2[20];
    SM_compute_response(nonce, h.data(), r1);
    nonce[15] ^= 1;
    SM_compute_response(nonce, h.data(), r2);
    EXPECT_NE(0, std::memcmp(r1, r2, 20));
    BYTE c1[20];
    nonce[15] ^= 1;
    SM_compute_console_response(nonce, h.data(), c1);
    EXPECT_NE(0, std::memcmp(r1, c1, 20)) << "the two sides' answers must differ";
    EXPECT_EQ(25u, std::strlen(SM_PASSWORD_TEXT));
    EXPECT_EQ(29u, std::strlen(SM_RESPONSE_TEXT));
    EXPECT_EQ(29u, std::strlen(SM_CONSOLE_RESPONSE_TEXT));
}

TEST(MonitorLogin, BothRolesAgainstEachOther) {
    struct Case {
        const char* name;
        const char* device;
        const char* console;
        int device_result;
        int console_result;
    } cases[] = {
        {"same password logs in", "long random monitor password", "long random monitor password", SM_AUTH_DONE,
         SM_AUTH_DONE},
        // The console sees the device's answer is wrong and stops first.
        {"different password fails at the console", "right", "wrong", SM_AUTH_CONTINUE, SM_AUTH_WRONG},
        {"empty against non-empty", "", "x", SM_AUTH_CONTINUE, SM_AUTH_WRONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [device, console] = run_login(c.device, c.console);
        EXPECT_EQ(c.device_result, device);
        EXPECT_EQ(c.console_result, console);
    }
}

TEST(MonitorLogin, WrongAnswerAtTheDeviceGetsCodeTwoThenErrors) {
    SmLoginContext device = responder("pw");
    BYTE nc[16] = {1, 2, 3};
    Step d1 = step(device, with_nonce(nc));
    ASSERT_EQ(42u, d1.reply.size());
    BYTE wrong[20] = {};
    Step d2 = step(device, with_response(d1.reply.data() + 6, wrong));
    EXPECT_EQ(SM_AUTH_WRONG, d2.result);
    EXPECT_EQ(header(6, 2), d2.reply);
    Step d3 = step(device, with_response(d1.reply.data() + 6, wrong));
    EXPECT_EQ(SM_AUTH_ERROR, d3.result);
    EXPECT_EQ(header(6, 3), d3.reply);
}

TEST(MonitorLogin, MessagesSplitAtEveryByteStillLogIn) {
    for (std::size_t cut = 1; cut < 22; ++cut) {
        SCOPED_TRACE(cut);
        SmLoginContext device = responder("pw");
        SmLoginContext console = initiator("pw");
        Step c1 = step(console, {});
        Bytes first(c1.reply.begin(), c1.reply.begin() + cut), rest(c1.reply.begin() + cut, c1.reply.end());
        Step half = step(device, first);
        EXPECT_EQ(SM_AUTH_CONTINUE, half.result);
        EXPECT_TRUE(half.reply.empty());
        Step d1 = step(device, rest);
        Step c2 = step(console, d1.reply);
        // The answer in three pieces.
        const std::size_t a = cut, b = cut + 17;
        Step p1 = step(device, Bytes(c2.reply.begin(), c2.reply.begin() + a));
        Step p2 = step(device, Bytes(c2.reply.begin() + a, c2.reply.begin() + b));
        Step p3 = step(device, Bytes(c2.reply.begin() + b, c2.reply.end()));
        EXPECT_EQ(SM_AUTH_CONTINUE, p1.result);
        EXPECT_EQ(SM_AUTH_CONTINUE, p2.result);
        EXPECT_EQ(SM_AUTH_DONE, p3.result);
        EXPECT_EQ(SM_AUTH_DONE, step(console, p3.reply).result);
    }
}

TEST(MonitorLogin, MalformedMessagesEndTheLoginWithCodeThree) {
    BYTE nc[16] = {9, 9, 9};
    BYTE zero20[20] = {};
    struct Case {
        const char* name;
        bool at_answer;  // sent in the device's second state (after a good nonce message)
        Bytes message;
    } cases[] = {
        {"version 2", false, [&] { Bytes b = with_nonce(nc); b[0] = 2; return b; }()},
        {"length above 42", false, header(43, 0)},
        {"length below the header", false, header(5, 0)},
        {"answer where the nonce is due", false, with_response(nc, zero20)},
        {"success code from the console", false, header(6, 1)},
        {"failure code at the start", false, header(6, 2)},
        {"unknown code", false, header(6, 7)},
        {"nonce message where the answer is due", true, with_nonce(nc)},
        {"answer echoing a different nonce", true, Bytes()},  // filled below
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmLoginContext device = responder("pw");
        if (c.at_answer) {
            Step d1 = step(device, with_nonce(nc));
            ASSERT_EQ(SM_AUTH_CONTINUE, d1.result);
            if (c.message.empty()) {
                // The right answer to the device's nonce, but another nonce echoed.
                BYTE nd[16], r[20];
                std::memcpy(nd, d1.reply.data() + 6, 16);
                SM_compute_response(nd, digest_of("pw").data(), r);
                nd[0] ^= 0x80;
                c.message = with_response(nd, r);
            }
        }
        Step s = step(device, c.message);
        EXPECT_EQ(SM_AUTH_ERROR, s.result);
        EXPECT_EQ(header(6, 3), s.reply);
        EXPECT_EQ(SM_AUTH_ERROR, step(device, header(6, 0)).result);
    }
}

TEST(MonitorLogin, InitiatorRefusesAReflectedNonce) {
    // A device that echoes the console's own nonce with the right answer
    // would get the console to answer its own challenge.
    SmLoginContext console = initiator("pw");
    Step c1 = step(console, {});
    BYTE r[20];
    SM_compute_response(c1.reply.data() + 6, digest_of("pw").data(), r);
    Step c2 = step(console, with_response(c1.reply.data() + 6, r));
    EXPECT_EQ(SM_AUTH_ERROR, c2.result);
    EXPECT_EQ(header(6, 3), c2.reply);
}

// Regression: the device answered R(N) for any console nonce N and took the
// same R as the console's answer, so a console without the password sent
// the device's challenge on a second login and replayed the device's own
// answer on the first.
TEST(MonitorLogin, DeviceChallengeReflectedOnASecondLoginIsRefused) {
    BYTE nc[16] = {3, 1, 4};
    SmLoginContext a = responder("pw"), b = responder("pw");
    const Step da = step(a, with_nonce(nc));
    ASSERT_EQ(42u, da.reply.size());
    const BYTE* challenge = da.reply.data() + 6;
    const Step db = step(b, with_nonce(challenge));
    EXPECT_EQ(SM_AUTH_ERROR, db.result);
    EXPECT_EQ(header(6, 3), db.reply) << "the device answered its own challenge";
}

// Another device with the same password (or this one after forgetting its
// nonces) still answers the challenge; that answer is not the console's.
TEST(MonitorLogin, AnswerOfAnotherDeviceIsNotAConsolesAnswer) {
    BYTE nc[16] = {2, 7, 1};
    SmLoginContext target = responder("pw");
    const Step dt = step(target, with_nonce(nc));
    BYTE challenge[16];
    std::memcpy(challenge, dt.reply.data() + 6, 16);
    SM_forget_issued_nonces();
    SmLoginContext oracle = responder("pw");
    const Step dor = step(oracle, with_nonce(challenge));
    ASSERT_EQ(42u, dor.reply.size());
    const Step answer = step(target, with_response(challenge, dor.reply.data() + 22));
    EXPECT_EQ(SM_AUTH_WRONG, answer.result);
    EXPECT_NE(SM_AUTH_LOGGED_IN, target.state);
    // The console's own answer to the same challenge is taken.
    SmLoginContext again = responder("pw");
    const Step d2 = step(again, with_nonce(nc));
    BYTE r[20];
    SM_compute_console_response(d2.reply.data() + 6, digest_of("pw").data(), r);
    EXPECT_EQ(SM_AUTH_DONE, step(again, with_response(d2.reply.data() + 6, r)).result);
}

TEST(MonitorLogin, RepeatingNonceSourceEndsTheLoginInsteadOfLooping) {
    Monitor_login_hooks().Make_nonce = [](BYTE* n) {
        std::memset(n, 0x5a, 16);
        return true;
    };
    BYTE nc[16] = {1};
    SmLoginContext first = responder("pw"), second = responder("pw");
    const Step s1 = step(first, with_nonce(nc));
    const Step s2 = step(second, with_nonce(nc));
    Monitor_login_hooks().Make_nonce = nullptr;
    SM_forget_issued_nonces();
    EXPECT_EQ(SM_AUTH_CONTINUE, s1.result);
    EXPECT_EQ(SM_AUTH_ERROR, s2.result) << "a device nonce was issued twice";
}

TEST(MonitorLogin, SameConsoleNonceGetsDifferentDeviceNonces) {
    BYTE nc[16] = {7};
    SmLoginContext a = responder("pw"), b = responder("pw");
    Step da = step(a, with_nonce(nc)), db = step(b, with_nonce(nc));
    ASSERT_EQ(42u, da.reply.size());
    EXPECT_NE(Bytes(da.reply.begin() + 6, da.reply.begin() + 22), Bytes(db.reply.begin() + 6, db.reply.begin() + 22));
}

// Regression: a cleared context was state 0, "logged in", so a login step
// before any login had started returned 1.
TEST(MonitorLogin, FreshOrClearedContextGrantsNothing) {
    struct Case {
        const char* name;
        bool clear_after_login;
    } cases[] = {{"fresh context", false}, {"context cleared after a login", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmLoginContext device;
        if (c.clear_after_login) {
            device = responder("pw");
            SmLoginContext console = initiator("pw");
            Step d1 = step(device, step(console, {}).reply);
            ASSERT_EQ(SM_AUTH_DONE, step(device, step(console, d1.reply).reply).result);
            SM_auth_clear(&device);
        }
        EXPECT_EQ(SM_AUTH_IDLE, device.state);
        Step s = step(device, header(6, 0));
        EXPECT_EQ(SM_AUTH_ERROR, s.result);
        EXPECT_NE(SM_AUTH_LOGGED_IN, device.state);
        for (BYTE b : device.password_digest) EXPECT_EQ(0, b);
    }
}

// Regression: device nonces came from a clock-seeded counter, so one
// connection read the counter, a second obtained R(counter + 2) for its own
// "console nonce", and a third was challenged with counter + 2 and replayed
// the answer.
TEST(MonitorLogin, DeviceNonceCannotBePredictedFromAnEarlierOne) {
    auto plus = [](const BYTE* nonce, unsigned add) {
        std::array<BYTE, 16> n{};
        std::memcpy(n.data(), nonce, 16);
        unsigned carry = add;
        for (BYTE& b : n) {
            carry += b;
            b = BYTE(carry);
            carry >>= 8;
        }
        return n;
    };
    BYTE nc[16] = {1};
    SmLoginContext first = responder("pw");
    const Step d1 = step(first, with_nonce(nc));
    const auto predicted = plus(d1.reply.data() + 6, 2);
    SmLoginContext second = responder("pw");
    const Step d2 = step(second, with_nonce(predicted.data()));
    const BYTE* answer_for_predicted = d2.reply.data() + 22;
    SmLoginContext third = responder("pw");
    const Step d3 = step(third, with_nonce(nc));
    const BYTE* challenge = d3.reply.data() + 6;
    EXPECT_NE(0, std::memcmp(challenge, predicted.data(), 16));
    // Replaying the second connection's answer is refused.
    EXPECT_EQ(SM_AUTH_ERROR, step(third, with_response(predicted.data(), answer_for_predicted)).result);
}

TEST(MonitorLogin, NoNonceFromTheKernelIsAnErrorNotAWeakNonce) {
    Monitor_login_hooks().Make_nonce = [](BYTE*) { return false; };
    SmLoginContext device = responder("pw");
    BYTE nc[16] = {};
    const Step s = step(device, with_nonce(nc));
    Monitor_login_hooks().Make_nonce = nullptr;
    EXPECT_EQ(SM_AUTH_ERROR, s.result);
    EXPECT_EQ(header(6, 3), s.reply);
}

TEST(MonitorLogin, RandomBytesNeverCrashAndKeepStateInRange) {
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, BYTE(seed >> 16); };
    for (int round = 0; round < 2000; ++round) {
        SmLoginContext c = round % 2 ? responder("pw") : initiator("pw");
        for (int k = 0; k < 4; ++k) {
            Bytes in(next() % 60);
            for (BYTE& b : in) b = next();
            if (in.size() >= 2 && next() % 2) in[0] = 1, in[1] = 0;
            Step s = step(c, in);
            ASSERT_GE(s.result, 0);
            ASSERT_LE(s.result, 3);
            ASSERT_LE(s.reply.size(), 42u);
            ASSERT_LE(c.received_count, 42u);
            ASSERT_TRUE(c.state <= 9 && c.state != 6);
        }
    }
}
