// The scan entry's least form: data from elsewhere than the scanner reach
// the terminal port's scan queue whole, with their symbology; data outside
// the queue's bounds are refused.
#include "devices/scan_entry.h"

#include "session/terminal_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Queued {
    std::string bytes;
    int symbology;
};
std::vector<Queued> queued;

class ScanEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Terminal();
        queued.clear();
        TerminalPort port = Terminal();
        port.Queue_scan_data = [](const BYTE* data, WORD length, BYTE symbology) {
            queued.push_back({std::string(reinterpret_cast<const char*>(data), length), symbology});
            return true;
        };
        Bind_terminal_port(port);
    }
    void TearDown() override { Bind_terminal_port(saved_); }
    TerminalPort saved_{};
};

TEST_F(ScanEntryTest, QueuesWithinBoundsAndRefusesTheRest) {
    const std::string big(70000, 'x');
    struct Row {
        const char* name;
        const char* text;
        int length;
        int symbology;
        bool queued;
    };
    const Row rows[] = {
        {"pasted text", "abc", 3, 242, true},
        {"longest", big.data(), 65535, 242, true},
        {"too long for the queue", big.data(), 65536, 242, false},
        {"empty", "abc", 0, 242, false},
        {"no text", nullptr, 3, 242, false},
        {"symbology past a byte", "abc", 3, 256, false},
        {"negative symbology", "abc", 3, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        queued.clear();
        ProcessScanData(row.text, row.length, row.symbology);
        ASSERT_EQ(queued.size(), row.queued ? 1u : 0u);
        if (row.queued) {
            EXPECT_EQ(queued[0].bytes, std::string(row.text, static_cast<std::size_t>(row.length)));
            EXPECT_EQ(queued[0].symbology, row.symbology);
        }
    }
}

}  // namespace
