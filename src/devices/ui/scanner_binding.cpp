// The scanner wrapper's window-side host entries and messages (see the header).
#include "devices/ui/scanner_binding.h"

#include "devices/scan_interval_queue.h"
#include "devices/scanner_extension.h"
#include "devices/scanner_messages.h"
#include "devices/ui/scanner_helper_window.h"
#include "platform/message_box.h"
#include "platform/ui/boxes.h"
#include "platform/ui/system_event_wait.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "session/main_window_messages.h"
#include "session/screen_port.h"

namespace {

// Set by Bind_scanner_wrapper. The host entries below are lambdas without captures, so they reach
// the main window and the pump through these two.
HWND g_main = nullptr;
ScannerPumpMessages g_pump = nullptr;

}  // namespace

// The scanner's own answer is passed on, so a key on its list still goes to the keyboard when the
// scanner declines it.
bool Scanner_takes_scan_key(UINT key, bool pressed) {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner || !scanner->IsScanKey(key)) return false;
    return pressed ? scanner->ScanKeyPressed() : scanner->ScanKeyReleased();
}

void Bind_scanner_wrapper(HWND main_window, HWND terminal_window, ScannerPumpMessages pump_messages) {
    g_main = main_window;
    g_pump = pump_messages;
    // This call also sets Wait_one_ms, so it has to come before the assignment below, which adds
    // the case without a helper window.
    Bind_scanner_helper_window(main_window, terminal_window);
    ScannerHost& host = Scanner_host();
    host.Wait_one_ms = [](std::uintptr_t window) {
        if (window) {
            Scanner_helper_wait_one_ms(window);
            return;
        }
        if (g_pump) g_pump();
        // Not asleep: the windows keep painting through a wait of seconds.
        WaitHandlingSystemEvents(1);
    };
    host.Message_box = [](const char16_t* text, const char16_t* title, UINT kind) {
        const UINT type = kind == SCANNER_BOX_YES_NO_DEFAULT_NO ? (MB_YESNO | MB_DEFBUTTON2 | MB_SETFOREGROUND)
                                                                : (MB_OK | MB_SETFOREGROUND);
        const int answer = MessageBox(g_main, text, title, type);
        // Yes and No are translated to the host's codes; another answer, such as IDOK, passes
        // through as it is.
        return answer == IDYES ? SCANNER_BOX_YES : answer == IDNO ? SCANNER_BOX_NO : answer;
    };
    host.Repaint_main_window = [] {
        if (g_main && IsWindow(g_main)) {
            InvalidateRect(g_main, nullptr, TRUE);
            UpdateWindow(g_main);
        }
    };
    host.Bring_main_window_to_front = [] {
        if (g_main) SetForegroundWindow(g_main);
    };
}

bool Main_window_scanner_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (message == WM_KELVARACE_RESTART_SCANNER) {
        // Unloaded and loaded again, then given the settings again.
        UnloadScanner();
        if (ReloadScanner()) {
            Screen().SignalMessageBeep();
            ReapplyScannerSettings();
        } else {
            Screen().SignalErrorBeep();
        }
        *result = 0;
        return true;
    }
    if (!Is_scanner_message(message)) return false;
    // With a helper window the scanner's messages are its, not ours.
    if (g_pScannerExtensionInterface && g_pScannerExtensionInterface->HelperWindow()) return false;
    // Scanner_message reports through `handled` whether it took the message. *result is written
    // either way and counts only when true is returned.
    bool handled = false;
    *result = Scanner_message(message, wparam, lparam, &handled);
    return handled;
}

void End_scanner_wrapper() {
    if (CScannerExtensionInterface* scanner = g_pScannerExtensionInterface) {
        // Cleared before the shutdown, so messages that still reach the helper window are answered
        // 0 and no scan key is taken while the scanner ends. The local pointer carries the two
        // remaining calls, and the helper window goes after Shutdown.
        g_pScannerExtensionInterface = nullptr;
        scanner->Shutdown();
        scanner->DestroyHelperWindow();
    }
    Free_scan_interval_queue();
}
