// The program's idle cost: CPU time per simulated second of main-window
// timer ticks (twenty idle ticks, the blink timer, the power indicators)
// with four sessions started and none connected. The clock is fake, so the
// figure is the work of the ticks alone, without waiting.
#include "connection/network_services.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/power_supply.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "terminal/emulator.h"
#include "terminal/session_table.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Dispatches every message due at the current fake time.
void pump_due() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) PreTranslateAppMessage(msg, 0);
}

void BM_IdleSecondFourUnconnectedSessions(benchmark::State& state) {
    ScopedFakeClock clock;
    ScopedFakePowerSupply power;  // a laptop on battery, so timer 4 does its whole work
    power.fake.power = {POWER_STATE_BATTERY_HIGH, 80, 0};
    Install_folder = GetExecutableFolder();
    Winsock_startup();
    const int status = Start_emulations(0, nullptr);
    if (status != START_SUCCESS) {
        state.SkipWithError((std::string("the emulations did not start: ") + Start_emulations_status_name(status)).c_str());
        return;
    }
    GlobalValues.main_class = u"BenchMain";
    GlobalValues.main_title = u"Kelvara";
    GlobalValues.terminal_class = u"BenchTerminal";
    GlobalValues.terminal_title = u"Kelvara Terminal";
    auto app = std::make_unique<CKelvaraCE>(nullptr, nullptr, u"", SW_SHOW);
    g_pApplication = app.get();
    if (!app->RegisterWindowClasses(nullptr) || !app->CreateMainWindow(nullptr, SW_SHOW)) {
        state.SkipWithError("windows not created");
        return;
    }
    for (int i = 0; i < Session_count; ++i) app->AdoptEmulator(i, new CEmulator(app->GetMainWindow(), i));
    app->SetActiveEmulator(0);
    // Argument 1: the background hot key armed (Ctrl+Alt+Tab, the configuration's
    // group 9 command 73), checked on every tick. Set after the activation's
    // configuration load, which would reset it.
    EnsureCurrentTerminalConfig()->MainWindowOption73 = state.range(0) ? 0x16 : 0;
    PostMessage(app->GetMainWindow(), WM_KELVARACE_START_TIMERS, 0, 0);
    pump_due();
    for (auto _ : state) {
        // One simulated second in 10 ms steps.
        for (int step = 0; step < 100; ++step) {
            clock.clock.Advance(10);
            pump_due();
        }
    }
    state.counters["sessions"] = Session_count;
    SendMessage(app->GetMainWindow(), WM_KELVARACE_TERMINATE, 0, 0);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    app.reset();
    Stop_emulations();
    Winsock_cleanup();
    g_pApplication = nullptr;
    g_bShutdown = 0;
    Shutting_down = 0;
    UnregisterClass(u"BenchMain");
    UnregisterClass(u"BenchTerminal");
}
BENCHMARK(BM_IdleSecondFourUnconnectedSessions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What timer 4 costs on this machine every two seconds: reading the
// kernel's power-supply files.
void BM_ReadKernelPowerSupply(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetPowerSupplyStatus());
}
BENCHMARK(BM_ReadKernelPowerSupply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Headless, and a configuration store of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char home[] = "/tmp/kelvara-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KELVARA_HOME", home, 1);
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
