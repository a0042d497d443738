// The terminal window's pointer input: left-button clicks, double clicks and
// moves go to the screen object; scroll-bar requests and the wheel scroll the
// view; commands 43000-43999 are clicks of on-screen buttons, whose BUTTON
// child windows are made here for the screen object and drawn again over a
// web page when message 9460 asks. GUI thread only.
#include "shell/app/terminal_window.h"

#include "foundation/log.h"
#include "platform/ui/controls.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_messages.h"
#include "shell/app/screen_button_drawing.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "session/host_link_port.h"
#include "session/session_state.h"
#include "session/web_port.h"
#include "terminal/display_update.h"
#include "terminal/message_screens.h"
#include "terminal/screen_buttons.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// One notch of a wheel; high-resolution wheels and touchpads report parts of it.
constexpr int WHEEL_NOTCH = 120;

// Parts of a notch not yet scrolled; dropped when the wheel turns the other way.
int wheel_remainder = 0;

HWND as_hwnd(std::uintptr_t handle) { return reinterpret_cast<HWND>(handle); }

class TerminalButtonWindows : public ScreenButtonWindows {
public:
    HWND terminal = nullptr;

    std::uintptr_t CreateButton(int session, int identifier, const std::u16string& text, bool owner_drawn,
                                const std::u16string&, int x, int y, const ScreenFontDescription* font) override {
        // A bitmap button is owner-drawn: its picture is painted on WM_DRAWITEM.
        if (!terminal) return 0;
        static const BOOL classes = [] {
            INITCOMMONCONTROLSEX init;
            return InitCommonControlsEx(&init);
        }();
        if (!classes) return 0;
        HWND parent = terminal;
        const std::uintptr_t browser = Web().WebConnectionGetControlWindow(session);
        if (browser && IsWindow(as_hwnd(browser))) parent = as_hwnd(browser);
        const DWORD kind = owner_drawn ? BS_OWNERDRAW : BS_PUSHBUTTON;
        HWND button = CreateWindowEx(0, WC_BUTTON, text.c_str(), WS_CHILD | kind, x, y, 0, 0, parent,
                                     static_cast<UINT_PTR>(identifier), nullptr);
        if (!button) {
            LogLine(2, 0x100040, "On-screen button %d: no window", identifier);
            return 0;
        }
        SetWindowLongPtr(button, GWLP_USERDATA, identifier);
        // The caption in the screen's font, measured in it afterwards.
        if (font) SetWindowFontFace(button, font->face, std::abs(font->height), font->weight, font->italic);
        return reinterpret_cast<std::uintptr_t>(button);
    }
    bool MeasureText(std::uintptr_t button, const std::u16string& text, int* width, int* height) override {
        SIZE size;
        if (!GetWindowTextExtent(as_hwnd(button), text, &size)) return false;
        *width = size.cx;
        *height = size.cy;
        return true;
    }
    void PlaceButton(std::uintptr_t button, int x, int y, int width, int height) override {
        if (width < 0 || height < 0) {
            SetWindowPos(as_hwnd(button), HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return;
        }
        MoveWindow(as_hwnd(button), x, y, width, height, TRUE);
    }
    void ShowButton(std::uintptr_t button, bool show) override { ShowWindow(as_hwnd(button), show ? SW_SHOW : SW_HIDE); }
    bool IsButtonVisible(std::uintptr_t button) override { return IsWindowVisible(as_hwnd(button)) != FALSE; }
    void RepaintButton(std::uintptr_t button) override {
        InvalidateRect(as_hwnd(button), nullptr, TRUE);
        UpdateWindow(as_hwnd(button));
    }
    void DestroyButton(std::uintptr_t button) override {
        if (IsWindow(as_hwnd(button))) {
            SetWindowLongPtr(as_hwnd(button), GWLP_USERDATA, 0);
            DestroyWindow(as_hwnd(button));
        }
    }
};

TerminalButtonWindows button_windows;

// A scroll-bar request as a count of rows or columns.
int scroll_count(WORD request, WORD thumb, int position, int page, int total) {
    switch (request) {
    case SB_LINEUP: return -1;
    case SB_LINEDOWN: return 1;
    case SB_PAGEUP: return 1 - page;
    case SB_PAGEDOWN: return page - 1;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: return static_cast<int>(thumb) - position;
    case SB_TOP: return -total;
    case SB_BOTTOM: return total;
    default: return 0;
    }
}

LRESULT on_scroll(CTerminalScreen* screen, UINT message, WPARAM wparam) {
    if (!screen) return 0;
    const WORD request = LowWord(static_cast<DWORD>(wparam));
    const WORD thumb = HighWord(static_cast<DWORD>(wparam));
    {
        ReformatViewScope bracket(*screen);
        if (message == WM_VSCROLL) {
            screen->ScrollVertical(
                scroll_count(request, thumb, screen->GetViewRow(), screen->GetVisibleRows(), screen->GetRows()));
        } else {
            screen->ScrollHorizontal(scroll_count(request, thumb, screen->GetViewColumn(), screen->GetVisibleColumns(),
                                                  screen->GetColumns()));
        }
    }
    Note_user_scroll();
    LogLine(0, SHELL_LOG_MASK, "Scroll bar moved the view to row %d column %d (%d x %d in view)", screen->GetViewRow(),
            screen->GetViewColumn(), screen->GetVisibleRows(), screen->GetVisibleColumns());
    return 0;
}

LRESULT on_wheel(HWND hwnd, CTerminalScreen* screen, WPARAM wparam, LPARAM lparam) {
    if (LowWord(static_cast<DWORD>(wparam)) & (MK_SHIFT | MK_CONTROL)) return DefWindowProc(hwnd, WM_MOUSEWHEEL, wparam, lparam);
    const std::uintptr_t browser = Web().WebConnectionGetControlWindow(Current_session);
    if (browser && IsWindow(as_hwnd(browser))) {
        SendMessage(as_hwnd(browser), WM_MOUSEWHEEL, wparam, lparam);
        return 0;
    }
    if (!screen) return 0;
    const int delta = static_cast<std::int16_t>(HighWord(static_cast<DWORD>(wparam)));
    if ((delta > 0 && wheel_remainder < 0) || (delta < 0 && wheel_remainder > 0)) wheel_remainder = 0;
    wheel_remainder += delta;
    const int notches = wheel_remainder / WHEEL_NOTCH;
    wheel_remainder -= notches * WHEEL_NOTCH;
    if (notches == 0) return 0;
    // The wheel turned away from the user (positive) shows earlier rows.
    screen->ScrollVertical(-notches);
    Note_user_scroll();
    LogLine(0, SHELL_LOG_MASK, "Wheel moved the view to row %d column %d (%d x %d in view)", screen->GetViewRow(),
            screen->GetViewColumn(), screen->GetVisibleRows(), screen->GetVisibleColumns());
    return 0;
}

LRESULT on_button_command(HWND hwnd, CTerminalScreen* screen, WPARAM wparam, LPARAM lparam) {
    const int identifier = LowWord(static_cast<DWORD>(wparam));
    SetFocus(hwnd);
    if (!screen) return 0;
    CScreenButton* button = screen->FindButton(identifier);
    if (!button || !button->m_pCallback) return 0;
    // While a console controls the session only its own clicks (lParam -1) count.
    if (Host_link().SM_is_remote_control_active() && lparam != -1) return 0;
    button->m_pCallback(identifier, button->m_pUserData);
    return 0;
}

// The local keyboard and mouse messages of the terminal window: key down and
// up (plain and system), mouse move and left button, the on-screen
// keyboard's key, injected keys and keys entering after the key-mode tables.
constexpr UINT LOCAL_INPUT_MESSAGES[] = {WM_KEYDOWN,
                                         WM_KEYUP,
                                         WM_SYSKEYDOWN,
                                         WM_SYSKEYUP,
                                         WM_MOUSEMOVE,
                                         WM_LBUTTONDOWN,
                                         WM_LBUTTONUP,
                                         WM_LBUTTONDBLCLK,
                                         WM_KELVARACE_KB_KEY,
                                         WM_KELVARACE_INJECT_KEY_DOWN,
                                         WM_KELVARACE_INJECT_KEY_UP,
                                         WM_KELVARACE_KEY_DOWN,
                                         WM_KELVARACE_KEY_UP};

}  // namespace

bool Remote_control_swallows(UINT message) {
    if (!Host_link().SM_is_remote_control_active) return false;
    if (std::find(std::begin(LOCAL_INPUT_MESSAGES), std::end(LOCAL_INPUT_MESSAGES), message) ==
        std::end(LOCAL_INPUT_MESSAGES))
        return false;
    if (!Host_link().SM_is_remote_control_active()) return false;
    // The user is told why nothing happens: the lock line, unless an overlay is up.
    if (!Message_screen().Message_screen_showing)
        Display_overlay_lines(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    return true;
}

ScreenButtonWindows* Terminal_button_windows(HWND terminal_window) {
    button_windows.terminal = terminal_window;
    return &button_windows;
}

bool Terminal_pointer_message(HWND hwnd, CTerminalScreen* screen, UINT message, WPARAM wparam, LPARAM lparam,
                              LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_LBUTTONDOWN:
        if (screen) screen->OnLButtonDown(wparam, lparam);
        return true;
    case WM_LBUTTONUP:
        if (screen) {
            const DragPanState& drag = screen->GetDragPanState();
            const bool panned = drag.dragging && drag.panned;
            screen->OnLButtonUp(wparam, lparam);
            // A view the user dragged stays where it was put, as after a scroll.
            if (panned) Note_user_scroll();
        }
        return true;
    case WM_LBUTTONDBLCLK:
        if (screen) screen->OnDoubleClick(wparam, lparam);
        return true;
    case WM_MOUSEMOVE:
        if (screen) screen->OnMouseMove(wparam, lparam);
        return true;
    case WM_HSCROLL:
    case WM_VSCROLL:
        *result = on_scroll(screen, message, wparam);
        return true;
    case WM_MOUSEWHEEL:
        *result = on_wheel(hwnd, screen, wparam, lparam);
        return true;
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (!draw || draw->CtlType != ODT_BUTTON || !draw->painter) return false;
        ScreenButtonDrawItem item;
        item.action = draw->itemAction;
        item.state = draw->itemState;
        item.left = draw->rcItem.left;
        item.top = draw->rcItem.top;
        item.right = draw->rcItem.right;
        item.bottom = draw->rcItem.bottom;
        item.button_id = static_cast<int>(GetWindowLongPtr(draw->hwndItem, GWLP_USERDATA));
        *result = DrawScreenButton(*draw->painter, item) ? TRUE : FALSE;
        return true;
    }
    case WM_COMMAND: {
        const int identifier = LowWord(static_cast<DWORD>(wparam));
        if (identifier < BUTTON_ID_FIRST || identifier > BUTTON_ID_LAST) return false;
        *result = on_button_command(hwnd, screen, wparam, lparam);
        return true;
    }
    default:
        return false;
    }
}

LRESULT Terminal_buttons_update(HWND terminal, CTerminalScreen* screen, WPARAM phase) {
    if (!screen) return 0;
    CScreenStatusSet& status = screen->GetStatusSet();
    if (!status.IsAnyIndicatorShown() && screen->CountButtons(Current_session) == 0) return 0;
    if (phase == 1) {
        status.Update(nullptr, false);
        screen->RepaintButtons();
    } else if (phase == 0) {
        // The page paints first; the indicators and buttons follow from the
        // queue, over what it painted.
        const HWND page = as_hwnd(Web().WebConnectionGetBrowserWindow(Current_session));
        if (!page || !IsWindow(page)) return 0;
        InvalidateRect(page, nullptr, FALSE);
        UpdateWindow(page);
        PostMessage(terminal, WM_KELVARACE_BUTTONS_UPDATE, 1, 0);
    }
    return 0;
}

void Reset_terminal_wheel() { wheel_remainder = 0; }
