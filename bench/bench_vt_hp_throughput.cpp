// HP 700/92 throughput: a 20 MB host stream made with a fixed seed (lines of
// text placed by ESC & a cursor addressing, ESC & d enhancement runs, SO/SI
// character-set switches, CR LF scrolling) fed in host-sized blocks through
// a headless HP session. Also a stream of random VT-style escape sequences
// (sequences an HP session does not know, as a host that takes the terminal
// for a VT sends them) through an HP session and, the same bytes, through a
// VT session.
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

// Random VT-style sequences between short runs of text: CSI with
// parameters, private modes, single-character escapes, character-set
// designations, OSC titles ended by BEL, controls.
std::string vt_style_stream() {
    std::mt19937 random(7009201u);
    std::string s;
    s.reserve(HP_STREAM_BYTES + 256);
    const char* csi_finals = "ABCDHJKLMPSTXfmnrhl@`dGc";
    const char* escapes = "78DEMcHZ=>NOg";
    const char* designations = "()*+";
    while (s.size() < HP_STREAM_BYTES) {
        switch (random() % 8) {
        case 0:
        case 1: {
            s += "\x1b[";
            if (random() % 4 == 0) s += '?';
            for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i) {
                if (i) s += ';';
                s += std::to_string(random() % 120);
            }
            s += csi_finals[random() % 24];
            break;
        }
        case 2: s += std::string("\x1b") + escapes[random() % 13]; break;
        case 3: s += std::string("\x1b") + designations[random() % 4] + "0B<A"[random() % 4]; break;
        case 4: s += "\x1b]0;title " + std::to_string(random() % 1000) + "\x07"; break;
        case 5: s += "\r\n\b\t"[random() % 4]; break;
        default:
            for (int i = 0, n = 1 + static_cast<int>(random() % 12); i < n; ++i) s += static_cast<char>(' ' + random() % 95);
            break;
        }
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

void vt_style(benchmark::State& state, int level) {
    static const std::string stream = vt_style_stream();
    HeadlessVtOptions options;
    options.level = level;
    HeadlessVtSession session(options);
    if (!session.ok()) {
        state.SkipWithError("the session could not be set up");
        return;
    }
    for (auto _ : state) session.Feed(stream.data(), stream.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
void BM_HpVtStyleSequences(benchmark::State& state) { vt_style(state, 0); }
// The same bytes through a VT220 session: what the HP figure is measured against.
void BM_VtVtStyleSequences(benchmark::State& state) { vt_style(state, 2); }
BENCHMARK(BM_HpVtStyleSequences)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtVtStyleSequences)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
