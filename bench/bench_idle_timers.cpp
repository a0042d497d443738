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
#include "session/main_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "terminal/emulator.h"
#include "terminal/session_table.h"

#include "program_window_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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
    if (!program_bench::Start_emulations_for(state)) return;
    auto app = program_bench::Open_main_window(state);
    if (!app) return;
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
    program_bench::Close_main_window(app);
}
BENCHMARK(BM_IdleSecondFourUnconnectedSessions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What timer 4 costs on this machine every two seconds: reading the
// kernel's power-supply files.
void BM_ReadKernelPowerSupply(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetPowerSupplyStatus());
}
BENCHMARK(BM_ReadKernelPowerSupply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return program_bench::Run_benchmarks(argc, argv); }
