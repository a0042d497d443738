// The write-behind queue and its one writer thread. See write_behind.h.
//
// The queue is touched only under `mutex`; the thread writes the front entry
// with the lock released and pops it afterwards, so a crash drain that takes
// the lock knows which entry is in the thread's hands and never writes one
// twice. The holder's thread id is kept beside the lock so that a crash on the
// thread holding it gives up at once instead of waiting for itself.
#include "platform/write_behind.h"

#include "platform/files.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Generous: a stalled disk has to hold up many megabytes of log before a
// line is refused.
constexpr std::size_t DEFAULT_CAP = 16u << 20;
// At the exit the queue is written for at most this long: a backlog the disk
// cannot take in that time is counted, not waited for (the process would
// otherwise stay after its windows closed, for as long as the backlog takes).
constexpr std::chrono::milliseconds EXIT_DRAIN_LIMIT{1000};
// At the exit, lines of one file are joined into writes of up to this size:
// one write-through per line would make the drain as slow as the flood was.
constexpr std::size_t EXIT_WRITE_SIZE = 256u << 10;

struct Entry {
    int fd;  // -1 for a whole file replaced by path
    bool close_after;
    std::string bytes;
    std::string path;  // a file replaced whole, and who hears of its failure
    WriteBehindFailed failed = nullptr;
    WriteBehindDroppedLine dropped_line = nullptr;  // says how many lines an exit drain left out
};

// A whole file replaced, on the thread that does it: the caller hears of a
// failure with its error.
bool replace_file(const std::string& path, const std::string& bytes, WriteBehindFailed failed) {
    if (WriteFileAtomic(path, bytes)) return true;
    if (failed) failed(path, LastFileError());
    return false;
}

struct Dropped {
    unsigned long count = 0;
    WriteBehindDroppedLine line = nullptr;
};

struct Queue {
    std::mutex mutex;
    std::atomic<int> holder{0};  // thread id holding `mutex`, 0 when free
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Entry> entries;
    std::size_t queued_bytes = 0;
    std::size_t cap = DEFAULT_CAP;
    std::map<int, Dropped> dropped;  // by file, until a write fits again
    bool in_flight = false;          // the front entry is being written
    bool stopping = false;
    std::chrono::steady_clock::duration drain_spent{};  // writing, since the stop
    std::atomic<int> per_write_cost_ms{0};  // tests: what an exit write counts, for a disk of known speed
    std::atomic<int> busy_machine_delay_ms{0};  // tests: the processor another's before each exit write
    bool paused = false;
    bool crashed = false;
    // On the heap: a forked child inherits the parent's object but not its
    // thread, and forgets it rather than join or destroy it.
    std::thread* thread = nullptr;
    std::atomic<bool> running{false};
    std::atomic<pid_t> owner{0};  // process that started the thread
};

// Never destroyed: a thread logging while the process exits must still find
// a valid queue.
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

int thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

class Held {
public:
    explicit Held(Queue& q) : q_(q), lock_(q.mutex) { q_.holder.store(thread_id(), std::memory_order_relaxed); }
    ~Held() { q_.holder.store(0, std::memory_order_relaxed); }
    std::unique_lock<std::mutex>& lock() { return lock_; }
    // Around a condition wait, which releases the mutex.
    template <class Predicate>
    void wait(std::condition_variable& cv, Predicate done) {
        q_.holder.store(0, std::memory_order_relaxed);
        cv.wait(lock_, done);
        q_.holder.store(thread_id(), std::memory_order_relaxed);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Queue& q_;
    std::unique_lock<std::mutex> lock_;
};

// Plain system calls only: also the crash drain's writer.
long write_all(int fd, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<long>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

bool threaded(const Queue& q) {
    return q.running.load(std::memory_order_acquire) && q.owner.load(std::memory_order_relaxed) == ::getpid();
}

// Writes the front entry with the lock released (other threads only append,
// so the entry stays where it is) and pops it. Under the lock on entry and
// on return; false when a crash took the queue over meanwhile: the crash
// drain owns what is left, the process is going down.
bool write_front_entry(Queue& q, Held& held) {
    const Entry& entry = q.entries.front();
    q.in_flight = true;
    q.holder.store(0, std::memory_order_relaxed);
    held.lock().unlock();
    if (entry.fd < 0) replace_file(entry.path, entry.bytes, entry.failed);
    else if (!entry.bytes.empty()) write_all(entry.fd, entry.bytes.data(), entry.bytes.size());
    if (entry.close_after) ::close(entry.fd);
    held.lock().lock();
    q.holder.store(thread_id(), std::memory_order_relaxed);
    q.in_flight = false;
    if (q.crashed) return false;
    q.queued_bytes -= q.entries.front().bytes.size();
    q.entries.pop_front();
    return true;
}

// The exit drain's step: the front entry, and the plain lines of the same
// file queued right behind it, in one write. Under the lock on entry and on
// return; written with it released, the entries popped afterwards.
void write_joined_lines(Queue& q, Held& held) {
    const Entry& front = q.entries.front();
    if (front.fd < 0 || front.close_after) {
        write_front_entry(q, held);
        return;
    }
    const int fd = front.fd;
    std::string joined;
    std::size_t count = 0;
    for (const Entry& e : q.entries) {
        if (e.fd != fd || e.close_after || (count > 0 && joined.size() + e.bytes.size() > EXIT_WRITE_SIZE)) break;
        joined += e.bytes;
        ++count;
    }
    q.in_flight = true;
    q.holder.store(0, std::memory_order_relaxed);
    held.lock().unlock();
    write_all(fd, joined.data(), joined.size());
    held.lock().lock();
    q.holder.store(thread_id(), std::memory_order_relaxed);
    q.in_flight = false;
    if (q.crashed) return;
    for (std::size_t i = 0; i < count; ++i) {
        q.queued_bytes -= q.entries.front().bytes.size();
        q.entries.pop_front();
    }
}

void writer_loop() {
    Queue& q = queue();
    Held held(q);
    for (;;) {
        held.wait(q.wake, [&] { return q.crashed || q.stopping || (!q.paused && !q.entries.empty()); });
        if (q.crashed) return;
        if (q.entries.empty()) {
            if (q.stopping) return;
            continue;
        }
        // Past the exit's bound the rest is left to StopWriteBehind. The
        // bound is the time spent writing, not since the stop: a busy
        // machine that leaves this thread waiting for a processor is no disk
        // that cannot take the lines, and they are not lost for it.
        if (q.stopping && q.drain_spent >= EXIT_DRAIN_LIMIT) return;
        if (q.stopping) {
            if (const int wait = q.busy_machine_delay_ms.load(std::memory_order_relaxed); wait > 0) {
                q.holder.store(0, std::memory_order_relaxed);
                held.lock().unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                held.lock().lock();
                q.holder.store(thread_id(), std::memory_order_relaxed);
                if (q.crashed) return;
            }
            const auto start = std::chrono::steady_clock::now();
            write_joined_lines(q, held);
            const int cost = q.per_write_cost_ms.load(std::memory_order_relaxed);
            q.drain_spent += cost > 0 ? std::chrono::milliseconds(cost) : std::chrono::steady_clock::now() - start;
            continue;
        }
        if (!write_front_entry(q, held)) return;
        if (q.entries.empty()) q.idle.notify_all();
    }
}

// Joins the thread at a normal exit, after the last queued line.
struct StopAtExit {
    ~StopAtExit() { StopWriteBehind(); }
} g_stop_at_exit;

}  // namespace

void StartWriteBehind() {
    Queue& q = queue();
    Held held(q);
    if (q.running.load() && q.owner.load() == ::getpid()) return;
    q.stopping = false;
    q.crashed = false;
    q.owner.store(::getpid());
    q.thread = new std::thread(writer_loop);
    q.running.store(true, std::memory_order_release);
}

void StopWriteBehind() {
    Queue& q = queue();
    if (!threaded(q)) return;
    std::thread* thread = nullptr;
    {
        Held held(q);
        // Another thread is already stopping it.
        if (!q.running.load() || !q.thread) return;
        q.stopping = true;
        q.drain_spent = {};
        q.paused = false;
        thread = q.thread;
        q.thread = nullptr;
        q.wake.notify_all();
    }
    thread->join();
    delete thread;
    // What the bound left: each file says how many of its lines it lost, and
    // is closed where a close was queued; files waiting to be replaced are
    // replaced (one text each at most).
    std::deque<Entry> left;
    std::map<int, Dropped> lost;
    {
        Held held(q);
        left.swap(q.entries);
        q.queued_bytes = 0;
        q.running.store(false, std::memory_order_release);
        // Lines the full queue refused just before count with the rest.
        lost.swap(q.dropped);
        q.idle.notify_all();
    }
    const auto say_lost = [&](int fd) {
        const auto found = lost.find(fd);
        if (found == lost.end()) return;
        if (found->second.line) {
            const std::string line = found->second.line(found->second.count);
            write_all(fd, line.data(), line.size());
        }
        lost.erase(found);
    };
    for (Entry& entry : left) {
        if (entry.fd < 0) {
            replace_file(entry.path, entry.bytes, entry.failed);
            continue;
        }
        if (!entry.bytes.empty()) {
            Dropped& d = lost[entry.fd];
            ++d.count;
            if (entry.dropped_line) d.line = entry.dropped_line;
        }
        if (entry.close_after) {
            say_lost(entry.fd);
            ::close(entry.fd);
        }
    }
    while (!lost.empty()) say_lost(lost.begin()->first);
}

bool WriteBehindRunning() { return threaded(queue()); }

long WriteBehind(int fd, const void* data, std::size_t length, WriteBehindDroppedLine dropped_line) {
    Queue& q = queue();
    const char* bytes = static_cast<const char*>(data);
    if (fd < 0) return -1;
    if (!threaded(q)) return write_all(fd, bytes, length);
    Held held(q);
    if (q.crashed) return -1;
    if (q.queued_bytes + length > q.cap) {
        Dropped& d = q.dropped[fd];
        ++d.count;
        d.line = dropped_line;
        return -1;
    }
    if (const auto found = q.dropped.find(fd); found != q.dropped.end()) {
        // Over the cap by one short line at most.
        if (found->second.line) {
            std::string line = found->second.line(found->second.count);
            q.queued_bytes += line.size();
            q.entries.push_back(Entry{fd, false, std::move(line), {}, nullptr});
        }
        q.dropped.erase(found);
    }
    q.entries.push_back(Entry{fd, false, std::string(bytes, length), {}, nullptr, dropped_line});
    q.queued_bytes += length;
    q.wake.notify_one();
    return static_cast<long>(length);
}

bool ReplaceFileBehind(const std::string& path, std::string bytes, WriteBehindFailed failed) {
    Queue& q = queue();
    if (!threaded(q)) return replace_file(path, bytes, failed);
    Held held(q);
    if (q.crashed) return false;
    // A newer text of a file still waiting takes its place: only the last
    // one would be left on the disk anyway.
    for (std::size_t i = q.in_flight ? 1 : 0; i < q.entries.size(); ++i) {
        Entry& waiting = q.entries[i];
        if (waiting.fd >= 0 || waiting.path != path) continue;
        q.queued_bytes = q.queued_bytes - waiting.bytes.size() + bytes.size();
        waiting.bytes = std::move(bytes);
        waiting.failed = failed;
        return true;
    }
    q.queued_bytes += bytes.size();
    q.entries.push_back(Entry{-1, false, std::move(bytes), path, failed});
    q.wake.notify_one();
    return true;
}

std::optional<std::string> ReplacementWaiting(const std::string& path) {
    Queue& q = queue();
    if (!threaded(q)) return std::nullopt;
    Held held(q);
    // The newest for the path: a later entry replaces an earlier one.
    for (auto it = q.entries.rbegin(); it != q.entries.rend(); ++it)
        if (it->fd < 0 && it->path == path) return it->bytes;
    return std::nullopt;
}

void CloseBehind(int fd) {
    if (fd < 0) return;
    Queue& q = queue();
    if (!threaded(q)) {
        ::close(fd);
        return;
    }
    Held held(q);
    q.dropped.erase(fd);
    if (q.crashed) return;
    q.entries.push_back(Entry{fd, true, {}, {}, nullptr});
    q.wake.notify_one();
}

void FlushWriteBehind() {
    Queue& q = queue();
    if (!threaded(q)) return;
    Held held(q);
    held.wait(q.idle, [&] { return q.entries.empty() || q.crashed || q.stopping; });
}

void DrainWriteBehindAfterCrash() {
    Queue& q = queue();
    if (!threaded(q)) return;
    const int self = thread_id();
    if (q.holder.load(std::memory_order_relaxed) == self) return;  // crashed inside the queue
    bool locked = false;
    for (int i = 0; i < 1000 && !(locked = q.mutex.try_lock()); ++i) {
        if (q.holder.load(std::memory_order_relaxed) == self) return;
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    if (!locked) return;
    q.holder.store(self, std::memory_order_relaxed);
    q.crashed = true;
    std::size_t first = q.in_flight ? 1 : 0;
    for (std::size_t i = first; i < q.entries.size(); ++i) {
        const Entry& entry = q.entries[i];
        // Only the logs' own bytes: replacing a file allocates.
        if (entry.fd >= 0 && !entry.bytes.empty()) write_all(entry.fd, entry.bytes.data(), entry.bytes.size());
    }
    // The lock stays held: the process is about to die of its signal, and
    // the thread must not touch the queue again.
}

void SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds per_write) {
    Queue& q = queue();
    Held held(q);
    q.per_write_cost_ms.store(static_cast<int>(per_write.count()), std::memory_order_relaxed);
}

void SetWriteBehindBusyMachineForTesting(std::chrono::milliseconds before_each_exit_write) {
    queue().busy_machine_delay_ms.store(static_cast<int>(before_each_exit_write.count()), std::memory_order_relaxed);
}

void SetWriteBehindCapForTesting(std::size_t bytes) {
    Queue& q = queue();
    Held held(q);
    q.cap = bytes ? bytes : DEFAULT_CAP;
}

void PauseWriteBehindForTesting(bool paused) {
    Queue& q = queue();
    Held held(q);
    q.paused = paused;
    if (!paused) q.wake.notify_all();
}
