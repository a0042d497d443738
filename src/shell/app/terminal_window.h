#pragma once
// The terminal window as the screen object sees it: its client area,
// invalidation and repainting, over the window layer's handle. GUI thread.

#include "platform/ui/ui_types.h"
#include "terminal/screen_window.h"

class CKelvaraCE;

class CTerminalScreenWindow : public ScreenWindow {
public:
    // `application` places the main window around the screen (none: the window keeps its size).
    explicit CTerminalScreenWindow(HWND hwnd, HWND main_window, CKelvaraCE* application = nullptr)
        : hwnd_(hwnd), main_window_(main_window), application_(application) {}

    bool IsVisible() override;
    ScreenRect ClientRect() override;
    void Invalidate(const ScreenRect* rect, bool erase) override;
    void Update() override;
    // The window's own scroll bars: shown while the session's screen is
    // larger than the view (132 columns in a narrow window), so that every
    // column and row can be brought into view.
    void SetScrollBar(bool vertical, int minimum, int maximum, int page, int position) override;
    void SetScrollPosition(bool vertical, int position) override;
    void SetBusyMouseCursor(bool busy) override;
    void RestartBlinkTimer() override;
    void InvertRect(const ScreenRect& rect) override;
    // The main window is placed around the screen's size (the terminal
    // window follows it).
    void FitToScreen(int width, int height) override;
    // The status indicators' icons and the desktop's notification area.
    bool HasIcon(UINT id, int size) override;
    bool NotifyIcon(NotifyIconAction action, DWORD indicator_id, UINT icon, const char16_t* tooltip) override;
    DWORD DoubleClickTime() override;
    void CaptureMouse(bool on) override;

private:
    HWND hwnd_;
    HWND main_window_;
    CKelvaraCE* application_;
};

class CTerminalScreen;
class ScreenButtonWindows;
// The BUTTON child windows of the terminal window for the screen object's
// on-screen buttons.
ScreenButtonWindows* Terminal_button_windows(HWND terminal_window);
// WM_KELVARACE_BUTTONS_UPDATE (9460): nothing unless an indicator shows or
// the session on display has on-screen buttons; phase 0 invalidates and
// updates the session's page window, when it has one, and posts phase 1;
// phase 1 redraws the indicators and repaints the visible buttons.
LRESULT Terminal_buttons_update(HWND terminal, CTerminalScreen* screen, WPARAM phase);
// Tests: no part of a wheel notch kept.
void Reset_terminal_wheel();
// The terminal window's mouse, scroll-bar, wheel and on-screen button
// messages (terminal_window_pointer.cpp). True when the message was one of
// them; its result in *result.
bool Terminal_pointer_message(HWND hwnd, CTerminalScreen* screen, UINT message, WPARAM wparam, LPARAM lparam,
                              LRESULT* result);
// While a session-monitor console has remote control, the local keyboard and
// mouse messages are swallowed (true) and the lock line is shown.
bool Remote_control_swallows(UINT message);
