// The default keyboard of 5250 and 3270 sessions: every key a PC keyboard
// gives through the default key tables, queued and taken as the window's keys
// are, and what it becomes for the session (the emulation's key code, a
// cursor step, or the error signal).

#include "core_test_support.h"

#include "emulation/ibm5250/typed_keys.h"
#include "emulation/ibm_common/host_keys.h"
#include "platform/ui/virtual_keys.h"
#include "session/emulation_port.h"
#include "session/input_state.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"
#include "terminal/key_input.h"
#include "terminal/key_tables.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"

#include <algorithm>

namespace {

using core_test::calls;
using core_test::record;

// Modifiers are bits and may be joined, as CAPS | SHIFT is in the 5250 table.
constexpr WORD NONE = 0;
constexpr WORD SHIFT = MODIFIER_SHIFT_HELD;
constexpr WORD CTRL = MODIFIER_CTRL_HELD;
constexpr WORD ALT = MODIFIER_ALT_HELD;
constexpr WORD CAPS = MODIFIER_CAPS_LOCK;
// Keypad Enter: the key path reads its own slot (terminal window).
constexpr UINT KEYPAD_ENTER = 0x1000 | VK_RETURN;

// One key stroke and the text that press() must return for it; name labels the row when its check
// fails.
struct PcKey {
    const char* name;
    // A virtual-key code, for letters and digits the upper-case character itself ('A', '1').
    // KEYPAD_ENTER is the one value outside that range, and press() turns it into a table index.
    UINT vk;
    WORD modifiers;
    const char* expected;  // what the session received, or "" for nothing
};

// Brings session 0 to the state in which it takes keys and turns one key stroke into a line of
// text. Derived fixtures run this SetUp first, then choose the emulation type and bind a port that
// records what arrives.
class IbmDefaultKeysTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions();
        Current_session = 0;
        // Translate_virtual_key looks keys up in these tables, so every expected value below rests
        // on the defaults being loaded before the first press.
        Set_default_key_tables();
        Get_telnet_session(0)->state = TELNET_CONNECTED;
        // Keys reach the session in state 3; with 2 they are dropped, as
        // KeysBeforeTheHostIsReadyAreNotDelivered shows.
        Session_table[0]->host_state = 3;
    }

    // The window's path: table entry, key input, the queue, one input step.
    std::string press(UINT vk, WORD modifiers) {
        // Each result covers one key stroke. The calls stay in place after the return, so a test
        // can still look for others, such as "follow", until the next press.
        calls.clear();
        // Both Enter keys share VK_RETURN, so keypad Enter needs the index that Key_table_index
        // gives for the extended key. For other keys the virtual-key code is the index.
        const UINT index = vk == KEYPAD_ENTER ? Key_table_index(VK_RETURN, true) : vk;
        const std::uint32_t entry = Translate_virtual_key(index, modifiers);
        // A zero entry means the tables hold nothing for this key, so nothing is queued and the
        // result is an empty string.
        if (entry != 0) AddKey(static_cast<WORD>(entry));
        while (Key_available()) Process_pending_input();
        // Keeps what the session or the user would notice, in call order and joined by ", ": a
        // Left that also skips a field reads "step 0 -1, key 0 00D7". Other recorded calls are
        // left out.
        std::string out;
        for (const std::string& c : calls)
            if (c.rfind("key ", 0) == 0 || c.rfind("step ", 0) == 0 || c == "beep") out += (out.empty() ? "" : ", ") + c;
        return out;
    }

    // Presses the rows in order on the same session, so a state one key leaves behind carries over
    // to the next. A failed row is reported by name and the rest still run.
    void run(const PcKey* keys, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(keys[i].name);
            EXPECT_EQ(keys[i].expected, press(keys[i].vk, keys[i].modifiers));
        }
    }
};

// Runs the real Typed_5250_key and records what it passes on, so the expected codes are the result
// of the 5250 mapping and not the raw queue entries.
class Ibm5250DefaultKeysTest : public IbmDefaultKeysTest {
protected:
    void SetUp() override {
        IbmDefaultKeysTest::SetUp();
        Session_table[0]->emulation_type = EMULATION_5250;
        // The 5250 emulation's own key mapping over a recording key handler.
        EmulationPort port{};
        port.Typed_key = Typed_5250_key;
        // Four hexadecimal digits, so Field Exit, 0xEA, reads "key 0 00EA"; the 0 is the session
        // index.
        port.Key = [](int index, WORD key) { record("key %d %04X", index, key); };
        // The sign is always printed: Left gives -1 and Right gives +1.
        port.Step_cursor = [](int index, int direction) { record("step %d %+d", index, direction); };
        port.Input_inhibited = [](int) { return false; };
        // Inside a field of a screen with fields: no field skip after the key.
        port.Has_input_fields = [](int) { return true; };
        // Tests of the field skip replace this function after SetUp, through Emulation_port().
        port.Cursor_in_input_field = [](int) { return true; };
        Bind_emulation_port(EMULATION_5250, port);
        Screen().SignalErrorBeep = [] { record("beep"); };
    }
};

// Function keys count up from 0x0004 for F1, so F10 is 0x0004 + 9 = 0x000D and F24 is 0x001B.
// Shift adds ten and Ctrl twenty: Shift+F10 is F20, 0x0017, and Ctrl+F4 is F24. Ctrl+F5 would be
// F25, which does not exist, so it gives the error signal.
TEST_F(Ibm5250DefaultKeysTest, EveryDefaultKeyReachesTheSessionAsItsFunction) {
    static const PcKey keys[] = {
        {"Enter is Field Exit", VK_RETURN, NONE, "key 0 00EA"},
        {"Ctrl+Enter is Enter", VK_RETURN, CTRL, "key 0 0001"},
        {"keypad Enter is Enter", KEYPAD_ENTER, NONE, "key 0 0001"},
        {"Tab: next field", VK_TAB, NONE, "key 0 00D6"},
        {"Shift+Tab: previous field", VK_TAB, SHIFT, "key 0 00D7"},
        {"Esc: Reset", VK_ESCAPE, NONE, "key 0 00DE"},
        {"Backspace: cursor left", VK_BACK, NONE, "key 0 00D1"},
        {"Left moves the cursor", VK_LEFT, NONE, "step 0 -1"},
        {"Right moves the cursor", VK_RIGHT, NONE, "step 0 +1"},
        {"Up: previous field", VK_UP, NONE, "key 0 00D7"},
        {"Down: next field", VK_DOWN, NONE, "key 0 00D6"},
        {"Home", VK_HOME, NONE, "key 0 00D4"},
        {"End: Dup", VK_END, NONE, "key 0 00D9"},
        {"Insert", VK_INSERT, NONE, "key 0 00DA"},
        {"Delete", VK_DELETE, NONE, "key 0 00DB"},
        {"Page Up: Roll Up", VK_PRIOR, NONE, "key 0 0002"},
        {"Page Down: Roll Down", VK_NEXT, NONE, "key 0 0003"},
        {"Ctrl+Page Up: Field+", VK_PRIOR, CTRL, "key 0 00E9"},
        {"Ctrl+Page Down: Field-", VK_NEXT, CTRL, "key 0 00E8"},
        {"Ctrl+A: Attention", 'A', CTRL, "key 0 00DC"},
        {"Ctrl+C: Clear", 'C', CTRL, "key 0 00C0"},
        {"Ctrl+E: Erase Input", 'E', CTRL, "key 0 00D8"},
        {"Ctrl+G: Help", 'G', CTRL, "key 0 00DF"},
        {"Ctrl+P: Print", 'P', CTRL, "key 0 00CC"},
        {"Ctrl+S: System Request", 'S', CTRL, "key 0 00E1"},
        {"F1", VK_F1, NONE, "key 0 0004"},
        {"F10", VK_F1 + 9, NONE, "key 0 000D"},
        {"F11", VK_F1 + 10, NONE, "key 0 000E"},
        {"F12", VK_F1 + 11, NONE, "key 0 000F"},
        {"F13", VK_F1 + 12, NONE, "key 0 0010"},
        {"F24", VK_F1 + 23, NONE, "key 0 001B"},
        {"Shift+F1 is F11", VK_F1, SHIFT, "key 0 000E"},
        {"Shift+F10 is F20", VK_F1 + 9, SHIFT, "key 0 0017"},
        {"Ctrl+F1 is F21", VK_F1, CTRL, "key 0 0018"},
        {"Ctrl+F4 is F24", VK_F1 + 3, CTRL, "key 0 001B"},
        {"Ctrl+F5 has no 5250 key", VK_F1 + 4, CTRL, "beep"},
        {"a", 'A', NONE, "key 0 0061"},
        {"Shift+a", 'A', SHIFT, "key 0 0041"},
        {"caps lock on: A", 'A', CAPS, "key 0 0041"},
        {"caps lock and Shift: a", 'A', CAPS | SHIFT, "key 0 0061"},
        {"caps lock leaves digits", '1', CAPS, "key 0 0031"},
        {"Ctrl+B: the raw byte", 'B', CTRL, "key 0 C002"},
        {"Ctrl+Up has no 5250 key", VK_UP, CTRL, "beep"},
        {"Alt+Left pans the view: a local command", VK_LEFT, ALT, ""},
    };
    run(keys, std::size(keys));
}

TEST_F(Ibm5250DefaultKeysTest, TheEmulationsEnterKeyIsEnter) {
    // A scanned EN command hands the session this code.
    calls.clear();
    // Goes past the key tables and the queue, which is why calls is cleared by hand. The whole
    // list is compared, so one extra recorded call would fail the test.
    Handle_session_key(0, 0x1200);
    EXPECT_EQ(calls, (std::vector<std::string>{"key 0 0001"}));
}

// The exact reverse of the default table, where Enter gives 00EA and keypad Enter 0001.
TEST_F(Ibm5250DefaultKeysTest, SwapEnterNewLineMakesEnterSendAndKeypadEnterFieldExit) {
    pConfig->SwapEnterNewLine = 1;
    EXPECT_EQ("key 0 0001", press(VK_RETURN, NONE));
    EXPECT_EQ("key 0 00EA", press(KEYPAD_ENTER, NONE));
}

// Unlocked, the default table gives 00EA for Enter and 0001 for Ctrl+Enter; while input is
// inhibited both turn into Reset, 00DE.
TEST_F(Ibm5250DefaultKeysTest, EnterWhileLockedIsResetWhenNewLineIsEnter) {
    pConfig->NewLineIsEnter = 1;
    Emulation_port(EMULATION_5250).Input_inhibited = [](int) { return true; };
    EXPECT_EQ("key 0 00DE", press(VK_RETURN, NONE));
    EXPECT_EQ("key 0 00DE", press(VK_RETURN, CTRL));
}

// The cursor step comes first and the field key second. The fake answers "outside a field"
// whatever the cursor does, so every side key here is followed by a skip: 00D7 backwards, 00D6
// forwards. Backspace moves by key code 00D1 instead of a step but skips in the same way.
TEST_F(Ibm5250DefaultKeysTest, SideKeysOutsideAnyFieldGoOnToTheNeighbouringField) {
    Emulation_port(EMULATION_5250).Cursor_in_input_field = [](int) { return false; };
    EXPECT_EQ("step 0 -1, key 0 00D7", press(VK_LEFT, NONE));
    EXPECT_EQ("step 0 +1, key 0 00D6", press(VK_RIGHT, NONE));
    EXPECT_EQ("key 0 00D1, key 0 00D7", press(VK_BACK, NONE));
    // On a screen without fields the arrows pan the view instead (a local
    // command): nothing reaches the session.
    Emulation_port(EMULATION_5250).Has_input_fields = [](int) { return false; };
    EXPECT_EQ("", press(VK_RIGHT, NONE));
}

TEST_F(Ibm5250DefaultKeysTest, KeysBeforeTheHostIsReadyAreNotDelivered) {
    // One below the state set in SetUp; the same two keys give 0001 and 0061 there.
    Session_table[0]->host_state = 2;
    EXPECT_EQ("", press(VK_RETURN, CTRL));
    EXPECT_EQ("", press('A', NONE));
}

TEST_F(Ibm5250DefaultKeysTest, ATypedKeyBringsAPannedViewBackToTheCursor) {
    Terminal().ResumeCursorFollow = [] { record("follow"); };
    // Counts in the calls of the latest press, so it has to be read before the next press clears
    // them.
    const auto follows = [] { return std::count(calls.begin(), calls.end(), std::string("follow")); };
    Pan_mode = true;
    Session_table[0]->host_state = 2;
    EXPECT_EQ("", press('A', NONE));
    EXPECT_EQ(follows(), 0) << "a key the session does not take leaves the view where the user put it";
    Session_table[0]->host_state = 3;
    // Set again so that the second half does not depend on what the refused key did to the mode.
    Pan_mode = true;
    EXPECT_EQ("key 0 0061", press('A', NONE));
    EXPECT_EQ(follows(), 1);
    // Set by hand, as the recording function bound above changes no state itself.
    Pan_mode = false;
    EXPECT_EQ("key 0 0062", press('B', NONE));
    EXPECT_EQ(follows(), 0) << "a view that follows the cursor already is left as it is";
}

// 3270: the default tables and the 3270 mapping, without a session behind it.
class Ibm3270DefaultKeysTest : public IbmDefaultKeysTest {
protected:
    // Key and Step_cursor stay unset in this port: Typed_key does both the mapping and the
    // recording, so cursor keys show up as key codes (Left is 00D1) and never as "step".
    void SetUp() override {
        IbmDefaultKeysTest::SetUp();
        Session_table[0]->emulation_type = EMULATION_3270;
        EmulationPort port{};
        port.Typed_key = [](int index, WORD key) {
            // Map_pc_key_to_host_key rewrites the key in place and returns false when there is no
            // 3270 key for it.
            WORD host = key;
            // 7 is the control code of Ctrl+G and signals before the mapping is tried; a key that
            // cannot be mapped, such as Page Up, ends in the same signal.
            if (key == 7 || !Map_pc_key_to_host_key(&host)) Screen().SignalErrorBeep();
            else record("key %d %04X", index, host);
        };
        port.Cursor_in_input_field = [](int) { return true; };
        Bind_emulation_port(EMULATION_3270, port);
        Screen().SignalErrorBeep = [] { record("beep"); };
    }
};

// PF keys use the same count as on the 5250: Shift+F3 is PF13, 0x0004 + 12 = 0x0010, and Ctrl+F4
// is PF24, 0x001B.
TEST_F(Ibm3270DefaultKeysTest, EveryDefaultKeyReachesTheSessionAsItsFunction) {
    static const PcKey keys[] = {
        {"Enter", VK_RETURN, NONE, "key 0 0001"},
        {"keypad Enter", KEYPAD_ENTER, NONE, "key 0 0001"},
        {"Ctrl+Enter: raw New Line byte", VK_RETURN, CTRL, "key 0 C00A"},
        {"Tab", VK_TAB, NONE, "key 0 00D6"},
        {"Shift+Tab: Backtab", VK_TAB, SHIFT, "key 0 00D7"},
        {"Esc: Clear", VK_ESCAPE, NONE, "key 0 00C0"},
        {"Ctrl+C: Clear", 'C', CTRL, "key 0 00C0"},
        {"Ctrl+R: Reset", 'R', CTRL, "key 0 00DE"},
        {"Ctrl+A: Attn", 'A', CTRL, "key 0 00DC"},
        {"Ctrl+S: SysReq", 'S', CTRL, "key 0 00E1"},
        {"Ctrl+E: Erase Input", 'E', CTRL, "key 0 00D8"},
        {"Ctrl+O: Erase EOF", 'O', CTRL, "key 0 00EF"},
        {"Ctrl+N: New Line", 'N', CTRL, "key 0 00D5"},
        {"Ctrl+F: Field Mark", 'F', CTRL, "key 0 00DF"},
        {"Ctrl+G: error signal", 'G', CTRL, "beep"},
        {"Backspace: cursor left", VK_BACK, NONE, "key 0 00D1"},
        {"Left", VK_LEFT, NONE, "key 0 00D1"},
        {"Right", VK_RIGHT, NONE, "key 0 00D0"},
        {"Up: Backtab outside cursor-keys mode", VK_UP, NONE, "key 0 00D7"},
        {"Down: Tab outside cursor-keys mode", VK_DOWN, NONE, "key 0 00D6"},
        {"Home", VK_HOME, NONE, "key 0 00D4"},
        {"End: Dup", VK_END, NONE, "key 0 00D9"},
        {"Insert", VK_INSERT, NONE, "key 0 00DA"},
        {"Delete", VK_DELETE, NONE, "key 0 00DB"},
        {"F1: PF1", VK_F1, NONE, "key 0 0004"},
        {"F10: PF10", VK_F1 + 9, NONE, "key 0 000D"},
        {"F12: PF12", VK_F1 + 11, NONE, "key 0 000F"},
        {"F24: PF24", VK_F1 + 23, NONE, "key 0 001B"},
        {"Shift+F3: PF13", VK_F1 + 2, SHIFT, "key 0 0010"},
        {"Ctrl+F4: PF24", VK_F1 + 3, CTRL, "key 0 001B"},
        {"Page Up has no 3270 key", VK_PRIOR, NONE, "beep"},
        {"Alt+1: PA1", '1', ALT, "key 0 00C1"},
        {"Alt+2: PA2", '2', ALT, "key 0 00C2"},
        {"Alt+3: PA3", '3', ALT, "key 0 00C3"},
        {"x", 'X', NONE, "key 0 0078"},
        {"Shift+x", 'X', SHIFT, "key 0 0058"},
    };
    run(keys, std::size(keys));
}

// Outside this mode the same two keys give Backtab, 00D7, and Tab, 00D6, as the table above
// expects.
TEST_F(Ibm3270DefaultKeysTest, UpAndDownMoveTheCursorInCursorKeysMode) {
    Cursor_move_mode = true;
    EXPECT_EQ("key 0 00D2", press(VK_UP, NONE));
    EXPECT_EQ("key 0 00D3", press(VK_DOWN, NONE));
}

TEST_F(Ibm3270DefaultKeysTest, TheEmulationsEnterKeyIsEnter) {
    calls.clear();
    // The same code as in the 5250 test, but here the "key" text can only come from this fixture's
    // Typed_key, so 0x1200 must also pass the 3270 mapping to become 0001.
    Handle_session_key(0, 0x1200);
    EXPECT_EQ(calls, (std::vector<std::string>{"key 0 0001"}));
}

}  // namespace
