#pragma once
// State shared by the files of the window and message layer. Private to
// this library: Qt types are allowed here and nowhere in the public headers.

#include "platform/ui/message_queue.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "platform/ui/icons.h"

#include <QObject>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QWidget>

#include <string_view>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QPainter;
class WindowWidget;
struct ControlData;
struct DialogData;

// ---- windows ------------------------------------------------------------

struct WindowRecord {
    HWND handle = nullptr;
    DWORD thread_id = 0;
    std::u16string class_name;
    UINT class_style = 0;
    bool message_only = false;

    // Guarded by windows_mutex(): read from any thread.
    WNDPROC proc = nullptr;
    LONG_PTR user_data = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    UINT_PTR id = 0;
    HWND parent = nullptr;
    std::u16string text;
    bool destroying = false;
    HWND owner = nullptr;  // owner of a top-level window (dialogs, boxes)
    std::vector<std::pair<std::u16string, void*>> props;  // SetProp / GetProp

    // Owner (GUI) thread only.
    std::shared_ptr<ControlData> control;  // built-in control classes (controls.cpp)
    std::shared_ptr<DialogData> dialog;    // dialog windows (dialog.cpp)
    WindowWidget* widget = nullptr;
    QRegion update_region;
    bool erase_pending = false;
    DeviceContext* paint_dc = nullptr;  // set while a Qt paint event runs the window procedure
    QRegion paint_region;
    bool size_reported = false;
    QSize reported_size;
    WPARAM reported_state = 0;
    bool pos_reported = false;
    QPoint reported_pos;
    // A top-level window's menu bar (menus.cpp) and status bar (status_bar.cpp):
    // widgets inside its widget but outside its client area, which lies
    // between them. A status bar window is placed by this layer, not by
    // client coordinates.
    QWidget* menu_bar = nullptr;
    HWND status_bar = nullptr;
    bool non_client = false;  // this window is a status bar
    // The window's own scroll bars (scroll_bars.cpp), horizontal then
    // vertical: outside the client area while shown (the bottom rows and the
    // right columns of the widget).
    QWidget* scroll_bars[2] = {nullptr, nullptr};
    // Where an input method shows the text being composed (client
    // coordinates; the point's line height in the rectangle's height), set
    // by SetImeCompositionPoint; empty until then.
    QRect ime_composition;
};

// The room a shown scroll bar takes from the client area (0 while hidden).
int scroll_bar_height(const WindowRecord& rec);
int scroll_bar_width(const WindowRecord& rec);
// Places the shown scroll bars inside the widget (from layout_non_client).
void place_scroll_bars(const WindowRecord& rec);

// Rows of the window's widget above and below its client area.
int client_top(const WindowRecord& rec);
int client_bottom_inset(const WindowRecord& rec);
// The client-area offset of a child inside its parent's widget (0 for a
// top-level window or a status bar).
int child_offset(const WindowRecord& rec);
// Places the menu bar and the status bar after a resize or a change of
// either, and tells the procedure its new client size.
void layout_non_client(HWND hwnd);

// The drawing surface handed out by BeginPaint during a Qt paint event.
struct DeviceContext {
    HWND hwnd = nullptr;
    QPainter* painter = nullptr;
};

std::mutex& windows_mutex();
std::shared_ptr<WindowRecord> find_window(HWND hwnd);
bool window_alive(HWND hwnd);
// Calls the window's procedure (DefWindowProc when it has none) on this thread.
LRESULT call_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Sends WM_SIZE / WM_MOVE when the widget's size, state or position differ
// from what the procedure was last told.
void report_geometry(HWND hwnd);
// A message box's frame offers neither maximise nor minimise: its size is
// fixed (moves by the program keep it fixed at the new size) and, on X, its
// window type is one the window managers neither minimise nor maximise
// (with the dialog type after it for those that do not know it).
void fix_box_frame(HWND box);
// A WM_PAINT sent to a widget window repaints it through Qt (the procedure
// then gets its WM_PAINT with a drawing surface); false for other windows.
bool repaint_for_sent_paint(HWND hwnd);
// Focus bookkeeping for Qt focus changes the program did not ask for.
void note_focus_in(HWND hwnd);
void note_focus_out(HWND hwnd);
HWND focus_window();
// The live children of a window in the order they were created.
std::vector<HWND> child_windows(HWND parent);
// A thread ended: its windows end with it (no messages can reach them any more).
void forget_thread_windows(DWORD thread_id);
// Gives Qt's focus again to the window that has our focus (after its top-level
// window was shown, which may have moved Qt's focus elsewhere).
void reapply_focus();
// The window's text changed through SetWindowText: a control shows it.
void control_text_changed(const std::shared_ptr<WindowRecord>& rec);

// The widget behind a window on the GUI thread. It only turns Qt events into
// messages; the window's state lives in its WindowRecord.
class WindowWidget : public QWidget {
public:
    WindowWidget(HWND hwnd, QWidget* parent);
    // The window is gone: later Qt events are ignored.
    void Detach() { hwnd_ = nullptr; }
    // A control: the Qt widget that shows it fills this one and takes its
    // focus; the widget's own keys and signals become the control's messages.
    void SetContent(QWidget* content);
    QWidget* Content() const { return content_; }
    HWND Handle() const { return hwnd_; }
    // Inside one of this widget's Qt event handlers (then it must not be deleted at once).
    bool InEvent() const { return event_depth_ > 0; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Tab and Shift+Tab are keys for the window procedure, not focus moves.
    bool focusNextPrevChild(bool) override { return false; }

private:
    void post_mouse(QMouseEvent* event, bool double_click);

    HWND hwnd_;
    int event_depth_ = 0;
    bool composing_ = false;  // an input method's pre-edit text is showing
    QWidget* content_ = nullptr;
};

// ---- keys ---------------------------------------------------------------

// One Qt key event as the window procedure sees it. message 0: nothing to
// queue (a key with neither a virtual key nor text).
struct TranslatedKey {
    UINT message = 0;      // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
    UINT vk = 0;
    LPARAM lparam = 0;
    std::u16string chars;  // what TranslateMessage turns into WM_CHAR / WM_SYSCHAR (key-downs only)
};

// key: Qt::Key value; modifiers: Qt::KeyboardModifiers bits; native_key: the
// platform's key symbol (tells left from right modifier keys where known).
TranslatedKey translate_qt_key(int key, unsigned modifiers, unsigned native_key, bool release, bool auto_repeat,
                               const QString& text);

// Caps Lock of the keyboard from a key event's native modifiers: the X11
// lock bit on the xcb platform; off on platforms that give none (offscreen,
// Wayland).
bool caps_lock_from_native(const QString& platform, quint32 native_modifiers);
// The last state a key event reported (GetKeyState(VK_CAPITAL) reads it).
void note_keyboard_caps_lock(bool on);

// ---- queues -------------------------------------------------------------

class QueueWaker;
struct ThreadQueue;

struct QueuedMessage {
    MSG msg;
    std::u16string chars;  // characters of a keyboard key-down, for TranslateMessage
};

struct SentMessage {
    enum class State { waiting, running, done, failed, withdrawn };
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    // Guarded by the sender's queue mutex, so the sender can wait on its own queue.
    State state = State::waiting;
    LRESULT result = 0;
    // Set before the message is queued and never changed, so the handling
    // thread can use it after the sender has returned.
    std::shared_ptr<ThreadQueue> sender;
};

struct TimerRecord {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    TIMERPROC proc = nullptr;
    DWORD start = 0;  // tick count when set or last delivered
    // A watched socket has bytes to read: the timer is due now, after the
    // timers due by their own interval (timer_socket_wake.cpp).
    bool socket_due = false;
};

struct ThreadQueue {
    DWORD thread_id = 0;

    // Lock order: a queue mutex may be held while windows_mutex() is taken,
    // never the other way round.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t change_count = 0;
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quit_code = 0;
    std::vector<TimerRecord> timers;
    UINT_PTR next_thread_timer = 1;
    bool alive = true;
    QueueWaker* waker = nullptr;  // GUI thread's queue only
    // A wake event waits in Qt's queue (at most one at a time), and how many
    // were ever posted (a test aid).
    bool wake_pending = false;
    std::uint64_t wake_events = 0;
    // The GUI thread hears when Qt's loop is about to sleep, so its own
    // changes need no wake event (without the hook they post one too).
    bool blocking_hooked = false;

    // Owner thread only.
    int call_depth = 0;  // GetMessage / PeekMessage / pumps running on this thread
    DWORD qt_turn_tick = 0;  // when a fetch last let Qt handle its events (GUI thread)
    bool qt_turn_seen = false;
    PreTranslateHook hook;
    SentMessageHook sent_hook;
    bool has_last_key = false;
    QueuedMessage last_key;  // the last keyboard key-down taken, for TranslateMessage
};

std::shared_ptr<ThreadQueue> current_queue();
std::shared_ptr<ThreadQueue> find_queue(DWORD thread_id);
// The calling thread is the Qt application's thread (where widgets live).
bool is_gui_thread();
// Call with q.mutex held after changing the queue: wakes the waiting owner.
// A change from another thread posts the GUI thread's one wake event when
// none is pending; the GUI thread's own changes post none.
void wake_queue_locked(ThreadQueue& q);
// GUI thread, when a Qt loop is about to sleep: outside this module's calls,
// a queue with work gets its wake event, so that loop hands the work out.
void note_qt_loop_blocking(ThreadQueue& q);
// Keyboard and mouse input from a widget, queued on the calling (GUI) thread.
void post_input(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, std::u16string chars);
// Drops the queued messages and timers of a window that is being destroyed.
void purge_window_messages(HWND hwnd);
// Re-arms the GUI thread's Qt timer for the next timer due (after a change).
void rearm_queue_timer(ThreadQueue& q);
// Last cursor position in screen coordinates (MSG::pt).
void note_cursor_position(int x, int y);

// ---- icons and image lists (icons.cpp) ----------------------------------

class QImage;
// A new icon holding a copy of the picture (ARGB32); null for an empty one.
HICON make_icon(const QImage& image);
// The icon's picture; an empty image for an unknown icon.
QImage icon_image(HICON icon);
// The pictures of an image list and their size; false for an unknown list.
bool image_list_images(HIMAGELIST list, std::vector<QImage>* images, QSize* size);

// ---- controls and dialogs (controls.cpp, dialog.cpp) ---------------------

// Registers the built-in control classes and the dialog class once.
void ensure_control_classes();
// Registers the toolbar class once (toolbar.cpp; part of the control classes).
void ensure_toolbar_class();
void ensure_dialog_class();
// The dialog a window belongs to (itself or its nearest dialog ancestor).
HWND dialog_of(HWND hwnd);
