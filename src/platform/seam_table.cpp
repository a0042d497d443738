// The list of seam-table resets behind Reset_seams.
#include "platform/seam_table.h"

#include <mutex>
#include <vector>

namespace {

// A table may come into use first on a worker thread (one whose entry is
// atomic), so the list is locked; the resets run without the lock, as a
// reset may bring another table into use.
struct Resets {
    std::mutex mutex;
    std::vector<void (*)()> list;
};

Resets& resets() {
    static Resets r;
    return r;
}

}  // namespace

void Register_seam_reset(void (*reset)()) {
    Resets& r = resets();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (void (*known)() : r.list) {
        if (known == reset) return;
    }
    r.list.push_back(reset);
}

void Reset_seams() {
    Resets& r = resets();
    for (std::size_t i = 0;; ++i) {
        void (*reset)() = nullptr;
        {
            std::lock_guard<std::mutex> hold(r.mutex);
            if (i >= r.list.size()) return;
            reset = r.list[i];
        }
        reset();
    }
}
