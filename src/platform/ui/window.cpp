// Window classes and windows: the registry of handles, creation and
// destruction, the default window procedure, geometry, visibility,
// invalidation and painting, focus and capture.
//
// Window records are shared pointers in one map under one mutex; procedures
// are called with the mutex released, so a procedure may do anything,
// including destroying its own window.
#include "platform/ui/window.h"

#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/ui/pass_log.h"
#include "platform/ui/input_method.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPainter>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <unordered_map>

namespace {

// Keeps windows as records in a registry keyed by handle, with a Qt widget behind each one that is
// not message-only, and turns changes of geometry, focus and capture into messages to the window's
// procedure. A call looks its record up by handle, often demanding that the calling thread owns
// it, changes the record or widget, and then sends the messages that follow. A procedure may
// destroy windows, so code that carries on with a window afterwards checks its handle again.
// Client coordinates begin below the menu bar, so client_top() is added on the way to the widget
// and taken off on the way back.
struct ClassRecord {
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    ATOM atom = 0;
};

// Both containers and both counters are used under windows_mutex(). The map holds shared pointers,
// so a caller that has found a record can go on using it after the window is erased from the map.
struct Registry {
    std::vector<ClassRecord> classes;
    // RegisterClass counts this up by one for each class and refuses once it has wrapped to 0, so
    // with a 16-bit ATOM the values run from 0xC000 to 0xFFFF and none is given out twice.
    ATOM next_atom = 0xC000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowRecord>> windows;
    // Handles are never reused, so a stale handle never reaches a new window.
    // They start high and step by 4 to stay clear of the special values.
    std::uintptr_t next_handle = 0x10000;
};

Registry& registry() {
    // Built at the first call, so it is ready even when that call comes during static
    // initialisation. The language makes the building thread-safe, but not the use: that still
    // needs the mutex.
    static Registry r;
    return r;
}

std::uintptr_t key_of(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// Caller holds windows_mutex().
ClassRecord* find_class_locked(const std::u16string& name) {
    // The result points into the vector and holds just while the mutex is held, because
    // registering or removing a class can move the elements.
    for (ClassRecord& c : registry().classes)
        if (Equal_no_case(c.name, name)) return &c;
    return nullptr;
}

// The window if it exists and the calling thread owns it.
std::shared_ptr<WindowRecord> owned_window(HWND hwnd) {
    // A window of another thread gives null exactly as a dead handle does, so callers fail the
    // same way for both. A message-only window passes, with a null widget, which is why callers
    // that need a widget test for it separately.
    auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return nullptr;
    return rec;
}

// The widget of a window of this thread, null for message-only windows.
WindowWidget* owned_widget(HWND hwnd) {
    const auto rec = owned_window(hwnd);
    return rec ? rec->widget : nullptr;
}

// A RECT's right and bottom lie one past the last pixel, while QRect's corners are inclusive,
// hence the minus 1. Left 10 and right 30 become a QRect from 10 to 29, which is 20 wide; equal
// edges give an empty one.
QRect to_qrect(const RECT& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// Adds the width to the left edge, since QRect::right() is one less than RECT wants: left 10 and
// width 20 give right 30. So this undoes to_qrect.
RECT to_rect(const QRect& r) {
    RECT out;
    out.left = r.left();
    out.top = r.top();
    out.right = r.left() + r.width();
    out.bottom = r.top() + r.height();
    return out;
}

// The window and all its descendants, parent first.
std::vector<std::shared_ptr<WindowRecord>> subtree(const std::shared_ptr<WindowRecord>& root) {
    // The list grows while it is walked: pass i appends the children of entry i, and the loop ends
    // when the last entry adds none. Children already being destroyed are left out, so that a
    // nested destruction does not handle them twice. The mutex is held throughout, so nothing in
    // the loop may call a function that locks it.
    std::vector<std::shared_ptr<WindowRecord>> out{root};
    std::lock_guard<std::mutex> lock(windows_mutex());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const HWND parent = out[i]->handle;
        for (const auto& [key, rec] : registry().windows)
            if (rec->parent == parent && !rec->destroying) out.push_back(rec);
    }
    return out;
}

// Focus and capture of the GUI thread (the only thread with widgets).
HWND g_focus = nullptr;
HWND g_capture = nullptr;
// Set while SetFocus moves Qt's focus, so the focus events it causes are not
// reported a second time.
bool g_setting_focus = false;

// Only a top-level widget can be minimised, maximised or restored; a child given one of those
// commands is simply shown. The WS_VISIBLE style bit and the geometry messages are left to
// ShowWindow.
void apply_show(WindowWidget* widget, int command) {
    const bool top = widget->isWindow();
    switch (command) {
    case SW_HIDE:
        widget->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        if (top) widget->showMinimized();
        else widget->show();
        break;
    case SW_SHOWMAXIMIZED:
        if (top) widget->showMaximized();
        else widget->show();
        break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
        // Shown without taking the activation from the window that has it.
        if (top && !widget->testAttribute(Qt::WA_ShowWithoutActivating)) {
            // The attribute is set around this one show, so that a later ordinary show can
            // activate the window again. A window that carries it already, as WS_EX_NOACTIVATE
            // makes it, takes the other branch and keeps it.
            widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
            widget->show();
            widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
        } else {
            widget->show();
        }
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        if (top) widget->showNormal();
        else widget->show();
        break;
    default:
        widget->show();
        break;
    }
}

}  // namespace

// The mutex is not recursive. Code that holds it must not call find_window, owned_window or
// call_window_proc, which lock it themselves and would then block for good.
std::mutex& windows_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A window under destruction is still found until DestroyWindow takes it out of the map, which is
// what lets WM_DESTROY reach its procedure. So window_alive() also stays true during that message.
std::shared_ptr<WindowRecord> find_window(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> lock(windows_mutex());
    auto it = registry().windows.find(key_of(hwnd));
    return it == registry().windows.end() ? nullptr : it->second;
}

bool window_alive(HWND hwnd) { return find_window(hwnd) != nullptr; }

LRESULT call_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    WNDPROC proc = nullptr;
    {
        // The procedure is read afresh for each message, so one replaced through GWLP_WNDPROC
        // takes effect from the next message on. A handle missing from the map gives 0, which a
        // caller cannot tell from a procedure that answered 0.
        std::lock_guard<std::mutex> lock(windows_mutex());
        auto it = registry().windows.find(key_of(hwnd));
        if (it == registry().windows.end()) return 0;
        proc = it->second->proc;
    }
    // Named so that it lives until the procedure has returned; a temporary would be gone at the
    // end of this line.
    const PassLogWork work(hwnd, message, wparam);
    return proc ? proc(hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

// Uses the bar's size hint and not its current height, because layout_non_client sets that height
// from this result. isHidden() asks about the bar's own state, so the bar already counts while its
// window has not been shown yet.
int client_top(const WindowRecord& rec) {
    return rec.menu_bar && !rec.menu_bar->isHidden() ? rec.menu_bar->sizeHint().height() : 0;
}

// Adds the scroll bar's height to the status bar's, so 16 and 22 give 38. The status bar is a
// window of its own, looked up by handle, so one that was destroyed or hidden counts as 0.
int client_bottom_inset(const WindowRecord& rec) {
    const int scroll = scroll_bar_height(rec);
    if (!rec.status_bar) return scroll;
    const auto bar = find_window(rec.status_bar);
    return scroll + (bar && bar->widget && !bar->widget->isHidden() ? bar->widget->height() : 0);
}

// Qt places a child relative to the whole parent widget, menu bar included. Under a 24-pixel menu
// bar, client y 10 is therefore widget y 34. Top-level windows and non-client children are not
// shifted.
int child_offset(const WindowRecord& rec) {
    if (!rec.parent || rec.non_client) return 0;
    const auto parent = find_window(rec.parent);
    return parent ? client_top(*parent) : 0;
}

namespace {

// The record must have a widget. Clamped at 0 because the bars can need more room than there is:
// 40 pixels of height with a 24-pixel menu bar and a 22-pixel status bar give 0, not -6.
QSize client_size(const WindowRecord& rec) {
    const QSize size = rec.widget->size();
    return QSize(std::max(0, size.width() - scroll_bar_width(rec)),
                 std::max(0, size.height() - client_top(rec) - client_bottom_inset(rec)));
}

}  // namespace

// Places the bars first, then the children, and reports last, so that a WM_SIZE handler finds the
// new layout in place.
void layout_non_client(HWND hwnd) {
    auto rec = owned_window(hwnd);
    if (!rec || !rec->widget) return;
    const int width = rec->widget->width();
    const int top = client_top(*rec);
    if (rec->menu_bar) rec->menu_bar->setGeometry(0, 0, width, top);
    if (rec->status_bar) {
        if (const auto bar = find_window(rec->status_bar); bar && bar->widget) {
            const int height = bar->widget->height();
            // In a window too short for both bars the status bar stops at the menu bar's lower
            // edge: with top 24, window height 40 and bar height 22 it goes to 24, not 18. It is
            // raised so that children do not cover it.
            bar->widget->setGeometry(0, std::max(top, rec->widget->height() - height), width, height);
            bar->widget->raise();
        }
    }
    place_scroll_bars(*rec);
    // Children keep their client positions below a bar that appeared or went.
    for (const HWND child : child_windows(hwnd)) {
        // The handles are a snapshot and moving a widget can run other code, so each one is looked
        // up again before use.
        const auto c = find_window(child);
        // A child whose position was never reported has no client position to go back to yet, and
        // a non-client child does not follow the menu bar.
        if (!c || !c->widget || c->non_client || !c->pos_reported) continue;
        // reported_pos is in client coordinates. When a 24-pixel menu bar appears, a child
        // reported at y 10 moves from widget y 10 to 34, and since its client position is still
        // 10, report_geometry has no move to send for it.
        const QPoint want(c->reported_pos.x(), c->reported_pos.y() + top);
        if (c->widget->pos() != want) c->widget->move(want);
    }
    report_geometry(hwnd);
}

namespace {

constexpr const char* FIXED_FRAME_PROPERTY = "kelvaraFixedFrame";

// The geometry a move asks for; a fixed frame is fixed again at the new size.
void set_widget_geometry(QWidget* w, const QRect& g) {
    // A fixed size pins the minimum and the maximum to one value, so setGeometry alone would be
    // held to the old size. A plain move leaves the size as it is and skips this.
    if (w->property(FIXED_FRAME_PROPERTY).toBool() && g.size() != w->size()) w->setFixedSize(g.size());
    w->setGeometry(g);
}

xcb_atom_t x_atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create the name if it does not know it yet. The call waits for the
    // server's answer, and the reply is memory that the caller must free. XCB_ATOM_NONE stands for
    // no answer.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

}  // namespace

// Does two separate things: it fixes the size through Qt on every platform, and sets the window
// type on X11 alone. A child window or one of another thread is left as it is. The property marks
// the widget for set_widget_geometry, so that MoveWindow and SetWindowPos can still change its
// size later.
void fix_box_frame(HWND box) {
    WindowWidget* w = owned_widget(box);
    if (!w || !w->isWindow()) return;
    // A fixed size takes maximise away (no window manager maximises what
    // cannot be resized).
    w->setProperty(FIXED_FRAME_PROPERTY, true);
    w->setFixedSize(w->size());
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    // Minimise goes only with the window type: some window managers (openbox)
    // offer it to every dialog whatever its hints say, and none to a
    // toolbar's window, which they still decorate and focus as a dialog.
    const xcb_atom_t types[] = {x_atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"), x_atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")};
    const xcb_atom_t property = x_atom(c, "_NET_WM_WINDOW_TYPE");
    // Without all three atoms the window keeps the type it had, rather than getting a list with an
    // empty entry in it.
    if (property == XCB_ATOM_NONE || types[0] == XCB_ATOM_NONE || types[1] == XCB_ATOM_NONE) return;
    // The types stand in order of preference: a window manager that does not know the first takes
    // the second. 32 is the number of bits in an item and 2 the number of items. winId() makes the
    // native window if there is none yet.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(w->winId()), property, XCB_ATOM_ATOM, 32,
                        2, types);
    // xcb keeps requests in a buffer; without the flush the change could wait there until
    // something else sends it.
    xcb_flush(c);
}

// Sends WM_SIZE and WM_MOVE just for values that differ from those last reported, and the first
// time in any case. Callers can therefore call it after every change, and a second call with
// nothing new sends nothing.
void report_geometry(HWND hwnd) {
    auto rec = owned_window(hwnd);
    if (!rec || !rec->widget) return;
    WindowWidget* w = rec->widget;
    const QSize size = client_size(*rec);
    const WPARAM state = w->isMinimized() ? SIZE_MINIMIZED : w->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    if (!rec->size_reported || size != rec->reported_size || state != rec->reported_state) {
        // Stored before the message goes out, because a WM_SIZE handler may move or size the
        // window and come back here. The nested call would otherwise compare with the old values
        // and send the same size again.
        rec->size_reported = true;
        rec->reported_size = size;
        rec->reported_state = state;
        call_window_proc(hwnd, WM_SIZE, state, MakeLParam(size.width(), size.height()));
    }
    // The procedure may have destroyed the window or moved it again.
    rec = owned_window(hwnd);
    if (!rec || !rec->widget) return;
    // Worked out only now, so that a move made by the WM_SIZE handler is included. geometry()
    // leaves out the window manager's frame, so for a top-level window this is where its contents
    // begin. A child at widget y 34 under a 24-pixel menu bar is reported at 10.
    const QPoint pos = rec->widget->geometry().topLeft() - QPoint(0, child_offset(*rec));
    if (!rec->pos_reported || pos != rec->reported_pos) {
        rec->pos_reported = true;
        rec->reported_pos = pos;
        call_window_proc(hwnd, WM_MOVE, 0, MakeLParam(pos.x(), pos.y()));
    }
}

bool repaint_for_sent_paint(HWND hwnd) {
    WindowWidget* w = owned_widget(hwnd);
    if (!w || !w->isVisible()) return false;
    // repaint() runs the paint event before it returns, unlike update(), which leaves it to the
    // event loop. The paint may destroy the window, so the widget is not touched afterwards.
    w->repaint();
    return true;
}

// Takes focus changes that Qt made by itself, such as after a click. As in SetFocus, g_focus
// changes first, then the old window gets WM_KILLFOCUS and the new one WM_SETFOCUS, each with the
// other's handle in wparam.
void note_focus_in(HWND hwnd) {
    if (g_setting_focus || g_focus == hwnd) return;
    const HWND old = g_focus;
    g_focus = hwnd;
    if (old && window_alive(old)) call_window_proc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The old window's handler may have moved the focus on or destroyed the new window, in which
    // case WM_SETFOCUS would be out of date and is not sent.
    if (g_focus == hwnd && window_alive(hwnd))
        call_window_proc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

void note_focus_out(HWND hwnd) {
    // If note_focus_in has already run for another window, g_focus no longer names this one and
    // its WM_KILLFOCUS has gone out, so a second is not sent.
    if (g_setting_focus || g_focus != hwnd) return;
    g_focus = nullptr;
    if (window_alive(hwnd)) call_window_proc(hwnd, WM_KILLFOCUS, 0, 0);
}

HWND focus_window() { return g_focus; }

namespace {
// Atomic because GetKeyState makes no thread check and may be asked from a thread other than the
// one that notes the state.
std::atomic<bool> keyboard_caps_lock{false};
}  // namespace

void note_keyboard_caps_lock(bool on) { keyboard_caps_lock = on; }

bool KeyboardReportsCapsLock() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

// Answers for Caps Lock alone; any other key reads 0. The result is the low bit, meaning switched
// on, and never says that a key is held down.
SHORT GetKeyState(int vk) { return vk == 0x14 /* VK_CAPITAL */ && keyboard_caps_lock ? 1 : 0; }

// Returns plain handles, so the caller can call procedures while going through them without
// holding the mutex. A listed window may be gone by the time its turn comes, so look each one up.
// The map itself has no order, hence the sort.
std::vector<HWND> child_windows(HWND parent) {
    std::vector<std::uintptr_t> keys;
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        for (const auto& [key, rec] : registry().windows)
            if (rec->parent == parent && !rec->destroying) keys.push_back(key);
    }
    // Handles grow with each window, so their order is the order of creation.
    std::sort(keys.begin(), keys.end());
    std::vector<HWND> out;
    out.reserve(keys.size());
    for (std::uintptr_t k : keys) out.push_back(reinterpret_cast<HWND>(k));
    return out;
}

// Puts Qt's focus back on the window that g_focus already names. No procedure hears of it, because
// g_setting_focus makes note_focus_in and note_focus_out ignore the events that follow.
void reapply_focus() {
    if (!g_focus) return;
    WindowWidget* w = owned_widget(g_focus);
    if (!w || !w->isVisible()) return;
    g_setting_focus = true;
    if (!w->window()->isActiveWindow()) w->window()->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    g_setting_focus = false;
}

// Drops the records of a thread without sending WM_DESTROY. The destroying mark is for code that
// still holds one of these records through its shared pointer. erase() returns the next element,
// so the loop steps on by itself only when it keeps a record.
void forget_thread_windows(DWORD thread_id) {
    std::lock_guard<std::mutex> lock(windows_mutex());
    auto& windows = registry().windows;
    for (auto it = windows.begin(); it != windows.end();) {
        if (it->second->thread_id == thread_id) {
            it->second->destroying = true;
            it = windows.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- classes ------------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* window_class) {
    if (!window_class || !window_class->lpfnWndProc) return 0;
    const std::size_t length = WideLength(window_class->lpszClassName);
    if (length == 0) return 0;
    std::u16string name(window_class->lpszClassName, length);
    std::lock_guard<std::mutex> lock(windows_mutex());
    Registry& r = registry();
    // The check and the insertion share one lock, so two threads cannot both register a name.
    // Names are compared without regard to case: with "Edit" registered, "EDIT" is refused.
    if (find_class_locked(name) || r.next_atom == 0) return 0;
    r.classes.push_back(ClassRecord{std::move(name), window_class->style, window_class->lpfnWndProc, r.next_atom++});
    return r.classes.back().atom;
}

BOOL UnregisterClass(const char16_t* class_name) {
    const std::size_t length = WideLength(class_name);
    if (length == 0) return FALSE;
    const std::u16string name(class_name, length);
    std::lock_guard<std::mutex> lock(windows_mutex());
    Registry& r = registry();
    // No count of windows is kept per class, so the whole map is searched, windows of other
    // threads included. One window left is enough to keep the class.
    for (const auto& [key, rec] : r.windows)
        if (Equal_no_case(rec->class_name, name)) return FALSE;
    auto it = std::find_if(r.classes.begin(), r.classes.end(),
                           [&](const ClassRecord& c) { return Equal_no_case(c.name, name); });
    if (it == r.classes.end()) return FALSE;
    r.classes.erase(it);
    return TRUE;
}

BOOL GetClassInfo(const char16_t* class_name, WNDCLASS* out) {
    const std::size_t length = WideLength(class_name);
    if (length == 0 || !out) return FALSE;
    std::lock_guard<std::mutex> lock(windows_mutex());
    const ClassRecord* c = find_class_locked(std::u16string(class_name, length));
    if (!c) return FALSE;
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->lpszClassName = c->name.c_str();
    return TRUE;
}

// ---- creation and destruction --------------------------------------------

HWND CreateWindowEx(DWORD ex_style, const char16_t* class_name, const char16_t* title, DWORD style, int x,
                    int y, int width, int height, HWND parent, UINT_PTR id, void* param) {
    // The record enters the registry first, then the widget is made, then come WM_CREATE, the
    // first WM_SIZE and WM_MOVE, and last the showing. Any of these messages may destroy the
    // window, so the handle is checked again after them and null is returned if it has gone.
    const std::size_t class_length = WideLength(class_name);
    if (class_length == 0) return nullptr;
    const bool message_only = parent == HWND_MESSAGE;
    std::shared_ptr<WindowRecord> parent_rec;
    if (parent && !message_only) {
        // The parent must belong to the calling thread and have a widget, so a message-only window
        // cannot be one.
        parent_rec = owned_window(parent);
        if (!parent_rec || !parent_rec->widget) return nullptr;
    }
    if ((style & WS_CHILD) && !parent_rec) return nullptr;
    if (!message_only && !is_gui_thread()) return nullptr;  // widgets live on the GUI thread only
    current_queue();  // the owner thread's queue exists before anything is posted to the window

    auto rec = std::make_shared<WindowRecord>();
    rec->thread_id = GetCurrentThreadId();
    rec->message_only = message_only;
    rec->style = style;
    rec->ex_style = ex_style;
    rec->id = id;
    rec->parent = parent_rec ? parent : nullptr;
    if (title) rec->text.assign(title, WideLength(title));
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        Registry& r = registry();
        const ClassRecord* c = find_class_locked(std::u16string(class_name, class_length));
        if (!c) return nullptr;
        rec->class_name = c->name;
        rec->class_style = c->style;
        rec->proc = c->proc;
        rec->handle = reinterpret_cast<HWND>(r.next_handle);
        r.next_handle += 4;
        // Entered before the widget exists, because call_window_proc finds the procedure through
        // the map and the handle has to work inside the WM_CREATE handler. Name, style and
        // procedure are copies, so the record does not depend on the class entry staying where it
        // is.
        r.windows[key_of(rec->handle)] = rec;
    }
    const HWND hwnd = rec->handle;

    if (!message_only) {
        auto* w = new WindowWidget(hwnd, parent_rec ? parent_rec->widget : nullptr);
        rec->widget = w;
        // Starts from the geometry Qt gives a new widget, so CW_USEDEFAULT leaves just that one
        // value alone. With x 10 and y 5 under a 24-pixel menu bar the child lands at widget
        // position 10, 29.
        QRect g = w->geometry();
        if (x != CW_USEDEFAULT) g.moveLeft(x);
        if (y != CW_USEDEFAULT) g.moveTop(y);
        if (width != CW_USEDEFAULT) g.setWidth(std::max(0, width));
        if (height != CW_USEDEFAULT) g.setHeight(std::max(0, height));
        if (parent_rec) g.translate(0, client_top(*parent_rec));
        w->setGeometry(g);
        if (w->isWindow()) w->setWindowTitle(QString::fromUtf16(rec->text.data(), static_cast<qsizetype>(rec->text.size())));
        // A child without WS_VISIBLE stays hidden when its parent is shown.
        if (!w->isWindow()) w->hide();
        if (style & WS_DISABLED) w->setEnabled(false);
    }

    // Carries the arguments as they were passed, so CW_USEDEFAULT reaches the handler as such and
    // not as the real size. The structure lives on this stack frame, so a handler must not keep
    // the pointer after WM_CREATE.
    CREATESTRUCT cs;
    cs.lpCreateParams = param;
    cs.id = id;
    cs.hwndParent = rec->parent;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = style;
    cs.lpszName = title;
    cs.lpszClass = class_name;
    cs.dwExStyle = ex_style;
    // A handler refuses the window by answering -1. It then still gets WM_DESTROY, so its clean-up
    // there must cope with a half-finished set-up. If it has destroyed the window already, the
    // second DestroyWindow finds nothing and does no harm.
    if (call_window_proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!window_alive(hwnd)) return nullptr;  // destroyed while being created
    if (!message_only) {
        report_geometry(hwnd);
        if ((style & WS_VISIBLE) && window_alive(hwnd)) ShowWindow(hwnd, SW_SHOW);
    }
    return window_alive(hwnd) ? hwnd : nullptr;
}

// Works in phases over the whole subtree: mark, drop focus and capture, hide, send WM_DESTROY
// parent first, remove the records, and last delete the widget. Because the marking comes before
// any message, a handler that calls DestroyWindow on a window of the subtree gets FALSE instead of
// starting over. The owner thread alone can destroy a window.
BOOL DestroyWindow(HWND hwnd) {
    const auto root = owned_window(hwnd);
    if (!root) return FALSE;
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        if (root->destroying) return FALSE;
    }
    const auto list = subtree(root);
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        for (const auto& rec : list) rec->destroying = true;
    }
    for (const auto& rec : list) {
        // Focus and capture are dropped without WM_KILLFOCUS or WM_CAPTURECHANGED. It happens
        // before hide(), so a focus-out event that hiding causes finds g_focus changed and
        // note_focus_out sends nothing.
        if (g_focus == rec->handle) g_focus = nullptr;
        if (g_capture == rec->handle) {
            g_capture = nullptr;
            if (rec->widget) rec->widget->releaseMouse();
        }
    }
    if (root->widget) root->widget->hide();
    // The records are still in the map and keep their widgets during this loop, so a parent's
    // handler can still reach its children by handle. That is why removal waits for a second loop.
    for (const auto& rec : list) call_window_proc(rec->handle, WM_DESTROY, 0, 0);

    bool in_event = false;
    for (const auto& rec : list) {
        if (rec->widget) {
            // Collected over the whole subtree, because deleting the root's widget deletes the
            // child widgets too: a single child inside its own event handler is enough to put the
            // deletion off.
            in_event = in_event || rec->widget->InEvent();
            rec->widget->Detach();
        }
        purge_window_messages(rec->handle);
        std::lock_guard<std::mutex> lock(windows_mutex());
        registry().windows.erase(key_of(rec->handle));
    }
    // Child widgets go with their parent widget. A widget inside one of its
    // own event handlers (a close or paint that destroyed the window) is
    // deleted once Qt is done with the event.
    if (WindowWidget* w = root->widget) {
        root->widget = nullptr;
        if (in_event) w->deleteLater();
        else delete w;
    }
    // Other code may still hold shared pointers to these records; a null widget keeps it from
    // reaching one that is deleted.
    for (const auto& rec : list) rec->widget = nullptr;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return window_alive(hwnd) ? TRUE : FALSE; }

// Unlike owned_widget this makes no thread check, so the caller must be on the GUI thread before
// it uses the widget.
QWidget* WindowWidgetForInput(HWND hwnd) {
    const auto rec = find_window(hwnd);
    return rec ? rec->widget : nullptr;
}

// ---- procedures and slots ------------------------------------------------

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The mask drops the low four bits, which are not part of the command: 0xF063 is handled
        // as 0xF060.
        switch (wparam & 0xFFF0) {
        case SC_CLOSE:
            // Sent as a message and not done directly, so that the window's own procedure can
            // refuse to close. DestroyWindow follows only if WM_CLOSE comes back to this default.
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Paints nothing, but BeginPaint takes the area off the update region, so a window that
        // does not handle WM_PAINT does not stay marked for painting.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETTEXT:
        return SetWindowText(hwnd, reinterpret_cast<const char16_t*>(lparam));
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<char16_t*>(lparam);
        if (!buffer || wparam == 0) return 0;
        const std::u16string text = GetWindowText(hwnd);
        return static_cast<LRESULT>(WideCopy(buffer, static_cast<std::size_t>(wparam), text.c_str()));
    }
    case WM_GETTEXTLENGTH:
        // Counts UTF-16 units without a terminating zero; a character outside the basic plane
        // counts as 2.
        return static_cast<LRESULT>(GetWindowText(hwnd).size());
    case WM_MOUSEWHEEL:
        // An unhandled wheel goes to the parent, as the terminal window's parent expects.
        if (const HWND parent = GetParent(hwnd)) return SendMessage(parent, message, wparam, lparam);
        return 0;
    default:
        return 0;
    }
}

// Calls the procedure it is given, not the one in the record. A replacement set through
// GWLP_WNDPROC can so pass messages on to the procedure it replaced; going through
// call_window_proc would lead back to the replacement.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return proc ? proc(hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    // Works from any thread. 0 can mean a missing window, an unknown index or a stored 0, and the
    // caller cannot tell which.
    const auto rec = find_window(hwnd);
    if (!rec) return 0;
    std::lock_guard<std::mutex> lock(windows_mutex());
    switch (index) {
    case GWLP_USERDATA:
        return rec->user_data;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(rec->proc);
    case GWLP_ID:
        return static_cast<LONG_PTR>(rec->id);
    case GWL_STYLE:
        return static_cast<LONG_PTR>(rec->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(rec->ex_style);
    default:
        return 0;
    }
}

namespace {
// The Qt form of the styles a top-level window's frame and activation
// follow. Changing a visible window's flags hides it; it is shown again.
void apply_top_level_styles(const std::shared_ptr<WindowRecord>& rec, DWORD old_style, DWORD old_ex_style) {
    WindowWidget* w = rec->widget;
    if (!w || !w->isWindow() || rec->thread_id != GetCurrentThreadId()) return;
    DWORD style, ex_style;
    {
        // The mutex is held just for this copy, because the Qt calls below can cause events whose
        // handling locks it again. The exclusive-or of old and new styles then shows which bits
        // changed, and flags that no changed bit governs stay as they are.
        std::lock_guard<std::mutex> lock(windows_mutex());
        style = rec->style;
        ex_style = rec->ex_style;
    }
    Qt::WindowFlags flags = w->windowFlags();
    const Qt::WindowFlags before = flags;
    if ((ex_style ^ old_ex_style) & WS_EX_TOOLWINDOW) {
        // The window type is a field of several bits, so the old type is cleared before the new
        // one is put in; adding Qt::Tool on top could leave a mixture.
        if (ex_style & WS_EX_TOOLWINDOW) flags = (flags & ~Qt::WindowType_Mask) | Qt::Tool;
        else flags = (flags & ~Qt::WindowType_Mask) | Qt::Window;
    }
    if ((ex_style ^ old_ex_style) & WS_EX_NOACTIVATE) {
        flags.setFlag(Qt::WindowDoesNotAcceptFocus, (ex_style & WS_EX_NOACTIVATE) != 0);
        w->setAttribute(Qt::WA_ShowWithoutActivating, (ex_style & WS_EX_NOACTIVATE) != 0);
    }
    // The frame follows the caption for popups alone, and goes only when every bit of WS_CAPTION
    // is clear.
    if (((style ^ old_style) & WS_CAPTION) && (style & WS_POPUP))
        flags.setFlag(Qt::FramelessWindowHint, (style & WS_CAPTION) == 0);
    if (flags == before) return;
    const bool visible = w->isVisible();
    w->setWindowFlags(flags);
    if (visible) w->show();
}
}  // namespace

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    const auto rec = find_window(hwnd);
    if (!rec) return 0;
    // Styles take a path of their own because apply_top_level_styles locks the mutex itself and
    // calls Qt. The old values are saved under the lock, which is released before that call.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        DWORD old_style, old_ex_style;
        LONG_PTR old;
        {
            std::lock_guard<std::mutex> lock(windows_mutex());
            old_style = rec->style;
            old_ex_style = rec->ex_style;
            if (index == GWL_STYLE) rec->style = static_cast<DWORD>(value);
            else rec->ex_style = static_cast<DWORD>(value);
            old = static_cast<LONG_PTR>(index == GWL_STYLE ? old_style : old_ex_style);
        }
        apply_top_level_styles(rec, old_style, old_ex_style);
        return old;
    }
    std::lock_guard<std::mutex> lock(windows_mutex());
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_USERDATA:
        old = rec->user_data;
        rec->user_data = value;
        break;
    case GWLP_WNDPROC:
        if (!value) return 0;  // a window always has a procedure
        old = reinterpret_cast<LONG_PTR>(rec->proc);
        rec->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_ID:
        old = static_cast<LONG_PTR>(rec->id);
        rec->id = static_cast<UINT_PTR>(value);
        break;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(rec->style);
        rec->style = static_cast<DWORD>(value);
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(rec->ex_style);
        rec->ex_style = static_cast<DWORD>(value);
        break;
    default:
        return 0;
    }
    return old;
}

HWND GetParent(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec) return nullptr;
    std::lock_guard<std::mutex> lock(windows_mutex());
    return rec->parent;
}

std::u16string GetClassName(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec) return std::u16string();
    std::lock_guard<std::mutex> lock(windows_mutex());
    return rec->class_name;
}

BOOL IsChild(HWND parent, HWND hwnd) {
    if (!parent) return FALSE;
    // Starts at the parent of hwnd, so a window is not its own child. An unknown handle has no
    // parent, and the walk ends with FALSE.
    for (HWND h = GetParent(hwnd); h; h = GetParent(h))
        if (h == parent) return TRUE;
    return FALSE;
}

DWORD GetWindowThreadId(HWND hwnd) {
    const auto rec = find_window(hwnd);
    return rec ? rec->thread_id : 0;
}

BOOL SetWindowText(HWND hwnd, const char16_t* text) {
    const auto rec = owned_window(hwnd);
    if (!rec) return FALSE;
    // Null text counts as empty text. The value is built before locking, so the mutex covers no
    // more than the move into the record, which GetWindowText may be reading from another thread.
    std::u16string value = text ? std::u16string(text, WideLength(text)) : std::u16string();
    if (rec->widget && rec->widget->isWindow())
        rec->widget->setWindowTitle(QString::fromUtf16(value.data(), static_cast<qsizetype>(value.size())));
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        rec->text = std::move(value);
    }
    // Called once the text is stored and the mutex released, so the control code finds the new
    // text and is free to lock.
    if (rec->control) control_text_changed(rec);
    return TRUE;
}

std::u16string GetWindowText(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec) return {};
    std::lock_guard<std::mutex> lock(windows_mutex());
    return rec->text;
}

// ---- visibility and geometry ---------------------------------------------

BOOL ShowWindow(HWND hwnd, int command) {
    const auto rec = owned_window(hwnd);
    if (!rec || !rec->widget) return FALSE;
    WindowWidget* w = rec->widget;
    // Asks for the window's own state, so a child that was not hidden itself counts as visible
    // under a hidden parent. The function returns this earlier state, not whether it succeeded.
    const bool was_visible = !w->isHidden();
    apply_show(w, command);
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        if (command == SW_HIDE) rec->style &= ~WS_VISIBLE;
        else rec->style |= WS_VISIBLE;
    }
    report_geometry(hwnd);
    return was_visible ? TRUE : FALSE;
}

void SyncWindowSystem() {
    // The focus question below is asked for its round trip alone, and its answer is thrown away.
    // On a platform other than xcb the call does nothing.
    if (!qGuiApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // A reply comes only after the server has done every earlier request.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

BOOL IsWindowVisible(HWND hwnd) {
    // isVisible() needs the ancestors to be shown as well, so this can be FALSE where ShowWindow
    // reports that the window was visible before.
    WindowWidget* w = owned_widget(hwnd);
    return w && w->isVisible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    WindowWidget* w = owned_widget(hwnd);
    return w && w->isMinimized() ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    const auto rec = owned_window(hwnd);
    WindowWidget* w = rec ? rec->widget : nullptr;
    if (!w) return FALSE;
    set_widget_geometry(w, QRect(x, y + child_offset(*rec), std::max(0, width), std::max(0, height)));
    report_geometry(hwnd);
    // Asked again because a WM_SIZE or WM_MOVE handler may have destroyed the window in the line
    // above.
    if (repaint && window_alive(hwnd)) InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL SetWindowMinimumTrackSize(HWND hwnd, int width, int height) {
    const auto rec = owned_window(hwnd);
    WindowWidget* w = rec ? rec->widget : nullptr;
    if (!w || !w->isWindow()) return FALSE;
    w->setMinimumSize(std::max(0, width), std::max(0, height));
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width, int height, UINT flags) {
    const auto rec = owned_window(hwnd);
    WindowWidget* w = rec ? rec->widget : nullptr;
    if (!w) return FALSE;
    // Starts from the present geometry, so a part excluded by SWP_NOMOVE or SWP_NOSIZE keeps its
    // value.
    QRect g = w->geometry();
    if (!(flags & SWP_NOMOVE)) g.moveTopLeft(QPoint(x, y + child_offset(*rec)));
    if (!(flags & SWP_NOSIZE)) g.setSize(QSize(std::max(0, width), std::max(0, height)));
    if (g != w->geometry()) set_widget_geometry(w, g);
    if (!(flags & SWP_NOZORDER)) {
        if (insert_after == HWND_BOTTOM) w->lower();
        else if (insert_after == HWND_TOP) w->raise();
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    // ShowWindow reports the geometry too; this call covers a plain move or resize, and sends
    // nothing when there is no further change.
    report_geometry(hwnd);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* out) {
    const auto rec = owned_window(hwnd);
    if (!rec || !rec->widget || !out) return FALSE;
    const QSize size = client_size(*rec);
    *out = RECT{};
    out->right = size.width();
    out->bottom = size.height();
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* out) {
    // The rectangle is that of the widget, so a frame drawn by the window manager around a
    // top-level window is not in it.
    WindowWidget* w = owned_widget(hwnd);
    if (!w || !out) return FALSE;
    *out = to_rect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    const auto rec = owned_window(hwnd);
    WindowWidget* w = rec ? rec->widget : nullptr;
    if (!w || !point) return FALSE;
    // Client y 0 lies client_top() below the widget's top, so the bar is added before mapping.
    // With a 24-pixel menu bar, client point 5, 10 is mapped as widget point 5, 34.
    const QPoint p = w->mapToGlobal(QPoint(point->x, point->y + client_top(*rec)));
    point->x = p.x();
    point->y = p.y();
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    const auto rec = owned_window(hwnd);
    WindowWidget* w = rec ? rec->widget : nullptr;
    if (!w || !point) return FALSE;
    const QPoint p = w->mapFromGlobal(QPoint(point->x, point->y));
    point->x = p.x();
    // The reverse of ClientToScreen. A point over the menu bar comes out negative: widget y 10
    // under a 24-pixel bar gives -14.
    point->y = p.y() - client_top(*rec);
    return TRUE;
}

// ---- invalidation and painting ---------------------------------------------

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    const auto rec = owned_window(hwnd);
    if (!rec || !rec->widget) return FALSE;
    // update_region is kept in client coordinates, and the shift by client_top() is made just for
    // Qt. Clipping to the client area keeps the bars out of it. A rectangle wholly outside
    // succeeds with nothing to do, and leaves erase_pending as it was.
    const QRect client(QPoint(0, 0), client_size(*rec));
    const QRect area = rect ? to_qrect(*rect).intersected(client) : client;
    if (area.isEmpty()) return TRUE;
    rec->update_region += area;
    if (erase) rec->erase_pending = true;
    rec->widget->update(area.translated(0, client_top(*rec)));
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    const auto rec = owned_window(hwnd);
    if (!rec) return FALSE;
    // Shrinks the record of what needs painting, but does not take back an update that Qt has
    // already scheduled, so a paint event may still come.
    if (rect) rec->update_region -= to_qrect(*rect);
    else rec->update_region = QRegion();
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    const auto rec = owned_window(hwnd);
    if (!rec) return FALSE;
    if (rec->widget && !rec->update_region.isEmpty() && rec->widget->isVisible())
        rec->widget->repaint(rec->update_region.translated(0, client_top(*rec)));
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL) {
    const auto rec = owned_window(hwnd);
    if (!rec) return FALSE;
    // Gives one box around the whole region: two 10 by 10 areas at 0, 0 and 90, 90 give a box of
    // 100 by 100. Unlike BeginPaint it leaves the region as it is.
    const QRect box = rec->update_region.boundingRect();
    if (out) *out = box.isEmpty() ? RECT{} : to_rect(box);
    return box.isEmpty() ? FALSE : TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    const auto rec = owned_window(hwnd);
    if (!rec || !paint) return nullptr;
    // While a paint_dc is set, the area comes from paint_region. Without one the pending region is
    // used, and the call clears it but returns a null hdc.
    const QRegion area = rec->paint_dc ? rec->paint_region : rec->update_region;
    const QRect box = area.boundingRect();
    paint->hdc = rec->paint_dc;
    paint->fErase = rec->erase_pending ? TRUE : FALSE;
    paint->rcPaint = box.isEmpty() ? RECT{} : to_rect(box);
    rec->erase_pending = false;
    // Takes off just the area of this paint, so anything invalidated outside it stays pending.
    rec->update_region -= area;
    return rec->paint_dc;
}

// BeginPaint has already updated the region and leaves nothing to release, so just the owner is
// checked.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT*) { return owned_window(hwnd) ? TRUE : FALSE; }

// ---- focus and capture ---------------------------------------------------

HWND SetFocus(HWND hwnd) {
    if (!is_gui_thread()) return nullptr;  // focus and capture belong to the GUI thread
    const HWND old = g_focus;
    if (!hwnd) {
        g_focus = nullptr;
        if (old && window_alive(old)) {
            if (WindowWidget* w = owned_widget(old)) {
                g_setting_focus = true;
                w->clearFocus();
                g_setting_focus = false;
            }
            call_window_proc(old, WM_KILLFOCUS, 0, 0);
        }
        return old;
    }
    WindowWidget* w = owned_widget(hwnd);
    if (!w) return nullptr;
    if (old == hwnd) return old;
    // Both g_focus and Qt's focus change before either message goes out, so a handler that calls
    // GetFocus sees the new window. The flag silences the focus events Qt sends meanwhile, which
    // would otherwise report the change twice.
    g_focus = hwnd;
    g_setting_focus = true;
    if (!w->window()->isActiveWindow()) w->window()->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    g_setting_focus = false;
    if (old && window_alive(old)) call_window_proc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (g_focus == hwnd && window_alive(hwnd))
        call_window_proc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return is_gui_thread() && window_alive(g_focus) ? g_focus : nullptr; }

BOOL SetImeCompositionPoint(HWND hwnd, int x, int y, int line_height) {
    WindowWidget* w = owned_widget(hwnd);
    const auto rec = find_window(hwnd);
    if (!w || !rec) return FALSE;
    // A line height of 0 or less still gives a height of 1, so the rectangle is never empty.
    rec->ime_composition = QRect(x, y, 1, std::max(line_height, 1));
    // An input method already composing moves its window at once.
    if (w->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    return TRUE;
}

HWND SetCapture(HWND hwnd) {
    WindowWidget* w = owned_widget(hwnd);
    if (!w) return nullptr;
    const HWND old = g_capture;
    // Set even for a window that is not visible, which then has the capture here without a Qt
    // mouse grab. The old window hears of it last, with the new handle in lparam.
    g_capture = hwnd;
    if (old == hwnd) return old;
    // Qt allows one grab at a time: the new grab ends the old one.
    if (w->isVisible()) w->grabMouse();
    if (old && window_alive(old)) call_window_proc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    if (!is_gui_thread()) return FALSE;
    const HWND old = g_capture;
    if (!old) return TRUE;
    // Cleared before the message, so a WM_CAPTURECHANGED handler that calls ReleaseCapture again
    // returns at the check above and does not cause a second message.
    g_capture = nullptr;
    if (WindowWidget* w = owned_widget(old)) w->releaseMouse();
    if (window_alive(old)) call_window_proc(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return is_gui_thread() && window_alive(g_capture) ? g_capture : nullptr; }

// ---- enabling, owners and properties ---------------------------------------

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    const auto rec = owned_window(hwnd);
    if (!rec) return FALSE;
    bool was_disabled = false;
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        was_disabled = (rec->style & WS_DISABLED) != 0;
        if (enable) rec->style &= ~WS_DISABLED;
        else rec->style |= WS_DISABLED;
    }
    if (rec->widget) rec->widget->setEnabled(enable != FALSE);
    // A disabled window cannot keep the keyboard focus.
    if (!enable && g_focus && (g_focus == hwnd || IsChild(hwnd, g_focus))) SetFocus(nullptr);
    // Tells the state before the call, not success: enabling a disabled window gives TRUE, and so
    // does disabling it again.
    return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    // Reads the window's own style bit, so a child of a disabled parent still counts as enabled,
    // although Qt disables it along with the parent.
    const auto rec = find_window(hwnd);
    if (!rec) return FALSE;
    std::lock_guard<std::mutex> lock(windows_mutex());
    return (rec->style & WS_DISABLED) ? FALSE : TRUE;
}

HWND GetWindow(HWND hwnd, UINT command) {
    const auto rec = find_window(hwnd);
    if (!rec) return nullptr;
    std::lock_guard<std::mutex> lock(windows_mutex());
    // GW_OWNER is the one command answered; any other gives null, as does a window without an
    // owner.
    return command == GW_OWNER ? rec->owner : nullptr;
}

BOOL SetProp(HWND hwnd, const char16_t* name, void* data) {
    const auto rec = find_window(hwnd);
    const std::size_t length = WideLength(name);
    if (!rec || length == 0) return FALSE;
    const std::u16string key(name, length);
    std::lock_guard<std::mutex> lock(windows_mutex());
    // Names match without regard to case and an existing entry is overwritten, so there is one
    // entry per name and GetProp and RemoveProp can stop at the first match. Just the pointer is
    // stored; what it points to stays the caller's to free.
    for (auto& [k, v] : rec->props) {
        if (Equal_no_case(k, key)) {
            v = data;
            return TRUE;
        }
    }
    rec->props.emplace_back(key, data);
    return TRUE;
}

void* GetProp(HWND hwnd, const char16_t* name) {
    const auto rec = find_window(hwnd);
    const std::size_t length = WideLength(name);
    if (!rec || length == 0) return nullptr;
    const std::u16string key(name, length);
    std::lock_guard<std::mutex> lock(windows_mutex());
    for (const auto& [k, v] : rec->props)
        if (Equal_no_case(k, key)) return v;
    return nullptr;
}

void* RemoveProp(HWND hwnd, const char16_t* name) {
    const auto rec = find_window(hwnd);
    const std::size_t length = WideLength(name);
    if (!rec || length == 0) return nullptr;
    const std::u16string key(name, length);
    std::lock_guard<std::mutex> lock(windows_mutex());
    for (auto it = rec->props.begin(); it != rec->props.end(); ++it) {
        if (Equal_no_case(it->first, key)) {
            // Saved before the entry is erased and handed back, so the caller can free what it
            // points to. Null means no such entry, or one that held null.
            void* data = it->second;
            rec->props.erase(it);
            return data;
        }
    }
    return nullptr;
}
