// Test mode: the dialogue from the first prompt to the start of the test,
// compared as screen pictures; the settings it leaves for the cycle engine;
// the results screen; and the cycles a VT session's host replies complete.

#include "host_test_support.h"

#include "foundation/log.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "support/temp_dir.h"
#include "terminal/pending_input.h"
#include "terminal/session_linking.h"
#include "terminal/test_mode.h"
#include "foundation/utilities.h"
#include "platform/registry.h"

#include <cstdio>
#include <string>
#include <vector>

using host_test::HostTest;

namespace {

// The Typed_key lambda in use_type captures nothing, so it finds the running test's typed_ vector
// through this pointer. It is null outside a test, and the lambda then drops the key.
std::vector<std::string>* typed_sink = nullptr;

// Drives the dialogue the way a user does: keys go into the pending-input queue,
// Process_test_mode_state takes them out, and picture() turns the resulting screen into strings.
// All four sessions are connected, and SetUp makes them EMULATION_VTHP; a test that needs another
// type calls use_type again.
class TestModeTest : public HostTest {
protected:
    // The base SetUp comes first, because the port entries assigned below replace ones the fixture
    // has already bound.
    void SetUp() override {
        HostTest::SetUp();
        Current_session = 0;
        Main_window().Pump = [](int) { return 1; };
        // A sleep is only recorded, so waiting costs no real time; time moves when a test advances
        // clock_.
        Core().SleepMilliseconds = [](DWORD ms) { core_test::record("sleep %u", static_cast<unsigned>(ms)); };
        Host_link().Poll_host_connections = [] {};
        Host_link().Close_telnet_session = [](int, int, int) {};
        clock_.clock.Advance(10000);
        typed_sink = &typed_;
        use_type(EMULATION_VTHP);
        // The fixture's main-window port is the default one: the test mode's
        // own entries, as the core binds them.
        Main_window().Test_mode_step = Process_test_mode_state;
        Main_window().Prompt_test_mode = Prompt_test_mode;
        Main_window().Show_test_results = [] { Show_test_results(); };
    }
    // The sink is cleared before the base class tears down, so a key typed during that teardown
    // cannot reach typed_. The input queue is shared between tests, so keys left in it would
    // otherwise be read by the next one.
    void TearDown() override {
        typed_sink = nullptr;
        Reset_pending_input();
        HostTest::TearDown();
    }
    // Every session of the type, connected, its typed keys recorded.
    void use_type(EmulationType type, WORD first_field = 0) {
        // Static so that the captureless lambdas below can read it. There is one value for all
        // emulation types: a later use_type call also changes what ports bound earlier answer. 0
        // means the screen has no input fields.
        static WORD field_length = 0;
        field_length = first_field;
        EmulationPort port{};
        port.Typed_key = [](int index, WORD key) {
            char text[24];
            std::snprintf(text, sizeof text, "%d:%04X", index, key);
            if (typed_sink) typed_sink->push_back(text);
        };
        port.Has_input_fields = [](int) { return field_length > 0; };
        // Describes a screen with at most one field, number 0. When it returns false the output
        // arguments are left untouched.
        port.Input_field = [](int, int n, BYTE* row, BYTE* column, WORD* length) {
            if (n != 0 || field_length == 0) return false;
            *row = 5;
            *column = 10;
            *length = field_length;
            return true;
        };
        Bind_emulation_port(type, port);
        for (int i = 0; i < 4; ++i) {
            Session_table[i]->emulation_type = type;
            Session_table[i]->host_state = 3;
            connect(i, GetEpochSeconds());
        }
    }
    // Queues every code first and then steps the dialogue until the queue is empty, so on return
    // the screen and the settings reflect all the keys. The loop ends only if the steps consume
    // what is queued. An empty list on an empty queue runs no step at all.
    void keys(const std::vector<WORD>& codes) {
        for (WORD code : codes) Append_key(code, INPUT_KEY, 0);
        while (Key_available()) Process_test_mode_state();
    }
    // The cast to BYTE keeps a character above 0x7F from being sign-extended: where char is
    // signed, 0xE9 would otherwise become the key code 0xFFE9.
    void text(const std::string& t) {
        std::vector<WORD> codes;
        for (char c : t) codes.push_back(static_cast<BYTE>(c));
        keys(codes);
    }
    // Prompt, Y and the access code.
    void open_strings() {
        // Relies on the default access code, so it works only while no LinkAccessCode setting is
        // in force. Afterwards the dialogue is at TEST_STEP_STRINGS and asks for string 1.
        Prompt_test_mode();
        text("yjx\r");
    }
    // The screen as rows without trailing blanks, followed by one line for the cursor. Only empty
    // rows at the bottom are dropped, so index n is still screen row n. The cursor line is always
    // last, which makes back() valid even for a blank screen.
    std::vector<std::string> picture() {
        std::vector<std::string> all = ScreenText(*screen_);
        // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        for (std::string& r : all) r.erase(r.find_last_not_of(' ') + 1);
        while (!all.empty() && all.back().empty()) all.pop_back();
        BYTE cursor_row = 0;
        BYTE cursor_column = 0;
        GetScreenCursor(&cursor_row, &cursor_column);
        all.push_back("cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column));
        return all;
    }
    // For screens that also have hint lines near the bottom, where comparing the whole picture
    // would be unwieldy. If the picture has fewer than n lines, resize adds empty strings.
    std::vector<std::string> top(int n) {
        std::vector<std::string> all = picture();
        all.resize(static_cast<std::size_t>(n));
        return all;
    }
    std::vector<std::string> typed_;
};

TEST_F(TestModeTest, PromptPicture) {
    Prompt_test_mode();
    EXPECT_EQ(MODAL_TEST_MODE, Modal_state);
    EXPECT_EQ(0, Terminal_display_active);
    // The question is 16 characters long and the cursor stands in column 17, one blank after it.
    // The password prompt below is 14 characters long and has its cursor directly behind it, in
    // column 14.
    EXPECT_EQ((std::vector<std::string>{"Enter test mode?", "cursor 0,17"}), picture());
    text("x");  // neither Y nor N
    EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);
    text("y");
    EXPECT_EQ((std::vector<std::string>{"Enter Password", "cursor 0,14"}), picture());
    // Each character of the code is echoed as an asterisk, so two keys move the cursor from column
    // 14 to 16.
    text("jX");
    EXPECT_EQ((std::vector<std::string>{"Enter Password**", "cursor 0,16"}), picture());
}

TEST_F(TestModeTest, NAtThePromptLeaves) {
    Prompt_test_mode();
    text("n");
    EXPECT_EQ(MODAL_NONE, Modal_state);
    EXPECT_EQ(1, Terminal_display_active);
    // TEST_STEP_CONFIRM is both the step of the open prompt and the resting step after leaving.
    // Modal_state is what tells the two apart.
    EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);
}

// Escape leaves the dialogue from each screen that asks for input; the
// access code typed so far is forgotten and no failure is counted.
TEST_F(TestModeTest, EscapeLeavesEveryScreen) {
    struct Case {
        const char* name;
        std::string before;  // typed after the prompt, before Escape
        // Codes such as 0x3B00 need a whole WORD and do not fit in a std::string, so they have
        // their own list, sent between the two pieces of text.
        std::vector<WORD> aid_keys;
        std::string after;
    };
    const Case cases[] = {
        {"the prompt", "", {}, ""},
        {"the password, half typed", "yj", {}, ""},
        {"the first string", "yjx\rAB", {}, ""},
        {"the cycles", "yjx\rA", {0x3B00, 0x3C00}, ""},
        {"the dwell", "yjx\rA", {0x3B00, 0x3C00}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is deliberately not reset between cases: each prompt starts from what the
        // previous Escape left, so a leftover entry or failure count would show up here.
        Prompt_test_mode();
        text(c.before);
        keys(c.aid_keys);
        text(c.after);
        // Proves the dialogue is still open at this point; otherwise the MODAL_NONE below could
        // come from an earlier key instead of Escape.
        ASSERT_EQ(MODAL_TEST_MODE, Modal_state);
        text("\x1b");
        EXPECT_EQ(MODAL_NONE, Modal_state);
        EXPECT_EQ(1, Terminal_display_active);
        EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);
        EXPECT_FALSE(Link_state().Test_mode_active);
        EXPECT_EQ(0, Test_mode().access_failures);
        EXPECT_TRUE(Test_mode().dialogue.entry.empty());
    }
}

TEST_F(TestModeTest, AccessCode) {
    struct Case {
        const char* name;
        std::vector<WORD> keys;
        int step;
    };
    // CR and LF both close the entry, and the whole entry is compared without regard to case. The
    // first wrong code keeps the dialogue at the access-code step; the second one ends it.
    const Case cases[] = {
        {"upper case", {'J', 'X', '\r'}, TEST_STEP_STRINGS},
        {"lower case", {'j', 'x', '\n'}, TEST_STEP_STRINGS},
        {"a longer entry starting with it is refused", {'J', 'X', 'A', '\r'}, TEST_STEP_ACCESS_CODE},
        {"two wrong codes leave", {'A', '\r', 'B', '\r'}, TEST_STEP_CONFIRM},
        {"wrong, then right", {'A', '\r', 'j', 'x', '\r'}, TEST_STEP_STRINGS},
        {"a function key does not cut the entry short", {'J', 0x3B00, 'X', '\r'}, TEST_STEP_STRINGS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure counter survives Exit_test_mode, so without this reset a case would inherit
        // the wrong codes of the one before it.
        Reset_test_mode();
        Reset_pending_input();
        Prompt_test_mode();
        text("y");
        keys(c.keys);
        EXPECT_EQ(c.step, Test_mode().Test_dialogue_step);
        EXPECT_EQ(c.step == TEST_STEP_CONFIRM ? MODAL_NONE : MODAL_TEST_MODE, Modal_state);
        Exit_test_mode();
    }
}

// Test mode asks for the same code as linking: the program key's
// "LinkAccessCode" once it is set, and then "JX" no longer opens it.
TEST_F(TestModeTest, TheAccessCodeComesFromItsSetting) {
    const std::u16string saved_key = g_ProgramKeyPath;
    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, LINK_ACCESS_CODE_VALUE, u"Qv7Lk"));
    struct Case {
        const char* name;
        std::string typed;
        int step;
    };
    // The leading y answers the prompt and is not part of the code: "yqV7lK" enters qV7lK, which
    // matches Qv7Lk apart from case. In the second case JX counts as a wrong code both times, and
    // the second refusal closes the dialogue.
    const Case cases[] = {
        {"the setting's code, any case", "yqV7lK\r", TEST_STEP_STRINGS},
        {"the default is refused twice and leaves", "yJX\rJX\r", TEST_STEP_CONFIRM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_test_mode();
        Reset_pending_input();
        Prompt_test_mode();
        text(c.typed);
        EXPECT_EQ(c.step, Test_mode().Test_dialogue_step);
        Exit_test_mode();
    }
    g_ProgramKeyPath = saved_key;
}

TEST_F(TestModeTest, TheFailureCounterOutlivesTheDialogue) {
    Prompt_test_mode();
    text("yA\r");
    EXPECT_EQ(TEST_STEP_ACCESS_CODE, Test_mode().Test_dialogue_step);
    text("\t");  // nothing leaves step 1 but a code
    // Leaving discards the entry but keeps the count of one failure, so the single wrong code in
    // the next attempt is already the second.
    Exit_test_mode();
    Prompt_test_mode();
    text("yB\r");
    EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);  // the second wrong code, in a later attempt
}

TEST_F(TestModeTest, TheAccessCodeNeverReachesTheLog) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    Prompt_test_mode();
    // Covers a refused code, the accepted code and the start of a test string in one run, so that
    // all three kinds of typed text pass through the key trace.
    text("yqz\rjx\rPING");
    // The log is closed before it is read, so that the file holds everything written, and reset
    // before the checks.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    EXPECT_EQ(TEST_STEP_STRINGS, Test_mode().Test_dialogue_step);
    // Also shows that key tracing was on during the run; without it, the absence of the codes
    // checked next would prove nothing.
    EXPECT_NE(std::string::npos, log.find("Key hit: <**>"));  // the keys are traced by kind
    // The hexadecimal codes of q, z, j, x and P: characters from the wrong code, the right code
    // and the string PING.
    for (const char* code : {"<0071>", "<007A>", "<006A>", "<0078>", "<0050>"}) EXPECT_EQ(std::string::npos, log.find(code));
}

TEST_F(TestModeTest, StringScreens) {
    open_strings();
    std::vector<std::string> shown = picture();
    EXPECT_EQ((std::vector<std::string>{" Data for the Host", "", "String #1 -->"}), std::vector<std::string>(shown.begin(), shown.begin() + 3));
    EXPECT_EQ(" HIT <TAB> TO QUIT", shown[23]);
    EXPECT_EQ("cursor 2,13", shown.back());
    text("PING");
    keys({0x3B00});
    EXPECT_EQ((std::vector<std::string>{" Data for the Host", "", "String #1: PING<F1>", "", "String #2 -->"}), top(5));
    EXPECT_EQ("cursor 4,13", picture().back());
    // Opening string 2 does not count it yet. Its first characters do, so the count reaches 2
    // after PONG although no aid key has closed that string.
    EXPECT_EQ(1, Test_mode().dialogue.settings.string_count);
    text("PONG");
    EXPECT_EQ(2, Test_mode().dialogue.settings.string_count);
    keys({0x1400});
    EXPECT_EQ(TEST_STEP_CYCLES, Test_mode().Test_dialogue_step);
    EXPECT_EQ("PING", std::string(Test_mode().dialogue.settings.strings[0]));
    EXPECT_EQ("PONG", std::string(Test_mode().dialogue.settings.strings[1]));
    EXPECT_EQ(0x3B00, Test_mode().dialogue.settings.end_keys[0]);
    EXPECT_EQ(0x1400, Test_mode().dialogue.settings.end_keys[1]);
}

TEST_F(TestModeTest, DupLineOnlyOnA5250ScreenWithFields) {
    struct Case {
        const char* name;
        EmulationType type;
        WORD field;
        std::string row22;
    };
    const Case cases[] = {
        {"5250 with a field", EMULATION_5250, 10, " <DUP> SENDS BLOCK"},
        {"5250 without fields", EMULATION_5250, 0, ""},
        {"VT", EMULATION_VTHP, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_test_mode();
        use_type(c.type, c.field);
        open_strings();
        // Index 22 exists even when that row is empty, because the Tab hint on row 23 keeps
        // picture() from trimming it away.
        EXPECT_EQ(c.row22, picture()[22]);
        Exit_test_mode();
    }
}

TEST_F(TestModeTest, EnterAndTabCases) {
    struct Case {
        const char* name;
        EmulationType type;
        std::vector<WORD> keys;
        int step;
        int string_index_shown;  // the string the screen asks for, 0 when test mode ended
        // Compared with end_keys[1], the entry for string 2. 0 means that no aid key is recorded,
        // which is also how a string closed with Tab is stored.
        WORD end_key_2;
    };
    // ENTER is recorded as the end key of string 2 without closing the string, so a later key can
    // still replace it: after '\n', the code 0x3C00 overwrites the entry and moves on to the
    // cycles. Tab depends on the string: it leaves on an empty string 1, closes a filled one
    // without an aid key, and only redraws string 2.
    const Case cases[] = {
        {"ENTER on string 2 is its aid key but leaves it open", EMULATION_5250, {'A', 0x3B00, 'B', '\n'},
         TEST_STEP_STRINGS, 2, '\n'},
        {"then an aid-table key moves on", EMULATION_5250, {'A', 0x3B00, 'B', '\n', 0x3C00}, TEST_STEP_CYCLES, 0,
         0x3C00},
        {"3270 ENTER is CR", EMULATION_3270, {'A', 0x3B00, 'B', '\r'}, TEST_STEP_STRINGS, 2, '\r'},
        {"on a VT session Enter has no aid meaning", EMULATION_VTHP, {'A', 0x3B00, 'B', '\r'}, TEST_STEP_STRINGS, 2, 0},
        {"Tab on an empty string 1 leaves", EMULATION_VTHP, {'\t'}, TEST_STEP_CONFIRM, 0, 0},
        {"Tab on a string 1 gives NONE and opens string 2", EMULATION_VTHP, {'A', 'B', '\t'}, TEST_STEP_STRINGS, 2, 0},
        {"Tab on string 2 shows it again", EMULATION_VTHP, {'A', '\t', 'B', '\t'}, TEST_STEP_STRINGS, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_test_mode();
        Reset_pending_input();
        use_type(c.type);
        open_strings();
        keys(c.keys);
        EXPECT_EQ(c.step, Test_mode().Test_dialogue_step);
        if (c.string_index_shown == 2) {
            EXPECT_EQ("String #2 -->", picture()[4].substr(0, 13));
        }
        if (c.step != TEST_STEP_CONFIRM) {
            EXPECT_EQ(c.end_key_2, Test_mode().dialogue.settings.end_keys[1]);
        }
        Exit_test_mode();
    }
    // The Tab case's summary: the string itself.
    Reset_test_mode();
    // The sessions still have the EMULATION_VTHP type of the last case. The ENTER check further
    // down switches to 5250, where Enter counts as an aid key.
    open_strings();
    text("AB\t");
    EXPECT_EQ("String #1: AB", picture()[2]);
    EXPECT_EQ(0, Test_mode().dialogue.settings.end_keys[0]);
    // ENTER's line.
    Exit_test_mode();
    use_type(EMULATION_5250);
    open_strings();
    text("A");
    keys({0x3B00});
    text("B\n");
    EXPECT_EQ("Aid Key 2: ENTER", picture()[5]);
}

TEST_F(TestModeTest, StringsHoldAtMost13Characters) {
    open_strings();
    text("ABCDEFGHIJKLMNOP");
    // Sixteen letters are typed and the last three, N, O and P, are dropped. Building a
    // std::string from the buffer also requires a terminator right after the thirteenth character.
    EXPECT_EQ("ABCDEFGHIJKLM", std::string(Test_mode().dialogue.settings.strings[0]));
}

TEST_F(TestModeTest, BlockOf10FromATyped25) {
    use_type(EMULATION_5250, 10);
    open_strings();
    // With a field on a 5250 screen, this key at the string prompt opens the block-size screen in
    // place of a string. The field length of 10 given to use_type is the upper limit shown there.
    keys({0x4F00});
    EXPECT_EQ(TEST_STEP_BLOCK_SIZE, Test_mode().Test_dialogue_step);
    std::vector<std::string> shown = picture();
    EXPECT_EQ((std::vector<std::string>{" Data for the Host", "     BLOCK SEND", "  1 - 10 Bytes", "", "Send Bytes-->"}),
              std::vector<std::string>(shown.begin(), shown.begin() + 5));
    EXPECT_EQ(" HIT <TAB> TO QUIT", shown[23]);
    EXPECT_EQ("cursor 4,13", shown.back());
    // The typed 25 is above the field length, so block_length becomes 10, while the screen goes on
    // showing the 25 that was typed.
    text("25\r");
    EXPECT_EQ(TEST_STEP_BLOCK_AID, Test_mode().Test_dialogue_step);
    EXPECT_EQ(10, Test_mode().dialogue.settings.block_length);
    EXPECT_TRUE(Test_mode().dialogue.settings.block_send);
    // Here ENTER closes the step and becomes the block's aid key, unlike at string 2, where it
    // leaves the prompt open.
    text("\n");
    EXPECT_EQ(TEST_STEP_CYCLES, Test_mode().Test_dialogue_step);
    EXPECT_EQ('\n', Test_mode().dialogue.settings.block_end_key);
    shown = picture();
    // The entries start on the prompts' last column.
    EXPECT_EQ("Send Bytes-->25", shown[4]);
    EXPECT_EQ("Aid Key ----><ENTER>", shown[6]);
}

TEST_F(TestModeTest, BlockSizeCases) {
    struct Case {
        const char* name;
        std::vector<WORD> keys;
        int step;
        WORD length;
        WORD end_key;
    };
    // In the first case the digits 0007 give a length of 7; the 9 only ends the entry and is taken
    // neither as a digit nor as an aid key, so the end key stays 0. At the aid prompt a key such
    // as 0x3B00 is stored but the prompt stays, and the ENTER after it overwrites the stored key
    // and moves on to the cycles.
    const Case cases[] = {
        {"a fifth digit closes", {'0', '0', '0', '7', '9'}, TEST_STEP_BLOCK_AID, 7, 0},
        {"0 leaves", {'0', '\r'}, TEST_STEP_CONFIRM, 0, 0},
        {"Tab leaves", {'5', '\t'}, TEST_STEP_CONFIRM, 0, 0},
        {"ECHO is kept and the prompt stays", {'5', '\r', 0x1600}, TEST_STEP_BLOCK_AID, 5, 0x1600},
        {"an aid key is shown; ENTER closes and replaces it", {'5', '\r', 0x3B00, '\n'}, TEST_STEP_CYCLES, 5, '\n'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_test_mode();
        Reset_pending_input();
        use_type(EMULATION_5250, 10);
        open_strings();
        keys({0x4F00});
        keys(c.keys);
        EXPECT_EQ(c.step, Test_mode().Test_dialogue_step);
        // Block settings are compared only where the dialogue is still open; a case that left it
        // has none to check.
        if (c.step != TEST_STEP_CONFIRM) {
            EXPECT_EQ(c.length, Test_mode().dialogue.settings.block_length);
            EXPECT_EQ(c.end_key, Test_mode().dialogue.settings.block_end_key);
        }
        Exit_test_mode();
    }
}

TEST_F(TestModeTest, CycleAndDwellScreens) {
    open_strings();
    text("PING");
    keys({0x3B00, 0x3C00});
    EXPECT_EQ(TEST_STEP_CYCLES, Test_mode().Test_dialogue_step);
    text("x");  // the key after string 2 opens the cycle screen
    EXPECT_EQ((std::vector<std::string>{"    Test Cycles", "", "  1 -  20 cycles", "  2 -  50 cycles", "  3 - 100 cycles",
                                        "  4 - 500 cycles", "  5 - Continuous", "cursor 7,0"}),
              picture());
    text("9");  // not a choice
    // max_cycles stays 0 until a listed choice is made, so a wrong digit leaves both the screen
    // and the setting as they were.
    EXPECT_EQ(0u, Test_mode().dialogue.settings.max_cycles);
    text("2");
    EXPECT_EQ(50u, Test_mode().dialogue.settings.max_cycles);
    std::vector<std::string> shown = picture();
    EXPECT_EQ((std::vector<std::string>{"  CYCLE DWELL TIME", "   (milliseconds)", "Maximum-->"}),
              std::vector<std::string>(shown.begin(), shown.begin() + 3));
    EXPECT_EQ(" HIT <TAB> TO QUIT", shown[22]);
    EXPECT_EQ("cursor 2,11", shown.back());
    text("1000\r");
    EXPECT_EQ("cursor 3,11", picture().back());
    text("400\r");
    EXPECT_EQ(TEST_STEP_READY, Test_mode().Test_dialogue_step);
    EXPECT_TRUE(Link_state().Test_mode.dwell_on);
    EXPECT_EQ(400u, Link_state().Test_mode.dwell_ms);
    // The dwell is kept as a minimum and a random range on top of it: 1000 - 400 = 600, so each
    // wait lies between 400 and 1000 ms.
    EXPECT_EQ(600u, Link_state().Test_mode.dwell_random_ms);
    EXPECT_EQ((std::vector<std::string>{" TERMINAL IS READY", "", "    HIT ANY KEY", "   TO BEGIN TEST", "", "",
                                        "<TAB> TO ABORT TEST", "cursor 6,20"}),
              picture());
}

TEST_F(TestModeTest, DwellCases) {
    struct Case {
        const char* name;
        std::string typed;
        bool on;
        DWORD minimum;
        DWORD range;
    };
    // The range is the maximum minus the minimum, and a minimum above the maximum is lowered to
    // it, so the subtraction cannot wrap: 1000 and 2000 give 1000 and 0. In "300x100x" each x ends
    // a number, giving 100 and 200. An empty or zero maximum skips the minimum prompt, so a single
    // CR is enough to reach the ready screen.
    const Case cases[] = {
        {"1000 and 400", "1000\r400\r", true, 400, 600},
        {"a minimum of 2000 becomes the maximum", "1000\r2000\r", true, 1000, 0},
        {"an empty minimum is the maximum", "800\r\r", true, 800, 0},
        {"a non-digit closes a field", "300x100x", true, 100, 200},
        {"no dwell: an empty maximum", "\r", false, 0, 0},
        {"no dwell: a maximum of 0", "0\r", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_test_mode();
        Reset_pending_input();
        open_strings();
        text("A");
        keys({0x3B00, 0x3C00});
        // The x only brings up the cycle menu, whatever key it is; the 1 then chooses 20 cycles
        // and opens the dwell screen.
        text("x1");
        text(c.typed);
        EXPECT_EQ(TEST_STEP_READY, Test_mode().Test_dialogue_step);
        EXPECT_EQ(c.on, Link_state().Test_mode.dwell_on);
        EXPECT_EQ(c.minimum, Link_state().Test_mode.dwell_ms);
        EXPECT_EQ(c.range, Link_state().Test_mode.dwell_random_ms);
        Exit_test_mode();
    }
}

TEST_F(TestModeTest, TabAtTheCyclesLeaves) {
    open_strings();
    text("A");
    keys({0x3B00, 0x3C00});
    // The first key draws the menu, so the Tab is the first one the menu itself answers.
    text("x\t");
    EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);
    EXPECT_EQ(MODAL_NONE, Modal_state);
}

TEST_F(TestModeTest, TheTestStartsOnAnyKeyAndTypesTheStrings) {
    open_strings();
    text("PING");
    keys({0x3B00, 0x1400});
    text("x1\r");
    EXPECT_EQ(TEST_STEP_READY, Test_mode().Test_dialogue_step);
    // Drops anything recorded during the dialogue, so that typed_ holds only what the start of the
    // test sends.
    typed_.clear();
    text(" ");
    EXPECT_EQ((std::vector<std::string>{" ENTERING TEST MODE", "", " Sending to the Host"}), top(3));
    EXPECT_TRUE(Link_state().Test_mode_active);
    EXPECT_EQ(MODAL_NONE, Modal_state);
    EXPECT_EQ(TEST_STEP_RUNNING, Test_mode().Test_dialogue_step);
    EXPECT_EQ(1, Terminal_display_active);
    // Session 0 receives P, I, N, G and the aid key of string 1. The space that started the test
    // is consumed and not sent, and string 2 is not sent yet.
    EXPECT_EQ((std::vector<std::string>{"0:0050", "0:0049", "0:004E", "0:0047", "0:3B00"}), typed_);
    EXPECT_EQ(20u, Link_state().Test_mode.max_cycles);
    EXPECT_EQ(GetEpochSeconds(), Test_mode().Test_session_stats[0].start_time);
}

TEST_F(TestModeTest, TheSettingsAreLogged) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(2, 0x100000, log_file.c_str(), 1024 * 1024, 1);
    open_strings();
    text("PING");
    keys({0x3B00, 0x3C00});
    // Reads as x to open the menu, 3 for 100 cycles, 500 as the maximum, 200 as the minimum, and a
    // space to start. String 2 has no characters but was closed by F2, so the log counts two
    // strings.
    text("x3500\r200\r ");
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    EXPECT_NE(std::string::npos, log.find("2 string(s) of 4 and 0 characters, aid F1 and F2"));
    EXPECT_NE(std::string::npos, log.find("cycles 100, dwell 200-500 ms"));
}

// ---- Results

class TestResultsTest : public TestModeTest {
protected:
    // Elapsed time is measured per session, so a test starts the clock of each session it uses
    // before it advances the time.
    void start(int index) {
        Start_test_session_clock(index);
    }
};

TEST_F(TestResultsTest, UnlinkedResults) {
    struct Case {
        const char* name;
        DWORD cycles;
        DWORD dwell_ms;
        bool block;
        std::vector<std::string> picture;
    };
    // Cycle time is the elapsed time less the dwell, divided by the cycles: 50 / 20 = 2.50, and
    // with 10 s of dwell (50 - 10) / 10 = 4.00. Zero cycles divide by 1, and a dwell of 90 s
    // against 50 s elapsed is held at 0.
    const Case cases[] = {
        {"20 cycles in 50 s", 20, 0, false, {"Total cycles: 20", "", "Cycle time:  2.50 sec", "", "HIT ANY KEY TO EXIT"}},
        {"0 cycles count as 1", 0, 0, false, {"Total cycles: 1", "", "Cycle time: 50.00 sec", "", "HIT ANY KEY TO EXIT"}},
        {"dwell above the elapsed time: 0, not a wrap", 10, 90000, false,
         {"Total cycles: 10", "", "Cycle time:  0.00 sec", "", "HIT ANY KEY TO EXIT"}},
        {"the bytes-sent line", 10, 10000, true,
         {"Total cycles: 10", "", "Bytes sent:   10", "Cycle time:  4.00 sec", "", "HIT ANY KEY TO EXIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        start(0);
        TestModeSettings settings;
        settings.block_send = c.block;
        settings.block_length = 10;
        Set_test_settings(settings);
        Start_test_run();
        // All cases use session 0, so its figures have to start from zero before this case adds
        // its own cycles and dwell.
        Reset_test_session(0);
        for (DWORD n = 0; n < c.cycles; ++n) Count_test_cycle(0);
        Add_test_dwell(0, c.dwell_ms);
        clock_.clock.Advance(50000);
        // A wall-clock change during the test does not count.
        clock_.clock.epoch_ms -= 3600 * 1000;
        // The key is queued before the results appear and must survive their display: the single
        // Process_test_mode_state call below takes it and closes the screen.
        Append_key('k', INPUT_KEY, 0);
        Core().Show_test_results();
        std::vector<std::string> expected = c.picture;
        // The cursor rests on the row after the last line, so its row equals the number of lines:
        // 5 for the short results, 6 with the bytes-sent line.
        expected.push_back("cursor " + std::to_string(expected.size()) + ",0");
        EXPECT_EQ(expected, picture());
        EXPECT_FALSE(Link_state().Test_mode_active);
        // The results wait for a key, which brings the session back.
        EXPECT_EQ(MODAL_TEST_MODE, Modal_state);
        EXPECT_EQ(0, Terminal_display_active);
        EXPECT_TRUE(Process_test_mode_state());
        EXPECT_FALSE(Key_available());
        EXPECT_EQ(MODAL_NONE, Modal_state);
        EXPECT_EQ(1, Terminal_display_active);
        EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);
    }
}

TEST_F(TestResultsTest, FourLinkedSessions) {
    LastSessionIndex = 3;  // four sessions configured (0/83)
    // Link ranges count sessions from 1, while the session indexes in the loop below start at 0.
    ASSERT_TRUE(Set_link_range(1, 4));
    // The "Cycles" headline shows the highest count, 12. For the average the 0 counts as 1, so the
    // divisor is 10 + 12 + 1 + 11 = 34, and 23500 / 34 is cut to 691, shown as 6.91.
    const DWORD cycles[] = {10, 12, 0, 11};
    for (int i = 0; i < 4; ++i) {
        start(i);
        for (DWORD n = 0; n < cycles[i]; ++n) Count_test_cycle(i);
    }
    Add_test_dwell(3, 5500);  // 5 whole seconds off
    Start_test_run();
    clock_.clock.Advance(60000);
    Append_key('k', INPUT_KEY, 0);
    Core().Show_test_results();
    // 60 s each (55 for the fourth): 6.00, 5.00, 60.00 (0 cycles count as 1), 5.00;
    // average 235 s x 100 / 34 cycles.
    EXPECT_EQ((std::vector<std::string>{"Cycles: 12", "", "Cycle time by session:", "",
                                        " 1 -   6.00 sec    2 -   5.00 sec    3 -  60.00 sec    4 -   5.00 sec",
                                        "", "Average:    6.91 sec", "", "HIT ANY KEY TO EXIT", "cursor 9,0"}),
              picture());
    // The stored elapsed time already has the dwell taken off, in whole seconds: 5500 ms count as
    // 5, and 60 - 5 = 55.
    EXPECT_EQ(55, Test_mode().Test_session_stats[3].elapsed);
}

TEST_F(TestResultsTest, NoTestRunningOnlyLeaves) {
    Prompt_test_mode();
    Core().Show_test_results();
    // With the dialogue open but no test started, the call wipes the prompt, prints no results and
    // closes the dialogue without waiting for a key.
    EXPECT_EQ((std::vector<std::string>{"cursor 0,0"}), picture());
    EXPECT_EQ(MODAL_NONE, Modal_state);
    EXPECT_EQ(TEST_STEP_CONFIRM, Test_mode().Test_dialogue_step);
}

TEST_F(TestResultsTest, TheResultsAreLogged) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(2, 0x100000, log_file.c_str(), 1024 * 1024, 1);
    start(0);
    Start_test_run();
    for (int n = 0; n < 4; ++n) Count_test_cycle(0);
    // Ten seconds over four cycles give the 2.50 sec expected in the log.
    clock_.clock.Advance(10000);
    Core().Show_test_results();
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    EXPECT_NE(std::string::npos, log.find("Test results: Total cycles: 4"));
    EXPECT_NE(std::string::npos, log.find("Test results: Cycle time:  2.50 sec"));
}

// ---- VT cycles

TEST_F(TestResultsTest, EachHostReplyOfAVtSessionCompletesACycle) {
    open_strings();
    text("PING");
    keys({0x3B00});
    text("PONG");
    keys({0x3C00});
    text("x1\r");
    // A limit the dialogue does not offer, set on the settings it handed over.
    TestModeSettings settings = Link_state().Test_mode;
    settings.max_cycles = 3;
    Set_test_settings(settings);
    typed_.clear();
    text(" ");
    // Four letters and an aid key. Both strings have this length, so typed_ grows by five for each
    // string sent.
    EXPECT_EQ(5u, typed_.size());
    // Host data while nothing is out does not count.
    Run_test_reply_cycles();
    EXPECT_EQ(0u, Link_state().Test_sessions[0].cycle_count);
    for (int reply = 1; reply <= 3; ++reply) {
        SCOPED_TRACE(reply);
        // A note only marks that the host has answered; Run_test_reply_cycles turns it into a
        // cycle. Two notes before one run therefore complete a single cycle.
        Note_test_host_reply(0);
        Note_test_host_reply(0);  // a second piece of the same reply
        Run_test_reply_cycles();
    }
    EXPECT_FALSE(Link_state().Test_mode_active);
    // The start and the first two replies each send a string, 3 x 5 = 15 keys. The third reply
    // reaches the limit of 3, so it ends the test and brings up the results instead of sending
    // again.
    EXPECT_EQ(15u, typed_.size());  // three strings and no fourth
    EXPECT_EQ("Total cycles: 3", picture()[0]);
}

}  // namespace
