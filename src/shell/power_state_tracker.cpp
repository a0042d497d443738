// The power-state tracker of the main window's blink and power timers.
#include "shell/power_state_tracker.h"

#include "platform/clock.h"

#include <memory>

namespace {
std::unique_ptr<PowerStateTracker> g_tracker;
}

PowerStateTracker::PowerStateTracker(std::uint64_t now_ms) : m_nLastResumeCheck(now_ms), m_nLastPowerCheck(now_ms) {}

void PowerStateTracker::ObserveSuspendedTime(std::uint64_t suspended_ms) {
    // The first look only sets the base: the time suspended before the
    // program started is no resume of ours.
    if (m_bSuspendedSeen && suspended_ms > m_nSuspendedSeen && suspended_ms - m_nSuspendedSeen > SUSPEND_JUMP_MS)
        m_bResumed = 1;
    m_nSuspendedSeen = suspended_ms;
    m_bSuspendedSeen = true;
}

bool PowerStateTracker::TakeResume(std::uint64_t now_ms) {
    if (now_ms - m_nLastResumeCheck < CHECK_INTERVAL_MS) return false;
    m_nLastResumeCheck = now_ms;
    const bool resumed = m_bResumed != 0;
    m_bResumed = 0;
    return resumed;
}

bool PowerStateTracker::TakePowerChange(std::uint64_t now_ms, const PowerSupplyStatus& status) {
    if (now_ms - m_nLastPowerCheck < CHECK_INTERVAL_MS) return false;
    m_nLastPowerCheck = now_ms;
    const auto ac = static_cast<std::uint8_t>(status.ac_line & 0xFF);
    const auto percent = static_cast<std::uint8_t>(status.percent & 0xFF);
    if (ac == m_nAcLine && percent == m_nBatteryPercent) return false;
    m_nAcLine = ac;
    m_nBatteryPercent = percent;
    return true;
}

PowerStateTracker& Power_state_tracker() {
    if (!g_tracker) g_tracker = std::make_unique<PowerStateTracker>(GetTickCount64());
    return *g_tracker;
}

