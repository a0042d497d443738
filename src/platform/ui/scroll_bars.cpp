// A window's own scroll bars: Qt scroll bars inside the window's widget,
// outside its client area, set up by the program as SCROLLINFO describes a
// bar, and the user's moves posted to the window procedure as WM_HSCROLL and
// WM_VSCROLL. Owner (GUI) thread only.
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_messages.h"

#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int HORIZONTAL = 0;
constexpr int VERTICAL = 1;

// The window if it exists and the calling thread owns it.
std::shared_ptr<WindowRecord> owned_window(HWND hwnd) {
    auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return nullptr;
    return rec;
}

QScrollBar* bar_of(const WindowRecord& rec, int which) { return static_cast<QScrollBar*>(rec.scroll_bars[which]); }

bool shown(const WindowRecord& rec, int which) {
    const QScrollBar* bar = bar_of(rec, which);
    return bar && !bar->isHidden();
}

// The request a bar's action stands for.
WORD request_of(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return SB_TOP;
    case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
    default: return SB_THUMBTRACK;
    }
}

QScrollBar* make_bar(HWND hwnd, WindowRecord& rec, int which) {
    auto* bar = new QScrollBar(which == VERTICAL ? Qt::Vertical : Qt::Horizontal, rec.widget);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->hide();
    const UINT message = which == VERTICAL ? WM_VSCROLL : WM_HSCROLL;
    // Posted: the bar finishes its own move first, and the procedure's answer
    // (the position it took) is the one the bar keeps.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [hwnd, bar, message](int action) {
        if (action == QAbstractSlider::SliderNoAction) return;
        const int position = std::clamp(bar->sliderPosition(), 0, 0xFFFF);
        PostMessage(hwnd, message, static_cast<WPARAM>(request_of(action)) | (static_cast<WPARAM>(position) << 16), 0);
    });
    rec.scroll_bars[which] = bar;
    return bar;
}

}  // namespace

int scroll_bar_height(const WindowRecord& rec) {
    return shown(rec, HORIZONTAL) ? bar_of(rec, HORIZONTAL)->sizeHint().height() : 0;
}

int scroll_bar_width(const WindowRecord& rec) {
    return shown(rec, VERTICAL) ? bar_of(rec, VERTICAL)->sizeHint().width() : 0;
}

void place_scroll_bars(const WindowRecord& rec) {
    if (!rec.widget) return;
    const int top = client_top(rec);
    const int width = rec.widget->width();
    // The client area ends above the horizontal bar, which ends above the
    // status bar; the vertical bar runs down the client area's right side.
    const int bottom = rec.widget->height() - client_bottom_inset(rec) + scroll_bar_height(rec);
    const int client_height = std::max(0, bottom - scroll_bar_height(rec) - top);
    if (shown(rec, HORIZONTAL)) {
        QScrollBar* bar = bar_of(rec, HORIZONTAL);
        bar->setGeometry(0, bottom - scroll_bar_height(rec), std::max(0, width - scroll_bar_width(rec)),
                         scroll_bar_height(rec));
        bar->raise();
    }
    if (shown(rec, VERTICAL)) {
        QScrollBar* bar = bar_of(rec, VERTICAL);
        bar->setGeometry(width - scroll_bar_width(rec), top, scroll_bar_width(rec), client_height);
        bar->raise();
    }
}

BOOL SetWindowScrollBar(HWND hwnd, bool vertical, int minimum, int maximum, int page, int position) {
    const auto rec = owned_window(hwnd);
    if (!rec || !rec->widget) return FALSE;
    const int which = vertical ? VERTICAL : HORIZONTAL;
    page = std::max(page, 0);
    const bool needed = maximum - minimum + 1 > page && page > 0;
    QScrollBar* bar = bar_of(*rec, which);
    if (!bar && !needed) return TRUE;
    if (!bar) bar = make_bar(hwnd, *rec, which);
    const bool was_shown = !bar->isHidden();
    {
        const QSignalBlocker quiet(bar);
        bar->setRange(minimum, needed ? maximum - page + 1 : minimum);
        bar->setPageStep(std::max(page, 1));
        bar->setSingleStep(1);
        bar->setValue(position);
    }
    if (needed != was_shown) {
        bar->setVisible(needed);
        place_scroll_bars(*rec);
        // The client area changed (GetClientRect gives the new one at once):
        // the procedure hears of its new size once the caller, which is often
        // the procedure's own sizing, has returned.
        QMetaObject::invokeMethod(
            rec->widget, [hwnd] { layout_non_client(hwnd); }, Qt::QueuedConnection);
    }
    return TRUE;
}

BOOL SetWindowScrollPosition(HWND hwnd, bool vertical, int position) {
    const auto rec = owned_window(hwnd);
    if (!rec) return FALSE;
    QScrollBar* bar = bar_of(*rec, vertical ? VERTICAL : HORIZONTAL);
    if (!bar) return FALSE;
    const QSignalBlocker quiet(bar);
    bar->setValue(position);
    return TRUE;
}

int GetWindowScrollPosition(HWND hwnd, bool vertical) {
    const auto rec = find_window(hwnd);
    if (!rec) return -1;
    const int which = vertical ? VERTICAL : HORIZONTAL;
    return shown(*rec, which) ? bar_of(*rec, which)->value() : -1;
}

BOOL GetWindowScrollBarRect(HWND hwnd, bool vertical, RECT* out) {
    const auto rec = owned_window(hwnd);
    if (!rec || !out) return FALSE;
    const int which = vertical ? VERTICAL : HORIZONTAL;
    if (!shown(*rec, which)) return FALSE;
    const QScrollBar* bar = bar_of(*rec, which);
    const QPoint top_left = bar->mapToGlobal(QPoint(0, 0));
    *out = RECT{top_left.x(), top_left.y(), top_left.x() + bar->width(), top_left.y() + bar->height()};
    return TRUE;
}
