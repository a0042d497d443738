// Placing dialogs, object dialogs and measuring wrapped text.
#include "foundation/ui/dialog_helpers.h"

#include "foundation/ui/shell_windows.h"
#include "foundation_ui_test_support.h"
#include "platform/ui/virtual_keys.h"

namespace {

TEST(PlaceDialog, CentresOnTheReferenceInsideTheArea) {
    const RECT area{0, 0, 1000, 800};
    struct Case {
        const char* name;
        std::optional<RECT> reference;
        SIZE size;
        POINT expected;
    };
    // An owner from 800 to 1000 has its centre at 900, so a dialog 300 wide would start at 750 and
    // end at 1050; it is moved left to 700. A dialog larger than the area would start at -100, and
    // there the left and top edges win, so that its top left corner stays visible.
    const Case cases[] = {
        {"no owner: centre of the area", std::nullopt, {200, 100}, {400, 350}},
        {"centred on the owner", RECT{100, 100, 500, 300}, {200, 100}, {200, 150}},
        {"pushed left from the right edge", RECT{800, 100, 1000, 300}, {300, 100}, {700, 150}},
        {"pushed right from the left edge", RECT{0, 0, 100, 100}, {300, 100}, {0, 0}},
        {"pushed up from the bottom", RECT{100, 700, 300, 800}, {100, 200}, {150, 600}},
        {"larger than the area keeps the top left", std::nullopt, {1200, 900}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const POINT p = PlaceDialog(area, c.reference, c.size);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

// Every character is 10 pixels wide; lines are 12 high.
std::optional<SIZE> fixed_measure(std::u16string_view line) {
    // The whole view is counted, so a blank at the end of a line adds its 10 pixels too.
    return SIZE{static_cast<LONG>(line.size() * 10), 12};
}

TEST(MeasureWrappedText, BreaksAtBlanksLineFeedsAndLongWords) {
    struct Case {
        const char* name;
        const char16_t* text;
        int max_width;
        int width;
        int height;
    };
    // With a width of 80, "abc def " fits exactly, its last blank included, and "ghi" goes to a
    // second line. The twelve-letter word is 120 pixels, two lines at 60, with one line each for
    // the text before and after it. A trailing line feed closes its line but adds no empty one.
    const Case cases[] = {
        {"one short line", u"abc def", 100, 70, 12},
        {"breaks after the last blank", u"abc def ghi", 80, 80, 24},
        {"line feed closes a line", u"ab\ncdef", 100, 40, 24},
        {"word wider than the width", u"abcdefghijklmnop", 50, 50, 48},  // 160 px = ceil(160/50) = 4 lines
        {"long word between short ones", u"ab abcdefghijkl cd", 60, 60, 12 + 24 + 12},
        {"empty", u"", 100, 0, 0},
        {"trailing line feed", u"abc\n", 100, 30, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 proves that the empty text really sets both results to 0.
        int w = -1, h = -1;
        ASSERT_TRUE(MeasureWrappedTextWith(c.text, c.max_width, fixed_measure, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // A width of 0 and a measuring function without an answer both make the call return false.
    int w = 0, h = 0;
    EXPECT_FALSE(MeasureWrappedTextWith(u"x", 0, fixed_measure, &w, &h));
    EXPECT_FALSE(MeasureWrappedTextWith(u"x", 10, [](std::u16string_view) { return std::optional<SIZE>(); }, &w, &h));
}

// Tracks the windows a test creates, and undoes the process-wide settings, the Shown hook and the
// shell window handles, so that they do not leak into the next test.
class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        uitest::ensure_class(u"HelperOwner", DefWindowProc);
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetShellWindowHandles(nullptr, nullptr);
        // Owners are listed before their dialogs, and destroying an owner can take its dialogs
        // with it, so each handle is checked first.
        for (HWND h : windows_) if (IsWindow(h)) DestroyWindow(h);
        uitest::drain();
    }
    HWND owner_at(int x, int y, int w, int h) {
        const HWND owner = CreateWindowEx(0, u"HelperOwner", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, w, h,
                                          nullptr, 0, nullptr);
        windows_.push_back(owner);
        return owner;
    }
    std::vector<HWND> windows_;
};

// TRUE for WM_INITDIALOG leaves the initial focus to the dialog manager; FALSE leaves all other
// messages to the default handling.
INT_PTR quiet_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

TEST_F(Helpers, PositionDialogCentresOnAVisibleOwnerAndIgnoresAMinimisedOne) {
    const HWND owner = owner_at(100, 100, 400, 300);
    const HWND dialog = CreateDialogParam(GetResourceModule(), 3005, owner, quiet_proc, 0);
    windows_.push_back(dialog);
    RECT area, o, d;
    GetWorkArea(&area);
    GetWindowRect(owner, &o);
    PositionDialog(dialog, nullptr);  // the owner comes from the dialog
    GetWindowRect(dialog, &d);
    EXPECT_EQ((d.left + d.right) / 2, (o.left + o.right) / 2);

    // A minimised owner has no useful place on the screen, so the dialog must land where it would
    // without one, even though the owner is passed explicitly.
    ShowWindow(owner, SW_MINIMIZE);
    PositionDialog(dialog, owner);
    GetWindowRect(dialog, &d);
    // The expected place is worked out from the dialog's measured size, so the test does not
    // depend on how large the template turns out.
    const POINT expected = PlaceDialog(area, std::nullopt, SIZE{d.right - d.left, d.bottom - d.top});
    EXPECT_EQ(d.left, expected.x);
    EXPECT_EQ(d.top, expected.y);
}

TEST_F(Helpers, MainWindowOwnerStandsForTheTerminalWindow) {
    const HWND main_window = owner_at(0, 0, 300, 200);
    const HWND terminal = owner_at(500, 300, 200, 100);
    // The two windows have different centres, about (150, 100) and (600, 350), so centring on the
    // real owner would fail the checks below.
    SetShellWindowHandles(main_window, terminal);
    const HWND dialog = CreateDialogParam(GetResourceModule(), 3005, main_window, quiet_proc, 0);
    windows_.push_back(dialog);
    PositionDialog(dialog, nullptr);
    RECT t, d, area;
    GetWindowRect(terminal, &t);
    GetWindowRect(dialog, &d);
    GetWorkArea(&area);
    const POINT expected = PlaceDialog(area, t, SIZE{d.right - d.left, d.bottom - d.top});
    EXPECT_EQ(d.left, expected.x);
    EXPECT_EQ(d.top, expected.y);
}

// Keeps the order of the messages it cares about and ends the dialog at the first command, with 77
// as a result that is easy to recognise.
class RecordingObject : public CDialogObject {
public:
    INT_PTR OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM) override {
        if (message == WM_INITDIALOG) seen.push_back("init");
        if (message == WM_COMMAND) {
            seen.push_back("command " + std::to_string(LowWord(static_cast<DWORD>(wparam))));
            EndDialog(dialog, 77);
            return TRUE;
        }
        return FALSE;
    }
    std::vector<std::string> seen;
};

TEST_F(Helpers, ObjectDialogHandsEveryMessageToItsObject) {
    RecordingObject object;
    // The dialog is modal, so the key press has to come from the Shown hook, installed beforehand.
    // Escape arrives as the command IDCANCEL, which is 2; the object then ends the dialog and its
    // 77 becomes the result of ShowObjectDialog.
    Dialog_hooks().Shown = [](HWND dialog, UINT) { SimulateKeyPress(GetDlgItem(dialog, 1161), VK_ESCAPE); };
    EXPECT_EQ(ShowObjectDialog(nullptr, 3005, &object, nullptr), 77);
    ASSERT_GE(object.seen.size(), 2u);
    EXPECT_EQ(object.seen.front(), "init");
    EXPECT_EQ(object.seen.back(), "command 2");
    // Before the object is known the procedure answers 0.
    EXPECT_EQ(ObjectDialogProc(nullptr, WM_COMMAND, IDOK, 0), 0);
}

}  // namespace
