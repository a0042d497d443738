// The track-size limits of top-level windows (the minimum and maximum a
// sizing frame allows) on their Qt widgets.
#include "platform/ui/window.h"

#include "platform/ui/ui_internal.h"

#include <QWidget>

BOOL SetWindowSizeLimits(HWND hwnd, int min_width, int min_height, int max_width, int max_height) {
    const auto rec = find_window(hwnd);
    if (!rec || !rec->widget || rec->thread_id != GetCurrentThreadId()) return FALSE;
    QWidget* w = rec->widget;
    w->setMinimumSize(std::max(0, min_width), std::max(0, min_height));
    w->setMaximumSize(max_width > 0 ? max_width : QWIDGETSIZE_MAX, max_height > 0 ? max_height : QWIDGETSIZE_MAX);
    return TRUE;
}
