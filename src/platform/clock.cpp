// The process clock: tick count, local calendar time and epoch seconds, all
// read through one replaceable source so tests can drive time by hand.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <time.h>

namespace {

// Real time. The monotonic scale starts when the program starts, so the tick
// count is "milliseconds since start" as callers expect.
class SystemClock : public ClockSource {
public:
    std::uint64_t MonotonicMs() override {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    std::int64_t EpochMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    std::uint64_t SuspendedMs() override {
        timespec boot{}, mono{};
        if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_MONOTONIC, &mono) != 0) return 0;
        const std::int64_t diff = (static_cast<std::int64_t>(boot.tv_sec) - mono.tv_sec) * 1000 +
                                  (static_cast<std::int64_t>(boot.tv_nsec) - mono.tv_nsec) / 1000000;
        return diff > 0 ? static_cast<std::uint64_t>(diff) : 0;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

SystemClock& system_clock() {
    static SystemClock clock;
    return clock;
}

// Set from test threads and read from any thread.
std::atomic<ClockSource*> g_source{nullptr};

ClockSource& source() {
    ClockSource* s = g_source.load(std::memory_order_acquire);
    return s ? *s : system_clock();
}

// Floor division so times before 1970 split into seconds and a 0-999 rest.
void split_ms(std::int64_t ms, std::int64_t& seconds, int& rest) {
    seconds = ms / 1000;
    std::int64_t r = ms % 1000;
    if (r < 0) {
        r += 1000;
        --seconds;
    }
    rest = static_cast<int>(r);
}

}  // namespace

// Initialise the real clock's origin at load time rather than at the first call.
static const bool g_clock_started = (system_clock(), true);

DWORD GetTickCount() {
    (void)g_clock_started;
    return static_cast<DWORD>(source().MonotonicMs());  // wraps at 2^32 by design
}

std::int64_t GetEpochMs() { return source().EpochMs(); }

std::uint64_t GetSuspendedMs() { return source().SuspendedMs(); }

std::uint64_t GetTickCount64() {
    (void)g_clock_started;
    return source().MonotonicMs();
}

void GetLocalTime(SYSTEMTIME* out) {
    if (!out) return;
    std::int64_t seconds = 0;
    int rest = 0;
    split_ms(source().EpochMs(), seconds, rest);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) {
        *out = SYSTEMTIME{};
        return;
    }
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // no leap second in a SYSTEMTIME
    out->wMilliseconds = static_cast<WORD>(rest);
}

std::time_t GetEpochSeconds() {
    std::int64_t seconds = 0;
    int rest = 0;
    split_ms(source().EpochMs(), seconds, rest);
    return static_cast<std::time_t>(seconds);
}

void SetClockSource(ClockSource* source) { g_source.store(source, std::memory_order_release); }
