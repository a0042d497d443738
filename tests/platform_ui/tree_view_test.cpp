// The tree view control: sorted insertion and walks, item parameters and
// images, expanded and selected states, the caret and its notifications,
// hit tests, mouse clicks that a subclass sees first, and label editing
// through a subclassable edit.
#include "platform/ui/tree_view.h"

#include "platform/ui/dialog.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/virtual_keys.h"
#include "ui_test_support.h"

#include <QMouseEvent>
#include <QTreeWidget>

namespace {

using uitest::log;

// Exercises a tree view through window messages and compares two things: the tree's shape, read
// back as an indented outline, and the notifications its parent received, read back as log lines.
// The fixture builds a dialog with one tree for each test, and parent_proc turns WM_NOTIFY into
// text in the log that the subclass procedures also write to, so one list shows who saw an event
// first. Mouse tests send Qt events to the view's viewport, while the other tests send messages to
// the tree or its edit. Tests clear the log just before the steps they check.
std::string name_of(UINT code) {
    switch (code) {
    case TVN_SELCHANGED: return "selchanged";
    case TVN_BEGINLABELEDIT: return "beginlabeledit";
    case TVN_ENDLABELEDIT: return "endlabeledit";
    case TVN_ITEMEXPANDED: return "itemexpanded";
    case NM_CLICK: return "click";
    case NM_DBLCLK: return "dblclk";
    default: return std::to_string(static_cast<int>(code));
    }
}

// Whether the parent takes an ended label edit's text.
bool g_accept_label = true;

INT_PTR parent_proc(HWND, UINT message, WPARAM, LPARAM lparam) {
    if (message != WM_NOTIFY) return FALSE;
    const auto* hdr = reinterpret_cast<const NMHDR*>(lparam);
    std::string line = "notify " + name_of(hdr->code);
    if (hdr->code == TVN_SELCHANGED) {
        const auto* nm = reinterpret_cast<const NMTREEVIEW*>(lparam);
        // The number is the new item's lParam, which is why the tests give items distinct values:
        // a click on the item with 31 logs "notify selchanged 31 mouse". A change made by the
        // program has no " mouse" at the end.
        line += " " + std::to_string(nm->itemNew.lParam) + (nm->action == TVC_BYMOUSE ? " mouse" : "");
    }
    if (hdr->code == TVN_ENDLABELEDIT) {
        const auto* info = reinterpret_cast<const NMTVDISPINFO*>(lparam);
        // A null text means the edit was cancelled. The narrowing below copies unit by unit, so
        // labels in these tests must stay plain ASCII to be readable in the log.
        std::u16string t = info->item.pszText ? std::u16string(info->item.pszText) : u"(cancelled)";
        line += " " + std::string(t.begin(), t.end());
        log().push_back(line);
        // The answer decides whether the tree keeps the new label. This branch logs its own line
        // before returning, so the push below is not reached and the notification is logged once.
        return g_accept_label;
    }
    log().push_back(line);
    return FALSE;
}

// Owns a dialog with a single tree and wraps the tree's messages in small helpers. The handles
// belong to one test: SetUp makes them and TearDown destroys the dialog, which takes the tree with
// it.
class TreeView : public ::testing::Test {
protected:
    void SetUp() override {
        log().clear();
        g_accept_label = true;
        DialogTemplate t;
        t.title = u"Tree";
        t.cx = 300;
        t.cy = 300;
        DialogItemTemplate tree;
        tree.class_name = WC_TREEVIEW;
        tree.id = 1392;
        tree.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_EDITLABELS;
        tree.x = 0;
        tree.y = 0;
        tree.cx = 280;
        tree.cy = 280;
        t.items.push_back(tree);
        dialog_ = CreateDialogIndirectParam(t, nullptr, parent_proc, 0);
        ASSERT_NE(dialog_, nullptr);
        tree_ = GetDlgItem(dialog_, 1392);
        ASSERT_NE(tree_, nullptr);
        // Messages left over from creation are delivered now and their log lines dropped, so a
        // test starts with an empty queue and an empty log.
        uitest::drain();
        log().clear();
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so the dialog may not exist.
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        uitest::drain();
    }
    // Inserts one item and returns its handle. By the tests' convention a param of 0 marks a group
    // and any other value a leaf, and the pictures follow from it: a group gets 0 and, when
    // selected, 1, while a leaf gets 2 for both.
    HTREEITEM insert(HTREEITEM parent, const char16_t* text, LPARAM param, HTREEITEM after = TVI_SORT,
                     UINT state = 0) {
        TVINSERTSTRUCT ins;
        ins.hParent = parent;
        ins.hInsertAfter = after;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
        ins.item.pszText = const_cast<char16_t*>(text);
        ins.item.lParam = param;
        ins.item.iImage = param ? 2 : 0;
        ins.item.iSelectedImage = param ? 2 : 1;
        ins.item.state = state;
        // The state doubles as its own mask: TVIS_EXPANDED sets that one bit, and the default 0
        // touches none, so the item starts collapsed and unselected.
        ins.item.stateMask = state;
        return reinterpret_cast<HTREEITEM>(SendMessage(tree_, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
    }
    // The item may be left out for walks that start from the tree itself, such as TVGN_ROOT and
    // TVGN_CARET.
    HTREEITEM next(WPARAM how, HTREEITEM item = nullptr) {
        return reinterpret_cast<HTREEITEM>(SendMessage(tree_, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
    }
    std::string text(HTREEITEM item) {
        char16_t buffer[100] = {};
        TVITEM tv;
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = 100;
        // A failed read gives "?", so a bad handle shows up in an outline instead of as an empty
        // label.
        if (!SendMessage(tree_, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv))) return "?";
        std::u16string s(buffer);
        return std::string(s.begin(), s.end());
    }
    UINT state(HTREEITEM item) {
        TVITEM tv;
        tv.mask = TVIF_STATE;
        tv.hItem = item;
        tv.stateMask = TVIS_SELECTED | TVIS_EXPANDED;
        SendMessage(tree_, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
        return tv.state;
    }
    // The whole tree in pre-order, one line per item: depth by indent.
    std::vector<std::string> outline() {
        std::vector<std::string> out;
        walk(next(TVGN_ROOT), 0, out);
        return out;
    }
    // Siblings are followed by the loop and children by recursion. An item is pushed before its
    // children, which gives the pre-order, and two spaces are added per level. A null handle ends
    // the loop, so a leaf or an empty tree adds nothing.
    void walk(HTREEITEM item, int depth, std::vector<std::string>& out) {
        for (; item; item = next(TVGN_NEXT, item)) {
            out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + text(item));
            walk(next(TVGN_CHILD, item), depth + 1, out);
        }
    }
    QTreeWidget* view() { return static_cast<QTreeWidget*>(find_window(tree_)->widget->Content()); }
    POINT centre_of(HTREEITEM item) {
        RECT r;
        // TVM_GETITEMRECT takes the item from the start of the same buffer it fills with the
        // rectangle, so the handle is copied over the RECT's first bytes. TRUE asks for the text's
        // rectangle instead of the whole row.
        std::memcpy(static_cast<void*>(&r), &item, sizeof item);
        EXPECT_TRUE(SendMessage(tree_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
        return POINT{r.left + 40, (r.top + r.bottom) / 2};
    }
    void click(HTREEITEM item, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool twice = false) {
        const POINT p = centre_of(item);
        // The point is in the tree window's client area, but a mouse event sent to the viewport
        // needs viewport coordinates, so the viewport's offset is taken off. sendEvent delivers at
        // once, and the drain then dispatches whatever was posted.
        const QPointF at(p.x - view()->viewport()->x(), p.y - view()->viewport()->y());
        QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at,
                          view()->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view()->viewport(), &press);
        uitest::drain();
    }
    HWND dialog_ = nullptr;
    HWND tree_ = nullptr;
};

TEST_F(TreeView, SortedInsertionAndWalks) {
    const HTREEITEM main = insert(TVI_ROOT, u"Main", 0, TVI_SORT, TVIS_EXPANDED);
    insert(main, u"receiving", 11);
    const HTREEITEM a = insert(main, u"Alpha", 0);
    insert(main, u"Pick", 12);
    insert(a, u"Zed", 13);
    insert(a, u"beta", 14);
    insert(TVI_ROOT, u"Archive", 0);
    insert(main, u"last", 15, TVI_LAST);
    insert(main, u"first", 16, TVI_FIRST);
    // Sorting ignores case: "beta" comes before "Zed" although it was inserted later. The items
    // placed with TVI_FIRST and TVI_LAST keep their ends, whatever their letters, because nothing
    // is sorted in after them.
    EXPECT_EQ(outline(), (std::vector<std::string>{"Archive", "Main", "  first", "  Alpha", "    beta", "    Zed",
                                                   "  Pick", "  receiving", "  last"}));
    // Two roots, five items under Main and two under Alpha make nine, collapsed ones included.
    EXPECT_EQ(SendMessage(tree_, TVM_GETCOUNT, 0, 0), 9);
    EXPECT_EQ(next(TVGN_PARENT, a), main);
    EXPECT_EQ(next(TVGN_PARENT, main), nullptr);
    EXPECT_EQ(text(next(TVGN_PREVIOUS, a)), "first");
    // Inserting items does not give the tree a caret.
    EXPECT_EQ(next(TVGN_CARET), nullptr);

    TVITEM tv;
    tv.mask = TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    tv.hItem = next(TVGN_CHILD, a);
    ASSERT_TRUE(SendMessage(tree_, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv)));
    EXPECT_EQ(tv.lParam, 14);
    EXPECT_EQ(tv.iImage, 2);
    EXPECT_EQ(tv.cChildren, 0);
    // A text longer than the buffer is cut and terminated.
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    tv.mask = TVIF_TEXT;
    tv.pszText = small;
    // The size counts the terminator, so 3 leaves room for two letters: "Main" comes back as "Ma".
    tv.cchTextMax = 3;
    tv.hItem = main;
    SendMessage(tree_, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    EXPECT_EQ(std::u16string(small), u"Ma");
    // Renaming and re-sorting.
    char16_t renamed[] = u"aardvark";
    tv.pszText = renamed;
    tv.hItem = next(TVGN_CHILD, a);
    ASSERT_TRUE(SendMessage(tree_, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv)));
    // Sorting Main's children gives up the fixed places: "first" and "last" now stand by their
    // letters between Alpha and Pick.
    SendMessage(tree_, TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(main));
    EXPECT_EQ(outline(), (std::vector<std::string>{"Archive", "Main", "  Alpha", "    aardvark", "    Zed", "  first",
                                                   "  last", "  Pick", "  receiving"}));
}

TEST_F(TreeView, StatesCaretAndDeletion) {
    const HTREEITEM main = insert(TVI_ROOT, u"Main", 0, TVI_SORT, TVIS_EXPANDED);
    const HTREEITEM g = insert(main, u"G", 0);
    const HTREEITEM s1 = insert(g, u"S1", 21);
    const HTREEITEM s2 = insert(main, u"S2", 22);
    EXPECT_EQ(state(main), TVIS_EXPANDED);
    EXPECT_EQ(state(g), 0u);
    ASSERT_TRUE(SendMessage(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(g)));
    EXPECT_EQ(state(g), TVIS_EXPANDED);
    // S1 follows G only because G was just expanded. Collapsed, the next visible item would be S2.
    EXPECT_EQ(next(TVGN_NEXTVISIBLE, g), s1);

    ASSERT_TRUE(SendMessage(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(s1)));
    EXPECT_EQ(next(TVGN_CARET), s1);
    EXPECT_EQ(state(s1) & TVIS_SELECTED, TVIS_SELECTED);
    // Other items marked selected by the program stay marked beside the caret.
    TVITEM tv;
    tv.mask = TVIF_STATE;
    tv.hItem = s2;
    tv.state = TVIS_SELECTED;
    tv.stateMask = TVIS_SELECTED;
    SendMessage(tree_, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    EXPECT_EQ(state(s2) & TVIS_SELECTED, TVIS_SELECTED);
    EXPECT_TRUE(view()->currentItem()->isSelected());
    int highlighted = 0;
    for (QTreeWidgetItemIterator it(view()); *it; ++it) highlighted += (*it)->isSelected() ? 1 : 0;
    // The caret on S1 and the mark on S2 both show in the Qt view, so marking one did not clear
    // the other.
    EXPECT_EQ(highlighted, 2);

    // Deleting the group that holds the caret removes the caret with it.
    log().clear();
    ASSERT_TRUE(SendMessage(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(g)));
    EXPECT_EQ(next(TVGN_CARET), nullptr);
    EXPECT_EQ(outline(), (std::vector<std::string>{"Main", "  S2"}));
    // With no new item to report, the lParam in the notification is 0.
    EXPECT_EQ(log(), (std::vector<std::string>{"notify selchanged 0"}));
    // A deleted handle is not followed.
    EXPECT_FALSE(SendMessage(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s1)));
    EXPECT_EQ(next(TVGN_CHILD, s1), nullptr);
    // TVI_ROOT stands for the whole tree, so this empties it.
    ASSERT_TRUE(SendMessage(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    EXPECT_EQ(SendMessage(tree_, TVM_GETCOUNT, 0, 0), 0);
}

// Records the clicks the tree gets and swallows Ctrl-clicks.
WNDPROC g_tree_base = nullptr;
// Returning 0 without calling g_tree_base keeps a Ctrl-click from the tree, so the caret cannot
// move. Other messages, Shift-clicks included, go on to the procedure that was there before.
LRESULT swallowing_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LBUTTONDOWN) {
        log().push_back(std::string("down") + ((wparam & MK_CONTROL) ? " ctrl" : "") + ((wparam & MK_SHIFT) ? " shift" : ""));
        if (wparam & MK_CONTROL) return 0;
    }
    return CallWindowProc(g_tree_base, hwnd, message, wparam, lparam);
}

TEST_F(TreeView, ClicksReachASubclassFirstThenMoveTheCaret) {
    const HTREEITEM main = insert(TVI_ROOT, u"Main", 0, TVI_SORT, TVIS_EXPANDED);
    const HTREEITEM a = insert(main, u"A", 31);
    const HTREEITEM b = insert(main, u"B", 32);
    g_tree_base = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(tree_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(swallowing_proc)));
    log().clear();
    click(a);
    EXPECT_EQ(next(TVGN_CARET), a);
    click(b, Qt::ControlModifier);
    EXPECT_EQ(next(TVGN_CARET), a);
    click(b, Qt::ShiftModifier);
    EXPECT_EQ(next(TVGN_CARET), b);
    click(b, Qt::NoModifier, true);
    // The "down" lines come before the tree's notifications, so the subclass saw the press first.
    // The Ctrl-click leaves "down ctrl" alone. The double click reports no selchanged, since the
    // caret was already on B, and no "down", since it does not arrive as WM_LBUTTONDOWN.
    EXPECT_EQ(log(), (std::vector<std::string>{"down", "notify click", "notify selchanged 31 mouse", "down ctrl",
                                               "down shift", "notify click", "notify selchanged 32 mouse",
                                               "notify dblclk"}));
    TVHITTESTINFO hit;
    hit.pt = centre_of(a);
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessage(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), a);
    EXPECT_TRUE(hit.flags & TVHT_ONITEM);
    // A point far below the three rows hits no item.
    hit.pt = POINT{5, 270};
    EXPECT_EQ(SendMessage(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0);
    EXPECT_EQ(hit.flags, TVHT_NOWHERE);
}

// A label edit subclass as a dialog would write it: it sees Escape first.
WNDPROC g_edit_base = nullptr;
// Logs a key and then passes it on. The pass matters: the procedure underneath is what ends the
// edit on Return or Escape.
LRESULT edit_subclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN) log().push_back("edit key " + std::to_string(wparam));
    return CallWindowProc(g_edit_base, hwnd, message, wparam, lparam);
}

TEST_F(TreeView, LabelEditEndsWithReturnOrEscapeThroughItsEdit) {
    const HTREEITEM g = insert(TVI_ROOT, u"Group", 0);
    const struct {
        const char* name;
        UINT key;
        bool accept;
        const char* ended;
        const char* text_after;
    } cases[] = {
        {"Return accepted", VK_RETURN, true, "notify endlabeledit Renamed", "Renamed"},
        {"Escape cancels", VK_ESCAPE, true, "notify endlabeledit (cancelled)", "Renamed"},
        {"Return refused by the parent", VK_RETURN, false, "notify endlabeledit Other", "Renamed"},
    };
    // The cases run in order on the same item, so the label accepted in the first is what the
    // later two must leave in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log().clear();
        g_accept_label = c.accept;
        const HWND edit = reinterpret_cast<HWND>(SendMessage(tree_, TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(g)));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(tree_, TVM_GETEDITCONTROL, 0, 0)), edit);
        // Each round gets a new edit, so the subclass is installed again and the procedure it
        // replaces is saved again, before any key is sent.
        g_edit_base = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_subclass)));
        SetWindowText(edit, c.accept ? u"Renamed" : u"Other");
        // The key is sent, not posted, so the edit has ended and its window is gone when this call
        // returns.
        SendMessage(edit, WM_KEYDOWN, c.key, 0);
        EXPECT_FALSE(IsWindow(edit));
        EXPECT_EQ(SendMessage(tree_, TVM_GETEDITCONTROL, 0, 0), 0);
        EXPECT_EQ(log(), (std::vector<std::string>{"notify beginlabeledit", "edit key " + std::to_string(c.key),
                                                   c.ended}));
        EXPECT_EQ(text(g), c.text_after);
    }
}

}  // namespace
