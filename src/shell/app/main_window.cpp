// The main window's procedure: the single-instance probe, the terminate
// sequence, the session switch and the registered messages other programs
// send; and the timers' part (CAppTimers): the start of the timers and their
// work (the idle timer that drives every session, blinking, the
// network-extension retry, the battery and signal indicators, the memory
// report).
//
// User-interface thread only.
#include "connection/connection_manager.h"
#include "connection/network_services.h"
#include "connection/session_monitor.h"
#include "connection/statistics.h"
#include "devices/print_jobs.h"
#include "devices/voice_bridge.h"
#include "foundation/menu_commands.h"
#include "reformatter/reformatter_runtime.h"
#include "devices/device_extension.h"
#include "devices/network_extension.h"
#include "devices/speech/speech_to_text.h"
#include "devices/speech/speech_worker.h"
#include "devices/speech/text_to_speech.h"
#include "foundation/extensions.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/power_supply.h"
#include "platform/text.h"
#include "platform/ui/input_method.h"
#include "platform/ui/boxes.h"
#include "platform/ui/device_context.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/menus.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "reformatter/reformatter_editor_state.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "web/ui/web_browser_host.h"
#include "web/ui/proxy_login_box.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "devices/ui/scanner_binding.h"
#include "devices/ui/voice_binding.h"
#include "shell/app/config_password.h"
#include "shell/app/extension_loading.h"
#include "shell/app/external_control_server.h"
#include "shell/app/first_screen_capture.h"
#include "platform/ui/key_player.h"
#include "shell/app/instance_channel.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/scan_channel.h"
#include "shell/app/keyboard_window.h"
#include "shell/app/keyboard_modifiers.h"
#include "foundation/ui/utility_launcher.h"
#include "shell/main_window_timers.h"
#include "shell/power_state_tracker.h"
#include "shell/shell_settings.h"
#include "session/web_port.h"
#include "terminal/core_services.h"
#include "terminal/emulator.h"
#include "shell/shell_settings.h"
#include "terminal/idle_loop.h"
#include "terminal/keyboard_state.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char16_t* LOW_BATTERY_TEXT = u"WARNING: Low Battery";

bool log_level_zero() { return GetLogSettings().level == 0; }

// Milliseconds since the kernel started this process (its start time in
// /proc/self/stat, clock ticks since boot, against the boot-time clock); -1
// when it cannot be read.
long milliseconds_since_process_start() {
    std::FILE* file = std::fopen("/proc/self/stat", "r");
    if (!file) return -1;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return -1;
    // The command name in parentheses may hold spaces: fields are counted
    // from the last ")"; the state is field 3 and the start time field 22.
    const char* at = std::strrchr(line, ')');
    if (!at) return -1;
    unsigned long long start_ticks = 0;
    int field = 2;
    for (const char* p = at + 1; *p && field < 22; ++p) {
        if (*p == ' ') {
            ++field;
            if (field == 22) start_ticks = std::strtoull(p + 1, nullptr, 10);
        }
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (field != 22 || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const long long start_ms = static_cast<long long>(start_ticks) * 1000 / ticks_per_second;
    return static_cast<long>(now_ms - start_ms);
}

// One line when the main window's first frame is painted, to measure start-up
// by (the splash is that frame when there is one): the time since the process
// started, and the processor time all its threads took until then, which a
// busy machine changes far less.
void log_first_frame() {
    static bool logged = false;
    if (logged) return;
    logged = true;
    rusage usage{};
    long cpu_ms = -1;
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
    LogLine(0, SHELL_LOG_MASK, "First frame drawn %ld ms after the process started (%ld ms of processor time).",
            milliseconds_since_process_start(), cpu_ms);
}

bool emulator_exists(int session, void* user) {
    return static_cast<const CKelvaraCE*>(user)->GetEmulator(session) != nullptr;
}

// A time in microseconds as the report's high and low 32-bit halves of
// 100-nanosecond units.
void split_time(const timeval& t, unsigned& high, unsigned& low) {
    const std::uint64_t units =
        (static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec)) * 10u;
    high = static_cast<unsigned>(units >> 32);
    low = static_cast<unsigned>(units & 0xFFFFFFFFu);
}

void log_times(const char* format, int who) {
    rusage usage{};
    if (getrusage(who, &usage) != 0) return;
    unsigned kh, kl, uh, ul;
    split_time(usage.ru_stime, kh, kl);
    split_time(usage.ru_utime, uh, ul);
    LogLine(0, SHELL_MEMORY_LOG_MASK, format, kh, kl, uh, ul);
}

}  // namespace

LRESULT MainWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* app = reinterpret_cast<CKelvaraCE*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProc(hwnd, message, wparam, lparam);
    return app->OnMainWindowMessage(hwnd, message, wparam, lparam);
}

void CAppTimers::start_timers() {
    m_uTimer1 = SetTimer(m_App.m_hMainWnd, TIMER_IDLE, TIMER_IDLE_PERIOD, nullptr);
    m_uIdlePeriod = TIMER_IDLE_PERIOD;
    m_nIdleTimerStart = GetTickCount64();
    // A deadline armed between passes brings the next pass forward.
    Set_deadline_listener([] {
        if (g_pApplication) g_pApplication->Timers().BringIdlePassToDeadline();
    });
    // Other threads' requests (an external controller's keys, a scan handed
    // over, a second program's message) may bring work, as posted input does.
    SetSentMessageHook([](const MSG& msg) {
        if (g_pApplication && msg.message != WM_TIMER && msg.message != WM_PAINT)
            g_pApplication->Timers().ResumeIdlePace();
    });
    m_bTimersStarted = true;
    update_blink_timer();
    // Activation changes reach no window procedure here: Qt reports them.
    static bool watching_activation = false;
    if (!watching_activation && qApp) {
        watching_activation = true;
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [] {
            if (g_pApplication) g_pApplication->Timers().update_blink_timer();
        });
    }
    if (pConfig && pConfig->NetworkExtensionOn)
        SetTimer(m_App.m_hMainWnd, TIMER_NETWORK, TIMER_NETWORK_PERIOD, nullptr);
    m_bTimer4 = SetTimer(m_App.m_hMainWnd, TIMER_POWER, power_timer_period(), nullptr) != 0;
    // The machine's supply changes when the kernel says so: its event starts
    // the power timer's work at once.
    const int power_events = PowerSupplyEventSocket();
    if (!m_pPowerEvents && power_events >= 0 && qApp) {
        m_pPowerEvents = new QSocketNotifier(power_events, QSocketNotifier::Read, qApp);
        QObject::connect(m_pPowerEvents, &QSocketNotifier::activated, [] {
            if (g_pApplication) g_pApplication->Timers().OnPowerSupplyEvent();
        });
    }
    // The memory timer's heap check has no Linux form: what it does is the
    // report, written at log level 0 only.
    if (log_level_zero()) SetTimer(m_App.m_hMainWnd, TIMER_MEMORY, TIMER_MEMORY_PERIOD, nullptr);
    if (m_App.m_pFirstScreenWatch) SetTimer(m_App.m_hMainWnd, TIMER_SCREENSHOT, TIMER_SCREENSHOT_PERIOD, nullptr);
    if (m_App.Keys().HasKeyScript()) SetTimer(m_App.m_hMainWnd, TIMER_KEY_SCRIPT, TIMER_KEY_SCRIPT_PERIOD, nullptr);
    LogLine(0, SHELL_LOG_MASK, "Timers started.");
}

bool CAppTimers::blink_wanted() const {
    return m_App.m_hMainWnd && IsWindowVisible(m_App.m_hMainWnd) && !IsIconic(m_App.m_hMainWnd) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void CAppTimers::update_blink_timer() {
    if (!m_bTimersStarted || g_bShutdown || !m_App.m_hMainWnd) return;
    if (blink_wanted()) {
        if (!m_uTimer2) m_uTimer2 = SetTimer(m_App.m_hMainWnd, TIMER_BLINK, TIMER_BLINK_PERIOD, nullptr);
        return;
    }
    if (!m_uTimer2) return;
    KillTimer(m_App.m_hMainWnd, TIMER_BLINK);
    m_uTimer2 = 0;
    if (m_App.m_pScreen) m_App.m_pScreen->ShowBlinkSteady();
}

void CAppTimers::check_resume() {
    PowerStateTracker& power = Power_state_tracker();
    power.ObserveSuspendedTime(GetSuspendedMs());
    if (power.TakeResume(GetTickCount64())) {
        Web().WebConnectionPowerOn(Current_session);
        Stamp_activity(3);
    }
}

void CAppTimers::Stop() {
    if (m_uTimer1) KillTimer(m_App.m_hMainWnd, TIMER_IDLE);
    m_uTimer1 = 0;
    Set_deadline_listener(nullptr);
    if (m_uTimer2) KillTimer(m_App.m_hMainWnd, TIMER_BLINK);
    if (m_bTimer4) KillTimer(m_App.m_hMainWnd, TIMER_POWER);
    if (m_pPowerEvents) {
        m_pPowerEvents->setEnabled(false);
        m_pPowerEvents->deleteLater();
        m_pPowerEvents = nullptr;
    }
    m_uTimer1 = m_uTimer2 = 0;
    m_bTimer4 = false;
}

void CAppTimers::ReleasePowerEvents() {
    delete m_pPowerEvents;
    m_pPowerEvents = nullptr;
}

void CAppTimers::RestartBlinkTimer() {
    KillTimer(m_App.m_hMainWnd, TIMER_BLINK);
    m_uTimer2 = 0;
    update_blink_timer();
}

void CAppTimers::run_session_idle() {
    if (CEmulator* current = m_App.GetEmulator(Current_session)) current->RunIdle();
    // The pass may have waited, and the program may have begun to end meanwhile.
    if (g_bShutdown) return;
    // The background sessions take turns, one a tick.
    const int session =
        Next_background_session(m_nBackgroundIdle, Current_session, Session_count - 1, emulator_exists, &m_App);
    if (session >= 0) m_App.GetEmulator(session)->RunIdle();
}

void CAppTimers::arm_host_data_wakes() {
    // Host data start the next pass at once instead of at the next tick;
    // a quiet socket wakes nothing. A session's closed socket has already
    // let its watch go (SocketClose).
    for (int i = 0; i < Session_count; ++i) {
        const int socket = Host_link().Tcp_readable_socket(i);
        if (socket >= 0) ArmTimerSocketWake(m_App.m_hMainWnd, TIMER_IDLE, socket);
    }
    // So do a console's requests and connections to the session monitor.
    for (const int socket : SM_wake_sockets()) ArmTimerSocketWake(m_App.m_hMainWnd, TIMER_IDLE, socket);
}

// The pace, shortened so that the next pass comes no later than the
// earliest deadline a behaviour has armed.
UINT CAppTimers::idle_period_for(UINT pace) const {
    const std::int64_t next = Milliseconds_to_next_deadline();
    if (next < 0 || next >= static_cast<std::int64_t>(pace)) return pace;
    return std::max<UINT>(static_cast<UINT>(next), USER_TIMER_MINIMUM);
}

bool CAppTimers::passes_polled_elsewhere() const {
    // The session monitor's sockets, a web page's work, the voice engine's
    // screen notices, the card and tag readers' modules, a print job's steps
    // and the reformatter's actions are stepped by the passes themselves.
    const CMerovanTE* voice = g_pMerovanTE.load();
    if (SM_server_running() || (voice && voice->EngineAvailable()) || g_pMsrExtension || g_pRfidExtension) return true;
    // The network check asks the network module or reads the ping monitor.
    if (pConfig && pConfig->NetworkCheck && Network_check_polls()) return true;
    if (PrinterIdleWorkPending() || Reformatter_actions_pending()) return true;
    for (int i = 0; i < Session_count; ++i)
        if (Is_web_session(i)) return true;
    return false;
}

void CAppTimers::pace_idle_timer() {
    update_power_timer_period();
    const bool quiet = Idle_loop_quiet() && Background_hot_key_mask() == 0;
    if (!quiet) {
        set_idle_period(idle_period_for(TIMER_IDLE_PERIOD));
        return;
    }
    if (Idle_loop_polls() || passes_polled_elsewhere()) {
        set_idle_period(idle_period_for(TIMER_IDLE_QUIET_PERIOD));
        return;
    }
    // Nothing is looked at on a clock: the passes rest until host data, an
    // input message, a deadline or their own timers (a session's automatic
    // key or initialisation time-out, the activity time-outs, the
    // statistics' send) bring the next one. Work found due but held back
    // (the statistics busy) is looked at again at the quiet pace, not in a
    // spin.
    std::int64_t next = Idle_loop_ms_to_next_timer();
    const std::int64_t statistics = StatsMillisecondsToNextSend();
    if (statistics >= 0 && (next < 0 || statistics < next)) next = statistics;
    UINT rest = TIMER_IDLE_REST_PERIOD;
    if (next >= 0)
        rest = static_cast<UINT>(std::clamp<std::int64_t>(next, TIMER_IDLE_QUIET_PERIOD, TIMER_IDLE_REST_PERIOD));
    set_idle_period(idle_period_for(rest));
}

UINT CAppTimers::power_timer_period() const {
    // A device module's battery is its maker's to read, and a web page keeps
    // the indicators drawn over it: both on the specified period. Without a
    // kernel event socket the supply is read on that period too.
    if (g_pDeviceExtensionInterface || PowerSupplyEventSocket() < 0) return TIMER_POWER_PERIOD;
    for (int i = 0; i < Session_count; ++i)
        if (Is_web_session(i)) return TIMER_POWER_PERIOD;
    return TIMER_POWER_EVENT_FALLBACK_PERIOD;
}

void CAppTimers::update_power_timer_period() {
    if (!m_bTimer4 || g_bShutdown) return;
    const UINT period = power_timer_period();
    if (GetTimerInterval(m_App.m_hMainWnd, TIMER_POWER) != period)
        SetTimer(m_App.m_hMainWnd, TIMER_POWER, period, nullptr);
}

void CAppTimers::OnPowerSupplyEvent() {
    // A test's source in place of the kernel's does not drain the socket:
    // the watch ends rather than fire again and again.
    if (m_pPowerEvents && m_pPowerEvents->socket() != PowerSupplyEventSocket()) {
        m_pPowerEvents->setEnabled(false);
        return;
    }
    if (!m_bTimer4 || g_bShutdown || Idle_depth > 0) {
        // Drained all the same; the power timer's next tick reads the change.
        GetPowerSupplyStatus();
        return;
    }
    run_power_timer();
}

void CAppTimers::run_power_timer() {
    // The one read of the power supply: the indicators and the web page's
    // battery event both take it.
    if (!m_uTimer2) check_resume();
    const PowerSupplyStatus power = current_power_status();
    update_power_indicators(power);
    if (Power_state_tracker().TakePowerChange(GetTickCount64(), power)) Web().WebConnectionBatteryNavigate(Current_session);
}

void CAppTimers::ResumeIdlePace() { set_idle_period(idle_period_for(TIMER_IDLE_PERIOD)); }

void CAppTimers::BringIdlePassToDeadline() {
    // The timer belongs to this thread; a note from elsewhere waits for the
    // pacing after the next pass.
    if (!m_uTimer1 || g_bShutdown || !IsGuiThread()) return;
    const std::int64_t next = Milliseconds_to_next_deadline();
    if (next < 0) return;
    const std::uint64_t now = GetTickCount64();
    // A pass already due by then leaves the timer alone: a busy pace is not
    // pushed back by a deadline after its next tick.
    if (now + static_cast<std::uint64_t>(next) >= m_nIdleTimerStart + m_uIdlePeriod) return;
    restart_idle_timer(std::max<UINT>(static_cast<UINT>(next), USER_TIMER_MINIMUM));
}

void CAppTimers::set_idle_period(UINT period) {
    if (!m_uTimer1 || period == m_uIdlePeriod) return;
    restart_idle_timer(period);
}

void CAppTimers::restart_idle_timer(UINT period) {
    if (!SetTimer(m_App.m_hMainWnd, TIMER_IDLE, period, nullptr)) return;
    m_uIdlePeriod = period;
    // The network log's idle-gap watch does not count a rest chosen here.
    Note_idle_call_pace(period);
    m_nIdleTimerStart = GetTickCount64();
}

void CAppTimers::retry_network_extension() {
    if (g_pNetworkExtension) {
        KillTimer(m_App.m_hMainWnd, TIMER_NETWORK);
        return;
    }
    if (pConfig && pConfig->NetworkExtensionOn) {
        LogLine(0, NETWORK_RETRY_LOG_MASK, "Trying to load network extension again.");
        if (g_pExtensionManager) RetryNetworkExtension(*g_pExtensionManager, GlobalValues.install_folder_copy);
    }
    if (g_pNetworkExtension) {
        KillTimer(m_App.m_hMainWnd, TIMER_NETWORK);
        return;
    }
    if (++m_nNetworkRetries >= NETWORK_EXTENSION_ATTEMPTS) {
        LogLine(2, SHELL_LOG_MASK, "Network extension could not be loaded.");
        KillTimer(m_App.m_hMainWnd, TIMER_NETWORK);
    }
}

PowerSupplyStatus CAppTimers::current_power_status() {
    PowerSupplyStatus power = GetPowerSupplyStatus();
    // A device module that knows its battery (a handheld's is its maker's to
    // read) is asked first; without one, or when it does not know, the
    // machine's own supply as the kernel reports it.
    if (CDeviceExtensionInterface* device = g_pDeviceExtensionInterface) {
        const int state = device->GetPowerState();
        if (state >= POWER_STATE_AC && state <= POWER_STATE_BATTERY_CRITICAL) {
            power.state = state;
            const int percent = device->GetPowerStatePercent();
            power.percent = percent >= 0 && percent <= 100 ? percent : POWER_PERCENT_UNKNOWN;
        }
    }
    return power;
}

void CAppTimers::update_power_indicators(const PowerSupplyStatus& power) {
    if (!m_App.m_pScreen) return;
    CScreenStatusSet& status = m_App.m_pScreen->GetStatusSet();
    status.SetBatteryLevel(Battery_level_for(power.state, power.percent));
    const int threshold = pConfig ? pConfig->BatteryWarningLevel : 0;
    if (Low_battery_warning_wanted(power.state, power.percent, threshold) && Take_low_battery_warning(GetTickCount())) {
        m_App.m_pScreen->SetStatusText(nullptr);
        m_App.m_pScreen->SetStatusText(LOW_BATTERY_TEXT);
        LogLine(2, SHELL_LOG_MASK, "WARNING: Low Battery");
        if (QApplication::instance() && !(pConfig && pConfig->BeepsOff)) QApplication::beep();
    }
    // The radio's level from the network module (its quality is asked only
    // while the adapter is associated); without a module no level is known.
    int signal = -1;
    if (CNetworkExtensionInterface* network = g_pNetworkExtensionInterface) {
        const int adapter = network->GetAdapterStatus();
        signal = Signal_level_for(adapter, adapter == 0 ? network->GetAdapterSignalQuality() : -1);
    }
    status.SetSignalLevel(signal);
}

void CAppTimers::log_memory_report() {
    // There is no heap walk on Linux to validate the heap with; the
    // sanitizer builds watch it instead. What remains is the report.
    if (!log_level_zero()) return;
    LogLine(0, SHELL_MEMORY_LOG_MASK, "TickCount = %08X", static_cast<unsigned>(GetTickCount()));
    const MemoryStatus memory = GetMemoryStatus();
    if (memory.valid) {
        LogLine(0, SHELL_MEMORY_LOG_MASK, "GlobalMemoryStatus:");
        LogLine(0, SHELL_MEMORY_LOG_MASK, "  Memory Load     = %lu", static_cast<unsigned long>(memory.memory_load));
        LogLine(0, SHELL_MEMORY_LOG_MASK, "  Physical Memory = %10lu/%10lu",
                static_cast<unsigned long>(memory.physical_available), static_cast<unsigned long>(memory.physical_total));
        LogLine(0, SHELL_MEMORY_LOG_MASK, "  Page File       = %10lu/%10lu",
                static_cast<unsigned long>(memory.swap_available), static_cast<unsigned long>(memory.swap_total));
        LogLine(0, SHELL_MEMORY_LOG_MASK, "  Virtual Memory  = %10lu/%10lu",
                static_cast<unsigned long>(memory.commit_available), static_cast<unsigned long>(memory.commit_total));
    }
    log_times("Process times,     kernel: %08X.%08X, user: %08X.%08X", RUSAGE_SELF);
    log_times("Main thread times, kernel: %08X.%08X, user: %08X.%08X", RUSAGE_THREAD);
}

void CAppTimers::check_first_screen() {
    if (!m_App.m_pFirstScreenWatch || m_App.m_pFirstScreenWatch->Done() || !m_App.m_pScreen) {
        KillTimer(m_App.m_hMainWnd, TIMER_SCREENSHOT);
        return;
    }
    // A test's key script runs first: the picture shows where it left the screen.
    if (m_App.Keys().KeyScriptPending()) return;
    const TelnetSession* session = Get_telnet_session(Current_session);
    const bool host_data =
        session && session->state == TELNET_CONNECTED && Host_link().Tcp_has_received_data(Current_session);
    if (!m_App.m_pFirstScreenWatch->Observe(GetTickCount(), host_data, DigestScreen(*m_App.m_pScreen))) return;
    KillTimer(m_App.m_hMainWnd, TIMER_SCREENSHOT);
    // Whatever the screen object still has to draw is drawn before the picture.
    UpdateWindow(m_App.m_hTerminalWnd);
    // The whole window, menu bar and status bar included; the client area's
    // place is reported with it for readers that look at the screen alone.
    RECT picture{};
    RECT client{};
    const std::string part = m_App.m_ScreenshotPath + ".part";
    if (!SaveWholeWindowSnapshot(m_App.m_hMainWnd, part, &picture, &client) ||
        std::rename(part.c_str(), m_App.m_ScreenshotPath.c_str()) != 0) {
        std::remove(part.c_str());
        LogLine(3, SHELL_LOG_MASK, "The screenshot could not be written to %s.", m_App.m_ScreenshotPath.c_str());
        std::fprintf(stderr, "kelvara: the screenshot could not be written to %s\n", m_App.m_ScreenshotPath.c_str());
        return;
    }
    const int width = picture.right - picture.left;
    const int height = picture.bottom - picture.top;
    const int client_width = client.right - client.left;
    const int client_height = client.bottom - client.top;
    LogLine(0, SHELL_LOG_MASK, "Screenshot of the window (%dx%d, client area %dx%d at %d,%d) written to %s.", width,
            height, client_width, client_height, static_cast<int>(client.left), static_cast<int>(client.top),
            m_App.m_ScreenshotPath.c_str());
    std::fprintf(stderr, "kelvara: screenshot of the window (%dx%d, client area %dx%d at %d,%d) written to %s\n",
                 width, height, client_width, client_height, static_cast<int>(client.left),
                 static_cast<int>(client.top), m_App.m_ScreenshotPath.c_str());
    std::fflush(stderr);
}

void CAppTimers::on_timer(UINT_PTR id) {
    if (log_level_zero() && ++m_nTimerTicks % 1000 == 0)
        LogLine(0, SHELL_TIMER_LOG_MASK, "WM_TIMER called %lu times", m_nTimerTicks);
    // After the shutdown began no timer work runs; and the idle routine
    // never runs inside itself (a nested wait already serves the sessions).
    if (g_bShutdown) return;
    // The foreground check runs on every tick, also inside a nested wait: a
    // hot key pressed while the core waits is still seen.
    m_App.Foreground().CheckForegroundState(0);
    if (Idle_depth > 0) return;
    switch (id) {
    case TIMER_IDLE: {
        // Delivery restarted the timer's count; the deadlines due by now are
        // this pass's to serve.
        const std::uint64_t started = GetTickCount64();
        m_nIdleTimerStart = started;
        run_session_idle();
        if (!g_bShutdown) {
            Forget_deadlines_through(started);
            arm_host_data_wakes();
            pace_idle_timer();
        }
        break;
    }
    case TIMER_BLINK:
        if (m_App.m_pScreen) m_App.m_pScreen->OnBlinkTimer();
        check_resume();
        break;
    case TIMER_NETWORK:
        retry_network_extension();
        break;
    case TIMER_POWER:
        run_power_timer();
        break;
    case TIMER_MEMORY:
        log_memory_report();
        break;
    case TIMER_SCREENSHOT:
        check_first_screen();
        break;
    case TIMER_KEY_SCRIPT:
        m_App.Keys().play_key_script();
        break;
    default:
        break;
    }
}

void CKelvaraCE::switch_session(WPARAM wparam, LPARAM lparam) {
    int target;
    if (wparam == 0) {
        if (!GetEmulator(Current_session)) return;
        const int next = Current_session + 1;
        target = next < Session_count && GetEmulator(next) ? next : 0;
        if (target == Current_session) return;
        LogLine(2, SHELL_LOG_MASK, "Setting session to %d", target);
    } else {
        if (lparam < 0 || lparam >= Session_count) return;
        target = static_cast<int>(lparam);
        LogLine(2, SHELL_LOG_MASK, "Setting session to %ld", static_cast<long>(lparam));
    }
    SetActiveEmulator(target);
}

void CKelvaraCE::announce_speech() {
    if (!g_pTtsEngine || !TtsAvailable(0)) return;
    // The sentence is English: said only by an engine whose "language"
    // setting says it speaks English. Nothing at all is said otherwise (the
    // short warm-up text only serves the sentence).
    const int language = TtsGetSetting(0, "language");
    std::string value = language < 0 ? std::string() : TtsGetSettingValueDesc(0, "language", language);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value.find("english") == std::string::npos && value.rfind("en", 0) != 0) {
        LogLine(0, SHELL_LOG_MASK, "Speech announcement left out: the engine's language is \"%s\".", value.c_str());
        return;
    }
    LogLine(0, SHELL_LOG_MASK, "Announcing that speech is available.");
    // A short text first: the engine's first words can be clipped while its
    // sound output starts.
    TtsTextToSpeechW(0, u"\" \"", 0, 0);
    TtsTextToSpeechW(0, u"Speech is available", 0, 0);
}

void CKelvaraCE::run_terminate_sequence(WPARAM ask_password) {
    // Once only.
    if (g_bShutdown) return;
    // Unsaved reformatter definitions would be lost.
    if (Reformatter_editor_is_open()) {
        MessageBox(m_hMainWnd,
                   u"The Screen Reformatter editor is still open.\r\nIt must be closed before Telnet can be closed.",
                   u"Error", MB_OK);
        return;
    }
    if (ask_password == 1 && !AskConfigPassword(m_hMainWnd, PASSWORD_EXIT, nullptr, nullptr)) return;
    LogLine(0, SHELL_LOG_MASK, "Beginning shutdown process.");
    // The voice application is told first; once it knows, nothing else
    // needs asking.
    const bool voice_told = Voice_bridge_at_terminate();
    if (!voice_told && HasExternalControlClients() &&
        MessageBox(m_hMainWnd, u"This application is interacting with another application.\nAre you sure you want to exit?",
                   u"Warning", MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES)
        return;
    g_bShutdown = 1;
    // The console learns the program ends before its sessions close.
    SM_shutdown_server();
    // No utility's completion runs from here on.
    StopUtilityLaunchers();
    Shutting_down = 1;
    m_Timers.Stop();
    if (m_pScreen) m_pScreen->GetStatusSet().RemoveNotifyIcons();
    destroy_keyboard_dialog();
    // The window goes first, before anything that may wait on a host: the
    // user sees the program end at once.
    ShowWindow(m_hMainWnd, SW_HIDE);
    SyncWindowSystem();
    // The pages go before the sessions close; the browser settings they
    // overrode are given back.
    Web().RestoreBrowserRegistry();
    for (int i = 0; i < Session_count; ++i)
        if (CEmulator* emulator = GetEmulator(i)) emulator->CloseSession(1);
    LogLine(0, SHELL_LOG_MASK, "Destroying main window.");
    DestroyWindow(m_hMainWnd);
}

void CAppWindow::paint_main(HWND hwnd) {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    QPainter* painter = GetDeviceContextPainter(dc);
    if (painter) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        // The class background: black, or white when the resources ask for it.
        const QColor background = GlobalValues.white_background ? QColor(255, 255, 255) : QColor(0, 0, 0);
        if (m_bSplash) {
            painter->fillRect(0, 0, width, height, background);
            const QImage* splash = m_pSplashImage.get();
            const QImage* branding = m_pBrandingImage.get();
            // No status bar is shown on this platform, so the area reaches the bottom.
            const SplashPlacement place =
                Place_splash(width, height, 0, splash ? splash->width() : 0, splash ? splash->height() : 0,
                             branding ? branding->width() : 0, branding ? branding->height() : 0, m_SplashScale);
            if (splash && place.splash.width > 0)
                painter->drawImage(QRect(place.splash.left, place.splash.top, place.splash.width, place.splash.height),
                                   *splash);
            if (branding && place.branding.width > 0)
                painter->drawImage(
                    QRect(place.branding.left, place.branding.top, place.branding.width, place.branding.height),
                    *branding);
        } else {
            const bool terminal_shown = m_App.m_hTerminalWnd && IsWindowVisible(m_App.m_hTerminalWnd);
            painter->fillRect(0, 0, width, height, terminal_shown ? QColor(192, 192, 192) : background);
        }
        log_first_frame();
    }
    EndPaint(hwnd, &ps);
}

void CKelvaraCE::on_display_message(WPARAM, LPARAM lparam) {
    // The four lines arrive by value through the instance channel.
    const auto* lines = reinterpret_cast<const DisplayMessageLines*>(lparam);
    if (!lines) return;
    std::u16string text;
    for (const char* line : lines->line) {
        if (!line || !*line) continue;
        LogLine(0, SHELL_LOG_MASK, "Display message: %s", line);
        if (!text.empty()) text += u"\n";
        text += Utf8ToUtf16(line);
    }
    if (m_pScreen) m_pScreen->SetStatusText(text.empty() ? nullptr : text.c_str());
}

namespace {

// The menu key opens the bar's popup whose "&" mnemonic is the letter, as the
// system's key-menu command with that letter would.
void open_menu_by_mnemonic(HWND hwnd, char16_t letter) {
    const HMENU bar = GetMenu(hwnd);
    const int count = bar ? GetMenuItemCount(bar) : 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<std::u16string> text = GetMenuString(bar, static_cast<UINT>(i), MF_BYPOSITION);
        if (!text) continue;
        const std::size_t amp = text->find(u'&');
        if (amp == std::u16string::npos || amp + 1 >= text->size()) continue;
        char16_t c = (*text)[amp + 1];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c == letter) {
            OpenMenuBarPopup(hwnd, i);
            return;
        }
    }
}

}  // namespace

LRESULT CKelvaraCE::OnMainWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_KELVARACE_OPEN_MENU:
        if (!Menu_key_disabled()) open_menu_by_mnemonic(hwnd, u't');
        return 0;
    case WM_KELVARACE_PROBE:
        return static_cast<LRESULT>(KELVARA_PROBE_ANSWER);
    case WM_KELVARACE_LOW_MEMORY_EXIT:
        LogLine(0, SHELL_LOG_MASK, "Special memory exit handling activated.");
        PostMessage(hwnd, WM_KELVARACE_TERMINATE, 0, 0);
        return 0;
    case WM_KELVARACE_TERMINATE:
        // Ending half-way through the start-up would leave the program
        // running without a window: an end asked for while it starts waits
        // for the message loop. Without the password wins over with it.
        if (m_bStarting && !g_bShutdown) {
            m_HeldTerminateAsk = m_bTerminateHeld ? std::min(m_HeldTerminateAsk, wparam) : wparam;
            if (!m_bTerminateHeld) LogLine(0, SHELL_LOG_MASK, "End requested during start-up; held until it is done.");
            m_bTerminateHeld = true;
            return 0;
        }
        run_terminate_sequence(wparam);
        return 0;
    case WM_KELVARACE_CREATE_REGISTRY_FILE:
        if (CDeviceExtensionInterface* device = g_pDeviceExtensionInterface) device->CreateRegistryFile();
        return 0;
    case WM_KELVARACE_START_TIMERS:
        if (wparam != 0)
            PostMessage(hwnd, WM_KELVARACE_START_TIMERS, wparam - 1, 0);
        else if (!g_bShutdown)
            m_Timers.start_timers();
        return 0;
    case WM_KELVARACE_IGNORED:
        return 0;
    case WM_KELVARACE_REPAINT:
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return 0;
    case WM_KELVARACE_SET_SESSION:
        switch_session(wparam, lparam);
        return 0;
    case WM_KELVARACE_KEYBOARD_LAYOUT:
    case WM_KELVARACE_KEYBOARD_RELOAD:
        // The emulator's choice of layout: the title always, the file when
        // its path changed or when asked to reload it.
        if (m_pKeyboardDlg) {
            m_pKeyboardDlg->SetTitle(reinterpret_cast<const char16_t*>(wparam));
            if (lparam)
                m_pKeyboardDlg->LoadKeyboard(Utf16ToUtf8(reinterpret_cast<const char16_t*>(lparam)),
                                             message == WM_KELVARACE_KEYBOARD_RELOAD);
        }
        return 0;
    case WM_KELVARACE_APPLY_SCREEN_SIZE:
        m_Window.ApplyRequestedScreenSize();
        return 0;
    case WM_KELVARACE_ANNOUNCE_SPEECH:
        announce_speech();
        return 0;
    case WM_KELVARACE_SPEAK_REQUEST:
        return lparam ? TtsPlayRequest(*reinterpret_cast<const SpeakRequest*>(lparam)) : 0;
    case WM_KELVARACE_SPEECH_CONFIDENCE:
        LogLine(0, SHELL_LOG_MASK, "Speech-to-text for session %d: result %d", static_cast<int>(wparam) + 1,
                static_cast<int>(lparam));
        return 0;
    case WM_KELVARACE_SPEECH_RESULTS:
        SttDeliverResults();
        return 0;
    case WM_KELVARACE_SPEECH_FAILED: {
        const std::string reason = Take_speech_failure();
        if (reason.empty()) return 0;
        LogLine(3, SHELL_LOG_MASK, "Speech cannot be used: %s", reason.c_str());
        int answer = 0;
        if (m_pSpeechErrorBox && !m_pSpeechErrorBox->Answered(&answer, nullptr)) return 0;  // still shown
        m_pSpeechErrorBox = Main_window().Show_modeless_message_box(
            u"Speech cannot be used.\n\n" + Utf8ToUtf16(reason), u"Speech Error", MB_OK | MB_ICONWARNING);
        return 0;
    }
    case WM_KELVARACE_NETWORK_CHECK:
        // Web requests wait for the wireless association only when both the
        // network extension and the wireless check are configured.
        if (pConfig && pConfig->NetworkExtensionOn && pConfig->WirelessCheck)
            return Host_link().Monitor_wireless_association(pConfig->NetworkCheckOption) != 0 ? 1 : 0;
        return 1;
    case WM_KELVARACE_PROXY_LOGIN:
        if (const auto* request = reinterpret_cast<const ProxyLoginRequest*>(lparam))
            return AskProxyLogin(request->proxy, request->user, request->password) ? 1 : 0;
        return 0;
    case WM_KELVARACE_RESTART_BLINK:
        m_Timers.RestartBlinkTimer();
        return 0;
    case WM_COMMAND:
        m_Menus.OnMenuCommand(static_cast<UINT>(wparam & 0xFFFF), lparam);
        return 0;
    case WM_ENTERMENULOOP:
        // Alt and Ctrl held under sticky keys are let go at the next terminal message.
        if (g_bStickyKeys) m_bModifierResetRequest = true;
        return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_PAINT:
        m_Window.paint_main(hwnd);
        return 0;
    case WM_ACTIVATE:
        if (!g_bShutdown) m_Foreground.CheckForegroundState(0);
        return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_CREATE:
    case WM_KILLFOCUS:
    case WM_ERASEBKGND:
        return 0;
    case WM_DESTROY:
        // The keyboard dialog is owned by the terminal window, not its child.
        destroy_keyboard_dialog();
        m_bLoopRunning = 0;
        LogLine(0, SHELL_LOG_MASK, "Main Window destroyed.  Sending Quit message.");
        PostQuitMessage(0);
        return 0;
    case WM_MOVE:
        // A window that has the whole screen goes back there when something
        // moves it (a size change is laid out under WM_SIZE).
        if (m_Window.HasWholeScreen() && !g_bShutdown) m_Window.LayoutWindows();
        return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_SIZE:
        if (g_bShutdown) return 0;
        // The buttons go back to their cells before the windows move, even
        // when the terminal window keeps its size and nothing is refitted.
        if (m_pScreen) m_pScreen->LayoutButtons();
        m_Window.LayoutWindows();
        return 0;
    case WM_SETFOCUS:
        if (m_hTerminalWnd) SetFocus(m_hTerminalWnd);
        return 0;
    case WM_IME_STARTCOMPOSITION:
        // Composed text belongs to the terminal window.
        if (m_hTerminalWnd) SetFocus(m_hTerminalWnd);
        return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_CLOSE:
        LogLine(0, SHELL_LOG_MASK, "WM_CLOSE -> WM_KELVARACE_TERMINATE");
        PostMessage(hwnd, WM_KELVARACE_TERMINATE, 1, 0);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        if (m_hTerminalWnd) {
            PostMessage(m_hTerminalWnd, message, wparam, lparam);
            SetFocus(m_hTerminalWnd);
        }
        return 0;
    case WM_TIMER:
        m_Timers.on_timer(wparam);
        return 0;
    default:
        break;
    }
    LRESULT scanner_result = 0;
    if (Main_window_scanner_message(message, wparam, lparam, &scanner_result)) return scanner_result;
    switch (FindRegisteredAppMessage(message)) {
    case REGISTERED_DEVICE_MANAGEMENT:
        PostMessage(hwnd, WM_COMMAND, ID_FORCED_EXIT, 0);
        return 0;
    case REGISTERED_DISPLAY_MESSAGE:
        on_display_message(wparam, lparam);
        return 0;
    case REGISTERED_EXTERNAL_CONTROL:
        return OnExternalControlMessage(wparam, lparam);
    case REGISTERED_SCAN_DATA:
        return ReadSharedScanData(wparam, lparam);
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}
