// Block mode end to end: the real terminal core, Telnet layer and VT/HP
// layer connected over 127.0.0.1 to the scripted block-mode host
// (tools/hosts/vt_block_host.py) under the system's telnetd. For each of the
// host's rounds the test waits for the form, types into its fields through
// the core's key entry and presses Enter; the host asks for the block with
// ESC 5 and checks it byte for byte (transfer modes, separators, terminator)
// and says PASS or FAIL on the screen's last row. The test also reads the
// block itself from what the client sent.
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"

#include "emulation/vthp/vt_screen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

namespace {

constexpr auto HOST_LIMIT = std::chrono::seconds(120);  // a hang limit: each wait ends on its event
constexpr int QUIET_POLL_MS = 100;
constexpr int ROUNDS = 7;
const std::string HOST_PROGRAM = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/vt_block_host.py";

std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += "<" + tcp_test::hex(&c, 1) + ">";
    }
    return out;
}

class VtBlockModeTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
        start_core(24, 80);
    }

    // Host field delimiters "[" and "]" for the session (the host's last
    // round draws its form with them); the settings block is the session's
    // own copy, taken when it was set up at connect.
    static bool use_field_delimiters() {
        VtScreen* screen = Vt_screens[0];
        if (!screen) return false;
        screen->settings.field_delims_on = 1;
        screen->settings.field_start_char = '[';
        screen->settings.field_end_char = ']';
        return true;
    }

    // Idle passes until the host has sent `text`, then until it is quiet.
    bool wait_for_host(hosts::TelnetHost& host, const std::string& text) {
        const bool sent = pass_until(
            [&] { return host.Host_bytes().find(text) != std::string::npos || host.Host_closed(); }, HOST_LIMIT,
            QUIET_POLL_MS);
        if (!sent || host.Host_bytes().find(text) == std::string::npos) return false;
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return true;
    }

    static void type(const std::string& keys) {
        for (char c : keys) Core().Handle_session_key(Current_session, static_cast<BYTE>(c));
    }
};

TEST_F(VtBlockModeTest, EveryTransferModeSendsTheBlockTheHostExpects) {
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(HOST_PROGRAM, &error)) << error;
    ASSERT_TRUE(connect(host.port(), "blockhost", "VT220", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_VTHP);
    ASSERT_TRUE(use_field_delimiters());

    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE(round);
        const std::string form = "FORM " + std::to_string(round) + " ";
        ASSERT_TRUE(wait_for_host(host, form)) << "host so far: " << visible(host.Host_bytes());
        const std::size_t client_before = host.Client_bytes().size();
        type("abcdefgh");
        // Typed data stay on the screen until the transfer.
        EXPECT_EQ(host.Client_bytes().size(), client_before) << visible(host.Client_bytes().substr(client_before));
        type("\r");
        const std::string result = "RESULT " + std::to_string(round) + " ";
        ASSERT_TRUE(wait_for_host(host, result)) << "client sent: " << visible(host.Client_bytes())
                                                 << "\nhost so far: " << visible(host.Host_bytes());
        const std::string bytes = host.Host_bytes();
        const std::size_t at = bytes.find(result);
        const std::string verdict = bytes.substr(at, bytes.find('\r', at) - at);
        EXPECT_EQ(verdict, result + "PASS") << "client sent: " << visible(host.Client_bytes().substr(client_before));
    }
    EXPECT_TRUE(wait_for_host(host, "ALL ROUNDS DONE")) << visible(host.Host_bytes());
    // The first round's block as it left the client: ESC S, then the row with
    // the separator and the terminator.
    const std::string client = host.Client_bytes();
    EXPECT_NE(client.find("\x1bS"), std::string::npos) << visible(client);
    EXPECT_NE(client.find("Name: abcd Town: efgh" + std::string(59, ' ')), std::string::npos) << visible(client);
}

}  // namespace
