// Keys typed into an IBM session, as the keyboard queues them, through the
// terminal core's pending-input step and the emulation: into an open 3270 or
// 5250 keyboard (each key types a character), and into a keyboard the host
// holds locked (each key is refused with an error beep). Beeps are on and
// sound for their length on a speaker that only waits, so a refused key pays
// what it pays on a terminal: the beep request, its merging with the beeps
// still sounding, the log. A refused key should cost no more than a typed one.
#include "connection/connection_manager.h"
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

bool set_up(EmulationType type) {
    Bind_program_ports();
    Reset_core_state();
    Session_count = 1;
    Create_session_records();
    Telnet_layer_init(0, nullptr);
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    pConfig->BeepsOff = 0;
    pConfig->ErrorBeepSound[0] = 0;
    SetSoundSink(&sink);
    Current_session = 0;
    if (type == EMULATION_3270) {
        if (!Setup_3270_session(0)) return false;
    } else {
        Init_dspt_layer(0, nullptr);
        if (!Setup_5250_session(0, type)) return false;
    }
    TelnetSession* telnet = Get_telnet_session(0);
    if (!telnet || !Session_table[0]) return false;
    telnet->state = 3;
    Session_table[0]->host_state = 3;
    return true;
}

void tear_down() {
    WaitForSounds();
    Reset_sounds();
    Reset_core_state();
}

void type_keys(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        Append_key(static_cast<WORD>('a' + i++ % 26), INPUT_KEY, 0);
        Process_pending_input();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_3270KeysIntoAnOpenKeyboard(benchmark::State& state) {
    if (!set_up(EMULATION_3270)) {
        state.SkipWithError("the 3270 session could not be set up");
        return;
    }
    type_keys(state);
    tear_down();
}

void BM_3270KeysIntoALockedKeyboard(benchmark::State& state) {
    if (!set_up(EMULATION_3270)) {
        state.SkipWithError("the 3270 session could not be set up");
        return;
    }
    Lock_3270_keyboard(0);
    type_keys(state);
    tear_down();
}

void BM_5250KeysIntoALockedKeyboard(benchmark::State& state) {
    if (!set_up(EMULATION_5250)) {
        state.SkipWithError("the 5250 session could not be set up");
        return;
    }
    Dspt_sessions[0]->response_expected = 0;  // the host has not invited input
    type_keys(state);
    tear_down();
}

BENCHMARK(BM_3270KeysIntoAnOpenKeyboard)->Iterations(30000);
BENCHMARK(BM_3270KeysIntoALockedKeyboard)->Iterations(30000);
BENCHMARK(BM_5250KeysIntoALockedKeyboard)->Iterations(30000);

}  // namespace

BENCHMARK_MAIN();
