#pragma once
// Windows: a class registry, window handles with window procedures and
// per-window user data, creation of top-level and child windows, the default
// window procedure, show / move / size, invalidation and painting, focus and
// mouse capture.
//
// A window made on the GUI thread (the thread of the Qt application object)
// is backed by a Qt widget, which turns Qt's events into messages: keys and
// mouse input are queued on the owner thread's message queue (message_queue.h),
// size, move, focus, close and paint reach the window procedure directly. A
// window made with the parent HWND_MESSAGE has no widget and may live on any
// thread; it only receives messages.
//
// The functions that change a window or its widget must be called on the
// thread that owns the window (they fail otherwise); IsWindow, GetClassInfo,
// Get/SetWindowLongPtr, GetParent, IsChild, GetWindowText and
// GetWindowThreadId work from any thread. Other threads reach a window with
// PostMessage and SendMessage. Focus and capture exist on the GUI thread only.

#include "platform/ui/ui_types.h"

#include <string>

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;    // double clicks arrive as WM_xBUTTONDBLCLK
constexpr UINT CS_PARENTDC = 0x0080;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;  // a multi-line edit with it never wraps its lines
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

// Extended styles the window layer acts on (top-level windows): a tool
// window (no task-bar entry, kept above its owner) and a window that never
// takes the activation or the keyboard focus of the desktop.
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
// A child dialog whose controls join its parent dialog's Tab order (a property sheet's page).
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// Position or size left to the system.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Parent of a window that only receives messages (no widget, any thread).
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));
// SetWindowPos insert-after values.
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<std::intptr_t>(1));

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Get/SetWindowLongPtr slots.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

struct WNDCLASS {
    UINT style = 0;                  // CS_*
    WNDPROC lpfnWndProc = nullptr;
    const char16_t* lpszClassName = nullptr;
};

struct CREATESTRUCT {
    void* lpCreateParams = nullptr;  // the creation parameter of CreateWindowEx
    UINT_PTR id = 0;
    HWND hwndParent = nullptr;
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    DWORD style = 0;
    const char16_t* lpszName = nullptr;
    const char16_t* lpszClass = nullptr;
    DWORD dwExStyle = 0;
};

// The drawing surface of one WM_PAINT; drawing on it belongs to the painting layer.
struct DeviceContext;
using HDC = DeviceContext*;

struct PAINTSTRUCT {
    HDC hdc = nullptr;               // null when the paint does not come from the window system
    BOOL fErase = 0;
    RECT rcPaint;                    // client coordinates of the area to paint
};

// Class names are compared without regard to ASCII case. 0 when the class
// exists already, the name is empty or there is no procedure.
ATOM RegisterClass(const WNDCLASS* window_class);
// Fails while a window of the class exists.
BOOL UnregisterClass(const char16_t* class_name);
BOOL GetClassInfo(const char16_t* class_name, WNDCLASS* out);

// `id` is the child-window identifier (GWLP_ID); `param` reaches WM_CREATE in
// CREATESTRUCT. x, y, w, h may be CW_USEDEFAULT. Sends WM_CREATE (-1 refuses:
// the window is destroyed and null returned), then WM_SIZE and WM_MOVE, then
// shows the window when the style has WS_VISIBLE. Null on failure: unknown
// class, a parent that is not a window of this thread, or a widget-backed
// window asked for outside the GUI thread.
HWND CreateWindowEx(DWORD ex_style, const char16_t* class_name, const char16_t* title, DWORD style, int x,
                    int y, int width, int height, HWND parent, UINT_PTR id, void* param);
// Sends WM_DESTROY to the window and then to its descendants (parent first),
// removes their timers and queued messages and ends their handles.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// WM_CLOSE destroys the window; WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE and the
// other SC_ codes minimise, maximise or restore; WM_PAINT validates; WM_SETTEXT,
// WM_GETTEXT and WM_GETTEXTLENGTH work on the window text; WM_MOUSEWHEEL goes
// on to the parent; everything else returns 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// GWLP_USERDATA, GWLP_WNDPROC (subclassing), GWLP_ID, GWL_STYLE, GWL_EXSTYLE.
// Set returns the previous value; both return 0 for an unknown slot or window.
// On a top-level window of this thread, WS_EX_TOOLWINDOW and WS_EX_NOACTIVATE
// take effect at once, and clearing WS_CAPTION from a popup makes it
// frameless (setting it again brings the frame back).
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

HWND GetParent(HWND hwnd);
// The name of the window's class as it was registered; empty for an
// unknown window.
std::u16string GetClassName(HWND hwnd);
// GW_OWNER: the owner of a top-level window (a dialog's or box's owner), else null.
constexpr UINT GW_OWNER = 4;
HWND GetWindow(HWND hwnd, UINT command);
BOOL IsChild(HWND parent, HWND hwnd);
// Thread that owns the window, 0 for an unknown window.
DWORD GetWindowThreadId(HWND hwnd);

BOOL SetWindowText(HWND hwnd, const char16_t* text);
std::u16string GetWindowText(HWND hwnd);

// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
// Hands the window requests made so far to the window system and waits until
// it has carried them out (one round trip); nothing without one (offscreen).
// A window hidden before a long step is off the screen before the step.
void SyncWindowSystem();
// Visible itself and every ancestor visible.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);

// Positions are relative to the parent's client area (screen for top-level
// windows); a top-level window's rectangle is its client area (no frame).
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// The smallest size the user may drag a top-level window to (its frame's
// minimum tracking size); FALSE for a child or a window of another thread.
BOOL SetWindowMinimumTrackSize(HWND hwnd, int width, int height);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width, int height, UINT flags);
// The window's own scroll bars (a window created with WS_HSCROLL or
// WS_VSCROLL in Win32): the range is minimum..maximum with `page` units in
// view, as SCROLLINFO gives it, so the position goes up to maximum - page + 1.
// The bar shows while the range holds more than a page and is hidden
// otherwise; a shown bar takes its room from the client area (the bottom rows
// for the horizontal one, the right columns for the vertical one), and the
// procedure hears of the new client size (WM_SIZE). The user's moves reach the
// procedure as WM_HSCROLL / WM_VSCROLL (SB_* request, position in the high
// word), posted, after the bar has moved. Owner thread only.
BOOL SetWindowScrollBar(HWND hwnd, bool vertical, int minimum, int maximum, int page, int position);
BOOL SetWindowScrollPosition(HWND hwnd, bool vertical, int position);
// The bar's position, or -1 while it is hidden.
int GetWindowScrollPosition(HWND hwnd, bool vertical);
// The shown bar's rectangle in screen coordinates; FALSE while it is hidden.
BOOL GetWindowScrollBarRect(HWND hwnd, bool vertical, RECT* out);
BOOL GetClientRect(HWND hwnd, RECT* out);
BOOL GetWindowRect(HWND hwnd, RECT* out);  // screen coordinates
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);

// Invalidation adds to the window's update region (null rect: all of it) and
// asks Qt for a paint; the paint reaches the window procedure as WM_PAINT.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Paints the update region now, when there is one.
BOOL UpdateWindow(HWND hwnd);
// Bounding rectangle of the update region; false when it is empty.
BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL erase);
// Inside WM_PAINT: the area to paint and the drawing surface; the update
// region is validated. EndPaint ends the paint.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Enabling: a disabled window (and its children) takes no input; a window
// that loses its enabled state loses the focus. EnableWindow returns whether
// the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// Named data attached to a window (names compared without regard to ASCII
// case). RemoveProp returns the data it removed.
BOOL SetProp(HWND hwnd, const char16_t* name, void* data);
void* GetProp(HWND hwnd, const char16_t* name);
void* RemoveProp(HWND hwnd, const char16_t* name);

// Keyboard focus of this thread. SetFocus sends WM_KILLFOCUS to the window
// that had it and WM_SETFOCUS to the new one, and returns the previous one.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// For VK_CAPITAL: bit 0 is the keyboard's Caps Lock toggle as the last key
// event reported it (always off where the platform does not report it);
// 0 for any other key.
SHORT GetKeyState(int vk);
// Whether key events of this platform report the keyboard's Caps Lock (X11
// does; offscreen and Wayland give no lock bit).
bool KeyboardReportsCapsLock();

// Mouse capture: the capturing window gets every mouse message until it is
// released; the window that loses it gets WM_CAPTURECHANGED.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// The sizes a user may drag a top-level window to (frame included): 0 for
// no limit on that side. The window is sized into the limits at once.
BOOL SetWindowSizeLimits(HWND hwnd, int min_width, int min_height, int max_width, int max_height);
