// Session table: start-up and shutdown with their codes and order, the
// dispatch of every per-session operation by emulation type, and the helpers.

#include "core_test_support.h"

#include "foundation/code_page_translator.h"
#include "foundation/config_refresh.h"
#include "platform/files.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/session_values.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/session_table.h"

#include <cstdlib>
#include <cstring>

namespace {

using core_test::calls;
using core_test::record;

// Fails the n-th allocation of a session record (counted from 1), passes every
// other block on to malloc.
int record_allocations = 0;
// Zero means no failure, because record_allocations is raised before it is compared and so is at
// least 1 at the first record.
int fail_record_allocation = 0;
// The size test comes first, so blocks of another size leave the count alone. With
// fail_record_allocation at 3, the first two record requests reach malloc, the third returns null
// and a fourth would succeed again.
void* counting_allocator(std::size_t size) {
    if (size == sizeof(SessionRecord) && ++record_allocations == fail_record_allocation) return nullptr;
    return std::malloc(size);
}
// A request of exactly this size fails each time it is made, unlike the counted failure above. At
// 0 no block of one byte or more is refused.
std::size_t fail_size = 0;
void* failing_size_allocator(std::size_t size) { return size == fail_size ? nullptr : std::malloc(size); }

// The allocators are plain functions without a context argument, so their settings live in
// file-level variables that outlast a test. SetUp clears them after the base class has done its
// own preparation.
class SessionTableTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        record_allocations = 0;
        fail_record_allocation = 0;
        fail_size = 0;
    }
    // The emulations' handlers and the connection layer as recording fakes.
    void record_dispatch() {
        CoreServices& core = Core();
        // The lambdas capture nothing and reach the log through record. Only the 3270 fake writes
        // the end and more flags, so the expected strings for 5250 and VT/HP hold just session and
        // length.
        Emulation_port(EMULATION_5250).Host_data = [](int i, const BYTE*, WORD n, bool, bool) {
            record("5250 data %d %u", i, n);
        };
        Emulation_port(EMULATION_3270).Host_data = [](int i, const BYTE*, WORD n, bool end, bool more) {
            record("3270 data %d %u %d %d", i, n, end, more);
        };
        Emulation_port(EMULATION_VTHP).Host_data = [](int i, const BYTE*, WORD n, bool, bool) {
            record("vthp data %d %u", i, n);
        };
        // Keys are logged as four hex digits, so 0x4D00 appears as "4D00" and a key value of 1 as
        // "0001".
        Emulation_port(EMULATION_5250).Key = [](int i, WORD k) { record("5250 key %d %04X", i, k); };
        Emulation_port(EMULATION_3270).Key = [](int i, WORD k) { record("3270 key %d %04X", i, k); };
        Emulation_port(EMULATION_VTHP).Key = [](int i, WORD k) { record("vthp key %d %04X", i, k); };
        Devices().Turn_scanner_on = [](int s) { record("scanner on %d", s); };
        Devices().Turn_scanner_off = [](int s) { record("scanner off %d", s); };
        Devices().Turn_scanner_off_forward_trigger = [](int s) { record("scanner forward %d", s); };
        Host_link().SM_notify_cursor_position = [](int i) { record("monitor cursor %d", i); };
        core.MoveScreenCursor = [](int r, int c) { record("screen cursor %d %d", r, c); };
    }
};

TEST_F(SessionTableTest, StartsWithTheDefaultFilesBesideTheProgram) {
    // An assertion is used here rather than an expectation, since the lines below read through the
    // session pointers that a failed start would not provide.
    ASSERT_EQ(START_SUCCESS, Start_emulations(0, nullptr));
    EXPECT_EQ(4, Session_count);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(nullptr, Session_table[i]);
        EXPECT_EQ(i, Session_table[i]->index);
        EXPECT_EQ(EMULATION_NONE, Session_table[i]->emulation_type);
        EXPECT_NE(nullptr, Get_telnet_session(i));
    }
    EXPECT_NE(nullptr, Work_buffer_5250);
    // The capacity is one less than SCAN_BUFFER_SIZE, so a filled buffer still has one byte to
    // spare.
    EXPECT_EQ(SCAN_BUFFER_SIZE - 1, Scan_buffer_capacity);
    EXPECT_EQ(1, Terminal_display_active);
    EXPECT_NE(nullptr, pConfig);
    EXPECT_EQ(0xE0, First_5250_attribute);  // E2A[0x20] of the default tables
    EXPECT_EQ('A', Ebcdic_tables().E2A[0xC1]);

    // A session's host tables are built on the default tables, and the 5250
    // layer hears of the attribute range.
    Set_5250_attribute_range(0x00);
    BYTE e2a[256], a2e[256], e2a_flags[256], a2e_flags[256];
    CCodePageTranslator translator;
    ASSERT_TRUE(translator.SetServerCodePage(37));
    // The attribute range was set to 0x00 just before, so finding 0xE0 again afterwards shows that
    // building the tables reported it, not that it was left over from start-up.
    translator.BuildTranslationTables(e2a, Ebcdic_tables().E2A, a2e, Ebcdic_tables().A2E, e2a_flags, a2e_flags);
    EXPECT_EQ(0xE0, First_5250_attribute);
    Stop_emulations();
    // Shutdown must leave null pointers behind, not merely release the blocks, because other code
    // tests these globals to see whether a session exists.
    EXPECT_EQ(nullptr, Session_table[0]);
    EXPECT_EQ(nullptr, Work_buffer_5250);
    EXPECT_EQ(nullptr, Get_telnet_session(0));
}

TEST_F(SessionTableTest, TerminalCoreStartsInOrderAndReloadsTermcfgAlone) {
    CoreServices& core = Core();
    Devices().Setup_the_scanner = [] { record("scanner setup"); };
    // The fake still has to reset a current configuration, since the real loader that would fill
    // it is replaced.
    Config().Load_host_config = [](int session, int host, int mode, bool apply) {
        record("load %d %d %d %d", session, host, mode, apply);
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
    };
    core.Start_host_services = [](int count, char**) { record("host services %d", count); };
    // The comparison is logged as 1 only if start-up passes the very object pConfig points to. A
    // copy would be logged as 0.
    Devices().Save_symbology_info = [](TerminalConfig* config) { record("symbologies %d", config == pConfig); };
    char program[] = "kelvara";
    char* arguments[] = {program, nullptr};
    ASSERT_EQ(START_SUCCESS, Start_emulations(1, arguments));
    // Comparing the whole vector checks the order as well as the calls. The scanner is set up
    // before the configuration is loaded, and the symbologies are saved last.
    EXPECT_EQ((std::vector<std::string>{"scanner setup", "load 0 -1 2 1", "host services 1", "symbologies 1"}), calls);
    calls.clear();
    // A session other than 0 is chosen so that the logged 2 proves the reload follows
    // Current_session. The load keeps host -1 and mode 2 from start-up but passes apply as false,
    // and the single entry shows that the scanner and host services are not started again.
    Current_session = 2;
    Reload_host_config();
    EXPECT_EQ(std::vector<std::string>{"load 2 -1 2 0"}, calls);
    Stop_emulations();
}

TEST_F(SessionTableTest, FailingThirdRecordAllocationLeavesTwoSessions) {
    // Running short of records is not fatal: start-up still returns START_SUCCESS and lowers
    // Session_count to the number of records obtained.
    fail_record_allocation = 3;
    Core_allocator_hooks().Allocate = counting_allocator;
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    ASSERT_EQ(START_SUCCESS, Start_emulations(0, nullptr));
    // The log is closed before its file is read back, so the search below does not depend on
    // output still being held by the logger.
    CloseLog();
    EXPECT_EQ(2, Session_count);
    EXPECT_NE(nullptr, Session_table[0]);
    EXPECT_NE(nullptr, Session_table[1]);
    EXPECT_EQ(nullptr, Session_table[2]);
    // The counting allocator would grant a fourth request, so a null here shows that start-up does
    // not go on to fill later slots after a failure. The used slots stay contiguous from 0 to
    // Session_count - 1.
    EXPECT_EQ(nullptr, Session_table[3]);
    EXPECT_NE(std::string::npos,
              test_support::ReadFileBytes(log_file).find("Error during malloc of session structure, reduced to 2"));
    Stop_emulations();
}

TEST_F(SessionTableTest, StartUpFailuresGiveTheirCodes) {
    // The folder is declared outside the loop so that it still exists while Install_folder names
    // it.
    test_support::TempDir empty;
    // Each row breaks one thing and leaves the rest working. The two VT/HP rows show that a
    // non-zero status from that layer becomes the start code unchanged: 9 comes back as 9, with an
    // empty status name.
    const struct {
        const char* name;
        std::size_t fail_allocation;  // 0: none
        bool no_ebcdic_file;
        int vthp_status;
        bool telnet_fails;
        int code;
        const char* status_name;
        const char* file;  // named in the start-up box, with the folder searched
    } cases[] = {
        {"5250 work buffer", WORK_BUFFER_5250_SIZE, false, 0, false, START_MEMORY, "Memory", ""},
        {"field scan area", 500, false, 0, false, START_MEMORY, "Memory", ""},
        {"no EBCDIC.BIN", 0, true, 0, false, START_CP_FILE, "CP File", "EBCDIC.BIN"},
        {"VT/HP layer", 0, false, 9, false, 9, "", ""},
        {"CHARSET.BIN of the VT/HP layer", 0, false, START_CP_HEADER, false, START_CP_HEADER, "CP Header",
         "CHARSET.BIN"},
        {"Telnet layer", 0, false, 0, true, START_TELNET, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per row, so the hooks and ports replaced by the
        // previous row have to be put back here.
        core_test::reset_all();
        fail_size = c.fail_allocation;
        Core_allocator_hooks().Allocate = failing_size_allocator;
        if (c.no_ebcdic_file) Install_folder = empty.path();
        // A lambda without captures can be stored as a function pointer and can still read a
        // static. The value is assigned separately because a static initializer would run only for
        // the first row.
        static int vthp_status;
        vthp_status = c.vthp_status;
        Emulation_port(EMULATION_VTHP).Start_layer = [](int, char**) { return vthp_status; };
        if (c.telnet_fails) Host_link().Telnet_layer_init = [](int, char**) { return false; };
        const int code = Start_emulations(0, nullptr);
        EXPECT_EQ(c.code, code);
        EXPECT_STREQ(c.status_name, Start_emulations_status_name(code));
        // Only rows with a file name expect text from Start_emulations_failed_file. The folder is
        // read after the start, so the missing EBCDIC.BIN is reported with the empty folder and
        // CHARSET.BIN with the usual one.
        if (*c.file)
            EXPECT_EQ(std::string(c.file) + ", looked for in " + GetInstallFolder(), Start_emulations_failed_file());
        else
            EXPECT_EQ("", Start_emulations_failed_file());
        // Stop_emulations is called after a failed start too, so it has to cope with tables and
        // buffers that were never set up.
        Stop_emulations();
    }
}

TEST_F(SessionTableTest, StopClosesConnectedSessionsThenShutsDownInOrder) {
    ASSERT_EQ(START_SUCCESS, Start_emulations(0, nullptr));
    // The types are written straight into the records without starting an emulation. Sessions 0
    // and 2 keep EMULATION_NONE and must not be closed, while the web session is closed like the
    // VT/HP one.
    Session_table[1]->emulation_type = EMULATION_VTHP;
    Session_table[3]->emulation_type = EMULATION_WEB;
    CoreServices& core = Core();
    Host_link().Close_telnet_session = [](int i, int u, int n) { record("close %d %d %d", i, u, n); };
    Host_link().Telnet_layer_shutdown = [] { record("telnet shutdown"); };
    Emulation_port(EMULATION_5250).Stop_layer = [] { record("5250 layer stop"); };
    Emulation_port(EMULATION_VTHP).Stop_layer = [] { record("vthp layer stop"); };
    core.Stop_host_services = [] { record("host services shutdown"); };
    Stop_emulations();
    // Connections are closed before the Telnet layer goes down, the emulation layers follow, and
    // the host services end last.
    EXPECT_EQ((std::vector<std::string>{"close 1 0 0", "close 3 0 0", "telnet shutdown", "5250 layer stop",
                                        "vthp layer stop", "host services shutdown"}),
              calls);
    // Recording fakes took the place of the shutdown entries above, so these layers are shut down
    // directly once the order has been checked.
    Reset_core_connection_services();
    Shutdown_dspt_layer();
    Shutdown_5250_data_stream();
}

// The expected vector has one entry, so the printer must be closed exactly once, with forced set
// to true.
TEST_F(SessionTableTest, StoppingTheEmulationsClosesThePrinterForced) {
    ASSERT_EQ(START_SUCCESS, Start_emulations(0, nullptr));
    Devices().ClosePrinter = [](bool forced) { record("close printer %d", forced); };
    Stop_emulations();
    EXPECT_EQ(std::vector<std::string>{"close printer 1"}, calls);
}

TEST_F(SessionTableTest, StartSessionEmulationByType) {
    make_sessions();
    // The profile index becomes the host argument of the load: session 0 with index 6 gives "load
    // 0 6 1 1".
    Get_telnet_session(0)->profile_index = 6;
    // The host's configuration sets the automatic key.
    Config().Load_host_config = [](int session, int host, int mode, bool apply) {
        record("load %d %d %d %d", session, host, mode, apply);
        // The fake writes to pConfig, while the checks below read the session record. They pass
        // only if the values are copied into the record after the load.
        pConfig->AutoKeyInterval = 30;
        pConfig->AutoKeyCode = 0x1200;
    };
    // The clock is moved on and auto_key_time is zeroed for each row, so that a missing stamp can
    // be told from a fresh one.
    clock_.clock.Advance(5000);
    Core().Activate_session_state = [](int i, bool reload) { record("activate %d %d", i, reload); };
    const struct {
        EmulationType type;
        bool set_up;
        EmulationType stored;
    } cases[] = {{EMULATION_5250, true, EMULATION_5250}, {EMULATION_3270, true, EMULATION_3270},
                 {EMULATION_VTHP, true, EMULATION_VTHP}, {EMULATION_WEB, true, EMULATION_WEB},
                 {core_test::UNSERVED_EMULATION_TYPE, false, EMULATION_NONE}, {EMULATION_NONE, false, EMULATION_NONE},
                 {static_cast<EmulationType>(9), false, EMULATION_NONE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Emulation_type_number(c.type));
        Session_table[0]->emulation_type = EMULATION_NONE;
        Session_table[0]->auto_key_time = 0;
        calls.clear();
        EXPECT_EQ(c.set_up, Start_session_emulation(0, c.type));
        EXPECT_EQ(c.stored, Session_table[0]->emulation_type);
        // The automatic key is stamped whether or not the emulation came up.
        EXPECT_EQ(GetEpochSeconds(), Session_table[0]->auto_key_time);
        EXPECT_EQ(30, Session_table[0]->auto_key_interval);
        EXPECT_EQ(0x1200, Session_table[0]->auto_key_code);
        std::vector<std::string> expected{"load 0 6 1 1"};
        // The configuration is loaded even for a type that cannot be started, but the session
        // state is activated only when the set-up succeeded.
        if (c.set_up) expected.push_back("activate 0 0");
        EXPECT_EQ(expected, calls);
        Stop_session_emulation(0);
        // Stopping the emulation sets the profile index to -1, so it is restored for the next row,
        // which again expects host 6.
        Get_telnet_session(0)->profile_index = 6;
    }
}

TEST_F(SessionTableTest, StopSessionEmulationFreesTheRecordAndReactivatesTheCurrentSession) {
    make_sessions();
    Current_session = 1;
    // The flag is static so that the captureless lambda can write it. It samples SessionStopping
    // during the callback, because the value has already been cleared when Stop_session_emulation
    // returns.
    static bool stopping_seen;
    stopping_seen = false;
    Core().Activate_session = [](int i) {
        stopping_seen = SessionStopping;
        record("activate %d", i);
    };
    // Session 0 is stopped while session 1 is current, then session 1 itself. Both are emptied,
    // but only the second stop activates a session, which gives the single "activate 1".
    for (int index : {0, 1}) {
        set_type(index, EMULATION_VTHP);
        Get_telnet_session(index)->profile_index = 5;
        Get_telnet_session(index)->term_type = 19;
        Stop_session_emulation(index);
        EXPECT_EQ(EMULATION_NONE, Session_table[index]->emulation_type);
        EXPECT_EQ(nullptr, Vt_screens[index]);
        EXPECT_EQ(-1, Get_telnet_session(index)->profile_index);
        EXPECT_EQ(TERM_TYPE_NONE, Get_telnet_session(index)->term_type);
    }
    EXPECT_EQ(std::vector<std::string>{"activate 1"}, calls);
    EXPECT_TRUE(stopping_seen);
    EXPECT_FALSE(SessionStopping);
}

TEST_F(SessionTableTest, HostDataAndKeysGoToTheSessionsEmulation) {
    make_sessions();
    record_dispatch();
    // The third call of each row is the Enter key, which reaches 5250 and 3270 as key 0001. VT/HP
    // has no third entry because its key handler is not called for it, and the last three types
    // must drop all three calls.
    const struct {
        EmulationType type;
        std::vector<std::string> expected;
    } cases[] = {
        {EMULATION_5250, {"5250 data 2 3", "5250 key 2 4D00", "5250 key 2 0001"}},
        {EMULATION_3270, {"3270 data 2 3 1 0", "3270 key 2 4D00", "3270 key 2 0001"}},
        {EMULATION_VTHP, {"vthp data 2 3", "vthp key 2 4D00"}},
        {core_test::UNSERVED_EMULATION_TYPE, {}},
        {EMULATION_WEB, {}},
        {EMULATION_NONE, {}},
    };
    const BYTE data[] = {1, 2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(Emulation_type_number(c.type));
        // Setting the type alone is enough here, because the handlers are fakes that do not touch
        // the emulation's own screen record.
        Session_table[2]->emulation_type = c.type;
        calls.clear();
        Route_host_data(2, data, 3, true, false);
        Send_key_to_emulation(2, 0x4D00);
        Send_enter_key(2);
        EXPECT_EQ(c.expected, calls);
    }
    calls.clear();
    // An index of -1 must be ignored instead of being used to look up a session.
    Send_enter_key(-1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionTableTest, HostDataEndsTheResumePause) {
    make_sessions();
    Resume_pause = 1;
    // No bytes are passed, so the pause must be cleared by the call itself and not by the handling
    // of data.
    Route_host_data(0, nullptr, 0, false, false);
    EXPECT_EQ(0u, Resume_pause);
}

TEST_F(SessionTableTest, ScannerIsReArmedOnANewScreenWhenInputIsFree) {
    make_sessions();
    record_dispatch();
    // Re-arming needs a changed screen and no message waiting. The cursor check then holds the
    // 5250 scanner back only when the cursor is outside an input field, and for 3270 a forward
    // request beats an off request when both are 1.
    const struct {
        const char* name;
        EmulationType type;
        bool screen_changed;
        bool ack_required;
        BYTE cursor_check;
        BYTE cursor_in_field;
        BYTE off_request;
        BYTE forward_request;
        const char* expected;  // null: scanner untouched
    } cases[] = {
        {"5250 new screen", EMULATION_5250, true, false, 0, 0, 0, 0, "scanner on 0"},
        {"no new screen", EMULATION_5250, false, false, 0, 0, 0, 0, nullptr},
        {"input inhibited", EMULATION_5250, true, true, 0, 0, 0, 0, nullptr},
        {"cursor check, not in field", EMULATION_5250, true, false, 1, 0, 0, 0, nullptr},
        {"cursor check, in field", EMULATION_5250, true, false, 1, 1, 0, 0, "scanner on 0"},
        {"stay off", EMULATION_3270, true, false, 0, 0, 1, 0, "scanner off 0"},
        {"forward trigger wins", EMULATION_3270, true, false, 0, 0, 1, 1, "scanner forward 0"},
        {"VT/HP never", EMULATION_VTHP, true, false, 0, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_ibm5250_services();
        Reset_ibm3270_services();
        Reset_vthp_services();
        set_type(0, c.type);
        Host_screen_changed = c.screen_changed;
        Session_table[0]->message_ack_required = c.ack_required;
        pConfig->CursorFieldCheck5250 = c.cursor_check;
        // The 5250 screen exists only in rows of that type, hence the null test.
        if (Screen5250_table[0]) Screen5250_table[0]->cursor_in_input_field = c.cursor_in_field;
        Set_3270_scanner_request(c.off_request, c.forward_request);
        calls.clear();
        Route_host_data(0, nullptr, 0, false, false);
        std::vector<std::string> scanner;
        // Routing also logs the data call itself, so only entries beginning with "scanner" are
        // compared. Searching from position 0 makes rfind a prefix test.
        for (const std::string& call : calls) {
            if (call.rfind("scanner", 0) == 0) scanner.push_back(call);
        }
        EXPECT_EQ(c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{}, scanner);
    }
}

TEST_F(SessionTableTest, CursorByEmulation) {
    make_sessions();
    record_dispatch();
    const struct {
        EmulationType type;
        BYTE row;
        BYTE column;
        BYTE expected_row;
        BYTE expected_column;
    } cases[] = {
        {EMULATION_5250, 5, 70, 5, 70}, {EMULATION_3270, 3, 79, 3, 79}, {EMULATION_VTHP, 10, 2, 10, 2},
        {EMULATION_WEB, 4, 4, 0, 0},    {EMULATION_NONE, 4, 4, 0, 0},
        {core_test::UNSERVED_EMULATION_TYPE, 23, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Emulation_type_number(c.type));
        // The reset also removes the sessions and the fakes, so both are made again before the
        // type is set.
        core_test::reset_all();
        make_sessions();
        record_dispatch();
        set_type(1, c.type);
        Set_session_cursor(1, c.row, c.column);
        // The value 99 differs from all expected positions, so a type without a cursor passes only
        // if 0 is actually written to both outputs.
        BYTE row = 99;
        BYTE column = 99;
        Get_session_cursor(1, &row, &column);
        EXPECT_EQ(c.expected_row, row);
        EXPECT_EQ(c.expected_column, column);
        // The monitor is told once even for types that store no position, and reading the cursor
        // back adds no call.
        EXPECT_EQ(std::vector<std::string>{"monitor cursor 1"}, calls);
    }
}

TEST_F(SessionTableTest, The3270CursorAddressIsRowTimesColumnsPlusColumn) {
    make_sessions();
    set_type(0, EMULATION_3270);
    Set_session_cursor(0, 3, 79);
    // This is 319 for an 80-column screen. Row 200 would give 16000, and the refusal has to leave
    // 319 in place instead of clamping it.
    EXPECT_EQ(3 * 80 + 79, Sessions_3270[0]->cursor);
    Set_session_cursor(0, 200, 0);  // beyond the buffer: refused
    EXPECT_EQ(3 * 80 + 79, Sessions_3270[0]->cursor);
}

TEST_F(SessionTableTest, CursorReportGoesToTheScreenOnlyForTheShownSession) {
    make_sessions();
    record_dispatch();
    set_type(0, EMULATION_VTHP);
    set_type(1, EMULATION_VTHP);
    Vt_screens[0]->cursor_row = 7;
    Vt_screens[0]->cursor_column = 9;
    // Of the three reports only the middle one passes: the first is for a session that is not
    // shown, and the last comes while the terminal display is inactive.
    Terminal_display_active = 1;
    Report_session_cursor(1);
    Report_session_cursor(0);
    Terminal_display_active = 0;
    Report_session_cursor(0);
    EXPECT_EQ(std::vector<std::string>{"screen cursor 7 9"}, calls);
}

TEST_F(SessionTableTest, Set5250CursorOnlyFor5250Sessions) {
    make_sessions();
    set_type(0, EMULATION_5250);
    set_type(1, EMULATION_VTHP);
    Set_5250_cursor(0, 4, 6);
    Set_5250_cursor(1, 4, 6);
    EXPECT_EQ(4, Screen5250_table[0]->cursor_row);
    EXPECT_EQ(6, Screen5250_table[0]->cursor_column);
    // The call for session 1 must have no effect on a VT/HP screen, whose row therefore remains 0
    // and not 4.
    EXPECT_EQ(0, Vt_screens[1]->cursor_row);
}

TEST_F(SessionTableTest, FieldTestsByEmulation) {
    make_sessions();
    set_type(0, EMULATION_5250);
    Screen5250* screen = Screen5250_table[0];
    screen->field_count = 3;
    // Fields are numbered from 0, so index 2 is the last of 3.
    screen->current_field = 2;
    screen->cursor_in_input_field = 1;
    EXPECT_TRUE(Screen_has_input_fields(0));
    EXPECT_TRUE(Cursor_in_last_field(0));
    EXPECT_TRUE(Cursor_in_input_field(0));
    screen->current_field = 1;
    // With no fields there is no last field either, whatever current_field holds.
    screen->field_count = 0;
    EXPECT_FALSE(Screen_has_input_fields(0));
    EXPECT_FALSE(Cursor_in_last_field(0));

    // 3270: an unprotected field attribute at 10, a protected one at 50.
    set_type(1, EMULATION_3270);
    Session3270* session = Sessions_3270[1];
    // The value 0x80 in attributes marks the position as a field attribute, and the byte in
    // characters says which kind: 0x00 is unprotected and 0x20 protected.
    session->attributes[10] = 0x80;
    session->characters[10] = 0x00;
    session->attributes[50] = 0x80;
    session->characters[50] = 0x20;
    // Position 20 belongs to the field opened at 10. It also counts as the last field, because the
    // one at 50 is protected and takes no input.
    session->cursor = 20;
    EXPECT_TRUE(Screen_has_input_fields(1));
    EXPECT_TRUE(Cursor_in_input_field(1));
    EXPECT_TRUE(Cursor_in_last_field(1));
    // Position 60 follows the attribute at 50, so the cursor is now in the protected field.
    session->cursor = 60;
    EXPECT_FALSE(Cursor_in_input_field(1));

    for (EmulationType type : {EMULATION_VTHP, EMULATION_WEB, EMULATION_NONE, core_test::UNSERVED_EMULATION_TYPE}) {
        Session_table[2]->emulation_type = type;
        EXPECT_FALSE(Screen_has_input_fields(2)) << Emulation_type_number(type);
        EXPECT_FALSE(Cursor_in_input_field(2)) << Emulation_type_number(type);
        EXPECT_FALSE(Cursor_in_last_field(2)) << Emulation_type_number(type);
    }
}

TEST_F(SessionTableTest, InputIsInhibitedByEmulation) {
    make_sessions();
    // An error code of -1 means no error. For 5250 the host holds input only with host_state 3 and
    // no response expected: state 2, or state 3 with response_expected at 1, leaves it free. The
    // 3270 rows ignore host_state, and the VT/HP row sets several blocking values at once to show
    // that none applies.
    const struct {
        const char* name;
        EmulationType type;
        BYTE error_state;
        SHORT error_code;
        BYTE ack_required;
        BYTE response_expected;
        std::int32_t host_state;
        BYTE keyboard_locked_3270;
        bool inhibited;
    } cases[] = {
        {"5250 free", EMULATION_5250, 0, -1, 0, 1, 3, 0, false},
        {"5250 operator error", EMULATION_5250, 1, -1, 0, 1, 0, 0, true},
        {"5250 error code", EMULATION_5250, 0, 5, 0, 1, 0, 0, true},
        {"5250 message to acknowledge", EMULATION_5250, 0, -1, 1, 1, 0, 0, true},
        {"5250 host holds", EMULATION_5250, 0, -1, 0, 0, 3, 0, true},
        {"5250 host not ready", EMULATION_5250, 0, -1, 0, 0, 2, 0, false},
        {"3270 locked", EMULATION_3270, 0, -1, 0, 0, 0, 1, true},
        {"3270 free", EMULATION_3270, 0, -1, 0, 0, 3, 0, false},
        {"3270 host message to acknowledge", EMULATION_3270, 0, -1, 1, 0, 3, 0, true},
        {"VT/HP", EMULATION_VTHP, 1, 5, 1, 0, 3, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::reset_all();
        make_sessions();
        // The layer is initialised again after each reset, since Dspt_sessions[0] is written to
        // below.
        Init_dspt_layer(0, nullptr);
        set_type(0, c.type);
        if (Screen5250* screen = Screen5250_table[0]) {
            screen->error_state = c.error_state;
            screen->operator_error_code = c.error_code;
        }
        if (Session3270* session = Sessions_3270[0]) session->state_flags = c.keyboard_locked_3270 ? SF3270_SYSTEM_LOCK : 0;
        Session_table[0]->message_ack_required = c.ack_required;
        Session_table[0]->host_state = c.host_state;
        Dspt_sessions[0]->response_expected = c.response_expected;
        EXPECT_EQ(c.inhibited, Input_is_inhibited(0));
    }
}

TEST_F(SessionTableTest, ScansWaitForTheHostOnlyWhenConfigured) {
    make_sessions();
    Init_dspt_layer(0, nullptr);
    set_type(0, EMULATION_5250);
    // These two values are the "host holds" combination of the previous test, so input is
    // inhibited from the start and only the setting decides the first two results.
    Session_table[0]->host_state = 3;
    Dspt_sessions[0]->response_expected = 0;
    EXPECT_FALSE(Scan_must_wait_for_host());
    pConfig->HoldScansWhileInhibited = 1;
    EXPECT_TRUE(Scan_must_wait_for_host());
    // A message to acknowledge also inhibits input, yet scans do not wait for it. The wait covers
    // only the case where the host is holding the session.
    Session_table[0]->message_ack_required = 1;
    EXPECT_FALSE(Scan_must_wait_for_host());
    Session_table[0]->emulation_type = EMULATION_VTHP;
    // The flag is cleared so that the false result comes from the emulation type and not from the
    // pending message.
    Session_table[0]->message_ack_required = 0;
    EXPECT_FALSE(Scan_must_wait_for_host());
}

TEST_F(SessionTableTest, SessionSizeFromTheEmulation) {
    make_sessions();
    set_type(0, EMULATION_5250);
    Screen5250_table[0]->alternate_size = 1;
    set_type(1, EMULATION_VTHP);
    Vt_screens[1]->columns = 132;
    BYTE rows = 0;
    BYTE columns = 0;
    Get_session_size(0, &rows, &columns);
    EXPECT_EQ(27, rows);
    EXPECT_EQ(132, columns);
    // The variables still hold 27 and 132 from session 0, so the call must write the 24 by 80
    // default for a session without an emulation.
    Get_session_size(2, &rows, &columns);
    EXPECT_EQ(24, rows);
    EXPECT_EQ(80, columns);
    EXPECT_EQ(132, GetSessionColumns(1));
}

TEST_F(SessionTableTest, HexAndTextHelpers) {
    const struct {
        const char* text;
        bool ok;
        // One or two hex digits of either case are accepted, and nothing else: an empty text, a
        // third digit or a leading blank is refused.
        BYTE value;
    } bytes[] = {{"7", true, 7}, {"fF", true, 255}, {"0a", true, 10}, {"", false, 0},
                 {"123", false, 0}, {"g1", false, 0}, {" 1", false, 0}};
    for (const auto& c : bytes) {
        SCOPED_TRACE(c.text);
        BYTE value = 0;
        EXPECT_EQ(c.ok, Parse_hex_byte(c.text, &value));
        // The output is compared only after success, so its content after a refusal is left open.
        if (c.ok) {
            EXPECT_EQ(c.value, value);
        }
    }
    EXPECT_FALSE(Parse_hex_byte(nullptr, nullptr));
    EXPECT_EQ(0x1B, Hex_pair_value("1b"));
    // Bad input gives 0, the same as a valid "00", so callers that must tell them apart need
    // Parse_hex_byte.
    EXPECT_EQ(0, Hex_pair_value("1x"));
    EXPECT_EQ(0, Hex_pair_value(""));
    EXPECT_EQ(0, Hex_pair_value(nullptr));
    EXPECT_TRUE(String_not_blank("  x "));
    EXPECT_FALSE(String_not_blank("   "));
    EXPECT_FALSE(String_not_blank(""));
    EXPECT_FALSE(String_not_blank(nullptr));
}

TEST_F(SessionTableTest, TermcfgPathIsInTheConfigurationFolder) {
    const std::string expected = ResolveFileNoCase(GetConfigurationFolder(), "TERMCFG.BIN");
    EXPECT_EQ(expected, Get_termcfg_path());
    EXPECT_EQ("TERMCFG.BIN", PathFileName(expected));
    // The path is longer than the buffer, so it is cut to 7 characters and the eighth byte holds
    // the terminator.
    char small[8];
    Get_termcfg_path(small, sizeof small);
    EXPECT_EQ(7u, std::strlen(small));
    // A null buffer must be ignored even with a non-zero size. Returning normally is the whole
    // check.
    Get_termcfg_path(nullptr, 10);
}

TEST(CoreServicesTable, APartlyFilledTableCallsTheCoresOwnFunctionsForTheRest) {
    CoreServices partial;
    partial.Display_screen = [](bool) {};
    // Every entry a fixture left alone is callable and is the core's own.
    EXPECT_EQ(partial.RepaintScreen, &RepaintScreen);
    // Entries are compared by address, which proves that the default is the core's own function
    // and not a wrapper around it.
    EXPECT_EQ(partial.Activate_session, &Activate_session);
    EXPECT_EQ(partial.CheckActivityTimeouts, &CheckActivityTimeouts);
    EXPECT_EQ(partial.SelectHostProfileForSession, &SelectHostProfileForSession);
    EXPECT_EQ(partial.Send_test_strings, &Send_test_strings);
    EXPECT_NE(partial.Show_test_results, nullptr);
    EXPECT_NE(partial.Trigger_test_scan, nullptr);
    // The default must be callable with nothing installed behind it, so the test passes if the
    // call returns.
    partial.Trigger_test_scan();
}

TEST(CoreServicesTable, TheResetPutsASwappedEntryBack) {
    // Core() gives one shared table, so a swapped entry would stay in force for later code until
    // it is reset.
    Core().RepaintScreen = [] {};
    Core().SleepMilliseconds = [](DWORD) {};
    Reset_core_services();
    EXPECT_EQ(Core().RepaintScreen, &RepaintScreen);
    EXPECT_EQ(Core().SleepMilliseconds, &SleepMilliseconds);
}

}  // namespace
