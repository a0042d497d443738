// 3270 parse throughput: a fixed-seed set of Erase/Write records, each
// filling the 1920-cell screen with SBA, SF, SFE, RA and text, parsed as host
// records through a headless 3270 session. Reports records and bytes per second.
#include "headless_3270.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using Record = std::vector<unsigned char>;

constexpr int RECORDS = 256;
constexpr int CELLS = 1920;

void address(Record& r, int position) {
    static const unsigned char codes[64] = {
        0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
        0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
        0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
        0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
    r.push_back(codes[(position >> 6) & 0x3F]);
    r.push_back(codes[position & 0x3F]);
}

// One screen: fields of 5-40 cells until the buffer is full, each started by
// SBA and SF or SFE, filled with text or a Repeat to Address.
Record screen(std::mt19937& rng) {
    Record r{0xF5, 0xC3};
    int at = 0;
    while (at < CELLS - 2) {
        const int length = std::min(CELLS - 1 - at, 5 + static_cast<int>(rng() % 36));
        r.push_back(0x11);
        address(r, at);
        if (rng() % 2) {
            r.insert(r.end(), {0x1D, static_cast<unsigned char>(rng() % 2 ? 0x60 : 0x40)});
        } else {
            r.insert(r.end(), {0x29, 0x02, 0xC0, 0x60, 0x42, static_cast<unsigned char>(0xF1 + rng() % 7)});
        }
        if (rng() % 4 == 0) {
            r.push_back(0x3C);
            address(r, at + length);
            r.push_back(0x60);
        } else {
            for (int i = 1; i < length; ++i) r.push_back(static_cast<unsigned char>(0xC1 + rng() % 9));
        }
        at += length;
    }
    return r;
}

void Parse3270Screens(benchmark::State& state) {
    std::mt19937 rng(3270);
    std::vector<Record> records;
    std::size_t bytes = 0;
    for (int i = 0; i < RECORDS; ++i) {
        records.push_back(screen(rng));
        bytes += records.back().size();
    }
    Headless3270Session session(false);
    if (!session.ok()) {
        state.SkipWithError("the 3270 session could not be set up");
        return;
    }
    for (auto _ : state) {
        for (const Record& r : records) session.Feed_record(r.data(), r.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Parse3270Screens)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
