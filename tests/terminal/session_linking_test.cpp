// Session linking: the access code, the range typed in the dialogue, the line
// editor the dialogue reads with, and keys reaching every linked session.

#include "host_test_support.h"

#include "foundation/log.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "support/temp_dir.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/idle_loop.h"
#include "terminal/session_linking.h"
#include "terminal/terminal_config_services.h"
#include "foundation/utilities.h"
#include "platform/registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using host_test::HostTest;

namespace {

// The dialogue reads from the pending-input queue, so a test queues all its typing first and then
// calls the code that reads it. Link state and queue live outside the fixture and are cleared
// around each test, so neither a link nor unread keys pass on to the next.
class SessionLinkingTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        Reset_session_linking();
        Current_session = 0;
        LastSessionIndex = 3;  // four sessions configured (0/83)
        // An empty queue ends a read instead of waiting for a user.
        Main_window().Pump = [](int) { return 1; };
    }
    void TearDown() override {
        // The queue and the link are cleared while the base fixture is still set up.
        Reset_pending_input();
        Reset_session_linking();
        HostTest::TearDown();
    }
    // Only queues the keys; nothing is handled until the code under test reads them.
    void type(const std::string& text) {
        for (char c : text) Append_key(static_cast<BYTE>(c), INPUT_KEY, 0);
    }
    std::string screen_text() {
        std::string all;
        // The line break after each row keeps a search from matching text that runs from one row
        // into the next.
        for (const std::string& line : ScreenText(*screen_)) all += line + "\n";
        return all;
    }
};

// Each typed text is the code, the first session and the last session, each ended by Enter.
// Sessions are typed counting from 1 and stored counting from 0, so "2" and "3" give Link_first 1
// and Link_last 2. A range that is refused leaves the sessions unlinked.
TEST_F(SessionLinkingTest, RangeIsStoredOnlyWithinTheConfiguredSessions) {
    struct Case {
        const char* name;
        std::string typed;
        bool linked;
        int first;
        int last;
    };
    // One wrong code may be followed by a second try; a second wrong one ends the dialogue, so the
    // "2" and "3" after it must not be taken for a range.
    const Case cases[] = {
        {"2 to 3", "jx\r2\r3\r", true, 1, 2},
        {"code in lower case, 1 to 4", "jx\r1\r4\r", true, 0, 3},
        {"first above last", "JX\r3\r2\r", false, 0, 0},
        {"first 0", "JX\r0\r2\r", false, 0, 0},
        {"first 5 of 4", "JX\r5\r5\r", false, 0, 0},
        {"last above the count", "JX\r2\r9\r", false, 0, 0},
        {"letters are not digits", "JX\rA\r2\r", false, 0, 0},
        {"two wrong codes", "AB\rXJ\r2\r3\r", false, 0, 0},
        {"wrong, then right", "AB\rJx\r1\r2\r", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        Reset_session_linking();
        type(c.typed);
        Link_sessions();
        EXPECT_EQ(c.linked, Sessions_linked);
        // The bounds are compared only where a link is expected, as they mean nothing without one.
        if (c.linked) {
            EXPECT_EQ(c.first, Link_first);
            EXPECT_EQ(c.last, Link_last);
        }
    }
}

// The dialogue offers the sessions the configuration asks for (0/83), or
// those start-up could make when fewer, and links nothing beyond them.
TEST_F(SessionLinkingTest, OnlyConfiguredSessionsAreOfferedAndLinked) {
    struct Case {
        const char* name;
        int last_session_index;  // 0/83 less 1
        int made;                // sessions start-up made
        std::string typed;
        const char* offered;
        bool linked;
    };
    // The upper number offered is the smaller of last_session_index + 1 and made. With 3 and 3
    // that is the smaller of 4 and 3, so "Sessions (1-3)" is shown and 1-4 is refused.
    const Case cases[] = {
        {"one configured: 1-1 links", 0, 4, "JX\r1\r1\r", "Sessions (1-1)", true},
        {"one configured: 4-4 does not", 0, 4, "JX\r4\r4\r", "Sessions (1-1)", false},
        {"one configured: 1-2 does not", 0, 4, "JX\r1\r2\r", "Sessions (1-1)", false},
        {"two configured: 1-2 links", 1, 4, "JX\r1\r2\r", "Sessions (1-2)", true},
        {"two configured: 2-3 does not", 1, 4, "JX\r2\r3\r", "Sessions (1-2)", false},
        {"four configured, three made: 1-4 does not", 3, 3, "JX\r1\r4\r", "Sessions (1-3)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        Reset_session_linking();
        LastSessionIndex = c.last_session_index;
        // Set apart from LastSessionIndex, because the two limits must be able to differ.
        Session_count = c.made;
        type(c.typed);
        // The local key of the linking dialogue, as a key from the queue.
        Handle_session_key(Current_session, 0x2600);
        EXPECT_NE(std::string::npos, screen_text().find(c.offered)) << screen_text();
        EXPECT_EQ(c.linked, Sessions_linked);
    }
    // The cases leave a smaller count behind, so it is set to the full table again.
    Session_count = SESSION_TABLE_SIZE;
}

// The access code is the program key's "LinkAccessCode" value, read when the
// dialogue asks for it; "JX" only while the value is missing or empty.
TEST_F(SessionLinkingTest, TheAccessCodeIsReadFromItsSetting) {
    // The key path is a global that other tests read too, so it is saved here and put back at the
    // end.
    const std::u16string saved_key = g_ProgramKeyPath;
    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    struct Case {
        const char* name;
        const char16_t* setting;  // null: no value
        std::string typed;
        bool linked;
    };
    // The order of the cases matters: a value written by one stays in the store for the next, so
    // the case without a value has to come first. The third case shows that a configured code,
    // like the default, is compared without regard to case. The fourth uses up both tries with the
    // default.
    const Case cases[] = {
        {"no setting: the default", nullptr, "jx\r1\r2\r", true},
        {"empty setting: the default", u"", "JX\r1\r2\r", true},
        {"the setting's code", u"Qv7Lk", "qv7lk\r1\r2\r", true},
        {"the default no longer opens it", u"Qv7Lk", "JX\rJX\r1\r2\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is the test's own and starts without the value.
        if (c.setting) {
            ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, LINK_ACCESS_CODE_VALUE, c.setting));
        }
        Reset_pending_input();
        Reset_session_linking();
        type(c.typed);
        Link_sessions();
        EXPECT_EQ(c.linked, Sessions_linked);
    }
    g_ProgramKeyPath = saved_key;
}

// Only the code is queued, so the dialogue runs out of keys at the next prompt. That this prompt
// appears shows the code was accepted, so the missing text is due to masking and not to a dialogue
// that never read it.
TEST_F(SessionLinkingTest, TypedCodeIsEchoedMasked) {
    type("jx\r");
    Link_sessions();
    const std::string shown = screen_text();
    EXPECT_EQ(std::string::npos, shown.find("jx"));
    EXPECT_NE(std::string::npos, shown.find("First Session:"));
}

TEST_F(SessionLinkingTest, TypedCodeNeverReachesTheTraceLog) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    // A wrong code comes before the right one, so both a refused and an accepted entry pass
    // through the trace.
    type("qz\rjx\r2\r3\r");
    Link_sessions();
    // The log is closed before it is read, so that the file holds everything written.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    // Shows that the dialogue ran to its end with these keys; a log without codes would otherwise
    // prove little.
    EXPECT_TRUE(Sessions_linked);
    EXPECT_NE(std::string::npos, log.find("Key hit: <**>"));  // the keys are traced by kind
    // The hexadecimal character codes of q, z, j, x and the digit 2, as a trace of the plain key
    // would show them.
    for (const char* code : {"<0071>", "<007A>", "<006A>", "<0078>", "<0032>"}) EXPECT_EQ(std::string::npos, log.find(code));
}

TEST_F(SessionLinkingTest, LinkedKeysReachEverySessionOfTheRangeOnce) {
    std::vector<int> delivered;
    // The lambda captures nothing, so it reaches the local vector through a static pointer. The
    // pointer is cleared at the end because the vector goes away with the test.
    static std::vector<int>* sink = nullptr;
    sink = &delivered;
    EmulationPort port{};
    port.Typed_key = [](int index, WORD) { sink->push_back(index); };
    Bind_emulation_port(EMULATION_VTHP, port);
    for (int i = 0; i < 4; ++i) {
        Session_table[i]->emulation_type = EMULATION_VTHP;
        connect(i, 0);
    }
    // Sessions 2 to 3 as the user counts them are the indices 1 and 2.
    ASSERT_TRUE(Set_link_range(2, 3));
    // The key comes from a session inside the range. That session must get it once, not once as
    // the source and again as a member of the link.
    Handle_session_key(1, 'a');
    EXPECT_EQ((std::vector<int>{1, 2}), delivered);
    delivered.clear();
    Handle_session_key(0, 'b');  // outside the range: its own session only
    EXPECT_EQ((std::vector<int>{0}), delivered);
    sink = nullptr;
}

// Each flag is tried by itself. A refused character is dropped and reading goes on: with
// LINE_DIGITS "1a2b" gives "12". Characters beyond the maximum are dropped too, so "12345" with a
// maximum of 3 gives "123" and Enter still ends the line. Only LINE_END_AT_MAXIMUM ends the read
// without an end key, after "ab" of "abcd".
TEST_F(SessionLinkingTest, LineInputFlags) {
    struct Case {
        const char* name;
        std::string typed;
        int maximum;
        unsigned flags;
        std::string expected;
    };
    const Case cases[] = {
        {"digits only", "1a2b\r", 3, LINE_DIGITS, "12"},
        {"maximum", "12345\r", 3, LINE_DIGITS, "123"},
        {"hex", "1fG2\r", 8, LINE_HEX, "1f2"},
        {"no blanks", "a b\r", 8, LINE_NO_BLANKS, "ab"},
        {"blank ends", "ab cd\r", 8, LINE_BLANK_ENDS, "ab"},
        {"tab refused", "a\tb\r", 8, 0, "ab"},
        {"backspace", "abc\bd\r", 8, 0, "abd"},
        {"escape clears", "abc\x1b" "d\r", 8, 0, "d"},
        {"escape on empty input ends", "\x1b" "abc\r", 8, LINE_ESC_ENDS, ""},
        {"ends at the maximum", "abcd", 2, LINE_END_AT_MAXIMUM, "ab"},
        {"line feed ends", "ab\ncd", 8, 0, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases end before their typing does, such as "cd" after a line feed; those keys must
        // not open the next line.
        Reset_pending_input();
        type(c.typed);
        // Larger than the greatest maximum used, 8, so the text and its terminating zero fit.
        char buffer[16] = {};
        EXPECT_EQ(c.expected, std::string(Read_line_input(buffer, c.maximum, c.flags)));
    }
}

TEST_F(SessionLinkingTest, MaskedLineInputEchoesStars) {
    type("ab\r");
    char buffer[8] = {};
    Read_line_input(buffer, 4, LINE_MASKED);
    EXPECT_EQ("ab", std::string(buffer));
    // The buffer has the real text while the screen shows one star for each character.
    EXPECT_EQ("**", row(0, 2));
}

// Escape leaves the dialogue wherever it asks: at the password (without
// taking it for a wrong code, so nothing more is asked) and at either
// session number; nothing is linked and the keys after it stay queued.
TEST_F(SessionLinkingTest, EscapeLeavesAtEveryPrompt) {
    struct Case {
        const char* name;
        std::string typed;
        const char* shown;      // on the screen when it left
        const char* not_shown;  // never asked
    };
    const Case cases[] = {
        {"at the password", "J\x1b", "Enter Password", "Sessions ("},
        {"at the first session", "JX\r\x1b", "First Session: ", "Last Session: "},
        {"at the last session", "JX\r1\r\x1b", "Last Session: ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        Reset_session_linking();
        type(c.typed + "q");
        Link_sessions();
        EXPECT_FALSE(Sessions_linked);
        const std::string text = screen_text();
        EXPECT_NE(std::string::npos, text.find(c.shown)) << text;
        if (c.not_shown) EXPECT_EQ(std::string::npos, text.find(c.not_shown)) << text;
        // The key typed after Escape is left for the session.
        ASSERT_TRUE(Key_available());
        // Reached only when a key is waiting, so the read has something to return.
        EXPECT_EQ(Read_key(), 'q');
    }
}

// The question is answered by a single key without Enter. Any range in it is shown as the user
// counts, so sessions 1 to 2 appear as "1-2"; "n" keeps the link and "y" ends it.
TEST_F(SessionLinkingTest, EndingTheLinkAsksFirst) {
    ASSERT_TRUE(Set_link_range(1, 2));
    type("n");
    Link_sessions();
    EXPECT_TRUE(Sessions_linked);
    EXPECT_NE(std::string::npos, screen_text().find("End linking of sessions 1-2? "));
    type("y");
    Link_sessions();
    EXPECT_FALSE(Sessions_linked);
}

// ---- Test strings and the test cycle

class TestStringsTest : public SessionLinkingTest {
protected:
    void SetUp() override {
        SessionLinkingTest::SetUp();
        // Each test has a fixture object of its own, so the static pointer is set anew to that
        // object's keys_ every time.
        static std::vector<std::string>* sink = nullptr;
        sink = &keys_;
        EmulationPort port{};
        port.Typed_key = [](int index, WORD key) {
            char text[24];
            // An entry is the session index and the key in four hexadecimal digits: 'A' for
            // session 0 is "0:0041". The longest possible text is well within the 24 bytes.
            std::snprintf(text, sizeof text, "%d:%04X", index, key);
            sink->push_back(text);
        };
        // A VT session hands its keys on as they are: the strings and end
        // keys are seen as typed (a 5250 session would map them first).
        Bind_emulation_port(EMULATION_VTHP, port);
        for (int i = 0; i < 4; ++i) {
            Session_table[i]->emulation_type = EMULATION_VTHP;
            Session_table[i]->host_state = 3;  // keys go to the host
            // The connection time is the present moment, which must be set for every session a
            // test may type into.
            connect(i, GetEpochSeconds());  // just now: no start-up time-out
        }
        // Sleeps are recorded instead of waited for, so a pause can be checked by its length and
        // the tests stay quick.
        Core().SleepMilliseconds = [](DWORD ms) { core_test::record("sleep %u", static_cast<unsigned>(ms)); };
        // The sessions stay connected without sockets.
        Host_link().Poll_host_connections = [] {};
        Host_link().Close_telnet_session = [](int, int, int) {};
        // A processor clock reading that has not just started.
        clock_.clock.Advance(10000);
        Start_test_run();
    }
    // Settings of one Enter-ended string "A".
    static TestModeSettings one_string() {
        TestModeSettings settings;
        settings.string_count = 1;
        // Two bytes, the letter and its terminating zero.
        std::memcpy(settings.strings[0], "A", 2);
        settings.end_keys[0] = 0x1200;
        return settings;
    }
    std::vector<std::string> keys_;
};

// One call types one string and its end key. The exception is a string that ends with field exit
// before one that ends with Enter: the call then pauses 1000 ms and types the next string as well,
// so "Z" and its Enter follow in the third case.
TEST_F(TestStringsTest, StringsAreTypedWithinTheirFieldsWithTheirEndKeys) {
    struct Case {
        const char* name;
        std::string first;  // up to 16 bytes, copied without a terminator when 16
        WORD first_end;
        WORD second_end;
        std::vector<std::string> keys;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"short string, Enter",
         "AB",
         0x1200,
         0x1200,
         {"0:0041", "0:0042", "0:1200"},
         {}},
        {"a full field without a terminator stops at 16 bytes",
         "0123456789ABCDEF",
         0x1200,
         0x1200,
         {"0:0030", "0:0031", "0:0032", "0:0033", "0:0034", "0:0035", "0:0036", "0:0037", "0:0038", "0:0039",
          "0:0041", "0:0042", "0:0043", "0:0044", "0:0045", "0:0046", "0:1200"},
         {}},
        {"field exit before an Enter string: a pause, then the next",
         "A",
         0x1400,
         0x1200,
         {"0:0041", "0:1400", "0:005A", "0:1200"},
         {"sleep 1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_session_linking();
        // Starts a new run so that each case begins with the first string, whichever one the case
        // before it stopped at.
        Start_test_run();
        keys_.clear();
        core_test::calls.clear();
        TestModeSettings settings;
        settings.string_count = 2;
        std::memcpy(settings.strings[0], c.first.data(), c.first.size());
        // The second field follows the first in memory: a read past 16 would show its "Z".
        std::memcpy(settings.strings[1], "Z", 2);
        settings.end_keys[0] = c.first_end;
        settings.end_keys[1] = c.second_end;
        Set_test_settings(settings);
        // Session 0 is used, so every expected key begins with "0:".
        Send_test_strings(0);
        EXPECT_EQ(c.keys, keys_);
        EXPECT_EQ(c.calls, core_test::calls);
    }
}

TEST_F(TestStringsTest, StringsTakeTurns) {
    TestModeSettings settings;
    settings.string_count = 2;
    std::memcpy(settings.strings[0], "A", 2);
    std::memcpy(settings.strings[1], "B", 2);
    settings.end_keys[0] = settings.end_keys[1] = 0x1200;
    Set_test_settings(settings);
    // Three calls with two strings give A, B and then A again, which shows that the turn goes back
    // to the first string after the last.
    for (int i = 0; i < 3; ++i) Send_test_strings(1);
    EXPECT_EQ((std::vector<std::string>{"1:0041", "1:1200", "1:0042", "1:1200", "1:0041", "1:1200"}), keys_);
}

TEST_F(TestStringsTest, AScanTestCycleTurnsTheScannersBeamOnAndTypesNothing) {
    static std::vector<std::string> states;
    // The vector is static so that the lambda can reach it without a capture; it keeps its
    // contents if the test runs again in the same process, so it is emptied first.
    states.clear();
    Devices().SetScannerState = [](int state, int sticky) {
        states.push_back("state " + std::to_string(state) + (sticky ? " sticky" : ""));
    };
    TestModeSettings settings = one_string();
    settings.scan_test = true;
    Set_test_settings(settings);
    // The string "A" is configured as well, so the empty key list shows that the scan takes the
    // place of typing.
    Send_test_strings(0);
    Send_test_strings(3);
    EXPECT_EQ(states, (std::vector<std::string>{"state 3", "state 3"}));
    EXPECT_TRUE(keys_.empty()) << "the scan is the cycle's input";
}

// The digit moves on by one with each block. The ninth block is '9' (0039) three times, then 000D
// and the end key 1200; the tenth goes back to '1' (0031), not to '0'.
TEST_F(TestStringsTest, BlocksAreTheSessionsDigitRepeatedThenEnterAndTheEndKey) {
    TestModeSettings settings;
    settings.block_send = true;
    settings.block_length = 3;
    settings.block_end_key = 0x1200;
    Set_test_settings(settings);
    // Eight blocks of the digits 1 to 8 first: the next is the ninth.
    for (int i = 0; i < 8; ++i) Send_test_strings(2);
    keys_.clear();
    Send_test_strings(2);
    Send_test_strings(2);
    EXPECT_EQ((std::vector<std::string>{"2:0039", "2:0039", "2:0039", "2:000D", "2:1200", "2:0031", "2:0031",
                                        "2:0031", "2:000D", "2:1200"}),
              keys_);
}

// A linked session must not sleep through its dwell, since that would hold up the other sessions.
// The wait only notes a request with a due tick, and the idle loop types the string once the clock
// reaches it.
TEST_F(TestStringsTest, TheLinkedDwellIsDueItsMillisecondsLaterOnTheClock) {
    struct Case {
        const char* name;
        DWORD dwell;
        DWORD range;
    };
    // A random range below 10 adds nothing, so 2500 with a range of 9 is due after exactly 2500
    // ms.
    const Case cases[] = {{"one second", 1000, 0}, {"55 ms", 55, 0}, {"2.5 s, range below 10", 2500, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_session_linking();
        Start_test_run();
        // The link decides the path taken: without it the wait sleeps and types at once.
        ASSERT_TRUE(Set_link_range(1, 2));
        TestModeSettings settings = one_string();
        settings.dwell_on = true;
        settings.dwell_ms = c.dwell;
        settings.dwell_random_ms = c.range;
        Set_test_settings(settings);
        keys_.clear();
        // Read before the wait so that the due tick can be compared exactly; the clock moves here
        // only through Advance.
        const DWORD now = GetTickCount();
        Test_cycle_wait(0);
        EXPECT_TRUE(Link_state().Test_string_requests[0].pending);
        EXPECT_EQ(now + c.dwell, Link_state().Test_string_requests[0].due_tick);
        EXPECT_EQ(c.dwell, Link_state().Test_sessions[0].total_dwell_ms);
        EXPECT_TRUE(keys_.empty());  // nothing typed before the dwell is over

        // One millisecond early the idle loop leaves it; on time it types.
        clock_.clock.Advance(c.dwell - 1);
        Process_idle_routines();
        EXPECT_TRUE(keys_.empty());
        clock_.clock.Advance(1);
        Process_idle_routines();
        EXPECT_EQ((std::vector<std::string>{"0:0041", "0:1200"}), keys_);
        // A served request is no longer pending, so the next idle pass does not type the string
        // again.
        EXPECT_FALSE(Link_state().Test_string_requests[0].pending);
    }
}

TEST_F(TestStringsTest, TheCurrentSessionShowsItsDelay) {
    TestModeSettings settings;
    settings.dwell_on = true;
    settings.dwell_ms = 1250;
    Set_test_settings(settings);
    ASSERT_TRUE(Set_link_range(1, 2));
    // Session 0 is the current one and so shows the text, although it lies outside the linked
    // range 1-2 by number only in the user's count from 1.
    Test_cycle_wait(0);
    // 1250 ms is shown as seconds with two decimals; the 20 columns read are exactly the length of
    // the text.
    EXPECT_EQ("Delaying:  1.25 sec.", row(23, 20));
}

TEST_F(TestStringsTest, UnlinkedSessionsSleepTheDwellLess25MsAndTypeAtOnce) {
    TestModeSettings settings = one_string();
    settings.dwell_on = true;
    settings.dwell_ms = 500;
    Set_test_settings(settings);
    Test_cycle_wait(0);
    // 500 less 25 gives the 475 ms recorded.
    EXPECT_EQ(std::vector<std::string>{"sleep 475"}, core_test::calls);
    EXPECT_EQ((std::vector<std::string>{"0:0041", "0:1200"}), keys_);
}

// The cycle counts its own waits: with a maximum of 3 it still runs after two and stops with the
// third, while a maximum of 0 sets no limit. A queued test-mode or diagnostics key stops it at the
// next wait.
TEST_F(TestStringsTest, TheCycleStopsAtItsMaximumOrOnTheTestModeKey) {
    struct Case {
        const char* name;
        DWORD max_cycles;
        int cycles;
        WORD queued;
        bool still_running;
    };
    const Case cases[] = {
        {"below the maximum", 3, 2, 0, true},
        {"maximum reached", 3, 3, 0, false},
        {"no maximum", 0, 5, 0, true},
        {"test-mode key", 0, 1, 0x1600, false},
        {"diagnostics key", 0, 1, 0x2000, false},
        {"another key is dropped", 0, 1, 'x', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_session_linking();
        Reset_pending_input();
        // Test mode has to be started again for each case, as the one before may have stopped it.
        Start_test_run();
        TestModeSettings settings;
        settings.max_cycles = c.max_cycles;
        Set_test_settings(settings);
        // A queued value of 0 means the case types no key.
        if (c.queued) Append_key(c.queued, INPUT_KEY, 0);
        for (int i = 0; i < c.cycles; ++i) Test_cycle_wait(0);
        EXPECT_EQ(c.still_running, Link_state().Test_mode_active);
        // The wait takes the key out of the queue even when it does not stop the cycle, so "x" is
        // gone as well.
        EXPECT_FALSE(Key_available());
    }
}

}  // namespace
