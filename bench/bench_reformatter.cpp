// The reformatter's per-screen costs: recognising the screen among 200
// candidate groups on a 27 x 132 host screen after each display update,
// and building the reformatted screen at each paint (Apply then CopyCells).
#include "reformatter/reformatter_runtime.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int HOST_ROWS = 27;
constexpr int HOST_COLUMNS = 132;
constexpr int GROUPS = 200;

struct Host {
    std::vector<char16_t> characters = std::vector<char16_t>(HOST_ROWS * (HOST_COLUMNS + 1), u' ');
    std::vector<char16_t> combining = std::vector<char16_t>(2 * HOST_ROWS * (HOST_COLUMNS + 1), 0);
    std::vector<DWORD> attributes = std::vector<DWORD>(HOST_ROWS * (HOST_COLUMNS + 1), 7);
    Host() {
        for (int r = 0; r < HOST_ROWS; ++r)
            for (int c = 0; c < HOST_COLUMNS; ++c)
                characters[static_cast<std::size_t>(r) * (HOST_COLUMNS + 1) + c] = static_cast<char16_t>(u'A' + (r + c) % 26);
    }
};
Host g_host;
SessionRecord g_record{};

void bind() {
    Reset_ports();
    Reset_reformatter_runtime();
    g_record.emulation_type = EMULATION_VTHP;
    Session_table[0] = &g_record;
    Current_session = 0;
    Screen().Screen_cells = [](ScreenCellView* view) {
        view->characters = g_host.characters.data();
        view->combining = g_host.combining.data();
        view->attributes = g_host.attributes.data();
        view->rows = HOST_ROWS;
        view->columns = HOST_COLUMNS;
        view->stride = HOST_COLUMNS + 1;
        view->cursor_row = 5;
        view->cursor_column = 7;
        return true;
    };
    static CReformattedScreen* shown = nullptr;
    Screen().SetReformatScreen = [](CReformattedScreen* s) { shown = s; };
    Screen().GetReformatScreen = [] { return shown; };
}

// Candidates that each fail on their last test (a title that is not there),
// after a cursor test and a text test that pass, so every group costs its
// whole list; the last group matches.
void add_groups() {
    for (int g = 0; g < GROUPS; ++g) {
        auto group = std::make_unique<CScreenGroup>();
        group->tests = std::make_unique<CVerifyScreenTestList>();
        auto cursor = std::make_unique<CVerifyScreenTestCursor>(group->tests.get());
        cursor->row = 0;
        cursor->column = 0;
        cursor->height = HOST_ROWS;
        cursor->width = HOST_COLUMNS;
        group->tests->Append(std::move(cursor));
        auto text = std::make_unique<CVerifyScreenTestTextMatches>(group->tests.get());
        ScreenCellView view;
        Screen().Screen_cells(&view);
        text->SetFromScreen(view, g % HOST_ROWS, 10, 40);
        if (g != GROUPS - 1) text->characters[39] = u'#';
        group->tests->Append(std::move(text));
        group->modifications = std::make_unique<CScreenModifications>(24, 80);
        group->modifications->AddCopyRegion(0, 0, 0, 0, 24, 80, 2, 0x0102, 0);
        Reformatter_definitions().groups.push_back(std::move(group));
    }
}

void BM_UpdateScreenReformatting200Groups(benchmark::State& state) {
    bind();
    add_groups();
    for (auto _ : state) {
        // Each pass tests the screen anew: the group in effect is let go first.
        Disable_screen_reformatting(0);
        benchmark::DoNotOptimize(Update_screen_reformatting());
    }
    Reset_reformatter_runtime();
    Session_table[0] = nullptr;
}
BENCHMARK(BM_UpdateScreenReformatting200Groups);

void BM_ApplyAndCopyCellsPerPaint(benchmark::State& state) {
    CScreenModifications m(27, 132);
    m.AddCopyRegion(0, 0, 0, 0, 12, 132, 0);
    m.AddCopyRegion(12, 0, 12, 0, 6, 66, 1, 0x0104, 1);  // cell copy, doubled
    auto title = std::make_unique<CReformatActionText>(&m);
    title->SetFixedText("ORDER ENTRY", 0x0702, 2);
    m.Append(std::move(title));
    std::vector<char16_t> characters(27 * 133), combining(2 * 27 * 133);
    std::vector<DWORD> attributes(27 * 133);
    for (auto _ : state) {
        m.Apply(g_host.characters.data(), g_host.combining.data(), g_host.attributes.data(), 13, 5, HOST_ROWS,
                HOST_COLUMNS, 7);
        m.CopyCells(characters.data(), combining.data(), attributes.data(), 27, 132);
        benchmark::DoNotOptimize(characters.data());
    }
}
BENCHMARK(BM_ApplyAndCopyCellsPerPaint);

}  // namespace

BENCHMARK_MAIN();
