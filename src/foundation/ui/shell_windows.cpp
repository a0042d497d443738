// The two window handles of the shell, set once it has made its windows and
// read by the dialog helpers on any thread.
#include "foundation/ui/shell_windows.h"

#include <atomic>

namespace {

std::atomic<HWND> g_main_window{nullptr};
std::atomic<HWND> g_terminal_window{nullptr};

}  // namespace

HWND GetMainWindowHandle() { return g_main_window.load(); }
HWND GetTerminalWindowHandle() { return g_terminal_window.load(); }

void SetShellWindowHandles(HWND main_window, HWND terminal_window) {
    g_main_window.store(main_window);
    g_terminal_window.store(terminal_window);
}
