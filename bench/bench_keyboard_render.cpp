// Rebuilding the rendered keyboards of the default keyboard files, as a
// drag on the keyboard dialog's frame does at every step: each keyboard of
// the file is drawn again into a picture of the new size. Three sizes: the
// scale of a fresh load (20), one and a half times and twice that.
#include "shell/app/keyboard_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <string>

namespace {

const char* const FILES[] = {"EMNONE.KBB", "EMNUM.KBB", "EM5250.KBB", "EM3270.KBB",
                             "EMVT.KBB",   "EMHP.KBB",  "EMWEB.KBB"};

void BM_RebuildDefaultKeyboards(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    int keyboards = 0;
    for (auto _ : state) {
        for (const char* file : FILES) {
            state.PauseTiming();
            delete g_pKeyboardSet;
            g_pKeyboardSet = new CKeyboardSet();
            g_nKeyboardsLoaded = g_pKeyboardSet->Load(std::string(KELVARA_BIN_DIR) + "/" + file, KELVARA_BIN_DIR, nullptr);
            if (g_nKeyboardsLoaded == 0) {
                state.SkipWithError("a default keyboard file did not load");
                return;
            }
            g_pKeyboardSet->SetScale(scale, scale);
            keyboards += g_nKeyboardsLoaded;
            state.ResumeTiming();
            if (!BuildKeyboardBitmaps()) state.SkipWithError("rendering failed");
        }
    }
    state.counters["keyboards"] = benchmark::Counter(keyboards, benchmark::Counter::kAvgIterations);
    state.counters["files"] = static_cast<double>(sizeof FILES / sizeof FILES[0]);
}
BENCHMARK(BM_RebuildDefaultKeyboards)->Arg(20)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    g_hKeyboardMemDC = std::make_unique<KeyboardMemoryContext>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ResetKeyboardWindowState();
    return 0;
}
