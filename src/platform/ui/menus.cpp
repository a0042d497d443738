// Menus: the item model behind menu handles, and the Qt menu bar that shows
// a window's menu. The bar is rebuilt from the model by DrawMenuBar; each
// popup is rebuilt when it opens, after the window procedure had its
// WM_INITMENUPOPUP, so what the user sees is what the model holds then.
#include "platform/ui/menus.h"

#include "platform/ui/menu_template.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_messages.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <map>

namespace {

// Holds all menus as records in one registry keyed by handle; items refer to their popups by
// handle too, so every access goes through a lookup. The editing functions change only these
// records. Qt widgets are made from them later: the bar by SetMenu and DrawMenuBar, a popup's
// contents each time it is about to show, after the window procedure has been told and may have
// edited the menu. A chosen item comes back to the window as a posted WM_COMMAND. The registry has
// no lock, so the calls belong on the GUI thread.
struct MenuItem {
    UINT id = 0;
    UINT flags = 0;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
    std::u16string text;
    HMENU popup = nullptr;
};

// A menu is free, a popup of one owner, or the bar of one window. `owner` and `window` are not set
// together: make_item refuses a menu that has either, and SetMenu refuses one with an owner.
struct MenuRecord {
    std::vector<MenuItem> items;
    HMENU owner = nullptr;   // the menu this popup is an item of
    HWND window = nullptr;   // the window this menu is the bar of
};

struct MenuRegistry {
    std::map<std::uintptr_t, MenuRecord> menus;
    std::uintptr_t next = 0x50000;
    // Windows with a bar, and whether a popup of theirs is open.
    std::map<HWND, bool> in_loop;
};

MenuRegistry& registry() {
    static MenuRegistry r;
    return r;
}

// The handle is only a number to look up and is not dereferenced, so a null or destroyed handle
// gives null. The returned pointer survives the creation of other menus, since map nodes do not
// move, but not the erasure of this one.
MenuRecord* find(HMENU menu) {
    auto it = registry().menus.find(reinterpret_cast<std::uintptr_t>(menu));
    return it == registry().menus.end() ? nullptr : &it->second;
}

// Handles run 0x50000, 0x50004, 0x50008 and so on. The counter only goes up, so the handle of a
// destroyed menu does not come to mean a newer one.
HMENU make_menu() {
    MenuRegistry& r = registry();
    const std::uintptr_t key = r.next;
    r.next += 4;
    r.menus[key] = MenuRecord{};
    return reinterpret_cast<HMENU>(key);
}

// The item an id or position names: the menu that holds it and its index.
// By command the popups are searched too, depth first, as the system did.
bool locate(HMENU menu, UINT item, UINT flags, HMENU* holder, std::size_t* index) {
    MenuRecord* m = find(menu);
    if (!m) return false;
    // A position counts in this menu alone and does not reach into popups. On failure `holder` and
    // `index` keep the caller's values, which InsertMenu relies on.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return false;
        *holder = menu;
        *index = item;
        return true;
    }
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem& it = m->items[i];
        // Popups and separators cannot be found by command id. A separator's id is 0, so without
        // this test a search for command 0 would hit it.
        if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == item) {
            *holder = menu;
            *index = i;
            return true;
        }
        if (it.flags & MF_POPUP && locate(it.popup, item, flags, holder, index)) return true;
    }
    return false;
}

bool make_item(UINT flags, UINT_PTR id, const char16_t* text, MenuItem* out) {
    MenuItem item;
    // The mask drops MF_BYPOSITION, which belongs to the call and not to the item. The next line
    // folds MF_DISABLED into MF_GRAYED, so the rest of the code has a single bit to test.
    item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
    if (item.flags & MF_DISABLED) item.flags = (item.flags & ~MF_DISABLED) | MF_GRAYED;
    if (flags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(id);
        MenuRecord* sub = find(item.popup);
        // Refuses an unknown handle, a popup that already sits in a menu, and a menu that serves
        // as a window's bar. This keeps each popup under one owner, so destroying one tree cannot
        // take away another's popup.
        if (!sub || sub->owner || sub->window) return false;
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(id);
    }
    if (text && !(flags & MF_SEPARATOR)) item.text = text;
    *out = std::move(item);
    return true;
}

void destroy_tree(HMENU menu) {
    MenuRecord* m = find(menu);
    if (!m) return;
    // The copy is needed because the erase below frees the record and its items. Erasing before
    // going down also means a handle met a second time finds no record and stops there.
    const std::vector<MenuItem> items = m->items;
    registry().menus.erase(reinterpret_cast<std::uintptr_t>(menu));
    for (const MenuItem& it : items)
        if (it.popup) destroy_tree(it.popup);
}

QString qtext(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Gives the window only if it has a widget and belongs to the calling thread; for other windows
// the bar functions fail or do nothing.
std::shared_ptr<WindowRecord> gui_window(HWND hwnd) {
    auto rec = find_window(hwnd);
    if (!rec || !rec->widget || rec->thread_id != GetCurrentThreadId()) return nullptr;
    return rec;
}

// Declared ahead because attach_popup and fill_popup call each other: filling a popup attaches its
// submenus, and those are filled when they open.
void fill_popup(HWND hwnd, QMenu* qmenu, HMENU menu);

// A title of the bar as shown: without its mnemonic. The window keeps every
// Alt+letter for itself (the program's local commands and the host's keys,
// see WindowWidget::event), so an underlined letter on the bar would name a
// key that does something else. Inside an open popup the letters stay.
QString bar_title(const std::u16string& text) {
    std::u16string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "&Term" becomes "Term" and "C&onfigure" becomes "Configure". A doubled "&&" is kept
        // double, as Qt draws it as one plain ampersand, and a lone "&" at the very end is copied
        // as it is.
        if (text[i] == u'&' && i + 1 < text.size()) {
            if (text[i + 1] == u'&') shown += u"&&";
            ++i;
            if (text[i] != u'&') shown += text[i];
            continue;
        }
        shown += text[i];
    }
    return qtext(shown);
}

void end_loop_later(HWND hwnd) {
    // A popup that closes may hand over to its neighbour on the bar; the loop
    // has ended only when none is open once the events settle.
    QTimer::singleShot(0, [hwnd] {
        auto it = registry().in_loop.find(hwnd);
        // Moving from one title to the next hides one popup and shows another before this runs, so
        // an active popup is found and the loop goes on. When several popups close at once, the
        // first timer clears the flag and the later ones return here, which leaves one
        // WM_EXITMENULOOP.
        if (it == registry().in_loop.end() || !it->second || QApplication::activePopupWidget()) return;
        it->second = false;
        if (window_alive(hwnd)) SendMessage(hwnd, WM_EXITMENULOOP, 0, 0);
    });
}

// Connects a Qt popup to its menu: the procedure hears of the opening first.
void attach_popup(HWND hwnd, QMenu* qmenu, HMENU menu, int position) {
    QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [hwnd, qmenu, menu, position] {
        if (!window_alive(hwnd)) return;
        bool& loop = registry().in_loop[hwnd];
        // The flag is kept per window, so a submenu or a neighbouring popup opened during the loop
        // sends no second WM_ENTERMENULOOP. It is set before the message goes out, so it already
        // holds while the procedure runs.
        if (!loop) {
            loop = true;
            SendMessage(hwnd, WM_ENTERMENULOOP, 0, 0);
        }
        // Sent, not posted: the procedure must finish its edits before fill_popup reads the items,
        // or the popup would show the state before them.
        SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), position);
        fill_popup(hwnd, qmenu, menu);
    });
    QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [hwnd] { end_loop_later(hwnd); });
}

void fill_popup(HWND hwnd, QMenu* qmenu, HMENU menu) {
    // clear() removes the actions, but submenus made by addMenu are children of this menu and
    // would pile up with each opening. deleteLater leaves their deletion to the event loop, in
    // case one is still handling an event.
    for (QMenu* old : qmenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    qmenu->clear();
    const MenuRecord* m = find(menu);
    if (!m) return;
    const std::vector<MenuItem> items = m->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        if (it.flags & MF_SEPARATOR) {
            qmenu->addSeparator();
        } else if (it.flags & MF_POPUP) {
            QMenu* sub = qmenu->addMenu(qtext(it.text));
            sub->setEnabled(!(it.flags & MF_GRAYED));
            // The submenu is only an empty shell here. Its own aboutToShow fills it, with `i` as
            // the position reported in WM_INITMENUPOPUP.
            attach_popup(hwnd, sub, it.popup, static_cast<int>(i));
        } else {
            QAction* action = qmenu->addAction(qtext(it.text));
            // TriggerMenuCommand finds the action by this id.
            action->setData(it.id);
            action->setEnabled(!(it.flags & MF_GRAYED));
            if (it.flags & MF_CHECKED) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            const UINT id = it.id;
            QObject::connect(action, &QAction::triggered, [hwnd, id] {
                // Posting lets the signal finish before the procedure acts. A command handler may
                // redraw the bar, which deletes actions, possibly the one still emitting. The
                // window is checked again because it may have gone since the popup was filled.
                if (window_alive(hwnd)) PostMessage(hwnd, WM_COMMAND, id, 0);
            });
        }
    }
}

void rebuild_bar(HWND hwnd, HMENU menu) {
    const auto rec = gui_window(hwnd);
    if (!rec) return;
    auto* bar = static_cast<QMenuBar*>(rec->menu_bar);
    const MenuRecord* m = find(menu);
    // Without a menu the bar is hidden but kept, and a later SetMenu uses it again. The layout
    // call is needed here as well, so that the client area takes back the bar's space.
    if (!m) {
        if (bar) bar->hide();
        layout_non_client(hwnd);
        return;
    }
    if (!bar) {
        bar = new QMenuBar(rec->widget);
        bar->setNativeMenuBar(false);
        // The bar takes no keyboard focus: keys belong to the window.
        bar->setFocusPolicy(Qt::NoFocus);
        rec->menu_bar = bar;
    }
    for (QMenu* old : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    bar->clear();
    const std::vector<MenuItem> items = m->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        // A separator gets no place on the bar, but `i` still counts it, so the position sent with
        // WM_INITMENUPOPUP is the item's index in the model.
        if (it.flags & MF_SEPARATOR) continue;
        if (it.flags & MF_POPUP) {
            QMenu* qmenu = bar->addMenu(bar_title(it.text));
            qmenu->setEnabled(!(it.flags & MF_GRAYED));
            attach_popup(hwnd, qmenu, it.popup, static_cast<int>(i));
        } else {
            QAction* action = bar->addAction(bar_title(it.text));
            action->setEnabled(!(it.flags & MF_GRAYED));
            const UINT id = it.id;
            QObject::connect(action, &QAction::triggered, [hwnd, id] {
                if (window_alive(hwnd)) PostMessage(hwnd, WM_COMMAND, id, 0);
            });
        }
    }
    bar->show();
    layout_non_client(hwnd);
}

// Children are built first and then hung into their parent while still free, as make_item demands.
// The recursion stays shallow because the parser limits the depth of the tree.
HMENU build_from_template(const std::vector<MenuTemplateItem>& items, bool popup) {
    const HMENU menu = popup ? CreatePopupMenu() : CreateMenu();
    for (const MenuTemplateItem& t : items) {
        UINT flags = (t.grey ? MF_GRAYED : 0) | (t.check ? MF_CHECKED : 0);
        if (t.kind == MenuTemplateItem::SEPARATOR) {
            AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
        } else if (t.kind == MenuTemplateItem::POPUP) {
            const HMENU sub = build_from_template(t.children, true);
            AppendMenu(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), t.text.c_str());
        } else {
            AppendMenu(menu, flags, t.id, t.text.c_str());
        }
    }
    return menu;
}

void describe(HMENU menu, int depth, std::u16string& out) {
    const MenuRecord* m = find(menu);
    if (!m) return;
    for (const MenuItem& it : m->items) {
        out.append(static_cast<std::size_t>(depth) * 2, u' ');
        if (it.flags & MF_SEPARATOR) {
            out += u"-\n";
            continue;
        }
        if (!(it.flags & MF_POPUP)) {
            const std::string id = std::to_string(it.id);
            // The digits are plain ASCII, so widening them one by one gives correct UTF-16.
            out += std::u16string(id.begin(), id.end()) + u" ";
        }
        out += it.text;
        if (it.flags & MF_GRAYED) out += u" [grey]";
        if (it.flags & MF_CHECKED) out += u" [check]";
        out += u"\n";
        if (it.flags & MF_POPUP) describe(it.popup, depth + 1, out);
    }
}

}  // namespace

HMENU CreateMenu() { return make_menu(); }
HMENU CreatePopupMenu() { return make_menu(); }

BOOL DestroyMenu(HMENU menu) {
    MenuRecord* m = find(menu);
    if (!m) return FALSE;
    if (m->owner) {
        // Still an item of another menu: that item goes too.
        if (MenuRecord* owner = find(m->owner)) {
            // The item must go before the tree is destroyed, or the owner would keep an entry
            // whose popup handle no longer leads to a menu.
            auto& items = owner->items;
            for (auto it = items.begin(); it != items.end(); ++it)
                if (it->popup == menu) {
                    items.erase(it);
                    break;
                }
        }
    }
    // Detaching first makes SetMenu hide the bar while the record still exists. destroy_tree looks
    // the menu up again by handle and does not rely on `m`.
    if (m->window) SetMenu(m->window, nullptr);
    destroy_tree(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) { return find(menu) ? TRUE : FALSE; }

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char16_t* text) {
    MenuItem item;
    if (!find(menu) || !make_item(flags, id, text, &item)) return FALSE;
    // An unattached menu passes make_item even as its own popup. Such a loop would make locate and
    // describe recurse without end.
    if (item.popup == menu) return FALSE;
    HMENU holder = menu;
    std::size_t index = 0;
    if (flags & MF_BYPOSITION) {
        // AppendMenu passes -1, which as UINT is 4294967295 and is cut down to the item count; in
        // a menu of 3 items the new one gets index 3.
        index = std::min<std::size_t>(position, find(menu)->items.size());
    } else if (!locate(menu, position, flags, &holder, &index)) {
        // An unknown command appends, as the system did.
        index = find(menu)->items.size();
    }
    // A command id may be found inside a nested popup. The new item then goes into that popup, so
    // `holder` and not `menu` becomes the owner.
    if (item.popup) find(item.popup)->owner = holder;
    auto& items = find(holder)->items;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char16_t* text) {
    return InsertMenu(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text);
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char16_t* text) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    if (!locate(menu, position, flags, &holder, &index)) return FALSE;
    MenuItem& it = find(holder)->items[index];
    if ((flags & MF_POPUP) || (it.flags & MF_POPUP)) return FALSE;  // popups are replaced, not changed
    // The given flags replace the old state and are not added to it: a checked item modified
    // without MF_CHECKED loses its check.
    it.flags = flags & (MF_GRAYED | MF_CHECKED | MF_SEPARATOR);
    it.id = (flags & MF_SEPARATOR) ? 0 : static_cast<UINT>(id);
    it.text = text && !(flags & MF_SEPARATOR) ? std::u16string(text) : std::u16string();
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    if (!locate(menu, position, flags, &holder, &index)) return FALSE;
    auto& items = find(holder)->items;
    // Read before the erase, as the item is gone afterwards. Clearing the owner below frees the
    // popup to be inserted elsewhere; for a plain item the handle is null and the lookup finds
    // nothing.
    const HMENU popup = items[index].popup;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    if (MenuRecord* sub = find(popup)) sub->owner = nullptr;
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    if (!locate(menu, position, flags, &holder, &index)) return FALSE;
    const HMENU popup = find(holder)->items[index].popup;
    // The item was already located, so it is removed by its index in `holder`. This takes out
    // exactly that item even if another has the same command id. RemoveMenu leaves the popup
    // alive, hence the separate destroy below.
    RemoveMenu(holder, static_cast<UINT>(index), MF_BYPOSITION);
    if (popup) destroy_tree(popup);
    return TRUE;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    if (!locate(menu, item, flags, &holder, &index)) return -1;
    MenuItem& it = find(holder)->items[index];
    const int previous = static_cast<int>(it.flags & MF_GRAYED);
    // MF_ENABLED is 0 and cannot be tested for, so enabling means that neither bit is given. Only
    // the model changes: an item on the bar looks different after DrawMenuBar, one in a popup at
    // its next opening.
    if (flags & (MF_GRAYED | MF_DISABLED)) it.flags |= MF_GRAYED;
    else it.flags &= ~MF_GRAYED;
    return previous;
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    if (!locate(menu, item, flags, &holder, &index)) return -1;
    MenuItem& it = find(holder)->items[index];
    // Gives 8 for an item that was checked and 0 for one that was not, so a caller can tell both
    // from the -1 of a missing item.
    const int previous = static_cast<int>(it.flags & MF_CHECKED);
    if (flags & MF_CHECKED) it.flags |= MF_CHECKED;
    else it.flags &= ~MF_CHECKED;
    return previous;
}

int GetMenuItemCount(HMENU menu) {
    const MenuRecord* m = find(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    const MenuRecord* m = find(menu);
    // The sign is tested before the cast, which would turn a negative position into a huge index.
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
    const MenuItem& it = m->items[static_cast<std::size_t>(position)];
    return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    const MenuRecord* m = find(menu);
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<std::size_t>(position)].popup;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    // As UINT, -1 has all bits set and would look both grey and checked, so callers must compare
    // with it before testing single bits.
    if (!locate(menu, item, flags, &holder, &index)) return static_cast<UINT>(-1);
    return find(holder)->items[index].flags;
}

std::optional<std::u16string> GetMenuString(HMENU menu, UINT item, UINT flags) {
    HMENU holder = nullptr;
    std::size_t index = 0;
    if (!locate(menu, item, flags, &holder, &index)) return std::nullopt;
    return find(holder)->items[index].text;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    const auto rec = gui_window(hwnd);
    if (!rec || rec->parent) return FALSE;
    if (menu) {
        MenuRecord* m = find(menu);
        // The menu already on this window is accepted again and simply redrawn. One that is the
        // bar of another window must be detached there first.
        if (!m || m->owner || (m->window && m->window != hwnd)) return FALSE;
    }
    // Clears the old link first, so a window has at most one menu and GetMenu can stop at its
    // first match. The previous menu is only detached: its handle stays valid, and it lives until
    // DestroyMenu.
    for (auto& [key, m] : registry().menus)
        if (m.window == hwnd) m.window = nullptr;
    if (MenuRecord* m = find(menu)) m->window = hwnd;
    // Forgets an open loop along with the bar. A timer from end_loop_later that is still waiting
    // then finds no entry and sends nothing.
    if (!menu) registry().in_loop.erase(hwnd);
    rebuild_bar(hwnd, menu);
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    if (!window_alive(hwnd)) return nullptr;
    for (const auto& [key, m] : registry().menus)
        if (m.window == hwnd) return reinterpret_cast<HMENU>(key);
    return nullptr;
}

BOOL DrawMenuBar(HWND hwnd) {
    const HMENU menu = GetMenu(hwnd);
    if (!menu) return FALSE;
    rebuild_bar(hwnd, menu);
    return TRUE;
}

HMENU LoadMenuFromText(const std::string& text) {
    // The parser's reason for refusing a text is not asked for here; callers see only a null
    // handle.
    const auto items = ParseMenuTemplate(text);
    if (!items) return nullptr;
    return build_from_template(*items, false);
}

HMENU LoadMenu(HMODULE module, UINT id) {
    const auto text = LoadModuleMenuText(module ? module : GetProgramResources(), id);
    return text ? LoadMenuFromText(*text) : nullptr;
}

std::u16string DescribeMenu(HMENU menu) {
    std::u16string out;
    describe(menu, 0, out);
    return out;
}

BOOL OpenMenuBarPopup(HWND hwnd, int position) {
    const auto rec = gui_window(hwnd);
    if (!rec || !rec->menu_bar) return FALSE;
    auto* bar = static_cast<QMenuBar*>(rec->menu_bar);
    if (position < 0) {
        while (QWidget* open = QApplication::activePopupWidget()) open->close();
        return TRUE;
    }
    const QList<QAction*> actions = bar->actions();
    if (position >= actions.size() || !actions[position]->menu()) return FALSE;
    QMenu* menu = actions[position]->menu();
    bar->setActiveAction(actions[position]);
    // Activating the action may already have opened the popup, so it is opened here only if it is
    // not showing. Either way aboutToShow fires, and the window gets its messages through
    // attach_popup as for a mouse click.
    if (!menu->isVisible()) menu->popup(bar->mapToGlobal(bar->actionGeometry(actions[position]).bottomLeft()));
    return TRUE;
}

BOOL TriggerMenuCommand(HWND hwnd, UINT id) {
    const auto rec = gui_window(hwnd);
    if (!rec || !rec->menu_bar) return FALSE;
    // Only an item of an open popup, and only when it is enabled.
    for (QMenu* menu : rec->menu_bar->findChildren<QMenu*>()) {
        if (!menu->isVisible()) continue;
        for (QAction* action : menu->actions()) {
            if (action->menu() || action->isSeparator() || !action->isEnabled()) continue;
            if (action->data().toUInt() != id) continue;
            // This only posts WM_COMMAND through the lambda set in fill_popup. When the function
            // returns TRUE the popups are closed, but the command waits in the queue until the
            // window's messages are handled.
            action->trigger();
            while (QWidget* open = QApplication::activePopupWidget()) open->close();
            return TRUE;
        }
    }
    return FALSE;
}
