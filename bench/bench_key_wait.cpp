// What a core wait for a key costs while no key comes: the core waits in
// Wait_for_pending_input on the user-interface thread, pumping this thread's
// message queue as the program's core waits do, and a key is queued after a
// fixed time, as a keyboard would. Counts the rounds of the wait's loop per
// second (each one a wake of the thread) and the CPU time. Argument 0: the
// wait pauses 1 ms a round (no queue to wait on); 1: it sleeps on the
// message queue, as the program binds it.
#include "platform/ui/message_queue.h"
#include "session/main_window_port.h"
#include "terminal/core_services.h"
#include "terminal/pending_input.h"

#include "program_window_bench.h"

#include <benchmark/benchmark.h>

#include <QTimer>

#include <sys/resource.h>

#include <chrono>

namespace {

constexpr int KEY_AFTER_MS = 1000;

std::uint64_t g_rounds = 0;
void (*g_check_activity)(int) = nullptr;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_WaitForAKey(benchmark::State& state) {
    const MainWindowPort saved = Main_window();
    Main_window().Pump = [](int) { return PumpQueuedMessages() ? 1 : 0; };
    if (state.range(0))
        Main_window().Wait_for_input = [](unsigned milliseconds) {
            WaitForQueueActivity(milliseconds);
            return true;
        };
    // Each round of the wait looks at the activity time-outs once.
    g_check_activity = Core().CheckActivityTimeouts;
    Core().CheckActivityTimeouts = [](int reset) {
        ++g_rounds;
        g_check_activity(reset);
    };
    double cpu = 0;
    double wall = 0;
    std::uint64_t rounds = 0;
    for (auto _ : state) {
        QTimer::singleShot(KEY_AFTER_MS, [] { Append_key('a', 0, 0); });
        g_rounds = 0;
        const double cpu_start = cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        const bool got = Wait_for_pending_input();
        cpu += cpu_seconds() - cpu_start;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        rounds += g_rounds;
        if (!got) {
            state.SkipWithError("the wait gave up");
            break;
        }
        Take_next_key();
    }
    Core().CheckActivityTimeouts = g_check_activity;
    Main_window() = saved;
    state.counters["rounds_per_second"] = wall > 0 ? static_cast<double>(rounds) / wall : 0.0;
    state.counters["cpu_percent_of_a_core"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(BM_WaitForAKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return program_bench::Run_benchmarks(argc, argv); }
