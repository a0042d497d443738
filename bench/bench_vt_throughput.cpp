// VT emulation throughput: 20 MB host streams made with a fixed seed (plain
// scrolling text, on the whole screen and inside a region; dense colour
// changes; random cursor addressing with one character each; a 256-colour
// and a direct-colour pair before every character) fed in host-sized blocks
// through a headless VT session.
#include "headless_vt.h"
#include "vt_streams.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void run(benchmark::State& state, const std::string& stream) {
    HeadlessVtOptions options;
    HeadlessVtSession session(options);
    if (!session.ok()) {
        state.SkipWithError("the VT session could not be set up");
        return;
    }
    for (auto _ : state) session.Feed(stream.data(), stream.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void BM_VtScrollingText(benchmark::State& state) {
    static const std::string stream = vt_streams::scrolling_text();
    run(state, stream);
}
void BM_VtScrollingRegion(benchmark::State& state) {
    static const std::string stream = vt_streams::scrolling_region();
    run(state, stream);
}
void BM_VtColourChanges(benchmark::State& state) {
    static const std::string stream = vt_streams::colour_changes();
    run(state, stream);
}
void BM_VtCursorAddressing(benchmark::State& state) {
    static const std::string stream = vt_streams::cursor_addressing();
    run(state, stream);
}
void BM_VtIndexedColours(benchmark::State& state) {
    static const std::string stream = vt_streams::indexed_colours();
    run(state, stream);
}
void BM_VtDirectColours(benchmark::State& state) {
    static const std::string stream = vt_streams::direct_colours();
    run(state, stream);
}
BENCHMARK(BM_VtScrollingText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtScrollingRegion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtColourChanges)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtCursorAddressing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtIndexedColours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtDirectColours)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
