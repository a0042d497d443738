// The program's own Shift, Ctrl and Alt, caps lock, the key modes and held
// digits, played as real Qt key events at the terminal window: what reaches
// the session and what the modifier word says afterwards.
#include "app_window_fixture.h"
#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "terminal/key_map_files.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/ui/key_state.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "shell/app/key_mode_table.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/shell_settings.h"
#include "support/core_ports.h"
#include "support/temp_dir.h"
#include "terminal/emulator.h"
#include "terminal/key_tables.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "terminal/terminal_config_services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records the keys its idle pass takes from the queue.
class KeyTakingEmulator : public CEmulator {
public:
    explicit KeyTakingEmulator(std::vector<WORD>* keys) : CEmulator(nullptr, 0), keys_(keys) {}
    int OnIdle() override {
        while (Key_available()) keys_->push_back(Read_key());
        return 0;
    }

private:
    std::vector<WORD>* keys_;
};

class KeyboardModifiersTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        Reset_pending_input();
        Reset_keyboard_modifier_globals();
        Sticky_key_mask = 0;  // the key map's, which one test sets
        Reset_key_mode_tables();
        Set_default_key_tables();
        Current_session = 0;
        g_pApplication = application_.get();
        application_->AdoptEmulator(0, new KeyTakingEmulator(&keys_));
        widget_ = WindowWidgetForInput(application_->GetTerminalWindow());
        ASSERT_NE(widget_, nullptr);
    }
    void TearDown() override {
        Reset_pending_input();
        Reset_keyboard_modifier_globals();
        Reset_key_mode_tables();
        ResetLogForTesting();
        FreeCurrentTerminalConfig();
        AppWindowTest::TearDown();
    }
    // The digit-hold time as the configuration file sets it (9/178).
    static void configure_digit_hold(std::uint32_t ms) {
        TerminalConfig* config = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config);
        const std::uint8_t data[4] = {static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8),
                                      static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms >> 24)};
        ApplyConfigCommand(config, 9, DIGIT_HOLD_TIME_COMMAND, data, sizeof data);
    }
    // The program's loop over what is queued now.
    void pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            PreTranslateAppMessage(msg, application_->Keys().GetModifierKeys());
        }
    }
    void key(QEvent::Type type, int qt_key, Qt::KeyboardModifiers modifiers, const QString& text = QString(),
             bool repeat = false) {
        QKeyEvent event(type, qt_key, modifiers, text, repeat);
        QCoreApplication::sendEvent(widget_, &event);
        pump();
    }
    void down(int qt_key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString()) {
        key(QEvent::KeyPress, qt_key, modifiers, text);
    }
    void up(int qt_key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString()) {
        key(QEvent::KeyRelease, qt_key, modifiers, text);
    }
    void type(int qt_key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        down(qt_key, modifiers, text);
        up(qt_key, modifiers, text);
    }
    WORD modifiers() const { return application_->Keys().GetModifierKeys(); }
    std::string log_text() {
        const std::string path = dir_.file("qvlog.log");
        return test_support::ReadFileBytes(path);
    }
    void start_log() { SetLogSettings(0, 0xFFFFFFFF, dir_.file("qvlog.log").c_str(), 1 << 20, 1); }

    std::vector<WORD> keys_;
    QWidget* widget_ = nullptr;
    test_support::TempDir dir_;
};

TEST_F(KeyboardModifiersTest, StickyShiftLatchesOnALonePressAndASecondReleases) {
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, MODIFIER_SHIFT_LATCHED);
    type(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'A'}));
    // The letter used the latch up.
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    // Latched, then pressed again: released, and the next letter is small.
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    type(Qt::Key_B, QStringLiteral("b"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'A', 'b'}));
}

TEST_F(KeyboardModifiersTest, ShiftUsedAsAChordLatchesNothing) {
    start_log();
    down(Qt::Key_Shift, Qt::ShiftModifier);
    type(Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier);
    type(Qt::Key_B, QStringLiteral("B"), Qt::ShiftModifier);
    up(Qt::Key_Shift);
    EXPECT_EQ(keys_, (std::vector<WORD>{'A', 'B'}));
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    EXPECT_NE(log_text().find("SystemKeyCheck VK_SHIFT up: Did not set SHIFT_STICKY_BIT because m_iShiftKeyPressed was 2"),
              std::string::npos);
}

TEST_F(KeyboardModifiersTest, WithoutStickyKeysModifiersAreOnlyHeld) {
    g_bStickyKeys = false;
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    // Typed through the character the keyboard gives.
    type(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'a'}));
    // A modifier the key map makes non-sticky never latches.
    g_bStickyKeys = true;
    Sticky_key_mask = 0x04;
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
}

TEST_F(KeyboardModifiersTest, FocusLossReleasesHeldModifiersAndKeepsLatches) {
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    down(Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, MODIFIER_ALT_HELD | MODIFIER_SHIFT_LATCHED);
    // Alt+Tab: the focus leaves and Alt's key-up goes elsewhere.
    SendMessage(application_->GetTerminalWindow(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, MODIFIER_SHIFT_LATCHED);
    type(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'A'}));
}

TEST_F(KeyboardModifiersTest, HeldDigitsBecomeFunctionKeys) {
    ScopedFakeClock clock;
    configure_digit_hold(500);
    struct Row {
        const char* name;
        bool shift;
        int held_ms;
        std::vector<WORD> expected;
    };
    const WORD f3 = static_cast<WORD>(Key_table_entry(VK_F1 + 2, 0));
    const WORD f13 = static_cast<WORD>(Key_table_entry(VK_F1 + 12, 0));
    const Row rows[] = {
        {"held 3 gives F3", false, 600, {f3}},
        {"held with Shift gives F13", true, 600, {f13}},
        {"released early gives 3", false, 100, {'3'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keys_.clear();
        if (row.shift) down(Qt::Key_Shift, Qt::ShiftModifier);
        const Qt::KeyboardModifiers mods = row.shift ? Qt::ShiftModifier : Qt::NoModifier;
        // Shift+3 arrives as '#', whose US key is 3.
        const QString text = row.shift ? QStringLiteral("#") : QStringLiteral("3");
        const int qt_key = row.shift ? Qt::Key_NumberSign : Qt::Key_3;
        key(QEvent::KeyPress, qt_key, mods, text);
        EXPECT_TRUE(keys_.empty());
        clock.clock.Advance(static_cast<std::uint64_t>(row.held_ms));
        if (row.held_ms >= 500) {
            // Key repeat while held: converted once.
            key(QEvent::KeyPress, qt_key, mods, text, true);
            key(QEvent::KeyPress, qt_key, mods, text, true);
        }
        key(QEvent::KeyRelease, qt_key, mods, text);
        if (row.shift) up(Qt::Key_Shift);
        EXPECT_EQ(keys_, row.expected);
        EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    }
}

TEST_F(KeyboardModifiersTest, HeldDigitsStayDigitsWithoutAHoldTime) {
    ScopedFakeClock clock;
    // The configuration's default, and a file that sets 0 after a time.
    for (const bool set_then_cleared : {false, true}) {
        SCOPED_TRACE(set_then_cleared ? "set, then 0" : "default");
        keys_.clear();
        configure_digit_hold(0);
        if (set_then_cleared) {
            configure_digit_hold(500);
            const std::uint8_t zero[4] = {};
            ApplyConfigCommand(pConfig, 9, DIGIT_HOLD_TIME_COMMAND, zero, sizeof zero);
        }
        EXPECT_EQ(pConfig->DigitHoldTimeMs, 0u);
        key(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
        clock.clock.Advance(2000);
        key(QEvent::KeyRelease, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
        EXPECT_EQ(keys_, (std::vector<WORD>{'3'}));
    }
}

TEST_F(KeyboardModifiersTest, AnotherKeySendsTheHeldDigitFirst) {
    ScopedFakeClock clock;
    configure_digit_hold(500);
    down(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    type(Qt::Key_A, QStringLiteral("a"));
    up(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'3', 'a'}));
}

TEST_F(KeyboardModifiersTest, AlphaModeStepsThroughLowerUpperAndOff) {
    application_->Keys().SetCapsLockState(false);
    const WORD expected[] = {MODIFIER_ALPHA_MODE, MODIFIER_ALPHA_MODE | MODIFIER_CAPS_LOCK, 0};
    for (WORD state : expected) {
        ToggleAlphaMode(0);
        EXPECT_EQ(modifiers() & (MODIFIER_ALPHA_MODE | MODIFIER_CAPS_LOCK), state);
    }
    // Caps on before the mode: back on after it, also when forced off.
    application_->Keys().SetCapsLockState(true);
    ToggleAlphaMode(0);
    EXPECT_EQ(modifiers() & (MODIFIER_ALPHA_MODE | MODIFIER_CAPS_LOCK), MODIFIER_ALPHA_MODE);
    ToggleAlphaMode(1);
    EXPECT_EQ(modifiers() & (MODIFIER_ALPHA_MODE | MODIFIER_CAPS_LOCK), MODIFIER_CAPS_LOCK);
    // Function and Custom toggle, and a forced call only clears.
    ToggleFunctionMode(0);
    EXPECT_TRUE(modifiers() & MODIFIER_FUNCTION_MODE);
    ToggleFunctionMode(0);
    EXPECT_FALSE(modifiers() & MODIFIER_FUNCTION_MODE);
    ToggleCustomMode(1);
    EXPECT_FALSE(modifiers() & MODIFIER_CUSTOM_MODE);
}

TEST_F(KeyboardModifiersTest, CapsLockKeyTogglesTheProgramsCapsBit) {
    // Caps-lock mode 1 (follow the keyboard) where key events carry no lock
    // bit (offscreen, Wayland), and mode 2 (the program's own): toggles.
    CapsLockMode = 2;
    type(Qt::Key_CapsLock, QString());
    EXPECT_TRUE(modifiers() & MODIFIER_CAPS_LOCK);
    type(Qt::Key_CapsLock, QString());
    EXPECT_FALSE(modifiers() & MODIFIER_CAPS_LOCK);
    CapsLockMode = 1;
    type(Qt::Key_CapsLock, QString());
    EXPECT_TRUE(modifiers() & MODIFIER_CAPS_LOCK);
    EXPECT_TRUE(g_bCapsLockOn);
    type(Qt::Key_A, QStringLiteral("a"));
    type(Qt::Key_CapsLock, QString());
    EXPECT_FALSE(modifiers() & MODIFIER_CAPS_LOCK);
    type(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'A', 'a'}));
}

TEST_F(KeyboardModifiersTest, TheProgramsCapsHoldsOnEveryPath) {
    // The session asks for caps (as 5250 and 3270 focus handling does); the
    // keyboard's own Caps Lock is off (offscreen gives no lock bit).
    application_->Keys().SetCapsLockState(true);
    type(Qt::Key_A, QStringLiteral("a"));
    g_bStickyKeys = false;
    // Characters typed through WM_CHAR have their case swapped.
    type(Qt::Key_B, QStringLiteral("b"));
    type(Qt::Key_C, QStringLiteral("C"), Qt::ShiftModifier);
    // Not letters: unchanged.
    type(Qt::Key_1, QStringLiteral("1"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'A', 'B', 'c', '1'}));
}

TEST_F(KeyboardModifiersTest, CapsCheckMessageDrivesTheBitToTheWish) {
    application_->Keys().SetCapsLockState(false);
    SetFocus(application_->GetTerminalWindow());
    application_->Keys().SetDesiredCapsLock(true, true);
    pump();
    EXPECT_TRUE(modifiers() & MODIFIER_CAPS_LOCK);
    EXPECT_EQ(application_->Keys().GetCapsState(), 0);
    application_->Keys().SetDesiredCapsLock(false, true);
    pump();
    EXPECT_FALSE(modifiers() & MODIFIER_CAPS_LOCK);
}

// Keyboards other than US: the platform gives a printable key the virtual
// key of the US key typing its character, and says when the layout's Shift
// differs; characters no US key types come as characters.
TEST_F(KeyboardModifiersTest, LayoutRowsAsQtKeyEvents) {
    struct Row {
        const char* name;
        bool shift;
        bool altgr;
        int qt_key;
        const char16_t* text;
        WORD expected;
    };
    const Row rows[] = {
        {"German Shift+7", true, false, Qt::Key_Slash, u"/", '/'},
        {"German Shift+0", true, false, Qt::Key_Equal, u"=", '='},
        {"German Shift+2", true, false, Qt::Key_QuoteDbl, u"\"", '"'},
        {"German AltGr+Q", false, true, Qt::Key_At, u"@", '@'},
        {"German sharp s", false, false, Qt::Key_ssharp, u"\u00DF", 0xDF},
        {"French e acute", false, false, Qt::Key_Eacute, u"\u00E9", 0xE9},
        {"US Shift+/", true, false, Qt::Key_Question, u"?", '?'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keys_.clear();
        if (row.shift) down(Qt::Key_Shift, Qt::ShiftModifier);
        if (row.altgr) down(Qt::Key_AltGr, Qt::GroupSwitchModifier);
        const Qt::KeyboardModifiers mods = row.shift ? Qt::ShiftModifier
                                                     : row.altgr ? Qt::GroupSwitchModifier : Qt::NoModifier;
        type(row.qt_key, QString::fromUtf16(row.text), mods);
        if (row.altgr) up(Qt::Key_AltGr, Qt::GroupSwitchModifier);
        if (row.shift) up(Qt::Key_Shift);
        EXPECT_EQ(keys_, (std::vector<WORD>{row.expected}));
        EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    }
}

TEST_F(KeyboardModifiersTest, AFunctionKmtKeyPressedTwiceSendsItsSecondCharacterAfterTheTimeOut) {
    ScopedFakeClock clock;
    // F2 switches the mode; in it the digit 2 types A or B (virtual keys).
    std::ofstream(dir_.file("Function.kmt")) << "ModeKey=0x71\n0x32=0x41,0x42\n";
    Create_key_mode_tables_in(dir_.path());
    ASSERT_TRUE(g_FunctionModeTable.IsActive());
    type(Qt::Key_F2, QString());
    EXPECT_TRUE(modifiers() & MODIFIER_FUNCTION_MODE);
    type(Qt::Key_2, QStringLiteral("2"));
    type(Qt::Key_2, QStringLiteral("2"));
    EXPECT_TRUE(keys_.empty());
    clock.clock.Advance(600);
    pump();  // the table's timer fires on the terminal window
    EXPECT_EQ(keys_, (std::vector<WORD>{'b'}));
    // Outside the mode the digit is itself again.
    type(Qt::Key_F2, QString());
    type(Qt::Key_2, QStringLiteral("2"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'b', '2'}));
}

TEST_F(KeyboardModifiersTest, ModeKeyWithCtrlNeedsCtrlAndNothingElse) {
    std::ofstream(dir_.file("Custom.kmt")) << "ModeKey=0x71\nModeKeyCtrl=Yes\n0x32=0x41\n";
    Create_key_mode_tables_in(dir_.path());
    type(Qt::Key_F2, QString());
    EXPECT_FALSE(modifiers() & MODIFIER_CUSTOM_MODE);
    // Ctrl latched (sticky), then F2: the mode goes on.
    down(Qt::Key_Control, Qt::ControlModifier);
    up(Qt::Key_Control);
    type(Qt::Key_F2, QString());
    EXPECT_TRUE(modifiers() & MODIFIER_CUSTOM_MODE);
    // With Ctrl and Shift it does not match.
    down(Qt::Key_Control, Qt::ControlModifier);
    down(Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    type(Qt::Key_F2, QString(), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(modifiers() & MODIFIER_CUSTOM_MODE);
}

// Alt+= is the next-session command of the key tables: through the real
// emulator object it reaches the local key commands, which switch sessions.
TEST_F(KeyboardModifiersTest, AltEqualsShowsTheNextSession) {
    test_support::Bind_core_ports();
    Reset_core_state();
    Session_count = 2;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    LastSessionIndex = 1;
    Current_session = 0;
    application_->AdoptEmulator(0, new CEmulator(nullptr, 0));
    application_->AdoptEmulator(1, new CEmulator(nullptr, 1));
    down(Qt::Key_Alt, Qt::AltModifier);
    type(Qt::Key_Equal, QStringLiteral("="), Qt::AltModifier);
    up(Qt::Key_Alt);
    EXPECT_EQ(Current_session, 1);
    // Alt was held, not latched: the next key is plain.
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    // The session notice shows (time-out 3); a key typed meanwhile closes it
    // and is taken in the same dispatch: Alt+- goes back to the first session.
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    down(Qt::Key_Alt, Qt::AltModifier);
    type(Qt::Key_Minus, QStringLiteral("-"), Qt::AltModifier);
    up(Qt::Key_Alt);
    EXPECT_EQ(Current_session, 0);
    Reset_core_state();
}

TEST_F(KeyboardModifiersTest, StickyKeysFollowTheConfiguration) {
    Install_terminal_config_services();
    Install_shell_config_services();
    auto record = std::make_unique<TerminalConfig>();
    const std::uint8_t off[] = {0};
    const std::uint8_t on[] = {1};
    ASSERT_TRUE(ApplyGeneralConfigParameter(record.get(), 198, off, 1));
    EXPECT_FALSE(g_bStickyKeys);
    EXPECT_EQ(StickyKeysSetting, 0);
    // Without sticky keys a lone Shift press latches nothing.
    down(Qt::Key_Shift, Qt::ShiftModifier);
    up(Qt::Key_Shift);
    EXPECT_EQ(modifiers() & MODIFIER_ANY, 0);
    ASSERT_TRUE(ApplyGeneralConfigParameter(record.get(), 198, on, 1));
    EXPECT_TRUE(g_bStickyKeys);
    ResetConfigServices();
    Reset_terminal_config_services();
}

// The key hooks before the held digits: the RFID reader's hot keys, then the
// keyboard hot key or a script's key trigger. A key one of them takes does
// not reach the session, and it uses up a latched modifier.
std::vector<std::string> hook_calls;

TEST_F(KeyboardModifiersTest, KeyHooksTakeTheirKeysBeforeTheSession) {
    test_support::Bind_core_ports();
    Reset_core_state();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    pConfig->HotKey2Vk = VK_F5;
    pConfig->HotKey2Modifiers = 17;  // Ctrl
    hook_calls.clear();
    DevicePort devices = Devices();
    devices.RfidHandleHotKey = [](UINT key, int modifier) {
        hook_calls.push_back("rfid " + std::to_string(key) + " " + std::to_string(modifier));
        return key == (VK_F1 + 8) && modifier == 16;
    };
    Bind_device_port(devices);
    ScriptPort scripts = Scripts();
    scripts.Scripts_on_key = [](int session, UINT key, int modifier) {
        hook_calls.push_back("script " + std::to_string(session) + " " + std::to_string(key) + " " +
                             std::to_string(modifier));
        return key == 'K' && modifier == 18;
    };
    Bind_script_port(scripts);
    MainWindowPort main_window = Main_window();
    main_window.Post_command = [](unsigned command, long parameter) {
        hook_calls.push_back("command " + std::to_string(command) + " " + std::to_string(parameter));
    };
    Bind_main_window_port(main_window);

    struct Row {
        const char* name;
        Qt::Key modifier_key;  // latched before the key (Key_unknown: none)
        int qt_key;
        QString text;
        std::vector<std::string> calls;
        std::vector<WORD> keys;
    };
    const std::string f5 = std::to_string(VK_F5), f9 = std::to_string((VK_F1 + 8));
    const WORD f5_key = static_cast<WORD>(Key_table_entry(VK_F5, 0));
    const Row rows[] = {
        {"Ctrl+F5: the keyboard hot key", Qt::Key_Control, Qt::Key_F5, QString(),
         {"rfid " + f5 + " 17", "command 40136 0"}, {}},
        {"F5 alone: offered to the scripts, then the session", Qt::Key_unknown, Qt::Key_F5, QString(),
         {"rfid " + f5 + " 0", "script 0 " + f5 + " 0"}, {f5_key}},
        {"Alt+K: a script's key trigger", Qt::Key_Alt, Qt::Key_K, QStringLiteral("k"),
         {"rfid 75 18", "script 0 75 18"}, {}},
        {"K alone: declined by the script", Qt::Key_unknown, Qt::Key_K, QStringLiteral("k"),
         {"rfid 75 0", "script 0 75 0"}, {'k'}},
        {"Shift+F9: the RFID reader's key, never offered on", Qt::Key_Shift, Qt::Key_F9, QString(),
         {"rfid " + f9 + " 16"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hook_calls.clear();
        keys_.clear();
        if (row.modifier_key != Qt::Key_unknown) {
            down(row.modifier_key);
            up(row.modifier_key);
        }
        type(row.qt_key, row.text);
        EXPECT_EQ(hook_calls, row.calls);
        EXPECT_EQ(keys_, row.keys);
        EXPECT_EQ(modifiers() & MODIFIER_ANY, 0) << "the latch was used up";
    }
    test_support::Bind_core_ports();
    Reset_core_state();
}

}  // namespace

namespace {
bool held_vks[256];
bool held_query(int vk) { return vk >= 0 && vk < 256 && held_vks[vk]; }
}  // namespace

TEST_F(KeyboardModifiersTest, BackgroundHotKeyKeysNeverReachTheSession) {
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    Key_state_hooks().Async_key_down = held_query;
    struct Restore {
        ~Restore() {
            Key_state_hooks().Async_key_down = nullptr;
            std::fill(std::begin(held_vks), std::end(held_vks), false);
        }
    } restore;
    const Qt::KeyboardModifiers ctrl_alt = Qt::ControlModifier | Qt::AltModifier;
    // Ctrl+Alt+Tab pressed, Tab held (three repeats), then all let go.
    auto press_combination = [&] {
        held_vks[VK_CONTROL] = true;
        down(Qt::Key_Control, Qt::ControlModifier);
        held_vks[VK_MENU] = true;
        down(Qt::Key_Alt, ctrl_alt);
        held_vks[VK_TAB] = true;
        down(Qt::Key_Tab, ctrl_alt, QStringLiteral("\t"));
        for (int i = 0; i < 3; ++i) key(QEvent::KeyPress, Qt::Key_Tab, ctrl_alt, QStringLiteral("\t"), true);
        // Ctrl and Alt go first: the held Tab's release is still the hot key's.
        held_vks[VK_MENU] = false;
        up(Qt::Key_Alt, Qt::ControlModifier);
        held_vks[VK_CONTROL] = false;
        up(Qt::Key_Control);
        held_vks[VK_TAB] = false;
        up(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    };

    // Without a hot key the same keys are the session's: the case shows a leak.
    pConfig->MainWindowOption73 = 0;
    press_combination();
    EXPECT_FALSE(keys_.empty());
    keys_.clear();
    type(Qt::Key_Tab, QStringLiteral("\t"));
    const std::vector<WORD> lone_tab = keys_;
    keys_.clear();

    pConfig->MainWindowOption73 = HOT_KEY_CTRL | HOT_KEY_ALT | HOT_KEY_TAB;
    press_combination();
    EXPECT_EQ(keys_, std::vector<WORD>{});
    // A Tab on its own afterwards is the session's again.
    type(Qt::Key_Tab, QStringLiteral("\t"));
    EXPECT_EQ(keys_, lone_tab);
    keys_.clear();
    // Another hot key: Ctrl+Alt+Tab is no longer the program's.
    pConfig->MainWindowOption73 = HOT_KEY_CTRL | HOT_KEY_ESCAPE;
    press_combination();
    EXPECT_FALSE(keys_.empty());
}
