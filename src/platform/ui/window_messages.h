#pragma once
// Window message numbers and the codes that travel in their parameters.
// The numbers are those the program's window procedures were written
// against; private messages of the program are WM_USER or WM_APP based, or
// registered at run time (RegisterWindowMessage, ids 0xC000-0xFFFF).

#include "platform/win_types.h"

// Life of a window.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;         // lParam: CREATESTRUCT*; return -1 to refuse
constexpr UINT WM_DESTROY = 0x0002;        // the window is being destroyed (children follow)
constexpr UINT WM_MOVE = 0x0003;           // lParam: client origin x, y (parent or screen coordinates)
constexpr UINT WM_SIZE = 0x0005;           // wParam: SIZE_*; lParam: client width, height
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;       // wParam: window that lost the focus (or 0)
constexpr UINT WM_KILLFOCUS = 0x0008;      // wParam: window that gets the focus (or 0)
constexpr UINT WM_SETTEXT = 0x000C;        // lParam: const char16_t* text
constexpr UINT WM_GETTEXT = 0x000D;        // wParam: buffer size in units; lParam: char16_t* buffer
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;          // paint through BeginPaint / EndPaint
constexpr UINT WM_CLOSE = 0x0010;          // default: DestroyWindow
constexpr UINT WM_QUIT = 0x0012;           // wParam: exit code; ends GetMessage (returns 0)
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NOTIFY = 0x004E;         // wParam: control id; lParam: NMHDR* (controls.h)

// Keyboard. lParam of every key message: bits 0-15 repeat count, 16-23 scan
// code, 24 extended key, 29 Alt held (context code), 30 key was already down,
// 31 key is being released. WM_CHAR and WM_SYSCHAR carry the lParam of the
// key-down that produced them.
constexpr UINT WM_KEYDOWN = 0x0100;        // wParam: virtual-key code
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;           // wParam: UTF-16 code unit
constexpr UINT WM_SYSKEYDOWN = 0x0104;     // a key with Alt held (and no Ctrl), or F10
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// An input-method result: the window layer posts one message per committed
// UTF-16 unit, wParam the unit, lParam GCS_RESULTSTR.
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr LPARAM GCS_RESULTSTR = 0x0800;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYLAST = 0x0109;

constexpr UINT WM_INITDIALOG = 0x0110;     // wParam: control to get the focus; lParam: the dialog's parameter;
                                           // return TRUE to have the focus set there
constexpr UINT WM_COMMAND = 0x0111;        // wParam: notification << 16 | id; lParam: control
constexpr UINT WM_SYSCOMMAND = 0x0112;     // wParam: SC_*
constexpr UINT WM_TIMER = 0x0113;          // wParam: timer id; lParam: TIMERPROC or 0
// Scroll bars. wParam: position << 16 | SB_* request; lParam: the bar control or 0.
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;

// Mouse. wParam: MK_* buttons and keys held; lParam: client x, y (WM_MOUSEWHEEL:
// screen x, y, and the wheel delta in the high word of wParam).
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;  // only for classes with CS_DBLCLKS
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215; // lParam: window that takes the capture (or 0)

// Private ranges.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;
constexpr UINT REGISTERED_MESSAGE_FIRST = 0xC000;
constexpr UINT REGISTERED_MESSAGE_LAST = 0xFFFF;

// WM_SIZE wParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND wParam.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Mouse-message wParam bits.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr int WHEEL_DELTA = 120;  // one notch of the wheel

// Key-message lParam bits.
constexpr DWORD KEY_LPARAM_EXTENDED = 1u << 24;
// Bits 25-26 (reserved in the key messages' lParam) tell the key path when
// the keyboard's layout and a US keyboard disagree about Shift for the
// character a printable key typed: the virtual key is the US key typing that
// character, and the layout typed it with Shift where the US key needs none
// (German Shift+7 '/'), or without Shift where the US key needs it (AltGr+Q
// '@' is US Shift+2).
constexpr DWORD KEY_LPARAM_US_UNSHIFTED = 1u << 25;
constexpr DWORD KEY_LPARAM_US_SHIFTED = 1u << 26;
// Bit 27 (reserved as well): Caps Lock was on when the key event was made.
// GetKeyState(VK_CAPITAL) answers for the key message being handled, not for
// whatever key event the window system delivered last.
constexpr DWORD KEY_LPARAM_CAPS_LOCK = 1u << 27;
constexpr DWORD KEY_LPARAM_ALT_DOWN = 1u << 29;
constexpr DWORD KEY_LPARAM_WAS_DOWN = 1u << 30;
constexpr DWORD KEY_LPARAM_RELEASED = 1u << 31;
