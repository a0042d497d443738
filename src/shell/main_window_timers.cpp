// Timer decisions of the main window (see the header).
#include "shell/main_window_timers.h"

#include "platform/power_supply.h"

namespace {

// Whether the warning was given and when; Reset_main_window_timers puts
// them back whole.
struct TimerWarningState {
    bool warned = false;
    DWORD last_warning = 0;
};
TimerWarningState timer_warning;

}  // namespace

// Returning moves `cursor` past the session found, so sessions take turns over successive ticks.
// With sessions 0 to 3, current 1 and cursor 1, session 1 is skipped, 2 is returned if it can run,
// and the cursor is left at 3.
int Next_background_session(int& cursor, int current, int last, bool (*has_emulator)(int, void*), void* user) {
    if (last < 1) return -1;
    if (cursor < 0 || cursor > last) cursor = 0;
    while (cursor == current || !has_emulator(cursor, user)) {
        if (++cursor > last) {
            cursor = 0;
            return -1;
        }
    }
    const int found = cursor;
    cursor = found + 1 > last ? 0 : found + 1;
    return found;
}

int Battery_level_for(int state, int percent) {
    if (state == POWER_STATE_AC) return 0;
    if (state < POWER_STATE_BATTERY_HIGH || state > POWER_STATE_BATTERY_CRITICAL) return -1;
    // 100 needs its own case because 100 / 25 + 1 would give 5. Below it, 0-24 gives 1, 25-49
    // gives 2 and 75-99 gives 4.
    if (percent == 100) return 4;
    if (percent >= 0 && percent < 100) return percent / 25 + 1;
    // Unknown percent: the kernel's own judgement of the charge.
    if (state == POWER_STATE_BATTERY_HIGH) return 4;
    return state == POWER_STATE_BATTERY_LOW ? 2 : 1;
}

bool Low_battery_warning_wanted(int state, int percent, int threshold) {
    if (state < POWER_STATE_BATTERY_HIGH || state > POWER_STATE_BATTERY_CRITICAL) return false;
    if (threshold <= 0) return false;
    if (percent <= threshold) return true;
    return percent == POWER_PERCENT_UNKNOWN &&
           (state == POWER_STATE_BATTERY_CRITICAL || (threshold >= 10 && state == POWER_STATE_BATTERY_LOW));
}

int Signal_level_for(int status, int quality) {
    if (status == 1) return 0;
    if (status != 0) return -1;
    if (quality == 100) return 4;
    if (quality >= 0 && quality < 100) return quality / 25 + 1;
    return -1;
}

bool Take_low_battery_warning(DWORD now) {
    // The unsigned subtraction stays right when the tick count wraps: a warning at 0xFFFFFFF0 and
    // `now` at 0x10 are 32 ms apart. The `warned` flag is needed because a `last_warning` of 0
    // would otherwise hold back warnings while the tick count is below the gap.
    if (timer_warning.warned && now - timer_warning.last_warning < LOW_BATTERY_WARNING_GAP_MS) return false;
    timer_warning.warned = true;
    timer_warning.last_warning = now;
    return true;
}

void Reset_main_window_timers() {
    timer_warning = {};
}
