// HP 700/92 host data fed twice, in host-sized blocks and cut into small
// reads: the screen, its field and enhancement picture, the cursor and the
// replies (status, cursor sense, transmissions) must come out the same,
// wherever the reads cut the sequences. The input is read as
// hp_host_data's: the first byte picks the session (bit 0 132 columns, bit 1
// 27 rows), the second the read size (1 + its low six bits).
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
    std::vector<std::string> attributes;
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
    outcome.attributes = session.HpAttributeRows();
    outcome.row = session.CursorRow();
    outcome.column = session.CursorColumn();
    outcome.replies = session.Replies();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    HeadlessVtOptions options;
    options.level = 0;
    options.columns = (data[0] & 1) ? 132 : 80;
    options.rows = (data[0] & 2) ? 27 : 24;
    const std::size_t read_size = 1 + (data[1] & 0x3F);
    const Outcome whole = replay(options, data + 2, size - 2, HEADLESS_VT_BLOCK, true);
    const Outcome cut = replay(options, data + 2, size - 2, read_size, false);
    if (whole.screen == cut.screen && whole.attributes == cut.attributes && whole.row == cut.row &&
        whole.column == cut.column && whole.replies == cut.replies)
        return 0;
    std::fprintf(stderr, "hp_split: reads of %zu differ from whole blocks: cursor %d,%d against %d,%d\n", read_size,
                 cut.row, cut.column, whole.row, whole.column);
    if (whole.replies != cut.replies)
        std::fprintf(stderr, "replies differ: %zu bytes against %zu\n", cut.replies.size(), whole.replies.size());
    const std::size_t width = whole.row_count ? whole.screen.size() / whole.row_count : whole.screen.size();
    for (std::size_t r = 0; r < whole.row_count; ++r) {
        const std::string w = whole.screen.substr(std::min(r * width, whole.screen.size()), width);
        const std::string c = cut.screen.substr(std::min(r * width, cut.screen.size()), width);
        if (w != c) std::fprintf(stderr, "row %zu\n  whole: %s\n  cut:   %s\n", r, w.c_str(), c.c_str());
        if (r < whole.attributes.size() && r < cut.attributes.size() && whole.attributes[r] != cut.attributes[r])
            std::fprintf(stderr, "attributes %zu\n  whole: %s\n  cut:   %s\n", r, whole.attributes[r].c_str(),
                         cut.attributes[r].c_str());
    }
    __builtin_trap();
}
