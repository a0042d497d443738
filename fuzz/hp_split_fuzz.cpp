// HP 700/92 host data fed twice, in host-sized blocks and cut into small
// reads: the screen, its field and enhancement picture and the cursor must
// come out the same, wherever the reads cut the sequences. The input is read
// as hp_host_data's: the first byte picks the session (bit 0 132 columns,
// bit 1 27 rows), the second the read size (1 + its low six bits). Replies
// are not compared: the terminal answers a status request at the end of the
// block that asked, so where a read ends decides what the answer reports.
// For the same reason inputs holding a block transfer request (ESC d) are not
// compared at all: the transfer reads the screen from the cursor and moves
// the cursor when its block ends ("ESC d DC1 W" leaves the cursor at column
// 0 when it comes in one block, at column 1 when a read ends after the DC1).
#include "headless_vt.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> rows;
    std::vector<std::string> attributes;
    int row = 0;
    int column = 0;
};

Outcome replay(const HeadlessVtOptions& options, const std::uint8_t* data, std::size_t size, std::size_t read_size) {
    HeadlessVtSession session(options);
    Outcome outcome;
    if (!session.ok()) return outcome;
    for (std::size_t at = 0; at < size; at += read_size) {
        const std::size_t n = size - at < read_size ? size - at : read_size;
        session.Feed(data + at, n);
    }
    outcome.rows = session.Rows();
    outcome.attributes = session.HpAttributeRows();
    outcome.row = session.CursorRow();
    outcome.column = session.CursorColumn();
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
    for (std::size_t i = 2; i + 1 < size; ++i)
        if (data[i] == 0x1B && data[i + 1] == 'd') return 0;
    const Outcome whole = replay(options, data + 2, size - 2, HEADLESS_VT_BLOCK);
    const Outcome cut = replay(options, data + 2, size - 2, read_size);
    if (whole.rows == cut.rows && whole.attributes == cut.attributes && whole.row == cut.row &&
        whole.column == cut.column)
        return 0;
    std::fprintf(stderr, "hp_split: reads of %zu differ from whole blocks: cursor %d,%d against %d,%d\n", read_size,
                 cut.row, cut.column, whole.row, whole.column);
    for (std::size_t r = 0; r < whole.rows.size() && r < cut.rows.size(); ++r) {
        if (whole.rows[r] != cut.rows[r])
            std::fprintf(stderr, "row %zu\n  whole: %s\n  cut:   %s\n", r, whole.rows[r].c_str(), cut.rows[r].c_str());
        if (r < whole.attributes.size() && r < cut.attributes.size() && whole.attributes[r] != cut.attributes[r])
            std::fprintf(stderr, "attributes %zu\n  whole: %s\n  cut:   %s\n", r, whole.attributes[r].c_str(),
                         cut.attributes[r].c_str());
    }
    __builtin_trap();
}
