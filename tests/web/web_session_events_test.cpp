// The device events a session's page receives as META actions (resume and
// power changes, from a fake power supply) and the web items of the
// network log, over a recording browser and a recording log.
#include "web/web_connection.h"
#include "web/web_features.h"
#include "web/web_ports.h"

#include "platform/power_supply.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"
#include "session/web_port.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace web_test;

// Turns each META action into one text line for the shared calls list, so a test can compare
// names, ranges, arguments and their order as plain strings. Returning true reports every action
// as done.
class MetaBrowser : public FakeBrowser {
public:
    using FakeBrowser::FakeBrowser;
    bool PerformMetaAction(const char* name, bool all_frames, int least, int most, bool report,
                           const MetaArguments& arguments) override {
        std::string line = std::string("meta ") + name + " all " + std::to_string(all_frames) + " " +
                           std::to_string(least) + "-" + std::to_string(most) + " report " + std::to_string(report);
        // Reads exactly `most` entries, so the sender must supply an array at least that long.
        // With a maximum of 0, as for PowerOn, the array isn't touched; a null entry is written as
        // "null" because appending a null char pointer to a string is undefined.
        for (int i = 0; i < most; ++i) line += std::string(" ") + (arguments[i] ? arguments[i] : "null");
        record(line);
        return true;
    }
};

class WebSessionEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ResetWebConnections();
        calls.clear();
        // From here on CreateWebConnection gives each session a MetaBrowser, which is how the
        // tests see actions without a real browser. The lambda captures nothing and needs only the
        // session number.
        Web_connection_hooks().Make_browser = [](int session, bool) -> CBrowser* { return new MetaBrowser(session, 0); };
        WebConnectionInitialize();
    }
    void TearDown() override {
        RestoreBrowserRegistry();
        ResetWebConnections();
    }
};

TEST_F(WebSessionEvents, PowerEventsReachTheSessionsPage) {
    ScopedFakePowerSupply supply;
    // The 17 set here must come out as the second of the four BatteryNavigate arguments, "0 17 3
    // 255".
    supply.fake.power = PowerSupplyStatus{POWER_STATE_BATTERY_LOW, 17, 0};
    // Without a browser nothing happens.
    WebConnectionPowerOn(1);
    WebConnectionBatteryNavigate(1);
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(CreateWebConnection(1));
    // Drops whatever creating the connection recorded, so the comparison below holds the three
    // events and nothing else.
    calls.clear();
    WebConnectionPowerOn(1);
    WebConnectionBatteryNavigate(1);
    supply.fake.power = PowerSupplyStatus{};  // nothing known
    WebConnectionBatteryNavigate(1);
    // The line reads: frames flag, least and most argument count, report flag, then the arguments.
    // A default status isn't skipped: it still sends four arguments, here 255 255 5 255, so the
    // page can tell an unknown state from a missing event.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "meta PowerOn all 0 0-0 report 0",
                         "meta BatteryNavigate all 0 4-4 report 0 0 17 3 255",
                         "meta BatteryNavigate all 0 4-4 report 0 255 255 5 255",
                     }));
}

TEST_F(WebSessionEvents, ThroughTheWebPort) {
    const WebPort saved = Web();
    Bind_web_ports();
    ASSERT_TRUE(CreateWebConnection(0));
    calls.clear();
    Web().WebConnectionPowerOn(0);
    // The port goes back before the size is checked, because a failing ASSERT leaves the test at
    // once and would skip anything after it.
    Bind_web_port(saved);
    // Must stop the test when the list is empty, since calls[0] below would then read past its
    // end.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "meta PowerOn all 0 0-0 report 0");
}

// Stands at namespace scope because the port's lambda has no captures and can still reach it here.
// It outlives a single test, so the test clears it before posting.
std::vector<std::string> terminal_posts;

// The buttons update goes to the terminal window with its phase; the port
// names the page's document window, the parent of the buttons over it.
TEST_F(WebSessionEvents, ButtonsUpdateToTheTerminalWindow) {
    const MainWindowPort saved_main = Main_window();
    const WebPort saved_web = Web();
    // Writes straight into the live port that Main_window() refers to; the copy in saved_main is
    // what brings the real entry back at the end.
    Main_window().Post_terminal_message = [](unsigned message, std::uintptr_t wparam) {
        terminal_posts.push_back(std::to_string(message) + " " + std::to_string(wparam));
    };
    terminal_posts.clear();
    PostButtonsUpdate(1);
    PostButtonsUpdate(0);
    // Both posts carry message 9460, and the phase travels unchanged as the wparam, 1 and then 0.
    EXPECT_EQ(terminal_posts, (std::vector<std::string>{"9460 1", "9460 0"}));

    Bind_web_ports();
    // Asking for a session that has no browser yet answers 0 rather than failing; once session 2
    // has one, the fake browser's window 0x2002 comes back.
    EXPECT_EQ(Web().WebConnectionGetBrowserWindow(2), 0u);
    ASSERT_TRUE(CreateWebConnection(2));
    EXPECT_EQ(Web().WebConnectionGetBrowserWindow(2), 0x2002u);
    Bind_web_port(saved_web);
    Bind_main_window_port(saved_main);
}

std::vector<std::string> log_lines;
bool log_enabled = false;

TEST(WebItemLog, Entries) {
    const HostLinkPort saved = Host_link();
    // Changes go into a copy, so `saved` keeps the original entries and the functions not replaced
    // here still work as before.
    HostLinkPort p = saved;
    p.Netlog_is_enabled = [] { return log_enabled; };
    p.Netlog_write = [](const char* text, bool stamp) {
        log_lines.push_back(std::string(stamp ? "[stamp] " : "") + text);
        return 0;
    };
    // The length has to be used, because the body is three bytes without a terminating zero.
    p.Netlog_hex_dump = [](const void* data, int length, bool) {
        log_lines.push_back("dump " + std::string(static_cast<const char*>(data), length));
    };
    Bind_host_link_port(p);
    const BYTE body[] = {'<', 'p', '>'};

    // With the log off, neither the text entry nor the dump may be written, which is why one empty
    // list checks both.
    log_enabled = false;
    LogWebItem(0, "http://h/a.htm", "text/html", body, 3, true);
    EXPECT_TRUE(log_lines.empty());

    log_enabled = true;
    LogWebItem(0, "http://h/a.htm", "text/html", body, 3, true);
    // Differs from the item before in three ways. Session 2 is printed as "Session 3", one above
    // its index; the empty type leaves out the Content Type line; and the false flag replaces the
    // dump with the note that the item is already recorded.
    LogWebItem(2, "http://h/b.gif", "", body, 3, false);
    Bind_host_link_port(saved);
    EXPECT_EQ(log_lines, (std::vector<std::string>{
                             "[stamp] Session 1 - Web Item\r\n    URL: http://h/a.htm\r\n    Content Type: text/html\r\n"
                             "    Length: 3 Byte(s)\r\n",
                             "dump <p>",
                             "[stamp] Session 3 - Web Item\r\n    URL: http://h/b.gif\r\n    Length: 3 Byte(s)\r\n"
                             "    Item already recorded in the log file.\r\n",
                         }));
}

std::vector<std::string> button_calls;
// Read by the port's lambda at the moment of the call, so each case can switch it without binding
// the port again.
bool remote_control = false;

TEST_F(WebSessionEvents, ButtonCommands) {
    const ScreenPort saved_screen = Screen();
    const HostLinkPort saved_link = Host_link();
    const TerminalPort saved_terminal = Terminal();
    ScreenPort screen = saved_screen;
    // Button 43005 has a callback; 43006 exists without one (answers false).
    screen.Screen_button_callback = [](int id, bool call) {
        // Asked with `call` false, 43005 answers true but records nothing. That lets the table
        // tell a button that exists but was held back from one whose callback ran.
        if (id != 43005) return false;
        if (call) button_calls.push_back("callback " + std::to_string(id));
        return true;
    };
    Bind_screen_port(screen);
    HostLinkPort link = saved_link;
    link.SM_is_remote_control_active = [] { return remote_control; };
    Bind_host_link_port(link);
    TerminalPort terminal = saved_terminal;
    // Expected in every row, also where the command is refused or held back: the activity stamp
    // doesn't depend on the outcome, and it comes before the callback.
    terminal.Stamp_activity = [](int kind) { button_calls.push_back("activity " + std::to_string(kind)); };
    Bind_terminal_port(terminal);
    ASSERT_TRUE(CreateWebConnection(0));

    // `result` and `calls` are separate because they can disagree: with remote control active,
    // 43005 from source 0 returns true yet runs no callback, while the same command from source -1
    // runs it.
    struct Case {
        int command, source;
        bool remote, result;
        std::vector<std::string> calls;
    } cases[] = {
        {43005, 0, false, true, {"activity 3", "callback 43005"}},
        {43006, 0, false, false, {"activity 3"}},
        {42999, 0, false, false, {"activity 3"}},
        {44000, 0, false, false, {"activity 3"}},
        // A console with remote control holds the user's buttons back, not its own.
        {43005, 0, true, true, {"activity 3"}},
        {43005, -1, true, true, {"activity 3", "callback 43005"}},
    };
    for (const Case& c : cases) {
        button_calls.clear();
        remote_control = c.remote;
        EXPECT_EQ(RunWebButtonCommand(0, c.command, c.source), c.result) << c.command;
        EXPECT_EQ(button_calls, c.calls) << c.command << " source " << c.source;
    }
    // The three ports are shared by the whole test program, so all are put back for the tests that
    // follow.
    Bind_screen_port(saved_screen);
    Bind_host_link_port(saved_link);
    Bind_terminal_port(saved_terminal);
}

}  // namespace
