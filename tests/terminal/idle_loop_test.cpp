// The core idle loop, one pass at a time with a fake clock: the order of a
// pass, repaint guards, connections, keep-alive, the network check, the
// per-second session timers, full-screen modes and nested passes.

#include "core_test_support.h"

#include "foundation/message_catalogue.h"
#include "platform/files.h"

#include "platform/deadlines.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/script_port.h"
#include "session/web_port.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using core_test::calls;
using core_test::record;

// The TCP library's host-data-received flag of each session.
bool data_received[SESSION_TABLE_SIZE];

// Swaps the services an idle pass calls for recorders, so that one pass leaves a list of strings
// such as "key 1 1200" in calls. The tests set globals, configuration and the fake clock, run a
// pass and compare that list. A recorder's text is part of the expectation: change its format and
// the literals in the tests must follow.
class IdleLoopTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions();
        CoreServices& core = Core();
        core.Display_screen = [](bool full) { record("display %d", full); };
        core.RepaintScreen = [] { record("repaint"); };
        Host_link().Tcp_poll_continuation = [](int i) { record("continuation %d", i); };
        // The array is a file-level global and would carry a true from one test into the next,
        // where it would hold off an initialisation time-out.
        for (bool& received : data_received) received = false;
        Host_link().Tcp_has_received_data = [](int i) { return data_received[i]; };
        Host_link().Poll_host_connections = [] { record("poll"); };
        Emulation_port(EMULATION_5250).Process_typeahead = [] { record("typeahead"); };
        core.Idle_reformat_cursor_check = [] { record("reformat check"); };
        Devices().PrinterIdleTick = [] { record("printer tick"); };
        Devices().TCPPrinterStep = [] { record("tcp printer"); };
        Host_link().StatsPoll = [] { record("stats"); };
        Scripts().Run_scripts = [](int flag) { record("scripts %d", flag); };
        Web().ProcessWebIdle = [] { record("web"); };
        core.NotifyVoiceOfScreen = [](bool cursor_only) { record("voice %d", cursor_only); };
        core.CheckActivityTimeouts = [](int reset) { record("timeouts %d", reset); };
        core.Handle_session_key = [](int i, WORD key) { record("key %d %04X", i, key); };
        // The fake also puts the session's state back to 0. Without that, the session would still
        // look connected and the next pass would find it timed out again.
        Host_link().Close_telnet_session = [](int i, int u, int n) {
            record("close %d %d %d", i, u, n);
            Get_telnet_session(i)->state = 0;
        };
        Host_link().Tcp_send_timing_mark = [](int i) { record("timing mark %d", i); };
        Host_link().Connect_telnet_session = [](int i) { record("connect %d", i); };
        Devices().Com_port_poll = [] {
            record("com poll");
            return 0;
        };
        Host_link().Netlog_write = [](const char* text, bool stamp) {
            record("netlog %d %s", stamp, text);
            return 1;
        };
        core.Send_test_strings = [](int i) { record("test strings %d", i); };
        // Nothing is connected: no start-up profile for any session.
        for (int i = 0; i < SESSION_TABLE_SIZE; ++i) Get_telnet_session(i)->auto_connect_pending = 0;
    }

    // One pass; the calls it made, without those of the steps every pass runs.
    std::vector<std::string> pass_calls(bool all = false) {
        // Clearing here limits the result to this one pass. A test that sums several passes has to
        // collect the returned lists itself.
        calls.clear();
        Process_idle_routines();
        if (all) return calls;
        // The comparison is on the whole string, arguments included. "voice 1" is dropped, but a
        // "voice 0" would stay in the result and fail a test that expects an empty list. "poll" is
        // dropped too, so a test about polling has to look at the unfiltered calls.
        static const char* const routine[] = {"typeahead", "reformat check", "printer tick", "stats",  "scripts 0",
                                              "web",       "voice 1",        "timeouts 0",   "poll"};
        std::vector<std::string> rest;
        for (const std::string& call : calls) {
            if (std::find(std::begin(routine), std::end(routine), call) == std::end(routine)) rest.push_back(call);
        }
        return rest;
    }

    // The cast comes before the multiplication, so the milliseconds are computed in 64 bits.
    void advance_seconds(int seconds) { clock_.clock.Advance(static_cast<std::uint64_t>(seconds) * 1000); }

    // A connected session with an emulation started now.
    void start_connected_session(int index, int interval, WORD code) {
        Session_table[index]->emulation_type = EMULATION_VTHP;
        // The interval counts from this moment: with an interval of 30 the key falls due 30
        // seconds after this call.
        Session_table[index]->auto_key_time = GetEpochSeconds();
        Session_table[index]->auto_key_interval = interval;
        Session_table[index]->auto_key_code = code;
        connect(index, GetEpochSeconds());
        // Marks the host as having spoken, which keeps the initialisation time-out away from a
        // session that is only meant to exercise other timers.
        data_received[index] = true;
    }
};

// The one test that compares the unfiltered list, and so pins the position of the routine steps as
// well as the optional ones.
TEST_F(IdleLoopTest, APassRunsItsStepsInOrder) {
    // The four settings switch on the steps that depend on a condition: the redisplay with its
    // repaint, the TCP printer step and the serial port poll. With them off, those calls are
    // absent from a pass.
    Redisplay_needed = 1;
    Terminal_display_active = 1;
    pConfig->PrinterConnection = 1;
    Serial_input_enabled = true;
    // The continuation sits between the display and the repaint, so the rest of a host data stream
    // is taken in before anything is painted.
    EXPECT_EQ((std::vector<std::string>{"display 0", "continuation 0", "repaint", "poll", "typeahead",
                                        "reformat check", "com poll", "printer tick", "tcp printer", "stats",
                                        "scripts 0", "web", "voice 1", "timeouts 0"}),
              pass_calls(true));
    EXPECT_EQ(0, Redisplay_needed);
    EXPECT_EQ(0, Idle_depth);
    // The depth is 1 while a pass runs and back at 0 after it; the deepest value keeps the mark.
    EXPECT_EQ(1, Idle_depth_deepest);
}

TEST_F(IdleLoopTest, RepaintWaitsForItsGuards) {
    // The first row is the control with the way clear. The other three differ from it in a single
    // guard, so a failing row names the guard that broke.
    const struct {
        const char* name;
        BYTE display_active;
        BYTE displaying_message;
        BYTE handling_tcp_data;
        bool repainted;
    } cases[] = {
        {"screen free", 1, 0, 0, true},
        {"message screen up", 1, 1, 0, false},
        {"receiving host data", 1, 0, 1, false},
        {"full-screen mode draws", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Redisplay_needed = 1;
        Terminal_display_active = c.display_active;
        Displaying_message = c.displaying_message;
        Handling_tcp_data = c.handling_tcp_data;
        const std::vector<std::string> done = pass_calls();
        EXPECT_EQ(c.repainted, std::find(done.begin(), done.end(), "repaint") != done.end());
        EXPECT_EQ(c.repainted, std::find(done.begin(), done.end(), "display 0") != done.end());
        // The flag must survive a pass that was not allowed to paint. If it were cleared, the
        // screen would stay stale until something else asked for a redisplay.
        EXPECT_EQ(c.repainted ? 0 : 1, Redisplay_needed) << "a held repaint is kept for later";
    }
}

TEST_F(IdleLoopTest, NoRepaintWhileAMessageIsDisplayedThenOneAfterIt) {
    Redisplay_needed = 1;
    Terminal_display_active = 1;
    Displaying_message = 1;
    // Five passes in a row show that waiting does not wear the request out; the one flag then
    // yields one repaint, and the pass after that has nothing left to do.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pass_calls().empty());
    Displaying_message = 0;
    EXPECT_EQ((std::vector<std::string>{"display 0", "continuation 0", "repaint"}), pass_calls());
    EXPECT_TRUE(pass_calls().empty());
}

TEST_F(IdleLoopTest, RepaintWaitsForTheRestOfTheDataStream) {
    // Setting the flag from inside the continuation stands for new screen data arriving in
    // mid-pass. The pass then leaves out its repaint and the flag stays 1 for a later pass. This
    // replacement records nothing, which is why "continuation 0" is not in the expected list.
    Host_link().Tcp_poll_continuation = [](int) { Redisplay_needed = 1; };  // more of the screen arrived
    Redisplay_needed = 1;
    Terminal_display_active = 1;
    EXPECT_EQ(std::vector<std::string>{"display 0"}, pass_calls());
    EXPECT_EQ(1, Redisplay_needed);
}

TEST_F(IdleLoopTest, AutomaticKeyEveryIntervalButNotWhileInputIsQueued) {
    start_connected_session(1, 30, 0x1200);
    std::vector<int> sent_at;
    for (int second = 1; second <= 120; ++second) {
        advance_seconds(1);
        // The key due at 90 finds input in the queue and is held back. A key sent by the timer at
        // that point would mix with what the user has typed ahead.
        if (second == 85) Append_key('x', INPUT_KEY, 0);  // waits until taken at 95
        // The queue is emptied before the pass of the same second runs, so that pass already sends
        // the held key.
        if (second == 95) Take_next_key();
        for (const std::string& call : pass_calls()) {
            if (call == "key 1 1200") sent_at.push_back(second);
        }
        // A second pass within the same second is not a per-second pass.
        EXPECT_TRUE(pass_calls().empty());
    }
    // The third key goes out at 95 rather than 90, and the interval restarts from the real sending
    // time: the next one would be due at 125, past the end of the loop at 120.
    EXPECT_EQ((std::vector<int>{30, 60, 95}), sent_at);
}

TEST_F(IdleLoopTest, AutomaticKeyNeedsAConnectionAnIntervalAndACode) {
    // Each row spoils one of the conditions. State 3 is a connected session, and 100 seconds is
    // far beyond the interval of 10, so only the spoiled condition can hold the key back.
    const struct {
        const char* name;
        int interval;
        WORD code;
        int state;
    } cases[] = {{"interval 0", 0, 0x1200, 3}, {"negative interval", -5, 0x1200, 3},
                 {"no code", 10, 0, 3},        {"not connected", 10, 0x1200, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_connected_session(0, c.interval, c.code);
        // Has to follow the helper, which connects the session and would overwrite the state.
        Get_telnet_session(0)->state = c.state;
        advance_seconds(100);
        EXPECT_TRUE(pass_calls().empty());
    }
}

// A session's host as the status texts name it.
void name_host(int index, const char* name, const char* address, WORD port) {
    // The status text is built from these three fields as "name (address:port)". The bounded
    // copies cut an overlong name to its field and still end it with a zero.
    TelnetSession* session = Get_telnet_session(index);
    std::snprintf(session->display_name, sizeof session->display_name, "%s", name);
    std::snprintf(session->host_address, sizeof session->host_address, "%s", address);
    session->port = port;
}

TEST_F(IdleLoopTest, InitialisationTimeOutClosesTheSessionWithItsText) {
    pConfig->SessionInitTimeout = 20;
    name_host(2, "Quiet", "10.0.0.7", 2323);
    connect(2, GetEpochSeconds());
    // The limit is reached at exactly 20 seconds: nothing at 19, closed at 20. No host data is
    // flagged for session 2, which is what makes it a candidate.
    advance_seconds(19);
    EXPECT_TRUE(pass_calls().empty());
    advance_seconds(1);
    EXPECT_EQ(std::vector<std::string>{"close 2 0 0"}, pass_calls());
    // The screen says which host kept silent, and for how long.
    EXPECT_STREQ("Session initialization failure\nQuiet (10.0.0.7:2323) accepted the connection\n"
                 "but has sent nothing in 20 seconds.",
                 Get_telnet_session(2)->status_text);
    // A closed session is not timed any more, however long it stays closed.
    advance_seconds(30);
    EXPECT_TRUE(pass_calls().empty());
}

// A connected host that leaves what was sent to it unanswered gets a timing
// mark after the session time-out, which any live Telnet host answers; one
// that answers nothing is closed at twice the time-out with why.
TEST_F(IdleLoopTest, AHostThatStopsAnsweringIsProbedThenClosedWithWhy) {
    ASSERT_EQ(0, LoadMessageFileFromPath(JoinPath(GetExecutableFolder(), "emulate.msg")));
    const struct {
        const char* name;
        bool answers_probe;
        bool keep_alive_on;
        std::vector<std::string> after_probe;  // the calls of the pass at the time-out
    } cases[] = {
        {"silent host", false, true, {"close 1 0 0"}},
        {"host answers the timing mark", true, true, {}},
        {"keep-alive probes off", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->SessionInitTimeout = 5;  // the silence allowed is 10 s
        // A flag of 0 turns the probing off for this session alone. With no probe sent, silence
        // proves nothing, so such a session is not closed either. The flag is set back to 1 after
        // the loop.
        Session_flush_flags[1] = c.keep_alive_on ? 1 : 0;
        start_connected_session(1, 0, 0);
        name_host(1, "Payroll", "10.0.0.5", 23);
        TelnetSession* session = Get_telnet_session(1);
        std::strcpy(session->status_text, "Connected to Payroll.");
        advance_seconds(1);
        EXPECT_TRUE(pass_calls().empty());
        // Output and our answers to it are not a wait.
        session->bytes_received += 100;
        // Both counters move between the same two passes. Received bytes in that span mean the
        // host is alive, so the six sent bytes start no wait.
        session->bytes_sent += 6;
        advance_seconds(1);
        EXPECT_TRUE(pass_calls().empty());
        // A key goes out and nothing comes back.
        session->bytes_sent += 1;
        advance_seconds(1);
        EXPECT_TRUE(pass_calls().empty());
        // The pacing comes back for the timing mark.
        if (c.keep_alive_on) EXPECT_EQ(5000, Idle_loop_ms_to_next_timer());
        advance_seconds(4);
        EXPECT_TRUE(pass_calls().empty());
        advance_seconds(1);
        EXPECT_EQ(c.keep_alive_on ? std::vector<std::string>{"timing mark 1"} : std::vector<std::string>{},
                  pass_calls());
        // Any received bytes end the wait, here three standing for the answer to the mark. The
        // pass five seconds later then has no reason to close.
        if (c.answers_probe) session->bytes_received += 3;
        advance_seconds(4);
        EXPECT_TRUE(pass_calls().empty());
        advance_seconds(1);
        EXPECT_EQ(c.after_probe, pass_calls());
        if (!c.after_probe.empty()) {
            EXPECT_STREQ("Connection to Payroll (10.0.0.5:23) was lost.\nThe host has not answered for 10 seconds.",
                         session->status_text);
            // The lost session is marked for reconnection. Automatic connection is off in this
            // test, so the mark alone causes no Enter key in the passes that follow.
            EXPECT_EQ(1, session->auto_connect_pending);
        } else {
            EXPECT_STREQ("Connected to Payroll.", session->status_text);
        }
        // Disconnects by hand and lets one pass see it, so that the next case starts from a
        // session the loop has seen closed.
        session->state = 0;
        advance_seconds(1);
        pass_calls();
    }
    Session_flush_flags[1] = 1;
    FreeMessageFile();
}

// Sessions 0 and 1 connect at the same moment and differ only in host data, so the close of
// session 1 alone shows what the rule depends on.
TEST_F(IdleLoopTest, InitialisationTimeOutSparesSessionsWithHostDataOrNoTimeOut) {
    connect(0, GetEpochSeconds());
    data_received[0] = true;
    connect(1, GetEpochSeconds());
    pConfig->SessionInitTimeout = 20;
    advance_seconds(25);
    EXPECT_EQ(std::vector<std::string>{"close 1 0 0"}, pass_calls());
    pConfig->SessionInitTimeout = 0;
    // A time-out of 0 switches the rule off. This session has been silent for 1000 seconds and
    // would be closed under any small limit.
    connect(3, GetEpochSeconds() - 1000);
    advance_seconds(1);
    EXPECT_TRUE(pass_calls().empty());
}

TEST_F(IdleLoopTest, KeepAliveRoundsAreAtLeastThreeSecondsApart) {
    for (int i : {0, 2, 3}) start_connected_session(i, 0, 0);
    Session_flush_flags[2] = 0;  // probes off for this session
    Keep_alive_due = 1;
    EXPECT_EQ((std::vector<std::string>{"timing mark 0", "timing mark 3"}), pass_calls());
    EXPECT_EQ(0, Keep_alive_due);
    advance_seconds(2);
    // A request that comes too early is dropped, not postponed: the flag is cleared although no
    // mark is sent.
    Keep_alive_due = 1;
    EXPECT_TRUE(pass_calls().empty()) << "2 seconds after the last round";
    EXPECT_EQ(0, Keep_alive_due) << "and forgotten";
    // Now 4 seconds after the last round that was sent, but only 2 after the dropped request. The
    // marks go out, so the spacing is measured from the sent round and a dropped request does not
    // push it back.
    advance_seconds(2);
    Keep_alive_due = 1;
    EXPECT_EQ((std::vector<std::string>{"timing mark 0", "timing mark 3"}), pass_calls());
}

int network_answer = 1;

TEST_F(IdleLoopTest, NetworkCheckFollowsTheMonitorAndAsksForAKeepAliveWhenBack) {
    pConfig->NetworkCheck = 1;
    pConfig->NetworkCheckOption = 77;
    // Static, so that a lambda without captures can write to it.
    static int threshold_seen;
    Host_link().Monitor_wireless_association = [](int threshold) {
        threshold_seen = threshold;
        return network_answer;
    };
    network_answer = 0;
    Check_network_up();
    EXPECT_EQ(77, threshold_seen);
    EXPECT_EQ(1u, Network_down);
    EXPECT_EQ(0u, Network_up_value);
    EXPECT_EQ(0, Keep_alive_due);
    EXPECT_EQ(0, Network_up_counter);

    network_answer = 1;
    Check_network_up();
    EXPECT_EQ(0u, Network_down);
    // The keep-alive is asked for on the change from down to up, with reason 3. While the network
    // is down the flag stays 0, as checked above.
    EXPECT_EQ(1, Keep_alive_due);
    EXPECT_EQ(3, Keep_alive_reason);
    EXPECT_EQ(1, Network_up_counter);

    // Without the check configured the network counts as up.
    pConfig->NetworkCheck = 0;
    network_answer = 0;
    Check_network_up();
    EXPECT_EQ(1u, Network_up_value);
}

TEST_F(IdleLoopTest, ResumePauseEndsAfterFiveSecondsOrWhenTheNetworkIsDown) {
    Resume_pause = 1;
    Resume_pause_time = GetEpochSeconds();
    // The pause holds at 4 seconds and ends at 5.
    advance_seconds(4);
    Check_network_up();
    EXPECT_EQ(1u, Resume_pause);
    advance_seconds(1);
    Check_network_up();
    EXPECT_EQ(0u, Resume_pause);

    pConfig->NetworkCheck = 1;
    Host_link().Monitor_wireless_association = [](int) { return 0; };
    Resume_pause = 1;
    Resume_pause_time = GetEpochSeconds();
    // No time has passed since the pause began, so it is the network being down that ends it.
    Check_network_up();
    EXPECT_EQ(0u, Resume_pause);
}

TEST_F(IdleLoopTest, WhileTheNetworkIsDownConnectionsAreOnlyPolled) {
    // With the network up, these settings would hand the session an Enter key; the pass must leave
    // that out and still poll.
    Get_telnet_session(0)->auto_connect_pending = 1;
    pConfig->AutoConnect = 1;
    pConfig->NetworkCheck = 1;
    Host_link().Monitor_wireless_association = [](int) { return 0; };
    calls.clear();
    Process_idle_routines();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "poll"));
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "key 0 000D"));
}

TEST_F(IdleLoopTest, StartUpProfileIsAssignedAndConnected) {
    Main_window().Startup_host_profile = [](int i) {
        record("startup profile %d", i);
        return i == 0 ? 4 : -1;
    };
    // The state recorded at this point is 1: the session counts as being set up while its profile
    // is selected, and is back at 0 once the pass is over.
    Core().SelectHostProfileForSession = [](int i, int profile) {
        record("select %d %d state %d", i, profile, Get_telnet_session(i)->state);
        return true;
    };
    // The pass connects instead of polling.
    EXPECT_EQ((std::vector<std::string>{"startup profile 0", "select 0 4 state 1", "connect 0"}), pass_calls());
    EXPECT_EQ(0, Get_telnet_session(0)->state);
}

TEST_F(IdleLoopTest, AutomaticConnectionHandsEnterToAWaitingSession) {
    Get_telnet_session(0)->auto_connect_pending = 1;
    EXPECT_TRUE(pass_calls().empty()) << "AutoConnect off";
    // The pending mark is not used up by the Enter. That is why the checks below need to change
    // just one thing, first the modal state and then the session state, to see the key held back.
    pConfig->AutoConnect = 1;
    EXPECT_EQ(std::vector<std::string>{"key 0 000D"}, pass_calls());
    Modal_state = MODAL_TEST_MODE;
    EXPECT_TRUE(pass_calls().empty());
    Modal_state = MODAL_NONE;
    Get_telnet_session(0)->state = 2;
    EXPECT_TRUE(pass_calls().empty());
}

TEST_F(IdleLoopTest, EveryEmulationIsOfferedItsHeldOutputEachPass) {
    for (const EmulationType type : {EMULATION_5250, EMULATION_3270, EMULATION_VTHP}) {
        // Static because the recorder captures nothing. It is set again in each round before the
        // pass runs.
        static std::uint32_t seen;
        seen = Emulation_type_number(type);
        Emulation_port(type).Send_held_output = [] { record("held output %u", seen); };
        EXPECT_EQ(std::vector<std::string>{"held output " + std::to_string(seen)}, pass_calls());
        // Puts an empty function back, so the next round's list holds only its own emulation.
        Emulation_port(type).Send_held_output = [] {};
    }
}

TEST_F(IdleLoopTest, SlowPassIsWrittenToTheNetworkTraceLog) {
    Host_link().Netlog_is_enabled = [] { return true; };
    static FakeClock* clock;
    clock = &clock_.clock;
    Scripts().Run_scripts = [](int) { clock->Advance(2500); };
    EXPECT_EQ(std::vector<std::string>{"netlog 1 Idle Handlers took 2500 milliseconds to process\r\n"}, pass_calls());
    // A pass of 2000 milliseconds is still not reported, while the one of 2500 was; the limit
    // itself counts as normal.
    Scripts().Run_scripts = [](int) { clock->Advance(2000); };
    EXPECT_TRUE(pass_calls().empty());
}

TEST_F(IdleLoopTest, DueTestStringsAreSentToLinkedSessions) {
    Start_test_run();
    Sessions_linked = true;
    clock_.clock.Advance(5000);
    // The request carries its own due time, 300 ms ahead. The pass before that leaves it pending,
    // and the pass that sends it clears the mark, so it goes out once.
    Mark_test_request_due(1, GetTickCount() + 300);
    EXPECT_TRUE(pass_calls().empty());
    clock_.clock.Advance(300);
    EXPECT_EQ(std::vector<std::string>{"test strings 1"}, pass_calls());
    EXPECT_FALSE(Link_state().Test_string_requests[1].pending);
    EXPECT_TRUE(pass_calls().empty());
    Sessions_linked = false;
    // A due time of 0 is already behind the clock, so the missing link between the sessions is
    // what holds this request back.
    Mark_test_request_due(2, 0);
    EXPECT_TRUE(pass_calls().empty());
}

// A step that answers true keeps its mode and reports the pass as taken. One that answers false
// ends the mode. Mode 2 has no step, so it is ended at once whatever the answer is set to.
TEST_F(IdleLoopTest, ModalStateStepRunsTheModeAndEndsItWhenTheModeIsDone) {
    static bool mode_answer;
    CoreServices& core = Core();
    Host_link().SM_send_state = [] { record("state"); };
    Main_window().Diagnostics_step = [] { record("diagnostics"); return mode_answer; };
    Host_link().Leave_network_wait = [] { record("network wait"); return mode_answer; };
    Main_window().Test_mode_step = [] { record("test mode"); return mode_answer; };
    core.Login_options_menu_key = [] { record("login options"); return mode_answer; };
    const struct {
        std::uint32_t mode;
        const char* step;
    } cases[] = {{MODAL_DIAGNOSTICS, "diagnostics"}, {MODAL_NETWORK_WAIT, "network wait"},
                 {MODAL_TEST_MODE, "test mode"}, {MODAL_LOGIN_OPTIONS, "login options"}, {2, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        for (bool answer : {true, false}) {
            mode_answer = answer;
            // Set again for each answer, since a mode that ended has put the state back to none.
            Modal_state = c.mode;
            calls.clear();
            const bool taken = Modal_state_step();
            std::vector<std::string> expected{"state"};
            if (c.step) expected.push_back(c.step);
            EXPECT_EQ(expected, calls);
            EXPECT_EQ(c.step && answer, taken);
            EXPECT_EQ(c.step && answer ? c.mode : MODAL_NONE, Modal_state);
        }
    }
    calls.clear();
    EXPECT_FALSE(Modal_state_step());
    EXPECT_EQ(std::vector<std::string>{"state"}, calls);
}

TEST_F(IdleLoopTest, TraceLogCountsPassesAndNewNestingDepths) {
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    for (int i = 0; i < 2000; ++i) Process_idle_routines();
    // The log is closed before it is read, so that the file holds everything written.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    EXPECT_NE(std::string::npos, log.find("Process_idle_routines 1000"));
    EXPECT_NE(std::string::npos, log.find("Process_idle_routines 2000"));
    // The first and the last position agree, so there is no second such line among the 2000
    // passes.
    EXPECT_EQ(log.find("new idle layer 1"), log.rfind("new idle layer 1")) << "logged once";
    EXPECT_EQ(2000u, Idle_pass_counter);
}

TEST_F(IdleLoopTest, OnlyUserInputStampsActivity) {
    clock_.clock.Advance(9000);
    // Kinds 0 and 5 leave the time at 0; kind 3 is the one that sets it.
    Stamp_activity(0);
    Stamp_activity(5);
    EXPECT_EQ(0, Last_user_activity_time);
    Stamp_activity(3);
    EXPECT_EQ(GetEpochSeconds(), Last_user_activity_time);
}

// A key handler that waits for a key runs passes inside the outer one; those
// keep the program alive but must not send the automatic key again or start
// a second automatic connection.
int nested_pump_calls = 0;

// One pass owes two keys: the automatic Enter for session 1 and the automatic key for session 0,
// due since second 30. Both handlers wait for a key and so run passes inside the outer one. Every
// recorded key must show depth 1; a depth of 2 would mean a nested pass had repeated the work.
TEST_F(IdleLoopTest, NestedWaitDoesNotRepeatTheOuterPassesGuardedWork) {
    start_connected_session(0, 30, 0x1200);
    Get_telnet_session(1)->auto_connect_pending = 1;
    pConfig->AutoConnect = 1;
    Current_session = 1;
    nested_pump_calls = 0;
    Main_window().Pump = [](int) {
        // The third pump of a wait delivers the key, which gives each wait three nested passes.
        if (++nested_pump_calls == 3) Append_key(0x0D, INPUT_KEY, 0);  // the key the handler waits for
        return 0;
    };
    Core().Handle_session_key = [](int i, WORD key) {
        record("key %d %04X depth %u", i, key, Idle_depth);
        EXPECT_TRUE(Wait_for_key_with_idle());
        // The key has to leave the queue, because waiting input would hold back session 0's
        // automatic key later in the same outer pass.
        Take_next_key();
        // Restarts the count, so the second wait also gets its key at its third pump.
        nested_pump_calls = 0;
    };
    advance_seconds(31);
    const std::vector<std::string> done = pass_calls(true);

    std::vector<std::string> keys;
    for (const std::string& call : done) {
        // A search from the end limited to position 0 matches only at the start, which makes this
        // a prefix test.
        if (call.rfind("key", 0) == 0) keys.push_back(call);
    }
    EXPECT_EQ((std::vector<std::string>{"key 1 000D depth 1", "key 0 1200 depth 1"}), keys);
    // The nested passes ran the rest of their work: three passes in each wait.
    EXPECT_EQ(7, std::count(done.begin(), done.end(), "scripts 0"));
    // The outer pass is depth 1 and a pass within a wait is 2. The script count of 7 is the outer
    // pass plus two waits of three.
    EXPECT_EQ(2, Idle_depth_deepest);
    EXPECT_EQ(0, Idle_depth);
    EXPECT_EQ(GetEpochSeconds(), Session_table[0]->auto_key_time);

    // The next pass finds the guards down again.
    advance_seconds(30);
    keys.clear();
    for (const std::string& call : pass_calls(true)) {
        if (call.rfind("key", 0) == 0) keys.push_back(call);
    }
    EXPECT_EQ((std::vector<std::string>{"key 1 000D depth 1", "key 0 1200 depth 1"}), keys);
}

// A second of passes with nothing to do makes the loop quiet (the shell then
// slows its timer); each kind of work ends the quiet at the next pass.
TEST_F(IdleLoopTest, QuietAfterASecondOfEmptyPassesUntilWorkComes) {
    struct Case {
        const char* name;
        void (*make_work)();
        void (*undo)();
    };
    // The two byte counters need no undo. It is the change since the last pass that counts as
    // work, not the value, so the next pass finds nothing new.
    const Case cases[] = {
        {"host bytes", [] { Get_telnet_session(1)->bytes_received += 10; }, [] {}},
        {"bytes sent", [] { Get_telnet_session(2)->bytes_sent += 1; }, [] {}},
        {"user input", [] { Stamp_activity(3); }, [] {}},
        {"a key waiting", [] { Append_key(0x41, 0, 0); }, [] { Reset_pending_input(); }},
        {"a modal step", [] { Modal_state = MODAL_LOGIN_OPTIONS; }, [] { Modal_state = MODAL_NONE; }},
        {"a connection being set up", [] { Get_telnet_session(3)->state = 1; },
         [] { Get_telnet_session(3)->state = 0; }},
        {"the serial port", [] { Serial_input_enabled = true; }, [] { Serial_input_enabled = false; }},
        {"a redisplay", [] { Redisplay_needed = 1; }, [] { Redisplay_needed = 0; }},
        {"a script with work for the passes", [] { Scripts().Scripts_want_passes = [] { return true; }; },
         [] { Scripts().Scripts_want_passes = [] { return false; }; }},
    };
    // A step that answers false would end its mode; true keeps the mode standing until the undo
    // clears it.
    Core().Login_options_menu_key = [] { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 19; ++i) Process_idle_routines();
        for (int i = 0; i < 2 && !Idle_loop_quiet(); ++i) Process_idle_routines();
        ASSERT_TRUE(Idle_loop_quiet());
        c.make_work();
        Process_idle_routines();
        EXPECT_FALSE(Idle_loop_quiet());
        c.undo();
        // Work that is over counts the second again from its last pass.
        for (int i = 0; i < 19; ++i) Process_idle_routines();
        EXPECT_FALSE(Idle_loop_quiet());
    }
    // A pass nested in a wait is not a second of the loop's own.
    for (int i = 0; i < 25; ++i) Process_idle_routines();
    Get_telnet_session(0)->bytes_received += 1;
    // Raising the depth by hand makes the pass look nested. The ten kinds of work aside, the new
    // host byte would otherwise end the quiet.
    ++Idle_depth;
    Process_idle_routines();
    --Idle_depth;
    EXPECT_TRUE(Idle_loop_quiet());
}

// A quiet loop rests unless something is polled, and comes back when its
// own clock-driven work falls due: each session's automatic key and
// initialisation time-out from its own clock, the activity time-outs once a
// second while any is configured.
TEST_F(IdleLoopTest, TheLoopsOwnTimersTellWhenTheyFallDue) {
    // -1 means that nothing is due at all, as against 0 for something due now.
    EXPECT_EQ(-1, Idle_loop_ms_to_next_timer());
    start_connected_session(1, 30, 0x1200);
    EXPECT_EQ(30000, Idle_loop_ms_to_next_timer());
    advance_seconds(10);
    EXPECT_EQ(20000, Idle_loop_ms_to_next_timer());
    // Not connected: nothing of the session's is due.
    Get_telnet_session(1)->state = 2;
    EXPECT_EQ(-1, Idle_loop_ms_to_next_timer());
    Get_telnet_session(1)->state = 3;
    pConfig->SessionInitTimeout = 15;
    connect(2, GetEpochSeconds());
    // The nearest timer wins: session 2's time-out in 15 seconds comes before session 1's key in
    // 20.
    EXPECT_EQ(15000, Idle_loop_ms_to_next_timer());
    data_received[2] = true;  // the host spoke: no time-out any more
    EXPECT_EQ(20000, Idle_loop_ms_to_next_timer());
    // Session 1's key is now 5 seconds overdue. The answer stops at 0 and does not go negative,
    // which would be confused with -1.
    advance_seconds(25);
    EXPECT_EQ(0, Idle_loop_ms_to_next_timer());
    // The pass sends the key and the next one is 30 s on.
    EXPECT_EQ(std::vector<std::string>{"key 1 1200"}, pass_calls());
    EXPECT_EQ(30000, Idle_loop_ms_to_next_timer());
    pConfig->InactivityDisconnectSeconds = 300;
    // The activity check runs once a second whatever the configured 300 seconds are, so it
    // replaces the 30 seconds of the key.
    EXPECT_EQ(1000, Idle_loop_ms_to_next_timer());
}

TEST_F(IdleLoopTest, WorkLookedAtOnEveryPassIsPolled) {
    const struct {
        const char* name;
        void (*make)();
        void (*undo)();
    } cases[] = {
        {"pause after a resume", [] { Resume_pause = 1; }, [] { Resume_pause = 0; }},
        {"keep-alive due", [] { Keep_alive_due = 1; }, [] { Keep_alive_due = 0; }},
        {"message screen", [] { Show_message_text(u"X", MESSAGE_TYPE_PLAIN); }, [] { Close_message_screen(); }},
    };
    // Checked before the first case and after every undo, so a true answer can come only from the
    // one condition just made.
    EXPECT_FALSE(Idle_loop_polls());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_TRUE(Idle_loop_polls());
        c.undo();
        EXPECT_FALSE(Idle_loop_polls());
    }
}

// Input queued while the passes rest (a key-mode table's timer handing keys
// on, a helper window's key) asks for the next pass at once; at the busy
// pace the next tick takes it as before.
TEST_F(IdleLoopTest, InputQueuedWhileQuietAsksForAPassAtOnce) {
    // Deadlines and the input queue are shared by the whole program, so they are emptied at the
    // start and again at the end.
    Reset_deadlines();
    Append_key('a', INPUT_KEY, 0);
    EXPECT_EQ(-1, Milliseconds_to_next_deadline());
    // The key has to go first: waiting input counts as work and would keep the loop from becoming
    // quiet.
    Reset_pending_input();
    for (int i = 0; i < 21; ++i) Process_idle_routines();
    ASSERT_TRUE(Idle_loop_quiet());
    const BYTE bytes[] = {'x', 'y'};
    ASSERT_TRUE(Append_key_sequence(2, bytes, INPUT_KEY, 0));
    // A deadline of 0 asks for a pass now. In the busy state above, the same kind of input left
    // the answer at -1.
    EXPECT_EQ(0, Milliseconds_to_next_deadline());
    Reset_pending_input();
    Reset_deadlines();
}

}  // namespace
