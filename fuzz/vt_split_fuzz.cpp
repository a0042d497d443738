// VT host data fed twice, in host-sized blocks and cut into small reads: the
// screen, the cursor and the replies must come out the same, wherever the
// reads cut the sequences. The input is read as vt_host_data's: the first
// byte picks the session (bit 0 132 columns, bit 1 VT100 instead of VT220,
// bit 2 XTERM), the second the read size (1 + its low six bits). HP sessions
// have a target of their own (hp_split).
#include "headless_vt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
    // The screen's bytes as the rows show them: compared instead of the
    // converted rows, which only one of the two replays makes.
    std::string screen;
    std::size_t row_count = 0;
    int row = 0;
    int column = 0;
    std::string replies;
};

Outcome replay(const HeadlessVtOptions& options, const std::uint8_t* data, std::size_t size, std::size_t read_size,
               bool read_rows) {
    HeadlessVtSession session(options);
    Outcome outcome;
    if (!session.ok()) return outcome;
    for (std::size_t at = 0; at < size; at += read_size) {
        const std::size_t n = size - at < read_size ? size - at : read_size;
        session.Feed(data + at, n);
    }
    outcome.screen = session.ScreenBytes();
    if (read_rows) outcome.row_count = session.Rows().size();
    outcome.row = session.CursorRow();
    outcome.column = session.CursorColumn();
    outcome.replies = session.Replies();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    HeadlessVtOptions options;
    options.columns = (data[0] & 1) ? 132 : 80;
    options.level = (data[0] & 2) ? 1 : 2;
    options.xterm = (data[0] & 4) != 0;
    const std::size_t read_size = 1 + (data[1] & 0x3F);
    const Outcome whole = replay(options, data + 2, size - 2, HEADLESS_VT_BLOCK, true);
    const Outcome cut = replay(options, data + 2, size - 2, read_size, false);
    if (whole.screen == cut.screen && whole.row == cut.row && whole.column == cut.column && whole.replies == cut.replies)
        return 0;
    std::fprintf(stderr, "vt_split: reads of %zu differ from whole blocks: cursor %d,%d against %d,%d\n", read_size,
                 cut.row, cut.column, whole.row, whole.column);
    const std::size_t width = whole.row_count ? whole.screen.size() / whole.row_count : whole.screen.size();
    for (std::size_t r = 0; r < whole.row_count; ++r) {
        const std::string w = whole.screen.substr(std::min(r * width, whole.screen.size()), width);
        const std::string c = cut.screen.substr(std::min(r * width, cut.screen.size()), width);
        if (w != c) std::fprintf(stderr, "row %zu\n  whole: %s\n  cut:   %s\n", r, w.c_str(), c.c_str());
    }
    __builtin_trap();
}
