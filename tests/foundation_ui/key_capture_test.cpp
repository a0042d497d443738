// The key capture dialog: key names in and out of the table, and key
// sequences sent through the subclassed edit to dialog 185 with the held
// modifiers from a fake query, compared as the shown text and the result.
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "foundation/ui/key_capture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The modifiers that the dialog is told are down. The tests send messages and press no real keys,
// so this replaces the state of the keyboard and is set before each message.
unsigned g_held = 0;
unsigned held() { return g_held; }

// One step: a message to the edit with the modifiers held at that moment.
struct Step {
    UINT message;
    WPARAM code;
    unsigned held;
    // True for a message produced by a key that is held down, which run marks in the message data.
    bool repeat = false;
};

// Loads the resource module with the dialog and replaces the modifier query for each test. A test
// hands its steps to run, which plays them into the open dialog.
class KeyCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and not locals that end with this function.
        static int argc = 1;
        static char name[] = "key_capture_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        module_ = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(module_, nullptr);
        Key_capture_hooks().Held_modifiers = &held;
        g_held = 0;
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        Key_capture_hooks().Held_modifiers = nullptr;
        FreeResourceModule(module_);
    }
    // Runs the dialog on the steps; the edit's text after them.
    std::u16string run(const std::vector<Step>& steps, int* key, BYTE* modifier, const std::string& picture = {}) {
        std::u16string shown, title;
        Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
            if (id != KEY_CAPTURE_DIALOG) return;
            // The steps wait until the event loop runs, when the dialog is completely open. The
            // handle is captured by value because the hook's parameter no longer exists by then.
            QTimer::singleShot(0, [&, dialog] {
                const HWND edit = GetDlgItem(dialog, KEY_CAPTURE_EDIT);
                for (const Step& s : steps) {
                    // Set before the message is sent, because the query is answered while the edit
                    // handles it.
                    g_held = s.held;
                    // The low part is the repeat count, 1. Bit 30 says that the key was already
                    // down, which marks a repeat; a release has bits 30 and 31 both set, hence the
                    // 3 shifted by 30.
                    LPARAM data = 1;
                    if (s.repeat) data |= LPARAM(1) << 30;
                    if (s.message == WM_KEYUP || s.message == WM_SYSKEYUP) data |= LPARAM(3) << 30;
                    SendMessage(edit, s.message, s.code, data);
                }
                g_held = 0;
                // The text and title are read before the dialog is told to close, while its
                // windows still exist.
                shown = GetDlgItemText(dialog, KEY_CAPTURE_EDIT);
                title_ = GetWindowText(dialog);
                if (!picture.empty()) SaveWindowSnapshot(dialog, picture);
                // IDCANCEL closes this dialog without discarding the choice: the call still
                // returns 1, and key and modifier hold what the steps captured.
                SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
            });
        };
        EXPECT_EQ(CaptureKeyDialog(nullptr, module_, u"Hide Keyboard Key", key, modifier), 1);
        Dialog_hooks().Shown = nullptr;
        return shown;
    }
    HMODULE module_ = nullptr;
    std::u16string title_;
};

// Modifiers 16, 17 and 18 are Shift, Ctrl and Alt, and with one of them both parts are put in
// angle brackets. An unknown modifier such as 99 adds no frame. Codes 0 to 255 without a name
// appear in hexadecimal, and anything outside that range, such as -1 or 256, is unassigned.
TEST(FormatKeyName, NamesFromTheTableFramedByTheModifier) {
    struct Case {
        int key;
        BYTE modifier;
        std::u16string expected;
    };
    const Case cases[] = {
        {116, 17, u"<Ctrl><F5>"},     {65, 18, u"<Alt><A>"},
        {48, 16, u"<Shift><0>"},      {0, 0, u"Key 0x00"},
        {5, 0, u"0x05"},              {0xC2, 0, u"0xC2"},
        {255, 0, u"0xFF"},            {105, 0, u"NUMPAD9"},
        {135, 0, u"F24"},             {254, 0, u"OEM_CLEAR"},
        {-1, 0, u"Unassigned"},       {-1, 17, u"<Ctrl><Unassigned>"},
        {116, 99, u"F5"},             {256, 0, u"Unassigned"},
        {-2, 16, u"<Shift><Unassigned>"}, {0x7FFFFFFF, 18, u"<Alt><Unassigned>"},
        {-2147483647 - 1, 0, u"Unassigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(FormatKeyName(c.key, c.modifier), c.expected);
    }
}

// Each case starts from a configured key and modifier, plays its steps and compares the shown text
// with both results. The -1 stands for no key, and a modifier of 0 for none.
TEST_F(KeyCaptureTest, KeySequences) {
    constexpr unsigned S = HELD_SHIFT, C = HELD_CTRL, A = HELD_ALT;
    struct Case {
        const char* name;
        int key;
        BYTE modifier;
        std::vector<Step> steps;
        int expected_key;
        BYTE expected_modifier;
        std::u16string shown;
    };
    // A modifier pressed and released alone toggles: Ctrl turns 0 into 17 and 17 back into 0. When
    // F5 is pressed in between, the result is 116 with 17, and neither the repeats nor the later
    // release of Ctrl toggles it again.
    const Case cases[] = {
        {"Ctrl alone toggles Ctrl on", -1, 0,
         {{WM_KEYDOWN, VK_CONTROL, C}, {WM_KEYUP, VK_CONTROL, 0}}, -1, 17, u"<Ctrl><Unassigned>"},
        {"Ctrl again toggles it off", 65, 17,
         {{WM_KEYDOWN, VK_CONTROL, C}, {WM_KEYUP, VK_CONTROL, 0}}, 65, 0, u"A"},
        {"Ctrl+F5 with a held F5 repeating", -1, 0,
         {{WM_KEYDOWN, VK_CONTROL, C},
          {WM_KEYDOWN, 116, C},
          {WM_KEYDOWN, 116, C, true},
          {WM_KEYDOWN, VK_CONTROL, C, true},
          {WM_KEYUP, 116, C},
          {WM_KEYUP, VK_CONTROL, 0}},
         116, 17, u"<Ctrl><F5>"},
        {"Shift, Ctrl and Alt together clear the choice", 116, 17,
         {{WM_KEYDOWN, VK_SHIFT, S}, {WM_KEYDOWN, VK_CONTROL, S | C}, {WM_SYSKEYDOWN, VK_MENU, S | C | A},
          {WM_SYSKEYUP, VK_MENU, S | C}, {WM_KEYUP, VK_CONTROL, S}, {WM_KEYUP, VK_SHIFT, 0}},
         -1, 0, u"Unassigned"},
        {"Caps Lock is never the key", 65, 16, {{WM_KEYDOWN, VK_CAPITAL, 0}, {WM_KEYUP, VK_CAPITAL, 0}}, 65, 16,
         u"<Shift><A>"},
        {"a device character 0xC2", -1, 0, {{WM_CHAR, 0xC2, 0}}, 0xC2, 0, u"0xC2"},
        {"other characters are not keys", -1, 0, {{WM_CHAR, u'x', 0}, {WM_CHAR, 0xC5, 0}}, -1, 0, u"Unassigned"},
        {"-1 inside a frame", -1, 18, {}, -1, 18, u"<Alt><Unassigned>"},
        {"Tab and the arrows count on release", -1, 0,
         {{WM_KEYUP, VK_TAB, 0}, {WM_KEYDOWN, VK_LEFT, 0}, {WM_KEYUP, VK_DOWN, 0}}, 40, 0, u"DOWN"},
        {"Shift is not toggled while Ctrl is held", -1, 0,
         {{WM_KEYDOWN, VK_CONTROL, C}, {WM_KEYDOWN, VK_SHIFT, C | S}}, -1, 17, u"<Ctrl><Unassigned>"},
        {"Alt released with Ctrl held toggles Ctrl", 70, 18,
         {{WM_SYSKEYUP, VK_MENU, C}}, 70, 17, u"<Ctrl><F>"},
        {"a configured key out of range shows unassigned", 300, 0, {}, 300, 0, u"Unassigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, because run passes their addresses on and the dialog writes the captured values
        // into them.
        int key = c.key;
        BYTE modifier = c.modifier;
        EXPECT_EQ(run(c.steps, &key, &modifier), c.shown);
        EXPECT_EQ(key, c.expected_key);
        EXPECT_EQ(modifier, c.expected_modifier);
        EXPECT_EQ(title_, u"Hide Keyboard Key");
    }
}

TEST_F(KeyCaptureTest, EnterAndEscapeReachTheDialogAsKeys) {
    // The dialog manager leaves every key to the edit, so Enter does not end
    // the dialog and becomes the key on release.
    int key = -1;
    BYTE modifier = 0;
    std::u16string shown;
    Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
        if (id != KEY_CAPTURE_DIALOG) return;
        QTimer::singleShot(0, [&, dialog] {
            const HWND edit = GetDlgItem(dialog, KEY_CAPTURE_EDIT);
            SetFocus(edit);
            MSG down{edit, WM_KEYDOWN, VK_RETURN, 1, 0, {}};
            // False means that the dialog manager did not use the key. Otherwise Enter would press
            // the default button and Escape would cancel, and neither could be captured.
            EXPECT_FALSE(IsDialogMessage(dialog, &down));
            MSG escape{edit, WM_KEYDOWN, VK_ESCAPE, 1, 0, {}};
            EXPECT_FALSE(IsDialogMessage(dialog, &escape));
            // IsDialogMessage above was only asked about the keys, so the press and release of
            // Enter are now sent to the edit itself.
            SendMessage(edit, WM_KEYDOWN, VK_RETURN, 1);
            SendMessage(edit, WM_KEYUP, VK_RETURN, LPARAM(3) << 30);
            shown = GetDlgItemText(dialog, KEY_CAPTURE_EDIT);
            SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        });
    };
    CaptureKeyDialog(nullptr, module_, nullptr, &key, &modifier);
    EXPECT_EQ(key, VK_RETURN);
    EXPECT_EQ(shown, u"RETURN");
}

TEST_F(KeyCaptureTest, Screenshot) {
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    std::filesystem::create_directories(shots);
    int key = -1;
    BYTE modifier = 0;
    const std::string path = shots + "/key_capture_185.png";
    // A picture from an earlier run is removed first, so finding the file afterwards proves that
    // this run saved it.
    std::filesystem::remove(path);
    run({{WM_KEYDOWN, VK_CONTROL, HELD_CTRL}, {WM_KEYDOWN, 116, HELD_CTRL}, {WM_KEYUP, 116, HELD_CTRL},
         {WM_KEYUP, VK_CONTROL, 0}},
        &key, &modifier, path);
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
