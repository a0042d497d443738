/*
 * Checks the tick count, the epoch seconds and the split into local calendar time, mostly on a
 * fake clock that replaces the real one for the length of a scope. The fake holds a millisecond
 * tick value and an epoch value, and advancing it moves both. The calendar cases also pin the time
 * zone, as their expected hours depend on it.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Local time depends on TZ; pin it for the calendar cases and put it back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        // The old value is copied because the pointer from getenv may not survive the setenv
        // below. had_ keeps an unset TZ apart from one set to empty text.
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // The C library takes up the changed TZ here; the destructor does the same after restoring
        // it.
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(Clock, TickCountFollowsTheSourceAndWrapsAt32Bits) {
    ScopedFakeClock fake;
    // Five milliseconds before the wrap the count is 0xFFFFFFFB; ten later the source is at 2^32 +
    // 5, of which the low 32 bits are 5.
    fake.clock.now_ms = (1ull << 32) - 5;
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFBu);
    const DWORD before = GetTickCount();
    fake.clock.Advance(10);
    const DWORD after = GetTickCount();
    EXPECT_EQ(after, 5u);
    // Callers measure intervals by unsigned subtraction across the wrap.
    EXPECT_EQ(static_cast<DWORD>(after - before), 10u);
    fake.clock.now_ms = 3 * (1ull << 32) + 7;
    EXPECT_EQ(GetTickCount(), 7u);
}

TEST(Clock, RealClockIsBackAfterTheFakeGoes) {
    {
        ScopedFakeClock fake;
        fake.clock.now_ms = 0xFFFFFFF0u;
        EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    }
    // The real tick count starts at program start; this test runs long before 49 days.
    EXPECT_LT(GetTickCount(), 0x80000000u);
    EXPECT_GT(GetEpochSeconds(), 1700000000);
}

TEST(Clock, LocalTimeSplitsEpochMilliseconds) {
    ScopedTimeZone tz("UTC");
    ScopedFakeClock fake;
    struct Case {
        const char* name;
        std::int64_t epoch_ms;
        SYSTEMTIME expected;
        std::time_t seconds;
    };
    // SYSTEMTIME puts the day of the week before the day, so {2026, 1, 4, 1, ...} is Thursday, 1
    // January. For -1 ms, rounding down gives second -1 and 999 ms; rounding towards zero would
    // give second 0 and a negative remainder.
    const Case cases[] = {
        {"start of 2026", 1767225600000, {2026, 1, 4, 1, 0, 0, 0, 0}, 1767225600},
        {"leap day with milliseconds", 1709209845123, {2024, 2, 4, 29, 12, 30, 45, 123}, 1709209845},
        {"before 1970 rounds down", -1, {1969, 12, 3, 31, 23, 59, 59, 999}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clock.epoch_ms = c.epoch_ms;
        fake.clock.now_ms = 0;
        SYSTEMTIME st{};
        GetLocalTime(&st);
        EXPECT_EQ(st.wYear, c.expected.wYear);
        EXPECT_EQ(st.wMonth, c.expected.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.expected.wDay);
        EXPECT_EQ(st.wHour, c.expected.wHour);
        EXPECT_EQ(st.wMinute, c.expected.wMinute);
        EXPECT_EQ(st.wSecond, c.expected.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds);
        EXPECT_EQ(GetEpochSeconds(), c.seconds);
    }
}

TEST(Clock, LocalTimeUsesTheTimeZoneAndAdvancesWithTheFake) {
    // The sign in a POSIX TZ string is reversed: CET-1 is one hour ahead of UTC. 00:00 UTC plus 90
    // minutes is 01:30 UTC, so 02:30 local.
    ScopedTimeZone tz("CET-1");
    ScopedFakeClock fake;
    fake.clock.epoch_ms = 1767225600000;  // 00:00 UTC
    fake.clock.Advance(90 * 60 * 1000 + 250);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 2);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wMilliseconds, 250);
    EXPECT_EQ(GetEpochSeconds(), 1767225600 + 90 * 60);
}
