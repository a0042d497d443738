// Which windows count as lying in a dialog of the main window (the page's
// keys then go to the dialog), on the offscreen window layer: real dialogs
// owned by the main window or by another window, a control inside one, a
// window of the class "Dialog", and plain windows.
#include "web/engine/browser_ie.h"

#include "foundation_ui/foundation_ui_test_support.h"
#include "platform/ui/dialog.h"

namespace {

INT_PTR empty_dialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

class MainWindowDialog : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_class(u"DialogTestMain", DefWindowProc);
        uitest::ensure_class(u"Dialog", DefWindowProc);
        main_ = CreateWindowEx(0, u"DialogTestMain", u"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300,
                               nullptr, 0, nullptr);
        other_ = CreateWindowEx(0, u"DialogTestMain", u"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 300, 200,
                                nullptr, 0, nullptr);
        terminal_ = CreateWindowEx(0, u"DialogTestMain", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, main_, 0, nullptr);
        DialogTemplate t;
        t.title = u"Box";
        t.cx = 200;
        t.cy = 100;
        owned_ = CreateDialogIndirectParam(t, main_, empty_dialog, 0);
        foreign_ = CreateDialogIndirectParam(t, other_, empty_dialog, 0);
        ASSERT_TRUE(owned_ && foreign_);
        field_ = CreateWindowEx(0, u"DialogTestMain", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, owned_, 0, nullptr);
        // A window of the class "Dialog" inside the main window's client area.
        panel_ = CreateWindowEx(0, u"Dialog", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, terminal_, 0, nullptr);
        panel_field_ = CreateWindowEx(0, u"DialogTestMain", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel_, 0, nullptr);
    }
    void TearDown() override {
        for (HWND h : {owned_, foreign_, main_, other_})
            if (h) DestroyWindow(h);
        uitest::drain();
    }
    HWND main_ = nullptr, other_ = nullptr, terminal_ = nullptr, owned_ = nullptr, foreign_ = nullptr,
         field_ = nullptr, panel_ = nullptr, panel_field_ = nullptr;
};

TEST_F(MainWindowDialog, Cases) {
    struct Case {
        const char* name;
        HWND window;
        bool expected;
    } cases[] = {
        {"a dialog the main window owns", owned_, true},
        {"a control inside it", field_, true},
        {"a dialog of another window", foreign_, false},
        {"a \"Dialog\" window under the main window", panel_field_, true},
        {"the terminal window: no dialog on the way up", terminal_, false},
        {"the main window itself", main_, false},
        {"no window", nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsMainWindowDialog(c.window, main_), c.expected) << c.name;
    EXPECT_FALSE(IsMainWindowDialog(field_, nullptr)) << "without a main window";
}

}  // namespace
