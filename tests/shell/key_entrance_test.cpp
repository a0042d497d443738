// The terminal window's key path as far as the session, on Qt's offscreen
// platform: Qt key and wheel events at the terminal window, the queue taken
// by the core's own input step, and a VT session whose emulation records
// what it was typed. Covered: a key after the user moved the view brings it
// back to the cursor (the arrows reach the session again and the field skip
// works again); a script's disabled keyboard refuses every key where it
// enters, sticky keys or not; the second hot key's key code turns the
// on-screen keyboard over.
#include "app_window_fixture.h"
#include "connection/connection_manager.h"
#include "connection/network_services.h"
#include "foundation/config_command.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "platform/ui/window_widget_access.h"
#include "script/script_engine.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/app/keyboard_window.h"
#include "support/core_ports.h"
#include "support/temp_dir.h"
#include "terminal/emulator.h"
#include "terminal/key_tables.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_table.h"
#include "terminal/terminal_config_services.h"
#include "terminal/view_panning.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// What the VT session was typed, in order.
std::vector<WORD> typed;

// The emulator's idle pass is the core's input step: each queued key goes
// through the local commands to the session.
class DeliveringEmulator : public CEmulator {
public:
    DeliveringEmulator() : CEmulator(nullptr, 0) {}
    int OnIdle() override {
        while (Key_available()) Process_pending_input();
        return 0;
    }
};

constexpr WORD KEY_LEFT_CODE = 0x4B00;
constexpr WORD KEY_DOWN_CODE = 0x5000;
constexpr WORD KEY_BACK_TAB_CODE = 0x0F00;

class KeyEntranceTest : public AppWindowTest {
public:
    void SetUp() override {
        // The keyboard dialog is made from EmNone.KBB of the install folder.
        previous_install_ = Install_folder;
        Install_folder = install_.path();
        ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/EMNONE.KBB", install_.file("EMNONE.KBB"), true));
        g_hResInstance = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(g_hResInstance, nullptr);
        AppWindowTest::SetUp();
        g_pApplication = application_.get();
        test_support::Bind_core_ports();
        Reset_core_state();
        Winsock_startup();
        Session_count = SESSION_TABLE_SIZE;
        Create_session_records();
        Telnet_layer_init(0, nullptr);
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        Session_table[0]->emulation_type = EMULATION_VTHP;
        Session_table[0]->host_state = 3;
        Get_telnet_session(0)->state = TELNET_CONNECTED;
        // A screen with fields, the cursor outside them: Backspace and the
        // side arrows go on to the neighbouring field.
        EmulationPort vt{};
        vt.Typed_key = [](int, WORD key) { typed.push_back(key); };
        vt.Has_input_fields = [](int) { return true; };
        vt.Cursor_in_input_field = [](int) { return false; };
        Bind_emulation_port(EMULATION_VTHP, vt);
        typed.clear();
        Reset_pending_input();
        Reset_keyboard_modifier_globals();
        Set_default_key_tables();
        Current_session = 0;
        application_->AdoptEmulator(0, new DeliveringEmulator);
        widget_ = WindowWidgetForInput(application_->GetTerminalWindow());
        ASSERT_NE(widget_, nullptr);
        SetLogSettings(0, 0xFFFFFFFF, log_.file("qvlog.log").c_str(), 1 << 20, 1);
    }
    void TearDown() override {
        Reset_pending_input();
        Reset_keyboard_modifier_globals();
        test_support::Bind_core_ports();
        Reset_core_state();
        ResetLogForTesting();
        FreeCurrentTerminalConfig();
        AppWindowTest::TearDown();
        g_pApplication = nullptr;
        ResetKeyboardWindowState();
        FreeResourceModule(g_hResInstance);
        g_hResInstance = nullptr;
        Install_folder = previous_install_;
    }
    // The program's loop over what is queued now: take, pre-translate, dispatch.
    void pump() {
        MSG msg;
        for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
            if (msg.message == WM_QUIT) continue;
            PreTranslateAppMessage(msg, application_->Keys().GetModifierKeys());
        }
    }
    void key(QEvent::Type type, int qt_key, const QString& text) {
        QKeyEvent event(type, qt_key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(widget_, &event);
        pump();
    }
    void press(int qt_key, const QString& text = QString()) {
        key(QEvent::KeyPress, qt_key, text);
        key(QEvent::KeyRelease, qt_key, text);
    }
    // One notch of the wheel towards the user.
    void wheel() {
        const QPointF at(20, 20);
        QWheelEvent event(at, widget_->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget_, &event);
        pump();
    }
    HWND terminal() const { return application_->GetTerminalWindow(); }
    std::string log_text() { return test_support::ReadFileBytes(log_.file("qvlog.log")); }

    QWidget* widget_ = nullptr;
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir install_;
    test_support::TempDir log_;
    std::string previous_install_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A wheel turn puts the view in the user's hands; the next key takes it back
// to the cursor before the session sees the key.
TEST_F(KeyEntranceTest, AKeyAfterTheWheelReachesTheSessionAndTheFieldSkipWorksAgain) {
    struct Row {
        const char* name;
        bool wheel_first;
        int qt_key;
        std::vector<WORD> expected;
    };
    const Row rows[] = {
        {"Left outside a field goes on to the previous field", false, Qt::Key_Left, {KEY_LEFT_CODE, KEY_BACK_TAB_CODE}},
        {"Down after the wheel reaches the session", true, Qt::Key_Down, {KEY_DOWN_CODE}},
        {"Left after the wheel skips to the field as before", true, Qt::Key_Left, {KEY_LEFT_CODE, KEY_BACK_TAB_CODE}},
        {"a second Down, the view following the cursor", false, Qt::Key_Down, {KEY_DOWN_CODE}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        typed.clear();
        if (row.wheel_first) {
            wheel();
            ASSERT_TRUE(User_scrolled) << "the wheel did not reach the terminal window";
            ASSERT_TRUE(Pan_mode);
        }
        press(row.qt_key);
        EXPECT_EQ(typed, row.expected);
        EXPECT_FALSE(User_scrolled);
        EXPECT_FALSE(Pan_mode);
    }
}

// Every road a key takes into the terminal window, with the script's
// keyboard lock on: nothing reaches the session, and each refusal is logged.
TEST_F(KeyEntranceTest, AScriptsDisabledKeyboardRefusesKeysAtEveryEntrance) {
    struct Row {
        const char* name;
        bool sticky_keys;
        void (*play)(KeyEntranceTest& test);
    };
    const Row rows[] = {
        {"typed letters, sticky keys off", false,
         [](KeyEntranceTest& t) {
             t.press(Qt::Key_A, QStringLiteral("a"));
             t.press(Qt::Key_B, QStringLiteral("b"));
         }},
        {"typed letters, sticky keys on", true, [](KeyEntranceTest& t) { t.press(Qt::Key_C, QStringLiteral("c")); }},
        {"Up and F1", false,
         [](KeyEntranceTest& t) {
             t.press(Qt::Key_Up);
             t.press(Qt::Key_F1);
         }},
        // A key mode's character comes back as an injected key with the
        // Unicode flag, sticky keys on or off.
        {"a key mode's character, sticky keys on", true,
         [](KeyEntranceTest& t) {
             PostMessage(t.terminal(), WM_KELVARACE_INJECT_KEY_DOWN, 0x80000000u | 'x', 1);
             PostMessage(t.terminal(), WM_KELVARACE_INJECT_KEY_UP, 0x80000000u | 'x', 1);
             t.pump();
         }},
        {"a tap on the on-screen keyboard", false,
         [](KeyEntranceTest& t) {
             PostMessage(t.terminal(), WM_KELVARACE_KB_KEY, 'y', 0);
             t.pump();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_bStickyKeys = row.sticky_keys;
        Script_instance_table[0].keyboard_disabled = 1;
        typed.clear();
        const std::size_t refused_before = count_of(log_text(), "Keyboard disabled by the scripts");
        row.play(*this);
        EXPECT_EQ(typed, std::vector<WORD>{});
        EXPECT_GT(count_of(log_text(), "Keyboard disabled by the scripts"), refused_before);
        // The lock lifted, the same keys reach the session.
        Script_instance_table[0].keyboard_disabled = 0;
        row.play(*this);
        EXPECT_FALSE(typed.empty());
    }
    // Another session's lock is not this one's.
    Script_instance_table[1].keyboard_disabled = 1;
    typed.clear();
    g_bStickyKeys = false;
    press(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(typed, std::vector<WORD>{'a'});
}

// A modifier held down when a script locks the keyboard and let go while it
// is locked is not left held.
TEST_F(KeyEntranceTest, AModifierLetGoWhileTheKeyboardIsLockedIsNotLeftHeld) {
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky keys on" : "sticky keys off");
        g_bStickyKeys = sticky;
        key(QEvent::KeyPress, Qt::Key_Shift, QString());
        ASSERT_NE(application_->Keys().GetModifierKeys() & MODIFIER_SHIFT_ANY, 0);
        Script_instance_table[0].keyboard_disabled = 1;
        key(QEvent::KeyRelease, Qt::Key_Shift, QString());
        Script_instance_table[0].keyboard_disabled = 0;
        EXPECT_EQ(application_->Keys().GetModifierKeys() & MODIFIER_SHIFT_HELD, 0);
        typed.clear();
        press(Qt::Key_A, QStringLiteral("a"));
        // With sticky keys a Shift pressed and let go latches the next key,
        // as it does without the lock; without them nothing is left over.
        EXPECT_EQ(typed, std::vector<WORD>{static_cast<WORD>(sticky ? 'A' : 'a')});
    }
}

// The second hot key given by its key code (0/176 "[3B00]", F1) shows the
// on-screen keyboard, and hides it again; F1 never reaches the session.
TEST_F(KeyEntranceTest, TheSecondHotKeysCodeTurnsTheOnScreenKeyboardOver) {
    ASSERT_NE(application_->GetKeyboardDialog(), nullptr);
    const std::string text = "[3B00]";
    ApplyConfigCommand(pConfig, 0, 176, reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1);
    ASSERT_EQ(pConfig->HotKey2Code, 0x3B00);
    // The window's binding of the port, as the program's start-up makes it.
    MainWindowPort window = Main_window();
    window.Show_keyboard = [](int mode) { return g_pApplication->ShowKeyboard(mode); };
    Bind_main_window_port(window);
    ASSERT_FALSE(application_->IsKeyboardShown());
    press(Qt::Key_F1);
    EXPECT_TRUE(application_->IsKeyboardShown());
    press(Qt::Key_F1);
    EXPECT_FALSE(application_->IsKeyboardShown());
    EXPECT_EQ(typed, std::vector<WORD>{});
    // Without the setting F1 is the session's.
    pConfig->HotKey2Code = 0;
    press(Qt::Key_F1);
    EXPECT_EQ(typed, std::vector<WORD>{static_cast<WORD>(Key_table_entry(VK_F1, 0))});
    EXPECT_FALSE(application_->IsKeyboardShown());
}

}  // namespace
