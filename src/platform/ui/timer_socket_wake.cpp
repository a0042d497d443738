// Socket wakes of window timers: a Qt socket notifier per watched socket
// that, when bytes arrive, marks its timer due in the GUI thread's queue and
// rests until armed again. Lets host data start the idle work at once rather
// than at the next tick, without waking anything while sockets are quiet.
//
// GUI thread only: the notifiers live in Qt's event loop there.
#include "platform/ui/timers.h"

#include "platform/ui/ui_internal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <unordered_map>

namespace {

struct Watch {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    QSocketNotifier* notifier = nullptr;  // owned by the application object
};

// GUI thread only, so no lock. Never freed: a notifier that goes with the
// application object at exit still finds it.
std::unordered_map<SOCKET, Watch>& watches() {
    static auto* map = new std::unordered_map<SOCKET, Watch>();
    return *map;
}

void end_watch(SOCKET socket) {
    auto& map = watches();
    const auto it = map.find(socket);
    if (it == map.end()) return;
    // Disabled at once, so the event loop stops polling the number before the
    // socket is closed; deleted later, since this may run inside its signal.
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    map.erase(it);
}

void on_socket_closing(SOCKET socket) {
    // Sockets of other threads are never watched (the map is the GUI thread's).
    if (is_gui_thread()) end_watch(socket);
}

// The socket has bytes: its timer becomes due, and the watch rests.
void on_readable(SOCKET socket) {
    auto& map = watches();
    const auto it = map.find(socket);
    if (it == map.end()) return;
    it->second.notifier->setEnabled(false);
    const auto q = current_queue();
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        for (TimerRecord& t : q->timers) {
            if (t.hwnd != it->second.hwnd || t.id != it->second.id) continue;
            t.socket_due = true;
            found = true;
            wake_queue_locked(*q);
            break;
        }
    }
    if (!found) end_watch(socket);  // the timer or its window is gone
}

}  // namespace

BOOL ArmTimerSocketWake(HWND hwnd, UINT_PTR id, SOCKET socket) {
    if (socket < 0 || !hwnd || !is_gui_thread()) return FALSE;
    const auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return FALSE;
    if (GetTimerInterval(hwnd, id) == 0) return FALSE;
    auto& map = watches();
    auto it = map.find(socket);
    if (it != map.end() && (it->second.hwnd != hwnd || it->second.id != id)) {
        end_watch(socket);
        it = map.end();
    }
    if (it == map.end()) {
        static const bool observing = [] {
            SetSocketCloseObserver(on_socket_closing);
            return true;
        }();
        (void)observing;
        auto* notifier = new QSocketNotifier(socket, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [socket] { on_readable(socket); });
        // An application object that ends takes its notifiers with it.
        QObject::connect(notifier, &QObject::destroyed, [socket, notifier] {
            auto& live = watches();
            const auto found = live.find(socket);
            if (found != live.end() && found->second.notifier == notifier) live.erase(found);
        });
        it = map.emplace(socket, Watch{hwnd, id, notifier}).first;
    }
    if (!it->second.notifier->isEnabled()) it->second.notifier->setEnabled(true);
    return TRUE;
}

void DisarmTimerSocketWake(SOCKET socket) {
    if (is_gui_thread()) end_watch(socket);
}
