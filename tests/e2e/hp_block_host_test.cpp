// An HP 700/92 session end to end: the terminal core, the connection manager
// with Telnet, the VT/HP layer with the HP emulation and the screen object,
// all real, against the scripted block-mode host (tools/hosts/hp_block_host.py)
// served by the system's telnetd on 127.0.0.1. The host checks every byte the
// terminal sends: the field typed into its form after the DC2/DC1 handshake,
// page-field, line and page transmissions in block mode, and status replies
// under each setting of straps G and H. The test types through the HP key
// handler, as the keyboard would, and reads the host's verdict.
#include "emulation/hp/hp_keyboard.h"
#include "emulation/vthp/vthp_services.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

namespace {

constexpr int ROWS = 24;
constexpr int COLUMNS = 80;
// Bounds of the waits on the host (far above what the script needs on a
// loaded machine, and together far below the test's time-out).
constexpr auto HOST_LIMIT = std::chrono::seconds(120);  // a hang limit: each wait ends on its event
constexpr auto CONVERSATION_LIMIT = std::chrono::seconds(120);
constexpr int POLL_MS = 50;

const std::string HOST_SCRIPT = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/hp_block_host.py";

std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B) out += "ESC";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += "<" + tcp_test::hex(&c, 1) + ">";
    }
    return out;
}

class HpBlockHostTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed (scripts/setup-deps)";
        start_core(ROWS, COLUMNS);
    }

    static void type_text(const char* text) {
        for (const char* p = text; *p; ++p) Handle_hp_key(static_cast<WORD>(static_cast<unsigned char>(*p)));
    }
};

TEST_F(HpBlockHostTest, HostChecksTheFormFieldPagesLinesAndStatusReplies) {
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(HOST_SCRIPT, &error)) << error;
    ASSERT_TRUE(connect(host.port(), "hp", "HP", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    const VtScreen* screen = Vthp_screen(0);
    ASSERT_NE(nullptr, screen);
    ASSERT_EQ(0, screen->settings.vt_level);

    // The form is up once its DC1 has come and been parsed (the session then
    // holds it for the Enter key's handshake).
    const std::string form_end = std::string("\x1bW") + "\x11";
    ASSERT_TRUE(pass_until(
        [&] { return host.Host_bytes().find(form_end) != std::string::npos && screen->dc1_received; }, HOST_LIMIT,
        POLL_MS))
        << "host so far: " << visible(host.Host_bytes());
    ASSERT_EQ(1, screen->format_mode);
    ASSERT_EQ(1, screen->block_mode);

    type_text("alice");
    Handle_hp_key(HP_KEY_TAB);
    type_text("sales");
    Handle_hp_key(HP_KEY_BACK_TAB);  // back to the start of the second field
    Handle_hp_key(HP_KEY_ENTER);

    const bool ended = pass_until(
        [&] {
            const std::string bytes = host.Host_bytes();
            return bytes.find("HP HOST PASS") != std::string::npos || bytes.find("HP HOST FAIL") != std::string::npos ||
                   host.Host_closed();
        },
        CONVERSATION_LIMIT, POLL_MS);
    const std::string conversation =
        "terminal sent: " + visible(host.Client_bytes()) + "\nhost sent: " + visible(host.Host_bytes());
    ASSERT_TRUE(ended) << conversation;
    EXPECT_NE(std::string::npos, host.Host_bytes().find("HP HOST PASS")) << conversation;
    // The conversation left the keyboard free and nothing waiting.
    EXPECT_EQ(0, screen->pending_op_count);
    EXPECT_EQ(0, screen->hp_keyboard_locked);
    host.Stop();
}

}  // namespace
