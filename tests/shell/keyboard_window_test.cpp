// The on-screen keyboard's window and dialog on Qt's offscreen platform,
// over a stand-in terminal window that records what the dialog forwards:
// taps, the return flag, switches, the hide key, the self-releasing key,
// overlapping keys, loading, resizing, docking; and a picture of the dialog
// for every default keyboard file, unshifted and with caps lock, kept under
// screenshots/ beside the programs.
#include "shell/app/keyboard_window.h"

#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/window_widget_access.h"
#include "session/session_values.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_globals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Forwarded {
    UINT message;
    WPARAM wparam;
    bool operator==(const Forwarded&) const = default;
};
// This is a global because owner_proc has no way to reach the fixture. It is cleared in SetUp,
// TearDown and at the end of create(), so a test starts with no messages left from window
// creation.
std::vector<Forwarded> g_forwarded;

// Plays the terminal window: the three keyboard messages are recorded and answered with 0, and
// everything else takes the default path so that the window can still be created, moved and
// destroyed.
LRESULT owner_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KELVARACE_KB_KEY || message == WM_KELVARACE_KB_SIZED || message == WM_KELVARACE_KB_HIDE) {
        g_forwarded.push_back(Forwarded{message, wparam});
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first. The second offset of custom_file, 5 + 22 + 6 * 20 = 147, becomes the
// bytes 93 00.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Writes exactly size bytes: shorter text is padded with zeros, longer text is cut, and text that
// fills the field gets no terminator.
void field(Bytes& b, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}
// Appends one 20-byte key record: 12 for the label, 4 for position and size, the type, a zero, and
// 2 for the code. Each coordinate is narrowed to one byte, so it must stay within 0 to 255. With
// type 0 the code is the key sent, with type 1 it is the index of the keyboard to switch to, and
// type 2 hides.
void key1(Bytes& b, const std::string& label, int x, int y, int w, int h, int type, std::uint16_t code) {
    field(b, label, 12);
    b.insert(b.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(w),
                       static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(type), 0});
    put16(b, code);
}

// A format-1 file with the keys the cases need: "A" under a later "B"
// overlapping its right half, a switch to itself, the self-releasing key,
// a hide key and a switch to the second keyboard "OTHER".
Bytes custom_file() {
    // This byte is the number of keyboards, and the reload test lowers it to 1. Two 2-byte offsets
    // follow, so the first keyboard starts at 1 + 2 * 2 = 5.
    Bytes b = {2};
    put16(b, 5);
    // The second keyboard starts after the first one's 22-byte head (a 20-byte name, the key count
    // and the flag) and its six 20-byte keys. Adding a key to the first keyboard means changing
    // both this 6 and the count below.
    put16(b, 5 + 22 + 6 * 20);
    field(b, "UNSHIFTED", 20);
    b.push_back(6);
    b.push_back(0);
    key1(b, "A", 0, 0, 20, 10, 0, 'A');
    key1(b, "B", 10, 0, 20, 10, 0, 'B');
    key1(b, "SELF", 0, 10, 20, 10, 1, 0);
    key1(b, "AUTO", 20, 10, 20, 10, 0, KEY_AUTO_RELEASE);
    key1(b, "HIDE", 0, 20, 20, 10, 2, 0);
    key1(b, "NEXT", 20, 20, 20, 10, 1, 1);
    field(b, "OTHER", 20);
    b.push_back(1);
    // This is the return flag, which is 0 for "UNSHIFTED". With 1, releasing a key here brings the
    // earlier keyboard back.
    b.push_back(1);
    key1(b, "X", 0, 0, 10, 10, 0, 'X');
    return b;
}

// These are the names the files are copied under. Tests open "EmNone.KBB" although the copy is
// "EMNONE.KBB", so they also depend on file lookup that ignores case.
constexpr const char* DEFAULT_FILES[] = {"EMNONE.KBB", "EMNUM.KBB", "EM5250.KBB", "EM3270.KBB",
                                         "EMVT.KBB",   "EMHP.KBB",  "EMWEB.KBB"};

// Gives each test a fresh install folder, resource module, configuration and owner window. The
// dialog itself is made by create(), because some tests must change the configuration or install a
// clock first.
class KeyboardWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv for its whole life, so these must be
        // static. The application is made once per process and is not deleted between tests.
        static int argc = 1;
        static char name[] = "shell_keyboard_window_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        previous_install_ = Install_folder;
        Install_folder = install_.path();
        for (const char* file : DEFAULT_FILES)
            ASSERT_TRUE(CopyFilePath(GetExecutableFolder() + "/" + file, install_.file(file), true)) << file;
        const Bytes custom = custom_file();
        // The bytes are passed as an iterator range because the file contains zeros, at which a C
        // string would end.
        ASSERT_TRUE(WriteFileAtomic(install_.file("Custom.kbb"), std::string(custom.begin(), custom.end())));
        g_hResInstance = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(g_hResInstance, nullptr);
        config_.KeyboardRowHeightUnits = 1;
        // The global points into the fixture, so TearDown must set it back to null before config_
        // is destroyed.
        pConfig = &config_;
        WNDCLASS wc;
        wc.lpfnWndProc = owner_proc;
        wc.lpszClassName = u"KeyboardTestOwner";
        RegisterClass(&wc);
        owner_ = CreateWindowEx(0, u"KeyboardTestOwner", u"Terminal", WS_OVERLAPPED | WS_VISIBLE, 100, 80, 800, 500,
                                nullptr, 0, nullptr);
        ASSERT_NE(owner_, nullptr);
        g_forwarded.clear();
    }
    // The order matters: the dialog's window goes before its object, then the owner window, and
    // the window classes are unregistered once no window uses them. The checks allow for a test
    // that has made no dialog or has already destroyed it.
    void TearDown() override {
        if (dialog_ && dialog_->GetWindow() && IsWindow(dialog_->GetWindow())) DestroyWindow(dialog_->GetWindow());
        dialog_.reset();
        if (IsWindow(owner_)) DestroyWindow(owner_);
        UnregisterClass(u"KeyboardTestOwner");
        UnregisterClass(KEYBOARD_WINDOW_CLASS);
        ResetKeyboardWindowState();
        pConfig = nullptr;
        FreeResourceModule(g_hResInstance);
        g_hResInstance = nullptr;
        Install_folder = previous_install_;
        g_forwarded.clear();
    }

    // Opens the dialog on a file from the install folder. The messages caused by creation are
    // delivered first and then dropped, so a test sees just what it triggers itself.
    void create(const char* file) {
        dialog_ = std::make_unique<CKeyboardDlg>();
        ASSERT_TRUE(dialog_->Create(owner_, file));
        // The application's caps lock is off in these cases.
        SetKeyboardCapsLock(false);
        pump();
        g_forwarded.clear();
    }
    // The limit of 1000 keeps a message that posts itself again from hanging the test. The
    // auto-release case also needs this call after moving the clock, since the key is let go while
    // messages are handled.
    static void pump() {
        MSG msg;
        for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
    }
    // Searches the keyboard shown at the moment, so the same label can give another index, or -1,
    // after a switch.
    static int key_index(const std::string& wanted) {
        const CKeyboard* k = g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent());
        for (DWORD i = 0; i < k->GetKeyCount(); ++i) {
            std::string label;
            if (k->GetKeyLabel(static_cast<int>(i), &label) && label == wanted) return static_cast<int>(i);
        }
        return -1;
    }
    // The middle of a key's right half (its own part where keys overlap).
    static LPARAM point_of(const std::string& label) {
        const CKeyboard* k = g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent());
        KeyRect r;
        EXPECT_TRUE(k->GetKeyRect(key_index(label), &r)) << label;
        // Three quarters of the way across, in integer arithmetic. In file units "B" spans 10 to
        // 30, which gives (10 + 90) / 4 = 25, past the right edge of "A" at 20.
        const int x = (r.left + 3 * r.right) / 4;
        const int y = (r.top + r.bottom) / 2;
        // Mouse messages carry y in the high word and x in the low word. The mask keeps x from
        // spilling into y.
        return static_cast<LPARAM>((y << 16) | (x & 0xFFFF));
    }
    static void press(const std::string& label) {
        SendMessage(g_hKeyboardWnd, WM_LBUTTONDOWN, MK_LBUTTON, point_of(label));
        pump();
    }
    // The release is sent at 0,0 and not at the key, so these tests rely on the release acting on
    // the key that was pressed, wherever the pointer is.
    static void release() {
        SendMessage(g_hKeyboardWnd, WM_LBUTTONUP, 0, 0);
        pump();
    }
    static void tap(const std::string& label) {
        press(label);
        release();
    }
    // Leaves out the sized and hide messages, so a layout change during a test does not disturb
    // the comparison of keys.
    static std::vector<Forwarded> keys_forwarded() {
        std::vector<Forwarded> keys;
        for (const Forwarded& f : g_forwarded)
            if (f.message == WM_KELVARACE_KB_KEY) keys.push_back(f);
        return keys;
    }
    static int count_of(UINT message) {
        int n = 0;
        for (const Forwarded& f : g_forwarded) n += f.message == message;
        return n;
    }

    test_support::TempDir install_;
    std::string previous_install_;
    TerminalConfig config_{};
    HWND owner_ = nullptr;
    std::unique_ptr<CKeyboardDlg> dialog_;
};

}  // namespace

TEST_F(KeyboardWindowTest, ATapForwardsOneKeyAtThePress) {
    create("EmNone.KBB");
    press("q");
    EXPECT_EQ(keys_forwarded(), (std::vector<Forwarded>{{WM_KELVARACE_KB_KEY, 'q'}}));
    // The window holds the mouse capture while a key is down, so the release reaches it even when
    // the pointer has left the window.
    EXPECT_EQ(GetCapture(), g_hKeyboardWnd);
    release();
    EXPECT_EQ(keys_forwarded(), (std::vector<Forwarded>{{WM_KELVARACE_KB_KEY, 'q'}}));
    EXPECT_EQ(g_iPressedKey, -1);
    tap("Enter");
    EXPECT_EQ(keys_forwarded().back(), (Forwarded{WM_KELVARACE_KB_KEY, 13}));
    // A switch key sends no key.
    tap("CAPS");
    EXPECT_EQ(keys_forwarded().size(), 2u);
    // "CAPS" has switched to keyboard 1, whose labels are capitals. The next tap must therefore
    // look for "Q", as "q" is no longer on the keyboard shown.
    EXPECT_EQ(g_pKeyboardSet->GetCurrent(), 1);
    tap("Q");
    EXPECT_EQ(keys_forwarded().back(), (Forwarded{WM_KELVARACE_KB_KEY, 'Q'}));
}

TEST_F(KeyboardWindowTest, ReturnFlagBringsThePreviousKeyboardBack) {
    create("EmNone.KBB");
    ASSERT_EQ(g_pKeyboardSet->GetCurrent(), 0);
    tap("#+=");
    ASSERT_EQ(g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent())->GetName(), u"SYMBOLS");
    press("!");
    // Still the symbols until the release.
    EXPECT_EQ(g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent())->GetName(), u"SYMBOLS");
    release();
    EXPECT_EQ(g_pKeyboardSet->GetCurrent(), 0);
    EXPECT_EQ(keys_forwarded(), (std::vector<Forwarded>{{WM_KELVARACE_KB_KEY, '!'}}));
}

TEST_F(KeyboardWindowTest, SwitchToTheShownKeyboardDoesNothing) {
    create("Custom.kbb");
    press("SELF");
    // The release handler is called directly to see its result: -1 when nothing happened, 1 after
    // a switch and 3 after going back. "SELF" has code 0, the index of the keyboard already shown.
    EXPECT_EQ(OnKeyboardRelease(g_hKeyboardWnd), -1);
    EXPECT_EQ(g_pKeyboardSet->GetCurrent(), 0);
    press("NEXT");
    EXPECT_EQ(OnKeyboardRelease(g_hKeyboardWnd), 1);
    EXPECT_EQ(g_pKeyboardSet->GetCurrent(), 1);
    // "OTHER" has the return flag: its key goes back to the first.
    press("X");
    EXPECT_EQ(OnKeyboardRelease(g_hKeyboardWnd), 3);
    EXPECT_EQ(g_pKeyboardSet->GetCurrent(), 0);
}

TEST_F(KeyboardWindowTest, HideKeyHidesAndIsForwardedOnlyWhileShown) {
    create("Custom.kbb");
    EXPECT_EQ(dialog_->Show(1), 1);
    pump();
    g_forwarded.clear();
    ASSERT_TRUE(IsKeyboardWindowShown());
    press("HIDE");
    EXPECT_TRUE(IsKeyboardWindowShown());
    release();
    EXPECT_FALSE(IsKeyboardWindowShown());
    EXPECT_EQ(count_of(WM_KELVARACE_KB_HIDE), 1);
    EXPECT_TRUE(keys_forwarded().empty());
    // With the dialog hidden the hide message stops there.
    dialog_->Show(0);
    // Shows the inner keyboard window while the dialog around it stays hidden, which is the state
    // in which the hide key must not reach the terminal.
    ShowKeyboardWindow(true);
    g_forwarded.clear();
    tap("HIDE");
    EXPECT_EQ(count_of(WM_KELVARACE_KB_HIDE), 0);
}

TEST_F(KeyboardWindowTest, AutoReleaseKeyLetsGoAfterItsTime) {
    // The fake clock must be in place before the press starts the timer, otherwise the key would
    // wait for real time and Advance would have no effect.
    ScopedFakeClock clock;
    create("Custom.kbb");
    press("AUTO");
    EXPECT_EQ(keys_forwarded(), (std::vector<Forwarded>{{WM_KELVARACE_KB_KEY, KEY_AUTO_RELEASE}}));
    EXPECT_EQ(g_iPressedKey, key_index("AUTO"));
    // One millisecond short of the limit, to pin down the exact moment at which the key is let go.
    clock.clock.Advance(KEYBOARD_AUTO_RELEASE_MS - 1);
    pump();
    EXPECT_EQ(g_iPressedKey, key_index("AUTO"));
    EXPECT_TRUE(g_bKeyboardCapture);
    clock.clock.Advance(1);
    pump();
    EXPECT_EQ(g_iPressedKey, -1);
    EXPECT_FALSE(g_bKeyboardCapture);
    EXPECT_NE(GetCapture(), g_hKeyboardWnd);
    // The button's own release later changes nothing and sends nothing.
    release();
    EXPECT_EQ(keys_forwarded().size(), 1u);
}

TEST_F(KeyboardWindowTest, OverlappingKeysTheLaterWins) {
    create("Custom.kbb");
    const CKeyboard* k = g_pKeyboardSet->GetKeyboard(0);
    KeyRect a, b;
    ASSERT_TRUE(k->GetKeyRect(0, &a));
    ASSERT_TRUE(k->GetKeyRect(1, &b));
    int hit = -1;
    // In both: "B", written later.
    ASSERT_TRUE(KeyboardHitTest(b.left + 1, a.top + 1, &hit));
    EXPECT_EQ(hit, 1);
    // The top left corner of "A" lies to the left of "B", so here the earlier key is found.
    ASSERT_TRUE(KeyboardHitTest(a.left, a.top, &hit));
    EXPECT_EQ(hit, 0);
    // Right and bottom edges are outside.
    EXPECT_TRUE(KeyboardHitTest(b.right - 1, b.top, &hit));
    EXPECT_FALSE(KeyboardHitTest(b.right + 200, b.bottom + 200, &hit));
}

TEST_F(KeyboardWindowTest, LoadingTheSamePathWithoutForceDoesNothing) {
    create("Custom.kbb");
    const std::string path = dialog_->GetPath();
    ASSERT_EQ(g_nKeyboardsLoaded, 2);
    // The file now holds one keyboard less.
    Bytes one = custom_file();
    // Lowering the count is enough to drop "OTHER". The first offset still holds 5, so "UNSHIFTED"
    // is read from the same place as before.
    one[0] = 1;
    ASSERT_TRUE(WriteFileAtomic(install_.file("Custom.kbb"), std::string(one.begin(), one.end())));
    // Returns true although nothing is read: the path is the one already loaded, so the count
    // stays at 2 until the forced load below.
    EXPECT_TRUE(dialog_->LoadKeyboard(path, false));
    EXPECT_EQ(g_nKeyboardsLoaded, 2);
    EXPECT_TRUE(dialog_->LoadKeyboard(path, true));
    EXPECT_EQ(g_nKeyboardsLoaded, 1);
    // A file that cannot be read leaves no set and the message.
    EXPECT_FALSE(dialog_->LoadKeyboard(install_.path() + "\\Nothing.kbb", false));
    // A failed load also discards the set that was there before. Code that follows a load must
    // expect a null g_pKeyboardSet.
    EXPECT_EQ(g_pKeyboardSet, nullptr);
    EXPECT_EQ(g_szKeyboardMessage, KBB_OPEN_ERROR);
}

TEST_F(KeyboardWindowTest, ResizingSnapsToTheMinimumScale) {
    create("EmNone.KBB");
    dialog_->Show(1);
    const HWND dialog = dialog_->GetWindow();
    // The natural size is in key units, so multiplying it by the pixels per unit gives the client
    // size expected below.
    const int natural_width = g_pKeyboardSet->GetNaturalWidth();
    const int natural_height = g_pKeyboardSet->GetNaturalHeight();
    RECT r{};
    GetWindowRect(dialog, &r);
    // Too small: back to the minimum scale (20, two pixels a unit).
    MoveWindow(dialog, r.left, r.top, 30, 20, TRUE);
    pump();
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, natural_width * 2);
    EXPECT_EQ(client.bottom, natural_height * 2);
    EXPECT_EQ(g_nKeyboardBitmapWidth, natural_width * 2);
    // Larger: the keyboard follows, and its pictures are rendered at the new size.
    MoveWindow(dialog, r.left, r.top, natural_width * 3, natural_height * 3, TRUE);
    pump();
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, natural_width * 3);
    EXPECT_EQ(g_nKeyboardBitmapWidth, natural_width * 3);
    ASSERT_NE(GetRenderedKeyboard(0), nullptr);
    EXPECT_EQ(GetRenderedKeyboard(0)->width(), natural_width * 3);
    // With the minimum scale setting 2 a smaller size is refused.
    config_.KeyboardRowHeightUnits = 2;
    MoveWindow(dialog, r.left, r.top, natural_width * 3 + 5, natural_height * 3 + 5, TRUE);
    pump();
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, natural_width * 4);
}

TEST_F(KeyboardWindowTest, DockedDialogSitsAtTheTerminalCornerWithoutFrame) {
    // Must be set before create(), since the missing caption and the no-activate style are already
    // checked on the freshly made window.
    config_.KeyboardOption9_14 = 1;
    create("EmNone.KBB");
    const HWND dialog = dialog_->GetWindow();
    EXPECT_EQ(GetWindowLongPtr(dialog, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(GetWindowLongPtr(dialog, GWL_EXSTYLE) & WS_EX_NOACTIVATE, 0);
    dialog_->Show(1);
    pump();
    QWidget* widget = WindowWidgetForInput(dialog);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    // The type has to be compared under the mask because Qt's window types share bits, so testing
    // for the Qt::Tool bits alone would also accept other types.
    EXPECT_EQ(widget->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(IsWindowVisible(dialog));
    RECT owner{}, placed{};
    GetWindowRect(owner_, &owner);
    GetWindowRect(dialog, &placed);
    EXPECT_EQ(placed.right, owner.right);
    EXPECT_EQ(placed.bottom, owner.bottom);
    EXPECT_EQ(placed.right - placed.left, g_nKeyboardBitmapWidth);
    // Moved elsewhere, a docked dialog comes back to the corner when shown.
    MoveWindow(dialog, 0, 0, placed.right - placed.left, placed.bottom - placed.top, TRUE);
    dialog_->Show(1);
    GetWindowRect(dialog, &placed);
    EXPECT_EQ(placed.right, owner.right);
    EXPECT_EQ(placed.bottom, owner.bottom);
}

TEST_F(KeyboardWindowTest, PicturesOfTheDefaultKeyboards) {
    const std::string folder = GetExecutableFolder() + "/../screenshots";
    // The result is ignored because the folder may be there from an earlier run. A folder that
    // cannot be used shows up when a picture fails to save.
    CreateOneDirectory(folder);
    for (const char* file : DEFAULT_FILES) {
        SCOPED_TRACE(file);
        create(file);
        dialog_->Show(1);
        for (const bool caps : {false, true}) {
            SetKeyboardCapsLock(caps);
            pump();
            const int current = g_pKeyboardSet->GetCurrent();
            const std::u16string name = g_pKeyboardSet->GetKeyboard(current)->GetName();
            // The numeric pad has one keyboard for both.
            if (std::string(file) != "EMNUM.KBB") {
                EXPECT_EQ(name, caps ? u"CAPSLOCK" : u"UNSHIFTED");
            }
            QWidget* widget = WindowWidgetForInput(dialog_->GetWindow());
            ASSERT_NE(widget, nullptr);
            const QPixmap picture = widget->grab();
            EXPECT_EQ(picture.width(), g_nKeyboardBitmapWidth);
            // Keys are drawn: the picture is not all white.
            const QImage image = picture.toImage();
            // Counts pixels darker than middle grey. More than 100 of them shows that labels and
            // edges were drawn, without tying the test to a font.
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
            EXPECT_GT(dark, 100);
            std::string base = file;
            // Cuts the extension and lowers the case, so "EMNONE.KBB" with caps lock off is saved
            // as keyboard_emnone_unshifted.png.
            base = base.substr(0, base.find('.'));
            for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string path = folder + "/keyboard_" + base + (caps ? "_capslock" : "_unshifted") + ".png";
            EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
        }
        // The window and the shared keyboard state must go before the next file, because create()
        // replaces dialog_ and a new dialog fills the same globals.
        DestroyWindow(dialog_->GetWindow());
        dialog_.reset();
        ResetKeyboardWindowState();
    }
}
