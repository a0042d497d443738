// The emulator's choice of on-screen keyboard layout: the file and name for
// each kind of session, the messages that carry them to the main window
// (sent only for the session on the screen, again on activation), and a
// session type without a layout keeping the previous choice.
#include "core_test_support.h"

#include "emulation/vthp/vt_screen.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/config_refresh.h"
#include "platform/text.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "terminal/emulator.h"
#include "terminal/key_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each message the emulators send to the main window, as one line of text.
std::vector<std::string> sent;

std::intptr_t record_send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    const auto* name = reinterpret_cast<const char16_t*>(wparam);
    const auto* path = reinterpret_cast<const char16_t*>(lparam);
    sent.push_back(std::to_string(message) + " " + Utf16ToUtf8(name ? name : u"(null)") + " | " +
                   Utf16ToUtf8(path ? path : u"(null)"));
    return 0;
}

class EmulatorKeyboardLayout : public core_test::CoreTest {
protected:
    void SetUp() override {
        core_test::CoreTest::SetUp();
        make_sessions();
        sent.clear();
        Main_window().Send_message = record_send;
        folder_ = GetConfigurationFolder();
    }
    void TearDown() override {
        sent.clear();
        core_test::CoreTest::TearDown();
    }
    // The path the layout file gets, as the main window reads it.
    std::string path(const std::string& file) const { return folder_ + "\\" + file; }
    std::string line(unsigned message, const std::string& name, const std::string& file) const {
        return std::to_string(message) + " " + name + " | " + path(file);
    }

    std::string folder_;
};

}  // namespace

TEST_F(EmulatorKeyboardLayout, FileAndNameByKindOfSession) {
    struct Case {
        const char* name;
        EmulationType type;
        int vt_level;  // for VT/HP sessions
        BYTE keyboard_kind;
        const char* file;   // null: nothing chosen, nothing sent
        const char* title;
    };
    const Case cases[] = {
        {"no emulation", EMULATION_NONE, 0, KEYBOARD_KIND_EMULATION, "EmNONE.KBB", "Default"},
        {"5250", EMULATION_5250, 0, KEYBOARD_KIND_EMULATION, "Em5250.KBB", "Telnet 5250"},
        {"3270", EMULATION_3270, 0, KEYBOARD_KIND_EMULATION, "Em3270.KBB", "Telnet 3270"},
        {"HP 700/92 (VT level 0)", EMULATION_VTHP, 0, KEYBOARD_KIND_EMULATION, "EmHP.KBB", "Telnet HP"},
        {"VT100", EMULATION_VTHP, 1, KEYBOARD_KIND_EMULATION, "EmVT.KBB", "Telnet VT"},
        {"VT220", EMULATION_VTHP, 2, KEYBOARD_KIND_EMULATION, "EmVT.KBB", "Telnet VT"},
        {"web", EMULATION_WEB, 0, KEYBOARD_KIND_EMULATION, "EmWEB.KBB", "Web"},
        {"numeric over 3270", EMULATION_3270, 0, KEYBOARD_KIND_NUMERIC, "EmNum.KBB", "Numeric"},
        {"numeric over HP", EMULATION_VTHP, 0, KEYBOARD_KIND_NUMERIC, "EmNum.KBB", "Numeric"},
        {"numeric over the unused type 3", core_test::UNSERVED_EMULATION_TYPE, 0, KEYBOARD_KIND_NUMERIC, "EmNum.KBB",
         "Numeric"},
        {"unused type 3", core_test::UNSERVED_EMULATION_TYPE, 0, KEYBOARD_KIND_EMULATION, nullptr, nullptr},
        {"type no emulation knows", static_cast<EmulationType>(9), 0, KEYBOARD_KIND_EMULATION, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::reset_all();
        make_sessions();
        Main_window().Send_message = record_send;
        set_type(1, c.type);
        if (c.type == EMULATION_VTHP) {
            VtScreen* screen = Vthp_screen(1);
            ASSERT_NE(screen, nullptr);
            screen->settings.vt_level = static_cast<std::int16_t>(c.vt_level);
        }
        Current_session = 0;
        CEmulator emulator(nullptr, 1);
        Current_session = 1;
        Keyboard_kind = c.keyboard_kind;
        sent.clear();
        emulator.SelectKeyboardLayout(0);
        if (!c.file) {
            // Still the layout chosen at construction (session 0 on the
            // screen then, no emulation).
            EXPECT_EQ(Utf16ToUtf8(emulator.KeyboardFile()), path("EmNONE.KBB"));
            EXPECT_EQ(Utf16ToUtf8(emulator.KeyboardName()), "Default");
            EXPECT_TRUE(sent.empty());
            continue;
        }
        EXPECT_EQ(Utf16ToUtf8(emulator.KeyboardFile()), path(c.file));
        EXPECT_EQ(Utf16ToUtf8(emulator.KeyboardName()), c.title);
        EXPECT_EQ(sent, (std::vector<std::string>{line(WM_KELVARACE_KEYBOARD_LAYOUT, c.title, c.file)}));
    }
}

TEST_F(EmulatorKeyboardLayout, TheLayoutShownMatchesTheKeyTablesTheSessionTypesThrough) {
    // The on-screen keyboard and the key tables are chosen from the same
    // kind of session, so an HP session never shows VT keys or the reverse.
    const struct {
        const char* name;
        EmulationType type;
        int vt_level;
        const KeyTableSet* keys;
        const char* title;  // null: no layout of its own
    } cases[] = {
        {"no emulation", EMULATION_NONE, 0, &Key_tables_default, "Default"},
        {"5250", EMULATION_5250, 0, &Key_tables_5250, "Telnet 5250"},
        {"3270", EMULATION_3270, 0, &Key_tables_3270, "Telnet 3270"},
        {"HP 700/92", EMULATION_VTHP, 0, &Key_tables_hp, "Telnet HP"},
        {"VT220", EMULATION_VTHP, 2, &Key_tables_vt, "Telnet VT"},
        {"web", EMULATION_WEB, 0, &Key_tables_web, "Web"},
        {"unused type 3", core_test::UNSERVED_EMULATION_TYPE, 0, &Key_tables_default, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::reset_all();
        make_sessions();
        Main_window().Send_message = record_send;
        set_type(1, c.type);
        if (c.type == EMULATION_VTHP) Vthp_screen(1)->settings.vt_level = static_cast<std::int16_t>(c.vt_level);
        Current_session = 1;
        sent.clear();
        CEmulator emulator(nullptr, 1);
        EXPECT_EQ(&Current_key_tables(), c.keys);
        if (c.title) {
            EXPECT_EQ(Utf16ToUtf8(emulator.KeyboardName()), c.title);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(EmulatorKeyboardLayout, ReloadSendsTheReloadMessage) {
    set_type(0, EMULATION_3270);
    Current_session = 0;
    CEmulator emulator(nullptr, 0);
    sent.clear();
    emulator.SelectKeyboardLayout(1);
    EXPECT_EQ(sent, (std::vector<std::string>{line(WM_KELVARACE_KEYBOARD_RELOAD, "Telnet 3270", "Em3270.KBB")}));
}

TEST_F(EmulatorKeyboardLayout, OnlyTheSessionOnTheScreenSendsItsLayout) {
    // Constructed while session 0 is on the screen: emulator 0 sends, the
    // others only keep the choice.
    Current_session = 0;
    CEmulator first(nullptr, 0);
    CEmulator second(nullptr, 1);
    EXPECT_EQ(sent, (std::vector<std::string>{line(WM_KELVARACE_KEYBOARD_LAYOUT, "Default", "EmNONE.KBB")}));
    EXPECT_EQ(Utf16ToUtf8(second.KeyboardFile()), path("EmNONE.KBB"));
    sent.clear();
    second.SelectKeyboardLayout(1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(EmulatorKeyboardLayout, ActivationMakesTheSessionCurrentBeforeChoosing) {
    set_type(0, EMULATION_5250);
    set_type(2, EMULATION_VTHP);
    Vthp_screen(2)->settings.vt_level = 2;
    Current_session = 0;
    CEmulator first(nullptr, 0);
    CEmulator third(nullptr, 2);
    sent.clear();
    third.SetActive(1);
    EXPECT_EQ(Current_session, 2);
    EXPECT_EQ(third.IsActive(), 1);
    // Once from the session's activation in the core (its code pages and
    // keyboard), once from the choice and once from the activation itself.
    const std::string vt = line(WM_KELVARACE_KEYBOARD_LAYOUT, "Telnet VT", "EmVT.KBB");
    EXPECT_EQ(sent, (std::vector<std::string>{vt, vt, vt}));
    // Leaving a session sends nothing and keeps its choice.
    sent.clear();
    third.SetActive(0);
    EXPECT_EQ(third.IsActive(), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Utf16ToUtf8(third.KeyboardName()), "Telnet VT");
}

TEST_F(EmulatorKeyboardLayout, ActivatingASessionWithoutALayoutSendsThePreviousOne) {
    // A type no emulation serves has no layout of its own: the activation
    // sends the layout the emulator chose before, once.
    set_type(1, core_test::UNSERVED_EMULATION_TYPE);
    Current_session = 1;
    Keyboard_kind = KEYBOARD_KIND_NUMERIC;
    CEmulator emulator(nullptr, 1);
    Keyboard_kind = KEYBOARD_KIND_EMULATION;
    sent.clear();
    emulator.SetActive(1);
    EXPECT_EQ(sent, (std::vector<std::string>{line(WM_KELVARACE_KEYBOARD_LAYOUT, "Numeric", "EmNum.KBB")}));
}

TEST_F(EmulatorKeyboardLayout, ResetGoesBackToTheEmulationKeyboard) {
    Keyboard_kind = KEYBOARD_KIND_NUMERIC;
    core_test::reset_all();
    EXPECT_EQ(Keyboard_kind, KEYBOARD_KIND_EMULATION);
}
