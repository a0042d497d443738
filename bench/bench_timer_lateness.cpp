// How late the timed behaviours are served when they are armed after the
// core has been quiet for a while (the idle passes then come every 250 ms
// instead of every 50). The real main window, its emulators' idle loop and
// the idle timer's pacing run on the offscreen platform with a fake clock
// stepped a millisecond at a time; each case waits for the quiet pace, arms
// one behaviour through the entry point that arms it in the program, and
// records how many milliseconds after its deadline it was served. The arming
// moves through the 250 ms tick from iteration to iteration, so the worst
// case shows. Counters: late_ms_max and late_ms_mean (the goal: no more than
// the 50 ms pace plus 5). A deadline that falls within 10 ms after a pass
// waits for the window timer's 10 ms minimum.
#include "emulation/hp/hp_internal.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timers.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_builders.h"
#include "session/main_window_messages.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "shell/app/app_messages.h"
#include "shell/ports/port_bindings.h"
#include "terminal/emulator.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/screen_hot_spot.h"
#include "terminal/terminal_display.h"

#include "program_window_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int ITERATIONS = 10;
constexpr std::uint64_t PHASE_STEP_MS = 23;  // moves the arming through the slow tick
constexpr std::uint64_t SERVE_LIMIT_MS = 10000;

// Action codes of the script records the cases build.
constexpr std::uint32_t ACTION_RETURN = 4;
constexpr std::uint32_t ACTION_SHOW_MESSAGE = 23;
constexpr std::uint32_t ACTION_DELAY = 27;

void pump_due() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) PreTranslateAppMessage(msg, 0);
}

// The 64-bit tick of a deadline on the 32-bit scale, taken near it.
std::uint64_t tick64_of(DWORD tick) {
    const std::uint64_t now = GetTickCount64();
    return now + static_cast<std::int64_t>(static_cast<std::int32_t>(tick - static_cast<DWORD>(now)));
}

// What one case does: arm, `phase` ms into the slow tick (returns the
// deadline on the 64-bit tick scale, or 0 when it is known only after a
// pass), `deadline` for that later reading, and `served`.
struct Behaviour {
    std::function<std::uint64_t(std::uint64_t phase)> arm;
    std::function<std::uint64_t()> deadline;
    std::function<bool()> served;
    std::function<void()> clean_up;
    // Armed, in the program, by the handling of a message (a script starts
    // from a key, a menu command or a console's request): the message that
    // brings the passes back with it is posted after the arming.
    bool armed_by_message = false;
};

// Screen port calls the HP cases watch for, passed on to the real screen.
ScreenPort g_saved_screen;
std::uint64_t g_cursor_shown_at = 0;
std::uint64_t g_error_beep_at = 0;

class Harness {
public:
    explicit Harness(benchmark::State& state) : state_(state) {}

    bool Open() {
        Bind_program_ports();
        if (!program_bench::Start_emulations_for(state_)) return false;
        app_ = program_bench::Open_main_window(state_);
        if (!app_) return false;
        app_->SetActiveEmulator(0);
        Current_session = 0;
        PostMessage(app_->GetMainWindow(), WM_KELVARACE_START_TIMERS, 0, 0);
        pump_due();
        return true;
    }
    ~Harness() {
        if (app_) program_bench::Close_main_window(app_);
    }

    // Steps the clock until the passes have slowed to the quiet pace (or
    // rest, with nothing polled).
    bool WaitForQuietPace() {
        for (std::uint64_t t = 0; t < SERVE_LIMIT_MS; t += 10) {
            clock_.clock.Advance(10);
            pump_due();
            if (Idle_loop_quiet() && GetTimerInterval(app_->GetMainWindow(), TIMER_IDLE) >= TIMER_IDLE_QUIET_PERIOD)
                return true;
        }
        state_.SkipWithError("the idle passes never slowed to the quiet pace");
        return false;
    }

    // One measurement: milliseconds after the deadline, or -1.
    std::int64_t Measure(Behaviour& b, std::uint64_t phase) {
        if (!WaitForQuietPace()) return -1;
        // A second of quiet on top. Any message but a timer's or a paint
        // restarts the slow tick, as in the program; the arming then comes
        // `phase` into it.
        for (std::uint64_t t = 0; t < 1000; ++t) {
            clock_.clock.Advance(1);
            pump_due();
        }
        PostMessage(app_->GetMainWindow(), WM_NULL, 0, 0);
        for (std::uint64_t t = 0; t < phase; ++t) {
            clock_.clock.Advance(1);
            pump_due();
        }
        std::uint64_t deadline = b.arm(phase);
        if (b.armed_by_message) PostMessage(app_->GetMainWindow(), WM_NULL, 0, 0);
        for (std::uint64_t t = 0; t < SERVE_LIMIT_MS; ++t) {
            if (deadline == 0 && b.deadline) deadline = b.deadline();
            clock_.clock.Advance(1);
            pump_due();
            if (deadline == 0 && b.deadline) deadline = b.deadline();
            if (b.served()) {
                const std::uint64_t now = GetTickCount64();
                if (b.clean_up) b.clean_up();
                if (deadline == 0) break;
                return now >= deadline ? static_cast<std::int64_t>(now - deadline) : 0;
            }
        }
        if (b.clean_up) b.clean_up();
        state_.SkipWithError("the behaviour was not served within ten seconds");
        return -1;
    }

    void Run(Behaviour b) {
        if (!Open()) return;
        std::int64_t worst = 0;
        std::int64_t total = 0;
        int count = 0;
        for (auto _ : state_) {
            const std::int64_t late = Measure(b, static_cast<std::uint64_t>(count) * PHASE_STEP_MS);
            if (late < 0) return;
            worst = std::max(worst, late);
            total += late;
            ++count;
        }
        state_.counters["late_ms_max"] = static_cast<double>(worst);
        state_.counters["late_ms_mean"] = count ? static_cast<double>(total) / count : 0.0;
    }

private:
    benchmark::State& state_;
    ScopedFakeClock clock_;
    std::unique_ptr<CKelvaraCE> app_;
};

// A script of the given actions on session 0, started now.
ScriptRecord* start_script(const char* name, std::initializer_list<ScriptAction*> actions) {
    ScriptRecord* script = script_test::Make_script(name).release();
    for (ScriptAction* a : actions) script_test::append_node(&script->actions, a);
    Append_script_to_list(script);
    Scripts_on_connect(0);
    Start_script_in_slot(script, 0, false);
    return script;
}

bool scripts_idle() {
    for (const ScriptInstance* in : Script_instance_table[0].instances)
        if (in) return false;
    return true;
}

void BM_MessageScreenTimeOut(benchmark::State& state) {
    Harness h(state);
    Behaviour b;
    b.arm = [](std::uint64_t) {
        Display_zoq_message("  NOTICE  ", nullptr, nullptr, nullptr, 2);
        return GetTickCount64() +
               static_cast<std::uint64_t>(
                   (Message_screen().Message_screen_shown_at + Message_screen().Message_screen_timeout) * 1000 -
                   GetEpochMs());
    };
    b.served = [] { return !Message_screen().Message_screen_showing; };
    h.Run(b);
}
BENCHMARK(BM_MessageScreenTimeOut)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

void BM_ScriptMessageTimeOut(benchmark::State& state) {
    Harness h(state);
    Behaviour b;
    // The script shows its message and ends; the message goes two seconds
    // later, by when the core is quiet again.
    b.arm = [](std::uint64_t) {
        ScriptAction* show = script_test::New_action(ACTION_SHOW_MESSAGE);
        script_test::Set_text(show->values[0], "the message");
        script_test::Set_number(show->values[1], 2);
        start_script("Message", {show, script_test::New_action(ACTION_RETURN)});
        return std::uint64_t{0};
    };
    b.deadline = [] {
        const bool timed = Script_runner_state().message_deadline != 0 && Script_runner_state().message_deadline != 0xFFFFFFFFu;
        return timed ? tick64_of(Script_runner_state().message_deadline) : std::uint64_t{0};
    };
    b.served = [] { return Script_runner_state().message_deadline == 0 && scripts_idle(); };
    b.clean_up = [] { Free_all_scripts(); };
    b.armed_by_message = true;
    h.Run(b);
}
BENCHMARK(BM_ScriptMessageTimeOut)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

void BM_ScriptDelay(benchmark::State& state) {
    Harness h(state);
    Behaviour b;
    static std::uint64_t delay_end = 0;
    // The Delay's length moves its end through the passes' ticks.
    b.arm = [](std::uint64_t phase) {
        ScriptAction* delay = script_test::New_action(ACTION_DELAY);
        script_test::Set_number(delay->values[0], static_cast<std::int32_t>(700 + phase));
        start_script("Delay", {delay, script_test::New_action(ACTION_RETURN)});
        delay_end = 0;
        return std::uint64_t{0};
    };
    b.deadline = [] {
        if (delay_end == 0)
            for (const ScriptInstance* in : Script_instance_table[0].instances)
                if (in && in->wake_up_tick) delay_end = tick64_of(in->wake_up_tick);
        return delay_end;
    };
    b.served = [] { return scripts_idle(); };
    b.clean_up = [] { Free_all_scripts(); };
    b.armed_by_message = true;
    h.Run(b);
}
BENCHMARK(BM_ScriptDelay)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// The HP cursor pause (ESC @) and the error beep that follows a host
// message: deferred to the idle pass.
void BM_HpDeferred(benchmark::State& state) {
    Harness h(state);
    Behaviour b;
    const bool beep = state.range(0) != 0;
    b.arm = [beep](std::uint64_t) {
        g_saved_screen = Screen();
        Screen().ShowScreenCursor = [] {
            g_cursor_shown_at = GetTickCount64();
            if (g_saved_screen.ShowScreenCursor) g_saved_screen.ShowScreenCursor();
        };
        Screen().SignalErrorBeep = [] { g_error_beep_at = GetTickCount64(); };
        g_cursor_shown_at = g_error_beep_at = 0;
        // Session 0 becomes an HP session, as a connection to an HP host makes it.
        if (!Vthp_screen(0)) {
            EnsureCurrentTerminalConfig()->VtTerminalLevel = 0;
            Setup_vthp_session(0, EMULATION_VTHP);
        }
        VtScreen* screen = Vthp_screen(0);
        if (!screen) return std::uint64_t{0};
        screen->cursor_visible = 1;
        screen->settings.beep_enabled = 1;
        const std::uint64_t now = GetTickCount64();
        if (beep) {
            Hp_error_beep_later(screen);
            return now + 75;
        }
        Hp_hide_cursor_for_a_second(screen);
        return now + 1000;
    };
    b.served = [beep] { return beep ? g_error_beep_at != 0 : g_cursor_shown_at != 0; };
    b.clean_up = [] { Bind_screen_port(g_saved_screen); };
    h.Run(b);
}
BENCHMARK(BM_HpDeferred)->Arg(0)->Arg(1)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// A click on a hot spot that no double click follows: the highlight ends
// after the double-click time.
void BM_HotSpotHighlightEnd(benchmark::State& state) {
    Harness h(state);
    Behaviour b;
    b.arm = [](std::uint64_t) {
        Press_hot_spot(Hot_spot().m_rcHotSpot);
        Highlight_hot_spot();
        return static_cast<std::uint64_t>(GetTickCount64() + Hot_spot().m_dwDoubleClickTime + 1);
    };
    b.served = [] { return Hot_spot().m_nState == 0; };
    h.Run(b);
}
BENCHMARK(BM_HotSpotHighlightEnd)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return program_bench::Run_benchmarks(argc, argv); }
