// The voice bridge's start and end on the program's windows (see the header).
#include "devices/ui/voice_binding.h"

#include "devices/scan_entry.h"
#include "devices/ui/voice_helper_window.h"
#include "devices/voice_bridge.h"
#include "platform/ui/boxes.h"
#include "platform/ui/message_queue.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

// Read by the Send_terminal entry, a lambda that can capture nothing.
HWND g_terminal_window = nullptr;

CMerovanTE* bridge() { return g_pMerovanTE.load(); }

}  // namespace

void Start_voice_bridge(HWND terminal_window) {
    g_terminal_window = terminal_window;
    // The helper window's entries must be in the host table before Initialize, which creates that
    // window and starts the thread that asks for its queue.
    Bind_voice_helper_window();
    Voice_host().Send_terminal = [](UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        return g_terminal_window ? SendMessage(g_terminal_window, message, wparam, lparam) : 0;
    };
    auto* made = new CMerovanTE();
    // Published before Initialize, because the voice thread's callbacks and the helper window's
    // procedure find the bridge through this pointer.
    g_pMerovanTE = made;
    made->Initialize();
    Scan_entry_hooks().Voice_notify_scan_data = Voice_bridge_notify_scan;
}

void Launch_voice_application(HWND owner) {
    CMerovanTE* b = bridge();
    if (!b || b->LoadTapApp() == 0) MessageBox(owner, u"Unable to launch TAP.", u"Kelvara", MB_OK | MB_ICONERROR);
}

bool Voice_bridge_at_terminate() {
    CMerovanTE* b = bridge();
    if (!b || !b->EngineAvailable()) return false;
    b->SetXmlFile(nullptr);
    if (b->TapLoadResult() == 0) return false;
    // The application may take a while to let go.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // This call can delete the bridge, so `b` is not used after it.
    b->NotifyTapExit();
    QGuiApplication::restoreOverrideCursor();
    return true;
}

void End_voice_bridge() {
    if (CMerovanTE* b = bridge()) b->NotifyTapExit();
    g_pMerovanTE = nullptr;
    // Comes last, since closing the bridge still pumps messages and destroys the helper window
    // through the host table.
    Reset_voice_host();
}
