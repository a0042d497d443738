// Memory load from the kernel's meminfo table ("Name:   value kB" lines).
#include "platform/memory_status.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Scans the meminfo table for two figures and turns them into a percentage; the mutex guards the
// path override, which is copied out so that no file is read under the lock.
std::mutex g_mutex;
std::string g_path;

}  // namespace

void SetMeminfoPathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = path;
}

int GetMemoryLoadPercent() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        path = g_path.empty() ? "/proc/meminfo" : g_path;
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    unsigned long long total = 0, available = 0;
    bool have_total = false, have_available = false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemTotal: %llu", &value) == 1) {
            total = value;
            have_total = true;
        } else if (std::sscanf(line, "MemAvailable: %llu", &value) == 1) {
            available = value;
            have_available = true;
        }
    }
    std::fclose(f);
    // Both lines must have been found. The last two tests prevent a division by zero and an
    // unsigned wrap-around.
    if (!have_total || !have_available || total == 0 || available > total) return -1;
    // The fraction is dropped: total 16000 and available 4100 give 74, from 74.375.
    return static_cast<int>((total - available) * 100 / total);
}
