// Key tables, virtual-key translation, the key input services and the key
// steps of pending-input processing: keys from the window to the session's
// emulation.

#include "core_test_support.h"

#include "emulation/ibm5250/typed_keys.h"
#include "foundation/code_page_session.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/script_port.h"
#include "session/web_port.h"
#include "terminal/emulator.h"
#include "terminal/key_input.h"
#include "terminal/key_tables.h"
#include "terminal/message_screens.h"
#include "terminal/terminal_display.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "platform/deadlines.h"

namespace {

using core_test::calls;
using core_test::record;

class KeyInputTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions();
        Current_session = 0;
    }
    // Every key the queue holds, in order.
    static std::vector<WORD> queued() {
        std::vector<WORD> keys;
        while (Key_available()) keys.push_back(Read_key());
        return keys;
    }
};

struct TranslateRow {
    const char* name;
    EmulationType type;
    UINT key;
    WORD modifiers;
    std::uint32_t expected;
};

TEST_F(KeyInputTest, TranslationFollowsModifiersAndSessionKind) {
    const TranslateRow rows[] = {
        {"A plain", EMULATION_5250, 0x41, 0, 0x61},
        {"A Shift held", EMULATION_5250, 0x41, MODIFIER_SHIFT_HELD, 0x41},
        {"A Caps Lock", EMULATION_5250, 0x41, MODIFIER_CAPS_LOCK, 0x41},
        {"A Caps Lock and Shift", EMULATION_5250, 0x41, MODIFIER_CAPS_LOCK | MODIFIER_SHIFT_HELD, 0x61},
        {"A Ctrl", EMULATION_5250, 0x41, MODIFIER_CTRL_HELD, 0x01},
        {"A Alt", EMULATION_5250, 0x41, MODIFIER_ALT_HELD, 0x1E00},
        {"1 Caps Lock", EMULATION_5250, 0x31, MODIFIER_CAPS_LOCK, 0x31},
        {"1 invert Shift", EMULATION_5250, 0x31, MODIFIER_INVERT_SHIFT, 0x21},
        {"A Ctrl and Shift", EMULATION_5250, 0x41, MODIFIER_CTRL_HELD | MODIFIER_SHIFT_HELD, 0x01},
        {"A Alt and Ctrl", EMULATION_5250, 0x41, MODIFIER_ALT_HELD | MODIFIER_CTRL_HELD, 0x1E00},
        {"F12", EMULATION_5250, 0x7B, 0, 0x5500},
        {"unmapped plain", EMULATION_5250, 0x91, 0, 0xCD91},
        {"unmapped Shift", EMULATION_5250, 0x91, MODIFIER_SHIFT_HELD, 0xCB91},
        {"unmapped Ctrl", EMULATION_5250, 0x91, MODIFIER_CTRL_HELD, 0xCC91},
        {"unmapped Alt", EMULATION_5250, 0x91, MODIFIER_ALT_HELD, 0xCA91},
        {"Ctrl+R web", EMULATION_WEB, 0x52, MODIFIER_CTRL_HELD, 0xB104},
        {"Ctrl+R 5250", EMULATION_5250, 0x52, MODIFIER_CTRL_HELD, 0x12},
        {"keypad 0 VT", EMULATION_VTHP, 0x60, 0, 0x5230},
        {"keypad 0 5250", EMULATION_5250, 0x60, 0, 0x30},
        {"keypad + VT", EMULATION_VTHP, 0x6B, 0, 0x4E2B},
        {"Ctrl+[ VT", EMULATION_VTHP, 0xDB, MODIFIER_CTRL_HELD, 0x1B},
        {"Ctrl+Space VT", EMULATION_VTHP, 0x20, MODIFIER_CTRL_HELD, 0xCE32},
        {"Ctrl+2 VT", EMULATION_VTHP, 0x32, MODIFIER_CTRL_HELD, 0xCE32},
        {"Ctrl+6 VT", EMULATION_VTHP, 0x36, MODIFIER_CTRL_HELD, 0x1E},
        {"Ctrl+^ VT", EMULATION_VTHP, 0x36, MODIFIER_CTRL_HELD | MODIFIER_SHIFT_HELD, 0x1E},
        {"Ctrl+@ VT", EMULATION_VTHP, 0x32, MODIFIER_CTRL_HELD | MODIFIER_SHIFT_HELD, 0xCE32},
        {"Ctrl+\\ VT", EMULATION_VTHP, 0xDC, MODIFIER_CTRL_HELD, 0x1C},
        {"Ctrl+] VT", EMULATION_VTHP, 0xDD, MODIFIER_CTRL_HELD, 0x1D},
        {"Ctrl+_ VT", EMULATION_VTHP, 0xBD, MODIFIER_CTRL_HELD | MODIFIER_SHIFT_HELD, 0x1F},
        {"Ctrl+/ VT", EMULATION_VTHP, 0xBF, MODIFIER_CTRL_HELD, 0x1F},
        {"Ctrl+? VT, apart from Ctrl+/", EMULATION_VTHP, 0xBF, MODIFIER_CTRL_HELD | MODIFIER_SHIFT_HELD, 0xCCBF},
        {"Ctrl+/ 5250 stays unassigned", EMULATION_5250, 0xBF, MODIFIER_CTRL_HELD, 0xCCBF},
        {"Ctrl+H VT, apart from Backspace", EMULATION_VTHP, 0x48, MODIFIER_CTRL_HELD, 0xCC48},
        {"Backspace VT", EMULATION_VTHP, 0x08, 0, 0x08},
        {"Ctrl+H 5250", EMULATION_5250, 0x48, MODIFIER_CTRL_HELD, 0x08},
        {"key 256 never indexes", EMULATION_VTHP, 0x100, 0, 0},
        {"injected 32-bit key", EMULATION_VTHP, 0x80000041u, 0, 0},
    };
    for (const TranslateRow& row : rows) {
        SCOPED_TRACE(row.name);
        Session_table[0]->emulation_type = row.type;
        EXPECT_EQ(Translate_virtual_key(row.key, row.modifiers), row.expected);
    }
}

TEST_F(KeyInputTest, KeypadEnterHasItsOwnSlotOnlyWhereTheSetDefinesOne) {
    Session_table[0]->emulation_type = EMULATION_VTHP;
    EXPECT_EQ(Translate_virtual_key(Key_table_index(0x0D, true), 0), 0x1200u);
    EXPECT_EQ(Translate_virtual_key(Key_table_index(0x0D, false), 0), 0x0Du);
    // A 5250 keypad Enter is Enter (New Line) where the main Enter is Field Exit.
    Session_table[0]->emulation_type = EMULATION_5250;
    EXPECT_EQ(Translate_virtual_key(Key_table_index(0x0D, true), 0), 0x0Au);
    EXPECT_EQ(Translate_virtual_key(Key_table_index(0x0D, false), 0), 0x0Du);
    Session_table[0]->emulation_type = EMULATION_3270;
    EXPECT_EQ(Translate_virtual_key(Key_table_index(0x0D, true), 0), 0x0Du);
}

TEST_F(KeyInputTest, AddVirtualKeyQueuesCodesUnicodeAndNothingForZero) {
    Session_table[0]->emulation_type = EMULATION_VTHP;
    CEmulator emulator(nullptr, 0);
    Key_tables_vt._translateKey[0x91] = 0;
    EXPECT_EQ(emulator.AddVirtualKey(0x91, 0), 1);
    EXPECT_EQ(emulator.AddVirtualKey(0x92, 0), 1);
    EXPECT_EQ(emulator.AddVirtualKey(0x26, 0), 1);
    EXPECT_EQ(queued(), (std::vector<WORD>{0xCD92, 0x4800}));
}

TEST_F(KeyInputTest, PrefixesTurnDigitsIntoFunctionKeys) {
    Session_table[0]->emulation_type = EMULATION_3270;
    AddKey(KEY_FUNCTION_PREFIX);
    AddKey(KEY_FUNCTION_PREFIX);
    AddKey('3');
    AddKey(KEY_FUNCTION_PREFIX);
    AddKey('x');
    AddKey('1');
    Session_table[0]->emulation_type = EMULATION_VTHP;
    for (int i = 0; i < 3; ++i) AddKey(KEY_FUNCTION_PREFIX);
    AddKey('3');
    AddKey(KEY_NEW_LINE);
    Session_table[0]->emulation_type = EMULATION_5250;
    AddKey(KEY_NEW_LINE);
    AddKey(KEY_IGNORED);
    EXPECT_EQ(queued(), (std::vector<WORD>{0x5600, 'x', '1', 13, 10}));
}

TEST_F(KeyInputTest, UnicodeKeysTakeTheHostCodePage) {
    Session_table[0]->emulation_type = EMULATION_VTHP;
    ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(1252));
    ASSERT_TRUE(g_GlobalTranslator.SetServerCodePage(65001));
    AddUnicodeKey(0x00E9);
    EXPECT_EQ(queued(), (std::vector<WORD>{0xC3, 0xA9}));
    ASSERT_TRUE(g_GlobalTranslator.SetServerCodePage(28591));
    AddUnicodeKey(0x00E9);
    AddUnicodeKey('A');
    EXPECT_EQ(queued(), (std::vector<WORD>{0xE9, 'A'}));
}

// ---- Pending-input processing

class KeyDeliveryTest : public KeyInputTest {
protected:
    void SetUp() override {
        KeyInputTest::SetUp();
        Session_table[0]->emulation_type = EMULATION_NONE;
        Get_telnet_session(0)->state = TELNET_CONNECTED;
        Session_table[0]->host_state = 3;
        EmulationPort port{};
        port.Key = [](int index, WORD key) { record("key %d %04X", index, key); };
        port.Input_inhibited = [](int) { return false; };
        Bind_emulation_port(EMULATION_NONE, port);
        calls.clear();
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind("key ", 0) == 0) out.push_back(c);
        return out;
    }
    static void add_macro(WORD key, const std::string& bytes) {
        auto* macro = new KeyMacro;
        macro->KeyCode = key;
        macro->Length = static_cast<std::uint8_t>(bytes.size());
        macro->Bytes = bytes;
        macro->Next = pConfig->KeyMacros;
        pConfig->KeyMacros = macro;
    }
};

TEST_F(KeyDeliveryTest, MacroPlaysCharactersAndSixteenBitKeys) {
    add_macro(0x3B00, std::string("A\0\0\x4F" "B", 5));
    Handle_session_key(0, 0x3B00);
    EXPECT_EQ(keys(), (std::vector<std::string>{"key 0 0041", "key 0 4F00", "key 0 0042"}));
    EXPECT_EQ(Macro_active, 0);
}

TEST_F(KeyDeliveryTest, NestedCallDuringAMacroDeliversOnlyItsOwnKey) {
    add_macro(0x3B00, "xy");
    add_macro('q', "QQQ");
    Macro_active = 1;  // as while an outer call plays
    Handle_session_key(0, 'q');
    EXPECT_EQ(keys(), (std::vector<std::string>{"key 0 0071"}));
}

TEST_F(KeyDeliveryTest, DecimalCommaSwap) {
    pConfig->SwapDecimalComma = 1;
    Handle_session_key(0, 0x2E);
    Handle_session_key(0, 0x2C);
    EXPECT_EQ(keys(), (std::vector<std::string>{"key 0 002C", "key 0 002E"}));
}

TEST_F(KeyDeliveryTest, TextLongerThanTheBufferKeepsItsTerminatorInside) {
    // A text entry one byte over the buffer is read in two parts, never past it.
    const std::string text(SCAN_BUFFER_CAPACITY, 'z');
    ASSERT_TRUE(Append_key_sequence(static_cast<WORD>(text.size()), reinterpret_cast<const BYTE*>(text.data()),
                                    INPUT_TEXT, 0));
    Process_pending_input();
    EXPECT_EQ(Pending_input_remaining(), 1);
}

// Text from a monitor console is typed as one text: its bytes, then one
// Enter, not an Enter after every byte.
TEST_F(KeyDeliveryTest, MonitorTextIsTypedAsOneText) {
    Session_table[0]->emulation_type = EMULATION_VTHP;
    EmulationPort port{};
    port.Key = [](int index, WORD key) { record("key %d %04X", index, key); };
    port.Input_inhibited = [](int) { return false; };
    Bind_emulation_port(EMULATION_VTHP, port);
    ASSERT_TRUE(QueueMonitorBytes(reinterpret_cast<const BYTE*>("ls"), 2));
    for (int i = 0; i < 4 && Key_available(); ++i) Process_pending_input();
    EXPECT_EQ(keys(), (std::vector<std::string>{"key 0 006C", "key 0 0073", "key 0 000D"}));
}

// The emulator's idle pass on a connected VT session: every key queued before
// the call reaches the host in that one call. The session counts as connected
// just now: one that has waited past the session start-up time-out without host
// data is closed by the first pass, and the keys behind the first one then go
// to a closed session (what an earlier attempt with a session connected at
// time 0 ran into). The host link's send is recorded.
class EmulatorDrainTest : public KeyInputTest {
protected:
    void SetUp() override {
        KeyInputTest::SetUp();
        set_type(0, EMULATION_VTHP);
        connect(0, GetEpochSeconds());
        Session_table[0]->host_state = 3;
        HostLinkPort link = Host_link();
        link.Network_is_available = [] { return true; };
        link.Send_to_host = [](int session, bool, const void* data, int length) {
            record("send %d %s", session, std::string(static_cast<const char*>(data), length).c_str());
            return length;
        };
        Bind_host_link_port(link);
        calls.clear();
    }
    static std::string sent() {
        std::string bytes;
        for (const auto& c : calls)
            if (c.rfind("send 0 ", 0) == 0) bytes += c.substr(7);
        return bytes;
    }
};

TEST_F(EmulatorDrainTest, OnIdleDrainsSeveralQueuedKeysInOneCall) {
    CEmulator emulator(nullptr, 0);
    for (WORD key : {WORD{'a'}, WORD{'b'}, WORD{'c'}}) ASSERT_TRUE(Append_key(key, INPUT_KEY, 0));
    emulator.OnIdle();
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(sent(), "abc");
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_CONNECTED);
}

int keys_to_arrive_in_pass = 0;

// A key that arrives while the pass runs (a wait inside it pumps the
// window's messages, and the window leaves the key to the running pass) is
// taken by that same call, not left for a later pass behind input made
// after it.
TEST_F(EmulatorDrainTest, AKeyArrivingDuringThePassIsTakenInTheSameCall) {
    const WebPort saved = Web();
    struct Restore {
        WebPort port;
        ~Restore() { Bind_web_port(port); }
    } restore{saved};
    WebPort port = saved;
    port.ProcessWebIdle = [] {
        if (keys_to_arrive_in_pass > 0 && --keys_to_arrive_in_pass == 0) Append_key('k', INPUT_KEY, 0);
    };
    keys_to_arrive_in_pass = 1;
    Bind_web_port(port);
    CEmulator emulator(nullptr, 0);
    emulator.OnIdle();
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(sent(), "k");
}

TEST_F(EmulatorDrainTest, WebKeyWithNoWebSessionIsDroppedAndTheKeysBehindItGoOn) {
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    CEmulator emulator(nullptr, 0);
    ASSERT_TRUE(Append_key(0xB104, INPUT_WEB_KEY, 0));
    ASSERT_TRUE(Append_key('x', INPUT_KEY, 0));
    ASSERT_TRUE(Append_key('y', INPUT_KEY, 0));
    emulator.OnIdle();
    CloseLog();
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(sent(), "xy");
    EXPECT_NE(std::string::npos, test_support::ReadFileBytes(log_file).find("Web key dropped"));
}

TEST_F(EmulatorDrainTest, WebKeyReachesAWebSessionOnTheScreen) {
    Session_table[0]->emulation_type = EMULATION_WEB;
    EmulationPort port{};
    port.Key = [](int index, WORD key) { record("web key %d %04X", index, key); };
    Bind_emulation_port(EMULATION_WEB, port);
    CEmulator emulator(nullptr, 0);
    ASSERT_TRUE(Append_key(0xB104, INPUT_WEB_KEY, 0));
    emulator.OnIdle();
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(calls, (std::vector<std::string>{"web key 0 B104"}));
}

// A notice over the screen (the session notice has a time-out of 3 s) held
// every key back for good before: the idle pass only ever looked at it.
TEST_F(EmulatorDrainTest, AMessageScreenEndsAtItsTimeOutOrAtAKeyThatThenGoesOn) {
    CEmulator emulator(nullptr, 0);
    Display_zoq_message("    Session 1", nullptr, nullptr, nullptr, 3);
    ASSERT_TRUE(Message_screen().Message_screen_showing);
    emulator.OnIdle();
    clock_.clock.Advance(2999);
    emulator.OnIdle();
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    clock_.clock.Advance(1);
    emulator.OnIdle();
    EXPECT_FALSE(Message_screen().Message_screen_showing);

    Display_zoq_message("    Session 1", nullptr, nullptr, nullptr, 3);
    ASSERT_TRUE(Append_key('k', INPUT_KEY, 0));
    emulator.OnIdle();
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(sent(), "k");
}

TEST_F(EmulatorDrainTest, AMessageScreenOverInhibitedInputStaysWhileInputIsHeld) {
    EmulationPort port = Emulation_port(EMULATION_VTHP);
    port.Input_inhibited = [](int) { return true; };
    Bind_emulation_port(EMULATION_VTHP, port);
    CEmulator emulator(nullptr, 0);
    Display_zoq_message("  Keyboard Locked", nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(Append_key('k', INPUT_KEY, 0));
    pConfig->HoldInputWhileInhibited = 1;
    emulator.OnIdle();
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    EXPECT_TRUE(Key_available());
    // Not held: the key closes the screen and is the session's at once.
    pConfig->HoldInputWhileInhibited = 0;
    emulator.OnIdle();
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_FALSE(Key_available());
}

// Keys typed while the host holds a 3270 or 5250 keyboard (after an AID),
// with the configuration holding input while it is inhibited: the idle pass
// once stepped such a key again and again until the unlock, each time
// closing the wait line and showing it again, so one key kept a core busy
// and could hold the window for good. Now the key waits in the queue without
// passes of its own, the wait line stays, and at the unlock the keys go to
// the session in the order typed.
TEST_F(EmulatorDrainTest, KeysTypedWhileTheHostHoldsTheKeyboardWaitWithoutPassesAndGoOnAtTheUnlock) {
    pConfig->HoldInputWhileInhibited = 1;
    struct Row {
        const char* name;
        EmulationType type;
    };
    for (const Row& row : {Row{"3270", EMULATION_3270}, Row{"5250", EMULATION_5250}}) {
        SCOPED_TRACE(row.name);
        static bool locked;
        static int passes;
        locked = true;
        passes = 0;
        Session_table[0]->emulation_type = row.type;
        EmulationPort port{};
        port.Scan_must_wait = [](int) { return locked; };
        port.Input_inhibited = [](int) { return locked; };
        port.Typed_key = [](int index, WORD key) { record("key %d %04X", index, key); };
        port.Key = [](int index, WORD key) { record("key %d %04X", index, key); };
        Bind_emulation_port(row.type, port);
        // Each idle pass polls the connections once. A spinning pass lets
        // the host go after 200 passes, so a fault ends instead of hanging.
        Host_link().Poll_host_connections = [] {
            if (++passes >= 200) locked = false;
        };
        calls.clear();
        CEmulator emulator(nullptr, 0);
        Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);  // the wait line after the AID
        ASSERT_TRUE(Message_screen().Message_screen_showing);
        ASSERT_TRUE(Append_key('a', INPUT_KEY, 0));
        ASSERT_TRUE(Append_key('b', INPUT_KEY, 0));
        for (int tick = 0; tick < 10; ++tick) emulator.OnIdle();
        EXPECT_EQ(passes, 10) << "one idle pass a tick while the keys wait";
        EXPECT_TRUE(locked);
        EXPECT_TRUE(Message_screen().Message_screen_showing) << "the wait line stays up";
        EXPECT_TRUE(Key_available());
        for (const std::string& c : calls) EXPECT_NE(c.rfind("key ", 0), 0u) << c;

        locked = false;
        emulator.OnIdle();
        EXPECT_FALSE(Key_available());
        std::vector<std::string> keys;
        for (const std::string& c : calls)
            if (c.rfind("key ", 0) == 0) keys.push_back(c);
        EXPECT_EQ(keys, (std::vector<std::string>{"key 0 0061", "key 0 0062"}));
        Close_message_screen();
        Reset_pending_input_processing();
    }
}

// A 3270 or 5250 fake whose keyboard the test locks and unlocks; Ctrl+R
// (3270) and Esc (5250, translated by the core) are its Reset.
class LockedKeyboardTest : public EmulatorDrainTest {
protected:
    static inline bool locked = true;
    static inline FakeClock* test_clock = nullptr;
    void bind(EmulationType type) {
        locked = true;
        test_clock = &clock_.clock;
        Session_table[0]->emulation_type = type;
        EmulationPort port{};
        port.Scan_must_wait = [](int) { return locked; };
        port.Input_inhibited = [](int) { return locked; };
        port.Typed_key = [](int index, WORD key) {
            record("key %d %04X", index, key);
            if (key == 0x12) locked = false;
        };
        port.Key_passes_lock = [](int, WORD key) { return key == 0x12; };
        port.Key = [](int index, WORD key) {
            record("5250 key %d %04X", index, key);
            if (key == 0xDE) locked = false;
        };
        // A 5250 session maps its typed keys (Esc is Reset) before the fake's Key.
        if (type == EMULATION_5250) {
            port.Typed_key = Typed_5250_key;
            port.Key_passes_lock = Key_5250_passes_lock;
        }
        Bind_emulation_port(type, port);
        calls.clear();
    }
    static std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.find("key ") != std::string::npos) out.push_back(c);
        return out;
    }
    void TearDown() override {
        pConfig->HoldInputWhileInhibited = 0;
        Close_message_screen();
        Reset_pending_input_processing();
        EmulatorDrainTest::TearDown();
    }
};

// Input waited while a 3270 or 5250 host held the keyboard whatever the
// configuration said, Reset included, so Reset could never free a keyboard
// the host left locked. Without the hold setting each key reaches the
// emulation at once (which refuses what it must); Reset frees the keyboard.
TEST_F(LockedKeyboardTest, WithoutTheHoldSettingKeysReachTheLockedEmulationAtOnce) {
    bind(EMULATION_3270);
    CEmulator emulator(nullptr, 0);
    PutKeyboardKey('a');
    emulator.OnIdle();
    EXPECT_FALSE(Key_available());
    PutKeyboardKey(0x12);
    PutKeyboardKey('b');
    emulator.OnIdle();
    EXPECT_FALSE(locked);
    EXPECT_EQ(keys(), (std::vector<std::string>{"key 0 0061", "key 0 0012", "key 0 0062"}));
}

// With the hold setting, Reset, Attention and System Request never wait
// behind keys typed ahead: Reset goes first, the held keys follow in order.
TEST_F(LockedKeyboardTest, WithTheHoldSettingResetGoesAheadOfTheHeldKeys) {
    struct Row {
        const char* name;
        EmulationType type;
        WORD reset;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"3270", EMULATION_3270, 0x12, {"key 0 0012", "key 0 0061", "key 0 0062"}},
        {"5250", EMULATION_5250, 0x1B, {"5250 key 0 00DE", "5250 key 0 0061", "5250 key 0 0062"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bind(row.type);
        pConfig->HoldInputWhileInhibited = 1;
        CEmulator emulator(nullptr, 0);
        Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);  // the wait line
        ASSERT_TRUE(Message_screen().Message_screen_showing);
        PutKeyboardKey('a');
        PutKeyboardKey('b');
        for (int tick = 0; tick < 3; ++tick) emulator.OnIdle();
        EXPECT_TRUE(keys().empty());
        EXPECT_EQ(Pending_input_queue().count, 2u);
        EXPECT_TRUE(Message_screen().Message_screen_showing) << "the wait line stays while the keys are held";
        PutKeyboardKey(row.reset);
        emulator.OnIdle();
        EXPECT_FALSE(locked);
        EXPECT_FALSE(Key_available());
        EXPECT_EQ(keys(), row.expected);
        Reset_pending_input();
    }
}

// Held keys had no bound: a host that never unlocked let the queue grow
// without end, and the drain at the unlock held the window for a minute.
TEST_F(LockedKeyboardTest, HeldKeysPastTheLimitAreRefusedWithTheErrorBeepAndLogged) {
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 4 * 1024 * 1024, 1);
    bind(EMULATION_3270);
    pConfig->HoldInputWhileInhibited = 1;
    for (int i = 0; i < 1005; ++i) PutKeyboardKey(static_cast<WORD>('a' + i % 26));
    EXPECT_EQ(Pending_input_queue().count, 1000u);
    // Reset still passes the full queue, at its head.
    PutKeyboardKey(0x12);
    EXPECT_EQ(Pending_input_queue().count, 1001u);
    EXPECT_EQ(Peek_key(), 0x12);
    locked = false;
    PutKeyboardKey('z');
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    EXPECT_NE(log.find("1000 keys wait for the host; further keys are refused"), std::string::npos) << log;
    EXPECT_NE(log.find("5 keys were refused while keys waited for the host"), std::string::npos) << log;
    const std::vector<WORD> all = queued();
    ASSERT_EQ(all.size(), 1002u);
    EXPECT_EQ(all[0], 0x12);
    EXPECT_EQ(all[1], 'a');
    EXPECT_EQ(all[1000], static_cast<WORD>('a' + 999 % 26));
    EXPECT_EQ(all[1001], 'z');
}

// Keys typed ahead drained in one idle call however many there were, so the
// window (and a request to end) waited for the whole drain. Now one call
// takes keys for a slice of time and asks for the next pass at once; the
// keys arrive in order over the calls.
TEST_F(LockedKeyboardTest, TheDrainAtTheUnlockTakesASliceAtATimeInOrder) {
    bind(EMULATION_3270);
    locked = false;
    // Each idle pass costs a millisecond of the test's clock.
    Host_link().Poll_host_connections = [] { test_clock->Advance(1); };
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(Append_key(static_cast<WORD>('a' + i % 26), INPUT_KEY, 0));
    CEmulator emulator(nullptr, 0);
    emulator.OnIdle();
    const std::size_t first = keys().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 200u) << "one call took the whole queue";
    EXPECT_EQ(Milliseconds_to_next_deadline(), 0) << "the next slice is asked for at once";
    for (int call = 0; call < 200 && Key_available(); ++call) emulator.OnIdle();
    const std::vector<std::string> all = keys();
    ASSERT_EQ(all.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "key 0 %04X", 'a' + i % 26);
        EXPECT_EQ(all[static_cast<std::size_t>(i)], expected);
    }
}

}  // namespace

namespace {

TEST_F(KeyInputTest, OnlyKeysTheUserTypesReachScriptCapture) {
    static std::vector<std::pair<int, WORD>> captured;
    captured.clear();
    Scripts().Capture_key_input = [](int session, WORD key) { captured.emplace_back(session, key); };
    Current_session = 1;
    PutKey('a', INPUT_KEY);
    PutKey(13, KEY_TYPE_SWAP_CR_LF);  // a key a script typed
    PutKey(9, INPUT_KEY);
    EXPECT_EQ(captured, (std::vector<std::pair<int, WORD>>{{1, 'a'}, {1, 9}}));
    Current_session = 0;
}

}  // namespace
