// Menus: the item model behind the handles (positions, commands found inside
// popups, delete against remove, grey and check states), menu templates with
// their refusals and random input, and a window's bar: outside the client
// area, WM_ENTERMENULOOP and WM_INITMENUPOPUP when a popup opens, WM_COMMAND
// for a chosen item, nothing for a greyed one, and Alt+letter and F10 left
// to the window. Also the status bar's parts and the report-mode list view.
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/menu_template.h"
#include "platform/ui/menus.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/window_widget_access.h"
#include "ui_test_support.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <random>

namespace {

// Turns a whole menu into one string, popups indented by two spaces a level and states in
// brackets, so a single comparison covers order, nesting, ids and states.
std::string text_of(HMENU menu) { return Utf16ToUtf8(DescribeMenu(menu)); }

// Two popups, one with a nested popup inside, plus a greyed and a checked item, so there is a
// state to read and to change. Each call builds a new menu; the model tests destroy theirs
// themselves.
HMENU sample_menu() {
    return LoadMenuFromText(
        "popup &File\n"
        "  item 10 &Open\n"
        "  separator\n"
        "  popup &Recent\n"
        "    item 20 One\n"
        "    item 21 grey Two\n"
        "  item 11 check E&xit\n"
        "popup &View\n"
        "  item 30 &Status\n");
}

TEST(MenuModel, ItemsByPositionAndByCommandInsidePopups) {
    const HMENU menu = sample_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(text_of(menu),
              "&File\n  10 &Open\n  -\n  &Recent\n    20 One\n    21 Two [grey]\n  11 E&xit [check]\n&View\n  30 &Status\n");
    // The handle is the popup inside the menu and not a copy: what is inserted through it shows in
    // the text of the whole menu below.
    const HMENU file = GetSubMenu(menu, 0);
    // By command the popups are searched; the new item goes before the one named.
    EXPECT_TRUE(InsertMenu(menu, 21, MF_BYCOMMAND, 22, u"Between"));
    // Position 0 puts the item before Open, so the positions in this popup shift by one: Open is
    // now at 1, the separator at 2 and Recent at 3.
    EXPECT_TRUE(InsertMenu(file, 0, MF_BYPOSITION | MF_GRAYED, 9, u"&New"));
    EXPECT_TRUE(AppendMenu(file, MF_SEPARATOR, 0, nullptr));
    // The state functions return the state before the change: item 21 was grey, 30 was enabled,
    // which is 0, and 11 was checked. An id that no popup holds gives -1.
    EXPECT_EQ(EnableMenuItem(menu, 21, MF_BYCOMMAND | MF_ENABLED), static_cast<int>(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(menu, 30, MF_BYCOMMAND | MF_GRAYED), 0);
    EXPECT_EQ(CheckMenuItem(menu, 11, MF_BYCOMMAND | MF_UNCHECKED), static_cast<int>(MF_CHECKED));
    EXPECT_EQ(EnableMenuItem(menu, 99, MF_BYCOMMAND), -1);
    EXPECT_EQ(text_of(menu), "&File\n  9 &New [grey]\n  10 &Open\n  -\n  &Recent\n    20 One\n    22 Between\n"
                             "    21 Two\n  11 E&xit\n  -\n&View\n  30 &Status [grey]\n");
    // The four sample entries, the inserted New and the appended separator; the nested popup
    // counts as one entry whatever it holds.
    EXPECT_EQ(GetMenuItemCount(file), 6);
    EXPECT_EQ(GetMenuItemID(file, 1), 10u);
    EXPECT_EQ(GetMenuItemID(file, 3), static_cast<UINT>(-1));  // a popup
    EXPECT_EQ(*GetMenuString(menu, 0, MF_BYPOSITION), u"&File");
    // Enabled and unchecked is state 0, so failure needs a value of its own, all bits set.
    EXPECT_EQ(GetMenuState(menu, 21, MF_BYCOMMAND), 0u);
    EXPECT_EQ(GetMenuState(menu, 77, MF_BYCOMMAND), static_cast<UINT>(-1));
    // Destroying the top menu takes its popups along, so the file handle must not be used after
    // this.
    DestroyMenu(menu);
    EXPECT_FALSE(IsMenu(menu));
    EXPECT_FALSE(IsMenu(file)) << "popups go with their menu";
}

TEST(MenuModel, RemoveKeepsAPopupAndDeleteDestroysIt) {
    const HMENU menu = sample_menu();
    const HMENU file = GetSubMenu(menu, 0);
    // Position 2 in the File popup, behind Open and the separator. The handle is kept because the
    // test follows this popup through removal, reinsertion and deletion.
    const HMENU recent = GetSubMenu(file, 2);
    ASSERT_TRUE(RemoveMenu(file, 2, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(recent));
    // Kept popups go back in, elsewhere.
    ASSERT_TRUE(InsertMenu(menu, 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"&Recent"));
    EXPECT_EQ(text_of(menu), "&File\n  10 &Open\n  -\n  11 E&xit [check]\n&Recent\n  20 One\n  21 Two [grey]\n"
                             "&View\n  30 &Status\n");
    // A popup is in one menu at a time.
    EXPECT_FALSE(InsertMenu(file, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"Again"));
    // Position 1 is now the reinserted Recent popup. Unlike RemoveMenu above, this ends the
    // popup's life, and its handle turns invalid.
    ASSERT_TRUE(DeleteMenu(menu, 1, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(recent));
    DestroyMenu(menu);
}

// Each broken text must give no result and one exact message with the line at fault, counted from
// 1; a good text leaves the message empty. The id rows stand just outside the allowed range, at 0
// and 65536, and a number followed by a letter is refused as a whole.
TEST(MenuTemplate, RefusesBrokenTemplates) {
    struct Case {
        const char* name;
        // Null for the two rows whose text is too long to write out; the loop builds it from the
        // row's name, so renaming such a row means changing the comparison there too.
        const char* text;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"comments, blank lines and CRLF", "# top\r\n\r\npopup &A\r\n  item 1 x\r\n", true, ""},
        {"indented without a popup", "item 1 a\n  item 2 b\n", false, "line 2: indented without a popup above"},
        {"odd indentation", "popup a\n   item 1 b\n", false, "line 2: indented without a popup above"},
        {"id zero", "item 0 a\n", false, "line 1: an item needs an id from 1 to 65535"},
        {"id too large", "item 65536 a\n", false, "line 1: an item needs an id from 1 to 65535"},
        {"id with letters", "item 4x a\n", false, "line 1: an item needs an id from 1 to 65535"},
        {"no text", "item 5\n", false, "line 1: an item needs a text"},
        {"separator with text", "separator x\n", false, "line 1: text after a separator"},
        {"unknown line", "popup a\n  button 3 x\n", false, "line 2: unknown line"},
        {"tab", "popup a\n\titem 1 x\n", false, "line 2: tab in a line"},
        {"text too long", nullptr, false, "line 1: text too long"},
        {"nested too deeply", nullptr, false, "line 9: popups nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A std::string must not be built from a null pointer, so the rows without a text start
        // empty.
        std::string text = c.text ? c.text : "";
        if (std::string(c.name) == "text too long") text = "item 1 " + std::string(256, 'x') + "\n";
        // The bound is inclusive, so the text has one popup more than the depth limit, each two
        // spaces further in than the last. The final line is then the first one that goes too
        // deep.
        if (std::string(c.name) == "nested too deeply")
            for (int depth = 0; depth <= MENU_TEMPLATE_MAX_DEPTH; ++depth)
                text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "popup p\n";
        std::string error;
        const auto parsed = ParseMenuTemplate(text, &error);
        EXPECT_EQ(parsed.has_value(), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

TEST(MenuTemplate, RandomBytesNeverCrash) {
    // A fixed seed gives the same 2000 texts on each run, so a failure can be repeated.
    std::mt19937 random(53);
    // Holds the letters of the keywords, digits, line breaks and spaces, so that random picks
    // sometimes come near a valid line. One character in four is a random byte instead, which also
    // brings in zeros and broken UTF-8.
    const std::string alphabet = "popup item separator grey check 0123456789 &\n  \r\t#x";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i)
            text.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()]);
        const auto parsed = ParseMenuTemplate(text);
        // A text the parser accepts must also load as a menu; most random texts end at the parser,
        // and a refusal is a good result here.
        if (parsed) {
            const HMENU menu = LoadMenuFromText(text);
            ASSERT_NE(menu, nullptr);
            EXPECT_LE(GetMenuItemCount(menu), MENU_TEMPLATE_MAX_ITEMS);
            DestroyMenu(menu);
        }
    }
}

// ---- a window with a bar

std::vector<std::string> g_messages;

// Stands in for a program's window procedure: it writes each menu message to g_messages in order
// of arrival and greys an item while a popup is opening. The cases with a name return 0 and do not
// reach DefWindowProc.
LRESULT recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_ENTERMENULOOP:
        g_messages.push_back("enter");
        return 0;
    case WM_EXITMENULOOP:
        g_messages.push_back("exit");
        return 0;
    case WM_INITMENUPOPUP: {
        // wParam is the popup's handle and lParam its position in the bar, so the first popup logs
        // "init 0".
        g_messages.push_back("init " + std::to_string(lparam));
        // Changed here, shown now.
        EnableMenuItem(reinterpret_cast<HMENU>(wparam), 10, MF_BYCOMMAND | MF_GRAYED);
        return 0;
    }
    case WM_COMMAND:
        // Only the low word is the item's id.
        g_messages.push_back("command " + std::to_string(wparam & 0xFFFF));
        return 0;
    case WM_SIZE:
        // The client width is in the low word and the height in the high word.
        g_messages.push_back("size " + std::to_string(lparam & 0xFFFF) + "x" + std::to_string((lparam >> 16) & 0xFFFF));
        return 0;
    case WM_SYSKEYDOWN:
        g_messages.push_back("syskey " + std::to_string(wparam));
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// The tests send messages through recording_proc and read them back from g_messages, which all
// windows of the class share, child windows included.
class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_class(u"MenuTestWindow", recording_proc);
        hwnd_ = CreateWindowEx(0, u"MenuTestWindow", u"Menus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300,
                               nullptr, 0, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        // Cleared after creation, since creating the window already sends messages such as
        // WM_SIZE.
        g_messages.clear();
    }
    void TearDown() override {
        // A test may end with a popup still open, as BarTitlesShowNoMnemonicButPopupItemsDo does,
        // so the menu bar is dealt with before its window is destroyed.
        OpenMenuBarPopup(hwnd_, -1);
        DestroyWindow(hwnd_);
    }
    HWND hwnd_ = nullptr;
};

TEST_F(MenuWindow, TheBarAndTheStatusBarLieOutsideTheClientArea) {
    // Created before the bar is set, so the test also shows that children already in place move
    // down when the client area does.
    const HWND child = CreateWindowEx(0, u"MenuTestWindow", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, hwnd_, 1, nullptr);
    ASSERT_TRUE(SetMenu(hwnd_, sample_menu()));
    const HWND status = CreateStatusWindow(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, u"Ready", hwnd_, 133);
    ASSERT_NE(status, nullptr);
    RECT window{}, client{}, child_rect{}, status_rect{};
    GetWindowRect(hwnd_, &window);
    GetClientRect(hwnd_, &client);
    GetWindowRect(child, &child_rect);
    GetWindowRect(status, &status_rect);
    // The bar takes height only; the width stays the full 400 the window was created with.
    EXPECT_EQ(client.right, 400);
    EXPECT_LT(client.bottom, 300);
    // The child at client (0,0) sits below the bar; the status bar ends the window.
    EXPECT_EQ(child_rect.top - window.top, window.bottom - window.top - client.bottom - (status_rect.bottom - status_rect.top));
    EXPECT_EQ(status_rect.bottom, window.bottom);
    // The client origin in screen coordinates must agree with the child at (0, 0), so mapping
    // points and placing children use the same offset.
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    EXPECT_EQ(origin.y, child_rect.top);
    // The procedure heard of the smaller client area.
    EXPECT_EQ(g_messages.back(), "size 400x" + std::to_string(client.bottom));
    // No bar: the client area grows back (less the status bar).
    SetMenu(hwnd_, nullptr);
    RECT without{};
    GetClientRect(hwnd_, &without);
    // Only the status bar is subtracted now. With one of 20 pixels, for example, the client area
    // is 280 high again, whatever height the bar had.
    EXPECT_EQ(without.bottom, 300 - (status_rect.bottom - status_rect.top));
}

TEST_F(MenuWindow, OpeningAPopupAndChoosingAnItem) {
    const HMENU menu = sample_menu();
    ASSERT_TRUE(SetMenu(hwnd_, menu));
    // Setting the menu changes the client area and logs a size, which would spoil the exact list
    // below.
    g_messages.clear();
    ASSERT_TRUE(OpenMenuBarPopup(hwnd_, 0));
    uitest::drain();
    EXPECT_EQ(g_messages, (std::vector<std::string>{"enter", "init 0"}));
    // Greyed by the procedure as the popup opened: it cannot be chosen.
    EXPECT_FALSE(TriggerMenuCommand(hwnd_, 10));
    // Accepts the choice without having delivered it: the command arrives through the message
    // loop, so the test pumps until all four entries are there. A checked item can be chosen like
    // any other.
    EXPECT_TRUE(TriggerMenuCommand(hwnd_, 11));
    ASSERT_TRUE(uitest::pump_until([] { return g_messages.size() >= 4; }));
    // The loop ends before the chosen command arrives.
    EXPECT_EQ(g_messages, (std::vector<std::string>{"enter", "init 0", "exit", "command 11"}));
}

TEST_F(MenuWindow, AltLetterAndF10StayWithTheWindow) {
    ASSERT_TRUE(SetMenu(hwnd_, sample_menu()));
    QWidget* widget = QApplication::topLevelWidgets().isEmpty() ? nullptr : nullptr;
    // The top-level widget is found by the title that SetUp gave the window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Menus") widget = w;
    ASSERT_NE(widget, nullptr);
    // Alt+F would match the File title of the bar and F10 is the usual key for entering a menu
    // bar, so these are the keys Qt might take for itself.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F, Qt::AltModifier}, std::pair{Qt::Key_F10, Qt::NoModifier}}) {
        // Qt sends this event before it looks for a shortcut; accepting it says that the widget
        // wants the key as an ordinary key press.
        QKeyEvent override_event(QEvent::ShortcutOverride, key, modifiers);
        // Key events start out accepted, so without this the check below would pass even if nobody
        // had handled the event.
        override_event.ignore();
        QApplication::sendEvent(widget, &override_event);
        EXPECT_TRUE(override_event.isAccepted()) << key;
    }
}

// The window keeps every Alt+letter, so the bar's titles show no underlined
// letter; the menu model keeps its text, and the items of an open popup
// keep theirs (there the letter alone chooses).
TEST_F(MenuWindow, BarTitlesShowNoMnemonicButPopupItemsDo) {
    // A doubled ampersand stands for a literal one, so the second title tests both: the mark
    // before Quit has to go, while the pair must stay doubled because Qt reads action texts by the
    // same rule.
    const HMENU menu = LoadMenuFromText("popup &File\n  item 10 &Open\npopup Save && &Quit\n  item 20 &Now\n");
    ASSERT_TRUE(SetMenu(hwnd_, menu));
    QMenuBar* bar = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Menus") bar = w->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList titles;
    for (QAction* action : bar->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"File", "Save && Quit"}));
    EXPECT_EQ(GetMenuString(menu, 0, MF_BYPOSITION), std::optional<std::u16string>(u"&File"));
    ASSERT_TRUE(OpenMenuBarPopup(hwnd_, 0));
    uitest::drain();
    ASSERT_NE(bar->actions()[0]->menu(), nullptr);
    // Read after the popup has opened and the queue is drained, when its QMenu holds the items
    // that are shown.
    EXPECT_EQ(bar->actions()[0]->menu()->actions().at(0)->text(), "&Open");
}

TEST_F(MenuWindow, StatusBarPartsAndTexts) {
    const HWND status = CreateStatusWindow(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, u"Ready", hwnd_, 133);
    ASSERT_NE(status, nullptr);
    // The id given at creation finds the bar like any other child control.
    EXPECT_EQ(GetDlgItem(hwnd_, 133), status);
    EXPECT_EQ(CreateStatusWindow(WS_CHILD, u"x", hwnd_, 134), nullptr) << "one status bar a window";
    char16_t buffer[64] = {};
    // The result is the length without the terminator: 5 for "Ready". The text given at creation
    // is part 0.
    EXPECT_EQ(SendMessage(status, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 5);
    EXPECT_EQ(std::u16string(buffer), u"Ready");
    // Right edges and not widths, counted from the left end of the bar; -1 lets the last part run
    // to the end.
    const int edges[] = {100, 200, -1};
    EXPECT_TRUE(SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
    EXPECT_TRUE(SendMessage(status, SB_SETTEXT, 1, reinterpret_cast<LPARAM>(u"Session 1: h1")));
    // Three parts have the indexes 0 to 2, so part 3 is refused.
    EXPECT_FALSE(SendMessage(status, SB_SETTEXT, 3, reinterpret_cast<LPARAM>(u"none")));
    EXPECT_EQ(SendMessage(status, SB_GETTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 13);
    EXPECT_EQ(std::u16string(buffer), u"Session 1: h1");
    int read[3] = {};
    // Returns the number of parts and writes up to the given number of edges, in the form they
    // were set.
    EXPECT_EQ(SendMessage(status, SB_GETPARTS, 3, reinterpret_cast<LPARAM>(read)), 3);
    EXPECT_EQ(read[1], 200);
    // A status bar without parts is refused.
    EXPECT_FALSE(SendMessage(status, SB_SETPARTS, 0, reinterpret_cast<LPARAM>(edges)));
}

// The main window sets the parts at every layout: the same count at new
// edges keeps the labels and their texts and gives them the new widths; a
// fixed part may become the stretching one and back.
TEST_F(MenuWindow, StatusBarPartsMovedInPlace) {
    const HWND status = CreateStatusWindow(WS_CHILD | WS_VISIBLE, u"Ready", hwnd_, 133);
    ASSERT_NE(status, nullptr);
    QWidget* widget = WindowWidgetForInput(status);
    ASSERT_NE(widget, nullptr);
    // Asks the widget anew at each call, because a change in the number of parts replaces the
    // labels.
    const auto labels = [&] { return widget->findChildren<QLabel*>(); };
    // A width is the distance from the edge before it: the first part gets 100, the second 250 -
    // 100 = 150, and the third the rest.
    const int first[] = {100, 250, -1};
    ASSERT_TRUE(SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(first)));
    ASSERT_TRUE(SendMessage(status, SB_SETTEXT, 1, reinterpret_cast<LPARAM>(u"Session 1")));
    const QList<QLabel*> before = labels();
    ASSERT_EQ(before.size(), 3);
    EXPECT_EQ(before[0]->minimumWidth(), 100);
    EXPECT_EQ(before[1]->maximumWidth(), 150);

    // An edge of -1 counts as 0 for the part after it, so the second part is 180 wide and the
    // third 300 - 180 = 120.
    const int second[] = {-1, 180, 300};
    ASSERT_TRUE(SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(second)));
    const QList<QLabel*> after = labels();
    EXPECT_EQ(after, before) << "the same labels";
    // A stretching part needs both limits released; the minimum and maximum of 100 from its time
    // as a fixed part would otherwise still hold it.
    EXPECT_EQ(after[0]->minimumWidth(), 0);
    EXPECT_EQ(after[0]->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(after[1]->minimumWidth(), 180);
    EXPECT_EQ(after[1]->maximumWidth(), 180);
    EXPECT_EQ(after[2]->minimumWidth(), 120);
    EXPECT_EQ(after[1]->text(), QStringLiteral("Session 1"));
    char16_t buffer[64] = {};
    EXPECT_EQ(SendMessage(status, SB_GETTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 9);
    int read[3] = {};
    EXPECT_EQ(SendMessage(status, SB_GETPARTS, 3, reinterpret_cast<LPARAM>(read)), 3);
    EXPECT_EQ(read[2], 300);

    // A part more: the bar is made again, the texts of the parts kept.
    const int third[] = {100, 200, 300, -1};
    ASSERT_TRUE(SendMessage(status, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(third)));
    // The label pointers taken earlier are not used from here on, since the old labels may be
    // gone.
    ASSERT_EQ(labels().size(), 4);
    EXPECT_EQ(labels()[1]->text(), QStringLiteral("Session 1"));
    EXPECT_EQ(labels()[3]->maximumWidth(), QWIDGETSIZE_MAX);
}

// ---- the report-mode list view

std::vector<std::string> g_changes;

// Logs selection changes of the list and nothing else. Each WM_NOTIFY starts with the same header,
// so its code can be read before it is known whether the rest is an NMLISTVIEW.
INT_PTR report_dialog_proc(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_NOTIFY) {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lparam);
        if (nm->hdr.code == LVN_ITEMCHANGED)
            g_changes.push_back("changed " + std::to_string(nm->iItem) +
                                ((nm->uNewState & LVIS_SELECTED) ? " selected" : ""));
        return TRUE;
    }
    (void)dialog;
    return FALSE;
}

TEST(ReportView, ColumnsRowsAndSelectionNotices) {
    DialogTemplate t;
    t.title = u"Report";
    t.cx = 300;
    t.cy = 200;
    DialogItemTemplate list;
    list.class_name = WC_LISTVIEW;
    list.id = 1030;
    list.style = WS_CHILD | WS_VISIBLE | LVS_REPORT;
    list.cx = 280;
    list.cy = 180;
    t.items.push_back(list);
    const HWND dialog = CreateDialogIndirectParam(t, nullptr, report_dialog_proc, 0);
    ASSERT_NE(dialog, nullptr);
    const HWND view = GetDlgItem(dialog, 1030);
    for (int i = 0; i < 3; ++i) {
        const char16_t* titles[] = {u"Name", u"Session", u"Script"};
        LVCOLUMN column;
        // The mask names the fields that are filled in; the message returns the index of the new
        // column.
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = LVCFMT_CENTER;
        column.cx = 80;
        column.pszText = titles[i];
        EXPECT_EQ(SendMessage(view, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)), i);
    }
    // Starts the record just before the rows are filled, to show that inserting rows and setting
    // their texts sends no change notice.
    g_changes.clear();
    for (int row = 0; row < 2; ++row) {
        const std::u16string name = row == 0 ? u"Logon" : u"Print";
        LVITEM item;
        item.mask = LVIF_TEXT;
        item.iItem = row;
        // Points into a local string that has to live until both messages for this row have
        // returned.
        item.pszText = const_cast<char16_t*>(name.c_str());
        ASSERT_EQ(SendMessage(view, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)), row);
        LVITEM sub;
        // Column 2 is "Script"; the item's own text is column 0, and column 1 is left empty.
        sub.iSubItem = 2;
        sub.pszText = const_cast<char16_t*>(row == 0 ? u"3" : u"7");
        EXPECT_TRUE(SendMessage(view, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub)));
    }
    EXPECT_TRUE(g_changes.empty()) << "filling the rows notifies nothing";
    EXPECT_EQ(SendMessage(view, LVM_GETITEMCOUNT, 0, 0), 2);
    char16_t buffer[32] = {};
    LVITEM get;
    get.iSubItem = 2;
    get.pszText = buffer;
    // The room in the buffer in characters; wParam of the message chooses the row and iSubItem the
    // column.
    get.cchTextMax = 32;
    SendMessage(view, LVM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(std::u16string(buffer), u"7");
    LVITEM select;
    // Only the state bits named in the mask are changed, the others stay as they are.
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(view, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    // Taking the last entry of an empty vector is undefined, so an empty record has to stop the
    // test here.
    ASSERT_FALSE(g_changes.empty());
    EXPECT_EQ(g_changes.back(), "changed 1 selected");
    // Starting from -1 makes the search include the first row; it then finds the selected row 1.
    EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    DestroyWindow(dialog);
}

// ---- the save-file dialog answered headless

TEST(SaveFileDialog, HookAnswersWithTheDefaultExtensionAndLimits) {
    std::vector<FileDialogRequest> seen;
    struct Case {
        const char* name;
        std::optional<std::u16string> answer;
        // The size of the caller's buffer in characters. In the row with 10, "/tmp/capture" and
        // its extension come to 18 characters and a terminator, so the call must fail.
        DWORD room;
        bool ok;
        std::u16string path;
    };
    const Case cases[] = {
        {"extension added", u"/tmp/capture", 260, true, u"/tmp/capture.qvksc"},
        {"own extension kept", u"/tmp/capture.log", 260, true, u"/tmp/capture.log"},
        {"cancelled", u"", 260, false, u""},
        {"no room for the path", u"/tmp/capture", 10, false, u""},
        {"folder missing", u"/no/such/folder/capture", 260, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        // The function holds references to the row and to the list of requests, so it must be
        // reset before they go out of scope.
        File_dialog_hooks().Answer = [&](const FileDialogRequest& r) {
            seen.push_back(r);
            return c.answer;
        };
        std::vector<char16_t> file(c.room, 0);
        const std::u16string initial = u"Screen";
        // At most one character less than the room is copied, which leaves the buffer's last zero
        // as the terminator.
        std::copy(initial.begin(), initial.begin() + std::min<std::size_t>(initial.size(), c.room - 1), file.begin());
        // Pairs of name and pattern, each ended by a zero. The list ends with an empty string, for
        // which the literal's own final zero is needed on top of the written one.
        static const char16_t FILTER[] = u"Capture Files (*.qvksc)\0*.qvksc\0All Files (*.*)\0*.*\0";
        OPENFILENAME ofn;
        ofn.lpstrFilter = FILTER;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = c.room;
        ofn.lpstrTitle = u"Capture";
        ofn.lpstrDefExt = u"qvksc";
        ofn.Flags = OFN_PATHMUSTEXIST;
        EXPECT_EQ(GetSaveFileName(&ofn) != 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(std::u16string(file.data()), c.path);
        }
        // The hook is asked exactly once in each row, the refused ones included.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, u"Capture");
        ASSERT_EQ(seen[0].filters.size(), 2u);
        EXPECT_EQ(seen[0].filters[1].second, u"*.*");
    }
    File_dialog_hooks().Answer = nullptr;
}

TEST(OpenFileDialog, FileMustExistAndTheRequestSaysOpen) {
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
    // characters.
    char folder_template[] = "/tmp/kelvara-open-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string existing = folder + "/settings.qvkna";
    // Creates an empty file; existence is all the flag asks for.
    std::fclose(std::fopen(existing.c_str(), "wb"));
    struct Case {
        const char* name;
        std::u16string answer;
        DWORD flags;
        bool ok;
    };
    const Case cases[] = {
        {"existing file", Utf8ToUtf16(existing), OFN_FILEMUSTEXIST, true},
        {"missing file refused", Utf8ToUtf16(folder + "/missing.qvkna"), OFN_FILEMUSTEXIST, false},
        {"a folder is no file", Utf8ToUtf16(folder + "/."), OFN_FILEMUSTEXIST, false},
        {"missing file allowed without the flag", Utf8ToUtf16(folder + "/missing.qvkna"), 0, true},
        {"cancelled", u"", OFN_FILEMUSTEXIST, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts false in each row, so that true can only come from this row's request.
        bool open = false;
        File_dialog_hooks().Answer = [&](const FileDialogRequest& r) -> std::optional<std::u16string> {
            open = r.open;
            return c.answer;
        };
        // Filled with zeros, which means no suggested file name.
        std::vector<char16_t> file(512, 0);
        OPENFILENAME ofn;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = 512;
        ofn.lpstrDefExt = u"qvkna";
        ofn.Flags = c.flags;
        EXPECT_EQ(GetOpenFileName(&ofn) != 0, c.ok);
        EXPECT_TRUE(open);
        if (c.ok) {
            // The name already has the default extension, so the answer must come back without a
            // second one.
            EXPECT_EQ(std::u16string(file.data()), c.answer);
        }
    }
    File_dialog_hooks().Answer = nullptr;
    // The folder can only be removed once it is empty.
    std::remove(existing.c_str());
    ::rmdir(folder.c_str());
}

TEST(OpenFileDialog, SeveralFilesComeAsTheFolderAndTheirNames) {
    char folder_template[] = "/tmp/kelvara-open-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    for (const char* name : {"/a.qvs", "/b.qvs"}) std::fclose(std::fopen((folder + name).c_str(), "wb"));
    const std::u16string a = Utf8ToUtf16(folder + "/a.qvs");
    const std::u16string b = Utf8ToUtf16(folder + "/b.qvs");
    // Built from a count and a character, because a literal holding just a zero would convert to
    // an empty string and the two paths would run together.
    const std::u16string sep(1, u'\0');
    struct Case {
        const char* name;
        std::u16string answer;
        std::size_t room;
        bool ok;
        std::vector<std::u16string> paths;
    };
    // For two files the buffer holds the folder, then each bare name, all ended by zeros, with one
    // more zero at the end. Only one folder fits this form, so paths from two folders are refused.
    // The two names take the folder's length plus 14 characters, more than the 8 extra of the last
    // row.
    const Case cases[] = {
        {"one file: its full path", a, 512, true, {a}},
        {"two files: folder and names", a + sep + b, 512, true, {a, b}},
        {"a missing file refuses the answer", a + sep + Utf8ToUtf16(folder + "/c.qvs"), 512, false, {}},
        {"two folders are refused", a + sep + u"/tmp/x.qvs", 512, false, {}},
        {"too little room", a + sep + b, static_cast<std::size_t>(folder.size()) + 8, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File_dialog_hooks().Answer = [&](const FileDialogRequest&) -> std::optional<std::u16string> { return c.answer; };
        std::vector<char16_t> file(c.room, 0);
        OPENFILENAME ofn;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(c.room);
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_EXPLORER;
        ASSERT_EQ(GetOpenFileName(&ofn) != 0, c.ok);
        if (c.ok) {
            // OpenFileNames is the way back: it joins the folder with each name again, and a
            // single file, stored as its full path, comes out as a list of one.
            EXPECT_EQ(OpenFileNames(file.data(), file.size()), c.paths);
        }
    }
    // The hook outlives the test, while the row it refers to does not.
    File_dialog_hooks().Answer = nullptr;
    for (const char* name : {"/a.qvs", "/b.qvs"}) std::remove((folder + name).c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
