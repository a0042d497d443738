#pragma once
// PowerStateTracker: turns power events into the web page's "PowerOn" and
// "BatteryNavigate" events, at most once every 5 s each. The main window's
// 750 ms timer asks it for resumes, its power timer for power changes with
// the state that timer has just read (the power supply is read there only);
// a resume is noticed either from a resume notice or from the boot-time clock
// running ahead of the monotonic one (the machine was suspended in between).
// Tick counts and the suspended time come from the platform clock, so tests
// drive it with the fake clock.
//
// User-interface thread only.

#include "platform/power_supply.h"

#include <cstdint>

class PowerStateTracker {
public:
    // Both check times start at the construction time.
    explicit PowerStateTracker(std::uint64_t now_ms);

    // A resume notice: reported at the next TakeResume that may report.
    void NoteResume() { m_bResumed = 1; }
    // The machine's suspended time (GetSuspendedMs): a jump of more than
    // 2 s since the last look counts as a resume.
    void ObserveSuspendedTime(std::uint64_t suspended_ms);

    // True (once) when a resume was noted and 5 s passed since the last check.
    bool TakeResume(std::uint64_t now_ms);
    // True when 5 s passed since the last check and the AC line or the
    // battery percent of `status` differ from what was last seen.
    bool TakePowerChange(std::uint64_t now_ms, const PowerSupplyStatus& status);

    static constexpr std::uint64_t CHECK_INTERVAL_MS = 5000;
    static constexpr std::uint64_t SUSPEND_JUMP_MS = 2000;

private:
    std::uint8_t m_bResumed = 0;
    std::uint8_t m_nBatteryPercent = 255;  // 255: not known yet
    std::uint8_t m_nAcLine = 255;
    std::uint64_t m_nLastResumeCheck;
    std::uint64_t m_nLastPowerCheck;
    std::uint64_t m_nSuspendedSeen = 0;
    bool m_bSuspendedSeen = false;
};

// The one tracker of the program, made on first use with the tick count.
PowerStateTracker& Power_state_tracker();
