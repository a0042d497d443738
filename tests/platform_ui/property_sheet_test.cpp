// What property sheets add for pages that change while the sheet runs: a
// page may refuse to be left (kill-active), pages are added and removed,
// premature pages exist before they are shown, the sheet's callback sees
// its template before and its window after creation, and a sheet that grows
// keeps its frame's margins and its buttons in the corner.
#include "platform/ui/property_sheet.h"

#include "platform/ui/dialog.h"
#include "ui_test_support.h"

#include <QTimer>

#include <algorithm>

namespace {

// Each page carries a pointer to one of these in its lParam, so it must outlive the sheet. Pages
// of one test share a single `lines` vector, which turns messages to different pages into one
// ordered trace.
struct PageLog {
    std::string name;
    std::vector<std::string>* lines = nullptr;
    bool refuse_leaving = false;
};

// Records what the sheet asks of a page. WM_INITDIALOG brings the PROPSHEETPAGE, whose lParam is
// the page's log; it is kept in the window's user data because later messages don't carry it. A
// message that arrives before then finds a null log.
INT_PTR page_proc(HWND page, UINT message, WPARAM, LPARAM lparam) {
    auto* log = reinterpret_cast<PageLog*>(GetWindowLongPtr(page, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        log = reinterpret_cast<PageLog*>(reinterpret_cast<const PROPSHEETPAGE*>(lparam)->lParam);
        SetWindowLongPtr(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(log));
        log->lines->push_back("init " + log->name);
        return 1;
    }
    if (message == WM_DESTROY && log) log->lines->push_back("destroy " + log->name);
    if (message != WM_NOTIFY || !log) return 0;
    switch (reinterpret_cast<const NMHDR*>(lparam)->code) {
    case PSN_SETACTIVE: log->lines->push_back("active " + log->name); return 0;
    case PSN_KILLACTIVE:
        log->lines->push_back("leave " + log->name + (log->refuse_leaving ? " refused" : ""));
        // The return value itself is the answer to the sheet: TRUE keeps the page shown, FALSE
        // lets it go.
        return log->refuse_leaving ? TRUE : FALSE;
    case PSN_APPLY: log->lines->push_back("apply " + log->name); return PSNRET_NOERROR;
    default: return 0;
    }
}

// Builds a page whose title is its log's name, widened one char at a time, which suits plain ASCII
// names only. The log travels in lParam for page_proc to pick up.
PROPSHEETPAGE make(PageLog* log, DWORD flags, int cx = 200) {
    DialogTemplate layout;
    layout.title = std::u16string(log->name.begin(), log->name.end());
    layout.cx = cx;
    layout.cy = 100;
    PROPSHEETPAGE page;
    page.flags = flags;
    page.built = layout;
    page.proc = page_proc;
    page.lParam = reinterpret_cast<LPARAM>(log);
    return page;
}

// The callback gets no pointer of the test's own, so a test that uses it must set this before it
// runs the sheet.
std::vector<std::string>* callback_lines = nullptr;
// Adds the sizing border to the template while no window exists yet, then checks on the finished
// window that the style was taken over. The trace thus shows both the order of the two calls and
// that the edit had an effect.
int sheet_callback(HWND sheet, UINT message, LPARAM lparam) {
    if (message == PSCB_PRECREATE) {
        reinterpret_cast<DialogTemplate*>(lparam)->style |= WS_THICKFRAME;
        callback_lines->push_back(sheet ? "precreate with a window" : "precreate");
    } else if (message == PSCB_INITIALIZED) {
        callback_lines->push_back(IsWindow(sheet) && (GetWindowLongPtr(sheet, GWL_STYLE) & WS_THICKFRAME)
                                      ? "initialized, sizing border"
                                      : "initialized");
    }
    return 0;
}

TEST(PropertySheetPages, KillActiveAddRemoveAndPremature) {
    std::vector<std::string> lines;
    PageLog a{"a", &lines}, b{"b", &lines, true}, c{"c", &lines}, added{"added", &lines};
    PROPSHEETHEADER header;
    header.caption = u"Sheet";
    header.flags = PSH_NOAPPLYNOW | PSH_USECALLBACK;
    header.callback = sheet_callback;
    callback_lines = &lines;
    header.pages = {make(&a, 0), make(&b, PSP_PREMATURE), make(&c, 0)};
    int counts[3] = {};
    bool removed_current_shows_previous = false;
    // The steps wait for a zero timer so that they run inside the sheet's own loop, while
    // PropertySheet has yet to return. The locals captured by reference therefore still exist, but
    // `sheet` is a parameter of the hook and must be copied.
    Dialog_hooks().Shown = [&](HWND sheet, UINT) {
        QTimer::singleShot(0, [&, sheet] {
            EXPECT_EQ(SendMessage(sheet, PSM_SETCURSEL, 1, 0), 1);  // a may be left
            EXPECT_EQ(SendMessage(sheet, PSM_SETCURSEL, 2, 0), 0);  // b refuses
            lines.push_back("tried c");
            b.refuse_leaving = false;
            const HPROPSHEETPAGE handle = CreatePropertySheetPage(make(&added, PSP_PREMATURE));
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(SendMessage(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(handle)), 1);
            // a, b, c and the added page make 4. Removing b leaves 3, and the refused removal of
            // index 7 must leave it at 3.
            counts[0] = static_cast<int>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0));
            EXPECT_EQ(SendMessage(sheet, PSM_REMOVEPAGE, 1, 0), 1);  // b, shown
            counts[1] = static_cast<int>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0));
            // With b gone from index 1, the sheet should fall back to index 0, which is a.
            removed_current_shows_previous =
                SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0) == SendMessage(sheet, PSM_INDEXTOHWND, 0, 0);
            EXPECT_EQ(SendMessage(sheet, PSM_REMOVEPAGE, 7, 0), 0);
            counts[2] = static_cast<int>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0));
            SendMessage(sheet, WM_COMMAND, IDOK, 0);
        });
    };
    EXPECT_EQ(PropertySheet(header), 1);
    // The hook outlives the test and refers to its locals, so it must be cleared before another
    // sheet is shown.
    Dialog_hooks().Shown = nullptr;
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(counts[2], 3);
    EXPECT_TRUE(removed_current_shows_previous);
    // The last pages go with the sheet, in whatever order.
    ASSERT_GE(lines.size(), 2u);
    // The order in which the last two windows go is not fixed, so they are sorted and compared
    // apart from the rest, then cut off the trace.
    std::vector<std::string> last(lines.end() - 2, lines.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"destroy a", "destroy added"}));
    lines.resize(lines.size() - 2);
    // c appears nowhere: it is neither premature nor ever shown, so it gets no window and no
    // apply. The added page was never shown either, but being premature it has a window and is
    // applied. Removing b destroys it without a "leave b" first.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "precreate", "initialized, sizing border",
                         "init b",    // premature: made with the sheet, before the first page is shown
                         "init a", "active a", "leave a", "active b", "leave b refused", "tried c",
                         "init added",  // premature: made when added
                         "destroy b", "active a",
                         "leave a",     // OK first asks the shown page
                         "apply a", "apply added"}));
}

// Grows the sheet by 100 by 50 with its top left corner fixed. The tab area must take up the whole
// growth, and the OK button must move by the same amounts.
TEST(PropertySheetPages, AGrownSheetKeepsItsFrameMarginsAndButtonsInTheCorner) {
    std::vector<std::string> lines;
    PageLog a{"a", &lines};
    PROPSHEETHEADER header;
    header.caption = u"Sheet";
    header.pages = {make(&a, 0, 300)};
    RECT before{}, after{}, ok_before{}, ok_after{}, client_after{};
    Dialog_hooks().Shown = [&](HWND sheet, UINT) {
        QTimer::singleShot(0, [&, sheet] {
            SendMessage(sheet, PSM_GETTABRECT, 0, reinterpret_cast<LPARAM>(&before));
            GetWindowRect(GetDlgItem(sheet, IDOK), &ok_before);
            RECT r{};
            GetWindowRect(sheet, &r);
            // MoveWindow takes a width and height, not a right and bottom edge: a sheet from 40 to
            // 440 is 400 wide and becomes 500.
            MoveWindow(sheet, r.left, r.top, r.right - r.left + 100, r.bottom - r.top + 50, TRUE);
            SendMessage(sheet, PSM_GETTABRECT, 0, reinterpret_cast<LPARAM>(&after));
            GetWindowRect(GetDlgItem(sheet, IDOK), &ok_after);
            GetClientRect(sheet, &client_after);
            SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
        });
    };
    EXPECT_EQ(PropertySheet(header), 0);
    Dialog_hooks().Shown = nullptr;
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left + 100);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 50);
    // These are screen coordinates, but as the sheet's corner stays put, the difference is the
    // button's own move within the sheet.
    EXPECT_EQ(ok_after.left - ok_before.left, 100);
    EXPECT_EQ(ok_after.top - ok_before.top, 50);
}

// The callback is needed here for its sizing border, which makes the sheet resizable.
TEST(PropertySheetPages, AResizableSheetDoesNotShrinkBelowItsFirstSize) {
    std::vector<std::string> lines;
    PageLog a{"a", &lines};
    PROPSHEETHEADER header;
    header.caption = u"Sheet";
    header.flags = PSH_NOAPPLYNOW | PSH_USECALLBACK;
    header.callback = sheet_callback;
    callback_lines = &lines;
    header.pages = {make(&a, 0, 300)};
    RECT first{}, shrunk{};
    Dialog_hooks().Shown = [&](HWND sheet, UINT) {
        QTimer::singleShot(0, [&, sheet] {
            GetWindowRect(sheet, &first);
            // 100 by 60 is well under the page's 300 by 100 layout, so the request must be held at
            // the first size in both directions.
            MoveWindow(sheet, first.left, first.top, 100, 60, TRUE);
            GetWindowRect(sheet, &shrunk);
            SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
        });
    };
    // Cancel ends the sheet with 0, where OK gives 1.
    EXPECT_EQ(PropertySheet(header), 0);
    Dialog_hooks().Shown = nullptr;
    EXPECT_EQ(shrunk.right - shrunk.left, first.right - first.left);
    EXPECT_EQ(shrunk.bottom - shrunk.top, first.bottom - first.top);
}

}  // namespace
