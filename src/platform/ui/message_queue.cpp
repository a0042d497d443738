// Per-thread message queues: posting, sending within and across threads,
// taking messages with filters, translation of keyboard key-downs into
// characters, dispatching, the pre-translate hook, the nested pump and the
// waking of the GUI thread through one Qt event.
//
// Window procedures are always called with no lock of this module held.
#include "platform/ui/message_queue.h"
#include "platform/ui/system_event_wait.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/ui/pass_log.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_map>

#include <sys/types.h>
#include <unistd.h>

// The GUI thread's helper object: receives the wake event and carries the Qt
// timer that wakes the queue when a timer is due.
class QueueWaker : public QObject {
public:
    explicit QueueWaker(std::weak_ptr<ThreadQueue> queue) : queue_(std::move(queue)) {}
    ~QueueWaker() override;

    void Arm(int ms);
    void Disarm();

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    std::weak_ptr<ThreadQueue> queue_;
    int timer_id_ = 0;
};

namespace {

struct QueueRegistry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

QueueRegistry& queue_registry() {
    static QueueRegistry registry;
    return registry;
}

// At thread exit the queue ends, and the thread's windows with it: threads
// still waiting for a SendMessage to this thread are released with a failure.
void retire_queue(const std::shared_ptr<ThreadQueue>& q) {
    forget_thread_windows(q->thread_id);
    {
        QueueRegistry& r = queue_registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.queues.find(q->thread_id);
        if (it != r.queues.end() && it->second == q) r.queues.erase(it);
    }
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->alive = false;
        pending.swap(q->sent);
        q->posted.clear();
        q->timers.clear();
    }
    for (auto& s : pending) {
        {
            std::lock_guard<std::mutex> lock(s->sender->mutex);
            if (s->state == SentMessage::State::waiting) s->state = SentMessage::State::failed;
        }
        s->sender->changed.notify_all();
    }
}

struct QueueOwner {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueOwner() {
        if (queue) retire_queue(queue);
    }
};

thread_local QueueOwner t_queue_owner;

QEvent::Type wake_event_type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::atomic<std::uint64_t> g_cursor{0};

POINT cursor_point() {
    const std::uint64_t packed = g_cursor.load(std::memory_order_relaxed);
    POINT p;
    p.x = static_cast<LONG>(static_cast<std::int32_t>(packed >> 32));
    p.y = static_cast<LONG>(static_cast<std::int32_t>(packed & 0xFFFFFFFFu));
    return p;
}

MSG make_msg(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    MSG m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wparam;
    m.lParam = lparam;
    m.time = GetTickCount();
    m.pt = cursor_point();
    return m;
}

bool in_range(UINT message, UINT first, UINT last) {
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

bool hwnd_matches(HWND target, HWND filter) {
    if (filter == nullptr) return true;
    if (filter == HWND_THREAD_MESSAGES) return target == nullptr;
    return target == filter;
}

bool is_key_down(UINT message) { return message == WM_KEYDOWN || message == WM_SYSKEYDOWN; }
bool is_key_message(UINT message) {
    return message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_KEYUP || message == WM_SYSKEYUP;
}

// Milliseconds until the timer is due; 0 when it is due now.
DWORD timer_remaining(const TimerRecord& t, DWORD now) {
    const DWORD elapsed = now - t.start;  // unsigned: survives the 49.7-day wrap
    return elapsed >= t.interval ? 0 : t.interval - elapsed;
}

// Milliseconds until the next timer that is not due yet, -1 when none. Due
// timers are left out: a wait only happens when those were filtered away, and
// counting them would make the wait spin.
long next_timer_wait(const ThreadQueue& q) {
    const DWORD now = GetTickCount();
    long best = -1;
    for (const TimerRecord& t : q.timers) {
        const DWORD left = timer_remaining(t, now);
        if (left == 0 || t.socket_due) continue;
        if (best < 0 || static_cast<long>(left) < best) best = static_cast<long>(left);
    }
    return best;
}

bool is_input(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

// A timer that has waited a whole interval past its time. Timers come after
// input, as on Windows; but a held key repeats faster than a slow handler
// takes its messages, and the queue would then never be empty for a timer
// again (the window's timer work, the foreground check among it, would stop
// until the key is let go). Such a timer goes before the next input message.
TimerRecord* starved_timer(ThreadQueue& q, HWND hwnd, UINT first, UINT last, DWORD now) {
    if (!in_range(WM_TIMER, first, last)) return nullptr;
    for (TimerRecord& t : q.timers) {
        const DWORD elapsed = now - t.start;
        if (t.interval > 0 && elapsed / 2 >= t.interval && hwnd_matches(t.hwnd, hwnd)) return &t;
    }
    return nullptr;
}

enum class QuitRule { take, stop };

// Takes (or with remove false, copies) the next message that passes the
// filter, under the queue's lock. With QuitRule::stop a WM_QUIT is never
// taken and nothing after a posted one either.
bool take_message(ThreadQueue& q, MSG* out, HWND hwnd, UINT first, UINT last, bool remove, QuitRule quit_rule) {
    std::lock_guard<std::mutex> lock(q.mutex);
    for (auto it = q.posted.begin(); it != q.posted.end();) {
        const MSG& m = it->msg;
        if (m.hwnd && !window_alive(m.hwnd)) {
            it = q.posted.erase(it);  // its window is gone
            continue;
        }
        if (m.message == WM_QUIT && quit_rule == QuitRule::stop) return false;
        if (hwnd_matches(m.hwnd, hwnd) && in_range(m.message, first, last)) {
            if (is_input(m.message)) {
                const DWORD now = GetTickCount();
                if (TimerRecord* t = starved_timer(q, hwnd, first, last, now)) {
                    *out = make_msg(t->hwnd, WM_TIMER, static_cast<WPARAM>(t->id), reinterpret_cast<LPARAM>(t->proc));
                    if (remove) {
                        t->start = now;
                        t->socket_due = false;
                    }
                    return true;
                }
            }
            *out = m;
            if (remove) {
                // The keyboard's lock state as this key message saw it.
                if (is_key_message(m.message)) note_keyboard_caps_lock((static_cast<DWORD>(m.lParam) & KEY_LPARAM_CAPS_LOCK) != 0);
                if (is_key_down(m.message) && !it->chars.empty()) {
                    q.last_key = *it;
                    q.has_last_key = true;
                }
                q.posted.erase(it);
            }
            return true;
        }
        ++it;
    }
    if (q.quit && in_range(WM_QUIT, first, last)) {
        if (quit_rule == QuitRule::stop) return false;
        *out = make_msg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
        if (remove) q.quit = false;
        return true;
    }
    const DWORD now = GetTickCount();
    // Timers due by their interval first, then those a socket made due, so
    // that a busy socket never keeps the other timers waiting.
    for (const bool by_socket : {false, true}) {
        for (TimerRecord& t : q.timers) {
            if (by_socket ? !t.socket_due : timer_remaining(t, now) != 0) continue;
            if (!hwnd_matches(t.hwnd, hwnd) || !in_range(WM_TIMER, first, last)) continue;
            *out = make_msg(t.hwnd, WM_TIMER, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(t.proc));
            if (remove) {
                t.start = now;
                t.socket_due = false;
            }
            return true;
        }
    }
    return false;
}

// Handles the messages other threads sent to this one.
void deliver_sent_messages(ThreadQueue& q) {
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.sent.empty()) return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        {
            std::lock_guard<std::mutex> lock(s->sender->mutex);
            if (s->state != SentMessage::State::waiting) continue;  // withdrawn by a sender that gave up
            s->state = SentMessage::State::running;
        }
        const auto rec = find_window(s->hwnd);
        const bool ok = rec && rec->thread_id == q.thread_id;
        if (ok && q.sent_hook) {
            // A copy, so the hook may replace itself while it runs.
            const SentMessageHook hook = q.sent_hook;
            hook(make_msg(s->hwnd, s->message, s->wparam, s->lparam));
        }
        const LRESULT result = ok ? call_window_proc(s->hwnd, s->message, s->wparam, s->lparam) : 0;
        {
            std::lock_guard<std::mutex> lock(s->sender->mutex);
            s->result = result;
            s->state = ok ? SentMessage::State::done : SentMessage::State::failed;
        }
        s->sender->changed.notify_all();
    }
}

void process_with_hook(ThreadQueue& q, MSG& m) {
    // A copy, so the hook may replace itself while it runs.
    const PreTranslateHook hook = q.hook;
    if (hook && hook(m)) return;
    TranslateMessage(&m);
    DispatchMessage(&m);
}

// Runs when the wake event or the queue's Qt timer arrives. Inside one of
// this module's calls the caller takes the messages itself; otherwise a Qt
// loop we do not run is waiting (a modal dialog, processEvents called by the
// program) and the messages are dispatched here as a modal loop would.
void on_qt_activity(const std::shared_ptr<ThreadQueue>& q) {
    if (q->call_depth == 0) {
        for (;;) {
            deliver_sent_messages(*q);
            MSG m;
            if (!take_message(*q, &m, nullptr, 0, 0, true, QuitRule::stop)) break;
            process_with_hook(*q, m);
        }
    }
    rearm_queue_timer(*q);
}

class CallDepth {
public:
    explicit CallDepth(ThreadQueue& q) : q_(q) { ++q_.call_depth; }
    ~CallDepth() { --q_.call_depth; }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

private:
    ThreadQueue& q_;
};

// Waits until something may have arrived: on the GUI thread in Qt's event
// loop (woken by the wake event, the queue's timer or any Qt event), elsewhere
// on the condition variable. `seen` is the change count read before the
// queue was last searched, so a post in between is never slept through.
void wait_for_activity(ThreadQueue& q, bool gui, std::uint64_t seen) {
    if (gui) {
        rearm_queue_timer(q);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    std::unique_lock<std::mutex> lock(q.mutex);
    const long wait_ms = next_timer_wait(q);
    const auto changed = [&] { return q.change_count != seen || !q.sent.empty(); };
    if (wait_ms < 0) q.changed.wait(lock, changed);
    else q.changed.wait_for(lock, std::chrono::milliseconds(wait_ms), changed);
}

std::uint64_t change_count(ThreadQueue& q) {
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.change_count;
}

// Whether a fetch may take the input message at the head of the queue before
// Qt's turn. The turn polls Qt's descriptors, a system call on the key's
// path: a key that the last turn made into a message (or the character its
// translation posted) then reaches its handler without one. What Qt still
// holds came after that input. Other posted messages wait for the turn, as
// they may follow from Qt's events (a menu's close comes before its command).
// A turn at least every few milliseconds keeps paints coming while input
// keeps arriving.
constexpr DWORD QT_TURN_MAX_WAIT_MS = 4;
bool qt_turn_can_wait(ThreadQueue& q) {
    if (!q.qt_turn_seen || GetTickCount() - q.qt_turn_tick >= QT_TURN_MAX_WAIT_MS) return false;
    std::lock_guard<std::mutex> lock(q.mutex);
    return !q.posted.empty() && is_input(q.posted.front().msg.message);
}

// 1 with *msg filled, 0 when nothing passes the filter (only without wait),
// -1 for a bad filter.
int fetch_message(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove, bool wait) {
    const auto q = current_queue();
    if (!msg) return -1;
    if (hwnd && hwnd != HWND_THREAD_MESSAGES) {
        const auto rec = find_window(hwnd);
        if (!rec || rec->thread_id != q->thread_id) return -1;
    }
    CallDepth depth(*q);
    const bool gui = is_gui_thread();
    bool qt_turn = gui && !qt_turn_can_wait(*q);
    for (;;) {
        // Let Qt turn its pending input and paints into messages first.
        if (qt_turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            q->qt_turn_tick = GetTickCount();
            q->qt_turn_seen = true;
        }
        const std::uint64_t seen = change_count(*q);
        deliver_sent_messages(*q);
        if (take_message(*q, msg, hwnd, first, last, remove, QuitRule::take)) {
            if (remove && msg->message == WM_TIMER && gui) rearm_queue_timer(*q);
            return 1;
        }
        // Nothing of ours passed the filter: Qt's turn after all.
        if (gui && !qt_turn) {
            qt_turn = true;
            continue;
        }
        if (!wait) return 0;
        wait_for_activity(*q, gui, seen);
        qt_turn = gui;
    }
}

BOOL post_to_queue(const std::shared_ptr<ThreadQueue>& q, const MSG& m, std::u16string chars) {
    if (!q) return FALSE;
    std::lock_guard<std::mutex> lock(q->mutex);
    if (!q->alive) return FALSE;
    q->posted.push_back(QueuedMessage{m, std::move(chars)});
    wake_queue_locked(*q);
    return TRUE;
}

// Puts a message back at the front (a WM_QUIT taken by mistake).
void requeue_front(ThreadQueue& q, const MSG& m) {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.posted.push_front(QueuedMessage{m, {}});
    wake_queue_locked(q);
}

enum class SendResult { done, failed, timed_out };

SendResult send_across_threads(const WindowRecord& rec, UINT message, WPARAM wparam, LPARAM lparam,
                               const UINT* timeout_ms, LRESULT* result) {
    const auto me = current_queue();
    const auto target = find_queue(rec.thread_id);
    if (!target) return SendResult::failed;
    auto s = std::make_shared<SentMessage>();
    s->hwnd = rec.handle;
    s->message = message;
    s->wparam = wparam;
    s->lparam = lparam;
    s->sender = me;
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (!target->alive) return SendResult::failed;
        target->sent.push_back(s);
        wake_queue_locked(*target);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms ? *timeout_ms : 0);
    std::unique_lock<std::mutex> lock(me->mutex);
    for (;;) {
        if (s->state == SentMessage::State::done) {
            if (result) *result = s->result;
            return SendResult::done;
        }
        if (s->state == SentMessage::State::failed) return SendResult::failed;
        // While waiting, answer what others send us, or two threads sending
        // to each other would wait for ever.
        if (!me->sent.empty()) {
            lock.unlock();
            deliver_sent_messages(*me);
            lock.lock();
            continue;
        }
        if (timeout_ms && s->state == SentMessage::State::waiting) {
            if (std::chrono::steady_clock::now() >= deadline) {
                s->state = SentMessage::State::withdrawn;
                return SendResult::timed_out;
            }
            me->changed.wait_until(lock, deadline);
        } else {
            me->changed.wait(lock);
        }
    }
}

struct RegisteredMessages {
    std::mutex mutex;
    std::vector<std::u16string> names;  // index i is message REGISTERED_MESSAGE_FIRST + i
};

RegisteredMessages& registered_messages() {
    static RegisteredMessages r;
    return r;
}

// Something the GUI thread's queue must hand out: a posted or sent message,
// or a timer a socket made due. Call with q.mutex held.
bool has_queued_work_locked(const ThreadQueue& q) {
    if (!q.posted.empty() || !q.sent.empty()) return true;
    return std::any_of(q.timers.begin(), q.timers.end(), [](const TimerRecord& t) { return t.socket_due; });
}

// One wake event at a time: while one waits in Qt's queue, further changes
// ride on it, and its delivery takes everything queued by then.
void post_wake_event_locked(ThreadQueue& q) {
    if (!q.waker || q.wake_pending) return;
    q.wake_pending = true;
    ++q.wake_events;
    QCoreApplication::postEvent(q.waker, new QEvent(wake_event_type()));
}

}  // namespace

// ---- the waker ----------------------------------------------------------

QueueWaker::~QueueWaker() {
    if (auto q = queue_.lock()) {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->waker == this) {
            q->waker = nullptr;
            q->wake_pending = false;
            q->blocking_hooked = false;
        }
    }
}

void QueueWaker::Arm(int ms) {
    Disarm();
    timer_id_ = startTimer(ms, Qt::PreciseTimer);
}

void QueueWaker::Disarm() {
    if (timer_id_ != 0) {
        killTimer(timer_id_);
        timer_id_ = 0;
    }
}

bool QueueWaker::event(QEvent* event) {
    if (event->type() != wake_event_type()) return QObject::event(event);
    const auto q = queue_.lock();
    if (!q) return true;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->wake_pending = false;  // cleared first, so a post from now on sends a new event
    }
    on_qt_activity(q);
    return true;
}

void QueueWaker::timerEvent(QTimerEvent*) {
    Disarm();
    if (const auto q = queue_.lock()) on_qt_activity(q);
}

// ---- shared helpers -----------------------------------------------------

bool is_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    // Only the process's main thread is asked about its QThread, so worker
    // threads never get Qt thread data of their own. A thread's ids never
    // change: asked once, not a system call for every message.
    thread_local const bool main_thread = gettid() == getpid();
    if (!app || !main_thread) return false;
    return app->thread() == QThread::currentThread();
}

std::shared_ptr<ThreadQueue> current_queue() {
    auto& q = t_queue_owner.queue;
    if (!q) {
        q = std::make_shared<ThreadQueue>();
        q->thread_id = GetCurrentThreadId();
        QueueRegistry& r = queue_registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.queues[q->thread_id] = q;
    }
    if (is_gui_thread()) {
        bool has_waker = false;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            has_waker = q->waker != nullptr;
        }
        if (!has_waker) {
            // Owned by the application object, so it goes when the application does.
            auto* waker = new QueueWaker(q);
            waker->setParent(QCoreApplication::instance());
            // A Qt loop that is not ours (a modal dialog, the program's
            // processEvents) hands out what the thread queued for itself
            // before it sleeps.
            bool hooked = false;
            if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
                std::weak_ptr<ThreadQueue> weak = q;
                hooked = static_cast<bool>(QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, waker, [weak] {
                    if (const auto queue = weak.lock()) note_qt_loop_blocking(*queue);
                }));
            }
            std::lock_guard<std::mutex> lock(q->mutex);
            q->waker = waker;
            q->blocking_hooked = hooked;
            if (has_queued_work_locked(*q)) post_wake_event_locked(*q);
        }
    }
    return q;
}

std::shared_ptr<ThreadQueue> find_queue(DWORD thread_id) {
    QueueRegistry& r = queue_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.queues.find(thread_id);
    return it == r.queues.end() ? nullptr : it->second;
}

void wake_queue_locked(ThreadQueue& q) {
    ++q.change_count;
    q.changed.notify_all();
    if (!q.waker) return;
    // The GUI thread changing its own queue is not blocked: it looks at the
    // queue again in this module's loop, and a Qt loop of anyone else gets
    // the wake when it is about to block (note_qt_loop_blocking). Only
    // another thread's change may find the GUI thread asleep.
    if (q.blocking_hooked && q.thread_id == GetCurrentThreadId()) return;
    post_wake_event_locked(q);
}

void note_qt_loop_blocking(ThreadQueue& q) {
    // Inside one of this module's calls the caller looks at the queue itself.
    if (q.call_depth != 0) return;
    std::lock_guard<std::mutex> lock(q.mutex);
    if (has_queued_work_locked(q)) post_wake_event_locked(q);
}

void rearm_queue_timer(ThreadQueue& q) {
    QueueWaker* waker = nullptr;
    long wait_ms = -1;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        waker = q.waker;
        wait_ms = next_timer_wait(q);
    }
    if (!waker) return;
    if (wait_ms < 0) waker->Disarm();
    else waker->Arm(static_cast<int>(std::min<long>(wait_ms, USER_TIMER_MAXIMUM)));
}

void post_input(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, std::u16string chars) {
    const auto q = current_queue();
    std::lock_guard<std::mutex> lock(q->mutex);
    // Moves coalesce as they did on the system we follow: only the latest
    // position of a run of moves is kept.
    if (message == WM_MOUSEMOVE && !q->posted.empty()) {
        MSG& tail = q->posted.back().msg;
        if (tail.message == WM_MOUSEMOVE && tail.hwnd == hwnd) {
            tail = make_msg(hwnd, message, wparam, lparam);
            return;
        }
    }
    q->posted.push_back(QueuedMessage{make_msg(hwnd, message, wparam, lparam), std::move(chars)});
    wake_queue_locked(*q);
}

void purge_window_messages(HWND hwnd) {
    const auto q = current_queue();
    // Threads waiting on a SendMessage to the window get their failure now
    // rather than when this thread next looks at its queue.
    std::vector<std::shared_ptr<SentMessage>> abandoned;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        for (auto it = q->sent.begin(); it != q->sent.end();) {
            if ((*it)->hwnd == hwnd) {
                abandoned.push_back(*it);
                it = q->sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : abandoned) {
        {
            std::lock_guard<std::mutex> lock(s->sender->mutex);
            if (s->state == SentMessage::State::waiting) s->state = SentMessage::State::failed;
        }
        s->sender->changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                   [hwnd](const QueuedMessage& m) { return m.msg.hwnd == hwnd; }),
                    q->posted.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [hwnd](const TimerRecord& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    if (q->has_last_key && q->last_key.msg.hwnd == hwnd) q->has_last_key = false;
}

void note_cursor_position(int x, int y) {
    const std::uint64_t packed = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                                 static_cast<std::uint32_t>(y);
    g_cursor.store(packed, std::memory_order_relaxed);
}

// ---- public interface ---------------------------------------------------

DWORD GetCurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(gettid());
    return id;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!hwnd || hwnd == HWND_THREAD_MESSAGES)
        return post_to_queue(current_queue(), make_msg(nullptr, message, wparam, lparam), {});
    const auto rec = find_window(hwnd);
    if (!rec) return FALSE;
    {
        std::lock_guard<std::mutex> lock(windows_mutex());
        if (rec->destroying) return FALSE;
    }
    return post_to_queue(find_queue(rec->thread_id), make_msg(hwnd, message, wparam, lparam), {});
}

BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
    return post_to_queue(find_queue(thread_id), make_msg(nullptr, message, wparam, lparam), {});
}

void PostQuitMessage(int exit_code) {
    const auto q = current_queue();
    std::lock_guard<std::mutex> lock(q->mutex);
    q->quit = true;
    q->quit_code = exit_code;
    ++q->change_count;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto rec = find_window(hwnd);
    if (!rec) return 0;
    if (rec->thread_id == GetCurrentThreadId()) {
        if (message == WM_PAINT && repaint_for_sent_paint(hwnd)) return 0;
        return call_window_proc(hwnd, message, wparam, lparam);
    }
    LRESULT result = 0;
    send_across_threads(*rec, message, wparam, lparam, nullptr, &result);
    return result;
}

BOOL SendMessageTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout_ms,
                        LRESULT* result) {
    const auto rec = find_window(hwnd);
    if (!rec) return FALSE;
    if (rec->thread_id == GetCurrentThreadId()) {
        const LRESULT r = SendMessage(hwnd, message, wparam, lparam);
        if (result) *result = r;
        return TRUE;
    }
    LRESULT r = 0;
    const SendResult outcome = send_across_threads(*rec, message, wparam, lparam, &timeout_ms, &r);
    if (outcome != SendResult::done) return FALSE;
    if (result) *result = r;
    return TRUE;
}

int GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    const int r = fetch_message(msg, hwnd, first, last, true, true);
    if (r < 0) return -1;
    return msg->message == WM_QUIT ? 0 : 1;
}

std::uint64_t QueueWakeEventsPosted() {
    const auto q = current_queue();
    std::lock_guard<std::mutex> lock(q->mutex);
    return q->wake_events;
}

bool HasPendingMessages() {
    const auto q = current_queue();
    std::lock_guard<std::mutex> lock(q->mutex);
    return !q->posted.empty() || !q->sent.empty();
}

bool HasQueuedKeyInput() {
    const auto q = current_queue();
    std::lock_guard<std::mutex> lock(q->mutex);
    return std::any_of(q->posted.begin(), q->posted.end(), [](const QueuedMessage& m) {
        return m.msg.message >= WM_KEYFIRST && m.msg.message <= WM_KEYLAST;
    });
}

void WaitForQueueActivity(DWORD timeout_ms) {
    const auto q = current_queue();
    const std::uint64_t seen = change_count(*q);
    if (HasPendingMessages() || timeout_ms == 0) return;
    if (!is_gui_thread()) {
        std::unique_lock<std::mutex> lock(q->mutex);
        const long due = next_timer_wait(*q);
        const long wait_ms = due >= 0 ? std::min<long>(due, static_cast<long>(timeout_ms)) : static_cast<long>(timeout_ms);
        q->changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                            [&] { return q->change_count != seen || !q->sent.empty(); });
        return;
    }
    // The caller takes what arrives (the wake event dispatches nothing
    // inside one of this module's calls); a timer of its own ends the wait
    // when nothing else does.
    CallDepth depth(*q);
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(static_cast<int>(std::min<DWORD>(timeout_ms, USER_TIMER_MAXIMUM)));
    rearm_queue_timer(*q);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
    return fetch_message(msg, hwnd, first, last, (flags & PM_REMOVE) != 0, false) == 1 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || !is_key_down(msg->message)) return FALSE;
    const auto q = current_queue();
    std::u16string chars;
    if (q->has_last_key) {
        const MSG& k = q->last_key.msg;
        if (k.hwnd == msg->hwnd && k.message == msg->message && k.wParam == msg->wParam &&
            k.lParam == msg->lParam && k.time == msg->time) {
            chars = q->last_key.chars;
            q->has_last_key = false;  // a key-down gives its characters once
        }
    }
    if (chars.empty() && msg->wParam == VK_PACKET)
        chars.push_back(static_cast<char16_t>(HighWord(static_cast<DWORD>(msg->lParam))));
    if (chars.empty()) return FALSE;
    const UINT char_message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    std::lock_guard<std::mutex> lock(q->mutex);
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        MSG c = *msg;
        c.message = char_message;
        c.wParam = static_cast<WPARAM>(*it);
        q->posted.push_front(QueuedMessage{c, {}});
    }
    wake_queue_locked(*q);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Only a procedure that belongs to a live timer of this thread is
        // called: lParam of a posted message is not trusted as code.
        const auto q = current_queue();
        TIMERPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            for (const TimerRecord& t : q->timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        if (proc) {
            const PassLogWork work(msg->hwnd, WM_TIMER, msg->wParam);
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        }
        return 0;
    }
    if (!msg->hwnd) return 0;
    const auto rec = find_window(msg->hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return 0;
    return call_window_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessage(const char16_t* name) {
    const std::size_t length = WideLength(name);
    if (length == 0) return 0;
    RegisteredMessages& r = registered_messages();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (std::size_t i = 0; i < r.names.size(); ++i)
        if (Equal_no_case(r.names[i], std::u16string_view(name, length)))
            return REGISTERED_MESSAGE_FIRST + static_cast<UINT>(i);
    if (r.names.size() > REGISTERED_MESSAGE_LAST - REGISTERED_MESSAGE_FIRST) return 0;
    r.names.emplace_back(name, length);
    return REGISTERED_MESSAGE_FIRST + static_cast<UINT>(r.names.size() - 1);
}

SentMessageHook SetSentMessageHook(SentMessageHook hook) {
    const auto q = current_queue();
    SentMessageHook old = std::move(q->sent_hook);
    q->sent_hook = std::move(hook);
    return old;
}

PreTranslateHook SetPreTranslateHook(PreTranslateHook hook) {
    const auto q = current_queue();
    PreTranslateHook old = std::move(q->hook);
    q->hook = std::move(hook);
    return old;
}

void WaitHandlingSystemEvents(DWORD ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!is_gui_thread()) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    const auto q = current_queue();
    // As inside one of this module's calls: Qt activity leaves the queue alone.
    CallDepth depth(*q);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(left), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void HandleWaitingSystemEvents() {
    if (!is_gui_thread()) return;
    const auto q = current_queue();
    CallDepth depth(*q);
    QEventLoop loop;
    // A timer object of its own, not a queued call: the loop then waits (for
    // no time) before the timer ends it, as its own passes do, instead of
    // ending on a posted event before it ever waits.
    QTimer next;
    next.setSingleShot(true);
    QObject::connect(&next, &QTimer::timeout, &loop, &QEventLoop::quit);
    next.start(0);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void RunHandlingSystemEvents(const std::function<void()>& work) {
    if (!is_gui_thread()) {
        work();
        return;
    }
    const auto q = current_queue();
    CallDepth depth(*q);
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr thrown;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
        done.store(true);
        // Queued to the loop's thread; taken there even if the loop has not
        // begun yet.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
}

bool PumpQueuedMessages() {
    const auto q = current_queue();
    for (;;) {
        MSG m;
        if (!PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) return false;
        if (m.message == WM_QUIT) return true;
        if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) return false;
        if (m.message == WM_QUIT) {
            // Cannot come after a non-quit peek unless posted meanwhile; keep it for the owner loop.
            requeue_front(*q, m);
            return true;
        }
        if (m.message == WM_TIMER) continue;  // timers do not run inside another handler
        process_with_hook(*q, m);
    }
}

QueueWakeFlag::QueueWakeFlag() : queue_(current_queue()) {}

QueueWakeFlag::~QueueWakeFlag() = default;

void QueueWakeFlag::Set() {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    set_ = true;
    wake_queue_locked(*queue_);
}

DWORD MsgWaitForWakeFlag(QueueWakeFlag& flag, DWORD timeout_ms) {
    ThreadQueue& q = *flag.queue_;
    if (q.thread_id != GetCurrentThreadId() || is_gui_thread()) return MSG_WAIT_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(q.mutex);
    const auto ready = [&] { return flag.set_ || !q.posted.empty() || !q.sent.empty() || q.quit; };
    if (timeout_ms == INFINITE_WAIT) q.changed.wait(lock, ready);
    else if (!q.changed.wait_until(lock, deadline, ready)) return MSG_WAIT_TIMEOUT;
    if (flag.set_) {
        flag.set_ = false;
        return MSG_WAIT_FLAG;
    }
    return MSG_WAIT_MESSAGE;
}
