// The main window's procedure on Qt's offscreen platform with a fake clock:
// the start of the timers, the idle timer's turns over the sessions, the
// battery indicator and its warning, the session switch and the terminate
// sequence with its guards, also from inside a nested wait.
#include "devices/device_extension.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "foundation/ui/input_box.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/power_supply.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "reformatter/reformatter_editor_state.h"
#include "platform/socket.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/config_password.h"
#include "shell/app/kelvara_app.h"
#include "shell/external_control.h"
#include "shell/main_window_timers.h"
#include "support/resource_dll.h"
#include "support/temp_dir.h"
#include "terminal/diagnostics_files.h"
#include "terminal/emulator.h"
#include "terminal/idle_loop.h"
#include "terminal/session_graphic_info.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"
#include "web/ui/web_browser_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what the main window asks of each session.
class RecordingEmulator : public CEmulator {
public:
    RecordingEmulator(int session, std::vector<std::string>* events) : CEmulator(nullptr, session), events_(events) {}
    void RunIdle() override {
        events_->push_back("idle " + std::to_string(Session()));
        // Once: the hook may wait and pump, and must not run again inside.
        if (on_idle) {
            const std::function<void()> hook = std::move(on_idle);
            on_idle = nullptr;
            hook();
        }
    }
    void SetActive(int flag) override {
        if (flag) Current_session = Session();
    }
    void CloseSession(int flag) override {
        events_->push_back("close " + std::to_string(Session()) + " flag " + std::to_string(flag) + " shutdown " +
                           std::to_string(g_bShutdown) + " timer1 " +
                           std::to_string(GetTimerInterval(g_pApplication->GetMainWindow(), TIMER_IDLE)));
    }
    std::function<void()> on_idle;  // run by the next idle pass only

private:
    std::vector<std::string>* events_;
};

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "shell_main_window_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        GlobalValues.main_class = u"MainWindowTestMain";
        GlobalValues.main_title = u"Kelvara";
        GlobalValues.terminal_class = u"MainWindowTestTerminal";
        GlobalValues.terminal_title = u"Kelvara Terminal";
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        app_ = std::make_unique<CKelvaraCE>(nullptr, nullptr, u"", SW_SHOW);
        g_pApplication = app_.get();
        ASSERT_TRUE(app_->Window().RegisterWindowClasses(nullptr));
        ASSERT_TRUE(app_->Window().CreateMainWindow(nullptr, SW_SHOW));
        main_ = app_->GetMainWindow();
        Session_count = 4;
        Current_session = 0;
        for (int i = 0; i < 4; ++i) add_emulator(i);
        SetBoxInterceptor([this](const BoxRequest& request) -> std::optional<BoxAnswer> {
            boxes_.push_back(request);
            if (answers_.empty()) return BoxAnswer{IDCANCEL, {}};
            BoxAnswer answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        // The password dialog is answered from the same list, and noted as
        // an input box would be.
        password_module_ = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        SetResourceModule(password_module_);
        Dialog_hooks().Shown = [this](HWND dialog, UINT id) {
            if (id != PASSWORD_PROMPT_DIALOG) return;
            BoxRequest request;
            request.kind = BoxRequest::Kind::input;
            request.text = GetDlgItemText(dialog, PASSWORD_PROMPT_TEXT);
            const HWND edit = GetDlgItem(dialog, PASSWORD_PROMPT_EDIT);
            if (GetWindowLongPtr(edit, GWL_STYLE) & ES_PASSWORD) request.flags |= INPUT_BOX_PASSWORD;
            request.max_length = static_cast<int>(SendMessage(edit, EM_GETLIMITTEXT, 0, 0));
            boxes_.push_back(request);
            BoxAnswer answer{IDCANCEL, {}};
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
            QTimer::singleShot(0, [dialog, answer] {
                SetDlgItemText(dialog, PASSWORD_PROMPT_EDIT, answer.text.c_str());
                SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(answer.result), 0);
            });
        };
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetResourceModule(nullptr);
        if (password_module_) FreeResourceModule(password_module_);
        password_module_ = nullptr;
        SetBoxInterceptor(nullptr);
        if (IsWindow(main_)) DestroyWindow(main_);
        drain_queue();
        app_.reset();
        UnregisterClass(u"MainWindowTestMain");
        UnregisterClass(u"MainWindowTestTerminal");
        ResetAppGlobalsForTesting();
        ResetConfigPasswords();
        Reset_reformatter_editor_state();
        Reset_main_window_timers();
        Reset_idle_loop();
        Reset_deadlines();
        Reset_main_window_values();
    Bind_main_window_port(MainWindowPort{});
        ResetLogForTesting();
        Session_count = 0;
        Current_session = 0;
    }
    RecordingEmulator* add_emulator(int session) {
        auto* emulator = new RecordingEmulator(session, &events_);
        app_->AdoptEmulator(session, emulator);
        return emulator;
    }
    // Dispatches what is due now, as the loop of Run would; counts quits.
    void pump_now() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ++quits_;
                continue;
            }
            PreTranslateAppMessage(msg, 0);
        }
    }
    // Moves the clock on in 10 ms steps, dispatching as it goes.
    void run_for(unsigned ms) {
        for (unsigned t = 0; t < ms; t += 10) {
            clock_.clock.Advance(10);
            pump_now();
        }
    }
    // Moves the clock on a millisecond at a time until the next idle pass;
    // the milliseconds it took, or -1 after `limit`.
    int ms_to_next_pass(int limit) {
        events_.clear();
        for (int t = 1; t <= limit; ++t) {
            clock_.clock.Advance(1);
            pump_now();
            if (!idle_events().empty()) return t;
        }
        return -1;
    }
    // The core quiet with nothing polled: the passes rest (until a deadline
    // noted before, if any).
    void make_quiet() {
        for (int i = 0; i < 20; ++i) Process_idle_routines();
        ASSERT_TRUE(Idle_loop_quiet());
        run_for(50);
        const std::int64_t deadline = Milliseconds_to_next_deadline();
        ASSERT_EQ(GetTimerInterval(main_, TIMER_IDLE),
                  deadline < 0 ? TIMER_IDLE_REST_PERIOD : std::max<UINT>(static_cast<UINT>(deadline), USER_TIMER_MINIMUM));
    }
    void drain_queue() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    void start_timers() {
        PostMessage(main_, WM_KELVARACE_START_TIMERS, 0, 0);
        pump_now();
        events_.clear();
    }
    std::vector<std::string> idle_events() {
        std::vector<std::string> idle;
        for (const std::string& e : events_)
            if (e.rfind("idle", 0) == 0) idle.push_back(e);
        return idle;
    }
    void set_exit_password(const char* password) {
        std::memset(pConfig->ExitPassword, 0, sizeof pConfig->ExitPassword);
        std::strncpy(pConfig->ExitPassword, password, sizeof pConfig->ExitPassword - 1);
    }

    HMODULE password_module_ = nullptr;
    ScopedFakeClock clock_;
    ScopedFakePowerSupply power_;
    test_support::ScopedKelvaraHome home_;
    std::unique_ptr<CKelvaraCE> app_;
    HWND main_ = nullptr;
    std::vector<std::string> events_;
    std::vector<BoxRequest> boxes_;
    std::deque<BoxAnswer> answers_;
    int quits_ = 0;
};

TEST_F(MainWindowTest, StartTimersWaitsForTheCountdown) {
    pConfig->NetworkExtensionOn = 0;
    PostMessage(main_, WM_KELVARACE_START_TIMERS, 3, 0);
    MSG msg;
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_KELVARACE_START_TIMERS);
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(3 - pass));
        DispatchMessage(&msg);
        EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 0u);
    }
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    DispatchMessage(&msg);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 50u);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_BLINK), 750u);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_POWER), 2000u);
    // Network extension off and logging off: no retry timer, no memory report.
    EXPECT_EQ(GetTimerInterval(main_, TIMER_NETWORK), 0u);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_MEMORY), 0u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_KELVARACE_START_TIMERS, WM_KELVARACE_START_TIMERS, PM_NOREMOVE));
}

// The blink timer wakes the program only while its window can be seen: a
// hidden window rests it (the screen object's restart request finds it
// hidden) and a shown one gets it back; the other timers keep their periods.
TEST_F(MainWindowTest, BlinkTimerRestsWhileTheWindowIsHidden) {
    pConfig->NetworkExtensionOn = 0;
    start_timers();
    ASSERT_EQ(GetTimerInterval(main_, TIMER_BLINK), 750u);
    ShowWindow(main_, SW_HIDE);
    SendMessage(main_, WM_KELVARACE_RESTART_BLINK, 0, 0);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_BLINK), 0u);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_POWER), 2000u);
    ShowWindow(main_, SW_SHOW);
    SendMessage(main_, WM_KELVARACE_RESTART_BLINK, 0, 0);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_BLINK), 750u);
}

// The machine's own supply is read on its kernel events: the power timer
// then only catches a missed one, once a minute. A supply without events
// (here a test's) is read on the specified 2 s.
TEST_F(MainWindowTest, ThePowerTimerRestsWhileTheKernelReportsTheSupplysEvents) {
    SetPowerSupplySource(nullptr);
    if (PowerSupplyEventSocket() < 0) {
        SetPowerSupplySource(&power_.fake);
        GTEST_SKIP() << "the kernel gives no device-event socket here";
    }
    pConfig->NetworkExtensionOn = 0;
    start_timers();
    EXPECT_EQ(GetTimerInterval(main_, TIMER_POWER), TIMER_POWER_EVENT_FALLBACK_PERIOD);
    SetPowerSupplySource(&power_.fake);
    run_for(50);  // the next pass looks at the period again
    EXPECT_EQ(GetTimerInterval(main_, TIMER_POWER), 2000u);
}

TEST_F(MainWindowTest, NetworkRetryTimerStartsWithTheSettingAndGivesUpAfterFourAttempts) {
    pConfig->NetworkExtensionOn = 1;
    start_timers();
    EXPECT_EQ(GetTimerInterval(main_, TIMER_NETWORK), 2500u);
    run_for(3 * 2500);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_NETWORK), 2500u);
    run_for(2500);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_NETWORK), 0u);
}

TEST_F(MainWindowTest, IdleTimerServesTheShownSessionAndTheOthersInTurn) {
    start_timers();
    run_for(200);  // four ticks
    const std::vector<std::string> expected = {"idle 0", "idle 1", "idle 0", "idle 2",
                                               "idle 0", "idle 3", "idle 0", "idle 1"};
    EXPECT_EQ(idle_events(), expected);
}

TEST_F(MainWindowTest, IdleTimerWrapTickWithTheLastSessionShownServesNoOther) {
    Current_session = 3;
    start_timers();
    run_for(250);  // five ticks
    const std::vector<std::string> expected = {"idle 3", "idle 0", "idle 3", "idle 1", "idle 3",
                                               "idle 2", "idle 3", "idle 3", "idle 0"};
    EXPECT_EQ(idle_events(), expected);
}

TEST_F(MainWindowTest, IdleRoutineNeverNestsThroughATimer) {
    start_timers();
    // The shown session's idle routine waits (as a key wait does) past
    // several timer periods, pumping the queue meanwhile, then asks the
    // program to end so that the loop below returns.
    auto* shown = static_cast<RecordingEmulator*>(app_->GetEmulator(0));
    bool pump_said_stop = true;
    shown->on_idle = [&] {
        ++Idle_depth;
        clock_.clock.Advance(500);
        pump_said_stop = app_->PumpMessages(false);
        --Idle_depth;
        PostMessage(main_, WM_KELVARACE_TERMINATE, 0, 0);
    };
    clock_.clock.Advance(50);
    app_->RunMessageLoop();
    EXPECT_FALSE(pump_said_stop);  // the queue ran dry; the program goes on
    const std::vector<std::string> expected = {"idle 0", "idle 1"};
    EXPECT_EQ(idle_events(), expected);
    EXPECT_FALSE(IsWindow(main_));
}

TEST_F(MainWindowTest, TimerHandledDuringAnIdlePassDoesNothing) {
    Idle_depth = 1;
    SendMessage(main_, WM_TIMER, TIMER_IDLE, 0);
    Idle_depth = 0;
    EXPECT_TRUE(idle_events().empty());
    SendMessage(main_, WM_TIMER, TIMER_IDLE, 0);
    EXPECT_EQ(idle_events(), std::vector<std::string>({"idle 0", "idle 1"}));
}

// With the core quiet for a second and nothing of the passes polled, the
// passes rest: no pass for minutes; any input message brings the usual pace
// back before the next pass.
TEST_F(MainWindowTest, IdlePassesRestWhileTheCoreIsQuietAndInputRestoresThePace) {
    start_timers();
    run_for(50);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 50u);
    for (int i = 0; i < 20; ++i) Process_idle_routines();
    ASSERT_TRUE(Idle_loop_quiet());
    run_for(50);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), TIMER_IDLE_REST_PERIOD);
    events_.clear();
    run_for(5 * 60 * 1000);
    EXPECT_TRUE(idle_events().empty());
    PostMessage(main_, WM_MOUSEMOVE, 0, 0);
    pump_now();
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 50u);
    run_for(50);  // one pass: the shown session and a background one
    ASSERT_EQ(idle_events().size(), 2u);
    EXPECT_EQ(idle_events()[0], "idle 0");
}

// Another thread's request (an external controller's, a scan channel's)
// arrives as a sent message: like posted input it ends the rest at once.
TEST_F(MainWindowTest, AMessageSentFromAnotherThreadEndsTheRest) {
    start_timers();
    for (int i = 0; i < 20; ++i) Process_idle_routines();
    run_for(50);
    ASSERT_EQ(GetTimerInterval(main_, TIMER_IDLE), TIMER_IDLE_REST_PERIOD);
    std::thread sender([this] { SendMessage(main_, WM_USER + 78, 0, 0); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GetTimerInterval(main_, TIMER_IDLE) != 50u && std::chrono::steady_clock::now() < limit) {
        WaitForQueueActivity(50);
        pump_now();
    }
    sender.join();
    ASSERT_EQ(GetTimerInterval(main_, TIMER_IDLE), 50u);
    EXPECT_EQ(ms_to_next_pass(100), 50);
}

// Work the passes look at on every pass (here the network check, which
// reads what the ping monitor found of its host) keeps the quiet pace of
// 250 ms instead of the rest.
TEST_F(MainWindowTest, IdlePassesKeepTheQuietPaceWhileSomethingIsPolled) {
    pConfig->NetworkCheck = 1;
    std::strcpy(pConfig->PingHost, "192.0.2.1");
    start_timers();
    for (int i = 0; i < 20; ++i) Process_idle_routines();
    ASSERT_TRUE(Idle_loop_quiet());
    run_for(50);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 250u);
    events_.clear();
    run_for(1000);
    const std::vector<std::string> idle = idle_events();
    EXPECT_EQ(std::count(idle.begin(), idle.end(), "idle 0"), 4);  // a pass every 250 ms
    pConfig->PingHost[0] = 0;
}

// Resting, the passes still come back for their own timers: with an
// activity time-out configured, once a second.
TEST_F(MainWindowTest, RestingPassesComeBackForTheLoopsOwnTimers) {
    pConfig->InactivityDisconnectSeconds = 600;
    start_timers();
    for (int i = 0; i < 20; ++i) Process_idle_routines();
    ASSERT_TRUE(Idle_loop_quiet());
    run_for(50);
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 1000u);
    EXPECT_EQ(ms_to_next_pass(2000), 1000);
    pConfig->InactivityDisconnectSeconds = 0;
}

// A behaviour armed while the passes come every 250 ms (a message's
// time-out, a script's Delay, a deferred beep) used to wait for the next
// slow tick (and now would wait for the end of the rest): its deadline
// brings the pass forward to the deadline itself, and the rest comes back
// once it is served.
TEST_F(MainWindowTest, ADeadlineArmedWhileQuietBringsThePassToIt) {
    start_timers();
    make_quiet();
    clock_.clock.Advance(30);
    pump_now();
    Note_deadline_in(100);
    EXPECT_EQ(ms_to_next_pass(300), 100);
    // Served: the passes rest again.
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), TIMER_IDLE_REST_PERIOD);
    EXPECT_EQ(ms_to_next_pass(300), -1);
    // A deadline sooner than the timer's minimum comes at the minimum.
    Note_deadline_in(3);
    EXPECT_EQ(ms_to_next_pass(300), static_cast<int>(USER_TIMER_MINIMUM));
}

// Armed at the usual pace, due after the core went quiet: the slowed pace
// still stops at the deadline.
TEST_F(MainWindowTest, ADeadlineArmedBeforeTheQuietSecondIsStillMet) {
    start_timers();
    run_for(50);
    Note_deadline_in(1400);
    const std::uint64_t due = GetTickCount64() + 1400;
    make_quiet();
    int passes = 0;
    while (GetTickCount64() < due && passes < 40) {
        ASSERT_GT(ms_to_next_pass(2000), 0);
        ++passes;
    }
    EXPECT_EQ(GetTickCount64(), due);
}

// At the usual pace a deadline after the next tick changes nothing: the
// busy passes are neither pushed back nor multiplied.
TEST_F(MainWindowTest, ADeadlineAfterTheNextBusyTickLeavesThePace) {
    start_timers();
    run_for(50);
    clock_.clock.Advance(20);
    pump_now();
    Note_deadline_in(45);  // 65 after the last tick, past the next one at 50
    EXPECT_EQ(ms_to_next_pass(100), 30);
    EXPECT_EQ(ms_to_next_pass(100), 15);  // the deadline's own pass
    EXPECT_EQ(ms_to_next_pass(100), 50);
}

// The core's pauses (a notice's dwell, the pause before the next field, a
// print or serial-port message) used to sleep the user-interface thread:
// with the main window they let Qt paint and run its events, while messages
// (keys, host-data wakes, the idle tick) wait for the loop.
TEST_F(MainWindowTest, TheCorePausePaintsAndLeavesMessagesQueued) {
    struct Counting : QWidget {
        int paints = 0;
        void paintEvent(QPaintEvent*) override { ++paints; }
    } widget;
    widget.resize(100, 50);
    widget.show();
    ASSERT_TRUE(PostMessage(main_, WM_USER + 77, 0, 0));
    Main_window().Pause(100);
    EXPECT_GE(widget.paints, 1);
    MSG m;
    EXPECT_TRUE(PeekMessage(&m, main_, WM_USER + 77, WM_USER + 77, PM_REMOVE));
}

// Host data used to wait for the next 50 ms tick (one 2000-byte read a
// tick): a connected session's socket with bytes waiting starts the pass at
// once, and quiet sockets add no wakes to the ticks.
TEST_F(MainWindowTest, HostDataStartsTheIdlePassAtOnceAndQuietSocketsWakeNothing) {
    static int host_pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, host_pair), 0);
    const HostLinkPort saved = Host_link();
    Host_link().Tcp_readable_socket = [](int index) { return index == 2 ? host_pair[0] : -1; };
    start_timers();
    run_for(50);  // the first tick arms the wake
    events_.clear();
    const auto settle = [this] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        pump_now();
    };
    settle();
    EXPECT_TRUE(idle_events().empty());

    // The pass reads the bytes, as the connection layer does.
    static_cast<RecordingEmulator*>(app_->GetEmulator(0))->on_idle = [] {
        char byte = 0;
        EXPECT_EQ(::recv(host_pair[0], &byte, 1, MSG_DONTWAIT), 1);
    };
    ASSERT_EQ(::write(host_pair[1], "x", 1), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QTimer tick;  // bounds each wait below
    tick.start(20);
    while (idle_events().empty() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        pump_now();
    }
    tick.stop();
    // The clock stood still: the socket, not the tick, started the pass; and
    // with the bytes read, nothing more wakes until the next tick.
    settle();
    EXPECT_EQ(idle_events(), std::vector<std::string>({"idle 0", "idle 2"}));
    run_for(50);
    EXPECT_EQ(idle_events(), std::vector<std::string>({"idle 0", "idle 2", "idle 0", "idle 3"}));

    Bind_host_link_port(saved);
    SocketClose(host_pair[0]);
    SocketClose(host_pair[1]);
}

TEST_F(MainWindowTest, LowBatteryWarningAtMostOnceAMinute) {
    power_.fake.power = {POWER_STATE_BATTERY_CRITICAL, POWER_PERCENT_UNKNOWN, 0};
    pConfig->BatteryWarningLevel = 5;
    start_timers();
    CTerminalScreen* screen = app_->GetScreen();
    run_for(2000);
    ASSERT_NE(screen->GetStatusText(), nullptr);
    EXPECT_EQ(std::u16string(screen->GetStatusText()), u"WARNING: Low Battery");
    EXPECT_EQ(screen->GetStatusSet().GetBatteryLevel(), 1);
    EXPECT_EQ(screen->GetStatusSet().GetSignalLevel(), -1);
    // The user dismisses it; the battery stays low.
    screen->SetStatusText(nullptr);
    run_for(56000);
    EXPECT_EQ(screen->GetStatusText(), nullptr);
    EXPECT_GE(power_.fake.power_reads, 28);
    run_for(4000);  // 60 s after the first warning
    ASSERT_NE(screen->GetStatusText(), nullptr);
    EXPECT_EQ(std::u16string(screen->GetStatusText()), u"WARNING: Low Battery");
}

TEST_F(MainWindowTest, BatteryIndicatorFollowsThePowerSupplyWithoutWarning) {
    power_.fake.power = {POWER_STATE_BATTERY_HIGH, 60, 0};
    pConfig->BatteryWarningLevel = 5;
    start_timers();
    run_for(2000);
    CTerminalScreen* screen = app_->GetScreen();
    EXPECT_EQ(screen->GetStatusSet().GetBatteryLevel(), 3);
    EXPECT_EQ(screen->GetStatusText(), nullptr);
    power_.fake.power = {POWER_STATE_AC, 100, 1};
    run_for(2000);
    EXPECT_EQ(screen->GetStatusSet().GetBatteryLevel(), 0);
}

// Message 2024 asks the device module to write its registry file; without a
// module it does nothing.
TEST_F(MainWindowTest, RegistryFileMessageReachesTheDeviceModule) {
    PostMessage(main_, WM_KELVARACE_CREATE_REGISTRY_FILE, 0, 0);
    pump_now();  // no module: nothing to ask, nothing breaks
    SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
    std::unique_ptr<CDeviceExtensionInterface> device(
        static_cast<CDeviceExtensionInterface*>(CDeviceExtensionInterface::Create()));
    ASSERT_TRUE(device->Load(u"kvdev.so"));
    ASSERT_EQ(g_pDeviceExtensionInterface, device.get());
    using TakeFn = std::size_t (*)(char*, std::size_t);
    const auto take = reinterpret_cast<TakeFn>(GetProcAddress(device->GetModule(), "KvStandInTakeCalls"));
    ASSERT_NE(take, nullptr);
    char calls[4096];
    take(calls, sizeof calls);
    PostMessage(main_, WM_KELVARACE_CREATE_REGISTRY_FILE, 0, 0);
    pump_now();
    take(calls, sizeof calls);
    EXPECT_STREQ(calls, "CreateRegistryFile\n");
    device.reset();
    SetModuleFolder("");
    EXPECT_EQ(g_pDeviceExtensionInterface, nullptr);
}

TEST_F(MainWindowTest, MemoryReportAndTimerCountWhileLoggingAtLevelZero) {
    test_support::TempDir dir;
    const std::string log = dir.file("kelvara.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    power_.fake.memory.valid = true;
    power_.fake.memory.memory_load = 42;
    power_.fake.memory.physical_available = 1000;
    power_.fake.memory.physical_total = 4000;
    start_timers();
    EXPECT_EQ(GetTimerInterval(main_, TIMER_MEMORY), 60000u);
    run_for(60000);
    const std::string text = test_support::ReadFileBytes(log);
    EXPECT_NE(text.find("GlobalMemoryStatus:"), std::string::npos);
    EXPECT_NE(text.find("  Memory Load     = 42"), std::string::npos);
    EXPECT_NE(text.find("  Physical Memory =       1000/      4000"), std::string::npos);
    EXPECT_NE(text.find("Process times,     kernel: "), std::string::npos);
    EXPECT_NE(text.find("Main thread times, kernel: "), std::string::npos);
    // 1200 idle ticks and the others: the thousandth timer message is counted.
    EXPECT_NE(text.find("WM_TIMER called 1000 times"), std::string::npos);
}

TEST_F(MainWindowTest, PaintsTheClassBackgroundWhileTheTerminalIsHidden) {
    GlobalValues.white_background = true;
    ShowWindow(app_->GetTerminalWindow(), SW_HIDE);
    InvalidateRect(main_, nullptr, TRUE);
    UpdateWindow(main_);
    QCoreApplication::processEvents();
    test_support::TempDir dir;
    ASSERT_TRUE(SaveWindowSnapshot(main_, dir.file("main.png")));
    const QImage image(QString::fromStdString(dir.file("main.png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(255, 255, 255));
    // And black by default.
    GlobalValues.white_background = false;
    InvalidateRect(main_, nullptr, TRUE);
    UpdateWindow(main_);
    QCoreApplication::processEvents();
    ASSERT_TRUE(SaveWindowSnapshot(main_, dir.file("black.png")));
    const QImage black(QString::fromStdString(dir.file("black.png")));
    EXPECT_EQ(QColor(black.pixel(black.width() / 2, black.height() / 2)), QColor(0, 0, 0));
}

TEST_F(MainWindowTest, NextSessionWrapsToTheFirstWhenTheLastIsShown) {
    app_->AdoptEmulator(3, nullptr);
    Current_session = 2;
    SendMessage(main_, WM_KELVARACE_SET_SESSION, 0, 0);
    EXPECT_EQ(Current_session, 0);
    SendMessage(main_, WM_KELVARACE_SET_SESSION, 0, 0);
    EXPECT_EQ(Current_session, 1);
    // A session beyond the count is refused.
    SendMessage(main_, WM_KELVARACE_SET_SESSION, 1, 7);
    EXPECT_EQ(Current_session, 1);
    SendMessage(main_, WM_KELVARACE_SET_SESSION, 1, 2);
    EXPECT_EQ(Current_session, 2);
}

// The window's session switch (the Window menu, a console, the next-session
// message) attaches the shown session's graphic record to the screen: the
// refit that follows reaches that record, and no other session's.
TEST_F(MainWindowTest, TheSessionSwitchAttachesTheShownSessionsGraphics) {
    struct FontListener : CGraphicListener {
        int fonts = 0;
        void OnGraphicEvent(int code, std::intptr_t) override {
            if (code == GRAPHIC_EVENT_FONT) ++fonts;
        }
    } first, second;
    CSessionGraphicInfo* first_info = app_->GetEmulator(1)->GetSessionGraphicInfo();
    CSessionGraphicInfo* second_info = app_->GetEmulator(2)->GetSessionGraphicInfo();
    ASSERT_TRUE(first_info && second_info);
    first_info->AddListener(&first);
    second_info->AddListener(&second);
    SendMessage(main_, WM_KELVARACE_SET_SESSION, 1, 2);
    EXPECT_EQ(Current_session, 2);
    EXPECT_GT(second.fonts, 0);
    EXPECT_NE(second_info->m_hScreenFont, ScreenFontHandle{});
    EXPECT_TRUE(second_info->m_LeftMargin.valid);
    EXPECT_EQ(first.fonts, 0);
    SendMessage(main_, WM_KELVARACE_SET_SESSION, 1, 1);
    EXPECT_EQ(Current_session, 1);
    EXPECT_GT(first.fonts, 0);
    first_info->RemoveListener(&first);
    second_info->RemoveListener(&second);
}

// With network logging on, an idle call that comes more than a second late
// (the thread was held elsewhere) writes the delay to the network log; the
// rest the calls take while the core is quiet is no delay, and a call after
// it writes nothing.
TEST_F(MainWindowTest, ADelayBetweenIdleCallsGoesToTheNetworkLogButARestDoesNot) {
    static std::vector<std::string> netlog;
    netlog.clear();
    struct Restore {
        HostLinkPort saved = Host_link();
        ~Restore() {
            Host_link() = saved;
            Reset_emulator_globals();
        }
    } restore;
    Host_link().Netlog_is_enabled = [] { return true; };
    Host_link().Netlog_write = [](const char* text, bool stamped) {
        if (std::string(text).find("between Idle calls") != std::string::npos)
            netlog.push_back(std::string(text) + (stamped ? " (stamped)" : ""));
        return 1;
    };
    app_->AdoptEmulator(0, new CEmulator(nullptr, 0));  // the real idle call
    start_timers();
    run_for(200);
    EXPECT_TRUE(netlog.empty()) << ::testing::PrintToString(netlog);
    const DWORD last_call = Idle_gap_stamp;
    ASSERT_NE(last_call, 0u);
    // The next tick comes 1.5 s late.
    clock_.clock.Advance(1500);
    pump_now();
    const DWORD gap = Idle_gap_stamp - last_call;
    ASSERT_GT(gap, 1000u);
    EXPECT_EQ(netlog, std::vector<std::string>{std::to_string(gap) +
                                               " millisecond delay between Idle calls\r\n (stamped)"});

    // Quiet: the calls rest for minutes, and the first one after is no delay.
    for (int i = 0; i < 20; ++i) Process_idle_routines();
    ASSERT_TRUE(Idle_loop_quiet());
    run_for(50);
    ASSERT_EQ(GetTimerInterval(main_, TIMER_IDLE), TIMER_IDLE_REST_PERIOD);
    netlog.clear();
    const DWORD before_rest = Idle_gap_stamp;
    run_for(3 * 60 * 1000);
    PostMessage(main_, WM_MOUSEMOVE, 0, 0);
    pump_now();
    run_for(50);
    ASSERT_GT(Idle_gap_stamp - before_rest, 60u * 1000u) << "a call came after the rest";
    EXPECT_TRUE(netlog.empty()) << ::testing::PrintToString(netlog);
}

TEST_F(MainWindowTest, CloseWithAWrongExitPasswordEndsNothing) {
    set_exit_password("Secret");
    start_timers();
    answers_.push_back(BoxAnswer{IDOK, u"guess"});
    answers_.push_back(BoxAnswer{IDOK, {}});
    SendMessage(main_, WM_CLOSE, 0, 0);
    pump_now();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].kind, BoxRequest::Kind::input);
    EXPECT_EQ(boxes_[0].text, u"Input Password To Exit:");
    EXPECT_TRUE(boxes_[0].flags & INPUT_BOX_PASSWORD);
    EXPECT_EQ(boxes_[0].max_length, PASSWORD_ENTRY_LIMIT);
    EXPECT_EQ(boxes_[1].text, u"The password is not correct.");
    EXPECT_EQ(boxes_[1].caption, u"Invalid Password");
    EXPECT_EQ(g_bShutdown, 0);
    EXPECT_TRUE(IsWindow(main_));
    EXPECT_EQ(GetTimerInterval(main_, TIMER_IDLE), 50u);
    run_for(50);
    EXPECT_FALSE(idle_events().empty());
}

TEST_F(MainWindowTest, TerminateGuards) {
    struct Case {
        const char* name;
        const char* password;
        WPARAM wparam;
        std::vector<BoxAnswer> answers;
        size_t boxes;
        bool ends;
    };
    const Case cases[] = {
        {"no password configured: no box", "", 1, {}, 0, true},
        {"password asked and cancelled", "Secret", 1, {BoxAnswer{IDCANCEL, u"Secret"}}, 1, false},
        {"OK with nothing typed refuses silently", "Secret", 1, {BoxAnswer{IDOK, {}}}, 1, false},
        {"right password in other letter case", "Secret", 1, {BoxAnswer{IDOK, u"sECRET"}}, 1, true},
        {"wParam 0 does not ask", "Secret", 0, {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        boxes_.clear();
        set_exit_password(c.password);
        answers_.assign(c.answers.begin(), c.answers.end());
        SendMessage(main_, WM_KELVARACE_TERMINATE, c.wparam, 0);
        EXPECT_EQ(boxes_.size(), c.boxes);
        EXPECT_EQ(g_bShutdown, c.ends ? 1 : 0);
        EXPECT_EQ(IsWindow(main_), c.ends ? FALSE : TRUE);
    }
}

TEST_F(MainWindowTest, TerminateWaitsForTheReformatterEditorBeforeThePassword) {
    set_exit_password("Secret");
    Set_reformatter_editor_open(2, true);
    answers_.push_back(BoxAnswer{IDOK, {}});
    SendMessage(main_, WM_KELVARACE_TERMINATE, 1, 0);
    ASSERT_EQ(boxes_.size(), 1u);  // the error only: no password asked
    EXPECT_EQ(boxes_[0].text,
              u"The Screen Reformatter editor is still open.\r\nIt must be closed before Telnet can be closed.");
    EXPECT_EQ(boxes_[0].caption, u"Error");
    EXPECT_EQ(g_bShutdown, 0);
    EXPECT_TRUE(IsWindow(main_));
    Set_reformatter_editor_open(2, false);
    answers_.push_back(BoxAnswer{IDOK, u"secret"});
    SendMessage(main_, WM_KELVARACE_TERMINATE, 1, 0);
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(g_bShutdown, 1);
}

// While another program holds an external-control channel, ending asks
// first (No is the default); a channel whose connection ended does not count.
TEST_F(MainWindowTest, TerminateAsksWhileAnotherProgramHoldsAChannel) {
    struct OpenSink : ExternalControlSink {
        bool Deliver(std::uint32_t, std::uint32_t, const std::u16string&) override { return true; }
        bool Open() const override { return open; }
        bool open = true;
    };
    auto sink = std::make_shared<OpenSink>();
    ASSERT_TRUE(ExternalControlOpenChannel(External_control_list(), 1, sink));
    answers_.push_back(BoxAnswer{IDNO, {}});
    SendMessage(main_, WM_KELVARACE_TERMINATE, 0, 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, u"This application is interacting with another application.\nAre you sure you want to exit?");
    EXPECT_EQ(boxes_[0].caption, u"Warning");
    EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING));
    EXPECT_EQ(g_bShutdown, 0);
    EXPECT_TRUE(IsWindow(main_));
    sink->open = false;
    SendMessage(main_, WM_KELVARACE_TERMINATE, 0, 0);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(g_bShutdown, 1);
    EXPECT_TRUE(External_control_list().channels.empty());
}

TEST_F(MainWindowTest, TerminateRunsInOrderAndEndsTheLoopOnce) {
    start_timers();
    SendMessage(main_, WM_KELVARACE_TERMINATE, 0, 0);
    // Timers stop before the sessions close, with the shutdown flag set.
    const std::vector<std::string> expected = {
        "close 0 flag 1 shutdown 1 timer1 0", "close 1 flag 1 shutdown 1 timer1 0",
        "close 2 flag 1 shutdown 1 timer1 0", "close 3 flag 1 shutdown 1 timer1 0"};
    EXPECT_EQ(events_, expected);
    EXPECT_FALSE(IsWindow(main_));
    EXPECT_FALSE(app_->IsLoopRunning());
    EXPECT_EQ(Shutting_down, 1);
    // A second request does nothing.
    events_.clear();
    app_->OnMainWindowMessage(main_, WM_KELVARACE_TERMINATE, 1, 0);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(boxes_.empty());
    run_for(1000);
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(idle_events().empty());
}

TEST_F(MainWindowTest, TerminateDuringANestedWaitEndsCleanly) {
    start_timers();
    auto* shown = static_cast<RecordingEmulator*>(app_->GetEmulator(0));
    bool pump_said_stop = false;
    shown->on_idle = [&] {
        ++Idle_depth;
        // A memory exit arrives while the idle pass waits for a key.
        PostMessage(main_, WM_KELVARACE_LOW_MEMORY_EXIT, 0, 0);
        clock_.clock.Advance(200);
        pump_said_stop = app_->PumpMessages(false);
        --Idle_depth;
    };
    clock_.clock.Advance(50);
    app_->RunMessageLoop();
    EXPECT_TRUE(pump_said_stop);
    EXPECT_EQ(g_bShutdown, 1);
    EXPECT_FALSE(IsWindow(main_));
    // Only the first idle pass ran; the quit message is there once.
    EXPECT_EQ(idle_events(), std::vector<std::string>({"idle 0"}));
    run_for(500);
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(idle_events(), std::vector<std::string>({"idle 0"}));
}

}  // namespace

// The start-up picture comes from the resource module built beside the
// programs; without a module there is nothing to show and no splash state.
TEST_F(MainWindowTest, SplashShowsTheModulesBitmapUntilTheFirstSessionIsShown) {
    app_->Window().ShowSplash();
    EXPECT_FALSE(app_->Window().IsSplashShown()) << "no module loaded";

    g_hResInstance = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
    ASSERT_NE(g_hResInstance, nullptr);
    app_->Window().ShowSplash();
    EXPECT_TRUE(app_->Window().IsSplashShown());
    ASSERT_NE(app_->Window().GetSplashImage(), nullptr);
    EXPECT_GT(app_->Window().GetSplashImage()->width(), 0);
    app_->ActivateInitialSession(0);
    EXPECT_FALSE(app_->Window().IsSplashShown());
    FreeResourceModule(g_hResInstance);
    g_hResInstance = nullptr;
}

// The logo of the install folder shows under the splash, read as a bitmap
// file; without a splash, a file or with a damaged one there is none.
TEST_F(MainWindowTest, BrandingLogoOfTheInstallFolderShowsUnderTheSplash) {
    test_support::TempDir folder;
    const std::string kept_install = Install_folder;
    Install_folder = folder.path();
    const std::vector<std::uint8_t> logo = test_support::bmp_file(test_support::make_dib(24, 6, 4, 7), 24);
    test_support::write_file(folder.file("QVB.KVC"), logo);
    EXPECT_FALSE(app_->Window().ShowBrandingBitmap()) << "no splash yet";

    g_hResInstance = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
    ASSERT_NE(g_hResInstance, nullptr);
    app_->Window().ShowSplash();
    ASSERT_TRUE(app_->Window().IsSplashShown());
    ASSERT_TRUE(app_->Window().ShowBrandingBitmap());
    const QImage* shown = app_->Window().GetBrandingImage();
    ASSERT_NE(shown, nullptr);
    DibImage expected;
    ASSERT_TRUE(Load_bitmap_file(folder.file("QVB.KVC"), &expected));
    ASSERT_EQ(shown->width(), 6);
    ASSERT_EQ(shown->height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(shown->pixel(x, y), expected.pixels[static_cast<std::size_t>(y * 6 + x)]) << x << "," << y;

    // A file that is no bitmap clears the logo shown before.
    test_support::write_file(folder.file("QVB.KVC"), std::vector<std::uint8_t>(64, 'x'));
    EXPECT_FALSE(app_->Window().ShowBrandingBitmap());
    EXPECT_EQ(app_->Window().GetBrandingImage(), nullptr);

    FreeResourceModule(g_hResInstance);
    g_hResInstance = nullptr;
    Install_folder = kept_install;
}

namespace {
int association_answer = 0;
int association_threshold = -1;
int fake_association(int threshold) {
    association_threshold = threshold;
    return association_answer;
}
}  // namespace

TEST_F(MainWindowTest, NetworkCheckOfTheWebEngineAsksTheAssociationOnlyWhenBothSettingsAreOn) {
    const auto saved = Host_link().Monitor_wireless_association;
    Host_link().Monitor_wireless_association = fake_association;
    association_answer = 0;
    pConfig->NetworkCheckOption = 40;
    struct Case {
        int extension, wireless;
        LRESULT expected;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension * 10 + c.wireless);
        pConfig->NetworkExtensionOn = static_cast<std::uint8_t>(c.extension);
        pConfig->WirelessCheck = static_cast<std::uint8_t>(c.wireless);
        association_threshold = -1;
        EXPECT_EQ(SendMessage(main_, WM_KELVARACE_NETWORK_CHECK, 0, 0), c.expected);
        EXPECT_EQ(association_threshold, c.expected == 0 ? 40 : -1);
    }
    association_answer = 1;
    EXPECT_EQ(SendMessage(main_, WM_KELVARACE_NETWORK_CHECK, 0, 0), 1);
    pConfig->NetworkExtensionOn = 0;
    pConfig->WirelessCheck = 0;
    Host_link().Monitor_wireless_association = saved;
}
