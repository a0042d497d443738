// The desktop frame of top-level windows.
#include "platform/ui/window_frame.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/ui_internal.h"

#include <QGuiApplication>

namespace {

// Yields null for an unknown handle, another thread's window or one without a widget, so both
// callers answer FALSE there.
QWidget* top_widget(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId() || !rec->widget) return nullptr;
    return rec->widget;
}

}  // namespace

BOOL IsZoomed(HWND hwnd) {
    QWidget* w = top_widget(hwnd);
    return w && w->isMaximized() ? TRUE : FALSE;
}

BOOL GetWindowFrameRect(HWND hwnd, RECT* out) {
    QWidget* w = top_widget(hwnd);
    if (!w || !out) return FALSE;
    // A child has no frame of its own, so its widget area is mapped to screen coordinates instead.
    const QRect frame = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    out->left = frame.left();
    out->top = frame.top();
    // QRect::right() is left + width - 1, but RECT excludes its right edge: left 100 and width 200
    // give 300, not 299.
    out->right = frame.left() + frame.width();
    out->bottom = frame.top() + frame.height();
    return TRUE;
}

// The prefix match also takes platform names such as wayland-egl.
bool DesktopPlacesWindows() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

bool ApplicationHasFocusWindow() { return QGuiApplication::focusWindow() != nullptr; }
