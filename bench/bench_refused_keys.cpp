// Keys typed into an IBM session, as the keyboard queues them, through the
// terminal core's pending-input step and the emulation: into an open 3270 or
// 5250 keyboard (each key types a character), and into a keyboard the host
// holds locked (each key is refused with an error beep). Beeps are on and
// sound for their length on a speaker that only waits, so a refused key pays
// what it pays on a terminal: the beep request, its merging with the beeps
// still sounding, the log. A refused key should cost no more than a typed one.
#include "connection/connection_manager.h"
#include "connection/network_services.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "foundation/terminal_config.h"
#include "session/host_link_record.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "shell/ports/port_bindings.h"
#include "terminal/core_services.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

// A speaker: each tone lasts its duration.
class WaitingSink : public SoundSink {
public:
    int Tone(const ToneRequest& tone) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(tone.duration_ms));
        return 0;
    }
    void Pause(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

WaitingSink sink;

// Empty when the session is ready, else what failed.
const char* set_up(EmulationType type) {
    Bind_program_ports();
    Reset_core_state();
    Winsock_startup();  // the connection layer starts only on a started network
    Session_count = 1;
    Create_session_records();
    Telnet_layer_init(0, nullptr);
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    pConfig->BeepsOff = 0;
    pConfig->ErrorBeepSound[0] = 0;
    SetSoundSink(&sink);
    Current_session = 0;
    if (!Session_table[0]) return "no session record";
    if (type == EMULATION_3270) {
        if (!Setup_3270_session(0)) return "the 3270 session could not be set up";
    } else {
        Init_dspt_layer(0, nullptr);
        if (!Setup_5250_session(0, type)) return "the 5250 session could not be set up";
    }
    TelnetSession* telnet = Get_telnet_session(0);
    if (!telnet) return "no connection record";
    telnet->state = 3;
    Session_table[0]->host_state = 3;
    // The session is the one on the screen: a refused key beeps.
    Terminal_display_active = 1;
    return "";
}

void tear_down() {
    WaitForSounds();
    Reset_sounds();
    Reset_core_state();
}

void type_keys(benchmark::State& state) {
    const std::uint64_t merged_before = Sound_error_beeps_merged;
    int i = 0;
    for (auto _ : state) {
        Append_key(static_cast<WORD>('a' + i++ % 26), INPUT_KEY, 0);
        Process_pending_input();
    }
    state.SetItemsProcessed(state.iterations());
    // Error beeps asked for while earlier ones sounded.
    state.counters["beeps_merged"] = static_cast<double>(Sound_error_beeps_merged - merged_before);
}

void BM_3270KeysIntoAnOpenKeyboard(benchmark::State& state) {
    if (const char* error = set_up(EMULATION_3270); *error) {
        state.SkipWithError(error);
        return;
    }
    type_keys(state);
    tear_down();
}

void BM_3270KeysIntoALockedKeyboard(benchmark::State& state) {
    if (const char* error = set_up(EMULATION_3270); *error) {
        state.SkipWithError(error);
        return;
    }
    Lock_3270_keyboard(0);
    type_keys(state);
    tear_down();
}

// The same with beeps off: what the beeps of the case above add.
void BM_3270KeysIntoALockedKeyboardBeepsOff(benchmark::State& state) {
    if (const char* error = set_up(EMULATION_3270); *error) {
        state.SkipWithError(error);
        return;
    }
    pConfig->BeepsOff = 1;
    Lock_3270_keyboard(0);
    type_keys(state);
    tear_down();
}

void BM_5250KeysIntoALockedKeyboard(benchmark::State& state) {
    if (const char* error = set_up(EMULATION_5250); *error) {
        state.SkipWithError(error);
        return;
    }
    Dspt_sessions[0]->response_expected = 0;  // the host has not invited input
    type_keys(state);
    tear_down();
}

BENCHMARK(BM_3270KeysIntoAnOpenKeyboard)->Iterations(30000);
BENCHMARK(BM_3270KeysIntoALockedKeyboard)->Iterations(30000);
BENCHMARK(BM_3270KeysIntoALockedKeyboardBeepsOff)->Iterations(30000);
BENCHMARK(BM_5250KeysIntoALockedKeyboard)->Iterations(30000);

}  // namespace

BENCHMARK_MAIN();
