// What a web session tells its page and its neighbours, over a recording
// fake browser: the radio's signal level as the page's SignalNavigate META
// (idle poll and the forced report after a META scan), the pages sent to
// the session-monitor console frame by frame, the purges asked for at the
// first web connection, and the hooks the page host calls (transactions,
// the secure-page indicator, a closed page window, screen-update scripts).
#include "web/web_connection.h"
#include "web/web_features.h"

#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace web_test;

constexpr const char* HOME = "http://127.0.0.1:8080/start.htm";
// The page's callbacks record their arguments as a script call.
constexpr const char* SIGNAL_PAGE =
    "<head><meta http-equiv=SignalNavigate content=\"javascript:sig('%s','%s','%s')\"></head>";
// The battery META stands after the signal one, so the order the test expects, battery first, does
// not come from the order in the page. The four gaps of bat are filled from values the fixture
// does not set.
constexpr const char* DEVICE_PAGE =
    "<head><meta http-equiv=SignalNavigate content=\"javascript:sig('%s','%s','%s')\">"
    "<meta http-equiv=BatteryNavigate content=\"javascript:bat(%s,%s,%s,%s)\"></head>";

// The fake radio.
struct Radio {
    // False makes the adapter hook fail without touching its outputs, while a status of 3 is an
    // adapter that answers but is not usable. Both end as level -2, whatever the quality says.
    bool extension = true;
    int status = 0;
    int quality = 0;
    const char* essid = "plant-net";
    // False says the address is unknown, though the hook fills in the bytes all the same; the page
    // then has to get <unknown>, not those bytes.
    bool mac = true;
};
Radio radio;

// What reached the neighbours.
std::vector<std::string> events;

CBrowser* make_fake(int session, bool) { return new FakeBrowser(session, 0); }

// Two logs keep the directions apart: calls holds what reached the browser, events what went to
// the ports and hooks. Each test starts with the default radio, a fake clock and no open session;
// Current_session 0 makes session 0 the one whose signal the idle pass polls.
class WebPageReports : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        events.clear();
        radio = Radio{};
        saved_devices_ = Devices();
        saved_host_link_ = Host_link();
        saved_screen_ = Screen();
        saved_scripts_ = Scripts();
        saved_terminal_ = Terminal();
        Devices().NetworkAdapterState = [](int* status, int* quality) {
            if (!radio.extension) return false;
            *status = radio.status;
            *quality = radio.quality;
            return true;
        };
        Devices().NetworkGetEssid = [] { return radio.essid; };
        Devices().Device_mac_address = [](BYTE mac[6]) {
            // Reaches the page as 0011AABBCC0D: two upper-case hex digits a byte, leading zeros
            // kept, no separators. The bytes 0x00 and 0x0D would show a lost zero.
            const BYTE value[6] = {0x00, 0x11, 0xAA, 0xBB, 0xCC, 0x0D};
            for (int i = 0; i < 6; ++i) mac[i] = value[i];
            return radio.mac;
        };
        Host_link().SM_send_web_page = [](int session, const char* frame, const char16_t* url, const void* data,
                                          DWORD length) {
            events.push_back("page " + std::to_string(session) + " [" + frame + "] " + Utf16ToUtf8(url) + " " +
                             std::string(static_cast<const char*>(data), length));
        };
        Host_link().StatsCountTransaction = [](int session) { events.push_back("transaction " + std::to_string(session)); };
        Terminal().Stamp_activity = [](int kind) { events.push_back("activity " + std::to_string(kind)); };
        Screen().SetWebIndicator = [](int session, bool secure, bool redraw) {
            events.push_back("indicator " + std::to_string(session) + (secure ? " secure" : " plain") +
                             (redraw ? " redraw" : ""));
        };
        Scripts().Scripts_on_screen_update = [](int session) { events.push_back("screen-update " + std::to_string(session)); };
        ResetWebConnections();
        WebConnectionInitialize();
        Web_connection_hooks().Make_browser = make_fake;
        config_ = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config_);
        Current_session = 0;
        Reset_main_window_values();
    }
    void TearDown() override {
        for (int i = 0; i < WEB_SESSIONS; ++i) CloseWebConnection(i, true);
        ResetWebConnections();
        Web_item_cache_hooks() = {};
        Web_purge_hooks() = {};
        // Drops a Start_engine or a wrapped Make_browser that a test has set, then leaves the
        // plain make_fake in place.
        Web_connection_hooks() = {};
        Web_connection_hooks().Make_browser = make_fake;
        Devices() = saved_devices_;
        Host_link() = saved_host_link_;
        Screen() = saved_screen_;
        Scripts() = saved_scripts_;
        Terminal() = saved_terminal_;
        Current_session = 0;
        Shutting_down = 0;
        Reset_main_window_values();
    }
    // Setting the source makes the page's METAs be read and can send reports at once, so calls is
    // cleared last. events is left alone, which lets the engine test see what creation did.
    FakeBrowser* open(int session, const char* page = SIGNAL_PAGE) {
        EXPECT_TRUE(CreateWebConnection(session));
        auto* b = static_cast<FakeBrowser*>(WebConnectionBrowser(session));
        b->SetHomePage(HOME);
        b->main()->SaveUrl(HOME);
        b->main()->SetPageSource(page);
        calls.clear();
        return b;
    }

    ScopedFakeClock clock_;
    test_support::ScopedKelvaraHome home_;
    TerminalConfig* config_ = nullptr;
    DevicePort saved_devices_{};
    HostLinkPort saved_host_link_{};
    ScreenPort saved_screen_{};
    ScriptPort saved_scripts_{};
    TerminalPort saved_terminal_{};
};

// The record expected when the gaps of SIGNAL_PAGE are filled in order: level, network name, MAC
// address.
std::string signal_call(const std::string& level, const std::string& essid, const std::string& mac) {
    return "script javascript:sig('" + level + "','" + essid + "','" + mac + "') wait 0";
}

TEST_F(WebPageReports, SignalLevelReachesThePageOncePerLevel) {
    open(0);
    struct Step {
        const char* name;
        Radio radio;
        // Added to the fake clock before the step. The steps share one browser, so each starts
        // from the level and poll time the one before left. The second step's poll reports nothing
        // but still starts a new wait: 4999 ms later the change to 40 is held back, and 1 ms more
        // lets it out.
        std::uint64_t advance_ms;
        bool force;
        // Quality 150 is sent as 100 and -9 as -1. Level -2 goes with <unknown> even when the
        // radio has a name. The second -2 is forced because an unchanged level would otherwise
        // stay silent; the last step needs no force, as the -1 held back before it did not count
        // as reported.
        std::vector<std::string> expected;
    } steps[] = {
        {"quality above 100 counts as 100", {true, 0, 150, "plant-net", true}, 0, false,
         {signal_call("100", "plant-net", "0011AABBCC0D")}},
        {"the same level again is not reported", {true, 0, 100, "plant-net", true}, 5000, false, {}},
        {"a new level within 5 s waits for the next poll", {true, 0, 40, "plant-net", true}, 4999, false, {}},
        {"which reports it", {true, 0, 40, "plant-net", true}, 1, false, {signal_call("40", "plant-net", "0011AABBCC0D")}},
        {"a forced report goes out at once, same level or not", {true, 0, 40, "plant-net", true}, 0, true,
         {signal_call("40", "plant-net", "0011AABBCC0D")}},
        {"no extension: -2 with no network name", {false, 0, 70, "plant-net", true}, 5000, false,
         {signal_call("-2", "<unknown>", "0011AABBCC0D")}},
        {"an adapter that is not usable: -2", {true, 3, 70, "plant-net", true}, 5000, true,
         {signal_call("-2", "<unknown>", "0011AABBCC0D")}},
        {"-1 without a network name is kept back, even forced", {true, 0, -9, nullptr, true}, 5000, true, {}},
        {"-1 with a network name is reported; no MAC address known", {true, 0, -9, "plant-net", false}, 5000, false,
         {signal_call("-1", "plant-net", "<unknown>")}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        radio = s.radio;
        clock_.clock.Advance(s.advance_ms);
        calls.clear();
        if (s.force) WebConnectionSignalNavigate(0, true);
        else ProcessWebIdle();
        EXPECT_EQ(calls, s.expected);
    }
}

TEST_F(WebPageReports, OnlyThePageOnDisplayIsPolledAndNothingWithoutABrowser) {
    open(1);
    radio.quality = 55;
    ProcessWebIdle();  // session 0 is on display and has no browser
    // Force overrides the level and the wait, not the need for a browser: session 2 has none.
    // Session 1's page has the META but is not on display, so it hears nothing either.
    WebConnectionSignalNavigate(2, true);
    EXPECT_TRUE(calls.empty());
    Current_session = 1;
    ProcessWebIdle();
    EXPECT_EQ(calls, std::vector<std::string>{signal_call("55", "plant-net", "0011AABBCC0D")});
}

TEST_F(WebPageReports, AReadPageHearsBatteryAndSignalForced) {
    FakeBrowser* b = open(0, "<p>none yet</p>");
    radio.quality = 80;
    WebConnectionSignalNavigate(0, false);  // the idle poll reported 80 already
    calls.clear();
    // Storing the new source is itself the trigger: no idle pass or direct call comes between it
    // and the two reports.
    b->main()->SetPageSource(DEVICE_PAGE);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("script javascript:bat(", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1], signal_call("80", "plant-net", "0011AABBCC0D")) << "forced: the same level again";
}

TEST_F(WebPageReports, PagesGoToTheMonitorFrameByFrameAfterTheirCachedItems) {
    FakeBrowser* b = open(2, "<p>main</p>");
    auto add = [b](CBrowserFrame* parent, const char* url, const char* source) {
        CBrowserFrame* child = parent->AddChild(std::make_unique<RecordingFrame>(b));
        child->SaveUrl(url);
        child->SetPageSource(source);
        return child;
    };
    CBrowserFrame* menu = add(b->main(), "http://127.0.0.1:8080/menu.htm", "<p>menu</p>");
    // Goes in before body, yet body still gets S1: a frame's number is its place among its
    // siblings, and its name is the parent's name followed by S and that number. So inner, the
    // first child of S0, is S0S0.
    add(menu, "http://127.0.0.1:8080/inner.htm", "<p>inner</p>");
    add(b->main(), "http://127.0.0.1:8080/body.htm", "<p>body</p>");
    WebItemCacheHooks cache;
    cache.reset_sent = [](int session) { events.push_back("reset " + std::to_string(session)); };
    cache.send_item = [](int session, const char* url) {
        events.push_back("item " + std::to_string(session) + " " + url);
        return true;
    };
    Web_item_cache_hooks() = cache;
    events.clear();

    EXPECT_TRUE(WebConnectionSendPageToMonitor(2, true));
    // Depth first, each page straight after the item call for its own address, with the reset once
    // before them.
    const std::vector<std::string> expected = {
        "reset 2",
        "item 2 http://127.0.0.1:8080/start.htm",
        "page 2 [] http://127.0.0.1:8080/start.htm <p>main</p>",
        "item 2 http://127.0.0.1:8080/menu.htm",
        "page 2 [S0] http://127.0.0.1:8080/menu.htm <p>menu</p>",
        "item 2 http://127.0.0.1:8080/inner.htm",
        "page 2 [S0S0] http://127.0.0.1:8080/inner.htm <p>inner</p>",
        "item 2 http://127.0.0.1:8080/body.htm",
        "page 2 [S1] http://127.0.0.1:8080/body.htm <p>body</p>",
    };
    EXPECT_EQ(events, expected);

    // Without reset the sent marks stay; a session without a browser sends nothing.
    events.clear();
    EXPECT_TRUE(WebConnectionSendPageToMonitor(2, false));
    EXPECT_EQ(events.front(), "item 2 http://127.0.0.1:8080/start.htm");
    events.clear();
    // The missing browser is noticed before the reset, so no "reset 3" is recorded even though a
    // reset was asked for.
    EXPECT_FALSE(WebConnectionSendPageToMonitor(3, true));
    EXPECT_TRUE(events.empty());
}

struct PurgeCall {
    bool cache, cookies;
};
std::vector<PurgeCall> purges;

TEST_F(WebPageReports, PurgesOnlyAtTheFirstWebConnectionAsConfigured) {
    WebPurgeHooks hooks;
    hooks.purge = [](bool cache, bool cookies) { purges.push_back({cache, cookies}); };
    Web_purge_hooks() = hooks;
    struct Case {
        const char* name;
        BYTE cache_setting, cookie_setting;
        std::vector<std::pair<bool, bool>> expected;
    } cases[] = {
        {"neither", 0, 0, {}},
        {"the URL cache (web setting 31)", 1, 0, {{true, false}}},
        {"the cookies (web setting 34)", 0, 1, {{false, true}}},
        {"both", 1, 1, {{true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        purges.clear();
        config_->WebSessionCallback1 = c.cache_setting;
        config_->WebSessionCookies = c.cookie_setting;
        // No session has a browser yet, so the purge happens here, in one call that carries both
        // settings: "both" expects the single entry {true, true}, not two entries. With both
        // settings at 0 the hook is not called.
        open(0);
        open(1);  // another session's page: no purge while one is open
        open(0);  // the same session again: session 1 still has its browser
        std::vector<std::pair<bool, bool>> got;
        for (const PurgeCall& p : purges) got.push_back({p.cache, p.cookies});
        EXPECT_EQ(got, c.expected);
        // Both have to go, or the next case's first open would not be the first web connection and
        // would purge nothing.
        CloseWebConnection(0, true);
        CloseWebConnection(1, true);
    }
}

// The engine is asked to start before anything needs it: the first purge
// (which makes the profiles) and every browser; starting once is its own
// business.
TEST_F(WebPageReports, TheEngineStartsBeforeThePurgeAndEachBrowser) {
    WebPurgeHooks hooks;
    hooks.purge = [](bool, bool) { events.push_back("purge"); };
    Web_purge_hooks() = hooks;
    Web_connection_hooks().Start_engine = [] { events.push_back("engine"); };
    Web_connection_hooks().Make_browser = [](int session, bool enhanced) {
        events.push_back("browser " + std::to_string(session));
        return make_fake(session, enhanced);
    };
    config_->WebSessionCallback1 = 1;
    open(0);
    open(2);
    // The second open asks for the engine again but purges nothing, since session 0 still has its
    // browser.
    EXPECT_EQ(events, (std::vector<std::string>{"engine", "purge", "browser 0", "engine", "browser 2"}));
}

TEST_F(WebPageReports, SessionCookiesStayAtTheProgramsEnd) {
    config_->WebSessionCookies = 1;
    open(0);
    // Set after the open and before the close, so that the close runs as it would at the program's
    // end; deleting the browser is then the one thing recorded.
    Shutting_down = 1;
    CloseWebConnection(0, true);
    EXPECT_EQ(calls, std::vector<std::string>{"deleted 0"});
}

TEST_F(WebPageReports, HooksOfThePageHost) {
    // This one call gives two records, the activity stamp and then the session's count. The
    // indicator and screen-update calls give one each, and the closed-browser command none, as it
    // goes to the main window's posted list.
    CountWebTransaction(1);
    SetWebIndicator(2, 1, true);
    SetWebIndicator(2, 0, false);
    WebScreenUpdate(3);
    PostBrowserClosedCommand(2);
    EXPECT_EQ(events, (std::vector<std::string>{"activity 3", "transaction 1", "indicator 2 secure redraw",
                                                "indicator 2 plain", "screen-update 3"}));
    ASSERT_EQ(Posted_main_window_commands.size(), 1u);
    EXPECT_EQ(Posted_main_window_commands[0].command, 40199u);
    EXPECT_EQ(Posted_main_window_commands[0].parameter, 2);
}

}  // namespace
