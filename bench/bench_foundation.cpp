// Costs every session pays on its hot paths: a log call that is filtered
// out, formatting a log line, digesting configuration files, and UTF-8
// conversion of host text.
#include "foundation/code_page_utf8.h"
#include "foundation/log.h"
#include "foundation/sha1.h"
#include "platform/format.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_LogLineFilteredOut(benchmark::State& state) {
    ResetLogForTesting();  // level off: every call is rejected by the level test
    for (auto _ : state) benchmark::DoNotOptimize(LogLine(0, LOG_CORE, "Session %d state %lu", 1, 2u));
}
BENCHMARK(BM_LogLineFilteredOut);

void BM_FormatLogText(benchmark::State& state) {
    char buffer[512];
    for (auto _ : state)
        benchmark::DoNotOptimize(Format(buffer, sizeof buffer, "Socket 0x%08X opened on port %d for session %d (%ls)",
                                        0x1234u, 1025, 2, u"host.example"));
}
BENCHMARK(BM_FormatLogText);

void BM_Sha1(benchmark::State& state) {
    std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    BYTE digest[20];
    for (auto _ : state) {
        Sha1Context context;
        Sha1Init(&context);
        Sha1Update(&context, data.data(), data.size());
        Sha1Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(4096)->Arg(1 << 20);

void BM_Utf8ToWide(benchmark::State& state) {
    std::string text;
    while (text.size() < 2000) text += "Grüße aus der Zentrale \xE2\x82\xAC 42 ";
    std::vector<char16_t> out(text.size() + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Utf8ToWide(out.data(), static_cast<int>(out.size()), text.data(), static_cast<int>(text.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
BENCHMARK(BM_Utf8ToWide);

}  // namespace

BENCHMARK_MAIN();
