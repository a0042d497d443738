// Session activation, the screen size and the main window's layout, the
// keyboard and local-settings commands, and the status bar's cursor text.
// The main window is sized to the shown session's screen and centred in the
// desktop's work area; the status bar and the terminal window follow it.
//
// User-interface thread only.
#include "connection/wire/telnet.h"
#include "foundation/host_config.h"
#include "foundation/host_diff_recorder.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "platform/ui/window_frame.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/web_port.h"
#include "session/reformatted_screen.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"
#include "session/session_state.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/foreground_state.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/app/keyboard_window.h"
#include "shell/app/local_settings.h"
#include "shell/app/main_menu.h"
#include "shell/window_layout.h"
#include "terminal/core_services.h"
#include "terminal/emulator.h"
#include "terminal/host_services.h"
#include "terminal/terminal_screen.h"

#include <cstdio>
#include <cstring>

namespace {

// Page bits the local settings sheet leaves out for each terminal family.
constexpr DWORD PAGES_NOT_FOR_VT_HP = 0x00240002;
constexpr DWORD PAGES_NOT_FOR_IBM = 0x00040001;
constexpr DWORD PAGES_NOT_FOR_WEB = 0x03B40003;

}  // namespace

bool CKelvaraCE::SetActiveEmulator(int session) {
    if (session < 0 || session >= Session_count || !m_ppEmulators || !m_ppEmulators[session]) return false;
    Main_window().Exit_diagnostics();
    if (m_pScreen) m_pScreen->Clear();
    CEmulator* emulator = m_ppEmulators[session];
    if (g_pActiveEmulator && g_pActiveEmulator != emulator) g_pActiveEmulator->SetActive(0);
    if (m_pScreen) {
        m_pScreen->AttachSessionGraphics(emulator->GetSessionGraphicInfo());
        m_pScreen->SetScreenOption(static_cast<int>(emulator->GetScreenOption()));
    }
    emulator->SetActive(1);
    // The terminal window takes the whole client area (the status bar lies
    // outside it on this platform).
    if (m_hTerminalWnd) {
        RECT client{};
        GetClientRect(m_hMainWnd, &client);
        if (!SetWindowPos(m_hTerminalWnd, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED))
            LogLine(3, SHELL_LOG_MASK, "CKelvaraCE::SetActiveEmulator Failed to SetWindowPos rc=%ld", 0L);
    }
    Current_session = session;
    g_pActiveEmulator = emulator;
    if (m_hTerminalWnd) InvalidateRect(m_hTerminalWnd, nullptr, TRUE);
    // The emulator's activation above has run the core's session activation.
    Web().WebConnectionActivate(session);
    m_Menus.UpdateMenu();
    m_Window.ApplyScreenSize(session, false);
    if (m_pScreen) m_pScreen->SetFontSize(m_pScreen->GetFontSize());
    m_Menus.CheckDisplayMenuItem();
    Host_link().Set_main_window_title(session);
    Host_link().SM_send_active_session(session);
    m_Keys.MaskModifierKeys(static_cast<WORD>(~MODIFIER_ANY));
    m_Keys.UpdateModifierIndicator();
    Devices().Turn_scanner_on(0);
    return true;
}

void CAppWindow::ApplyRequestedScreenSize() {
    m_bScreenSizePosted = false;
    ApplyScreenSize(Current_session, false);
}

int CAppWindow::RequestScreenSize(int session) {
    const int rows = GetSessionRows(session);
    const int columns = GetSessionColumns(session);
    if (!m_App.m_pScreen || session != Current_session) return 0;
    if (m_App.m_pScreen->GetRows() == rows && m_App.m_pScreen->GetColumns() == columns &&
        m_nScreenRows == rows && m_nScreenColumns == columns && !m_App.m_pScreen->LayoutPending())
        return 0;
    // Without memory for the new size the whole change is tried at once.
    if (!m_App.m_pScreen->ResizeCells(rows, columns)) return ApplyScreenSize(session, false) ? 1 : 0;
    if (!m_bScreenSizePosted && m_App.m_hMainWnd) {
        m_bScreenSizePosted = PostMessage(m_App.m_hMainWnd, WM_KELVARACE_APPLY_SCREEN_SIZE, 0, 0) != 0;
        if (!m_bScreenSizePosted) return ApplyScreenSize(session, false) ? 1 : 0;
    }
    return 1;
}

bool CAppWindow::ApplyScreenSize(int session, bool force) {
    const int rows = GetSessionRows(session);
    const int columns = GetSessionColumns(session);
    if (!m_App.m_pScreen || session != Current_session) return false;
    if (!force && m_App.m_pScreen->GetRows() == rows && m_App.m_pScreen->GetColumns() == columns &&
        m_nScreenRows == rows && m_nScreenColumns == columns && !m_App.m_pScreen->LayoutPending())
        return false;
    m_nScreenRows = rows;
    m_nScreenColumns = columns;
    m_App.m_pScreen->Resize(rows, columns);
    // Refitting the font asks the window adapter for the screen's preferred
    // size, which places the main window (PlaceMainWindow).
    m_App.m_pScreen->SetFontSize(m_App.m_pScreen->GetFontSize());
    if (force) m_App.m_pScreen->FitWindowToScreen();
    LayoutWindows();
    return true;
}

void CAppWindow::PlaceMainWindow(int preferred_width, int preferred_height) {
    m_nPreferredWidth = preferred_width;
    m_nPreferredHeight = preferred_height;
    if (!m_App.m_hMainWnd || !m_App.m_hTerminalWnd || preferred_width <= 0 || preferred_height <= 0) return;
    if (IsZoomed(m_App.m_hMainWnd) || IsIconic(m_App.m_hMainWnd)) return;
    RECT widget{}, frame{}, terminal{};
    if (!GetWindowRect(m_App.m_hMainWnd, &widget) || !GetWindowFrameRect(m_App.m_hMainWnd, &frame) ||
        !GetClientRect(m_App.m_hTerminalWnd, &terminal))
        return;
    // The outer size: the menu bar, the status bar and the frame around the
    // screen's preferred size.
    const int outer_width = (frame.right - frame.left) - (terminal.right - terminal.left) + preferred_width;
    const int outer_height = (frame.bottom - frame.top) - (terminal.bottom - terminal.top) + preferred_height;
    const int frame_width = (frame.right - frame.left) - (widget.right - widget.left);
    const int frame_height = (frame.bottom - frame.top) - (widget.bottom - widget.top);
    int left = widget.left;
    int top = widget.top;
    int width = outer_width - frame_width;
    int height = outer_height - frame_height;
    RECT area{};
    if (!DesktopPlacesWindows() && GetWorkArea(&area)) {
        const WindowPlace place = Place_in_work_area(
            WindowPlace{area.left, area.top, area.right - area.left, area.bottom - area.top}, outer_width, outer_height);
        left = place.left + (widget.left - frame.left);
        top = place.top + (widget.top - frame.top);
        width = place.width - frame_width;
        height = place.height - frame_height;
    }
    if (left == widget.left && top == widget.top && width == widget.right - widget.left &&
        height == widget.bottom - widget.top)
        return;
    LogLine(0, SHELL_LOG_MASK, "Main window placed for the screen: %dx%d at %d,%d", width, height, left, top);
    MoveWindow(m_App.m_hMainWnd, left, top, width, height, TRUE);
}

void CAppWindow::LayoutWindows() {
    if (m_bLayoutGuard || !m_App.m_hTerminalWnd) return;
    m_bLayoutGuard = 1;
    // Something else may have shown or hidden the taskbar meanwhile: put it
    // back the way the program keeps it, or, when the taskbar is the
    // user's, take its state as it is.
    if (m_App.Foreground().IsInForeground()) {
        ForegroundServices& services = Foreground_services();
        const bool hidden = services.Taskbar_hidden();
        if (!m_bHidTaskbar && hidden) {
            if (m_bTaskbarLeftAlone) m_bHidTaskbar = 1;
            else services.Show_taskbar(m_bLockedTaskbar ? 1 : 0);
        } else if (m_bHidTaskbar && !hidden) {
            if (!m_bTaskbarLeftAlone) services.Show_taskbar(2);
            else m_bHidTaskbar = 0;
        }
    }
    // The notification-area icons show only while the device module has not
    // hidden the taskbar for the program.
    if (m_App.m_pScreen) m_App.m_pScreen->GetStatusSet().SetNotificationArea(m_bHidTaskbar == 0 &&
                                                                 m_App.m_pScreen->GetStatusSet().HasNotificationArea());
    // Without the taskbar the program has the whole screen: its frame
    // from the screen's corner to the opposite one.
    if (m_bHidTaskbar) {
        const int width = GetSystemMetrics(SM_CXSCREEN);
        const int height = GetSystemMetrics(SM_CYSCREEN);
        RECT widget{}, frame{};
        if (width > 0 && height > 0 && GetWindowRect(m_App.m_hMainWnd, &widget) &&
            GetWindowFrameRect(m_App.m_hMainWnd, &frame) &&
            (frame.left != 0 || frame.top != 0 || frame.right != width || frame.bottom != height)) {
            const int frame_width = (frame.right - frame.left) - (widget.right - widget.left);
            const int frame_height = (frame.bottom - frame.top) - (widget.bottom - widget.top);
            MoveWindow(m_App.m_hMainWnd, widget.left - frame.left, widget.top - frame.top, width - frame_width,
                       height - frame_height, TRUE);
        }
    }
    if (m_App.Menus().GetStatusWindow()) {
        RECT bar{};
        GetClientRect(m_App.Menus().GetStatusWindow(), &bar);
        const auto edges = Status_part_edges(bar.right - bar.left);
        SendMessage(m_App.Menus().GetStatusWindow(), SB_SETPARTS, STATUS_PART_COUNT,
                    reinterpret_cast<LPARAM>(edges.data()));
    }
    // Refitting the font may place the main window anew (its size follows
    // the screen's), which the guard keeps from nesting: look again, a few
    // times at most, until the terminal window fills the client area.
    for (int pass = 0; pass < 3; ++pass) {
        RECT client{}, terminal{};
        GetClientRect(m_App.m_hMainWnd, &client);
        GetWindowRect(m_App.m_hTerminalWnd, &terminal);
        POINT origin{terminal.left, terminal.top};
        ScreenToClient(m_App.m_hMainWnd, &origin);
        if (origin.x == client.left && origin.y == client.top && terminal.right - terminal.left == client.right - client.left &&
            terminal.bottom - terminal.top == client.bottom - client.top)
            break;
        MoveWindow(m_App.m_hTerminalWnd, client.left, client.top, client.right - client.left,
                   client.bottom - client.top, TRUE);
        if (m_App.m_pScreen) m_App.m_pScreen->SetFontSize(m_App.m_pScreen->GetFontSize());
        Screen().Move_screen_to_cursor();
        InvalidateRect(m_App.m_hMainWnd, nullptr, TRUE);
    }
    m_bLayoutGuard = 0;
}

bool CKelvaraCE::ShowKeyboard(int mode) {
    if (!m_pKeyboardDlg) {
        m_bKeyboardShown = 0;
        return false;
    }
    m_bKeyboardShown = m_pKeyboardDlg->Show(mode);
    m_Window.LayoutWindows();
    const HMENU menu = m_Menus.GetMainMenu();
    if (menu) {
        CheckMenuItem(menu, ID_VIEW_KEYBOARD, MF_BYCOMMAND | MF_UNCHECKED);
        CheckMenuItem(menu, ID_NUMERIC_KEYBOARD, MF_BYCOMMAND | MF_UNCHECKED);
    }
    if (m_bKeyboardShown) {
        const HWND dialog = m_pKeyboardDlg->GetWindow();
        SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        const bool numeric = Keyboard_kind == KEYBOARD_KIND_NUMERIC;
        if (menu)
            CheckMenuItem(menu, numeric ? ID_NUMERIC_KEYBOARD : ID_VIEW_KEYBOARD, MF_BYCOMMAND | MF_CHECKED);
    }
    return m_bKeyboardShown != 0;
}

int CKelvaraCE::ShowLocalSettings(HWND owner, DWORD page_set, int profile) {
    // Both copies of the host's settings are loaded first; without a profile
    // the user picks one, in the selection style the configuration names.
    profile = ReloadHostConfig(profile);
    if (profile < 0) return 0;
    if (!GetHostProfile(profile)) return 0;
    // A terminal type the table lacks belongs to no family and keeps every page.
    if (HostProfileIsWeb(profile)) page_set &= ~PAGES_NOT_FOR_WEB;
    else if (HostProfileIsIbm(profile)) page_set &= ~PAGES_NOT_FOR_IBM;
    else if (HostProfileIsVtHp(profile)) page_set &= ~PAGES_NOT_FOR_VT_HP;
    const int written = EditHostLocalSettings(owner ? owner : m_hMainWnd, page_set, profile);
    if (written > 0 && LocalSettingsChanged) {
        const TelnetSession* record = Get_telnet_session(Current_session);
        if (record && record->profile_index == profile &&
            (record->state == TELNET_CONNECTED || record->state == TELNET_CONNECTING)) {
            Core().Activate_session(Current_session);
            if (Is_web_terminal_type(record->term_type)) {
                Web().WebConnectionSetScrollBars(Current_session);
                Web().WebConnectionSetPointerOptions(Current_session);
            }
        }
    }
    LocalSettingsChanged = false;
    return written;
}

void CAppWindow::ShowKeyboardState() {
    // 5250 and 3270 sessions lock the keyboard while the host has the turn
    // (or an operator error waits for Reset) and type over or insert.
    std::u16string text;
    const EmulationType type = Session_emulation_type(Current_session);
    if (m_App.GetEmulator(Current_session) && Is_ibm_emulation(type)) {
        if (Terminal().Input_is_inhibited(Current_session)) text = u"X-WAIT";
        else if (Session_emulation(Current_session).Insert_mode(Current_session)) text = u"Insert";
    }
    if (m_bKeyboardTextWritten && text == m_KeyboardText) return;
    m_KeyboardText = text;
    m_bKeyboardTextWritten = true;
    m_App.Menus().SetStatusText(STATUS_KEYBOARD_PART, text.c_str());
}

void CAppWindow::ShowCursorPosition() {
    if (!m_App.m_pScreen) return;
    std::u16string text;
    // A web session's page has no cursor of the terminal's: its part stays
    // empty (the page's own status texts go to the first part).
    const TelnetSession* session = Get_telnet_session(Current_session);
    const bool web = session && Is_web_terminal_type(session->term_type);
    if (m_App.GetEmulator(Current_session) && !web) {
        int row = m_App.m_pScreen->GetCursorRow();
        int column = m_App.m_pScreen->GetCursorColumn();
        const CReformattedScreen* alternate = m_App.m_pScreen->GetReformatScreen();
        if (alternate && alternate->HasActions()) {
            row = static_cast<int>(alternate->m_nCursorRow & 0xFFFF);
            column = static_cast<int>(alternate->m_nCursorColumn & 0xFFFF);
        }
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "Row %d, Col %d", row + 1, column + 1);
        text = Utf8ToUtf16(buffer);
    }
    ShowKeyboardState();
    // Cursor moves come after every host write; the bar is written only
    // when its text changes.
    if (m_bCursorTextWritten && text == m_CursorText) return;
    m_CursorText = text;
    m_bCursorTextWritten = true;
    m_App.Menus().SetStatusText(STATUS_CURSOR_PART, text.c_str());
}
