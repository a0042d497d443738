// The helper window: a popup that is never shown. Its class is registered
// once per run. While the program has no scanner every message, creation
// included, is answered 0; the main window then takes the scanner messages.
#include "devices/ui/scanner_helper_window.h"

#include "devices/scanner_extension.h"
#include "devices/scanner_messages.h"
#include "foundation/log.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_event_wait.h"
#include "platform/ui/window.h"
#include "session/main_window_messages.h"

namespace {

constexpr const char16_t* HELPER_CLASS = u"TarnwickTelnetScannerHelperClass";
constexpr const char16_t* HELPER_TITLE = u"TarnwickTelnetScannerHelperWindow";

HWND g_main_window = nullptr;
HWND g_terminal_window = nullptr;
bool class_registered = false;

std::uintptr_t create_helper() {
    if (!class_registered) {
        WNDCLASS wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = Scanner_helper_window_proc;
        wc.lpszClassName = HELPER_CLASS;
        class_registered = RegisterClass(&wc) != 0;
        if (!class_registered) return 0;
    }
    const HWND hwnd = CreateWindowEx(0, HELPER_CLASS, HELPER_TITLE, WS_POPUP, 0, 0, 100, 100, nullptr, 0, nullptr);
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

}  // namespace

void Scanner_helper_wait_one_ms(std::uintptr_t window) {
    const HWND hwnd = reinterpret_cast<HWND>(window);
    MSG msg;
    // The scanner messages a transition wait dispatches: scan data and events
    // of scanners 0-99.
    while (hwnd && PeekMessage(&msg, hwnd, WM_KELVARACE_SCAN_DATA, WM_KELVARACE_SCAN_EVENT + SCANNER_COUNT_LIMIT - 1,
                               PM_REMOVE)) {
        LogLine(0, LOG_SCANNER, "Scanner transition message:  msg 0x%08X, hwnd 0x%08X, wParam 0x%08X, lParam 0x%08X",
                msg.message, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(msg.hwnd)),
                static_cast<unsigned>(msg.wParam), static_cast<unsigned>(msg.lParam));
        DispatchMessage(&msg);
    }
    // The millisecond passes in Qt's loop, not asleep: a wait of seconds
    // keeps the windows painted while the other messages and input wait.
    WaitHandlingSystemEvents(1);
}

LRESULT Scanner_helper_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!g_pScannerExtensionInterface) return 0;
    bool handled = false;
    const LRESULT result = Scanner_message(message, wparam, lparam, &handled);
    return handled ? result : DefWindowProc(hwnd, message, wparam, lparam);
}

void Bind_scanner_helper_window(HWND main_window, HWND terminal_window) {
    g_main_window = main_window;
    g_terminal_window = terminal_window;
    ScannerHost& host = Scanner_host();
    host.Main_window = [] { return reinterpret_cast<std::uintptr_t>(g_main_window); };
    host.Terminal_window = [] { return reinterpret_cast<std::uintptr_t>(g_terminal_window); };
    host.Create_helper_window = create_helper;
    host.Destroy_helper_window = [](std::uintptr_t window) {
        if (window && IsWindow(reinterpret_cast<HWND>(window))) DestroyWindow(reinterpret_cast<HWND>(window));
    };
    host.Helper_window = [] {
        return g_pScannerExtensionInterface ? g_pScannerExtensionInterface->HelperWindow() : std::uintptr_t{0};
    };
    host.Post_message = [](std::uintptr_t window, UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
        return window && PostMessage(reinterpret_cast<HWND>(window), message, wparam, lparam) != 0;
    };
    // Without a helper window the shell binds the main window's pump.
    host.Wait_one_ms = Scanner_helper_wait_one_ms;
}
