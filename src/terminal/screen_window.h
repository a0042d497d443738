#pragma once
// What the screen object needs of the terminal window it draws into. The
// shell implements it over its window handle; tests use a recording fake.
// Core header: no Qt.

#include "terminal/screen_types.h"

// What the notification area is asked to do with a status indicator's icon.
enum class NotifyIconAction { add, modify, remove };
// The double-click time where the window system tells none.
constexpr DWORD SCREEN_DEFAULT_DOUBLE_CLICK_MS = 500;

class ScreenWindow {
public:
    virtual ~ScreenWindow() = default;
    virtual bool IsVisible() = 0;
    // The client area; (0, 0) is its top-left corner.
    virtual ScreenRect ClientRect() = 0;
    // Marks a rectangle (null: the whole client area) for repainting; with
    // erase the background is cleared first.
    virtual void Invalidate(const ScreenRect* rect, bool erase) = 0;
    // Paints what is marked now instead of on the next pass of the loop.
    virtual void Update() = 0;
    // vertical false: the horizontal bar. A maximum of 0 hides the bar.
    virtual void SetScrollBar(bool vertical, int minimum, int maximum, int page, int position) = 0;
    virtual void SetScrollPosition(bool vertical, int position) = 0;
    // The mouse cursor over the window: the hourglass while the host makes
    // the user wait, else the arrow.
    virtual void SetBusyMouseCursor(bool busy) = 0;
    // A newly shown cursor stays on for a whole blink period: the main
    // window restarts its blink timer.
    virtual void RestartBlinkTimer() = 0;
    // Inverts the pixels of a client rectangle on the window itself.
    virtual void InvertRect(const ScreenRect& rect) = 0;
    // The screen in pixels (cells and their frame) after a change of its
    // rows, columns or font: a window that can grow takes this client size
    // so the whole screen shows without moving the view.
    virtual void FitToScreen(int, int) {}
    // Status indicator icons of the resource module: whether icon `id`
    // exists at `size` (16 or 32) pixels.
    virtual bool HasIcon(UINT, int) { return false; }
    // The desktop's notification area: adds, changes or removes the icon of
    // indicator `indicator_id`; false when refused (or there is none).
    virtual bool NotifyIcon(NotifyIconAction, DWORD, UINT, const char16_t*) { return false; }
    // The system's double-click time in milliseconds.
    virtual DWORD DoubleClickTime() { return SCREEN_DEFAULT_DOUBLE_CLICK_MS; }
    // Captures the mouse to the window (on) or releases it.
    virtual void CaptureMouse(bool) {}
};
