#pragma once
// The timers' part of the application object (main_window.cpp): the idle
// timer that runs the sessions' passes and its pace, the blink timer, the
// power timer with the kernel's power-supply events, the network-extension
// retry, the memory report, the first-screen picture and the key script's
// tick, and what each timer's tick does. Owned by CKelvaraCE; the timers
// belong to its main window.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"

#include <cstdint>

struct PowerSupplyStatus;
class CKelvaraCE;
class QSocketNotifier;

class CAppTimers {
public:
    explicit CAppTimers(CKelvaraCE& app) : m_App(app) {}
    CAppTimers(const CAppTimers&) = delete;
    CAppTimers& operator=(const CAppTimers&) = delete;

    // The timers start once the start-up is done (a posted message).
    void start_timers();
    // Every timer stops at the start of the terminate sequence.
    void Stop();
    // The power-event watch calls into the application object: it goes first.
    void ReleasePowerEvents();
    // Timer 2 runs while the window is shown and in front; elsewhere the
    // screen shows its blinking parts steadily and timer 4 watches for a
    // resume in its place. Called again when that changes.
    void update_blink_timer();
    // The blink timer starts its count again (the screen asked for it).
    void RestartBlinkTimer();
    void on_timer(UINT_PTR id);
    // Any message but a timer or a paint may bring work: the idle passes go
    // back to their usual pace.
    void ResumeIdlePace();
    // A behaviour armed a deadline sooner than the next idle pass: the pass
    // comes at the deadline instead.
    void BringIdlePassToDeadline();
    // The kernel reported a device event that may be a power supply's: the
    // power timer's work runs now instead of at its next tick.
    void OnPowerSupplyEvent();

private:
    bool blink_wanted() const;
    void check_resume();
    void run_session_idle();
    // Arms the idle timer's socket wake for every connected session.
    void arm_host_data_wakes();
    // After a pass: the idle timer slows down while the core is quiet and no
    // background hot key has to be watched for (it is read on each tick),
    // and rests while nothing of the passes is looked at on a clock.
    void pace_idle_timer();
    // Work of other parts that the passes step on every pass while it lasts.
    bool passes_polled_elsewhere() const;
    // The power timer's period: the module's and the adapter's readings are
    // asked for on the specified period, the machine's own supply on its
    // kernel events (and a slow period in case one is missed).
    UINT power_timer_period() const;
    void update_power_timer_period();
    void run_power_timer();
    void set_idle_period(UINT period);
    UINT idle_period_for(UINT pace) const;
    void restart_idle_timer(UINT period);
    void retry_network_extension();
    // The power supply the indicators and the web page are told of: the
    // device module's state and percent when it reports them, else the
    // machine's.
    static PowerSupplyStatus current_power_status();
    void update_power_indicators(const PowerSupplyStatus& power);
    void log_memory_report();
    void check_first_screen();

    CKelvaraCE& m_App;
    UINT_PTR m_uTimer1 = 0;
    UINT m_uIdlePeriod = 0;  // timer 1's period while it runs
    std::uint64_t m_nIdleTimerStart = 0;  // when timer 1 last began its count
    UINT_PTR m_uTimer2 = 0;
    bool m_bTimersStarted = false;
    int m_nBackgroundIdle = 0;
    // WM_TIMER messages counted while the log level is 0.
    unsigned long m_nTimerTicks = 0;
    int m_nNetworkRetries = 0;
    bool m_bTimer4 = false;
    // Watches the kernel's power-supply events while the power timer rests.
    QSocketNotifier* m_pPowerEvents = nullptr;
};
