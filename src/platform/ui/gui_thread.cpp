// Work handed to the GUI thread: each piece travels as a heap function in
// the lParam of a message posted to a message-only window of the GUI thread.
#include "platform/ui/gui_thread.h"

#include "platform/ui/ui_internal.h"
#include "platform/ui/window_messages.h"

#include <atomic>
#include <memory>

namespace {

constexpr UINT INVOKE_MESSAGE = WM_USER + 1;  // lParam: std::function<void()>* to run and delete
constexpr const char16_t* INVOKER_CLASS = u"KelvaraGuiInvoker";

std::atomic<HWND> g_invoker{nullptr};

LRESULT invoker_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == INVOKE_MESSAGE) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        if (work && *work) (*work)();
        return 0;
    }
    if (message == WM_DESTROY) {
        HWND expected = hwnd;
        g_invoker.compare_exchange_strong(expected, nullptr);
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace

bool IsGuiThread() { return is_gui_thread(); }

bool InitGuiThreadInvoker() {
    if (!is_gui_thread()) return false;
    const HWND current = g_invoker.load();
    if (current && IsWindow(current)) return true;
    WNDCLASS wc;
    wc.lpfnWndProc = invoker_proc;
    wc.lpszClassName = INVOKER_CLASS;
    RegisterClass(&wc);  // fails harmlessly when it exists
    const HWND hwnd = CreateWindowEx(0, INVOKER_CLASS, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    if (!hwnd) return false;
    g_invoker.store(hwnd);
    return true;
}

bool PostToGuiThread(std::function<void()> work) {
    const HWND invoker = g_invoker.load();
    if (!invoker) return false;
    auto* heap = new std::function<void()>(std::move(work));
    if (!PostMessage(invoker, INVOKE_MESSAGE, 0, reinterpret_cast<LPARAM>(heap))) {
        delete heap;
        return false;
    }
    return true;
}
