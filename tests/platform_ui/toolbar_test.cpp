// The toolbar control: pictures from the resource module's strips and the
// standard set, tips asked of the parent, enabling, clicks as commands and
// fitting to the parent's width.
#include "platform/ui/toolbar.h"

#include "platform/files.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/window_widget_access.h"
#include "ui_test_support.h"

#include <QToolBar>
#include <QToolButton>

namespace {

using uitest::log;

// Drives a toolbar inside a dialog and checks the answers to its messages. The test adds two
// picture strips first, since the index returned for the second is needed to number the last
// button's picture. parent_proc plays the owner: it supplies tip texts when ToolbarButtonTip asks
// for them and writes button commands to the shared log. That log is cleared before the bar is
// fitted and clicked, so the last comparison holds just what those steps caused.
INT_PTR parent_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND) {
        log().push_back("command " + std::to_string(LowWord(static_cast<DWORD>(wparam))));
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        auto* info = reinterpret_cast<NMTTDISPINFO*>(lparam);
        if (info->hdr.code != TTN_GETDISPINFO) return FALSE;
        // A tip can be handed over in two ways: as a pointer to text that outlives the call, here
        // a literal, or as a copy in the structure's own buffer. The copy takes 7 units, six
        // letters and the terminator.
        if (info->hdr.idFrom == 1) info->lpszText = u"Pointed at";
        if (info->hdr.idFrom == 2) std::copy_n(u"Copied", 7, info->szText);
        return TRUE;
    }
    return FALSE;
}

TEST(Toolbar, PicturesTipsEnablingAndCommands) {
    const HMODULE module = LoadResourceModule(JoinPath(GetExecutableFolder(), RESOURCE_MODULE_NAME));
    ASSERT_NE(module, nullptr);
    DialogTemplate t;
    t.title = u"Bar";
    t.cx = 300;
    t.cy = 100;
    const HWND dialog = CreateDialogIndirectParam(t, nullptr, parent_proc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    const HWND bar = CreateWindowEx(0, TOOLBARCLASSNAME, u"", WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 0, 0, 0, 0,
                                    dialog, 1325, nullptr);
    ASSERT_NE(bar, nullptr);
    SendMessage(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBADDBITMAP standard{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
    EXPECT_EQ(SendMessage(bar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&standard)), 0);
    TBADDBITMAP own{module, 302};
    const LRESULT first = SendMessage(bar, TB_ADDBITMAP, 9, reinterpret_cast<LPARAM>(&own));
    // The standard pictures take the indices up to STD_PRINT, so the next strip starts one past
    // it. Its nine pictures run from first to first + 8.
    EXPECT_EQ(first, STD_PRINT + 1);
    TBADDBITMAP missing{module, 9999};
    EXPECT_EQ(SendMessage(bar, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&missing)), -1);

    TBBUTTON buttons[3];
    buttons[0].iBitmap = STD_FILENEW;
    buttons[0].idCommand = 1;
    buttons[0].fsState = TBSTATE_ENABLED;
    buttons[1].fsStyle = BTNS_SEP;
    // The ninth and last picture of the strip. No fsState is given, so the button starts disabled
    // until TB_ENABLEBUTTON below.
    buttons[2].iBitmap = static_cast<int>(first) + 8;
    buttons[2].idCommand = 2;
    EXPECT_EQ(SendMessage(bar, TB_ADDBUTTONS, 3, reinterpret_cast<LPARAM>(buttons)), TRUE);
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 3);
    // The separator counts as a button and takes index 1, which puts command 2 at index 2.
    EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 2, 0), 2);
    EXPECT_EQ(ToolbarButtonTip(bar, 1), u"Pointed at");
    EXPECT_EQ(ToolbarButtonTip(bar, 2), u"Copied");

    EXPECT_EQ(SendMessage(bar, TB_ISBUTTONENABLED, 1, 0), TRUE);
    EXPECT_EQ(SendMessage(bar, TB_ISBUTTONENABLED, 2, 0), FALSE);
    EXPECT_EQ(SendMessage(bar, TB_ENABLEBUTTON, 2, TRUE), TRUE);
    EXPECT_EQ(SendMessage(bar, TB_ISBUTTONENABLED, 2, 0), TRUE);
    EXPECT_EQ(SendMessage(bar, TB_ENABLEBUTTON, 77, TRUE), FALSE);

    // Each picture is a cut of its strip: the Format Script picture is not
    // the blank of a missing one.
    QWidget* w = WindowWidgetForInput(bar);
    ASSERT_NE(w, nullptr);
    int drawn = 0;
    // Tool buttons without a default action carry no command, so they are passed over.
    for (QToolButton* b : w->findChildren<QToolButton*>())
        if (b->defaultAction() && !b->defaultAction()->icon().isNull()) ++drawn;
    EXPECT_EQ(drawn, 2);

    log().clear();
    SendMessage(bar, TB_AUTOSIZE, 0, 0);
    RECT client{}, r{};
    GetClientRect(dialog, &client);
    GetClientRect(bar, &r);
    EXPECT_EQ(r.right - r.left, client.right - client.left);
    EXPECT_GT(r.bottom, 16);
    for (QToolButton* b : w->findChildren<QToolButton*>())
        if (b->defaultAction() && b->defaultAction()->isEnabled()) b->click();
    EXPECT_EQ(log(), (std::vector<std::string>{"command 1", "command 2"}));
    DestroyWindow(dialog);
    uitest::drain();
}

}  // namespace
