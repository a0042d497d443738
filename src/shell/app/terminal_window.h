#pragma once
// The terminal window as the screen object sees it: its client area,
// invalidation and repainting, over the window layer's handle. GUI thread.

#include "platform/ui/ui_types.h"
#include "terminal/screen_window.h"

class CTerminalScreenWindow : public ScreenWindow {
public:
    explicit CTerminalScreenWindow(HWND hwnd, HWND main_window) : hwnd_(hwnd), main_window_(main_window) {}

    bool IsVisible() override;
    ScreenRect ClientRect() override;
    void Invalidate(const ScreenRect* rect, bool erase) override;
    void Update() override;
    // The terminal window has no scroll bars of its own: the view follows the
    // cursor and the window's size.
    void SetScrollBar(bool, int, int, int, int) override {}
    void SetScrollPosition(bool, int) override {}
    void SetBusyMouseCursor(bool busy) override;
    void RestartBlinkTimer() override;
    void InvertRect(const ScreenRect& rect) override;
    // The main window takes the screen's size (the terminal window follows
    // it), keeping its place.
    void FitToScreen(int width, int height) override;
    // The status indicators' icons and the desktop's notification area.
    bool HasIcon(UINT id, int size) override;
    bool NotifyIcon(NotifyIconAction action, DWORD indicator_id, UINT icon, const char16_t* tooltip) override;

private:
    HWND hwnd_;
    HWND main_window_;
};
