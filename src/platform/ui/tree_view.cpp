// The tree view control over a QTreeWidget. Item state (program value,
// images, TVIS_SELECTED, expanded) lives in the Qt items' data; the caret
// is the widget's current item. Every mouse press is turned into a message
// to the window procedure first (see tree_view.h), and the widget's own
// selection is only ever set from the item states, so what the program
// reads is what the user sees.

#include "platform/ui/tree_view.h"

#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_messages.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Turns tree view messages into operations on a QTreeWidget and the widget's signals into
// notifications for the parent window. tree_proc creates the widget and its record, and hands
// later messages to tree_message, which calls one helper per larger message. Handles are plain
// item pointers, so helpers check them with owns before following them. Code that changes the
// widget on a message's behalf raises the record's quiet count, which silences the signal
// handlers, and then calls refresh_selection if states may have changed. Notifications run the
// parent's code at once, and that code may delete items or the whole tree.
constexpr int ROLE_PARAM = Qt::UserRole;
constexpr int ROLE_IMAGE = Qt::UserRole + 1;
constexpr int ROLE_SELECTED_IMAGE = Qt::UserRole + 2;
constexpr int ROLE_STATE = Qt::UserRole + 3;

// What the class keeps per window beside the widget.
struct TreeData {
    QTreeWidget* view = nullptr;
    HIMAGELIST images = nullptr;
    HWND edit = nullptr;              // the label edit while one runs
    // Set and cleared together with edit. The item may be deleted meanwhile, so it is checked with
    // owns before use.
    QTreeWidgetItem* editing = nullptr;
    // A count rather than a flag, so that a change made inside another does not end the outer
    // one's silence.
    int quiet = 0;                    // > 0 while a message changes the widget
};

// An unordered_map keeps references to its records valid when it grows, so the TreeData& passed
// around here survives the creation of other trees. It ends when WM_DESTROY erases the record.
std::unordered_map<HWND, TreeData>& trees() {
    static std::unordered_map<HWND, TreeData> map;
    return map;
}

// Null before WM_CREATE has made the record and after WM_DESTROY. Code that has just sent a
// notification calls this again to learn whether the tree is still there.
TreeData* tree_of(HWND hwnd) {
    auto it = trees().find(hwnd);
    return it == trees().end() ? nullptr : &it->second;
}

QString qstring(const char16_t* s) { return s ? QString::fromUtf16(s, static_cast<qsizetype>(WideLength(s))) : QString(); }
std::u16string u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

QTreeWidgetItem* item_of(HTREEITEM h) { return reinterpret_cast<QTreeWidgetItem*>(h); }
HTREEITEM handle_of(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }

// Whether `item` is an item of this tree (handles of deleted items must not
// be followed).
bool owns(QTreeWidget* view, QTreeWidgetItem* item) {
    if (!item || !view) return false;
    for (QTreeWidgetItemIterator it(view); *it; ++it)
        if (*it == item) return true;
    return false;
}

UINT stored_state(QTreeWidgetItem* item) { return item->data(0, ROLE_STATE).toUInt(); }

// Puts the state together from two sources: the stored bits, and the widget for expansion and the
// caret. The caret reports TVIS_SELECTED even if a program has cleared the stored bit, and a
// stored TVIS_EXPANDED would be ignored.
UINT item_state(QTreeWidget* view, QTreeWidgetItem* item) {
    UINT s = stored_state(item) & ~TVIS_EXPANDED;
    if (view->currentItem() == item) s |= TVIS_SELECTED;
    if (item->isExpanded()) s |= TVIS_EXPANDED;
    return s;
}

// Shows the selected picture or the normal one according to the item's state, so it has to run
// again whenever that state or the image list changes. No list, or an index outside it, clears the
// icon.
void refresh_icon(TreeData& d, QTreeWidgetItem* item) {
    std::vector<QImage> images;
    QSize size;
    if (!d.images || !image_list_images(d.images, &images, &size)) {
        item->setIcon(0, QIcon());
        return;
    }
    const bool selected = (item_state(d.view, item) & TVIS_SELECTED) != 0;
    const int index = item->data(0, selected ? ROLE_SELECTED_IMAGE : ROLE_IMAGE).toInt();
    if (index >= 0 && index < static_cast<int>(images.size()))
        item->setIcon(0, QIcon(QPixmap::fromImage(images[index])));
    else
        item->setIcon(0, QIcon());
}

// The widget's highlight follows the item states.
void refresh_selection(TreeData& d) {
    ++d.quiet;
    for (QTreeWidgetItemIterator it(d.view); *it; ++it) {
        const bool selected = (item_state(d.view, *it) & TVIS_SELECTED) != 0;
        // Items already right are left alone, which spares the widget needless selection changes.
        if ((*it)->isSelected() != selected) (*it)->setSelected(selected);
        refresh_icon(d, *it);
    }
    --d.quiet;
}

// Fills only the fields the mask asks for, except hItem, which is always set. The text goes into
// the caller's buffer, and a null buffer or a size of 0 or less skips it.
void fill_tvitem(TreeData& d, QTreeWidgetItem* item, TVITEM* tv) {
    if (tv->mask & TVIF_TEXT && tv->pszText && tv->cchTextMax > 0) {
        const std::u16string text = u16(item->text(0));
        // cchTextMax counts the closing zero: "Hello" with a size of 4 gives min(5, 3) = 3, so the
        // caller gets "Hel" and the zero.
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(tv->cchTextMax - 1));
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), tv->pszText);
        tv->pszText[n] = 0;
    }
    if (tv->mask & TVIF_IMAGE) tv->iImage = item->data(0, ROLE_IMAGE).toInt();
    if (tv->mask & TVIF_SELECTEDIMAGE) tv->iSelectedImage = item->data(0, ROLE_SELECTED_IMAGE).toInt();
    if (tv->mask & TVIF_PARAM) tv->lParam = static_cast<LPARAM>(item->data(0, ROLE_PARAM).toLongLong());
    // Bits outside stateMask come back as 0, whatever the item's state.
    if (tv->mask & TVIF_STATE) tv->state = item_state(d.view, item) & tv->stateMask;
    if (tv->mask & TVIF_CHILDREN) tv->cChildren = item->childCount() > 0 ? 1 : 0;
    tv->hItem = handle_of(item);
}

// Writes the masked fields and then refreshes the whole tree, because a new state or picture index
// may change the highlight or the icon.
void apply_tvitem(TreeData& d, QTreeWidgetItem* item, const TVITEM& tv) {
    ++d.quiet;
    if (tv.mask & TVIF_TEXT) item->setText(0, qstring(tv.pszText));
    if (tv.mask & TVIF_IMAGE) item->setData(0, ROLE_IMAGE, tv.iImage);
    if (tv.mask & TVIF_SELECTEDIMAGE) item->setData(0, ROLE_SELECTED_IMAGE, tv.iSelectedImage);
    if (tv.mask & TVIF_PARAM) item->setData(0, ROLE_PARAM, static_cast<qlonglong>(tv.lParam));
    if (tv.mask & TVIF_STATE) {
        const UINT mask = tv.stateMask;
        // Bits outside the mask keep their stored value: with a mask of only TVIS_EXPANDED, an
        // item marked selected stays so. Just TVIS_SELECTED is stored, as expansion belongs to the
        // widget and is set on the next line.
        const UINT s = (stored_state(item) & ~mask) | (tv.state & mask);
        item->setData(0, ROLE_STATE, s & TVIS_SELECTED);
        if (mask & TVIS_EXPANDED) item->setExpanded((tv.state & TVIS_EXPANDED) != 0);
    }
    --d.quiet;
    refresh_selection(d);
}

// Fills the common header only; send_notify delivers it. The id is read from the window each time,
// so a changed GWLP_ID is followed.
void notify(HWND hwnd, NMHDR* hdr, UINT code) {
    hdr->hwndFrom = hwnd;
    hdr->idFrom = static_cast<UINT_PTR>(GetWindowLongPtr(hwnd, GWLP_ID));
    hdr->code = code;
}

// Returns the parent's answer, or 0 without a parent. For a label edit that 0 lets the edit begin,
// but does not accept the new text at its end.
LRESULT send_notify(HWND hwnd, NMHDR* hdr) {
    const HWND parent = GetParent(hwnd);
    if (!parent) return 0;
    return SendMessage(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

void notify_simple(HWND hwnd, UINT code) {
    NMHDR hdr;
    notify(hwnd, &hdr, code);
    send_notify(hwnd, &hdr);
}

// TVN_SELCHANGED always carries both items (a deleted old item as none).
void notify_selection(HWND hwnd, TreeData& d, QTreeWidgetItem* old, QTreeWidgetItem* now, UINT action) {
    NMTREEVIEW nm;
    notify(hwnd, &nm.hdr, TVN_SELCHANGED);
    nm.action = action;
    if (old && owns(d.view, old)) {
        nm.itemOld.mask = TVIF_PARAM | TVIF_STATE | TVIF_HANDLE;
        nm.itemOld.stateMask = TVIS_SELECTED | TVIS_EXPANDED;
        fill_tvitem(d, old, &nm.itemOld);
    }
    if (now && owns(d.view, now)) {
        nm.itemNew.mask = TVIF_PARAM | TVIF_STATE | TVIF_HANDLE;
        nm.itemNew.stateMask = TVIS_SELECTED | TVIS_EXPANDED;
        fill_tvitem(d, now, &nm.itemNew);
    }
    send_notify(hwnd, &nm.hdr);
}

// Makes `item` (null: none) the caret; the old caret loses its mark as the
// new one gains it, and the parent hears of a change.
void select_caret(HWND hwnd, TreeData& d, QTreeWidgetItem* item, UINT action) {
    QTreeWidgetItem* old = d.view->currentItem();
    // Choosing the present caret again does nothing and sends no notification.
    if (old == item) return;
    ++d.quiet;
    // The stored mark moves along with the caret; left on the old item, it would keep that item
    // highlighted after the next refresh.
    if (old) old->setData(0, ROLE_STATE, stored_state(old) & ~TVIS_SELECTED);
    if (item) {
        item->setData(0, ROLE_STATE, stored_state(item) | TVIS_SELECTED);
        // The ancestors are opened so that the item can be scrolled to. As quiet is raised, the
        // parent gets no TVN_ITEMEXPANDED for them.
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
        // NoUpdate moves the current item without touching the selection, which refresh_selection
        // then sets from the item states.
        d.view->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        d.view->scrollToItem(item);
    } else {
        d.view->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    }
    --d.quiet;
    refresh_selection(d);
    // Sent last, when states and highlight already agree, so a parent that queries the tree from
    // its handler sees the finished change. d is not used after it.
    notify_selection(hwnd, d, old, item, action);
}

// Shared by TVI_SORT insertion and sort_children, so that both order texts in the same way,
// ignoring case.
int compare_texts(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

// Adds an item and returns it, or null when the given parent is not in this tree. The position is
// worked out first, then the item is inserted with zeroed data, and apply_tvitem fills in the
// masked fields.
QTreeWidgetItem* insert_item(TreeData& d, const TVINSERTSTRUCT& ins) {
    QTreeWidgetItem* parent = nullptr;
    if (ins.hParent && ins.hParent != TVI_ROOT) {
        parent = item_of(ins.hParent);
        if (!owns(d.view, parent)) return nullptr;
    }
    const auto count = [&] { return parent ? parent->childCount() : d.view->topLevelItemCount(); };
    const auto child = [&](int i) { return parent ? parent->child(i) : d.view->topLevelItem(i); };
    const QString text = (ins.item.mask & TVIF_TEXT) ? qstring(ins.item.pszText) : QString();
    // The end is the default place. It also serves when hInsertAfter names something that is not a
    // child of this parent.
    int at = count();
    if (ins.hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (ins.hInsertAfter == TVI_SORT) {
        // Passes over every text not greater than the new one. Between "a" and "c", "b" passes "a"
        // and stops at "c", so it goes in at 1; an equal text puts the new item after the old.
        // This relies on the siblings being sorted already.
        at = 0;
        while (at < count() && compare_texts(child(at)->text(0), text) <= 0) ++at;
    } else if (ins.hInsertAfter && ins.hInsertAfter != TVI_LAST) {
        QTreeWidgetItem* after = item_of(ins.hInsertAfter);
        // The handle is only compared with the children, never followed, so an unknown one does no
        // harm.
        for (int i = 0; i < count(); ++i)
            if (child(i) == after) at = i + 1;
    }
    auto* item = new QTreeWidgetItem;
    item->setData(0, ROLE_STATE, 0u);
    item->setData(0, ROLE_IMAGE, 0);
    item->setData(0, ROLE_SELECTED_IMAGE, 0);
    item->setData(0, ROLE_PARAM, 0ll);
    ++d.quiet;
    if (parent)
        parent->insertChild(at, item);
    else
        d.view->insertTopLevelItem(at, item);
    --d.quiet;
    TVITEM tv = ins.item;
    // The text is set directly below, so its bit is taken out to keep apply_tvitem from setting it
    // a second time.
    tv.mask &= ~TVIF_TEXT;
    item->setText(0, text);
    apply_tvitem(d, item, tv);
    return item;
}

// Closes the edit window and offers its text to the parent, which decides by its answer whether
// the item takes it. Does nothing when no edit runs.
void end_label_edit(HWND hwnd, TreeData& d, bool cancel) {
    if (!d.edit) return;
    const HWND edit = d.edit;
    QTreeWidgetItem* item = d.editing;
    // Both fields are cleared before the window is destroyed, so a call that comes back here
    // during DestroyWindow finds no edit and returns.
    d.edit = nullptr;
    d.editing = nullptr;
    // The text has to be read while the edit window still exists.
    std::u16string text = GetWindowText(edit);
    const int length = static_cast<int>(text.size());
    DestroyWindow(edit);
    if (!item || !owns(d.view, item)) return;
    NMTVDISPINFO info;
    notify(hwnd, &info.hdr, TVN_ENDLABELEDIT);
    info.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_HANDLE;
    info.item.hItem = handle_of(item);
    info.item.lParam = static_cast<LPARAM>(item->data(0, ROLE_PARAM).toLongLong());
    // A null text tells the parent that the edit was cancelled; the answer is then ignored and the
    // label stays as it was.
    info.item.pszText = cancel ? nullptr : text.data();
    info.item.cchTextMax = cancel ? 0 : length + 1;
    // The order of the tests matters: the parent may have destroyed the tree during the
    // notification, so the record is looked up before d is used, and then the item is checked.
    if (send_notify(hwnd, &info.hdr) && !cancel && tree_of(hwnd) && owns(d.view, item)) item->setText(0, qstring(text.c_str()));
}

// The label editor's own keys: Return keeps the text, Escape drops it. A
// subclass of the edit sees them first.
LRESULT label_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Read before WM_DESTROY removes the property below, so the edit's own procedure still
    // receives that message. Without the property, messages go to DefWindowProc.
    const WNDPROC base = reinterpret_cast<WNDPROC>(GetProp(hwnd, u"TreeLabelEditBase"));
    if (message == WM_KEYDOWN && (wparam == VK_RETURN || wparam == VK_ESCAPE)) {
        const HWND tree = GetParent(hwnd);
        // TRUE cancels. The tree destroys this window during the call, so nothing here may touch
        // it afterwards.
        SendMessage(tree, TVM_ENDEDITLABELNOW, wparam == VK_ESCAPE ? TRUE : FALSE, 0);
        return 0;
    }
    if (message == WM_DESTROY) RemoveProp(hwnd, u"TreeLabelEditBase");
    return base ? CallWindowProc(base, hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

// Asks the parent for leave, then lays a child edit window over the item's label. Returns null
// when the item is not in this tree, the parent refuses or the window cannot be created.
HWND begin_label_edit(HWND hwnd, TreeData& d, QTreeWidgetItem* item) {
    if (!owns(d.view, item)) return nullptr;
    // One edit at a time: a running one is finished first, with its text offered to the parent.
    end_label_edit(hwnd, d, false);
    NMTVDISPINFO info;
    notify(hwnd, &info.hdr, TVN_BEGINLABELEDIT);
    info.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_HANDLE;
    info.item.hItem = handle_of(item);
    info.item.lParam = static_cast<LPARAM>(item->data(0, ROLE_PARAM).toLongLong());
    std::u16string text = u16(item->text(0));
    info.item.pszText = text.data();
    // A nonzero answer refuses the edit.
    if (send_notify(hwnd, &info.hdr)) return nullptr;
    // The parent's handler may have deleted the item or destroyed the tree, so both are looked up
    // again before going on.
    TreeData* again = tree_of(hwnd);
    if (!again || !owns(again->view, item)) return nullptr;
    // Scrolling comes before the rectangle is read, since it moves the item. The rectangle is in
    // viewport coordinates and is shifted into the widget's, where the edit is placed.
    d.view->scrollToItem(item);
    const QRect r = d.view->visualItemRect(item).translated(d.view->viewport()->pos());
    const HWND edit = CreateWindowEx(0, WC_EDIT, text.c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, r.x() + 18,
                                     r.y(), std::max(80, d.view->viewport()->width() - r.x() - 20), r.height() + 4,
                                     hwnd, 0, nullptr);
    if (!edit) return nullptr;
    // SetWindowLongPtr returns the procedure it replaces, which is kept as a property for
    // label_edit_proc to call.
    SetProp(edit, u"TreeLabelEditBase",
            reinterpret_cast<void*>(SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(label_edit_proc))));
    d.edit = edit;
    d.editing = item;
    // 0 to -1 selects the whole text, so typing replaces it.
    SendMessage(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return edit;
}

// Mouse presses on the widget become messages to the window first.
class TreeMouseFilter : public QObject {
public:
    // As a child of the view, the filter is deleted with it.
    TreeMouseFilter(HWND hwnd, QTreeWidget* view) : QObject(view), hwnd_(hwnd), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
            // The label-edit key goes through the window procedure.
            if (window_alive(hwnd_)) PostMessage(hwnd_, WM_KEYDOWN, VK_F2, 0);
            // Returning true keeps the event from the widget, which would otherwise act on it as
            // well.
            return true;
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease)
            return false;
        auto* m = static_cast<QMouseEvent*>(event);
        // Presses of other buttons are swallowed, so Qt cannot move its current item or selection
        // on them; their releases pass through.
        if (m->button() != Qt::LeftButton) return type != QEvent::MouseButtonRelease;
        const QPoint p = m->position().toPoint() + view_->viewport()->pos();
        WPARAM keys = MK_LBUTTON;
        if (m->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
        if (m->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
        const UINT message = type == QEvent::MouseButtonPress      ? WM_LBUTTONDOWN
                             : type == QEvent::MouseButtonDblClick ? WM_LBUTTONDBLCLK
                                                                   : WM_LBUTTONUP;
        // Posted rather than sent, so the handler runs after Qt has finished with this event and
        // may delete items or the tree.
        if (window_alive(hwnd_)) PostMessage(hwnd_, message, keys, MakeLParam(p.x(), p.y()));
        return true;
    }

private:
    HWND hwnd_;
    QTreeWidget* view_;
};

QTreeWidgetItem* hit_test(TreeData& d, TVHITTESTINFO* info) {
    // The caller's point is in window coordinates, while itemAt wants them relative to the
    // viewport.
    const QPoint p(info->pt.x - d.view->viewport()->x(), info->pt.y - d.view->viewport()->y());
    QTreeWidgetItem* item = d.view->itemAt(p);
    if (!item) {
        info->flags = TVHT_NOWHERE;
        info->hItem = nullptr;
        return nullptr;
    }
    const QRect r = d.view->visualItemRect(item);
    int depth = 0;
    for (QTreeWidgetItem* x = item->parent(); x; x = x->parent()) ++depth;
    const int indent = d.view->indentation();
    const int content_left = r.x() + (d.view->rootIsDecorated() ? indent : 0) + depth * indent;
    if (p.x() < content_left - indent)
        info->flags = TVHT_ONITEMINDENT;
    else if (p.x() < content_left)
        info->flags = TVHT_ONITEMBUTTON;
    else if (p.x() < content_left + d.view->iconSize().width() + 2)
        info->flags = TVHT_ONITEMICON;
    else
        info->flags = TVHT_ONITEMLABEL;
    info->hItem = handle_of(item);
    return item;
}

QTreeWidgetItem* next_visible(QTreeWidget* view, QTreeWidgetItem* item) { return view->itemBelow(item); }

// ---- the tree's messages, one function for each that takes more than a line

// The item (or every item, for none or the root) deleted; a label being
// edited in it ends, and a caret that goes with it is reported once.
LRESULT delete_item(HWND hwnd, TreeData& d, HTREEITEM h) {
    QTreeWidget* view = d.view;
    // Taken before anything is removed, because the widget loses its current item along with the
    // items.
    QTreeWidgetItem* caret = view->currentItem();
    if (!h || h == TVI_ROOT) {
        if (d.edit) end_label_edit(hwnd, d, true);
        ++d.quiet;
        view->clear();
        --d.quiet;
        if (caret) notify_selection(hwnd, d, nullptr, nullptr, TVC_UNKNOWN);
        return TRUE;
    }
    QTreeWidgetItem* item = item_of(h);
    if (!owns(view, item)) return FALSE;
    if (d.editing && (d.editing == item || item->indexOfChild(d.editing) >= 0)) end_label_edit(hwnd, d, true);
    bool caret_gone = false;
    // Walks up from the caret, so deleting any ancestor counts: with the caret on a grandchild of
    // item, the second step up finds it.
    for (QTreeWidgetItem* x = caret; x; x = x->parent())
        if (x == item) caret_gone = true;
    ++d.quiet;
    // The caret is cleared first; otherwise Qt would move its current item to a neighbour while
    // the row is removed.
    if (caret_gone) view->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    // Deleting an item takes it out of the widget, and its children go with it.
    delete item;
    --d.quiet;
    refresh_selection(d);
    if (caret_gone) notify_selection(hwnd, d, nullptr, nullptr, TVC_UNKNOWN);
    return TRUE;
}

LRESULT expand_item(TreeData& d, WPARAM action, HTREEITEM h) {
    QTreeWidgetItem* item = item_of(h);
    if (!owns(d.view, item)) return FALSE;
    // A toggle opens a closed item and closes an open one; an action other than TVE_EXPAND or
    // TVE_TOGGLE closes the item.
    const bool expand = action == TVE_EXPAND || (action == TVE_TOGGLE && !item->isExpanded());
    ++d.quiet;
    item->setExpanded(expand);
    --d.quiet;
    return TRUE;
}

int item_count(QTreeWidget* view) {
    int n = 0;
    for (QTreeWidgetItemIterator it(view); *it; ++it) ++n;
    return n;
}

// The icons take the list's size; the list replaced is returned.
HIMAGELIST set_image_list(TreeData& d, HIMAGELIST images) {
    const HIMAGELIST old = d.images;
    d.images = images;
    QSize size;
    // Without a list the icon size stays as it was; the refresh below then clears the icons.
    if (d.images && image_list_images(d.images, nullptr, &size)) d.view->setIconSize(size);
    refresh_selection(d);
    return old;
}

// The item in the given relation to the one `lparam` names (the root, the
// caret, a child, the parent, a sibling, the next or previous shown); null
// when there is none or the item is not this tree's.
QTreeWidgetItem* related_item(QTreeWidget* view, WPARAM relation, LPARAM lparam) {
    // May be a root marker, a stale handle or null, so the cases below follow it only when valid
    // is true.
    QTreeWidgetItem* item = item_of(reinterpret_cast<HTREEITEM>(lparam));
    const bool valid = owns(view, item);
    QTreeWidgetItem* out = nullptr;
    switch (relation) {
    case TVGN_ROOT:
    case TVGN_FIRSTVISIBLE:
        out = view->topLevelItem(0);
        break;
    case TVGN_CARET:
        out = view->currentItem();
        break;
    case TVGN_CHILD:
        if (!lparam || reinterpret_cast<HTREEITEM>(lparam) == TVI_ROOT) out = view->topLevelItem(0);
        else if (valid) out = item->child(0);
        break;
    case TVGN_PARENT:
        if (valid) out = item->parent();
        break;
    case TVGN_NEXT:
    case TVGN_PREVIOUS:
        if (valid) {
            QTreeWidgetItem* parent = item->parent();
            const int i = parent ? parent->indexOfChild(item) : view->indexOfTopLevelItem(item);
            // Running off either end needs no test: before the first item j is -1, after the last
            // it equals the count, and Qt returns null for both.
            const int j = relation == TVGN_NEXT ? i + 1 : i - 1;
            out = parent ? parent->child(j) : view->topLevelItem(j);
        }
        break;
    case TVGN_NEXTVISIBLE:
        if (valid) out = next_visible(view, item);
        break;
    case TVGN_PREVIOUSVISIBLE:
        if (valid) out = view->itemAbove(item);
        break;
    default:
        break;
    }
    return out;
}

// The rectangle arrives holding the item's handle and leaves holding the
// item's place in the window; false for a foreign or hidden item.
LRESULT item_rect(QTreeWidget* view, RECT* r) {
    if (!r) return FALSE;
    HTREEITEM h;
    // The handle lies in the bytes of the RECT, so it is copied out before the rectangle
    // overwrites it. memcpy does this without reading a RECT through a pointer of another type.
    std::memcpy(&h, r, sizeof(h));
    QTreeWidgetItem* item = item_of(h);
    if (!owns(view, item)) return FALSE;
    // An item inside a closed parent has an empty rectangle, which is reported as FALSE. QRect's
    // right and bottom are inclusive, hence the + 1 below: left 20 and width 100 give right() 119,
    // stored as 120.
    const QRect q = view->visualItemRect(item).translated(view->viewport()->pos());
    if (q.isEmpty()) return FALSE;
    *r = RECT{q.left(), q.top(), q.right() + 1, q.bottom() + 1};
    return TRUE;
}

// The children of the item (or the top-level items) sorted by their text;
// the caret and every item's expansion are kept.
void sort_children(TreeData& d, HTREEITEM h) {
    QTreeWidget* view = d.view;
    // Taking items out of the widget forgets their expansion.
    std::vector<std::pair<QTreeWidgetItem*, bool>> expanded;
    for (QTreeWidgetItemIterator it(view); *it; ++it) expanded.emplace_back(*it, (*it)->isExpanded());
    ++d.quiet;
    if (!h || h == TVI_ROOT) {
        QList<QTreeWidgetItem*> items;
        while (view->topLevelItemCount() > 0) items.append(view->takeTopLevelItem(0));
        // A stable sort keeps equal texts in their former order: "b", "A", "a" becomes "A", "a",
        // "b".
        std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return compare_texts(a->text(0), b->text(0)) < 0;
        });
        QTreeWidgetItem* caret = view->currentItem();
        for (QTreeWidgetItem* x : items) view->addTopLevelItem(x);
        if (caret) view->setCurrentItem(caret, 0, QItemSelectionModel::NoUpdate);
    } else if (owns(view, item_of(h))) {
        QTreeWidgetItem* parent = item_of(h);
        QList<QTreeWidgetItem*> items = parent->takeChildren();
        std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return compare_texts(a->text(0), b->text(0)) < 0;
        });
        parent->addChildren(items);
    }
    // Done while quiet is still raised, so opening the items again sends the parent no
    // TVN_ITEMEXPANDED.
    for (const auto& [item, open] : expanded) item->setExpanded(open);
    --d.quiet;
    refresh_selection(d);
}

LRESULT ensure_visible(QTreeWidget* view, HTREEITEM h) {
    QTreeWidgetItem* item = item_of(h);
    if (!owns(view, item)) return FALSE;
    // Unlike in select_caret, quiet is not raised, so an ancestor that really opens here is
    // reported to the parent.
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
    view->scrollToItem(item);
    return TRUE;
}

// A click on an item's button opens or closes it; elsewhere the tree takes
// the focus, reports the click and moves the caret to the item clicked.
void left_button_down(HWND hwnd, TreeData& d, LPARAM lparam) {
    TVHITTESTINFO info;
    // Each half is read as a signed 16-bit value, since a point left of or above the window is
    // negative: 0xFFF6 means -10, not 65526.
    info.pt = POINT{static_cast<LONG>(static_cast<short>(lparam & 0xFFFF)),
                    static_cast<LONG>(static_cast<short>((lparam >> 16) & 0xFFFF))};
    QTreeWidgetItem* item = hit_test(d, &info);
    if (d.edit) end_label_edit(hwnd, d, false);
    if (item && (info.flags & TVHT_ONITEMBUTTON) && item->childCount() > 0) {
        // Quiet is not raised, because this is the user's doing: opening an item reaches the
        // itemExpanded handler, which tells the parent.
        item->setExpanded(!item->isExpanded());
        return;
    }
    SetFocus(hwnd);
    notify_simple(hwnd, NM_CLICK);
    if (item && tree_of(hwnd)) select_caret(hwnd, *tree_of(hwnd), item, TVC_BYMOUSE);
}

// Answers the tree's own messages and leaves the rest to DefWindowProc. Handles are checked here
// or in the helper called, so a foreign one gives FALSE or null.
LRESULT tree_message(HWND hwnd, TreeData& d, UINT message, WPARAM wparam, LPARAM lparam) {
    QTreeWidget* view = d.view;
    switch (message) {
    case TVM_INSERTITEM: {
        const auto* ins = reinterpret_cast<const TVINSERTSTRUCT*>(lparam);
        return ins ? reinterpret_cast<LRESULT>(insert_item(d, *ins)) : 0;
    }
    case TVM_DELETEITEM:
        return delete_item(hwnd, d, reinterpret_cast<HTREEITEM>(lparam));
    case TVM_EXPAND:
        return expand_item(d, wparam, reinterpret_cast<HTREEITEM>(lparam));
    case TVM_GETCOUNT:
        return item_count(view);
    case TVM_SETIMAGELIST:
        return reinterpret_cast<LRESULT>(set_image_list(d, reinterpret_cast<HIMAGELIST>(lparam)));
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(handle_of(related_item(view, wparam, lparam)));
    case TVM_SELECTITEM: {
        if (wparam != TVGN_CARET) return FALSE;
        QTreeWidgetItem* item = item_of(reinterpret_cast<HTREEITEM>(lparam));
        // A null item is allowed and clears the caret; only a foreign handle is refused.
        if (item && !owns(view, item)) return FALSE;
        select_caret(hwnd, d, item, TVC_UNKNOWN);
        return TRUE;
    }
    case TVM_GETITEM:
    case TVM_SETITEM: {
        auto* tv = reinterpret_cast<TVITEM*>(lparam);
        if (!tv || !owns(view, item_of(tv->hItem))) return FALSE;
        if (message == TVM_GETITEM)
            fill_tvitem(d, item_of(tv->hItem), tv);
        else
            apply_tvitem(d, item_of(tv->hItem), *tv);
        return TRUE;
    }
    case TVM_GETITEMRECT:
        return item_rect(view, reinterpret_cast<RECT*>(lparam));
    case TVM_HITTEST: {
        auto* info = reinterpret_cast<TVHITTESTINFO*>(lparam);
        return info ? reinterpret_cast<LRESULT>(handle_of(hit_test(d, info))) : 0;
    }
    case TVM_SORTCHILDREN:
        sort_children(d, reinterpret_cast<HTREEITEM>(lparam));
        return TRUE;
    case TVM_ENSUREVISIBLE:
        return ensure_visible(view, reinterpret_cast<HTREEITEM>(lparam));
    case TVM_EDITLABEL:
        return reinterpret_cast<LRESULT>(begin_label_edit(hwnd, d, item_of(reinterpret_cast<HTREEITEM>(lparam))));
    case TVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(d.edit);
    case TVM_ENDEDITLABELNOW:
        // Tested here so that the caller learns whether an edit was running, which end_label_edit
        // does not tell.
        if (!d.edit) return FALSE;
        end_label_edit(hwnd, d, wparam != 0);
        return TRUE;
    case WM_LBUTTONDOWN:
        left_button_down(hwnd, d, lparam);
        return 0;
    case WM_KEYDOWN:
        // F2 arrives here from the event filter and needs TVS_EDITLABELS, while TVM_EDITLABEL
        // starts an edit without that style.
        if (wparam == VK_F2 && (GetWindowLongPtr(hwnd, GWL_STYLE) & TVS_EDITLABELS) && view->currentItem())
            begin_label_edit(hwnd, d, view->currentItem());
        return 0;
    case WM_LBUTTONDBLCLK: {
        // Only reported to the parent; the widget's own expansion on double click is turned off at
        // creation.
        notify_simple(hwnd, NM_DBLCLK);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT tree_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        const auto rec = find_window(hwnd);
        WindowWidget* wrapper = rec ? rec->widget : nullptr;
        if (!wrapper) return -1;
        auto* view = new QTreeWidget;
        view->setHeaderHidden(true);
        view->setColumnCount(1);
        // Several items can carry TVIS_SELECTED at once; in single selection mode, marking one
        // would unmark the others.
        view->setSelectionMode(QAbstractItemView::MultiSelection);
        view->setExpandsOnDoubleClick(false);
        // Labels are edited in a child edit window instead, so Qt's own item editor must not open.
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setRootIsDecorated(true);
        view->setIconSize(QSize(16, 16));
        auto* filter = new TreeMouseFilter(hwnd, view);
        // Mouse events go to the viewport and keys to the view itself, so the filter is needed on
        // both.
        view->viewport()->installEventFilter(filter);
        view->installEventFilter(filter);
        TreeData& d = trees()[hwnd];
        d.view = view;
        // The handlers capture only the window and look the record up at each signal, so one that
        // comes after WM_DESTROY finds nothing and returns. This one reports items opened by the
        // user, not by a message.
        QObject::connect(view, &QTreeWidget::itemExpanded, [hwnd](QTreeWidgetItem* item) {
            TreeData* t = tree_of(hwnd);
            if (!t || t->quiet) return;
            NMTREEVIEW nm;
            notify(hwnd, &nm.hdr, TVN_ITEMEXPANDED);
            nm.action = TVE_EXPAND;
            nm.itemNew.mask = TVIF_PARAM | TVIF_STATE | TVIF_HANDLE;
            nm.itemNew.stateMask = TVIS_EXPANDED;
            fill_tvitem(*t, item, &nm.itemNew);
            send_notify(hwnd, &nm.hdr);
        });
        QObject::connect(view, &QTreeWidget::itemSelectionChanged, [hwnd] {
            // Keys (arrows) move Qt's current item: it becomes the caret.
            TreeData* t = tree_of(hwnd);
            if (!t || t->quiet) return;
            // Qt may have changed its own selection; this puts the highlight back to what the item
            // states say.
            refresh_selection(*t);
        });
        QObject::connect(view, &QTreeWidget::currentItemChanged, [hwnd](QTreeWidgetItem* now, QTreeWidgetItem* old) {
            TreeData* t = tree_of(hwnd);
            if (!t || t->quiet) return;
            // Does for a caret moved by the widget what select_caret does for one moved by a
            // message: the mark passes from old to new, the highlight follows, then the parent is
            // told.
            if (old) old->setData(0, ROLE_STATE, stored_state(old) & ~TVIS_SELECTED);
            if (now) now->setData(0, ROLE_STATE, stored_state(now) | TVIS_SELECTED);
            refresh_selection(*t);
            notify_selection(hwnd, *t, old, now, TVC_UNKNOWN);
        });
        wrapper->SetContent(view);
        return 0;
    }
    if (message == WM_DESTROY) {
        // From here on tree_of returns null for this window, so later messages and signals no
        // longer reach the tree code.
        trees().erase(hwnd);
        return 0;
    }
    TreeData* d = tree_of(hwnd);
    if (!d || !d->view) return DefWindowProc(hwnd, message, wparam, lparam);
    return tree_message(hwnd, *d, message, wparam, lparam);
}

}  // namespace

// Safe to call repeatedly and from several threads, as call_once registers the class a single
// time. It has to run before the first tree window is created.
void EnsureTreeViewClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc;
        wc.lpfnWndProc = tree_proc;
        wc.lpszClassName = WC_TREEVIEW;
        // Asks for WM_LBUTTONDBLCLK, which windows get only when their class has this style.
        wc.style = CS_DBLCLKS;
        RegisterClass(&wc);
    });
}
