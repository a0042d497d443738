// The Qt widget behind a window: Qt's events become the messages the window
// procedure expects. Keys and mouse input are queued (so they pass the
// program's pre-translate hook and keep their order with posted messages);
// paint, size, move, focus and close reach the procedure at once, as they
// did on the system the procedures were written for.
#include "platform/native_key.h"
#include "platform/ui/key_repeat.h"
#include "platform/ui/key_state.h"
#include "platform/ui/input_method.h"
#include "platform/ui/ui_internal.h"

#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <string>

namespace {

WPARAM mouse_key_state(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WPARAM state = 0;
    if (buttons & Qt::LeftButton) state |= MK_LBUTTON;
    if (buttons & Qt::RightButton) state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) state |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier) state |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) state |= MK_CONTROL;
    return state;
}

// First message of the button's down / up / double-click triple; 0 for
// buttons the procedures know nothing of.
UINT button_base(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return WM_LBUTTONDOWN;
    case Qt::RightButton:
        return WM_RBUTTONDOWN;
    case Qt::MiddleButton:
        return WM_MBUTTONDOWN;
    default:
        return 0;
    }
}

}  // namespace

WindowWidget::WindowWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
    setMouseTracking(true);  // moves without a button held are messages too
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);  // committed input-method text arrives as messages
}

bool WindowWidget::event(QEvent* event) {
    // Handling this one deletes the widget: nothing of it may be touched after.
    if (event->type() == QEvent::DeferredDelete) return QWidget::event(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Alt+letter would open the menu bar's popup through its mnemonic
        // and F10 would select the bar; both are keys of the window here.
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_F10 || ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier))) {
            event->accept();
            return true;
        }
    }
    ++event_depth_;
    const bool result = QWidget::event(event);
    --event_depth_;
    return result;
}

void WindowWidget::paintEvent(QPaintEvent* event) {
    const auto rec = find_window(hwnd_);
    if (!rec) return;
    QPainter painter(this);
    // The procedure paints in client coordinates, below the menu bar.
    const int top = client_top(*rec);
    painter.translate(0, top);
    const QRegion region = event->region().translated(0, -top);
    DeviceContext dc;
    dc.hwnd = hwnd_;
    dc.painter = &painter;
    DeviceContext* const outer_dc = rec->paint_dc;
    const QRegion outer_region = rec->paint_region;
    rec->paint_dc = &dc;
    rec->paint_region = region;
    call_window_proc(hwnd_, WM_PAINT, 0, 0);
    rec->paint_dc = outer_dc;
    rec->paint_region = outer_region;
    rec->update_region -= region;
}

void WindowWidget::SetContent(QWidget* content) {
    content_ = content;
    content->setParent(this);
    content->setGeometry(rect());
    setFocusProxy(content);
    setFocusPolicy(content->focusPolicy());
    content->show();
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(rect());
    if (hwnd_) layout_non_client(hwnd_);
}

void WindowWidget::moveEvent(QMoveEvent*) {
    if (hwnd_) report_geometry(hwnd_);
}

void WindowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (hwnd_ && event->type() == QEvent::WindowStateChange) report_geometry(hwnd_);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
    // The procedure decides: its WM_CLOSE (or DefWindowProc) destroys the window.
    event->ignore();
    if (hwnd_) SendMessage(hwnd_, WM_CLOSE, 0, 0);
}

KeyEventMessage KeyEventMessageOf(const QKeyEvent& event) {
    const bool release = event.type() == QEvent::KeyRelease;
    const TranslatedKey k = translate_qt_key(event.key(), static_cast<unsigned>(event.modifiers().toInt()),
                                             event.nativeVirtualKey(), release, !release && KeyEventIsAutoRepeat(event),
                                             event.text());
    return KeyEventMessage{k.message, k.vk, k.lparam};
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const bool caps_lock = caps_lock_from_native(QGuiApplication::platformName(), event->nativeModifiers());
    // Kept before the translation, so the diagnostics can show both sides.
    // The key's name is made again only for a key other than the last one:
    // typing repeats keys, and the name is on the way to the host.
    static int named_key = 0;
    static std::string key_name;
    if (event->key() != named_key || key_name.empty()) {
        named_key = event->key();
        key_name = QKeySequence(named_key).toString(QKeySequence::PortableText).toStdString();
    }
    Note_native_key(key_name, event->nativeVirtualKey(), event->nativeScanCode());
    if (!hwnd_) return;
    TranslatedKey k = translate_qt_key(event->key(), static_cast<unsigned>(event->modifiers().toInt()),
                                       event->nativeVirtualKey(), false, KeyEventIsAutoRepeat(*event), event->text());
    NoteWindowKeyState(k.vk, true);
    if (caps_lock) k.lparam |= KEY_LPARAM_CAPS_LOCK;
    if (k.message != 0) post_input(hwnd_, k.message, k.vk, k.lparam, std::move(k.chars));
}

void WindowWidget::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
    if (!hwnd_) return;
    // The first pre-edit text starts a composition: the procedure is told at
    // once, so it can place the composition before the text shows.
    const bool composing = !event->preeditString().isEmpty();
    if (composing && !composing_) {
        composing_ = true;
        call_window_proc(hwnd_, WM_IME_STARTCOMPOSITION, 0, 0);
        if (!hwnd_) return;
    } else if (!composing) {
        composing_ = false;
    }
    const QString text = event->commitString();
    for (qsizetype i = 0; i < text.size(); ++i)
        post_input(hwnd_, WM_IME_COMPOSITION, static_cast<WPARAM>(text.at(i).unicode()), GCS_RESULTSTR, {});
}

QVariant WindowWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle && hwnd_) {
        // The procedure's composition point, in the widget's coordinates
        // (the client area starts below a menu bar).
        if (const auto rec = find_window(hwnd_); rec && !rec->ime_composition.isEmpty())
            return rec->ime_composition.translated(0, client_top(*rec));
    }
    return QWidget::inputMethodQuery(query);
}

void WindowWidget::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    if (!hwnd_) return;
    // Where the platform reports auto-repeat as release + press pairs, the
    // procedures still see only repeated key-downs and one key-up at the end.
    if (KeyEventIsAutoRepeat(*event)) return;
    const bool caps_lock = caps_lock_from_native(QGuiApplication::platformName(), event->nativeModifiers());
    TranslatedKey k = translate_qt_key(event->key(), static_cast<unsigned>(event->modifiers().toInt()),
                                       event->nativeVirtualKey(), true, false, event->text());
    NoteWindowKeyState(k.vk, false);
    if (caps_lock) k.lparam |= KEY_LPARAM_CAPS_LOCK;
    if (k.message != 0) post_input(hwnd_, k.message, k.vk, k.lparam, {});
}

void WindowWidget::post_mouse(QMouseEvent* event, bool double_click) {
    const QPoint global = event->globalPosition().toPoint();
    note_cursor_position(global.x(), global.y());
    if (!hwnd_) return;
    QPoint p = event->position().toPoint();
    if (const auto rec = find_window(hwnd_)) p.ry() -= client_top(*rec);
    const WPARAM keys = mouse_key_state(event->buttons(), event->modifiers());
    const LPARAM where = MakeLParam(p.x(), p.y());
    if (event->type() == QEvent::MouseMove) {
        post_input(hwnd_, WM_MOUSEMOVE, keys, where, {});
        return;
    }
    const UINT base = button_base(event->button());
    if (base == 0) return;
    UINT message = base;  // down
    if (event->type() == QEvent::MouseButtonRelease) {
        message = base + 1;
    } else if (double_click) {
        const auto rec = find_window(hwnd_);
        // Without CS_DBLCLKS the second click is a plain button-down.
        if (rec && (rec->class_style & CS_DBLCLKS)) message = base + 2;
    }
    post_input(hwnd_, message, keys, where, {});
}

void WindowWidget::mousePressEvent(QMouseEvent* event) { post_mouse(event, false); }
void WindowWidget::mouseReleaseEvent(QMouseEvent* event) { post_mouse(event, false); }
void WindowWidget::mouseDoubleClickEvent(QMouseEvent* event) { post_mouse(event, true); }
void WindowWidget::mouseMoveEvent(QMouseEvent* event) { post_mouse(event, false); }

void WindowWidget::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPoint global = event->globalPosition().toPoint();
    note_cursor_position(global.x(), global.y());
    if (!hwnd_) return;
    // Qt's angle delta is in eighths of a degree: 120 a notch, the unit the
    // procedures divide by.
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    const WPARAM keys = mouse_key_state(event->buttons(), event->modifiers());
    // The wheel goes to the window with the keyboard focus, in screen coordinates.
    const HWND focus = focus_window();
    const HWND target = focus && window_alive(focus) ? focus : hwnd_;
    post_input(target, WM_MOUSEWHEEL, keys | MakeWParam(0, delta), MakeLParam(global.x(), global.y()), {});
}

void WindowWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (hwnd_) note_focus_in(hwnd_);
}

void WindowWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A popup (a menu) takes the keys for a while without taking the focus.
    if (hwnd_ && event->reason() != Qt::PopupFocusReason) note_focus_out(hwnd_);
}
