// The web-connection layer over a recording fake browser: what reaches the
// browser for each layer operation, with and without a browser, the keys of
// the web session, the page-text operations on the session on display, the
// Client Information page, and the browser settings on the registry.
#include "web/web_browser_registry.h"
#include "web/web_connection.h"
#include "web/web_features.h"
#include "web/web_ports.h"
#include "web/browser/web_insert_items.h"
#include "web/protocol/loopback_access.h"

#include "foundation/host_profile.h"
#include "foundation/menu_commands.h"
#include "foundation/terminal_config.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/web_port.h"
#include "support/temp_dir.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace web_test;

// Read by make_fake at the moment a browser is made, so a test must set it before open() or
// CreateWebConnection().
int next_kind = 0;
bool refuse_ready = false;
// Refuses readiness but still records its deletion, which lets a test see that a failed creation
// leaves no browser behind.
class NotReadyBrowser : public FakeBrowser {
public:
    using FakeBrowser::FakeBrowser;
    bool IsReady() override { return false; }
};
// Installed as the layer's Make_browser hook. The layer owns the returned browser from then on and
// deletes it on closing or when it is not ready.
CBrowser* make_fake(int session, bool) {
    if (refuse_ready) return new NotReadyBrowser(session, next_kind);
    return new FakeBrowser(session, next_kind);
}

// Gives each test a fresh connection layer, its own session records and a default configuration,
// and puts the process-wide pointers and hooks it changed back afterwards. Tests open a browser
// with open() and then compare what was recorded in calls.
class WebConnection : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ResetWebConnections();
        WebConnectionInitialize();
        // Set after the reset and the initialisation, so that neither can undo it.
        Web_connection_hooks().Make_browser = make_fake;
        next_kind = 0;
        refuse_ready = false;
        for (int i = 0; i < TELNET_SESSIONS; ++i) {
            // The global session pointers are kept and then pointed at the fixture's own records,
            // so a test can fill in a session without touching the program's.
            saved_[i] = Telnet_sessions[i];
            records_[i] = TelnetSession{};
            Telnet_sessions[i] = &records_[i];
        }
        saved_count_ = Telnet_session_count;
        Telnet_session_count = 1;
        saved_beep_ = Screen().SignalErrorBeep;
        Screen().SignalErrorBeep = [] { record("beep"); };
        saved_essid_ = Devices().NetworkGetEssid;
        saved_device_type_ = Devices().GetDeviceType;
        saved_ip_ = Host_link().Get_ip_address;
        // Address 0 and a null ESSID stand for a device without a network, so results do not
        // depend on the machine running the tests.
        Host_link().Get_ip_address = [] { return DWORD(0); };
        Devices().NetworkGetEssid = [] { return static_cast<const char*>(nullptr); };
        Current_session = 0;
        // The configuration is fetched for the current session, so Current_session must be 0
        // before this line.
        config_ = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config_);
    }
    void TearDown() override {
        // The browsers are closed while the session pointers still lead to the fixture's records;
        // after the loop below they lead elsewhere.
        for (int i = 0; i < WEB_SESSIONS; ++i) CloseWebConnection(i, true);
        ResetWebConnections();
        for (int i = 0; i < TELNET_SESSIONS; ++i) Telnet_sessions[i] = saved_[i];
        Telnet_session_count = saved_count_;
        Screen().SignalErrorBeep = saved_beep_;
        Devices().NetworkGetEssid = saved_essid_;
        Devices().GetDeviceType = saved_device_type_;
        Host_link().Get_ip_address = saved_ip_;
        Current_session = 0;
    }
    // Creates the browser and then clears calls, so a test sees just what follows the creation.
    // The cast holds as long as Make_browser is make_fake, whose two results are both
    // FakeBrowsers.
    FakeBrowser* open(int session) {
        EXPECT_TRUE(CreateWebConnection(session));
        calls.clear();
        return static_cast<FakeBrowser*>(WebConnectionBrowser(session));
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the temporary home
    // covers the whole test.
    test_support::ScopedKelvaraHome home_;
    TelnetSession records_[TELNET_SESSIONS];
    TelnetSession* saved_[TELNET_SESSIONS] = {};
    int saved_count_ = 0;
    void (*saved_beep_)() = nullptr;
    const char* (*saved_essid_)() = nullptr;
    std::u16string (*saved_device_type_)() = nullptr;
    DWORD (*saved_ip_)() = nullptr;
    TerminalConfig* config_ = nullptr;
};

// Each call must give its empty answer (0, null, false or -1) when session 0 has no browser. The
// single recorded line at the end also shows that none of the earlier calls beeped.
TEST_F(WebConnection, EveryOperationWithoutABrowserAnswersNothing) {
    EXPECT_EQ(WebConnectionGetControlWindow(0), 0u);
    EXPECT_EQ(WebConnectionGetBrowserWindow(0), 0u);
    EXPECT_EQ(WebConnectionGetTitle(0), nullptr);
    EXPECT_FALSE(WebConnectionNavigate(0, "http://127.0.0.1/", nullptr, true));
    EXPECT_FALSE(WebConnectionShowHtml(0, "<p>x</p>", 1));
    EXPECT_FALSE(WebConnectionCanStop(0));
    EXPECT_FALSE(WebConnectionCanGoBack(0));
    EXPECT_FALSE(WebConnectionHasHome(0));
    EXPECT_FALSE(WebConnectionRefresh(0));
    EXPECT_EQ(WebConnectionGetZoomLevel(0), -1);
    EXPECT_FALSE(WebConnectionRunPageScript(0, u"x()"));
    EXPECT_FALSE(WebConnectionPageContainsText(0, "x", false, true));
    char buffer[8] = "junk";
    EXPECT_FALSE(WebConnectionGetPageTextAfter(0, "x", false, false, buffer, sizeof buffer));
    // The buffer is emptied rather than left as it was, so a caller can read it without checking
    // for a browser.
    WebConnectionGetActiveElement(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(WebConnectionProcessKey(0, 0x1900, true));
    EXPECT_FALSE(CloseWebConnection(0, true));
    EXPECT_EQ(ProcessWebIdle(), 0);
    // Going back without a browser is the same refusal as without history.
    EXPECT_FALSE(WebConnectionGoBack(0));
    EXPECT_EQ(calls, std::vector<std::string>{"beep"});
}

// Session 1 is used rather than 0, so an operation that ignored its session index would find no
// browser. The window numbers 0x1001 and 0x2001 carry that index.
TEST_F(WebConnection, OperationsReachTheSessionsBrowser) {
    FakeBrowser* b = open(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(WebConnectionGetControlWindow(1), 0x1001u);
    EXPECT_EQ(WebConnectionGetBrowserWindow(1), 0x2001u);
    EXPECT_TRUE(IsWebBrowserInTable(b));
    // This navigation also stores the home page. The later post to /c does not replace it, so
    // going home leads back to /a.
    EXPECT_TRUE(WebConnectionNavigate(1, "http://127.0.0.1:8/a", nullptr, true));
    EXPECT_TRUE(WebConnectionHasHome(1));
    EXPECT_TRUE(WebConnectionNavigateFrame(1, "left", "http://127.0.0.1:8/b", nullptr, 0));
    const BYTE body[] = {'k', '=', 'v'};
    // An empty frame name means the whole page: the call arrives as a navigate with the body, not
    // as a navigate-frame. The body has no terminator, so its length must be passed along.
    EXPECT_TRUE(WebConnectionNavigateFrame(1, "", "http://127.0.0.1:8/c", body, sizeof body));
    EXPECT_TRUE(WebConnectionGoHome(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"navigate http://127.0.0.1:8/a flags 0",
                                               "navigate-frame left http://127.0.0.1:8/b",
                                               "navigate http://127.0.0.1:8/c flags 0 post k=v",
                                               "navigate http://127.0.0.1:8/a flags 0"}));
    // Scroll-bar settings refresh the page only when they change.
    WebConnectionSetScrollBars(1, 1, 1);
    calls.clear();
    // The values 0 and 1 end up as 1 and 0 in the two suppress settings. The second, identical
    // call must add no further refresh.
    WebConnectionSetScrollBars(1, 0, 1);
    WebConnectionSetScrollBars(1, 0, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"refresh"});
    EXPECT_EQ(b->m_sSettings.m_bSuppressScrollBars, 1);
    EXPECT_EQ(b->m_sSettings.m_bSuppressScrollBars2, 0);
}

// Refusal is heard as well as returned: without history the layer beeps and sends no "back" to the
// browser; with history it sends "back" and does not beep.
TEST_F(WebConnection, GoBackWithoutHistoryBeepsAndGoesNowhere) {
    FakeBrowser* b = open(0);
    struct Case {
        const char* name;
        bool history;
        bool allowed;
        std::vector<std::string> expected;
        bool result;
    } cases[] = {
        {"no history", false, true, {"beep"}, false},
        {"history", true, true, {"back"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        b->history_back = c.history;
        EXPECT_EQ(WebConnectionGoBack(0), c.result);
        EXPECT_EQ(calls, c.expected);
    }
    calls.clear();
    // This browser has not navigated through the layer, so there is no home address to go to.
    EXPECT_FALSE(WebConnectionGoHome(0)) << "no home page stored yet";
    EXPECT_EQ(calls, std::vector<std::string>{"beep"});
}

// The key is offered to the page first, which is the "key 3F00 page" line. The fake declines it,
// and after that the layer refreshes for kind 1 and reports the key as untaken for kinds 0 and 2.
TEST_F(WebConnection, TheF5KeyRefreshesOnlyABrowserOfKindOne) {
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        // The kind is fixed when a browser is made, so each pass closes the old one and sets
        // next_kind before opening the next.
        CloseWebConnection(0, true);
        next_kind = kind;
        open(0);
        const bool taken = WebConnectionProcessKey(0, 0x3F00, true);
        EXPECT_EQ(taken, kind == 1);
        std::vector<std::string> expected{"key 3F00 page"};
        if (kind == 1) expected.push_back("refresh");
        EXPECT_EQ(calls, expected);
    }
}

// A key that is not local goes straight to the browser without the page mark. A local key is
// offered to the page first, and if the page declines it the layer looks for an action of its own;
// a code without one, such as 0x1234, is returned as not taken.
TEST_F(WebConnection, LocalKeysByCode) {
    FakeBrowser* b = open(0);
    // Back and forward need history, otherwise those two rows would record a beep or nothing
    // instead of the action.
    b->history_back = b->history_forward = true;
    struct Case {
        DWORD key;
        bool local;
        bool taken;
        std::vector<std::string> expected;
    } cases[] = {
        {0x41, false, false, {"key 0041"}},
        {0xB101, true, true, {"key B101 page", "back"}},
        {0xB102, true, true, {"key B102 page", "forward"}},
        {0xB104, true, true, {"key B104 page", "refresh"}},
        {0xB105, true, true, {"key B105 page", "stop"}},
        // Handed to the page whether it takes them or not; always taken here.
        {0x2100, true, true, {"key 2100 page", "key 2100"}},
        {0x1234, true, false, {"key 1234 page"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        calls.clear();
        EXPECT_EQ(WebConnectionProcessKey(0, c.key, c.local), c.taken);
        EXPECT_EQ(calls, c.expected);
    }
    // A key the page's own handlers take goes no further.
    b->taken_key = 0xB101;
    calls.clear();
    // With the page taking 0xB101, the "back" of the table above must not follow, yet the key
    // still counts as taken.
    EXPECT_TRUE(WebConnectionProcessKey(0, 0xB101, true));
    EXPECT_EQ(calls, std::vector<std::string>{"key B101 page"});
}

// The key filter's decision, key by key, over the default modifier state:
// with the Ctrl/Alt setting the page keeps plain keys (Shift and Caps Lock
// too) and gives up the keys typed while Ctrl or Alt is down; without it,
// or for a browser that keeps its own keys, the browser's rule takes every
// key and drops an auto-repeated press.
TEST_F(WebConnection, KeysTakenFromThePageByTheCtrlAltSetting) {
    // One key message and the two answers expected for it: taken from the page, and dropped
    // altogether. The steps of a list run in order against one browser, so the modifier state left
    // by one step decides the next.
    struct Step {
        UINT message;
        std::uintptr_t key;
        std::intptr_t lparam;
        bool taken;
        bool dropped;
    };
    // In a Windows key message the low 16 bits of lparam are the repeat count, bit 30 says the key
    // was down before and bit 31 that it is being released. 0xC0000001 has both bits and a count
    // of one; REPEAT has bit 30 alone.
    constexpr std::intptr_t UP = std::intptr_t(0xC0000001u);
    constexpr std::intptr_t REPEAT = std::intptr_t(0x40000001);
    // The press of Ctrl is taken but its release is not, because by then nothing is held. The
    // repeated Ctrl+C is taken without being dropped, unlike a repeat under the browser's rule
    // below.
    const std::vector<Step> ctrl_alt = {
        {WEB_WM_KEYDOWN, 'A', 1, false, false},
        {WEB_WM_KEYDOWN, 17, 1, true, false},      // Ctrl held
        {WEB_WM_KEYDOWN, 'C', 1, true, false},
        {WEB_WM_KEYDOWN, 'C', REPEAT, true, false},  // a held Ctrl+C repeats
        {WEB_WM_KEYUP, 'C', UP, true, false},
        {WEB_WM_KEYUP, 17, UP, false, false},      // let go: the page has its release
        {WEB_WM_KEYDOWN, 'B', 1, false, false},
        {WEB_WM_SYSKEYDOWN, 18, 1, true, false},   // Alt
        {WEB_WM_SYSKEYDOWN, 'F', 1, true, false},
        {WEB_WM_SYSKEYUP, 18, UP, false, false},
        {WEB_WM_KEYDOWN, 16, 1, false, false},     // Shift stays the page's
        {WEB_WM_KEYDOWN, 'A', 1, false, false},
        {WEB_WM_KEYUP, 16, UP, false, false},
        {WEB_WM_KEYDOWN, 20, 1, false, false},     // Caps Lock
        {WEB_WM_KEYDOWN, 'A', REPEAT, false, false},
    };
    // No modifier matters here: a press or release with a virtual key is taken, and key 0 or
    // another kind of message is not. A press is dropped when bit 30 is set or the count is above
    // one, as with the lparam of 3.
    const std::vector<Step> browser_rule = {
        {WEB_WM_KEYDOWN, 'A', 1, true, false},
        {WEB_WM_KEYDOWN, 'A', REPEAT, true, true},
        {WEB_WM_KEYDOWN, 'A', 3, true, true},       // a repeat count above one
        {WEB_WM_KEYUP, 'A', UP, true, false},
        {WEB_WM_KEYDOWN, 17, 1, true, false},
        {WEB_WM_KEYDOWN, 'C', 1, true, false},
        {WEB_WM_KEYUP, 17, UP, true, false},
        {WEB_WM_KEYDOWN, 0, 1, false, false},       // no virtual key
        {0x0102 /* a character message */, 'a', 1, false, false},
    };
    struct Case {
        const char* name;
        std::uint8_t setting;
        int kind;
        const std::vector<Step>* steps;
    };
    // A kind 2 browser with the setting on must behave exactly as one with the setting off, so
    // both rows share a list.
    const Case cases[] = {
        {"setting on", 1, 0, &ctrl_alt},
        {"setting on, kind 1", 1, 1, &ctrl_alt},
        {"setting on, a browser that keeps its keys", 1, 2, &browser_rule},
        {"setting off", 0, 0, &browser_rule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears Caps Lock and held modifiers left by the previous case, which would otherwise
        // change the first decisions of this one.
        Reset_main_window_values();
        CloseWebConnection(0, true);
        // The setting is copied into the browser's own settings when it is made, so it has to be
        // in place before open().
        config_->WebOption30 = c.setting;
        next_kind = c.kind;
        FakeBrowser* b = open(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->m_sSettings.m_bInterceptCtrlAlt, c.setting);
        for (std::size_t i = 0; i < c.steps->size(); ++i) {
            const Step& s = (*c.steps)[i];
            SCOPED_TRACE(i);
            const WebKeyMessage key{s.message, s.key, s.lparam};
            // The shortcut check before a press decides as the press will
            // (a modifier's own press changes the state only at the press).
            if ((s.message == WEB_WM_KEYDOWN || s.message == WEB_WM_SYSKEYDOWN) && s.key != 16 && s.key != 17 &&
                s.key != 18 && s.key != 20) {
                EXPECT_EQ(WebConnectionWouldInterceptKey(0, key), s.taken);
            }
            // Starts as the opposite of the expected answer, so the step fails if the call leaves
            // the flag unwritten.
            bool drop = !s.dropped;
            EXPECT_EQ(WebConnectionInterceptKey(0, key, &drop), s.taken);
            EXPECT_EQ(drop, s.dropped);
        }
        // The setting kept the shell's state in step: Caps Lock turned over,
        // nothing held at the end.
        EXPECT_EQ(Main_window_caps_lock, c.steps == &ctrl_alt);
        EXPECT_EQ(Main_window_modifier_keys, 0);
    }
    // Without a browser nothing is taken.
    CloseWebConnection(0, true);
    // Starts true to show that the flag is cleared even when there is no browser to decide.
    bool drop = true;
    EXPECT_FALSE(WebConnectionInterceptKey(0, WebKeyMessage{WEB_WM_KEYDOWN, 'A', 1}, &drop));
    EXPECT_FALSE(drop);
    config_->WebOption30 = 0;
    Reset_main_window_values();
}

// The filter hands the modifier keys to the shell's own handling as plain
// presses and releases (never as sticky keys), and reads the shell's state:
// Ctrl latched there takes the next key from the page.
TEST_F(WebConnection, TheCtrlAltSettingReadsAndFeedsTheShellsModifierState) {
    // Static because the hooks below are lambdas without captures. Statics outlive the test body,
    // so both are set anew before use.
    static std::vector<std::string> seen;
    static bool latched = false;
    seen.clear();
    latched = false;
    // A copy of the whole port, written back at the end in one assignment, so the two replaced
    // functions do not reach later tests.
    const MainWindowPort saved = Main_window();
    Main_window().System_key_check = [](UINT key, bool up, bool sticky) {
        seen.push_back(std::to_string(key) + (up ? " up" : " down") + (sticky ? " sticky" : ""));
        return 0;
    };
    Main_window().Alt_or_ctrl_down = [] { return latched; };
    config_->WebOption30 = 1;
    open(0);
    // A null drop pointer is accepted by a caller that does not need that answer.
    EXPECT_FALSE(WebConnectionInterceptKey(0, WebKeyMessage{WEB_WM_KEYDOWN, 'A', 1}, nullptr));
    latched = true;
    // The same press as before is now taken, and the only difference is the shell's latch, so the
    // decision is read from the shell for each key.
    EXPECT_TRUE(WebConnectionInterceptKey(0, WebKeyMessage{WEB_WM_KEYDOWN, 'A', 1}, nullptr));
    EXPECT_TRUE(WebConnectionWouldInterceptKey(0, WebKeyMessage{WEB_WM_KEYDOWN, 'B', 1}));
    EXPECT_TRUE(WebConnectionInterceptKey(0, WebKeyMessage{WEB_WM_KEYUP, 17, std::intptr_t(0xC0000001u)}, nullptr));
    EXPECT_TRUE(WebConnectionInterceptKey(0, WebKeyMessage{WEB_WM_KEYDOWN, 20, 1}, nullptr));
    // The letter keys are missing from the list: just modifier keys are handed on, each with its
    // direction and without the sticky mark. The look-ahead for 'B' feeds nothing either.
    EXPECT_EQ(seen, (std::vector<std::string>{"17 up", "20 down"}));
    // Nothing reached the page's key handling here: the terminal's key
    // processing decides what the page gets.
    EXPECT_TRUE(calls.empty());
    Main_window() = saved;
    config_->WebOption30 = 0;
}

// The calls below pass session 1 while session 0 is on display, and the answers must come from
// session 0. The second page holds text that no row may find, which would expose a lookup by the
// passed index.
TEST_F(WebConnection, PageTextOperationsUseTheSessionOnDisplay) {
    FakeBrowser* shown = open(0);
    FakeBrowser* other = open(1);
    shown->main()->SetPageSource("<html><p id=a>Alpha</p><p>beta</p></html>");
    auto child = std::make_unique<CBrowserFrame>(shown);
    child->SetPageSource("<p>inner Gamma text</p>");
    // The main frame takes ownership of the child. "Gamma" exists just in this child, so it is
    // found when all frames are searched and missed when they are not.
    shown->main()->AddChild(std::move(child));
    other->main()->SetPageSource("<p>only in the other session</p>");
    Current_session = 0;
    // The after text is the source that follows the match up to the end of that frame: for "Alpha"
    // it starts at the closing tag, markup included.
    struct Case {
        const char* text;
        bool ignore_case;
        bool all_frames;
        bool found;
        const char* after;
    } cases[] = {
        {"Alpha", false, false, true, "</p><p>beta</p></html>"},
        {"alpha", false, false, false, ""},
        {"alpha", true, false, true, "</p><p>beta</p></html>"},
        {"Gamma", false, false, false, ""},
        {"Gamma", false, true, true, " text</p>"},
        {"other session", false, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Called with the other session's index: the shown session's page answers.
        EXPECT_EQ(WebConnectionPageContainsText(1, c.text, c.ignore_case, c.all_frames), c.found);
        char buffer[64] = {};
        EXPECT_EQ(WebConnectionGetPageTextAfter(1, c.text, c.ignore_case, c.all_frames, buffer, sizeof buffer),
                  c.found);
        if (c.found) {
            EXPECT_STREQ(buffer, c.after);
        }
    }
    // An empty text gives the whole source, cut to the buffer.
    char small[8] = {};
    // Eight bytes hold seven characters and the terminator, so the source is cut after "<html><".
    EXPECT_TRUE(WebConnectionGetPageTextAfter(1, "", false, false, small, sizeof small));
    EXPECT_STREQ(small, "<html><");

    calls.clear();
    EXPECT_TRUE(WebConnectionRunPageScript(1, u"go()"));
    shown->main()->script_result = -1;
    // A script result of -1 is reported as failure. It was set on the displayed session's frame,
    // which shows that the script ran there and not in session 1.
    EXPECT_FALSE(WebConnectionRunPageScript(1, u"fail()"));
    EXPECT_EQ(calls, (std::vector<std::string>{"script go() wait 1", "script fail() wait 1"}));

    // A length of -1 takes the text up to its terminator.
    shown->SetActiveElementTag("<input name=\"q\">", -1);
    char tag[600];
    WebConnectionGetActiveElement(1, tag, sizeof tag);
    EXPECT_STREQ(tag, "<input name=\"q\">");
}

// One session holds at most one browser. The old one is deleted during the second creation, so the
// pointer in first must not be used after that call.
TEST_F(WebConnection, CreatingAgainClosesTheOldBrowserFirst) {
    FakeBrowser* first = open(2);
    ASSERT_TRUE(CreateWebConnection(2));
    EXPECT_NE(WebConnectionBrowser(2), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"deleted 2"});
    (void)first;
    // A browser that is not ready is deleted and the connection fails.
    refuse_ready = true;
    calls.clear();
    // The refused browser leaves the session empty and is deleted once; there is no half-made
    // connection to close afterwards.
    EXPECT_FALSE(CreateWebConnection(3));
    EXPECT_EQ(WebConnectionBrowser(3), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"deleted 3"});
}

// Closing one of two sessions leaves the cookies alone, since the other still uses them. For the
// last one the expiry must come before the deletion, because the request goes through the browser
// that is about to disappear.
TEST_F(WebConnection, SessionCookiesGoWhenTheLastWebSessionCloses) {
    config_->WebSessionCookies = 1;
    open(0);
    open(1);
    calls.clear();
    EXPECT_TRUE(CloseWebConnection(0, true));
    EXPECT_EQ(calls, std::vector<std::string>{"deleted 0"});
    calls.clear();
    EXPECT_TRUE(CloseWebConnection(1, true));
    EXPECT_EQ(calls, (std::vector<std::string>{"expire-session-cookies", "deleted 1"}));
}

// The menu state follows the browser at the time of each call: back appears once there is history,
// home once an address has been navigated to. Level 2 is the fake's starting zoom.
TEST_F(WebConnection, MenuStateAndCommands) {
    FakeBrowser* b = open(0);
    WebMenuState m = UpdateWebMenu(0);
    EXPECT_FALSE(m.back);
    EXPECT_FALSE(m.home);
    EXPECT_TRUE(m.stop);
    EXPECT_FALSE(m.extra);
    EXPECT_TRUE(m.zoom);
    EXPECT_EQ(m.zoom_level, 2);
    b->history_back = true;
    WebConnectionNavigate(0, "http://127.0.0.1/", nullptr, true);
    m = UpdateWebMenu(0);
    EXPECT_TRUE(m.back);
    EXPECT_TRUE(m.home);
    calls.clear();
    // Every identifier of this list counts as handled, the extra command included, although
    // nothing reaches the browser for it here. The zoom level is the distance from
    // ID_WEB_ZOOM_FIRST, so + 4 asks for level 4.
    for (UINT id : {ID_WEB_BACK, ID_WEB_REFRESH, ID_WEB_STOP, ID_WEB_HOME,
                    ID_WEB_EXTRA, ID_WEB_ZOOM_FIRST + 4})
        EXPECT_TRUE(WebConnectionMenuCommand(0, id));
    // An identifier that is not a web command is returned as unhandled, so the caller can try it
    // elsewhere.
    EXPECT_FALSE(WebConnectionMenuCommand(0, 40007));
    // The extra command belongs to browsers of kind 2 only.
    EXPECT_EQ(calls, (std::vector<std::string>{"back", "refresh", "stop", "navigate http://127.0.0.1/ flags 0",
                                               "zoom 4"}));
}

// Each case fills session 0, builds the page and looks for texts that must be present or absent.
// The optional lines are left out rather than shown empty: MAC when it is all zeros, Local Session
// with a single session, ESSID when it is null.
TEST_F(WebConnection, ClientInformationPage) {
    struct Case {
        const char* name;
        BYTE mac[6];
        int sessions;
        const char* essid;
        std::u16string device_type;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"zero MAC, one session, no device type", {0, 0, 0, 0, 0, 0}, 1, nullptr, u"",
         {"<p><b>Tarnwick Telnet\r\n<br>", "<title>Client Information</title>", "<b>Type:</b> Web", "<b>Host:</b> Store &lt;1&gt;",
          "<b>HTTP Proxy:</b> 127.0.0.1:3128", "<b>HTTPS Proxy:</b> None", "href=\"zum:ZUM_BACK\""},
         {"MAC:", "Local Session", "ESSID"}},
        {"MAC, two sessions, a device type", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 2, "Warehouse",
         u"Rugged handheld",
         {"<p><b>Tarnwick Telnet Rugged handheld\r\n<br>\r\nVersion ", "<b>MAC:</b> 001A2B3C4D5E", "<b>Local Session:</b> 1", "<b>ESSID:</b> Warehouse"}, {}},
        {"hostile ESSID, marked-up device type", {0, 0, 0, 0, 0, 0}, 1, "<script>alert(1)</script>", u"<i>T&T</i>",
         {"<b>ESSID:</b> &lt;script&gt;alert(1)&lt;/script&gt;", "Tarnwick Telnet &lt;i&gt;T&amp;T&lt;/i&gt;"},
         {"<script>", "<i>"}},
        {"a device type of 60 characters shows 50", {0, 0, 0, 0, 0, 0}, 1, nullptr,
         std::u16string(50, u'D') + std::u16string(10, u'E'), {"Tarnwick Telnet DDDDDDDDDD"}, {"E\r\n"}},
    };
    // Static so that the lambdas without captures can read them; each case changes the values, not
    // the hooks.
    static const char* essid = nullptr;
    static std::u16string device_type;
    Devices().NetworkGetEssid = [] { return essid; };
    Devices().GetDeviceType = [] { return device_type; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetSession& t = records_[0];
        std::memcpy(t.mac_address, c.mac, 6);
        // The angle brackets must come out as &lt; and &gt; in the Host line, as names from the
        // configuration are not markup.
        std::snprintf(t.display_name, sizeof t.display_name, "%s", "Store <1>");
        t.http_access_type = 3;
        std::snprintf(t.http_proxy_server, sizeof t.http_proxy_server, "%s", "127.0.0.1");
        t.http_proxy_port = 3128;
        t.https_access_type = 1;
        // Sessions count as configured with a profile chosen.
        for (int i = 0; i < TELNET_SESSIONS; ++i) records_[i].profile_index = i < c.sessions ? i : -1;
        essid = c.essid;
        device_type = c.device_type;
        // In the 60-character case the type ends just before the line break. Fifty D's fill the
        // limit, so an "E" before that break would mean the text was not cut.
        const std::string page = BuildClientInformationPage(0);
        for (const char* text : c.present) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
        for (const char* text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << text << "\n" << page;
    }
    // Key 0x1900 shows it, with a history entry.
    FakeBrowser* b = open(0);
    EXPECT_TRUE(WebConnectionProcessKey(0, 0x1900, true));
    EXPECT_EQ(calls, (std::vector<std::string>{"key 1900 page", "show-html history 1"}));
    // The record still holds the values of the last case, so a page built now must equal the one
    // the key showed.
    EXPECT_EQ(b->shown, BuildClientInformationPage(0));
}

// A title of 100 characters loses its last one. An empty title reads back as null, the same answer
// as before any title was set, so callers have one case to test.
TEST_F(WebConnection, TitleKeepsNinetyNineCharacters) {
    FakeBrowser* b = open(0);
    EXPECT_EQ(WebConnectionGetTitle(0), nullptr);
    b->SetTitle(std::u16string(100, u'x'));
    EXPECT_EQ(std::u16string(WebConnectionGetTitle(0)), std::u16string(99, u'x'));
    b->SetTitle(u"");
    EXPECT_EQ(WebConnectionGetTitle(0), nullptr);
}

// ---- The browser settings on the registry.

const std::u16string INTERNET = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Holds the link-underline and script-debugger values that the next test reads; INTERNET above
// holds the HTTP version values.
const std::u16string MAIN = u"Software\\Microsoft\\Internet Explorer\\Main";

// Saving keeps the old value under the same name with ".old" and writes the wanted one; restoring
// copies it back and removes the copy. In the last case the value "no" has a copy "yes": the copy
// is written back first, then kept again as "no" is set, so the restore gives "yes" and not the
// leftover "no".
TEST_F(WebConnection, RegistryRowsAreSavedOverriddenAndGivenBack) {
    // An empty optional means that the value is absent, which is different from an empty string.
    // The during column is read with an empty string for an absent value.
    struct Case {
        const char* name;
        std::optional<std::u16string> before;      // "Anchor Underline"
        std::optional<std::u16string> leftover;    // "Anchor Underline.old" from a run that did not restore
        bool underline;
        std::u16string during;
        std::optional<std::u16string> during_copy;
        std::optional<std::u16string> after;
    } cases[] = {
        {"absent, wanted yes: nothing to change", std::nullopt, std::nullopt, true, u"", std::nullopt, std::nullopt},
        {"yes, wanted no", u"yes", std::nullopt, false, u"no", u"yes", u"yes"},
        {"leftover copy is written back first", u"no", u"yes", true, u"yes", std::nullopt, u"yes"},
        {"leftover copy, then changed", u"no", u"yes", false, u"no", u"yes", u"yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home and an emptied cache for each case, so values written by the previous one are
        // not read again. The saved state is reset as well, because a save is done once until it
        // is restored.
        test_support::ScopedKelvaraHome home;
        ResetRegistryCache();
        ResetBrowserRegistryState();
        if (c.before) RegistryWriteString(HKEY_CURRENT_USER, MAIN, u"Anchor Underline", *c.before);
        if (c.leftover) RegistryWriteString(HKEY_CURRENT_USER, MAIN, u"Anchor Underline.old", *c.leftover);
        BrowserRegistryWishes wishes;
        wishes.underline_links = c.underline;
        SaveBrowserRegistry(wishes);
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, MAIN, u"Anchor Underline").value_or(u""), c.during);
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, MAIN, u"Anchor Underline.old"), c.during_copy);
        EXPECT_EQ(AnchorUnderlineWanted(), c.underline);
        // The debugger values are switched to "yes" and kept.
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, MAIN, u"Disable Script Debugger").value_or(u""), u"yes");
        RestoreSavedBrowserRegistry();
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, MAIN, u"Anchor Underline"), c.after);
        // A copy left behind would be taken by the next save for one from an interrupted run and
        // written over the current value.
        EXPECT_FALSE(RegistryReadString(HKEY_CURRENT_USER, MAIN, u"Anchor Underline.old").has_value());
        // This value was absent before the save; the restore writes "no" instead of removing it.
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, MAIN, u"Disable Script Debugger").value_or(u""), u"no");
    }
}

// With HTTP 1.1 wanted the value stays 1 and no copy is made. Without it the value becomes 0 and
// the copy appears, and in both cases a restore ends with 1 and no copy.
TEST_F(WebConnection, Http11IsSwitchedOffOnlyWhenTheConfigurationSaysSo) {
    struct Case {
        const char* name;
        bool http11;
        DWORD during;
    } cases[] = {{"on: left alone", true, 1}, {"off: saved and cleared", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScopedKelvaraHome home;
        ResetRegistryCache();
        ResetBrowserRegistryState();
        RegistryWriteDword(HKEY_CURRENT_USER, INTERNET, u"EnableHttp1_1", 1);
        BrowserRegistryWishes wishes;
        wishes.http11 = c.http11;
        wishes.proxy_http11 = true;
        // The save is made twice on purpose of the rule below: a second copy would keep the 0 just
        // written, and the restore could then no longer bring back the 1.
        SaveBrowserRegistry(wishes);
        // A second web connection saves nothing again.
        SaveBrowserRegistry(wishes);
        EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, INTERNET, u"EnableHttp1_1"), std::optional<DWORD>(c.during));
        EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, INTERNET, u"EnableHttp1_1.old").has_value(), !c.http11);
        RestoreSavedBrowserRegistry();
        EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, INTERNET, u"EnableHttp1_1"), std::optional<DWORD>(1));
        EXPECT_FALSE(RegistryReadDword(HKEY_CURRENT_USER, INTERNET, u"EnableHttp1_1.old").has_value());
    }
}

// ---- The base's own text helpers.

TEST(BrowserBase, UnescapeMetaText) {
    // The forms \x41, \0x41 and \41 are all read as hexadecimal 41, the letter A. An unknown
    // escape loses its backslash unless keep is set, and \Q comes out as a lower-case q. A lone
    // backslash at the end stays.
    struct Case {
        const char* in;
        bool keep;
        const char* out;
    } cases[] = {
        {"A\\x41\\0x41\\41\\r\\q", false, "AAAA\rq"},
        {"A\\x41\\0x41\\41\\r\\q", true, "AAAA\r\\q"},
        {"\\Q", false, "q"},
        {"\\4F\\\\", false, "O\\"},
        {"tab\\tend\\", false, "tab\tend\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        // The returned length leaves out the terminator, which is checked separately at out[n].
        // Comparing by length also catches extra or missing characters at the end.
        const std::size_t n = UnescapeMetaText(c.in, out, c.keep);
        EXPECT_EQ(std::string(out, n), c.out);
        EXPECT_EQ(out[n], 0);
    }
}

// Ten bytes need a buffer of 10 + 4000 = 4010. The second call discards the digits and stores the
// three characters x, backslash and n as two, with a real line feed, while the capacity stays for
// reuse.
TEST(BrowserBase, PrintBufferGrowsByFourThousandAndAResetKeepsIt) {
    FakeBrowser b(0, 0);
    EXPECT_TRUE(b.AppendPrintData("0123456789", 10, false, false));
    EXPECT_EQ(b.PrintBufferCapacity(), 4010u);
    EXPECT_TRUE(b.AppendPrintData("x\\n", 3, true, false));
    EXPECT_EQ(b.PrintBuffer(), "x\n");
    EXPECT_EQ(b.PrintBufferCapacity(), 4010u);
}

// The tree is main with children a and c, and a with children a1 and a2. A frame's children come
// before its next sibling, and after a2 the walk climbs back to main to reach c.
TEST(BrowserBase, NextFrameWalksDepthFirst) {
    FakeBrowser b(0, 0);
    CBrowserFrame* main = b.GetMainFrame();
    CBrowserFrame* a = main->AddChild(std::make_unique<CBrowserFrame>(&b));
    CBrowserFrame* a1 = a->AddChild(std::make_unique<CBrowserFrame>(&b));
    CBrowserFrame* a2 = a->AddChild(std::make_unique<CBrowserFrame>(&b));
    CBrowserFrame* c = main->AddChild(std::make_unique<CBrowserFrame>(&b));
    // Built for the same browser but not added to the tree, so the walk does not meet it and has
    // no successor to give.
    CBrowserFrame stranger(&b);
    EXPECT_EQ(b.GetNextFrame(main), a);
    EXPECT_EQ(b.GetNextFrame(a), a1);
    EXPECT_EQ(b.GetNextFrame(a1), a2);
    EXPECT_EQ(b.GetNextFrame(a2), c);
    EXPECT_EQ(b.GetNextFrame(c), nullptr);
    EXPECT_EQ(b.GetNextFrame(&stranger), nullptr);
}

// The stored tag is limited to 499 characters, whether the length is measured (-1) or given as
// 600. The reading buffer of 600 is larger, so the cut comes from the stored text and not from the
// buffer.
TEST(BrowserBase, ActiveElementTagLimits) {
    FakeBrowser b(0, 0);
    const std::string long_tag(700, 't');
    char out[600];
    for (int length : {-1, 600}) {
        b.SetActiveElementTag(long_tag.c_str(), length);
        b.GetActiveElementTag(out, sizeof out);
        EXPECT_EQ(std::strlen(out), 499u);
    }
    // Length 0 clears the tag although the pointer leads to text, so 0 must not be confused with
    // -1.
    b.SetActiveElementTag(long_tag.c_str(), 0);
    b.GetActiveElementTag(out, sizeof out);
    EXPECT_STREQ(out, "");
}

// Each plain end takes one from the count, 3 to 2, so nested work stays busy until its last end. A
// forced end goes to 0 at once, whatever is still open.
TEST(BrowserBase, EndBusyCountsDownUnlessForced) {
    FakeBrowser b(0, 0);
    b.m_sSettings.m_bBusyCursor = 1;
    for (int i = 0; i < 3; ++i) b.BeginBusy();
    b.EndBusy(false);
    EXPECT_EQ(b.BusyCount(), 2);
    b.EndBusy(true);
    EXPECT_EQ(b.BusyCount(), 0);
}

// The local settings' two pointer values (drag panning and its direction)
// reach the browser when it is made and again when the settings change.
TEST_F(WebConnection, PointerOptionsComeFromTheConfiguration) {
    // Binding starts the layer afresh: before any browser is made.
    const WebPort saved = Web();
    Bind_web_ports();
    // Binding the ports discards the maker that SetUp installed, so it is set again before a
    // browser is made.
    Web_connection_hooks().Make_browser = make_fake;
    config_->DragPanEnabled = 1;
    config_->DragPanInverted = 0;
    FakeBrowser* b = open(0);
    EXPECT_EQ(b->m_sSettings.m_bDragScroll, 1);
    EXPECT_EQ(b->m_sSettings.m_bDragScrollFollowsPointer, 0);
    config_->DragPanEnabled = 0;
    config_->DragPanInverted = 1;
    // A change in the configuration does not reach an open browser by itself; this call copies
    // both values into it. The two are swapped against the first check, so a value left stale or
    // mixed up is noticed.
    Web().WebConnectionSetPointerOptions(0);
    EXPECT_EQ(b->m_sSettings.m_bDragScroll, 0);
    EXPECT_EQ(b->m_sSettings.m_bDragScrollFollowsPointer, 1);
    // The port table is shared, so the one found at the start is bound again.
    Bind_web_port(saved);
}

// The profile's inserts are found by its whole name, not by the session's
// 22-character copy of it.
TEST_F(WebConnection, InsertsFollowTheProfilesWholeName) {
    const std::string name = "Warehouse handhelds, north building";  // 35 characters
    test_support::TempDir folder;
    HostProfileList list;
    list.push_back(NewHostProfileNode());
    std::snprintf(list.back()->data.AliasName, sizeof list.back()->data.AliasName, "%s", name.c_str());
    std::snprintf(list.back()->data.TerminalType, sizeof list.back()->data.TerminalType, "VT220");
    test_support::WriteFileBytes(folder.file("profiles.dat"), WriteProfilesText(list));
    SetHostProfileFolder(folder.path());
    // The profile is written to a temporary folder and loaded through the normal loader, so
    // profile index 0 used below is this one entry.
    ASSERT_EQ(LoadHostProfiles(), 1);
    // Two entries compete: one under the whole name and one under its first 22 characters,
    // "Warehouse handhelds, n". Finding the second would mean that the lookup used the session's
    // shortened name.
    test_support::WriteFileBytes(folder.file(WEBDATA_FILE),
                                 WriteWebDataFile(2, {{name, "", "<b>north</b>", 2, "", ""},
                                                      {name.substr(0, 22), "", "<b>cut</b>", 2, "", ""}}));
    const std::string saved_folder = Web_config_folder;
    Web_config_folder = folder.path();
    // This index leads from the session to the profile and its whole name; display_name gets as
    // much of the name as its array holds.
    records_[1].profile_index = 0;
    std::snprintf(records_[1].display_name, sizeof records_[1].display_name, "%s", name.c_str());
    FakeBrowser* b = open(1);
    // Exactly one insert, the north one, shows that the shortened name was not tried as well.
    ASSERT_EQ(b->m_sSettings.m_pFirstInsertItem.size(), 1u);
    EXPECT_NE(b->m_sSettings.m_pFirstInsertItem[0].data.find("north"), std::string::npos);
    Web_config_folder = saved_folder;
    ResetHostProfilesForTesting();
}

// The access list of a WEB profile as the profile loader reads it
// ("0.0.0.25", "%DHCPServer%" and a host name), on a device at 10.1.2.3
// whose DHCP server is 10.1.2.1: each entry normalised, the name's address
// added; the requests' hosts checked against the list.
TEST_F(WebConnection, TheProfilesAccessListIsNormalisedAndNamesBringTheirAddress) {
    // The profile text goes through the real loader, and its filter list is then copied to session
    // 0. Creating the browser turns the list into settings, and WebAccessCheck reads those
    // settings.
    test_support::TempDir folder;
    test_support::WriteFileBytes(folder.file("profiles.dat"),
                                 "[profile]\nserver_alias_name=Web\ntelnet_terminal_type=WEB\n"
                                 "szWebAddress=http://0.0.0.25/\nszWebFilters=0.0.0.25,%DHCPServer%,localhost\n");
    SetHostProfileFolder(folder.path());
    ASSERT_EQ(LoadHostProfiles(), 1);
    const HostProfileData* profile = GetHostProfile(0);
    ASSERT_NE(profile, nullptr);
    // What the connection manager copies into the session's record.
    static_assert(sizeof records_[0].web_filters <= sizeof profile->WebFilters);
    // The copy takes as many bytes as the session's field has; the check above makes sure that the
    // profile's field is at least that long, so nothing past it is read.
    std::memcpy(records_[0].web_filters, profile->WebFilters, sizeof records_[0].web_filters);

    const auto saved_dhcp = Host_link().Get_dhcp_server_address;
    const auto saved_resolve = Host_link().Resolve_host_address;
    // Addresses travel in network order, hence htonl: 0x0A010203 is 10.1.2.3.
    Host_link().Get_ip_address = [] { return DWORD(htonl(0x0A010203)); };
    Host_link().Get_dhcp_server_address = [] { return DWORD(htonl(0x0A010201)); };
    // The machine's own name lookup ("localhost" from its hosts file).
    Host_link().Resolve_host_address = [](const char* host) -> DWORD {
        std::uint32_t address = 0;
        int error = 0;
        // The hook reports a failed lookup as 0xFFFFFFFF, the same value that means an unknown
        // DHCP server further down.
        return ResolveIPv4(host, &address, &error) ? DWORD(address) : DWORD(0xFFFFFFFF);
    };
    // Addresses cached by an earlier test would otherwise be used in place of the hooks set above.
    ResetCachedWebAddresses();
    LoopbackAddressHooks& hooks = Loopback_address_hooks();
    // The access check has to work with the layer's real normalising and subnet functions, which
    // reach it through these hooks.
    hooks.normalise = NormaliseWebAddress;
    hooks.in_local_subnet = IsAddressInLocalSubnet;

    FakeBrowser* b = open(0);
    ASSERT_NE(b, nullptr);
    std::vector<std::string> entries;
    for (const WebAccessListEntry& e : b->m_sSettings.m_pFirstAccessItem) entries.push_back(e.address);
    // Newest first.
    EXPECT_EQ(entries, (std::vector<std::string>{"127.0.0.1", "localhost", "10.1.2.1", "10.1.2.25"}));
    const struct {
        const char* host;
        bool allowed;
    } hosts[] = {
        {"10.1.2.25", true},   // the start host, 0.0.0.25 on this device
        {"10.1.2.1", true},    // the DHCP server
        {"127.0.0.1", true},   // the name's address
        {"LocalHost", true},   // the name itself, without case
        {"10.1.2.26", false},  // another host of the device's network
        {"0.0.0.25", false},   // the text as typed is no host
        {"127.0.0.2", false},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host);
        EXPECT_EQ(WebAccessCheck(0, b->m_sSettings, h.host), h.allowed);
    }

    // Without a DHCP server known that entry adds nothing; the rest stay.
    CloseWebConnection(0, true);
    Host_link().Get_dhcp_server_address = [] { return DWORD(0xFFFFFFFF); };
    // The list is built when the browser is made, so the changed hook shows up after closing and
    // opening again.
    b = open(0);
    ASSERT_NE(b, nullptr);
    // Four entries less the DHCP server's one. The start host must still pass, so an entry that
    // cannot be resolved does not end the reading of the list.
    EXPECT_EQ(b->m_sSettings.m_pFirstAccessItem.size(), 3u);
    EXPECT_FALSE(WebAccessCheck(0, b->m_sSettings, "10.1.2.1"));
    EXPECT_TRUE(WebAccessCheck(0, b->m_sSettings, "10.1.2.25"));

    // Learned names, address hooks and cached addresses outlive the fixture, so they are cleared
    // here by hand.
    ForgetLearnedAccessNames(0);
    Reset_loopback_address_hooks();
    Host_link().Get_dhcp_server_address = saved_dhcp;
    Host_link().Resolve_host_address = saved_resolve;
    ResetCachedWebAddresses();
    ResetHostProfilesForTesting();
}

// Web setting 9 (WebStartText) is the session's user agent, cut at a line
// break so that it stays one header; ScanFieldMode (0/209) = 1 appends
// scans to the text of the page's field.
TEST_F(WebConnection, TheUserAgentAndTheAppendModeComeFromTheConfiguration) {
    // The third row would put a second header into each request if the text were used whole, so
    // the agent stops before the line break. It also sets the field mode to 2, which must not
    // append: just the value 1 does.
    const struct {
        const char* name;
        std::string start_text;
        BYTE field_mode;
        std::string agent;
        int append;
    } cases[] = {
        {"nothing configured", "", 0, "", 0},
        {"an agent, append on", "TestAgent/1.0", 1, "TestAgent/1.0", 1},
        {"a line break ends the agent", "TestAgent/1.0\r\nX-Other: 1", 2, "TestAgent/1.0", 0},
        {"200 characters at most", std::string(200, 'a'), 0, std::string(200, 'a'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field is zeroed first because memcpy below adds no terminator; without this the tail
        // of a longer text from an earlier case would stay behind a shorter one.
        std::memset(config_->WebStartText, 0, sizeof config_->WebStartText);
        std::memcpy(config_->WebStartText, c.start_text.data(), c.start_text.size());
        config_->ScanFieldMode = c.field_mode;
        FakeBrowser* b = open(0);
        ASSERT_NE(b, nullptr);
        // Checked on the browser's settings, which are filled when it is made; that is why each
        // case opens a new browser and closes it again.
        EXPECT_EQ(b->m_sSettings.m_szUserAgent, c.agent);
        EXPECT_EQ(b->m_sSettings.m_bAppendInsertedText, c.append);
        CloseWebConnection(0, true);
    }
}

}  // namespace
