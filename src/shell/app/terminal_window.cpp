// The terminal window: the screen object's window adapter and the window
// procedure's painting, sizing and key path. A key-down that types a
// character is left to its WM_CHAR; other keys go through the key tables at
// their key-down. A key is handled in the dispatch that queued it: outside a
// nested wait the current emulator drains the queue at once rather than at
// the idle timer's next tick.
#include "shell/app/terminal_window.h"

#include "foundation/log.h"
#include "platform/ui/input_method.h"
#include "platform/ui/device_context.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "session/script_port.h"
#include "session/session_values.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "devices/device_extension.h"
#include "devices/msr_extension.h"
#include "devices/rfid_extension.h"
#include "devices/scanner_messages.h"
#include "shell/app/kelvara_app.h"
#include "terminal/paint/screen_painter.h"
#include "terminal/terminal_screen.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_messages.h"
#include "terminal/display_update.h"
#include "terminal/emulator.h"
#include "terminal/idle_loop.h"
#include "terminal/key_input.h"
#include "terminal/key_tables.h"
#include "terminal/view_panning.h"
#include "terminal/ui/keymap_dialogs.h"
#include "shell/app/key_mode_table.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/app/keyboard_window.h"
#include "devices/ui/scanner_binding.h"
#include "shell/app/status_indicator_icons.h"

#include <QChar>
#include <QCursor>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <QGuiApplication>
#include <QPainter>

bool CTerminalScreenWindow::IsVisible() { return IsWindowVisible(hwnd_) != FALSE; }

bool CTerminalScreenWindow::HasIcon(UINT id, int size) { return !Indicator_icon_image(id, size).isNull(); }

namespace {

// The desktop's notification area, for a device module that has none of its own.
int shell_notify_icon(UINT message, void* data) {
    const auto* d = static_cast<const DeviceNotifyIconData*>(data);
    if (!d || message > 2) return 0;
    return Notify_indicator_icon(static_cast<NotifyIconAction>(message), d->id, d->icon, d->tip) ? 1 : 0;
}

}  // namespace

bool CTerminalScreenWindow::NotifyIcon(NotifyIconAction action, DWORD indicator_id, UINT icon,
                                       const char16_t* tooltip) {
    // With a device module the icons go through it: it may keep them itself,
    // and it refuses them while the taskbar is hidden.
    CDeviceExtensionInterface* device = g_pDeviceExtensionInterface;
    if (!device) return Notify_indicator_icon(action, indicator_id, icon, tooltip);
    DeviceNotifyIconData data;
    data.window = reinterpret_cast<std::uintptr_t>(hwnd_);
    data.id = indicator_id;
    data.icon = icon;
    for (std::size_t i = 0; tooltip && tooltip[i] && i + 1 < std::size(data.tip); ++i) data.tip[i] = tooltip[i];
    return device->TaskbarNotifyIcon(static_cast<UINT>(action), &data, 1, shell_notify_icon) != 0;
}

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

void CTerminalScreenWindow::SetScrollBar(bool vertical, int minimum, int maximum, int page, int position) {
    const bool was_shown = GetWindowScrollPosition(hwnd_, vertical) >= 0;
    SetWindowScrollBar(hwnd_, vertical, minimum, maximum, page, position);
    RECT bar;
    if (!was_shown && GetWindowScrollBarRect(hwnd_, vertical, &bar)) {
        LogLine(0, SHELL_LOG_MASK, "%s scroll bar shown at %ld,%ld to %ld,%ld (%d of %d in view)",
                vertical ? "Vertical" : "Horizontal", static_cast<long>(bar.left), static_cast<long>(bar.top),
                static_cast<long>(bar.right), static_cast<long>(bar.bottom), page, maximum - minimum + 1);
    }
}

void CTerminalScreenWindow::SetScrollPosition(bool vertical, int position) {
    SetWindowScrollPosition(hwnd_, vertical, position);
}

void CTerminalScreenWindow::SetBusyMouseCursor(bool busy) {
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else if (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void CTerminalScreenWindow::RestartBlinkTimer() {
    if (GetTimerInterval(main_window_, TIMER_BLINK) != 0) SetTimer(main_window_, TIMER_BLINK, TIMER_BLINK_PERIOD, nullptr);
}

void CTerminalScreenWindow::FitToScreen(int width, int height) {
    // The application object places the main window around the screen's
    // preferred size, inside the desktop's work area.
    if (application_) application_->Window().PlaceMainWindow(width, height);
}

void CTerminalScreenWindow::InvertRect(const ScreenRect& rect) {
    // Inverting straight on the window is a paint-time effect here: the area
    // is repainted and the screen object's plan draws the inverted cursor.
    Invalidate(&rect, false);
}

DWORD CTerminalScreenWindow::DoubleClickTime() { return GetDoubleClickTime(); }

void CTerminalScreenWindow::CaptureMouse(bool on) {
    if (on) SetCapture(hwnd_);
    else if (GetCapture() == hwnd_) ReleaseCapture();
}

LRESULT TerminalWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* app = reinterpret_cast<CKelvaraCE*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProc(hwnd, message, wparam, lparam);
    return app->OnTerminalWindowMessage(hwnd, message, wparam, lparam);
}

void CAppWindow::paint_terminal(HWND hwnd) {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    QPainter* const painter = GetDeviceContextPainter(dc);
    if (painter && m_App.m_pScreen && m_pPainter) {
        const ScreenRect area{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        m_pPainter->Paint(*painter, m_App.m_pScreen->PlanPaint(area));
    }
    EndPaint(hwnd, &ps);
}

namespace {

constexpr DWORD KEY_LOG_MASK = 0x100080;
// A key value with this bit carries a Unicode character in its low 16 bits.
constexpr DWORD INJECTED_KEY = KEY_ENTRY_UNICODE;

// A key message's flags for the key trace: the scan code (bits 16-23) names
// the key as well as its code does, so a character key's is shown as "**".
const char* key_flags_trace(const char* key_text, LPARAM lparam, char (&buffer)[16]) {
    const auto bits = static_cast<unsigned>(lparam);
    if (std::strcmp(key_text, "**") == 0) std::snprintf(buffer, sizeof buffer, "0x%02X**%04X", bits >> 24, bits & 0xFFFFu);
    else std::snprintf(buffer, sizeof buffer, "0x%08X", bits);
    return buffer;
}

// The modifier-word bits of a key-down's layout bits (window_messages.h).
WORD layout_shift_bits(LPARAM lparam) {
    const DWORD bits = static_cast<DWORD>(lparam);
    if (bits & KEY_LPARAM_US_UNSHIFTED) return MODIFIER_UNSHIFT_NEXT;
    if (bits & KEY_LPARAM_US_SHIFTED) return MODIFIER_INVERT_SHIFT;
    return 0;
}

// A letter typed as a character, in the case the program's caps bit asks
// for: when the program's caps state and the keyboard's differ, the case
// the keyboard gave is swapped.
WORD caps_adjusted(WORD character, bool program_caps) {
    const bool keyboard_caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
    if (program_caps == keyboard_caps) return character;
    const QChar c(static_cast<char16_t>(character));
    if (!c.isLetter()) return character;
    const QChar swapped = c.isUpper() ? c.toLower() : c.isLower() ? c.toUpper() : c;
    return swapped.unicode();
}

// A script locked the current session's keyboard: the user's keys are
// refused where they enter, before the key modes, hot keys or script
// triggers see them, and whatever the sticky-keys setting.
bool keyboard_disabled_by_scripts() {
    if (!Scripts().Keyboard_disabled(Current_session)) return false;
    LogLine(0, KEY_LOG_MASK, "Keyboard disabled by the scripts");
    return true;
}

}  // namespace

void CAppKeys::drain_keys() {
    // A core wait pumping messages takes its keys from the queue itself.
    if (g_bShutdown || Idle_depth > 0 || m_App.m_nCoreWaitPumps > 0) return;
    if (CEmulator* emulator = m_App.GetEmulator(Current_session)) emulator->OnIdle();
}

LRESULT CAppKeys::on_key_down(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD key = static_cast<DWORD>(wparam);
    const bool window_key = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (window_key) {
        // The trace's texts are made only when the trace is on: every key
        // passes here before it reaches the host.
        if (LogLevelEnabled(0)) {
            char text[16], flags[16];
            const char* shown = Virtual_key_trace_text(key, text);
            LogLine(0, KEY_LOG_MASK, message == WM_SYSKEYDOWN ? "WM_SYSKEYDOWN: %s, %s (Modifiers: 0x%04X)"
                                                              : "WM_KEYDOWN: %s, %s (Modifiers: 0x%04X)",
                    shown, key_flags_trace(shown, lparam, flags), m_wModifierKeys);
        }
        if (message == WM_SYSKEYDOWN && key == 0) return DefWindowProc(hwnd, message, wparam, lparam);
        if (g_bCharKeySeen && message == WM_KEYDOWN && (key < VK_SHIFT || key > VK_MENU)) return 0;
        if (key == 0 || key == VK_PROCESSKEY) return 0;
        if (key == VK_PACKET) key = HighWord(static_cast<DWORD>(lparam)) | INJECTED_KEY;
    }
    if (message != WM_KELVARACE_KEY_DOWN) {
        Stamp_activity(3);
        if (keyboard_disabled_by_scripts()) return 0;
        if (key_modes_take(key, hwnd)) return 0;
        if (key & INJECTED_KEY) {
            const DWORD character = key & 0xFFFF;
            const bool alnum = (character >= '0' && character <= '9') || (character >= 'a' && character <= 'z') ||
                               (character >= 'A' && character <= 'Z');
            if (character < 128 && (m_wModifierKeys & MODIFIER_ALT_OR_CTRL) && alnum) {
                key = (character >= 'a' && character <= 'z') ? character - 0x20 : character;
            } else {
                AddUnicodeKey(static_cast<WORD>(character));
                drain_keys();
                return 0;
            }
        }
    }
    // A waiting key-map editor takes the key before anything acts on it.
    if (KeymapCaptureKey(key, m_wModifierKeys, false)) {
        UpdateModifiers();
        return 0;
    }
    if (Diagnostics_state == 5) {
        AddKey(static_cast<WORD>(key));
        UpdateModifiers();
        drain_keys();
        return 0;
    }
    // The key event brought the keyboard's lock state (before this key; the
    // Caps Lock key itself is SystemKeyCheck's).
    if (key != VK_CAPITAL) SyncCapsLockWithKeyboard();
    if (SystemKeyCheck(key, false, g_bStickyKeys) >= 0) return 0;
    if (RfidHotKey(key)) return 0;
    if (Scanner_takes_scan_key(key, true)) return 0;
    if (Rfid_is_trigger_key(key)) {
        RfidSetTriggerState(true);
        return 0;
    }
    if (HandleKeyTriggers(key)) return 0;
    if (ConvertHeldDigit(key, true)) return 0;
    // The menu key opens the menu bar: F10 and every Alt+letter belong to
    // the hosts and the local commands, and no host needs this key.
    if (key == VK_APPS && window_key) {
        PostMessage(m_App.m_hMainWnd, WM_KELVARACE_OPEN_MENU, 0, 0);
        UpdateModifiers();
        return 0;
    }
    // A key after the user moved the view (wheel, scroll bar, drag) brings
    // it back to the cursor, so the arrows reach the session again and the
    // field skip is back on.
    if (User_scrolled) Clear_message_and_follow_cursor();
    // 32-bit values of the private messages never index the key tables.
    if (key >= KEY_TABLE_SIZE) return 0;
    const bool keypad_enter = window_key && (static_cast<DWORD>(lparam) & KEY_LPARAM_EXTENDED) != 0;
    CEmulator* emulator = m_App.GetEmulator(Current_session);
    if (!emulator) return DefWindowProc(hwnd, message, wparam, lparam);
    // The layout's Shift counts for this one key only.
    const WORD layout_bits = window_key ? layout_shift_bits(lparam) : 0;
    emulator->AddVirtualKey(Key_table_index(key, keypad_enter), static_cast<WORD>(m_wModifierKeys | layout_bits));
    UpdateModifiers();
    drain_keys();
    return 0;
}

LRESULT CAppKeys::on_key_up(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const DWORD key = static_cast<DWORD>(wparam);
    const bool window_key = message == WM_KEYUP || message == WM_SYSKEYUP;
    if (window_key) {
        char text[16], flags[16];
        const char* shown = Virtual_key_trace_text(key, text);
        LogLine(0, KEY_LOG_MASK, message == WM_SYSKEYUP ? "WM_SYSKEYUP: %s, %s (Modifiers: 0x%04X)"
                                                        : "WM_KEYUP: %s, %s (Modifiers: 0x%04X)",
                shown, key_flags_trace(shown, lparam, flags), m_wModifierKeys);
        g_bCharKeySeen = false;
        if (key == 0 || key == VK_PROCESSKEY) return 0;
    }
    if (message != WM_KELVARACE_KEY_UP) {
        // A modifier's release still goes on while the keyboard is locked: one
        // held when a script locked it would otherwise stay held.
        const bool modifier = (key >= VK_SHIFT && key <= VK_MENU) || (key >= VK_LSHIFT && key <= VK_LSHIFT + 5);
        if (!modifier && keyboard_disabled_by_scripts()) return 0;
        if (key & INJECTED_KEY) return 0;
    }
    Stamp_activity(3);
    if (KeymapCaptureKey(key, m_wModifierKeys, true)) return 0;
    if (Scanner_takes_scan_key(key, false)) return 0;
    if (ConvertHeldDigit(key, false)) return 0;
    if (Rfid_is_trigger_key(key)) {
        RfidSetTriggerState(false);
        return 0;
    }
    if (SystemKeyCheck(key, true, g_bStickyKeys) < 0 && window_key) return DefWindowProc(hwnd, message, wparam, lparam);
    return 0;
}

LRESULT CAppKeys::on_char(UINT message, WPARAM wparam, LPARAM lparam) {
    // Alt+character: the key-down already went through the Alt table.
    if (message == WM_SYSCHAR && (static_cast<DWORD>(lparam) & (1u << 29))) return 0;
    WORD character = static_cast<WORD>(wparam);
    char text[16];
    LogLine(0, KEY_LOG_MASK, message == WM_SYSCHAR ? "WM_SYSCHAR: %s, 0x%08X (Modifiers: 0x%04X)"
                                                   : "WM_CHAR: %s, 0x%08X (Modifiers: 0x%04X)",
            Key_trace_text(character, text), static_cast<unsigned>(lparam), m_wModifierKeys);
    if (lparam == -1) g_bCharKeySeen = true;
    // With sticky keys every key-down went through the key tables: only a
    // character whose key-down was left to it is taken.
    if (g_bStickyKeys && !g_bCharKeySeen) return 0;
    g_bCharKeySeen = false;
    if (keyboard_disabled_by_scripts()) return 0;
    if (Diagnostics_state == 5 && character != 'Q' && character != 'q') return 0;
    SyncCapsLockWithKeyboard();
    character = caps_adjusted(character, (m_wModifierKeys & MODIFIER_CAPS_LOCK) != 0);
    if (character >= 128) {
        AddUnicodeKey(character);
    } else if (g_bStickyKeys && (character == 9 || character == 13) && (m_wModifierKeys & MODIFIER_ANY)) {
        if (CEmulator* emulator = m_App.GetEmulator(Current_session))
            emulator->AddVirtualKey(character == 9 ? VK_TAB : VK_RETURN, m_wModifierKeys);
    } else {
        AddKey(character);
    }
    UpdateModifiers();
    drain_keys();
    return 0;
}

LRESULT CKelvaraCE::OnTerminalWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (m_bModifierResetRequest) {
        // A menu opened with sticky keys: its Alt or Ctrl key-up went to the menu.
        m_bModifierResetRequest = false;
        m_Keys.MaskModifierKeys(static_cast<WORD>(~(MODIFIER_ALT_HELD | MODIFIER_CTRL_HELD)));
        m_Keys.UpdateModifierIndicator();
    }
    if (Remote_control_swallows(message)) return 0;
    switch (message) {
    case WM_KELVARACE_POSTED_SCAN:
        // A scan the scanner posted: taken, then its block freed.
        HandlePostedScanData(wparam, lparam);
        std::free(reinterpret_cast<void*>(lparam));
        return 0;
    // The readers' messages: what they carry is the program's to free.
    case WM_KELVARACE_MSR_DATA:
        MsrHandleData(lparam);
        return 0;
    case WM_KELVARACE_MSR_EVENT:
        MsrHandleEvent(wparam);
        return 0;
    case WM_KELVARACE_RFID_TAG:
        Rfid_handle_tag_message(lparam);
        return 0;
    case WM_KELVARACE_RFID_STATUS:
        if (g_pRfidExtensionInterface) RfidHandleStatus(wparam, lparam);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KELVARACE_INJECT_KEY_DOWN:
    case WM_KELVARACE_KEY_DOWN:
        return m_Keys.on_key_down(hwnd, message, wparam, lparam);
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_KELVARACE_INJECT_KEY_UP:
    case WM_KELVARACE_KEY_UP:
        return m_Keys.on_key_up(hwnd, message, wparam, lparam);
    case WM_CHAR:
    case WM_SYSCHAR:
        return m_Keys.on_char(message, wparam, lparam);
    case WM_IME_STARTCOMPOSITION:
        // The text being composed shows where it will be typed: at the cursor.
        if (m_pScreen)
            SetImeCompositionPoint(hwnd, m_pScreen->ColumnToX(m_pScreen->GetCursorColumn(), false),
                                   m_pScreen->RowToY(m_pScreen->GetCursorRow(), false), m_pScreen->GetCellHeight());
        return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_IME_COMPOSITION:
        if (!(lparam & GCS_RESULTSTR)) return DefWindowProc(hwnd, message, wparam, lparam);
        LogLine(0, KEY_LOG_MASK, "Data from IME: **");
        PostMessage(hwnd, WM_KELVARACE_INJECT_KEY_DOWN, static_cast<WPARAM>(wparam | INJECTED_KEY), 0);
        PostMessage(hwnd, WM_KELVARACE_INJECT_KEY_UP, static_cast<WPARAM>(wparam | INJECTED_KEY), 0);
        return 0;
    case WM_SIZE:
        // The screen font is refitted to the new client area.
        if (!g_bShutdown && m_pScreen) m_pScreen->SetFontSize(m_pScreen->GetFontSize());
        return 0;
    case WM_SETFOCUS:
        return 0;
    case WM_KILLFOCUS:
        // The key-ups of modifiers held now go to another window (Alt+Tab):
        // left held they would modify every later key. Latches stay.
        m_Keys.ReleaseHeldModifiers();
        return 0;
    case WM_KELVARACE_CHECK_CAPS:
        m_Keys.CheckCapsLock();
        return 0;
    case WM_KELVARACE_KB_KEY: {
        // A tap on the on-screen keyboard: the key code as a typed key.
        const WORD key = static_cast<WORD>(wparam);
        if (keyboard_disabled_by_scripts()) return 0;
        if (m_Keys.HandleKeyTriggers(key)) return 0;
        if (CEmulator* emulator = GetEmulator(Current_session)) {
            emulator->AddKeyboardKey(key, static_cast<WORD>(lparam & 0xFFFF));
            m_Keys.drain_keys();
        }
        return 0;
    }
    case WM_KELVARACE_KB_SIZED:
        LogLine(2, SHELL_LOG_MASK, "WM_KELVARACE_KB_SIZED Message Received");
        m_Window.LayoutWindows();
        return 0;
    case WM_KELVARACE_KB_HIDE:
        if (m_pKeyboardDlg) ShowKeyboard(0);
        return 0;
    case WM_TIMER:
        g_FunctionModeTable.OnTimer(static_cast<UINT_PTR>(wparam), hwnd, hwnd, m_pScreen);
        g_AlphaModeTable.OnTimer(static_cast<UINT_PTR>(wparam), hwnd, hwnd, m_pScreen);
        g_CustomModeTable.OnTimer(static_cast<UINT_PTR>(wparam), hwnd, hwnd, m_pScreen);
        return 0;
    case WM_KELVARACE_BUTTONS_UPDATE:
        return Terminal_buttons_update(hwnd, m_pScreen, wparam);
    case WM_PAINT:
        m_Window.paint_terminal(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        break;
    }
    LRESULT pointer_result = 0;
    if (Terminal_pointer_message(hwnd, m_pScreen, message, wparam, lparam, &pointer_result)) return pointer_result;
    const int registered = FindRegisteredAppMessage(message);
    if (registered >= 0) return OnMainWindowMessage(m_hMainWnd, message, wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
}
