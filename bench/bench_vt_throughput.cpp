// VT emulation throughput: three 20 MB host streams made with a fixed seed
// (plain scrolling text; dense colour changes; random cursor addressing with
// one character each) fed in host-sized blocks through a headless VT session.
#include "headless_vt.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr std::size_t STREAM_BYTES = 20u << 20;

std::string scrolling_text() {
    std::mt19937 rng(1);
    std::string s;
    s.reserve(STREAM_BYTES + 128);
    while (s.size() < STREAM_BYTES) {
        const int length = static_cast<int>(rng() % 79);
        for (int i = 0; i < length; ++i) s += static_cast<char>(' ' + rng() % 95);
        s += "\r\n";
    }
    return s;
}

std::string colour_changes() {
    std::mt19937 rng(2);
    std::string s;
    s.reserve(STREAM_BYTES + 128);
    while (s.size() < STREAM_BYTES) {
        s += "\x1b[";
        s += std::to_string(30 + rng() % 8);
        s += ';';
        s += std::to_string(40 + rng() % 8);
        s += rng() % 2 ? ";1m" : "m";
        for (int i = 0; i < 3; ++i) s += static_cast<char>('a' + rng() % 26);
        if (rng() % 20 == 0) s += "\r\n";
    }
    return s;
}

std::string cursor_addressing() {
    std::mt19937 rng(3);
    std::string s;
    s.reserve(STREAM_BYTES + 128);
    while (s.size() < STREAM_BYTES) {
        s += "\x1b[";
        s += std::to_string(1 + rng() % 24);
        s += ';';
        s += std::to_string(1 + rng() % 80);
        s += 'H';
        s += static_cast<char>('A' + rng() % 26);
    }
    return s;
}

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
    static const std::string stream = scrolling_text();
    run(state, stream);
}
void BM_VtColourChanges(benchmark::State& state) {
    static const std::string stream = colour_changes();
    run(state, stream);
}
void BM_VtCursorAddressing(benchmark::State& state) {
    static const std::string stream = cursor_addressing();
    run(state, stream);
}
BENCHMARK(BM_VtScrollingText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtColourChanges)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtCursorAddressing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
