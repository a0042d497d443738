// The page tag scanner over pages of tags that never close ("<meta
// http-equiv=x content=y" with no '>', repeated) and of tags whose content
// value opens a quote that pairs with one in the next tag, the shapes that
// once cost the square of the page: the META walk a frame's page load makes (every
// meta tag, all its attributes) and the session's head insert, which looks
// for the page's own viewport. Each is run at 1k, 4k and 16k tags; the
// fitted complexity should come out as N.
#include "web/browser/html_tags.h"
#include "web/protocol/http_inserts.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string unclosed_metas(std::size_t count) {
    std::string page = "<html><head>";
    for (std::size_t i = 0; i < count; ++i) page += "<meta http-equiv=OnKey" + std::to_string(i % 100) + " content=x ";
    return page + "</head><body>text</body></html>";
}

std::string unclosed_quotes(std::size_t count) {
    std::string page;
    for (std::size_t i = 0; i < count; ++i) page += "<html><head><meta http-equiv=\"ZUM\" content=\"";
    return page + "x\"></head><body>text</body></html>";
}

void meta_walk(benchmark::State& state, const std::string& page) {
    const char* end = page.data() + page.size();
    for (auto _ : state) {
        std::size_t attributes = 0;
        for (const char* meta = FindFirstTag(page.data(), end, "meta", "/head"); meta;) {
            ForEachTagAttribute(meta, end, 1100, [&](const std::string&, const std::string&) {
                ++attributes;
                return true;
            });
            const char* next = FindNextTag(meta, end);
            meta = next ? FindFirstTag(next, end, "meta", "/head") : nullptr;
        }
        benchmark::DoNotOptimize(attributes);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void head_insert(benchmark::State& state, const std::string& page) {
    BrowserSettings settings;
    settings.m_szHeadInsert = "<meta name=viewport content=\"width=device-width\">";
    for (auto _ : state) {
        std::string copy = page;
        benchmark::DoNotOptimize(ApplyHtmlInserts(&copy, "http://127.0.0.1/", settings));
    }
    state.SetComplexityN(state.range(0));
}

std::size_t count_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void BM_MetaWalkOfUnclosedTags(benchmark::State& state) { meta_walk(state, unclosed_metas(count_of(state))); }
void BM_MetaWalkOfUnclosedQuotes(benchmark::State& state) { meta_walk(state, unclosed_quotes(count_of(state))); }
void BM_HeadInsertOverUnclosedTags(benchmark::State& state) { head_insert(state, unclosed_metas(count_of(state))); }
void BM_HeadInsertOverUnclosedQuotes(benchmark::State& state) {
    head_insert(state, unclosed_quotes(count_of(state)));
}
BENCHMARK(BM_MetaWalkOfUnclosedTags)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);
BENCHMARK(BM_MetaWalkOfUnclosedQuotes)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);
BENCHMARK(BM_HeadInsertOverUnclosedTags)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);
BENCHMARK(BM_HeadInsertOverUnclosedQuotes)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
