#pragma once
// Time sources. The tick count and the calendar time go through one
// replaceable source so tests run with a fake clock and never sleep.

#include "platform/win_types.h"

#include <cstdint>
#include <ctime>

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1-12
    WORD wDayOfWeek;  // 0 Sunday
    WORD wDay;        // 1-31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Milliseconds on a monotonic scale (any origin).
    virtual std::uint64_t MonotonicMs() = 0;
    // Wall-clock time in milliseconds since 1970-01-01 UTC.
    virtual std::int64_t EpochMs() = 0;
    // Milliseconds the machine spent suspended since boot (the boot-time
    // clock minus the monotonic one); grows only across a suspend.
    virtual std::uint64_t SuspendedMs() { return 0; }
};

// Milliseconds since the program started, wrapping at 2^32 (about 49.7 days)
// as callers that compare tick counts expect.
DWORD GetTickCount();
// The same scale in 64 bits, for spans that may cross the 32-bit wrap.
std::uint64_t GetTickCount64();
// Local calendar time of EpochMs() with its milliseconds.
void GetLocalTime(SYSTEMTIME* out);
// Milliseconds since 1970 UTC from the current source.
std::int64_t GetEpochMs();
// Time spent suspended since boot, in milliseconds (see ClockSource).
std::uint64_t GetSuspendedMs();
// Seconds since 1970 from the current source.
std::time_t GetEpochSeconds();

// Replaces the clock for this process (null puts the real clock back). The
// caller keeps ownership; tests use FakeClock through ScopedFakeClock.
void SetClockSource(ClockSource* source);

class FakeClock : public ClockSource {
public:
    std::uint64_t now_ms = 0;
    std::int64_t epoch_ms = 1767225600000;  // 2026-01-01 00:00:00 UTC
    std::uint64_t MonotonicMs() override { return now_ms; }
    std::uint64_t suspended_ms = 0;
    std::int64_t EpochMs() override { return epoch_ms + static_cast<std::int64_t>(now_ms + suspended_ms); }
    std::uint64_t SuspendedMs() override { return suspended_ms; }
    void Advance(std::uint64_t ms) { now_ms += ms; }
    // A suspend and resume: the wall clock moves, the monotonic one does not.
    void Suspend(std::uint64_t ms) { suspended_ms += ms; }
};

class ScopedFakeClock {
public:
    ScopedFakeClock() { SetClockSource(&clock); }
    ~ScopedFakeClock() { SetClockSource(nullptr); }
    FakeClock clock;
};
