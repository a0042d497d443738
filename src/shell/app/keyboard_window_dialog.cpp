// The on-screen keyboard's dialog: a tool window over the terminal window
// that holds the keyboard window, never takes the activation, follows the
// keyboard's size and forwards its messages to the terminal window.
#include "shell/app/keyboard_window.h"

#include "foundation/terminal_config.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_messages.h"
#include "session/session_values.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_globals.h"

#include <algorithm>

// Creates and places the dialog around the keyboard window and relays its messages to the owner
// window. Create builds the dialog, then the keyboard window inside it, then loads a keyboard,
// whose picture size determines the dialog's size. From then on KeyboardDialogProc receives both
// desktop and keyboard messages: sizes go through OnKeyboardDialogSize, which may refit the
// dialog, and most others are passed to g_hKeyboardDlgOwner. Positions and sizes depend on the
// keyboard module's bitmap dimensions, so a keyboard must be loaded before they mean anything.
CKeyboardDlg* g_pKeyboardDlg = nullptr;
HWND g_hKeyboardDlgOwner = nullptr;

namespace {

// The keyboard window's first rectangle, before a keyboard sizes it.
constexpr RECT FIRST_KEYBOARD_RECT{0, 0, 400, 200};

// With no configuration loaded, the dialog counts as undocked.
bool docked_setting() { return pConfig && pConfig->KeyboardOption9_14 != 0; }

// The dialog's frame around its client area (what the desktop adds).
SIZE frame_of(HWND dialog) {
    // Window size minus client size: a 416x239 window with a 400x200 client area gives a 16x39
    // frame.
    RECT window{}, client{};
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    return SIZE{(window.right - window.left) - (client.right - client.left),
                (window.bottom - window.top) - (client.bottom - client.top)};
}

bool dialog_shown(HWND dialog) { return IsWindowVisible(dialog) != FALSE; }

}  // namespace

bool CKeyboardDlg::Create(HWND owner, const char* file_name) {
    // Set before the dialog is created, because WM_INITDIALOG already positions it against this
    // owner.
    g_hKeyboardDlgOwner = owner;
    m_hDlg = CreateDialogParam(g_hResInstance, KEYBOARD_DIALOG_TEMPLATE, owner, KeyboardDialogProc, 0);
    if (!m_hDlg) return false;
    // Shown only when asked for (a modeless template dialog starts shown).
    ShowWindow(m_hDlg, SW_HIDE);
    if (!CreateKeyboardWindow(nullptr, m_hDlg, FIRST_KEYBOARD_RECT)) return false;
    // The ids are set before the load, so that whatever the keyboard window posts from then on
    // arrives under numbers KeyboardDialogProc handles.
    SetKeyboardMessageId(KEYBOARD_MESSAGE_KEY, WM_KELVARACE_KB_KEY);
    SetKeyboardMessageId(KEYBOARD_MESSAGE_SIZED, WM_KELVARACE_KB_SIZED);
    SetKeyboardMessageId(KEYBOARD_MESSAGE_HIDE, WM_KELVARACE_KB_HIDE);
    const std::string path = GetInstallFolder() + "\\" + (file_name ? file_name : "");
    if (!LoadKeyboard(path, false)) return false;
    if (docked_setting()) {
        const auto style = static_cast<DWORD>(GetWindowLongPtr(m_hDlg, GWL_STYLE));
        SetWindowLongPtr(m_hDlg, GWL_STYLE, static_cast<LONG_PTR>(style & ~(WS_CAPTION | WS_THICKFRAME)));
    }
    // Published only once every step has succeeded; after a failed Create the global keeps its
    // former value.
    g_pKeyboardDlg = this;
    return true;
}

bool CKeyboardDlg::LoadKeyboard(const std::string& path, bool force) {
    // Asking for the current path again does nothing unless force is set.
    if (!force && path == m_sPath) return true;
    m_sPath = path;
    if (!LoadKeyboardIntoWindow(path)) return false;
    PositionKeyboardDialog(m_hDlg, false);
    return true;
}

int CKeyboardDlg::Show(int mode) {
    if (mode == 2) return Toggle();
    if (mode != 0) {
        ShowKeyboardWindow(true);
        // Placed while still hidden, so it appears at its final position; SW_SHOWNA then shows it
        // without activating it.
        PositionKeyboardDialog(m_hDlg, false);
        ShowWindow(m_hDlg, SW_SHOWNA);
        m_bShown = 1;
    } else {
        ShowWindow(m_hDlg, SW_HIDE);
        m_bShown = 0;
    }
    return m_bShown;
}

// Passes only 0 or 1, never 2, so Show and Toggle cannot call each other endlessly.
int CKeyboardDlg::Toggle() { return Show(m_bShown ? 0 : 1); }

void CKeyboardDlg::SetTitle(const char16_t* text) {
    if (m_hDlg) SetWindowText(m_hDlg, text ? text : u"");
}

bool PositionKeyboardDialog(HWND dialog, bool dock) {
    if (!dialog) return true;
    const SIZE frame = frame_of(dialog);
    const int width = g_nKeyboardBitmapWidth + frame.cx;
    const int height = g_nKeyboardBitmapHeight + frame.cy;
    RECT owner{};
    if (g_hKeyboardDlgOwner) GetWindowRect(g_hKeyboardDlgOwner, &owner);
    int x, y;
    if (dock || docked_setting()) {
        // Lines up with the owner's bottom-right corner: right edge 1280 and width 416 give x =
        // 864. A dialog wider than that edge starts at 0 instead of going negative.
        x = std::max(0, static_cast<int>(owner.right) - width);
        y = std::max(0, static_cast<int>(owner.bottom) - height);
    } else {
        // The bottom-right corner stays; a dialog outside the owner comes back.
        RECT current{};
        GetWindowRect(dialog, &current);
        // Growing or shrinking moves the left and top edges: a right edge at 1000 with a new width
        // of 416 gives x = 584.
        x = current.right - width;
        y = current.bottom - height;
        if (x > owner.right) x = owner.right - 10;
        if (y > owner.bottom) y = owner.bottom - 10;
        if (x + width < owner.left) x = 10 - width;
        if (y + height < owner.top) y = 10 - height;
    }
    MoveWindow(dialog, x, y, width, height, TRUE);
    RECT client{};
    // Read after the move, since resizing can run OnKeyboardDialogSize and leave a client area
    // other than the one computed above.
    GetClientRect(dialog, &client);
    MoveKeyboardWindow(0, 0, client.right - client.left, client.bottom - client.top);
    return true;
}

// Keeps the top-left corner, unlike PositionKeyboardDialog, so a refit after a resize does not
// shift the dialog's origin.
void FitDialogToKeyboard(HWND dialog, bool repaint) {
    RECT rect{};
    if (!GetWindowRect(dialog, &rect)) return;
    const SIZE frame = frame_of(dialog);
    MoveWindow(dialog, rect.left, rect.top, GetKeyboardBitmapWidth() + frame.cx, GetKeyboardBitmapHeight() + frame.cy,
               repaint ? TRUE : FALSE);
}

bool OnKeyboardDialogSize(HWND dialog, int width, int height) {
    if (!g_pKeyboardSet) return false;
    const KeyboardSize before = g_pKeyboardSet->GetScaledSize();
    KeyboardSize size{width, height};
    // The size goes in as the asked client area and may come back adjusted, so the code below uses
    // size, not width and height. The refit can raise another WM_SIZE; this settles once a size
    // needs no adjustment and leaves the scaled size unchanged.
    if (SetKeyboardSize(&size)) {
        MoveKeyboardWindow(0, 0, size.cx, size.cy);
        FitDialogToKeyboard(dialog, true);
        return true;
    }
    // The new scale gives exactly the asked size: the keyboard window still
    // has to follow it, or it keeps the pictures of the old scale.
    if (g_pKeyboardSet->GetScaledSize() != before) {
        MoveKeyboardWindow(0, 0, width, height);
        return true;
    }
    return false;
}

INT_PTR KeyboardDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND owner = g_hKeyboardDlgOwner;
    switch (message) {
    case WM_INITDIALOG: {
        const auto ex_style = static_cast<DWORD>(GetWindowLongPtr(dialog, GWL_EXSTYLE));
        SetWindowLongPtr(dialog, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW));
        // Docks regardless of the setting; later undocked moves then start from this corner.
        PositionKeyboardDialog(dialog, true);
        return 1;
    }
    case WM_SIZE:
        // Width is the low word, height the high word: 0x00C80190 is 400 by 200.
        OnKeyboardDialogSize(dialog, static_cast<int>(lparam & 0xFFFF), static_cast<int>((lparam >> 16) & 0xFFFF));
        return 0;
    case WM_KILLFOCUS:
        // wparam names the window gaining the focus; the owner is told only when there is none.
        if (!wparam && owner) PostMessage(owner, WM_KILLFOCUS, 0, 0);
        return 0;
    case WM_SETTINGCHANGE:
        if (owner) SendMessage(owner, WM_KELVARACE_KB_SIZED, 0, 0);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        if (owner) {
            PostMessage(owner, message, wparam, lparam);
            // Caps lock also hands the focus back to the owner, after the key itself has been
            // queued.
            if (wparam == VK_CAPITAL) SetFocus(owner);
        }
        return 1;
    case WM_IME_STARTCOMPOSITION:
        if (owner) SetFocus(owner);
        return 0;
    case WM_KELVARACE_KB_KEY:
        if (owner) PostMessage(owner, message, wparam, lparam);
        return 1;
    case WM_KELVARACE_KB_SIZED:
        // Dropped while the dialog is hidden, so loading a keyboard during Create does not notify
        // the owner.
        if (owner && dialog_shown(dialog)) PostMessage(owner, message, wparam, lparam);
        return 1;
    case WM_KELVARACE_KB_HIDE:
        if (owner && dialog_shown(dialog)) PostMessage(owner, message, wparam, lparam);
        return 0;
    default:
        return 0;
    }
}
