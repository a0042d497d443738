// In-page actions: the grammar of their names, what each performs through
// the ports, and the queue (dedupe, the 51st entry, a closed browser).
#include "web/browser/in_page_action_names.h"
#include "web/in_page_actions.h"
#include "web/web_connection.h"

#include "platform/message_box.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace web_test;

// Each row checks both the returned code and the error text, so a new row covers the two together.
// A row that expects ZUM_INVALID must also find its own text, letter case included, inside the
// error message.
TEST(InPageActionNames, TheGrammarsCases) {
    struct Row {
        const char* text;
        bool strict;
        // Some expected codes are plain numbers counted from a base: ZUM_ZOOM_LEVEL_3 is 32 + 3 =
        // 35, and ZUM_SESSION_S3 is 43 + 2 = 45.
        int code;
    };
    // Letter case does not matter, and the name may end a longer path, as in FlrView_ZUM_BACK. An
    // unknown name is ZUM_NONE when it stands bare but ZUM_INVALID behind "zum:" or in strict
    // mode: ZUM_ZOOM_34 gives the first, zum:ZUM_ZOOM_34 the second. Several spellings share one
    // code, such as ZUM_FONT_LARGER and ZUM_ZOOM_LEVEL_3, both 35.
    const Row rows[] = {
        {"zum:zum_back", false, ZUM_BACK},
        {"http://127.0.0.1/a/FlrView_ZUM_BACK", false, ZUM_BACK},
        {"http://127.0.0.1/a/page.htm", false, ZUM_NONE},
        {"http://127.0.0.1/a/page.htm", true, ZUM_INVALID},
        {"zum:ZUM_NOSUCH", false, ZUM_INVALID},
        {"ZUM_PROGRAM_EXIT", false, ZUM_PROGRAM_EXIT},
        {"zum_program_exit_prompt", false, ZUM_PROGRAM_EXIT_PROMPT},
        {"ZUM_WARMBOOT_PROMPT", false, ZUM_WARMBOOT_PROMPT},
        {"http://127.0.0.2/x/ZUM_COLDBOOT", false, ZUM_COLDBOOT},
        {"ZUM_SESSION_DISCONNECT", false, ZUM_SESSION_DISCONNECT},
        {"ZUM_SESSION_PREVIOUS", false, ZUM_SESSION_PREVIOUS},
        {"ZUM_SESSION_NEXT", false, ZUM_SESSION_NEXT},
        {"ZUM_SIP_HIDE", false, ZUM_SIP_HIDE},
        {"ZUM_SIP_up", false, ZUM_SIP_SHOW},
        {"ZUM_SIP_TOGGLE", false, ZUM_SIP_TOGGLE},
        {"ZUM_SIP_X", false, ZUM_NONE},
        {"ZUM_KEYBOARD_NUMERIC", false, ZUM_KEYBOARD_NUM},
        {"ZUM_KEYBOARD_NONE", false, ZUM_KEYBOARD_NONE},
        {"ZUM_KEYBOARD_WEB", false, ZUM_KEYBOARD_WEB},
        {"ZUM_KEYBOARD_HIDE", false, ZUM_KEYBOARD_NONE},
        {"ZUM_SCANNER_RESUME", false, ZUM_SCAN_ENABLE},
        {"ZUM_SCAN_STOP", false, ZUM_SCAN_DISABLE},
        {"ZUM_SCAN_FORWARD", false, ZUM_SCAN_FORWARD_TRIGGER},
        {"ZUM_REPRINT", false, ZUM_REPRINT},
        {"ZUM_URL_FORWARD", false, ZUM_FORWARD},
        {"ZUM_STOP", false, ZUM_STOP},
        {"ZUM_URL_REFRESH", false, ZUM_REFRESH},
        {"ZUM_HOME", false, ZUM_HOME},
        {"ZUM_BACK_DISABLE", false, ZUM_BACK_DISABLE},
        {"ZUM_URL_FORWARD_ENABLE", false, ZUM_FORWARD_ENABLE},
        {"ZUM_HOME_D", false, ZUM_HOME_DISABLE},
        {"ZUM_ZOOM_LEVEL_3", false, 35},
        {"ZUM_FONT_LARGEST", false, 36},
        {"ZUM_FONT_LARGER", false, 35},
        {"ZUM_ZOOM_SMALLEST", false, 32},
        {"ZUM_ZOOM_0", false, 32},
        {"ZUM_ZOOM_34", false, ZUM_NONE},
        {"zum:ZUM_ZOOM_34", false, ZUM_INVALID},
        {"ZUM_ZOOM_PLUS", false, ZUM_ZOOM_PLUS},
        {"ZUM_ZOOM_MINUS", false, ZUM_ZOOM_MINUS},
        {"ZUM_ZOOM_MEDIUM", false, 34},
        {"ZUM_ZOOM_ENABLE", false, ZUM_ZOOM_ENABLE},
        {"ZUM_SUSPEND_PROMPT", false, ZUM_SUSPEND_PROMPT},
        {"ZUM_SUSPEND_NOW", false, ZUM_SUSPEND},
        {"ZUM_SESSION_S3", false, 45},
        {"ZUM_SESSION_S5", false, ZUM_NONE},
        {"ZUM_BEEP", false, ZUM_BEEP},
        {"ZUM_ERROR_BEEP", false, ZUM_ERROR_BEEP},
        {"", false, ZUM_NONE},
        {"zum:", false, ZUM_INVALID},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The text starts out non-empty so that the check for an empty error proves the parser
        // cleared it, not merely that it left the string alone.
        std::u16string error = u"stale";
        EXPECT_EQ(ParseInPageAction(Utf8ToUtf16(row.text), &error, row.strict), row.code);
        if (row.code == ZUM_INVALID)
            EXPECT_EQ(error, u"The link " + Utf8ToUtf16(row.text) + u" is not supported.");
        else
            EXPECT_TRUE(error.empty());
    }
    // Only the first 999 characters of a narrow text count.
    const std::string long_text = std::string(995, 'a') + "/ZUM_BACK";
    // The text has 995 + 9 = 1004 characters. Cut at 999 it ends in "/ZUM", which names no action.
    // The null error pointer shows that a caller may do without the message.
    EXPECT_EQ(ParseInPageActionNarrow(long_text.c_str(), nullptr, false), ZUM_NONE);
    // Dropping five leading letters leaves exactly 999 characters, so the whole name fits and is
    // found.
    EXPECT_EQ(ParseInPageActionNarrow(long_text.substr(5).c_str(), nullptr, false), ZUM_BACK);
}

// The fixture swaps the callbacks of the host link, main window, terminal, screen and device ports
// for ones that append a line to the shared calls list. A test then compares that list with the
// lines it expects, which checks the effects and their order at once.
class InPageActions : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ResetWebConnections();
        WebConnectionInitialize();
        Web_connection_hooks().Make_browser = [](int session, bool) -> CBrowser* { return new FakeBrowser(session, 0); };
        // The ports are copied whole before any callback is replaced, because TearDown writes
        // these copies back. A port changed before its copy is taken would keep the recorder after
        // the test.
        saved_host_ = Host_link();
        saved_main_ = Main_window();
        saved_terminal_ = Terminal();
        saved_screen_ = Screen();
        saved_devices_ = Devices();
        // The line holds the session and then the action's code, so "monitor 0 21" is ZUM_BACK
        // reported for session 0.
        Host_link().SM_send_browser_event = [](int session, DWORD code) {
            record("monitor " + std::to_string(session) + " " + std::to_string(code));
        };
        // The flag is read at each call, so a test can switch remote control on halfway through.
        Host_link().SM_is_remote_control_active = [] { return remote_control; };
        Main_window().Post_message = [](unsigned message) { record("post " + std::to_string(message)); };
        Main_window().Post_command = [](unsigned command, long parameter) {
            record("command " + std::to_string(command) + " " + std::to_string(parameter));
        };
        Main_window().Set_active_session = [](int session) {
            record("activate " + std::to_string(session));
            return true;
        };
        Terminal().RebootDeviceFromAction = [](bool ask) {
            record(std::string("reboot") + (ask ? " ask" : ""));
            return false;
        };
        Terminal().ConfirmAndSuspendDevice = [](bool ask, bool, bool) {
            record(std::string("suspend") + (ask ? " ask" : ""));
            return false;
        };
        // The key is written as four hex digits, as in "key 8300". The longest text is 8
        // characters and its terminator, well within the 16-byte buffer.
        Terminal().Process_keystroke = [](WORD key) {
            char text[16];
            std::snprintf(text, sizeof text, "key %04X", unsigned(key));
            record(text);
            return true;
        };
        Terminal().DisconnectCurrentSession = [] { record("disconnect"); };
        Screen().SignalMessageBeep = [] { record("message beep"); };
        Screen().SignalErrorBeep = [] { record("error beep"); };
        Devices().Turn_scanner_on = [](int) { record("scanner on"); };
        Devices().Turn_scanner_off = [](int) { record("scanner off"); };
        Devices().Scanner_using_disable_trigger = [](bool on) { record(on ? "trigger 1" : "trigger 0"); };
        Devices().Scanner_pause_forward_trigger = [](int sticky) {
            record(sticky ? "pause forward sticky" : "pause forward");
            return true;
        };
        // No real box opens: the handler records caption and text and returns the current answer,
        // which a test may change between two actions.
        SetMessageBoxHandler([](const PlatformMessageBox& box) {
            record("box " + Utf16ToUtf8(box.caption) + ": " + Utf16ToUtf8(box.text));
            return answer;
        });
        // Sessions 0 and 1 get a profile index and the others get -1. That split is what lets the
        // tests activate the first two sessions and get the "Not Available" box for the third.
        for (int i = 0; i < TELNET_SESSIONS; ++i) {
            saved_sessions_[i] = Telnet_sessions[i];
            records_[i] = TelnetSession{};
            records_[i].profile_index = i < 2 ? i : -1;
            Telnet_sessions[i] = &records_[i];
        }
        // Session 0 is the one on display in these tests, and the expected keyboard lines depend
        // on it. The flag and the answer are static, so they are set again here lest one test's
        // values reach the next.
        Current_session = 0;
        remote_control = false;
        answer = IDOK;
    }
    void TearDown() override {
        // Browsers are closed first, while the recording ports and the fixture's session records
        // are still in place.
        for (int i = 0; i < WEB_SESSIONS; ++i) CloseWebConnection(i, true);
        ResetWebConnections();
        SetMessageBoxHandler({});
        Host_link() = saved_host_;
        Main_window() = saved_main_;
        Terminal() = saved_terminal_;
        Screen() = saved_screen_;
        Devices() = saved_devices_;
        // The global table must stop pointing into records_, which is destroyed together with the
        // fixture.
        for (int i = 0; i < TELNET_SESSIONS; ++i) Telnet_sessions[i] = saved_sessions_[i];
        Current_session = 0;
    }
    // Opens a browser for the session and empties the list, so whatever creation recorded does not
    // count in the test. The cast holds because the hook set in SetUp makes nothing but
    // FakeBrowser objects. Calls recorded before open are lost, so check them first.
    FakeBrowser* open(int session) {
        EXPECT_TRUE(CreateWebConnection(session));
        calls.clear();
        return static_cast<FakeBrowser*>(WebConnectionBrowser(session));
    }

    // Static, so that the callbacks can read it without capturing the fixture.
    static inline bool remote_control = false;
    static inline int answer = IDOK;
    test_support::ScopedKelvaraHome home_;
    HostLinkPort saved_host_{};
    MainWindowPort saved_main_{};
    TerminalPort saved_terminal_{};
    ScreenPort saved_screen_{};
    DevicePort saved_devices_{};
    TelnetSession records_[TELNET_SESSIONS];
    TelnetSession* saved_sessions_[TELNET_SESSIONS] = {};
};

TEST_F(InPageActions, EachActionReachesItsPort) {
    FakeBrowser* b = open(0);
    struct Row {
        int code;
        std::vector<std::string> expected;
    };
    // Every row begins with the monitor line, since the console is told before the action is
    // carried out. ZUM_SIP_HIDE expects that line alone.
    const Row rows[] = {
        {ZUM_PROGRAM_EXIT, {"monitor 0 2", "post 2023"}},
        {ZUM_COLDBOOT, {"monitor 0 6", "reboot"}},
        {ZUM_WARMBOOT_PROMPT, {"monitor 0 5", "reboot ask"}},
        {ZUM_SESSION_DISCONNECT, {"monitor 0 8", "disconnect"}},
        {ZUM_SESSION_NEXT, {"monitor 0 11", "key 8300"}},
        {ZUM_SIP_SHOW, {"monitor 0 12", "command 40136 1"}},
        {ZUM_SIP_HIDE, {"monitor 0 13"}},
        {ZUM_KEYBOARD_NUM, {"monitor 0 16", "command 40157 2"}},
        {ZUM_KEYBOARD_WEB, {"monitor 0 15", "command 40136 2"}},
        {ZUM_SCAN_ENABLE, {"monitor 0 18", "scanner on", "trigger 1"}},
        {ZUM_SCAN_DISABLE, {"monitor 0 19", "scanner off", "trigger 0"}},
        {ZUM_SCAN_FORWARD_TRIGGER, {"monitor 0 47", "pause forward"}},
        {ZUM_BACK, {"monitor 0 21", "back"}},
        {ZUM_ZOOM_0 + 3, {"monitor 0 35", "zoom 3"}},
        {ZUM_SUSPEND_PROMPT, {"monitor 0 42", "suspend ask"}},
        {ZUM_SESSION_S1, {"monitor 0 43", "activate 0"}},
        {ZUM_SESSION_S1 + 1, {"monitor 0 44", "activate 1"}},
        {ZUM_SESSION_S1 + 2, {"monitor 0 45", "box ZUM Error: Session 3 Is Not Available!"}},
        {ZUM_BEEP, {"monitor 0 48", "message beep"}},
        {ZUM_ERROR_BEEP, {"monitor 0 49", "error beep"}},
        {ZUM_INVALID, {"monitor 0 1", "box ZUM Error: The link zum:X is not supported."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(InPageActionName(row.code));
        // Cleared for each row, because the expected list must match exactly and not just at its
        // end.
        calls.clear();
        PerformInPageAction(b, row.code, row.code == ZUM_INVALID ? u"The link zum:X is not supported." : u"");
        EXPECT_EQ(calls, row.expected);
    }
    // The zoom asks the browser one level up; the browser decides.
    b->zoom = 4;
    // Level 4 is the largest the names can ask for (36 - 32), yet the request for 5 is still
    // passed on.
    calls.clear();
    PerformInPageAction(b, ZUM_ZOOM_PLUS, {});
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 0 39", "zoom 5"}));
    // The exit asks first; No leaves the program running.
    answer = IDNO;
    // With IDNO the list ends at the question: the "post 2023" of a plain exit must not follow.
    calls.clear();
    PerformInPageAction(b, ZUM_PROGRAM_EXIT_PROMPT, {});
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "monitor 0 3", "box Confirm Exit: Are you sure you want to exit the application?"}));
    // Under remote control no "ZUM Error" box.
    remote_control = true;
    // The monitor line is still expected; the box alone is held back.
    calls.clear();
    PerformInPageAction(b, ZUM_INVALID, u"The link zum:X is not supported.");
    EXPECT_EQ(calls, std::vector<std::string>{"monitor 0 1"});
}

TEST_F(InPageActions, BrowserActionsNeedABrowser) {
    // Back and zoom without a browser leave no line at all, as the later comparison with a single
    // beep shows.
    PerformInPageAction(nullptr, ZUM_BACK, {});
    PerformInPageAction(nullptr, ZUM_ZOOM_PLUS, {});
    // Others run for the current session, with nothing told to the console.
    PerformInPageAction(nullptr, ZUM_BEEP, {});
    EXPECT_EQ(calls, std::vector<std::string>{"message beep"});
    // Keyboards only for the session on display.
    FakeBrowser* other = open(1);
    // Session 1 has a browser but session 0 is on display, so the console hears of the action and
    // no keyboard command is posted.
    PerformInPageAction(other, ZUM_KEYBOARD_NUM, {});
    EXPECT_EQ(calls, std::vector<std::string>{"monitor 1 16"});
}

TEST_F(InPageActions, TheQueueRunsOneAPassInOrder) {
    FakeBrowser* b = open(0);
    InPageActionQueue::Append(b, ZUM_BACK, {});
    InPageActionQueue::Append(b, ZUM_BACK, {});  // the same again: one entry
    InPageActionQueue::Append(b, ZUM_FORWARD, {});
    // Back is queued again here because Forward now stands between the two. Only the immediate
    // repeat above was folded, which leaves three entries.
    InPageActionQueue::Append(b, ZUM_BACK, {});
    EXPECT_EQ(InPageActionQueue::Count(), 3u);
    ProcessWebIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 0 21", "back"}));
    ProcessWebIdle();
    ProcessWebIdle();
    // An empty queue makes RunNext return false, which is what ends the draining loops in the
    // tests below.
    EXPECT_FALSE(InPageActionQueue::RunNext());
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 0 21", "back", "monitor 0 24", "forward", "monitor 0 21", "back"}));
}

TEST_F(InPageActions, TheFiftyFirstEntryIsDropped) {
    FakeBrowser* b = open(0);
    // The two beeps alternate so that no entry repeats the one before it; equal neighbours would
    // be folded and the limit never reached. Even values of i queue the error beep, odd ones the
    // plain beep.
    for (int i = 0; i < 51; ++i) InPageActionQueue::Append(b, i % 2 ? ZUM_BEEP : ZUM_ERROR_BEEP, {});
    EXPECT_EQ(InPageActionQueue::Count(), 50u);
    int taken = 0;
    while (InPageActionQueue::RunNext()) ++taken;
    EXPECT_EQ(taken, 50);
    // The last one performed is the 50th (a beep), not the 51st (an error beep).
    EXPECT_EQ(calls.back(), "message beep");
}

// A load that sets the scanner itself overtakes the scanner requests its
// page still has queued (a page's "Disable" must not land on the next page);
// its other actions and other browsers' requests stay, in order.
TEST_F(InPageActions, ALoadOvertakesOnlyItsOwnQueuedScannerRequests) {
    FakeBrowser* b = open(0);
    FakeBrowser* other = open(1);
    InPageActionQueue::Append(b, ZUM_SCAN_DISABLE, {});
    InPageActionQueue::Append(other, ZUM_SCAN_ENABLE, {});
    InPageActionQueue::Append(b, ZUM_BEEP, {});
    InPageActionQueue::Append(b, ZUM_SCAN_FORWARD_TRIGGER, {});
    InPageActionQueue::Append(b, ZUM_SCAN_ENABLE, {});
    // Three of this browser's entries go: disable, forward trigger and enable. Its beep and the
    // other browser's enable remain.
    InPageActionQueue::ForgetScannerActions(b);
    calls.clear();
    while (InPageActionQueue::RunNext()) {
    }
    // The other browser's request shows up as its monitor line without "scanner on", as session 1
    // is not the one on display.
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 1 18", "monitor 0 48", "message beep"}));
}

TEST_F(InPageActions, AClosedBrowsersEntriesAreDiscarded) {
    FakeBrowser* b = open(1);
    FakeBrowser* other = open(0);
    InPageActionQueue::Append(b, ZUM_BACK, {});
    InPageActionQueue::Append(other, ZUM_BEEP, {});
    InPageActionQueue::Append(b, ZUM_PROGRAM_EXIT, {});
    // Closing drops both entries of session 1, though another browser's entry lies between them.
    // From here on b must not be used.
    CloseWebConnection(1, true);
    calls.clear();
    // A browser made again (perhaps at the same address) runs none of them.
    open(1);
    while (InPageActionQueue::RunNext()) {
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 0 48", "message beep"}));
    // One that is no longer in the table when its turn comes is passed over.
    FakeBrowser stray(2, 0);
    // This browser was never entered in the connection table. RunNext still returns true, since it
    // took an entry off the queue, but nothing is performed and the list stays at two lines.
    InPageActionQueue::Append(&stray, ZUM_BACK, {});
    EXPECT_TRUE(InPageActionQueue::RunNext());
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(InPageActions, ActionStringsQueueForTheSessionsBrowser) {
    // Both refusals leave no trace: the list compared below holds the beep alone.
    EXPECT_FALSE(WebConnectionPerformAction(0, u"not an action"));
    EXPECT_FALSE(WebConnectionPerformAction(0, u"zum:ZUM_NOSUCH"));
    // Without a browser at once.
    EXPECT_TRUE(WebConnectionPerformAction(0, u"ZUM_BEEP"));
    EXPECT_EQ(calls, std::vector<std::string>{"message beep"});
    FakeBrowser* b = open(0);
    EXPECT_TRUE(WebConnectionPerformAction(0, u"ZUM_SCAN_DISABLE"));
    // The browser's scanner mode changes as soon as the string is accepted, while the action
    // itself waits in the queue. Hence one entry is counted and no port has been called yet.
    EXPECT_EQ(b->GetScannerMode(), BROWSER_SCANNER_DISABLED);
    EXPECT_EQ(InPageActionQueue::Count(), 1u);
    EXPECT_EQ(calls, std::vector<std::string>{});
}

}  // namespace
