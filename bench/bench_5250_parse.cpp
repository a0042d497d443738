// 5250 parse throughput: a fixed-seed set of Write to Display records, each
// a 1920-cell screen of Start of Header, fields (Set Buffer Address, Start of
// Field), Repeat to Address and text, fed whole as TN5250 records through
// the record layer (Handle_dspt_parcel) of a headless 5250 session. Reports
// records and bytes per second.
#include "headless_5250.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Record = std::vector<unsigned char>;

constexpr int RECORDS = 256;
constexpr int COLUMNS = 80;
constexpr int CELLS = 1920;

// One screen: fields of 5-40 cells until the screen is full, each placed by
// Set Buffer Address and started by Start of Field (input or bypass), filled
// with text or a Repeat to Address to its last cell.
Record screen(std::mt19937& rng) {
    Record r{0, 0, 0x12, 0xA0, 0, 0, 4, 0, 0, 0x02};   // header: Put; length filled in below
    r.insert(r.end(), {0x04, 0x40, 0x04, 0x11, 0x00, 0x18});                 // Clear Unit, Write to Display
    r.insert(r.end(), {0x01, 0x07, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00});  // Start of Header
    int at = 0;
    while (at < CELLS - 3) {
        const int length = std::min(CELLS - 2 - at, 5 + static_cast<int>(rng() % 36));
        r.insert(r.end(), {0x11, static_cast<unsigned char>(at / COLUMNS + 1), static_cast<unsigned char>(at % COLUMNS + 1)});
        const unsigned char ffw = rng() % 2 ? 0x40 : 0x60;
        r.insert(r.end(), {0x1D, ffw, 0x00, static_cast<unsigned char>(0x20 + rng() % 8), 0x00,
                           static_cast<unsigned char>(length - 1)});
        const int last = at + length - 1;  // the field's last cell
        if (rng() % 4 == 0) {
            r.insert(r.end(), {0x02, static_cast<unsigned char>(last / COLUMNS + 1),
                               static_cast<unsigned char>(last % COLUMNS + 1), 0x60});
        } else {
            for (int i = 1; i < length; ++i) r.push_back(static_cast<unsigned char>(0xC1 + rng() % 9));
        }
        at += length + 1;  // the closing attribute
    }
    r[0] = static_cast<unsigned char>(r.size() >> 8);
    r[1] = static_cast<unsigned char>(r.size());
    return r;
}

void Parse5250Screens(benchmark::State& state) {
    std::mt19937 rng(5250);
    std::vector<Record> records;
    std::size_t bytes = 0;
    for (int i = 0; i < RECORDS; ++i) {
        records.push_back(screen(rng));
        bytes += records.back().size();
    }
    Headless5250Session session("");
    if (!session.ok()) {
        state.SkipWithError("the 5250 session could not be set up");
        return;
    }
    for (auto _ : state) {
        for (const Record& r : records) session.Feed(r.data(), r.size(), true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Parse5250Screens)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
