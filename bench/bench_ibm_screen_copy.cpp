// The 5250 and 3270 screen copies: the recorded sign-on and login screens
// (../shared/testdata) copied whole into the real main window's screen
// object (offscreen), as each redisplay of an IBM session does. Reports the
// time of one copy of the last screen of each conversation.
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "foundation/code_page_session.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "shell/app/kelvara_app.h"
#include "shell/ports/port_bindings.h"
#include "terminal/session_table.h"

#include "headless_3270.h"
#include "headless_5250.h"
#include "program_window_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string testdata() {
    const char* overridden = std::getenv("KELVARA_TESTDATA");
    return overridden && *overridden ? overridden : std::string(KELVARA_SOURCE_DIR) + "/../shared/testdata";
}

// Why a benchmark has nothing to copy: the conversation it reads is absent.
std::string absent(const std::string& path) {
    return "the recorded conversation " + path +
           " is absent: recorded host conversations lie beside the project (../shared/testdata, or the folder "
           "KELVARA_TESTDATA names), not in it";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The window and session 0 as an IBM session of the host code page 37,
// shown in 1252; false (the benchmark skipped) when any step fails.
std::unique_ptr<CKelvaraCE> open_ibm_session(benchmark::State& state, bool is_5250) {
    Bind_program_ports();
    if (!program_bench::Start_emulations_for(state)) return nullptr;
    auto app = program_bench::Open_main_window(state);
    if (!app) return nullptr;
    if (!SessionSetDisplayCodePage(0, 1252) || !SessionSetServerCodePage(0, 37)) {
        state.SkipWithError("code pages not set");
        return nullptr;
    }
    if (TelnetSession* telnet = Get_telnet_session(0)) telnet->term_type = 3;  // IBM-3179-2
    const bool set_up = is_5250 ? Setup_5250_session(0, EMULATION_5250) : Setup_3270_session(0);
    if (!set_up || !Session_table[0]) {
        state.SkipWithError("the session was not set up");
        return nullptr;
    }
    Session_table[0]->host_state = 3;
    Session_table[0]->setup_word = 0;
    app->SetActiveEmulator(0);
    app->Window().ApplyScreenSize(0, true);
    return app;
}

void BM_Copy5250Screen(benchmark::State& state) {
    const std::string flow = testdata() + "/5250/signon.flow";
    const std::vector<Trace5250Step> steps = Read_5250_trace(read_file(flow));
    auto app = open_ibm_session(state, true);
    if (app) {
        int records = 0;
        for (const Trace5250Step& step : steps) {
            if (step.kind != '<') continue;
            Handle_dspt_parcel(0, step.bytes.data(), static_cast<WORD>(step.bytes.size()), true);
            ++records;
        }
        if (records == 0) state.SkipWithError(absent(flow).c_str());
        else
            for (auto _ : state) Copy_5250_screen(0);
    }
    program_bench::Close_main_window(app);
}
BENCHMARK(BM_Copy5250Screen)->Unit(benchmark::kMicrosecond);

void BM_Copy3270Screen(benchmark::State& state) {
    const std::string flow = testdata() + "/3270/login.flow";
    const std::vector<std::vector<unsigned char>> records = Read_3270_trace(read_file(flow));
    auto app = open_ibm_session(state, false);
    if (app) {
        for (const auto& record : records)
            Parse_3270_data_stream(0, record.data(), static_cast<WORD>(record.size()), true, false, true);
        if (records.empty()) state.SkipWithError(absent(flow).c_str());
        else
            for (auto _ : state) Copy_3270_screen(0);
    }
    program_bench::Close_main_window(app);
}
BENCHMARK(BM_Copy3270Screen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return program_bench::Run_benchmarks(argc, argv); }
