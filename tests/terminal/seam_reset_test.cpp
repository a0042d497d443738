// Reset_core_state puts back every seam table, whichever library holds it:
// the session's ports and the hook tables of the libraries below and beside
// the terminal core.
#include "connection/network_services.h"
#include "connection/wire/tunnel.h"
#include "foundation/code_page_translator.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "web/web_connection.h"

#include <gtest/gtest.h>

namespace {

void note_range(BYTE) {}
bool trust_all(int, const char*, unsigned, const SslPeerVerification&) { return true; }
// Returns null just as the default maker does, so the result alone can't show which of the two is
// installed.
CBrowser* no_page(int, bool) { return nullptr; }
bool module_present() { return true; }
int module_ping(DWORD, DWORD, const void*, int) { return 1; }

}  // namespace

TEST(SeamReset, OneCallPutsEveryTableBack) {
    // Each table gets a value unlike its default, so an entry the reset passes over fails its
    // check below.
    Code_page_translator_hooks().Attribute_range = note_range;
    Tunnel_hooks().Decide_unverified = trust_all;
    Web_connection_hooks().Make_browser = no_page;
    Network_module_hooks().present = module_present;
    Network_module_hooks().ping = module_ping;
    Screen().PlayWaveSound = [](const char*) { return 5; };

    Reset_core_state();

    EXPECT_EQ(Code_page_translator_hooks().Attribute_range, nullptr);
    EXPECT_EQ(Tunnel_hooks().Decide_unverified, nullptr);
    // This hook's default is a function, not null. The pointer is compared first and then called,
    // because no_page would also have returned null.
    EXPECT_NE(Web_connection_hooks().Make_browser, no_page);
    EXPECT_EQ(Web_connection_hooks().Make_browser(0, false), nullptr);
    EXPECT_EQ(Network_module_hooks().present, nullptr);
    EXPECT_EQ(Network_module_hooks().ping.load(), nullptr);
    // The planted lambda answers 5; 0 comes from the default.
    EXPECT_EQ(Screen().PlayWaveSound("chime"), 0);
}
