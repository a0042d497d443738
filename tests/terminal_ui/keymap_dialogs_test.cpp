// The key-map editor and tester dialogs from the program's resource module:
// a key pressed on the waiting "Map Key" button crosses to the terminal
// window and is mapped there; the tester's step takes the key that the key
// tables give; closing saves the key map; the tester's "Map Key" comes back
// to the same item. Screenshots of both dialogs are left for review.
#include "terminal/ui/keymap_dialogs.h"

#include "foundation/ui/shell_windows.h"
#include "foundation/utilities.h"
#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "support/temp_dir.h"
#include "terminal/key_input.h"
#include "terminal/key_map_files.h"
#include "terminal/key_tables.h"
#include "terminal/keymap_editor.h"
#include "terminal/pending_input.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The shell's modifier word as the fake terminal window keeps it.
WORD g_modifiers = 0;
// Every key message the fake terminal window receives, in order, as direction and hex code, for
// example "down 74" for F5 pressed. Keys the capture takes are in it too.
std::vector<std::string> g_terminal_keys;

// Stands in for the terminal window: every key is offered to the editor's
// capture first; a key it leaves goes through the key tables to the key
// input, as the emulator's AddVirtualKey does.
LRESULT terminal_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Both key messages end in this branch with 0, so DefWindowProc sees no key at all.
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
        const UINT key = static_cast<UINT>(wparam);
        const bool up = message == WM_KEYUP;
        g_terminal_keys.push_back((up ? "up " : "down ") + uitest::hex(key));
        // The capture is given the modifiers as they stood before this key. When it takes the key
        // the function ends here, so g_modifiers keeps its value and nothing is translated.
        if (KeymapCaptureKey(key, g_modifiers, up)) return 0;
        if (key == VK_SHIFT) {
            // A press sets the Shift bit and a release clears it, leaving the other bits of the
            // word alone. The next key is then translated with Shift held.
            g_modifiers = up ? (g_modifiers & ~MODIFIER_SHIFT_HELD) : (g_modifiers | MODIFIER_SHIFT_HELD);
            return 0;
        }
        if (!up) {
            // Only a key-down is translated, so one press and release queues at most one code. A
            // result of 0 is not queued.
            const std::uint32_t code = Translate_virtual_key(key, g_modifiers);
            if (code != 0) PutKeyboardKey(static_cast<WORD>(code));
        }
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Returns the control's text as UTF-8. The buffer starts zeroed, so a control without text gives
// an empty string, and anything past 4095 characters is cut.
std::string text_of(HWND dialog, int id) {
    char16_t buffer[4096] = {};
    GetDlgItemText(dialog, id, buffer, 4096);
    return Utf16ToUtf8(buffer);
}

// Starting at -1 searches the whole list from the top. The result is a row index, or LB_ERR when
// no row has exactly this text, and it holds only until the list is filled again.
LRESULT find_row(HWND dialog, const char16_t* text) {
    return SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(text));
}

// LB_SETCURSEL moves the selection without telling the parent, so the LBN_SELCHANGE notification
// is sent by hand, with the code in the high word and the control id in the low word. Without it
// the dialog would not react to the new row.
void select_row(HWND dialog, LRESULT row) {
    SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
    SendMessage(dialog, WM_COMMAND, (static_cast<WPARAM>(LBN_SELCHANGE) << 16) | KEYMAP_FUNCTION_LIST,
                reinterpret_cast<LPARAM>(GetDlgItem(dialog, KEYMAP_FUNCTION_LIST)));
    uitest::drain();
}

// Sends the dialog the notification a button click would cause. The button itself is not involved:
// a check box does not toggle, so its state has to be set beforehand.
void click(HWND dialog, int id) {
    SendMessage(dialog, WM_COMMAND, (static_cast<WPARAM>(BN_CLICKED) << 16) | static_cast<WPARAM>(id),
                reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    uitest::drain();
}

// Binary mode keeps the "\r\n" line ends that the expected text spells out. A file that cannot be
// opened gives an empty string, which then fails the search in the test.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The environment variable takes precedence over the folder beside the executable's own. An
// existing folder is no error, so each snapshot can call this again.
std::string shots_folder() {
    const char* dir = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string shots = dir ? dir : (GetExecutableFolder() + "/../screenshots");
    std::filesystem::create_directories(shots);
    return shots;
}

// Gives each test a window of its own, default key tables and an empty configuration folder. The
// dialogs, tables and hooks are process-wide state, so SetUp and TearDown both reset them and the
// tests do not depend on their order.
class KeymapDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        std::filesystem::create_directory(root_.file("config"));
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        // The configuration folder is pointed at the temporary directory, which is where the
        // saving test then looks for KeyMap.asc.
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir",
                                        Utf8ToUtf16(root_.file("config"))));
        uitest::ensure_class(u"KeymapTestTerminal", terminal_proc);
        main_ = CreateWindowEx(0, u"KeymapTestTerminal", u"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 400,
                               nullptr, 0, nullptr);
        ASSERT_NE(main_, nullptr);
        g_main = main_;
        Set_default_key_tables();
        Reset_key_map_files();
        Reset_keymap_dialogs();
        // One window plays both the main and the terminal window, so a key passed on by a dialog
        // arrives in terminal_proc. The lambdas capture nothing and therefore read the static
        // g_main, not the member main_.
        Keymap_shell_hooks().Main_window = [] { return g_main; };
        Keymap_shell_hooks().Terminal_window = [] { return g_main; };
        Keymap_shell_hooks().Caps_lock_off = [] { ++g_caps_off; };
        Keymap_shell_hooks().Clear_modifiers = [](bool) { g_modifiers = 0; };
        Bind_keymap_dialogs();
        g_modifiers = 0;
        g_caps_off = 0;
        g_terminal_keys.clear();
        Reset_pending_input();
    }
    // The dialogs are reset while main_ still exists, because the hooks hand out that window. The
    // drain after DestroyWindow lets remaining messages run before the tables and files go back to
    // their defaults.
    void TearDown() override {
        SetBoxInterceptor(nullptr);
        Reset_keymap_dialogs();
        Keymap_test_expected = 0;
        Reset_pending_input();
        DestroyWindow(main_);
        uitest::drain();
        Reset_key_map_files();
        Set_default_key_tables();
        ResetUtilitiesForTesting();
    }
    // The returned handle comes from the global the editor keeps, and is null if no editor opened.
    // With the defaults no set or function is asked for; KEY_KIND_5250 with 0x3B00 opens on that
    // set with F1 selected.
    HWND open_editor(int index = -1, WORD code = 0) {
        OpenKeymapEditor(index, code);
        uitest::drain();
        return Keymap_editor_window;
    }
    // The item is a position in the combo box, such as 1 for 5250 or 3 for VT. As with the list,
    // CB_SETCURSEL alone sends no notification, so CBN_SELCHANGE follows by hand.
    static void choose_emulation(HWND dialog, int item) {
        SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        SendMessage(dialog, WM_COMMAND, (static_cast<WPARAM>(CBN_SELCHANGE) << 16) | KEYMAP_EMULATION_LIST,
                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, KEYMAP_EMULATION_LIST)));
        uitest::drain();
    }

    static inline HWND g_main = nullptr;
    static inline int g_caps_off = 0;
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir root_;
    HWND main_ = nullptr;
};

TEST_F(KeymapDialogs, F5OnTheWaitingMapKeyButtonMapsF1IntoTheVtSetAndOkSavesIt) {
    const HWND dialog = open_editor();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_caps_off, 1);
    EXPECT_EQ(SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_GETCOUNT, 0, 0), 6);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, KEYMAP_UNDO_BUTTON)));
    choose_emulation(dialog, 3);  // "VT"
    // F1 is a common function: listed for VT with "Show All Keys" only.
    EXPECT_EQ(find_row(dialog, u"F1"), LB_ERR);
    // The box is checked first because click only notifies the dialog, which then refills the
    // list.
    CheckDlgButton(dialog, KEYMAP_SHOW_ALL, BST_CHECKED);
    click(dialog, KEYMAP_SHOW_ALL);
    const LRESULT f1 = find_row(dialog, u"F1");
    ASSERT_NE(f1, LB_ERR);
    select_row(dialog, f1);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // text begins with this prefix.
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL).rfind("All - F1 (Key 0x70)", 0), 0u);

    click(dialog, KEYMAP_MAP_BUTTON);
    EXPECT_TRUE(Keymap_capture_active());
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL), "Press the key combination desired....");
    EXPECT_EQ(text_of(dialog, KEYMAP_LIST_LABEL), "Key to Map:");
    // Shift alone maps nothing: the wait goes on.
    SimulateKeyPress(GetDlgItem(dialog, KEYMAP_MAP_BUTTON), VK_SHIFT);
    EXPECT_TRUE(Keymap_capture_active());
    SimulateKeyPress(GetDlgItem(dialog, KEYMAP_MAP_BUTTON), 0x74);
    uitest::drain();
    // Both keys crossed to the terminal window while it waited, Shift's
    // key-up included; F5's key-up came after the wait and stayed with the
    // button.
    EXPECT_EQ(g_terminal_keys, (std::vector<std::string>{"down 10", "up 10", "down 74"}));
    EXPECT_FALSE(Keymap_capture_active());
    // The mapping so far exists only in the editor's copy of the VT set: key 0x74 (F5) now gives
    // 0x3B00, the code of F1. The 5250 copy and the live VT table must not have it yet.
    EXPECT_EQ(Keymap_edit_sets[KEY_KIND_VT]._translateKey[0x74], 0x3B00u);
    EXPECT_NE(Keymap_edit_sets[KEY_KIND_5250]._translateKey[0x74], 0x3B00u);
    EXPECT_NE(Key_tables_vt._translateKey[0x74], 0x3B00u);
    const std::string panel = text_of(dialog, KEYMAP_TEXT_PANEL);
    EXPECT_EQ(panel.rfind("Key Detected:  F5 (Key 0x74)\n\nAll - F1 (Key 0x70)\n", 0), 0u) << panel;
    EXPECT_NE(panel.find("VT - F5 (Key 0x74)\n"), std::string::npos) << panel;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, KEYMAP_UNDO_BUTTON)));
    EXPECT_EQ(text_of(dialog, KEYMAP_LIST_LABEL), "&Key to Map:");
    QCoreApplication::processEvents();
    EXPECT_TRUE(SaveWindowSnapshot(dialog, shots_folder() + "/dialog_306_keymap_editor.png"));

    click(dialog, IDOK);
    EXPECT_EQ(Keymap_editor_window, nullptr);
    // OK carries the edited set over to the live table, which was still unchanged before the
    // click.
    EXPECT_EQ(Key_tables_vt._translateKey[0x74], 0x3B00u);
    const std::string saved = read_text(root_.file("config/KeyMap.asc"));
    EXPECT_NE(saved.find("{VT}\r\n[DEFAULT]\r\n0x74 = 0x3B00 // F5 -> F1\r\n"), std::string::npos) << saved;
}

TEST_F(KeymapDialogs, OkAndCancelWhileWaitingOnlyCancelTheWait) {
    const HWND dialog = open_editor();
    ASSERT_NE(dialog, nullptr);
    // Both buttons are tried on the same dialog, which works only because neither closes it during
    // a wait. The second pass also shows that a new wait can start after a cancelled one.
    for (int id : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(id);
        click(dialog, KEYMAP_MAP_BUTTON);
        ASSERT_TRUE(Keymap_capture_active());
        click(dialog, id);
        EXPECT_EQ(Keymap_editor_window, dialog);
        EXPECT_FALSE(Keymap_capture_active());
        EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL).rfind("Key detection cancelled!\n\n", 0), 0u);
    }
}

TEST_F(KeymapDialogs, CancelWithChangesAsksAndTheAnswerDecides) {
    const struct {
        const char* name;
        int answer;
        bool stays_open;
        bool saved;
    } cases[] = {
        {"Cancel keeps the editor", IDCANCEL, true, false},
        {"No closes without saving", IDNO, false, false},
        {"Yes saves and closes", IDYES, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Yes case writes its mapping into the live table, so each pass starts from the
        // defaults and cannot pass or fail on another case's result.
        Set_default_key_tables();
        const HWND dialog = open_editor(KEY_KIND_5250, 0x3B00);
        ASSERT_NE(dialog, nullptr);
        // Opened on the 5250 set with F1 selected and all keys shown.
        EXPECT_EQ(IsDlgButtonChecked(dialog, KEYMAP_SHOW_ALL), BST_CHECKED);
        EXPECT_EQ(SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_GETCURSEL, 0, 0), 1);
        click(dialog, KEYMAP_MAP_BUTTON);
        SimulateKeyPress(GetDlgItem(dialog, KEYMAP_MAP_BUTTON), 0x75);
        uitest::drain();
        // The change must really be there before Cancel is clicked, since an unchanged editor
        // closes without asking.
        ASSERT_EQ(Keymap_edit_sets[KEY_KIND_5250]._translateKey[0x75], 0x3B00u);
        uitest::BoxRecorder boxes;
        // The answer is queued before the click because the box is raised and answered while the
        // click is still being handled.
        boxes.answers.push_back(c.answer);
        click(dialog, IDCANCEL);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, u"Do you want to save your changes?");
        EXPECT_EQ(boxes.boxes[0].caption, u"Keymap Editor");
        EXPECT_EQ(Keymap_editor_window != nullptr, c.stays_open);
        EXPECT_EQ(Key_tables_5250._translateKey[0x75] == 0x3B00u, c.saved);
        // An editor left open by the Cancel answer has to go before the next pass opens its own.
        if (c.stays_open) CloseKeymapEditor(false);
        uitest::drain();
    }
}

TEST_F(KeymapDialogs, TesterStepTakesHomeForVt220FindAndMovesOn) {
    OpenKeymapTester();
    uitest::drain();
    const HWND dialog = Keymap_tester_window;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_caps_off, 1);
    const LRESULT find = find_row(dialog, u"VT220 - Find");
    ASSERT_NE(find, LB_ERR);
    select_row(dialog, find);
    EXPECT_NE(text_of(dialog, KEYMAP_TEXT_PANEL).find("HOME (Key 0x24)"), std::string::npos);
    click(dialog, KEYMAP_TEST_BUTTON);
    // This global holds the code the step waits for, here 0x4700 for Find, and is 0 when no step
    // is waiting.
    EXPECT_EQ(Keymap_test_expected, 0x4700);
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL), "Waiting for key combination....\n");
    EXPECT_EQ(text_of(dialog, KEYMAP_TEST_BUTTON), "Cancel Test");
    const HWND test_button = GetDlgItem(dialog, KEYMAP_TEST_BUTTON);
    // End gives Select in a VT session: a failure, and the step waits on.
    SimulateKeyPress(test_button, VK_END);
    uitest::drain();
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL),
              "Key detection failure!\nReceived Select (0x4F00) instead of 0x4700\n\n");
    EXPECT_EQ(Keymap_test_expected, 0x4700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(SaveWindowSnapshot(dialog, shots_folder() + "/dialog_318_keymap_tester.png"));
    SimulateKeyPress(test_button, VK_HOME);
    uitest::drain();
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL), "Test Succeeded!\nWaiting for key combination....\n");
    EXPECT_EQ(SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETCURSEL, 0, 0), find + 1);
    // Success has moved on to the next row and started its step, so some other code is awaited.
    // Only its being nonzero matters here.
    EXPECT_NE(Keymap_test_expected, 0);
    // No tested key reached the session.
    EXPECT_EQ(Pending_input_queue().head, nullptr);
    // "Test Key" again cancels the waiting step.
    click(dialog, KEYMAP_TEST_BUTTON);
    EXPECT_EQ(Keymap_test_expected, 0);
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL), "Test cancelled.\n");
}

TEST_F(KeymapDialogs, SkipKeyJumpsToTheNextGroupAndTheEndOfTheList) {
    OpenKeymapTester();
    uitest::drain();
    const HWND dialog = Keymap_tester_window;
    ASSERT_NE(dialog, nullptr);
    const LRESULT count = SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETCOUNT, 0, 0);
    LRESULT row = 0;
    // The limit of 500 ends the loop if skipping never reaches the last row. The check that each
    // row is greater than the one before stops it sooner when a skip stands still.
    for (int i = 0; i < 500 && row < count - 1; ++i) {
        click(dialog, KEYMAP_SKIP_BUTTON);
        const LRESULT next = SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETCURSEL, 0, 0);
        ASSERT_GT(next, row);
        const auto data = static_cast<std::uint32_t>(
            SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETITEMDATA, static_cast<WPARAM>(next), 0));
        // The item data carries the group flag among its bits, so it is masked rather than
        // compared. The last row is accepted without the flag because the final skip stops there.
        EXPECT_TRUE(next == count - 1 || (data & KEYMAP_GROUP_START) != 0) << next;
        row = next;
    }
    // Tells a real arrival at the last row from a loop that merely ran out of tries.
    EXPECT_EQ(row, count - 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, KEYMAP_TEST_BUTTON)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, KEYMAP_SKIP_BUTTON)));
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL), "Keymap Testing Complete\t\n");
}

TEST_F(KeymapDialogs, TestersMapKeyOpensTheEditorAndClosingItReturnsToTheItem) {
    OpenKeymapTester();
    uitest::drain();
    HWND tester = Keymap_tester_window;
    ASSERT_NE(tester, nullptr);
    select_row(tester, find_row(tester, u"VT220 - Find"));
    click(tester, KEYMAP_MAP_BUTTON);
    // The tester closes as the editor opens, so the old handle is dead from here on and is read
    // again from the global after the editor has closed.
    EXPECT_EQ(Keymap_tester_window, nullptr);
    const HWND editor = Keymap_editor_window;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(SendDlgItemMessage(editor, KEYMAP_EMULATION_LIST, CB_GETCURSEL, 0, 0), 3);  // VT
    const LRESULT row = SendDlgItemMessage(editor, KEYMAP_FUNCTION_LIST, LB_GETCURSEL, 0, 0);
    const auto code = SendDlgItemMessage(editor, KEYMAP_FUNCTION_LIST, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    // In the editor the item data of the selected row is the function code, the same 0x4700 the
    // tester waits for on this item.
    EXPECT_EQ(code, 0x4700);
    click(editor, IDCANCEL);  // nothing changed: closes without asking
    EXPECT_EQ(Keymap_editor_window, nullptr);
    tester = Keymap_tester_window;
    ASSERT_NE(tester, nullptr);
    const LRESULT back = SendDlgItemMessage(tester, KEYMAP_FUNCTION_LIST, LB_GETCURSEL, 0, 0);
    // The row is looked up in the new tester's list, as this is a different window from the one
    // the item was chosen in.
    EXPECT_EQ(back, find_row(tester, u"VT220 - Find"));
}

TEST_F(KeymapDialogs, StickyProbeCountsTheModifiersKeyUps) {
    const HWND dialog = open_editor();
    ASSERT_NE(dialog, nullptr);
    const LRESULT shift = find_row(dialog, u"* Shift");
    ASSERT_NE(shift, LB_ERR);
    select_row(dialog, shift);
    click(dialog, KEYMAP_MAP_BUTTON);
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL), "Press and release the Shift key, followed by the Enter key.");
    const HWND button = GetDlgItem(dialog, KEYMAP_MAP_BUTTON);
    // Shift goes down and up once, then Enter ends the probe. That single release is reported as a
    // normal key, so the sticky bit for Shift must stay clear.
    SimulateKeyPress(button, VK_SHIFT);
    SimulateKeyPress(button, VK_RETURN);
    uitest::drain();
    EXPECT_FALSE(Keymap_capture_active());
    EXPECT_EQ(text_of(dialog, KEYMAP_TEXT_PANEL).rfind("Normal key detected.\n\nCtrl is not", 0), 0u)
        << text_of(dialog, KEYMAP_TEXT_PANEL);
    EXPECT_EQ(Keymap_edit_sticky & STICKY_SHIFT, 0u);
}

}  // namespace
