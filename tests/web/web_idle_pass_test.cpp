// One web idle pass and a session's activation, over recording fakes: the
// out-of-range and session-locked notices (shown, kept, shown again, closed),
// the order of the pass's steps (a page's script request, the menu refresh,
// the signal poll, the browsers' deferred work, one in-page action), and
// what activation hides, shows, closes and asks the terminal window to draw.
#include "web/browser/in_page_action_names.h"
#include "web/in_page_actions.h"
#include "web/web_connection.h"
#include "web/web_features.h"

#include "foundation/terminal_config.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace web_test;

// Deferred work it is given is done one piece a pass; a META action is
// recorded by name.
class IdleBrowser : public FakeBrowser {
public:
    using FakeBrowser::FakeBrowser;
    // Does one piece and returns true, which ends the pass with result 1; false at zero lets the
    // pass go on to the in-page action. With deferred = 1 the second call records nothing.
    bool DoDeferredWork() override {
        if (deferred == 0) return false;
        --deferred;
        record("deferred " + std::to_string(GetSessionIndex()));
        return true;
    }
    // Just the action's name and its first argument are kept, a null argument as an empty string,
    // so a signal poll at level -2 reads "meta SignalNavigate -2" whatever the other arguments
    // were.
    bool PerformMetaAction(const char* name, bool, int, int, bool, const MetaArguments& arguments) override {
        record(std::string("meta ") + name + " " + (arguments[0] ? arguments[0] : ""));
        return true;
    }
    int deferred = 0;
};

// The one popup window of the program, as the popup hooks see it.
bool popup_up = false;
bool remote_control = false;

struct Script {
    std::string name;
};
Script report{"Report"};

// Puts recording fakes into the program's global ports and hooks for one test and puts the saved
// ones back afterwards. Tests drive ProcessWebIdle or WebConnectionActivate and compare the shared
// calls list as a whole, so order is checked along with content.
class WebIdlePass : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ResetWebConnections();
        WebConnectionInitialize();
        Web_connection_hooks().Make_browser = [](int session, bool) -> CBrowser* { return new IdleBrowser(session, 0); };
        popup_up = false;
        remote_control = false;
        WebWindowHooks hooks;
        // popup_up follows show and close, so popup_shown answers for what the pass did a moment
        // earlier. A pass that closes one notice can thus find the popup gone and show another.
        hooks.show_popup = [](int index, const char16_t* text, int close_on_click) {
            record("popup " + std::to_string(index) + " " + Utf16ToUtf8(text) + " click " +
                   std::to_string(close_on_click));
            popup_up = true;
        };
        hooks.close_popup = [] {
            record("close popup");
            popup_up = false;
        };
        hooks.popup_shown = [] { return popup_up; };
        Web_window_hooks() = hooks;

        saved_host_ = Host_link();
        saved_main_ = Main_window();
        saved_terminal_ = Terminal();
        saved_screen_ = Screen();
        saved_scripts_ = Scripts();
        Host_link().SM_is_remote_control_active = [] { return remote_control; };
        Main_window().Post_terminal_message = [](unsigned message, std::uintptr_t phase) {
            record("terminal " + std::to_string(message) + " " + std::to_string(phase));
        };
        Terminal().Stamp_activity = [](std::int32_t kind) { record("activity " + std::to_string(kind)); };
        Screen().RefreshSessionMenu = [](int session) { record("session menu " + std::to_string(session)); };
        Screen().SignalMessageBeep = [] { record("message beep"); };
        // The script port is changed in a copy and bound whole, while the four ports above are
        // changed in place. Any name finds the report, so Report(a=1) in session 0 is recorded as
        // "script Report [a=1] 0".
        ScriptPort scripts = saved_scripts_;
        scripts.Find_script_by_name = [](const char*) -> const void* { return &report; };
        scripts.Script_name = [](const void* s) { return static_cast<const Script*>(s)->name; };
        scripts.Script_has_screen_activation = [](const void*) { return false; };
        scripts.Script_callable_from_outside = [](const void*) { return true; };
        scripts.Activate_script_from_web = [](const void* s, const char* arguments, int session, bool) {
            record("script " + static_cast<const Script*>(s)->name + " [" + arguments + "] " + std::to_string(session));
        };
        Bind_script_port(scripts);

        // This is the program's current configuration, not a copy, so it is reset here and again
        // in TearDown; tests may write its fields between the two.
        config_ = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config_);
        saved_network_down_ = Network_down;
        saved_diagnostics_ = Diagnostics_state;
        Network_down = 0;
        Diagnostics_state = 0;
        Current_session = 0;
    }
    void TearDown() override {
        // Browsers go while the fakes are still in place; restoring the ports first would let
        // whatever closing calls reach the saved ones.
        for (int i = 0; i < WEB_SESSIONS; ++i) CloseWebConnection(i, true);
        ResetWebConnections();
        Web_window_hooks() = {};
        Bind_host_link_port(saved_host_);
        Bind_main_window_port(saved_main_);
        Bind_terminal_port(saved_terminal_);
        Bind_screen_port(saved_screen_);
        Bind_script_port(saved_scripts_);
        ResetTerminalConfig(config_);
        Network_down = saved_network_down_;
        Diagnostics_state = saved_diagnostics_;
        Current_session = 0;
    }
    // Clears what creating the browser recorded, so a test compares its own steps alone. The cast
    // holds because the fixture's hook makes nothing but IdleBrowsers. EXPECT_TRUE does not stop a
    // failed creation from reaching the return, so two of the tests assert that the pointer is not
    // null.
    IdleBrowser* open(int session) {
        EXPECT_TRUE(CreateWebConnection(session));
        calls.clear();
        return static_cast<IdleBrowser*>(WebConnectionBrowser(session));
    }

    test_support::ScopedKelvaraHome home_;
    HostLinkPort saved_host_{};
    MainWindowPort saved_main_{};
    TerminalPort saved_terminal_{};
    ScreenPort saved_screen_{};
    ScriptPort saved_scripts_{};
    TerminalConfig* config_ = nullptr;
    std::uint32_t saved_network_down_ = 0;
    DWORD saved_diagnostics_ = 0;
};

// The signal poll of a pass that got past the out-of-range notice (no
// network extension: level -2, reported once).
const std::string SIGNAL = "meta SignalNavigate -2";

TEST_F(WebIdlePass, TheOutOfRangeAndSessionLockedNotices) {
    const std::string long_text(130, 'x');
    struct Case {
        const char* name;
        bool notice_on;               // web setting 8
        const char* configured;       // web setting 12, null: none
        bool down, remote;            // the network check's verdict, a console's remote control
        // The three together tell the situations apart: a popup with its flag set is that notice
        // still up, a flag without a popup is a notice the user closed, and a popup with neither
        // flag is some other one. Both flags with a popup stand for the out-of-range notice shown
        // over the locked one.
        bool popup, out_of_range, locked;  // before the pass: a popup up, the browser's two flags
        // The out-of-range notice ends the pass before the signal poll, so those lists lack
        // SIGNAL; the locked notice comes after the poll. In the last case the pass closes the
        // popup, polls, then finds the locked flag set but no popup up, and shows the locked
        // notice again.
        std::vector<std::string> calls;
        bool out_of_range_after, locked_after;
    } cases[] = {
        {"out of range: the notice with the default text", true, nullptr, true, false, false, false, false,
         {"popup 0 Network Out of Range click 0"}, true, false},
        {"an empty configured text is the default text", true, "", true, false, false, false, false,
         {"popup 0 Network Out of Range click 0"}, true, false},
        {"the configured text", true, "Out of reach", true, false, false, false, false,
         {"popup 0 Out of reach click 0"}, true, false},
        {"the configured text is cut at 120 characters", true, long_text.c_str(), true, false, false, false, false,
         {"popup 0 " + long_text.substr(0, 120) + " click 0"}, true, false},
        {"the notice up is kept", true, nullptr, true, false, true, true, false, {}, true, false},
        {"a notice the user closed comes back", true, nullptr, true, false, false, true, false,
         {"popup 0 Network Out of Range click 0"}, true, false},
        {"another popup gives way to the notice", true, nullptr, true, false, true, false, false,
         {"popup 0 Network Out of Range click 0"}, true, false},
        {"with the notice off the page goes on", false, nullptr, true, false, false, false, false, {SIGNAL}, false,
         false},
        {"back in range the notice goes", true, nullptr, false, false, true, true, false,
         {"close popup", SIGNAL}, false, false},
        {"remote control: the session is locked", true, nullptr, false, true, false, false, false,
         {SIGNAL, "popup 0 -- Session Locked -- click 0"}, false, true},
        {"the locked notice up is kept", true, nullptr, false, true, true, false, true, {SIGNAL}, false, true},
        {"a locked notice the user closed comes back", true, nullptr, false, true, false, false, true,
         {SIGNAL, "popup 0 -- Session Locked -- click 0"}, false, true},
        {"another popup gives way to the locked notice", true, nullptr, false, true, true, false, false,
         {SIGNAL, "popup 0 -- Session Locked -- click 0"}, false, true},
        {"remote control ended: the locked notice goes", true, nullptr, false, false, true, false, true,
         {SIGNAL, "close popup"}, false, false},
        {"out of range under remote control: the out-of-range notice over the locked one", true, nullptr, true,
         true, true, false, true, {"popup 0 Network Out of Range click 0"}, true, true},
        {"back in range under remote control: the locked notice again", true, nullptr, false, true, true, true,
         true, {"close popup", SIGNAL, "popup 0 -- Session Locked -- click 0"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a reset and a new browser because an unchanged signal level is not
        // reported again: state kept from the case before would leave SIGNAL out of the next list.
        ResetWebConnections();
        WebConnectionInitialize();
        Web_connection_hooks().Make_browser = [](int session, bool) -> CBrowser* { return new IdleBrowser(session, 0); };
        IdleBrowser* b = open(0);
        ASSERT_NE(b, nullptr);
        config_->WebConnectCheck = c.notice_on ? 1 : 0;
        // A null case resets the setting and an empty one stores an empty string; these are two
        // different states that must give the same default text.
        if (c.configured) config_->NetworkOutOfRangeText = c.configured;
        else config_->NetworkOutOfRangeText.reset();
        Network_down = c.down ? 1 : 0;
        remote_control = c.remote;
        popup_up = c.popup;
        b->SetOutOfRangePopupShown(c.out_of_range);
        b->SetLockedPopupShown(c.locked);
        EXPECT_EQ(ProcessWebIdle(), 0);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(b->IsOutOfRangePopupShown(), c.out_of_range_after);
        EXPECT_EQ(b->IsLockedPopupShown(), c.locked_after);
        CloseWebConnection(0, true);
    }
}

TEST_F(WebIdlePass, TheNoticeIsOnByDefault) {
    ASSERT_NE(open(0), nullptr);
    ASSERT_EQ(config_->WebConnectCheck, 1);
    Network_down = 1;
    ProcessWebIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"popup 0 Network Out of Range click 0"});
}

// Only the session on display gets notices; a session without a browser
// none, and its pass still does the other browsers' work.
TEST_F(WebIdlePass, NoticesAreForTheSessionOnDisplay) {
    // Session 0 is on display and has no browser, so neither the network nor the remote control
    // brings a notice. The deferred work of session 1 is still done, and the pass returns 1 for
    // it.
    IdleBrowser* other = open(1);
    other->deferred = 1;
    Network_down = 1;
    remote_control = true;
    EXPECT_EQ(ProcessWebIdle(), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"deferred 1"});
    Current_session = 1;
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 0);
    // With session 1 on display both conditions hold, but the out-of-range notice ends the pass
    // before the locked one gets its turn. The popup's index is the session's number.
    EXPECT_EQ(calls, std::vector<std::string>{"popup 1 Network Out of Range click 0"});
}

// A pass: a page's script request first, then the session's menu, the
// signal poll and the browsers' deferred work, which ends the pass while it
// lasts; one queued in-page action only in a pass without deferred work.
TEST_F(WebIdlePass, TheStepsOfAPassInOrder) {
    IdleBrowser* b = open(0);
    IdleBrowser* other = open(2);
    ASSERT_TRUE(RunWebScript(0, "Report(a=1)", nullptr, WebScriptSource::page));
    ASSERT_TRUE(RunWebScript(0, "Report(a=2)", nullptr, WebScriptSource::page));
    InPageActionQueue::Append(b, ZUM_BEEP, {});
    b->SetUiUpdatePending();
    other->deferred = 1;
    b->deferred = 1;
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 1);
    // The menu refresh brings the activity stamp with it: the next pass starts a script and has
    // neither. One piece of deferred work ends the pass, so browser 0's is done and browser 2's
    // waits.
    EXPECT_EQ(calls, (std::vector<std::string>{"script Report [a=1] 0", "activity 3", "session menu 0", SIGNAL,
                                               "deferred 0"}));
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 1);
    // No SIGNAL now, as the level is still -2, and no menu refresh, as the first pass used up the
    // pending flag. The queued beep still waits behind browser 2's deferred work.
    EXPECT_EQ(calls, (std::vector<std::string>{"script Report [a=2] 0", "deferred 2"}));
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 1) << "an in-page action ran";
    EXPECT_EQ(calls, std::vector<std::string>{"message beep"});
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 0);
    EXPECT_TRUE(calls.empty());
}

// Out of range, the page's script requests still start; its deferred work
// and in-page actions wait until the network is back.
TEST_F(WebIdlePass, OutOfRangeHoldsThePagesWorkBack) {
    IdleBrowser* b = open(0);
    ASSERT_TRUE(RunWebScript(0, "Report(a=1)", nullptr, WebScriptSource::page));
    InPageActionQueue::Append(b, ZUM_BEEP, {});
    b->deferred = 1;
    Network_down = 1;
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 0);
    // The script starts before the network check has its effect; then the notice ends the pass
    // with 0, although deferred work and the beep are still waiting.
    EXPECT_EQ(calls, (std::vector<std::string>{"script Report [a=1] 0", "popup 0 Network Out of Range click 0"}));
    calls.clear();
    Network_down = 0;
    EXPECT_EQ(ProcessWebIdle(), 1);
    // Closing the notice does not cost a pass: the same pass goes on to the poll and the deferred
    // work, which makes it return 1 and leaves the beep to the pass after.
    EXPECT_EQ(calls, (std::vector<std::string>{"close popup", SIGNAL, "deferred 0"}));
    calls.clear();
    EXPECT_EQ(ProcessWebIdle(), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"message beep"});
}

TEST_F(WebIdlePass, Activation) {
    // The three browsers stay open through the cases, so a session already hidden is asked to hide
    // again: the second case records "hide 0" and "hide 2" although the first hid both.
    open(0);
    open(1);
    open(2);
    struct Case {
        const char* name;
        int session;
        // At 2 the activated session's own page is hidden with the others, yet the terminal window
        // is still asked to draw. For session 3, which has no browser, it is not asked.
        DWORD diagnostics;
        std::vector<std::string> calls;
    } cases[] = {
        // The popup goes, the others are hidden, the page is shown and the
        // terminal window draws the indicators and buttons over it.
        {"a web session", 1, 0, {"close popup", "hide 0", "hide 2", "show 1", "terminal 9460 0"}},
        {"under the diagnostics the page stays hidden", 2, 2,
         {"close popup", "hide 0", "hide 1", "hide 2", "terminal 9460 0"}},
        {"a session without a browser", 3, 0, {"close popup", "hide 0", "hide 1", "hide 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popup_up = true;
        Diagnostics_state = c.diagnostics;
        calls.clear();
        WebConnectionActivate(c.session);
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(popup_up);
    }
}

}  // namespace
