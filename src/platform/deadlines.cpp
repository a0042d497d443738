#include "platform/deadlines.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// A behaviour that re-arms far ahead in a loop adds a note each time; the
// notes stay until their time passes. Past this many, the farthest is
// dropped: it can only be served a pace late, never lost.
constexpr std::size_t DEADLINE_LIMIT = 1024;

struct Registry {
    std::mutex mutex;
    std::vector<std::uint64_t> deadlines;  // a min-heap on the 64-bit tick scale
};

Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<DeadlineListener> g_listener{nullptr};

void note_at(std::uint64_t due) {
    Registry& r = registry();
    bool earliest = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto later = std::greater<std::uint64_t>();
        earliest = r.deadlines.empty() || due < r.deadlines.front();
        if (r.deadlines.size() >= DEADLINE_LIMIT) {
            auto farthest = std::max_element(r.deadlines.begin(), r.deadlines.end());
            if (*farthest <= due) return;
            *farthest = due;
            std::make_heap(r.deadlines.begin(), r.deadlines.end(), later);
        } else {
            r.deadlines.push_back(due);
            std::push_heap(r.deadlines.begin(), r.deadlines.end(), later);
        }
    }
    if (!earliest) return;
    if (const DeadlineListener listener = g_listener.load()) listener();
}

}  // namespace

void Note_deadline(DWORD tick) {
    const std::uint64_t now = GetTickCount64();
    // Signed distance on the 32-bit scale: a deadline just past the wrap is
    // ahead, one just before now is behind.
    const std::int64_t ahead = static_cast<std::int32_t>(tick - static_cast<DWORD>(now));
    note_at(ahead < 0 && static_cast<std::uint64_t>(-ahead) > now ? 0 : now + ahead);
}

void Note_deadline_in(DWORD ms) { note_at(GetTickCount64() + ms); }

std::int64_t Milliseconds_to_next_deadline() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.deadlines.empty()) return -1;
    const std::uint64_t now = GetTickCount64();
    const std::uint64_t next = r.deadlines.front();
    return next <= now ? 0 : static_cast<std::int64_t>(next - now);
}

void Forget_deadlines_through(std::uint64_t tick64) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto later = std::greater<std::uint64_t>();
    while (!r.deadlines.empty() && r.deadlines.front() <= tick64) {
        std::pop_heap(r.deadlines.begin(), r.deadlines.end(), later);
        r.deadlines.pop_back();
    }
}

void Set_deadline_listener(DeadlineListener listener) { g_listener.store(listener); }

void Reset_deadlines() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.deadlines.clear();
    }
    g_listener.store(nullptr);
}
