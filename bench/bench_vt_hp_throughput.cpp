// HP 700/92 throughput: a 20 MB host stream made with a fixed seed (lines of
// text placed by ESC & a cursor addressing, ESC & d enhancement runs, SO/SI
// character-set switches, CR LF scrolling) fed in host-sized blocks through
// a headless HP session.
#include "headless_vt.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr std::size_t HP_STREAM_BYTES = 20u << 20;

std::string hp_stream() {
    std::mt19937 random(700920u);
    std::string s;
    s.reserve(HP_STREAM_BYTES + 256);
    const char* enhancements = "@ABCDHJ";
    while (s.size() < HP_STREAM_BYTES) {
        s += "\x1b&a" + std::to_string(random() % 24) + "y" + std::to_string(random() % 70) + "C";
        s += "\x1b&d";
        s += enhancements[random() % 7];
        for (int i = 0, n = 8 + static_cast<int>(random() % 40); i < n; ++i) s += static_cast<char>('a' + random() % 26);
        if (random() % 4 == 0) s += "\x0eqqxq\x0f";
        s += "\x1b&d@";
        if (random() % 3 == 0) s += "\r\n";
    }
    return s;
}

void BM_HpMixedStream(benchmark::State& state) {
    static const std::string stream = hp_stream();
    HeadlessVtOptions options;
    options.level = 0;
    HeadlessVtSession session(options);
    if (!session.ok()) {
        state.SkipWithError("the HP session could not be set up");
        return;
    }
    for (auto _ : state) session.Feed(stream.data(), stream.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_HpMixedStream)->Unit(benchmark::kMillisecond)->Iterations(3);

// Text a host writes in format mode on a screen without unprotected fields:
// every character looks for the next field over the whole screen and is then
// dropped, so this is the slowest text an HP session can be sent.
void BM_HpFormatModeTextOutsideFields(benchmark::State& state) {
    static const std::string text(1u << 20, 'x');
    HeadlessVtOptions options;
    options.level = 0;
    options.columns = 132;
    options.rows = 27;
    HeadlessVtSession session(options);
    if (!session.ok()) {
        state.SkipWithError("the HP session could not be set up");
        return;
    }
    session.Feed("\x1bW", 2);
    for (auto _ : state) session.Feed(text.data(), text.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HpFormatModeTextOutsideFields)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
