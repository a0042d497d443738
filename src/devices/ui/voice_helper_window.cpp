// The helper window: a hidden popup made on the user-interface thread; its
// procedure hands the engine's requests to the bridge there. Requests sent
// from the engine's threads wait for it (SendMessage across threads).
#include "devices/ui/voice_helper_window.h"

#include "devices/voice_bridge.h"
#include "foundation/log.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window.h"

#include <atomic>
#include <memory>

namespace {

std::atomic<HWND> g_helper{nullptr};
bool class_registered = false;

// The voice thread's queue: the window layer's wake flag, made on the
// thread, and its messages.
class WindowThreadQueue : public VoiceThreadQueue {
public:
    void Wake() override { flag_.Set(); }
    WaitResult Wait(DWORD timeout_ms) override {
        switch (MsgWaitForWakeFlag(flag_, timeout_ms)) {
        case MSG_WAIT_FLAG: return kEvent;
        case MSG_WAIT_MESSAGE: return kMessage;
        case MSG_WAIT_TIMEOUT: return kTimeout;
        default: return kFailed;
        }
    }
    int Dispatch_one(UINT* message, WPARAM* wparam, LPARAM* lparam) override {
        MSG msg{};
        // Messages sent to the thread are handled inside PeekMessage.
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            *message = 0;
            *wparam = 0;
            *lparam = 0;
            return 1;
        }
        *message = msg.message;
        *wparam = msg.wParam;
        *lparam = msg.lParam;
        if (msg.message == WM_QUIT) return 0;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        return 1;
    }

private:
    QueueWakeFlag flag_;
};

bool create_helper() {
    if (!class_registered) {
        WNDCLASS wc;
        wc.style = 0;
        wc.lpfnWndProc = Voice_helper_window_proc;
        wc.lpszClassName = u"TarnwickTelnetMerovanHelperClass";
        class_registered = RegisterClass(&wc) != 0;
        if (!class_registered) return false;
    }
    const HWND hwnd = CreateWindowEx(0, u"TarnwickTelnetMerovanHelperClass", u"TarnwickTelnetMerovanHelperWindow",
                                     WS_POPUP, 0, 0, 100, 100, nullptr, 0, nullptr);
    g_helper = hwnd;
    return hwnd != nullptr;
}

}  // namespace

LRESULT Voice_helper_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    CMerovanTE* bridge = g_pMerovanTE.load();
    if (bridge && message >= WM_MEROVAN_SET_CURSOR && message <= WM_MEROVAN_READ_SCREEN)
        return bridge->HandleHelperMessage(message, wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
}

void Bind_voice_helper_window() {
    VoiceHost& host = Voice_host();
    host.Create_helper_window = create_helper;
    host.Destroy_helper_window = [] {
        const HWND hwnd = g_helper.exchange(nullptr);
        if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
    };
    host.Send_helper = [](UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        const HWND hwnd = g_helper.load();
        return hwnd ? SendMessage(hwnd, message, wparam, lparam) : 0;
    };
    host.Make_thread_queue = []() -> std::unique_ptr<VoiceThreadQueue> {
        return std::make_unique<WindowThreadQueue>();
    };
    host.Process_pending_messages = [] { PumpQueuedMessages(); };
}
