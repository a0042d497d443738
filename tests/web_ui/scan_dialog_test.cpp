// A scan for a web session while a dialog of the program is in front, on the
// offscreen window layer: the text goes into the dialog's first edit field
// from the focus on (a drop-down list is skipped) and OK is clicked when it
// is next; without an edit field the error beep sounds; the scanner's own
// window ("Windows Scanner") leaves the scan to the page.
#include "web/ui/scan_dialog.h"
#include "web/web_connection.h"
#include "web/web_scan_delivery.h"

#include "foundation_ui/foundation_ui_test_support.h"
#include "platform/ui/dialog.h"
#include "platform/ui/system_metrics.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"
#include "web/recording_browser.h"

#include <string>
#include <vector>

namespace {

using namespace web_test;

std::vector<std::string> commands;

INT_PTR dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    // The buttons' presses (the edits' change notices left out).
    if (message == WM_COMMAND && (LowWord(static_cast<DWORD>(wparam)) == IDOK ||
                                  LowWord(static_cast<DWORD>(wparam)) == IDCANCEL)) {
        commands.push_back("command " + std::to_string(LowWord(static_cast<DWORD>(wparam))));
        return TRUE;
    }
    return FALSE;
}

DialogItemTemplate item(const char16_t* cls, int id, DWORD style, int y, const char16_t* text = u"") {
    DialogItemTemplate i;
    i.class_name = cls;
    i.id = id;
    i.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
    i.x = 10;
    i.y = y;
    i.cx = 160;
    i.cy = 24;
    i.text = text;
    return i;
}

class ScanDialog : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Install_web_scan_dialog();
        ResetWebConnections();
        Web_connection_hooks().Make_browser = [](int session, bool) -> CBrowser* { return new FakeBrowser(session, 0); };
        ASSERT_TRUE(CreateWebConnection(0));
        screen_ = Screen();
        Screen().SignalErrorBeep = [] { record("beep"); };
        calls.clear();
        commands.clear();
    }
    void TearDown() override {
        for (HWND h : open_)
            if (IsWindow(h)) DestroyWindow(h);
        uitest::drain();
        Screen() = screen_;
        RestoreBrowserRegistry();
        ResetWebConnections();
        Web_scan_dialog_hooks() = {};
        uitest::drain();
    }
    // A dialog in front, its focus on the control `focus`.
    HWND front(const std::u16string& title, std::vector<DialogItemTemplate> items, int focus) {
        DialogTemplate t;
        t.title = title;
        t.cx = 200;
        t.cy = 200;
        t.items = std::move(items);
        const HWND dialog = CreateDialogIndirectParam(t, nullptr, dialog_proc, 0);
        open_.push_back(dialog);
        SetForegroundWindow(dialog);
        EXPECT_TRUE(uitest::pump_until([&] { return GetForegroundWindow() == dialog; }));
        SetFocus(GetDlgItem(dialog, focus));
        return dialog;
    }
    bool scan(const std::string& data) {
        return WebConnectionHandleScanData(0, data.data(), int(data.size()), 242, false);
    }
    std::vector<HWND> open_;
    ScreenPort screen_{};
};

TEST_F(ScanDialog, TheFirstEditFieldFromTheFocusGetsTheScanThenOk) {
    const HWND dialog = front(u"Entry",
                              {item(WC_EDIT, 10, 0, 10), item(WC_COMBOBOX, 20, CBS_DROPDOWNLIST, 40),
                               item(WC_EDIT, 30, 0, 70), item(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON, 100, u"OK"),
                               item(WC_BUTTON, IDCANCEL, 0, 130, u"Cancel")},
                              20);
    EXPECT_TRUE(scan("4711"));
    // Past the drop-down list to the second edit, then OK is pressed.
    EXPECT_EQ(GetDlgItemText(dialog, 30), u"4711");
    EXPECT_EQ(GetDlgItemText(dialog, 10), u"");
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDOK));
    ASSERT_TRUE(uitest::pump_until([] { return !commands.empty(); }));
    EXPECT_EQ(commands, std::vector<std::string>{"command 1"});
    EXPECT_EQ(calls, std::vector<std::string>{}) << "nothing reached the page";
}

TEST_F(ScanDialog, AnEditableComboTakesItAndNoOkFollowsAnotherControl) {
    const HWND dialog = front(u"Entry",
                              {item(WC_COMBOBOX, 20, CBS_DROPDOWN, 10), item(WC_BUTTON, 40, 0, 40, u"Other"),
                               item(WC_BUTTON, IDOK, 0, 70, u"OK")},
                              20);
    EXPECT_TRUE(scan("77"));
    EXPECT_EQ(GetWindowText(GetDlgItem(dialog, 20)), u"77");
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 40));
    uitest::drain();
    EXPECT_EQ(commands, std::vector<std::string>{});
}

TEST_F(ScanDialog, ADialogWithoutAnEditFieldBeeps) {
    front(u"Question", {item(WC_BUTTON, IDOK, 0, 10, u"OK"), item(WC_BUTTON, IDCANCEL, 0, 40, u"Cancel")}, IDOK);
    EXPECT_TRUE(scan("12"));
    EXPECT_EQ(calls, std::vector<std::string>{"beep"});
}

TEST_F(ScanDialog, TheScannersOwnWindowLeavesTheScanToThePage) {
    const HWND dialog = front(u"Windows Scanner", {item(WC_EDIT, 10, 0, 10)}, 10);
    EXPECT_TRUE(scan("5"));
    EXPECT_EQ(GetDlgItemText(dialog, 10), u"");
    // The page (not trusted: no start address) gets it as a typed key.
    EXPECT_EQ(calls, std::vector<std::string>{"key 0035"});
}

}  // namespace
