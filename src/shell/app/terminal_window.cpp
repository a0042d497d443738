// The terminal window: the screen object's window adapter and the window
// procedure's painting and sizing. Keys reach the session through the key
// path, which joins this procedure later.
#include "shell/app/terminal_window.h"

#include "foundation/log.h"
#include "platform/ui/device_context.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "terminal/paint/screen_painter.h"
#include "terminal/terminal_screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>

bool CTerminalScreenWindow::IsVisible() { return IsWindowVisible(hwnd_) != FALSE; }

ScreenRect CTerminalScreenWindow::ClientRect() {
    RECT r;
    GetClientRect(hwnd_, &r);
    return ScreenRect{r.left, r.top, r.right, r.bottom};
}

void CTerminalScreenWindow::Invalidate(const ScreenRect* rect, bool erase) {
    if (!rect) {
        InvalidateRect(hwnd_, nullptr, erase ? TRUE : FALSE);
        return;
    }
    const RECT r{rect->left, rect->top, rect->right, rect->bottom};
    InvalidateRect(hwnd_, &r, erase ? TRUE : FALSE);
}

void CTerminalScreenWindow::Update() { UpdateWindow(hwnd_); }

void CTerminalScreenWindow::SetBusyMouseCursor(bool busy) {
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else if (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void CTerminalScreenWindow::RestartBlinkTimer() {
    if (GetTimerInterval(main_window_, TIMER_BLINK) != 0) SetTimer(main_window_, TIMER_BLINK, TIMER_BLINK_PERIOD, nullptr);
}

void CTerminalScreenWindow::InvertRect(const ScreenRect& rect) {
    // Inverting straight on the window is a paint-time effect here: the area
    // is repainted and the screen object's plan draws the inverted cursor.
    Invalidate(&rect, false);
}

LRESULT TerminalWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* app = reinterpret_cast<CKelvaraCE*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProc(hwnd, message, wparam, lparam);
    return app->OnTerminalWindowMessage(hwnd, message, wparam, lparam);
}

void CKelvaraCE::paint_terminal(HWND hwnd) {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    QPainter* const painter = GetDeviceContextPainter(dc);
    if (painter && m_pScreen && m_pPainter) {
        const ScreenRect area{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        m_pPainter->Paint(*painter, m_pScreen->PlanPaint(area));
    }
    EndPaint(hwnd, &ps);
}

LRESULT CKelvaraCE::OnTerminalWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE:
        // The screen font is refitted to the new client area.
        if (!g_bShutdown && m_pScreen) m_pScreen->SetFontSize(m_pScreen->GetFontSize());
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return 0;
    case WM_PAINT:
        paint_terminal(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        break;
    }
    const int registered = FindRegisteredAppMessage(message);
    if (registered >= 0) return OnMainWindowMessage(m_hMainWnd, message, wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
}
