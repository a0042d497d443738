#include "platform/pass_marks.h"

#include "platform/format.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Deeper marks than this are not counted (the idle pass nests a few levels;
// a nested loop inside a step may add a few more).
constexpr int MAX_OPEN = 32;
// Distinct names in one pass; more are not counted.
constexpr std::size_t MAX_NAMES = 64;

std::atomic<bool> marks_on{false};

struct Open {
    const char* name;
    std::int64_t start_ns;
    std::int64_t inner_ns;  // time of the marked steps inside it, ended so far
};

// The rest belongs to the marked thread.
struct MarkState {
    std::thread::id thread;
    std::uint64_t generation = 0;  // marks begun under an earlier start do not end under this one
    Open open[MAX_OPEN];
    int depth = 0;
    std::vector<std::pair<const char*, std::int64_t>> own;  // name, own time in the pass
};

MarkState& state() {
    static MarkState s;
    return s;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void add_own(std::vector<std::pair<const char*, std::int64_t>>& table, const char* name, std::int64_t ns) {
    if (ns <= 0) return;
    for (auto& entry : table) {
        // Names from different libraries may be different copies of one text.
        if (entry.first == name || std::strcmp(entry.first, name) == 0) {
            entry.second += ns;
            return;
        }
    }
    if (table.size() < MAX_NAMES) table.emplace_back(name, ns);
}

bool on_this_thread() {
    return marks_on.load(std::memory_order_relaxed) && state().thread == std::this_thread::get_id();
}

}  // namespace

PassMark::PassMark(const char* name) {
    if (!on_this_thread()) return;
    MarkState& s = state();
    if (s.depth >= MAX_OPEN || !name) return;
    s.open[s.depth++] = Open{name, now_ns(), 0};
    on_ = true;
    generation_ = s.generation;
}

PassMark::~PassMark() {
    if (!on_ || !on_this_thread()) return;
    MarkState& s = state();
    // Stopped (and perhaps started again) while this step ran: its slot is
    // gone.
    if (s.generation != generation_ || s.depth <= 0) return;
    const Open ended = s.open[--s.depth];
    const std::int64_t took = now_ns() - ended.start_ns;
    add_own(s.own, ended.name, took - ended.inner_ns);
    if (s.depth > 0) s.open[s.depth - 1].inner_ns += took;
}

void StartPassMarks() {
    MarkState& s = state();
    s.thread = std::this_thread::get_id();
    s.depth = 0;
    s.own.clear();
    ++s.generation;
    marks_on.store(true, std::memory_order_relaxed);
}

void StopPassMarks() {
    marks_on.store(false, std::memory_order_relaxed);
    MarkState& s = state();
    ++s.generation;
    s.depth = 0;
    s.own.clear();
}

bool PassMarksOn() { return marks_on.load(std::memory_order_relaxed); }

void BeginPassMarks() {
    if (!on_this_thread()) return;
    MarkState& s = state();
    s.own.clear();
    const std::int64_t now = now_ns();
    for (int i = 0; i < s.depth; ++i) {
        s.open[i].start_ns = now;
        s.open[i].inner_ns = 0;
    }
}

std::string PassMarksSummary(std::size_t count) {
    if (!on_this_thread()) return {};
    MarkState& s = state();
    std::vector<std::pair<const char*, std::int64_t>> table = s.own;
    // Steps still open: their own time so far, the innermost first (what an
    // inner one has done so far is not yet in its outer one's inner time).
    const std::int64_t now = now_ns();
    std::int64_t inner_open = 0;
    for (int i = s.depth - 1; i >= 0; --i) {
        const std::int64_t took = now - s.open[i].start_ns;
        add_own(table, s.open[i].name, took - s.open[i].inner_ns - inner_open);
        inner_open = took;
    }
    std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    std::size_t listed = 0;
    for (const auto& [name, ns] : table) {
        if (listed == count || ns < 1000000) break;
        if (!text.empty()) text += ", ";
        text += FormatString("%s %lld ms", name, static_cast<long long>(ns / 1000000));
        ++listed;
    }
    return text;
}
