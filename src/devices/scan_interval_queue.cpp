// The scan-interval queue and its thread. Queued scans already played their
// good-read sound, so none is dropped while the program runs: stopping the
// thread (a scanner shut down, unloaded or re-initialised) keeps the queue,
// and the next scanner's thread releases it. Only program end frees it.
#include "devices/scan_interval_queue.h"

#include "devices/scan_entry.h"
#include "devices/scanner_extension.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "session/main_window_messages.h"
#include "session/screen_port.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr DWORD QUEUE_LOG_MASK = LOG_SCANNER;

// A queued scan; `record` comes first so the node is handed out as the record.
struct ScanIntervalNode {
    ScanDataRecord record;
    std::uint32_t id = 0;
    std::unique_ptr<char[]> bytes;
    ScanIntervalNode* next = nullptr;
};

struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    bool signalled = false;  // the auto-reset event
    bool stop = false;
    ScanIntervalNode* head = nullptr;
    ScanIntervalNode** tail = &head;
    ScanIntervalNode* delivered_last = nullptr;
    bool due_set = false;    // before the first delivery every scan is due
    DWORD next_allowed = 0;
    std::uint32_t next_id = 0;
    int count = 0;
    // Where the thread posts its wake-up: the scanner's helper window, else
    // the main window; set when the thread starts, so the thread never reads
    // the scanner pointer of the user-interface thread.
    std::uintptr_t wake_window = 0;
    std::thread thread;
};
Queue& queue() {
    static Queue q;
    return q;
}

bool is_due(const Queue& q, DWORD now) {
    return !q.due_set || static_cast<std::int32_t>(now - q.next_allowed) >= 0;
}

ScanIntervalNode* take_head(Queue& q) {
    ScanIntervalNode* node = q.head;
    q.head = node->next;
    if (!q.head) q.tail = &q.head;
    node->next = nullptr;
    --q.count;
    return node;
}

void free_delivered_last(Queue& q) {
    delete q.delivered_last;
    q.delivered_last = nullptr;
}

void signal(Queue& q) {
    q.signalled = true;
    q.wake.notify_all();
}

void scan_interval_thread() {
    Queue& q = queue();
    std::unique_lock<std::mutex> hold(q.lock);
    bool timed = false;
    DWORD wait_ms = 0;
    for (;;) {
        const auto ready = [&q] { return q.signalled || q.stop; };
        if (timed) q.wake.wait_for(hold, std::chrono::milliseconds(wait_ms), ready);
        else q.wake.wait(hold, ready);
        q.signalled = false;
        if (q.stop) return;
        timed = false;
        if (!q.head) continue;
        const DWORD now = GetTickCount();
        if (is_due(q, now)) {
            // Wake the user-interface thread: it fetches nothing and takes
            // the head instead.
            Scanner_host().Post_message(q.wake_window, WM_KELVARACE_SCAN_DATA, 0, 0);
        } else {
            timed = true;
            wait_ms = q.next_allowed - now;
        }
    }
}

}  // namespace

bool Scan_interval_active() {
    const ScanDispatchSettings& s = Scan_dispatch_settings();
    return s.bScanIntervalEnabled && s.nScanInterval != 0;
}

ScanDataRecord* GetScanData(int index, std::uintptr_t wparam, std::intptr_t lparam) {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    ScanDataRecord* fetched = scanner ? scanner->GetDecodedData(index, wparam, lparam) : nullptr;
    if (!Scan_interval_active()) return fetched;
    Queue& q = queue();
    const DWORD interval = Scan_dispatch_settings().nScanInterval;
    if (fetched) {
        if (!fetched->data || fetched->length == 0) return fetched;
        ScanDataRecord* result = nullptr;
        {
            std::lock_guard<std::mutex> hold(q.lock);
            free_delivered_last(q);
            const DWORD now = GetTickCount();
            bool queue_it = true;
            if (is_due(q, now)) {
                q.due_set = true;
                q.next_allowed = now + interval;
                if (!q.head) {
                    result = fetched;
                    queue_it = false;
                } else {
                    q.delivered_last = take_head(q);
                    result = &q.delivered_last->record;
                }
            }
            if (queue_it) {
                auto* node = new (std::nothrow) ScanIntervalNode;
                char* bytes = node ? new (std::nothrow) char[fetched->length] : nullptr;
                if (!node || !bytes) {
                    delete node;
                    // Out of memory: the scan is delivered at once rather than lost.
                    result = fetched;
                } else {
                    std::memcpy(bytes, fetched->data, fetched->length);
                    node->bytes.reset(bytes);
                    node->record.code = fetched->code;
                    node->record.length = fetched->length;
                    node->record.data = bytes;
                    node->id = q.next_id++;
                    *q.tail = node;
                    q.tail = &node->next;
                    ++q.count;
                    LogLine(0, QUEUE_LOG_MASK, "Scan interval queue: a scan is queued, %d waiting.", q.count);
                    signal(q);
                }
            }
        }
        Screen().PlayScanBeep();
        return result;
    }
    std::lock_guard<std::mutex> hold(q.lock);
    if (!q.head) return nullptr;
    const DWORD now = GetTickCount();
    if (!is_due(q, now)) {
        signal(q);
        return nullptr;
    }
    free_delivered_last(q);
    q.delivered_last = take_head(q);
    q.due_set = true;
    q.next_allowed = now + interval;
    if (q.head) signal(q);
    return &q.delivered_last->record;
}

void Start_scan_interval_thread() {
    Queue& q = queue();
    if (q.thread.joinable() || !Scan_interval_active()) return;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.stop = false;
        const CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
        q.wake_window = scanner ? scanner->MessageWindow() : Scanner_host().Main_window();
        // Scans kept from an earlier scanner are looked at at once.
        q.signalled = q.head != nullptr;
    }
    q.thread = std::thread(scan_interval_thread);
}

void Stop_scan_interval_thread() {
    Queue& q = queue();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.stop = true;
        signal(q);
    }
    // The thread only waits and posts: it ends at once, and nothing it uses
    // may be freed before it has.
    if (q.thread.joinable()) q.thread.join();
}

bool Scan_interval_thread_running() { return queue().thread.joinable(); }

void Wake_scan_interval_thread() {
    Queue& q = queue();
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.head) signal(q);
}

int Scan_interval_queued() {
    Queue& q = queue();
    std::lock_guard<std::mutex> hold(q.lock);
    return q.count;
}

void Free_scan_interval_queue() {
    Stop_scan_interval_thread();
    Queue& q = queue();
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.count) LogLine(2, QUEUE_LOG_MASK, "Scan interval queue: %d scans still queued at the end.", q.count);
    while (q.head) delete take_head(q);
    free_delivered_last(q);
}

void Reset_scan_interval_queue() {
    Free_scan_interval_queue();
    Queue& q = queue();
    std::lock_guard<std::mutex> hold(q.lock);
    q.due_set = false;
    q.next_allowed = 0;
    q.next_id = 0;
    q.signalled = false;
    q.stop = false;
}
