// What the console asks of the device's sessions and what it is told: keys
// and text under remote control, the session shown, requests routed to the
// other parts with their indices checked, dumps by type, on-screen buttons,
// the message screen, the device's own notices, and frames read just before
// the console closed.
#include "session_monitor_fixture.h"

#include "foundation/host_profile.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

using namespace session_monitor_fixture;

namespace {
std::vector<std::string> remote_input;
}  // namespace

// Keys and text from the console reach the session only under remote
// control; a text's count is cut to the bytes its body holds.
TEST_F(SessionMonitorTest, RemoteInputOnlyUnderRemoteControl) {
    remote_input.clear();
    TerminalPort port = Terminal();
    port.Queue_monitor_key = [](WORD key) {
        remote_input.push_back("key " + std::to_string(key));
        return true;
    };
    port.Queue_monitor_bytes = [](const BYTE* bytes, int count) {
        remote_input.push_back("text " + std::string(reinterpret_cast<const char*>(bytes), std::size_t(count)));
        return true;
    };
    Bind_terminal_port(port);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    auto settle = [&] {
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    };
    c.Send(SM_KEY, 0, {0x0D, 0x00});
    settle();
    EXPECT_TRUE(remote_input.empty());
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    c.Send(SM_KEY, 0, {0x00, 0x3B});
    c.Send(SM_TEXT, 0, {2, 0, 0, 0, 'l', 's', 'x'});
    c.Send(SM_TEXT, 0, {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});  // count past the body
    c.Send(SM_TEXT, 0, {9, 0});                               // no room for a count
    settle();
    EXPECT_EQ((std::vector<std::string>{"key 15104", "text ls", "text ab"}), remote_input);
}

namespace {
std::vector<std::string> routed;
}  // namespace

// Messages from the console that act on the device's other parts, each with
// its index or length check: the host profile to connect, closing a
// connection, cancelling a script, a menu command and the host cursor.
TEST_F(SessionMonitorTest, ConsoleRequestsReachTheirPortsWithIndicesChecked) {
    routed.clear();
    test_support::TempDir folder;
    HostProfileList list;
    for (const char* alias : {"one", "two"}) {
        list.push_back(NewHostProfileNode());
        std::strcpy(list.back()->data.ServerAddress, "10.0.0.1");
        std::strcpy(list.back()->data.AliasName, alias);
        std::strcpy(list.back()->data.TerminalType, "VT100");
    }
    {
        std::FILE* f = std::fopen(folder.file("profiles.dat").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string text = WriteProfilesText(list);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    FreeHostProfiles();
    SetHostProfileFolder(folder.path());
    TerminalPort terminal = Terminal();
    // Refused, so no connection is started from the test.
    terminal.SelectHostProfileForSession = [](int session, int profile) {
        routed.push_back("profile " + std::to_string(session) + " " + std::to_string(profile));
        return false;
    };
    Bind_terminal_port(terminal);
    ScriptPort scripts = Scripts();
    scripts.Snapshot_script_instances = [] {
        ScriptInstanceRow row;
        row.slot = 2;
        row.session = 0;
        row.serial = 77;
        return std::vector<ScriptInstanceRow>{row};
    };
    scripts.Cancel_script_instance_if = [](int session, int slot, std::uint64_t serial) {
        routed.push_back("cancel " + std::to_string(session) + " " + std::to_string(slot) + " " +
                         std::to_string(serial));
        return true;
    };
    scripts.Run_named_script = [](int session, const char* name) {
        routed.push_back("run " + std::to_string(session) + " " + name);
        return true;
    };
    scripts.Report_all_script_slots = [] { routed.push_back("slots"); };
    Bind_script_port(scripts);
    Main_window().Post_command = [](unsigned command, long parameter) {
        routed.push_back("command " + std::to_string(command) + " " + std::to_string(parameter));
    };
    Emulation_port(Session_emulation_type(0)).Move_cursor = [](int session, int row, int column) {
        routed.push_back("cursor " + std::to_string(session) + " " + std::to_string(row) + " " +
                         std::to_string(column));
    };
    ScreenPort screen = Screen();
    screen.Cursor_in_view = [] { return false; };
    screen.Move_screen_to_cursor = [] { routed.push_back("view to cursor"); };
    Bind_screen_port(screen);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    auto settle = [&] {
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    };
    struct Step {
        std::uint32_t type;
        Bytes body;
    };
    Bytes u32_1, u32_2, u32_big;
    add_u32(u32_1, 1);
    add_u32(u32_2, 2);
    add_u32(u32_big, 0xFFFFFFFFu);
    Bytes run = u32_1;
    for (char ch : std::string("Login")) run.push_back(std::uint8_t(ch));
    run.push_back(0);
    Bytes run_unterminated = u32_1;
    for (char ch : std::string("Log")) run_unterminated.push_back(std::uint8_t(ch));
    // Without remote control: cursor, script run and cancel are not acted on.
    for (const Step& s : std::vector<Step>{{SM_CURSOR, {3, 4}}, {SM_CANCEL_SCRIPT, u32_2}, {SM_RUN_SCRIPT, run}})
        c.Send(s.type, 0, s.body);
    settle();
    EXPECT_TRUE(routed.empty());
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    const std::vector<Step> steps = {
        {SM_CHOOSE_PROFILE, u32_1},    // the second profile
        {SM_CHOOSE_PROFILE, u32_2},    // past the list: refused
        {SM_CHOOSE_PROFILE, u32_big},  // far past it
        {SM_CHOOSE_PROFILE, {1, 0}},   // too short
        {SM_CANCEL_SCRIPT, u32_1},     // nothing runs in slot 1
        {SM_CANCEL_SCRIPT, u32_big},
        {SM_CANCEL_SCRIPT, u32_2},
        {SM_COMMAND, {0x39, 0x30}},
        {SM_COMMAND, {0x39}},          // too short
        {SM_CURSOR, {3, 4}},
        {SM_CURSOR, {3}},              // too short
        {SM_RUN_SCRIPT, run},
        {SM_RUN_SCRIPT, run_unterminated},  // the body's end ends the name
        {SM_RUN_SCRIPT, u32_1},        // no name
        {SM_RUN_SCRIPT, {1, 0}},       // too short for the value
        {SM_SCRIPT_SLOTS, {}},
    };
    for (const Step& s : steps) c.Send(s.type, 0, s.body);
    settle();
    ResetHostProfilesForTesting();
    EXPECT_EQ((std::vector<std::string>{"profile 0 1", "cancel 0 2 77", "command 12345 -1", "cursor 0 3 4",
                                        "view to cursor", "run 0 Login", "run 0 Log", "slots"}),
              routed);
    EXPECT_TRUE(SM_is_attached());

    // A web session with its page window runs the name as a page's script
    // link does, arguments and all.
    routed.clear();
    const WebPort saved_web = Web();
    Web().WebConnectionGetControlWindow = [](int session) -> std::uintptr_t { return session == 0 ? 0x99 : 0; };
    Web().RunWebScript = [](int session, const char* link, std::string*) {
        routed.push_back("web script " + std::to_string(session) + " " + link);
        return true;
    };
    Bytes run_link = u32_1;
    for (char ch : std::string("Report(x=1)")) run_link.push_back(std::uint8_t(ch));
    run_link.push_back(0);
    c.Send(SM_RUN_SCRIPT, 0, run_link);
    c.Send(SM_RUN_SCRIPT, 0, u32_1);  // still no name
    settle();
    Web() = saved_web;
    EXPECT_EQ(routed, std::vector<std::string>{"web script 0 Report(x=1)"});
}

// The console is told of the configured sessions only, and what it asks of
// a session beyond them is not answered; closing the console puts the
// signal and battery indicators back to none.
TEST_F(SessionMonitorTest, OnlyConfiguredSessionsAreReportedAndAnswered) {
    static int last_index = 0;
    static int indicator_resets = 0;
    last_index = 0;
    indicator_resets = 0;
    Terminal().Last_session_index = [] { return last_index; };
    Screen().Reset_device_indicators = [] { ++indicator_resets; };
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    struct Row {
        const char* name;
        int configured_last;
        std::uint32_t expected_highest;
    } rows[] = {
        {"one session configured", 0, 0},
        {"three sessions configured", 2, 2},
        {"more configured than were set up", 7, SESSION_TABLE_SIZE - 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        last_index = row.configured_last;
        c.Send(SM_SESSION_RANGE, 0, {});
        ASSERT_TRUE(c.Expect(SM_SESSION_RANGE, &f, step()));
        ASSERT_EQ(f.body.size(), 16u);
        EXPECT_EQ(u32_at(f.body, 0), 0u);
        EXPECT_EQ(u32_at(f.body, 4), row.expected_highest);
        EXPECT_EQ(u32_at(f.body, 8), 0u);
    }
    // With one session configured, the dump of session 3 is discarded and
    // that of session 0 answered; the echo after them shows both were read.
    last_index = 0;
    c.Send(SM_SESSION_DUMP, 3, {});
    c.Send(SM_SESSION_DUMP, 0, {});
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    std::vector<std::uint32_t> dumps_for;
    while (c.Receive(&f))
        if (f.type == SM_SESSION_DUMP) dumps_for.push_back(f.session);
    EXPECT_EQ(dumps_for, std::vector<std::uint32_t>{0});
    EXPECT_EQ(indicator_resets, 0);
    c.Close();
    for (int i = 0; i < 300 && SM_is_attached(); ++i) Poll();
    EXPECT_FALSE(SM_is_attached());
    EXPECT_EQ(indicator_resets, 1);
}

// Dumps asked for by type: the session record, the emulation records that
// this layer cannot reach (empty) and the terminal identifier (an empty text
// when there is none); 48 and 49 make the session watched.
TEST_F(SessionMonitorTest, DumpRequestsAnswerWithTheirRecords) {
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    struct Case {
        std::uint32_t type;
        std::size_t size;
    };
    const std::size_t record = Session_record(0) ? 80 : 0;
    for (const Case& k : std::vector<Case>{{SM_SESSION_DUMP, record},
                                           {SM_SCREEN_5250_DUMP, 0},
                                           {SM_DSPT_DUMP, 0},
                                           {SM_EMULATOR_DUMP, 0},
                                           {SM_TERMINAL_ID, 1}}) {
        SCOPED_TRACE(k.type);
        ASSERT_TRUE(c.Send(k.type, 0, {}));
        ASSERT_TRUE(c.Expect(k.type, &f, step()));
        EXPECT_EQ(k.size, f.body.size());
    }
    EXPECT_EQ(0, SM_send_message(SM_HOST_DATA, 1, "x", 1));
    ASSERT_TRUE(c.Send(SM_SESSION_3270_DUMP, 1, {}));
    ASSERT_TRUE(c.Expect(SM_SESSION_3270_DUMP, &f, step()));
    EXPECT_EQ(1, SM_send_message(SM_HOST_DATA, 1, "x", 1)) << "session 1 is watched";
}

// Dumps 45-49 come from the emulation that owns the record, whatever the
// session's own type, as the record followed by its attachment in one body;
// 45, 48 and 49 make the session watched. Type 51 is the emulator record
// and, when set, its two keyboard texts.
TEST_F(SessionMonitorTest, EmulationDumpsCarryTheOwnersRecordAndAttachment) {
    static std::vector<std::string> asked;
    asked.clear();
    auto bind = [](EmulationType emulation, auto dump) { Emulation_port(emulation).Monitor_dump = dump; };
    bind(EMULATION_VTHP, [](int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
        asked.push_back("vthp " + std::to_string(index) + " " + std::to_string(type));
        *record = {1, 2};
        *attachment = {3};
        return true;
    });
    bind(EMULATION_5250, [](int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
        asked.push_back("5250 " + std::to_string(index) + " " + std::to_string(type));
        if (index == 2) return false;
        *record = {4};
        attachment->clear();
        return true;
    });
    bind(EMULATION_3270, [](int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
        asked.push_back("3270 " + std::to_string(index) + " " + std::to_string(type));
        *record = {5, 6};
        *attachment = {7, 8};
        return true;
    });
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    struct Case {
        std::uint32_t type;
        std::uint32_t session;
        Bytes body;
        bool watched;
    };
    const Case cases[] = {
        {45, 1, {1, 2, 3}, true},
        {SM_SCREEN_5250_DUMP, 2, {}, false},
        {SM_DSPT_DUMP, 0, {4}, false},
        {SM_STREAM_5250_DUMP, 2, {}, true},
        {SM_SESSION_3270_DUMP, 3, {5, 6, 7, 8}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        ASSERT_TRUE(c.Send(k.type, k.session, {}));
        ASSERT_TRUE(c.Expect(k.type, &f, step()));
        EXPECT_EQ(k.session, f.session);
        EXPECT_EQ(k.body, f.body);
        EXPECT_EQ(k.watched ? 1 : 0, SM_send_message(SM_HOST_DATA, k.session, "x", 1) != 0);
    }
    const std::vector<std::string> expected{"vthp 1 45", "5250 2 46", "5250 0 47", "5250 2 48", "3270 3 49"};
    EXPECT_EQ(expected, asked);

    Main_window().Emulator_state = [](int session, EmulatorState* state) {
        if (session != 1) return false;
        state->active = true;
        state->screen_option = 3;
        state->keyboard_name = u"Nordic \u00e5";
        return true;
    };
    ASSERT_TRUE(c.Send(SM_EMULATOR_DUMP, 0, {}));
    ASSERT_TRUE(c.Expect(SM_EMULATOR_DUMP, &f, step()));
    EXPECT_TRUE(f.body.empty()) << "session 0 has no emulator object";
    ASSERT_TRUE(c.Send(SM_EMULATOR_DUMP, 1, {}));
    ASSERT_TRUE(c.Expect(SM_EMULATOR_DUMP, &f, step()));
    Bytes record(60, 0);
    record[12] = record[13] = record[14] = record[15] = 0xFF;
    record[16] = 1;
    record[28] = 3;
    record[44] = 1;
    record[56] = 60;
    record.push_back(0);  // no keyboard file: just its NUL
    for (char ch : std::string("Nordic \xc3\xa5")) record.push_back(std::uint8_t(ch));
    record.push_back(0);
    EXPECT_EQ(record, f.body);

    Main_window().Emulator_state = [](int, EmulatorState* state) {
        state->screen_option = 1;
        return true;
    };
    ASSERT_TRUE(c.Send(SM_EMULATOR_DUMP, 2, {}));
    ASSERT_TRUE(c.Expect(SM_EMULATOR_DUMP, &f, step()));
    ASSERT_EQ(60u, f.body.size()) << "no keyboard texts: the record alone";
    EXPECT_EQ(2, f.body[44]);
    EXPECT_EQ(0, f.body[16]);
}

// Type 130 lists every on-screen button as a type 131, whether or not the
// console watches the button's session.
TEST_F(SessionMonitorTest, ButtonListSendsOneRecordPerButton) {
    Screen().Screen_button = [](int n, ScreenButtonInfo* info) {
        if (n > 1) return false;
        *info = ScreenButtonInfo{};
        info->identifier = 43001 - n;
        info->session = n == 0 ? 2 : 0;
        info->origin = BYTE(n);
        info->placement = BYTE(1 - n);
        info->row = 998;
        info->column = 3 + n;
        info->width = 10 * n;
        std::strcpy(info->caption, n == 0 ? "Send" : "");
        return true;
    };
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(SM_LIST_BUTTONS, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(SM_BUTTON_CREATED, &f, step()));
    EXPECT_EQ(2u, f.session);
    const Bytes first{0xF9, 0xA7, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xE6, 0x03, 3, 0, 0, 0, 'S', 'e', 'n', 'd', 0};
    EXPECT_EQ(first, f.body);
    ASSERT_TRUE(c.Expect(SM_BUTTON_CREATED, &f, step()));
    const Bytes second{0xF8, 0xA7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xE6, 0x03, 4, 0, 10, 0, 0};
    EXPECT_EQ(second, f.body);
}

// Type 120: {count, bytes per line, flag}, then each line exactly its width,
// UTF-16LE; a clear has no lines. It goes only for a watched session.
TEST_F(SessionMonitorTest, MessageScreenCarriesItsLinesAtTheirWidth) {
    Start();
    MonitorClient& c = LoggedIn();
    Current_session = 0;
    const char16_t* lines[6] = {u"first line", u"second line that is longer than twenty", nullptr};
    SM_send_message_screen(2, 20, 0, lines);
    ASSERT_TRUE(c.Send(45, 0, {}));  // watch session 0
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(45, &f, step()));
    struct Case {
        const char* name;
        int count;
        int width;
        DWORD flag;
        std::size_t size;
    };
    const Case cases[] = {
        {"two 20-character lines", 2, 20, 1, 8 + 2 * 40},
        {"a missing line is blank", 3, 20, 0, 8 + 3 * 40},
        {"at most six lines", 9, 20, 0, 8 + 6 * 40},
        {"cleared", 0, 0, 0, 8},
        {"width capped at a screen row", 1, 500, 0, 8 + 264},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SM_send_message_screen(k.count, k.width, k.flag, lines);
        ASSERT_TRUE(c.Expect(SM_MESSAGE_SCREEN, &f, step()));
        ASSERT_EQ(k.size, f.body.size());
        EXPECT_EQ(k.flag, f.body[4]);
        if (k.count == 2) {
            EXPECT_EQ(2, f.body[0]);
            EXPECT_EQ(40, f.body[2]);
            EXPECT_EQ('f', f.body[8]);
            EXPECT_EQ(0, f.body[8 + 2 * 10]) << "padded with NULs";
            EXPECT_EQ('s', f.body[48]) << "the second line starts at byte 48";
            EXPECT_EQ('s', f.body[48 + 2 * 18]) << "the second line is cut at 20 characters";
        }
        if (k.count == 3) {
            EXPECT_TRUE(std::all_of(f.body.begin() + 88, f.body.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

namespace {
BYTE view_values[4] = {0, 0, 80, 24};
BYTE cursor_values[2] = {5, 7};
}  // namespace

// What the device tells the console by itself: the network wait state when
// it changes, the cursor (not under remote control), on-screen buttons of a
// watched session, and the view at most every 500 ms.
TEST_F(SessionMonitorTest, NotificationsReachTheConsole) {
    Emulation_port(Session_emulation_type(0)).Get_cursor = [](int, BYTE* row, BYTE* column) {
        *row = cursor_values[0];
        *column = cursor_values[1];
    };
    ScreenPort screen = Screen();
    screen.GetScreenView = [](BYTE* a, BYTE* b, BYTE* c, BYTE* d) {
        *a = view_values[0];
        *b = view_values[1];
        *c = view_values[2];
        *d = view_values[3];
    };
    Bind_screen_port(screen);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    // The view goes only for a watched session; watching the active one
    // reports it on the next poll.
    ASSERT_TRUE(c.Send(45, 0, {}));
    ASSERT_TRUE(c.Expect(45, &f, step()));
    ASSERT_TRUE(c.Expect(SM_VIEW, &f, step()));
    ASSERT_EQ(16u, f.body.size());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 80, 24}),
              (std::vector<std::uint32_t>{u32_at(f.body, 0), u32_at(f.body, 4), u32_at(f.body, 8), u32_at(f.body, 12)}));
    view_values[0] = 10;
    for (int i = 0; i < 5; ++i) Poll();
    clock_.clock.Advance(499);
    for (int i = 0; i < 5; ++i) Poll();
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    bool early = false;
    while (c.Receive(&f)) early = early || f.type == SM_VIEW;
    EXPECT_FALSE(early) << "a second report within 500 ms";
    clock_.clock.Advance(1);
    ASSERT_TRUE(c.Expect(SM_VIEW, &f, step()));
    EXPECT_EQ(10u, u32_at(f.body, 0));

    Modal_state = MODAL_NETWORK_WAIT;
    SM_send_state();
    SM_send_state();  // unchanged: not sent again
    Modal_state = 0;
    SM_send_state();
    ASSERT_TRUE(c.Expect(SM_NETWORK_STATE, &f, step()));
    EXPECT_EQ(1u, u32_at(f.body, 0));
    ASSERT_TRUE(c.Expect(SM_NETWORK_STATE, &f, step()));
    EXPECT_EQ(0u, u32_at(f.body, 0));

    SM_notify_cursor_position(0);
    ASSERT_TRUE(c.Expect(SM_CURSOR, &f, step()));
    EXPECT_EQ(Bytes({5, 7}), f.body);

    SM_send_button_created(3, 1, 1, 0, "Help", 2, 9, 6);  // session 1 is not watched
    SM_send_button_created(4, 0, 1, 0, std::string(150, 'L').c_str(), 2, 9, 6);
    ASSERT_TRUE(c.Expect(SM_BUTTON_CREATED, &f, step()));
    ASSERT_EQ(18u + 99 + 1, f.body.size()) << "the label is cut to 99 bytes";
    EXPECT_EQ(4, f.body[0]);
    EXPECT_EQ(1u, u32_at(f.body, 4));
    EXPECT_EQ(0u, u32_at(f.body, 8));
    EXPECT_EQ(Bytes({2, 0, 9, 0, 6, 0}), Bytes(f.body.begin() + 12, f.body.begin() + 18));
    EXPECT_EQ(0, f.body.back());
    SM_send_button_removed(4);
    ASSERT_TRUE(c.Expect(SM_BUTTON_REMOVED, &f, step()));
    EXPECT_EQ(Bytes({4, 0}), f.body);

    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    SM_notify_cursor_position(0);
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    bool cursor = false;
    while (c.Receive(&f)) cursor = cursor || f.type == SM_CURSOR;
    EXPECT_FALSE(cursor) << "no cursor report under remote control";
}

// A console that sends its last frames and closes at once: the frames that
// were read before the close are still acted on.
TEST_F(SessionMonitorTest, FramesReadBeforeTheConsoleClosedWereLost) {
    remote_input.clear();
    TerminalPort port = Terminal();
    port.Queue_monitor_bytes = [](const BYTE* bytes, int count) {
        remote_input.push_back("text " + std::string(reinterpret_cast<const char*>(bytes), std::size_t(count)));
        return true;
    };
    Bind_terminal_port(port);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    // One write, then the close: the device reads the frames and the end of
    // the stream on the same pass.
    Bytes burst;
    for (const Bytes& f : {frame(16, SM_REMOTE_CONTROL, 0, 4, {1, 0, 0, 0}),
                           frame(16, SM_TEXT, 0, 7, {3, 0, 0, 0, 'l', 's', '\r'}),
                           frame(16, SM_COMMAND, 0, 2, {0x34, 0x12}), frame(16, SM_TEXT, 0, 5, {1, 0, 0, 0, 'q'})})
        burst.insert(burst.end(), f.begin(), f.end());
    // Nothing unread on the console's side, so its close is an orderly one.
    MonitorFrame unread;
    while (c.Receive(&unread)) {
    }
    ASSERT_TRUE(c.SendRaw(burst));
    c.Close();
    // Loopback holds the bytes and the end of the stream before close returns.
    for (int i = 0; i < 200 && SM_connection_count() > 0; ++i) Poll();
    EXPECT_EQ(0, SM_connection_count());
    EXPECT_EQ((std::vector<std::string>{"text ls\r", "text q"}), remote_input);
    ASSERT_EQ(1u, Posted_main_window_commands.size());
    EXPECT_EQ(0x1234u, Posted_main_window_commands[0].command);
    EXPECT_FALSE(SM_is_remote_control_active()) << "remote control ends with the console";
}

namespace {
std::vector<int> activated;
}  // namespace

// The console makes a session the one shown (type 54); keys and text for a
// session that is not shown make it shown first, and are refused when it
// cannot be.
TEST_F(SessionMonitorTest, ConsoleChoosesTheSessionShown) {
    remote_input.clear();
    activated.clear();
    TerminalPort port = Terminal();
    port.Queue_monitor_bytes = [](const BYTE* bytes, int count) {
        remote_input.push_back(std::to_string(Current_session) + " text " +
                               std::string(reinterpret_cast<const char*>(bytes), std::size_t(count)));
        return true;
    };
    Bind_terminal_port(port);
    Session_count = 3;
    Current_session = 0;
    Main_window().Set_active_session = [](int session) {
        activated.push_back(session);
        if (session == 2) return false;  // a session without an emulator
        Current_session = session;
        return true;
    };
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    auto settle = [&] {
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    };
    c.Send(SM_ACTIVE_SESSION, 1, {});
    settle();
    EXPECT_EQ(1, Current_session);
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    c.Send(SM_TEXT, 0, {1, 0, 0, 0, 'x'});
    c.Send(SM_TEXT, 0, {1, 0, 0, 0, 'y'});
    c.Send(SM_TEXT, 2, {1, 0, 0, 0, 'z'});
    c.Send(SM_ACTIVE_SESSION, 3, {});  // past the highest session: discarded
    settle();
    EXPECT_EQ((std::vector<int>{1, 0, 2}), activated);
    EXPECT_EQ((std::vector<std::string>{"0 text x", "0 text y"}), remote_input);
    EXPECT_EQ(0, Current_session);
}

// A console that starts watching a session is sent the indicators' levels
// as they stand (140 signal, 141 battery), then each change. Keys (80) go
// only for a session it watches; scans (83) go to it whatever it watches.
TEST_F(SessionMonitorTest, WatchingSendsTheIndicatorLevelsAndTheSessionsInput) {
    ScreenPort screen = Screen();
    screen.Signal_level = [] { return 3; };
    screen.Battery_level = [] { return 1; };
    Bind_screen_port(screen);
    Current_session = 0;
    Start();
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    ASSERT_TRUE(c.Send(45, 0, {}));  // watch session 0
    ASSERT_TRUE(c.Expect(SM_SIGNAL_LEVEL, &f, step()));
    EXPECT_EQ(3u, u32_at(f.body, 0));
    ASSERT_TRUE(c.Expect(SM_BATTERY_LEVEL, &f, step()));
    EXPECT_EQ(1u, u32_at(f.body, 0));

    SM_send_status_icon_2(4);
    ASSERT_TRUE(c.Expect(SM_BATTERY_LEVEL, &f, step()));
    EXPECT_EQ(0u, f.session);
    EXPECT_EQ(4u, u32_at(f.body, 0));
    SM_send_status_icon_1(-1);
    ASSERT_TRUE(c.Expect(SM_SIGNAL_LEVEL, &f, step()));
    EXPECT_EQ(0xFFFFFFFFu, u32_at(f.body, 0));

    const BYTE key[2] = {'a', 0};
    SM_send_message(SM_KEY, 1, key, 2);  // session 1 is not watched
    SM_send_message(SM_KEY, 0, key, 2);
    ASSERT_TRUE(c.Expect(SM_KEY, &f, step()));
    EXPECT_EQ(0u, f.session);
    const BYTE source[4] = {7, 0, 0, 0};
    SM_send_message_with_data(SM_SCAN, 1, source, 4, "XY", 2);
    ASSERT_TRUE(c.Expect(SM_SCAN, &f, step()));
    EXPECT_EQ(1u, f.session);
    EXPECT_EQ(Bytes({7, 0, 0, 0, 'X', 'Y'}), f.body);
}
