// The main window's procedure: the single-instance probe, the terminate
// sequence, the start of the timers, the idle timer that drives every
// session, and the registered messages other programs send.
#include "foundation/log.h"
#include "platform/text.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/instance_channel.h"
#include "shell/app/kelvara_app.h"
#include "shell/shell_core_services.h"
#include "terminal/emulator.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

LRESULT MainWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* app = reinterpret_cast<CKelvaraCE*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProc(hwnd, message, wparam, lparam);
    return app->OnMainWindowMessage(hwnd, message, wparam, lparam);
}

void CKelvaraCE::start_timers() {
    m_uTimer1 = SetTimer(m_hMainWnd, TIMER_IDLE, TIMER_IDLE_PERIOD, nullptr);
    m_uTimer2 = SetTimer(m_hMainWnd, TIMER_BLINK, TIMER_BLINK_PERIOD, nullptr);
    LogLine(0, SHELL_LOG_MASK, "Timers started.");
}

void CKelvaraCE::on_timer(UINT_PTR id) {
    if (id == TIMER_IDLE) {
        if (CEmulator* current = GetEmulator(Current_session)) current->RunIdle();
        // One background session a tick, in turn.
        const int last = Session_count - 1;
        if (last >= 1) {
            if (m_nBackgroundIdle > last) m_nBackgroundIdle = 0;
            while (m_nBackgroundIdle <= last &&
                   (m_nBackgroundIdle == Current_session || !GetEmulator(m_nBackgroundIdle)))
                ++m_nBackgroundIdle;
            if (m_nBackgroundIdle <= last) {
                GetEmulator(m_nBackgroundIdle)->RunIdle();
                ++m_nBackgroundIdle;
            }
            if (m_nBackgroundIdle > last) m_nBackgroundIdle = 0;
        }
    } else if (id == TIMER_BLINK) {
        if (m_pScreen) m_pScreen->OnBlinkTimer();
    }
}

void CKelvaraCE::run_terminate_sequence(WPARAM) {
    // Once only.
    if (g_bShutdown) return;
    LogLine(0, SHELL_LOG_MASK, "Beginning shutdown process.");
    g_bShutdown = 1;
    Shutting_down = 1;
    if (m_uTimer1) KillTimer(m_hMainWnd, TIMER_IDLE);
    if (m_uTimer2) KillTimer(m_hMainWnd, TIMER_BLINK);
    m_uTimer1 = m_uTimer2 = 0;
    for (int i = 0; i < Session_count; ++i)
        if (CEmulator* emulator = GetEmulator(i)) emulator->CloseSession(1);
    LogLine(0, SHELL_LOG_MASK, "Destroying main window.");
    DestroyWindow(m_hMainWnd);
}

void CKelvaraCE::on_display_message(WPARAM, LPARAM lparam) {
    // The four lines arrive by value through the instance channel.
    const auto* lines = reinterpret_cast<const DisplayMessageLines*>(lparam);
    if (!lines) return;
    std::u16string text;
    for (const char* line : lines->line) {
        if (!line || !*line) continue;
        LogLine(0, SHELL_LOG_MASK, "Display message: %s", line);
        if (!text.empty()) text += u"\n";
        text += Utf8ToUtf16(line);
    }
    if (m_pScreen) m_pScreen->SetStatusText(text.empty() ? nullptr : text.c_str());
}

LRESULT CKelvaraCE::OnMainWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_KELVARACE_PROBE:
        return static_cast<LRESULT>(KELVARA_PROBE_ANSWER);
    case WM_KELVARACE_LOW_MEMORY_EXIT:
        LogLine(0, SHELL_LOG_MASK, "Special memory exit handling activated.");
        PostMessage(hwnd, WM_KELVARACE_TERMINATE, 0, 0);
        return 0;
    case WM_KELVARACE_TERMINATE:
        run_terminate_sequence(wparam);
        return 0;
    case WM_KELVARACE_START_TIMERS:
        if (wparam != 0)
            PostMessage(hwnd, WM_KELVARACE_START_TIMERS, wparam - 1, 0);
        else
            start_timers();
        return 0;
    case WM_COMMAND:
        if ((wparam & 0xFFFF) == ID_FORCED_EXIT) {
            LogLine(0, SHELL_LOG_MASK, "Forced exit requested.");
            PostMessage(hwnd, WM_KELVARACE_TERMINATE, 0, 0);
        }
        return 0;
    case WM_CREATE:
    case WM_KILLFOCUS:
    case WM_ERASEBKGND:
        return 0;
    case WM_DESTROY:
        m_bLoopRunning = 0;
        LogLine(0, SHELL_LOG_MASK, "Main Window destroyed.  Sending Quit message.");
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (g_bShutdown) return 0;
        if (m_hTerminalWnd) MoveWindow(m_hTerminalWnd, 0, 0, static_cast<int>(lparam & 0xFFFF),
                                       static_cast<int>((lparam >> 16) & 0xFFFF), TRUE);
        return 0;
    case WM_SETFOCUS:
        if (m_hTerminalWnd) SetFocus(m_hTerminalWnd);
        return 0;
    case WM_CLOSE:
        LogLine(0, SHELL_LOG_MASK, "WM_CLOSE -> WM_KELVARACE_TERMINATE");
        PostMessage(hwnd, WM_KELVARACE_TERMINATE, 1, 0);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        if (m_hTerminalWnd) {
            PostMessage(m_hTerminalWnd, message, wparam, lparam);
            SetFocus(m_hTerminalWnd);
        }
        return 0;
    case WM_TIMER:
        on_timer(wparam);
        return 0;
    default:
        break;
    }
    switch (FindRegisteredAppMessage(message)) {
    case REGISTERED_DEVICE_MANAGEMENT:
        PostMessage(hwnd, WM_COMMAND, ID_FORCED_EXIT, 0);
        return 0;
    case REGISTERED_DISPLAY_MESSAGE:
        on_display_message(wparam, lparam);
        return 0;
    case REGISTERED_SCAN_DATA:
    case REGISTERED_EXTERNAL_CONTROL:
        // Scan data from other programs and external control are taken
        // by the scanner support and the external-control interface, which
        // join this procedure with their own work; until then the request
        // is logged and answered 0.
        LogLine(0, SHELL_LOG_MASK, "Registered message %u received (wParam %lu).", message,
                static_cast<unsigned long>(wparam));
        return 0;
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}
