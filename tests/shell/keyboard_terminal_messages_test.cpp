// The application's on-screen keyboard on Qt's offscreen platform: the main
// window makes the dialog over the terminal window from EmNone.KBB of the
// install folder; the terminal window hands a tapped key (9239) to the
// current session as a typed key, re-lays out on 9241 and hides the keyboard
// on 9242; the keyboard command shows and hides it with its check mark; the
// caps lock picks the keyboard shown; the emulator's layout messages (9237,
// 9238) retitle the dialog and load the layout the emulator chose from the
// configuration folder.
#include "app_window_fixture.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/menus.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resource_module.h"
#include "session/main_window_messages.h"
#include "session/session_values.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/keyboard_window.h"
#include "shell/app/main_menu.h"
#include "support/temp_dir.h"
#include "terminal/emulator.h"
#include "terminal/key_tables.h"
#include "terminal/pending_input.h"

#include <gtest/gtest.h>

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

class KeyboardTerminalTest : public AppWindowTest {
protected:
    void SetUp() override {
        previous_install_ = Install_folder;
        Install_folder = install_.path();
        ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/EMNONE.KBB", install_.file("EMNONE.KBB"), true));
        ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/EMNUM.KBB", install_.file("EMNUM.KBB"), true));
        // The working copies the emulators choose from.
        previous_key_path_ = g_ProgramKeyPath;
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir", Utf8ToUtf16(config_.path())));
        ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/EMNONE.KBB", config_.file("EMNONE.KBB"), true));
        ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/EMNUM.KBB", config_.file("EMNUM.KBB"), true));
        Keyboard_kind = KEYBOARD_KIND_EMULATION;
        g_hResInstance = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(g_hResInstance, nullptr);
        AppWindowTest::SetUp();
        g_pApplication = application_.get();
        Reset_pending_input();
        Set_default_key_tables();
        Current_session = 0;
        application_->AdoptEmulator(0, new KeyTakingEmulator(&keys_));
    }
    void TearDown() override {
        Reset_pending_input();
        AppWindowTest::TearDown();
        g_pApplication = nullptr;
        ResetKeyboardWindowState();
        FreeResourceModule(g_hResInstance);
        g_hResInstance = nullptr;
        Install_folder = previous_install_;
        g_ProgramKeyPath = previous_key_path_;
        Keyboard_kind = KEYBOARD_KIND_EMULATION;
    }
    static void pump() {
        MSG msg;
        for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
            if (msg.message == WM_QUIT) continue;
            PreTranslateAppMessage(msg, 0);
        }
    }
    // An item the menu lacks counts as not checked.
    bool checked(UINT id) {
        const UINT state = GetMenuState(application_->Menus().GetMainMenu(), id, MF_BYCOMMAND);
        return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
    }

    // The layout messages as the emulator sends them.
    void send_layout(UINT message, const std::u16string& title, const std::string& path) {
        const std::u16string wide = Utf8ToUtf16(path);
        SendMessage(application_->GetMainWindow(), message, reinterpret_cast<WPARAM>(title.c_str()),
                    reinterpret_cast<LPARAM>(wide.c_str()));
    }
    std::u16string title() { return GetWindowText(application_->GetKeyboardDialog()->GetWindow()); }
    std::u16string first_keyboard() { return g_pKeyboardSet->GetKeyboard(0)->GetName(); }

    test_support::ScopedKelvaraHome home_;
    test_support::TempDir install_;
    test_support::TempDir config_;
    std::u16string previous_key_path_;
    std::string previous_install_;
    std::vector<WORD> keys_;
};

}  // namespace

TEST_F(KeyboardTerminalTest, TappedKeyReachesTheSessionAsATypedKey) {
    ASSERT_NE(application_->GetKeyboardDialog(), nullptr);
    PostMessage(application_->GetTerminalWindow(), WM_KELVARACE_KB_KEY, 'l', 0);
    PostMessage(application_->GetTerminalWindow(), WM_KELVARACE_KB_KEY, 13, 0);
    pump();
    EXPECT_EQ(keys_, (std::vector<WORD>{'l', 13}));
}

TEST_F(KeyboardTerminalTest, TapOnTheKeyboardWindowGoesThroughTheDialog) {
    application_->Keys().SetCapsLockState(false);
    ASSERT_TRUE(application_->ShowKeyboard(1));
    const CKeyboard* keyboard = g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent());
    ASSERT_EQ(keyboard->GetName(), u"UNSHIFTED");
    // The "s" key's middle.
    for (DWORD i = 0; i < keyboard->GetKeyCount(); ++i) {
        std::string label;
        KeyRect r;
        if (!keyboard->GetKeyLabel(static_cast<int>(i), &label) || label != "s") continue;
        ASSERT_TRUE(keyboard->GetKeyRect(static_cast<int>(i), &r));
        const LPARAM at = static_cast<LPARAM>((((r.top + r.bottom) / 2) << 16) | ((r.left + r.right) / 2));
        SendMessage(g_hKeyboardWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessage(g_hKeyboardWnd, WM_LBUTTONUP, 0, at);
    }
    pump();
    EXPECT_EQ(keys_, (std::vector<WORD>{'s'}));
    // The caps lock switches the keyboard shown.
    application_->Keys().SetCapsLockState(true);
    EXPECT_EQ(g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent())->GetName(), u"CAPSLOCK");
}

TEST_F(KeyboardTerminalTest, ShowHideAndTheirCheckMarks) {
    CKeyboardDlg* keyboard = application_->GetKeyboardDialog();
    ASSERT_NE(keyboard, nullptr);
    EXPECT_FALSE(IsWindowVisible(keyboard->GetWindow()));
    application_->Menus().OnMenuCommand(ID_VIEW_KEYBOARD, 0);
    EXPECT_TRUE(application_->IsKeyboardShown());
    EXPECT_TRUE(IsWindowVisible(keyboard->GetWindow()));
    EXPECT_TRUE(checked(ID_VIEW_KEYBOARD));
    // The terminal window's hide message.
    PostMessage(application_->GetTerminalWindow(), WM_KELVARACE_KB_HIDE, 0, 0);
    pump();
    EXPECT_FALSE(application_->IsKeyboardShown());
    EXPECT_FALSE(IsWindowVisible(keyboard->GetWindow()));
    EXPECT_FALSE(checked(ID_VIEW_KEYBOARD));
    // The numeric keyboard is loaded and shown with its own check mark.
    application_->Menus().OnMenuCommand(ID_NUMERIC_KEYBOARD, 0);
    EXPECT_TRUE(application_->IsKeyboardShown());
    EXPECT_EQ(keyboard->GetPath(), config_.path() + "\\EmNum.KBB");
    EXPECT_EQ(Keyboard_kind, KEYBOARD_KIND_NUMERIC);
    EXPECT_EQ(title(), u"Numeric");
    EXPECT_EQ(g_pKeyboardSet->GetKeyboard(0)->GetName(), u"NUMERIC");
    // The menu has no numeric item to check; the emulation one is cleared.
    EXPECT_FALSE(checked(ID_VIEW_KEYBOARD));
    // lParam 1 hides.
    application_->Menus().OnMenuCommand(ID_NUMERIC_KEYBOARD, 1);
    EXPECT_FALSE(application_->IsKeyboardShown());
    // The sized message lays the windows out again (the terminal window
    // keeps filling the main window's client area).
    PostMessage(application_->GetTerminalWindow(), WM_KELVARACE_KB_SIZED, 0, 0);
    pump();
    RECT client{}, terminal{};
    GetClientRect(application_->GetMainWindow(), &client);
    GetClientRect(application_->GetTerminalWindow(), &terminal);
    EXPECT_EQ(terminal.right, client.right);
}

TEST_F(KeyboardTerminalTest, NoKeyboardFileNoDialog) {
    // Made again without EmNone.KBB: the application has no keyboard, and
    // the keyboard command does nothing.
    DestroyWindow(application_->GetMainWindow());
    application_.reset();
    UnregisterClass(u"TestKelvaraMain");
    UnregisterClass(u"TestKelvaraTerminal");
    ResetKeyboardWindowState();
    DeleteFilePath(install_.file("EMNONE.KBB"));
    application_ = std::make_unique<CKelvaraCE>(nullptr, nullptr, u"", SW_SHOW);
    ASSERT_TRUE(application_->Window().RegisterWindowClasses(nullptr));
    ASSERT_TRUE(application_->Window().CreateMainWindow(nullptr, SW_SHOW));
    g_pApplication = application_.get();
    EXPECT_EQ(application_->GetKeyboardDialog(), nullptr);
    EXPECT_FALSE(application_->ShowKeyboard(1));
    EXPECT_FALSE(application_->IsKeyboardShown());
}

TEST_F(KeyboardTerminalTest, LayoutMessageRetitlesAndLoadsOnlyANewPath) {
    ASSERT_NE(application_->GetKeyboardDialog(), nullptr);
    const std::string path = config_.file("EmNum.KBB");
    send_layout(WM_KELVARACE_KEYBOARD_LAYOUT, u"Numeric", path);
    EXPECT_EQ(title(), u"Numeric");
    EXPECT_EQ(application_->GetKeyboardDialog()->GetPath(), path);
    EXPECT_EQ(first_keyboard(), u"NUMERIC");
    // The file changes under the same path: the layout message retitles
    // the dialog but keeps the keyboard it has.
    ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/EMNONE.KBB", path, true));
    send_layout(WM_KELVARACE_KEYBOARD_LAYOUT, u"Again", path);
    EXPECT_EQ(title(), u"Again");
    EXPECT_EQ(first_keyboard(), u"NUMERIC");
    // The reload message reads it again.
    send_layout(WM_KELVARACE_KEYBOARD_RELOAD, u"Reloaded", path);
    EXPECT_EQ(title(), u"Reloaded");
    EXPECT_EQ(first_keyboard(), u"UNSHIFTED");
}

TEST_F(KeyboardTerminalTest, KeyboardCommandsChooseThroughTheCurrentEmulator) {
    // Session 0 has no emulation: its keyboard is the configuration
    // folder's EmNONE.KBB; the numeric command swaps in EmNum.KBB and the
    // keyboard command brings the session's own back.
    application_->Menus().OnMenuCommand(ID_NUMERIC_KEYBOARD, 0);
    EXPECT_EQ(Keyboard_kind, KEYBOARD_KIND_NUMERIC);
    EXPECT_EQ(application_->GetKeyboardDialog()->GetPath(), config_.path() + "\\EmNum.KBB");
    EXPECT_EQ(first_keyboard(), u"NUMERIC");
    application_->Menus().OnMenuCommand(ID_VIEW_KEYBOARD, 0);
    EXPECT_EQ(Keyboard_kind, KEYBOARD_KIND_EMULATION);
    EXPECT_EQ(application_->GetKeyboardDialog()->GetPath(), config_.path() + "\\EmNONE.KBB");
    EXPECT_EQ(title(), u"Default");
    EXPECT_EQ(first_keyboard(), u"UNSHIFTED");
    EXPECT_TRUE(application_->IsKeyboardShown());
    EXPECT_TRUE(checked(ID_VIEW_KEYBOARD));
    // The same keyboard again toggles it.
    application_->Menus().OnMenuCommand(ID_VIEW_KEYBOARD, 0);
    EXPECT_FALSE(application_->IsKeyboardShown());
}
