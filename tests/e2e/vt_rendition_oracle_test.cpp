// VT character sets and graphic rendition end to end: the real terminal core
// connected to the system's telnetd serving vttest, its VT100 character-set
// screen and its graphic-rendition screen read from the screen object cell by
// cell (character, bold, underline, reverse, blink) and compared with
// libvterm, an outside oracle, fed the same host bytes (Telnet commands taken
// out). The core shows its cells through VTUni.asc beside the program, as
// the program does after start-up.
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"

#include "platform/files.h"
#include "session/session_values.h"
#include "terminal/display_mapping.h"
#include "terminal/key_map_files.h"

#include <gtest/gtest.h>

#if __has_include(<vterm.h>)
#include <vterm.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* VTTEST_PATH = "/usr/bin/vttest";
constexpr int ROWS = 24;
constexpr int COLUMNS = 80;
constexpr auto HOST_LIMIT = std::chrono::seconds(120);  // a hang limit: each wait ends on its event
constexpr int QUIET_POLL_MS = 150;
constexpr const char* MENU_END = "Enter choice number (0 - 12): ";
constexpr const char* PUSH_RETURN = "Push <RETURN>";

// One cell as both sides describe it.
struct Cell {
    char32_t character = ' ';
    bool bold = false, underline = false, reverse = false, blink = false;
    bool operator==(const Cell&) const = default;
};
using Grid = std::vector<std::vector<Cell>>;

// The host's bytes without Telnet commands, as the VT layer receives them.
std::string without_telnet(const std::string& bytes) {
    constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c != IAC) {
            out += bytes[i];
            continue;
        }
        if (i + 1 >= bytes.size()) break;
        const auto command = static_cast<unsigned char>(bytes[i + 1]);
        if (command == IAC) {
            out += bytes[i + 1];
            ++i;
        } else if (command == SB) {
            std::size_t j = i + 2;
            while (j + 1 < bytes.size() && !(static_cast<unsigned char>(bytes[j]) == IAC &&
                                             static_cast<unsigned char>(bytes[j + 1]) == SE))
                ++j;
            i = j + 1;
        } else if (command >= WILL && command <= DONT) {
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

Grid oracle_grid(const std::string& host_bytes) {
    VTerm* vt = vterm_new(ROWS, COLUMNS);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string bytes = without_telnet(host_bytes);
    vterm_input_write(vt, bytes.data(), bytes.size());
    Grid grid(ROWS, std::vector<Cell>(COLUMNS));
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            Cell& out = grid[r][c];
            out.character = cell.chars[0] ? cell.chars[0] : U' ';
            out.bold = cell.attrs.bold;
            out.underline = cell.attrs.underline != 0;
            out.reverse = cell.attrs.reverse;
            out.blink = cell.attrs.blink;
        }
    }
    vterm_free(vt);
    return grid;
}

// Where we and the oracle knowingly show DEC special graphics differently:
// 0x5F is a blank in the DEC set (the oracle keeps the underscore); the six
// control pictures keep their letters, having no display byte of their own;
// less-or-equal and greater-or-equal are the common forms, not the slanted
// ones. Attributes must still agree.
struct KnownDifference {
    char32_t oracle, ours;
};
constexpr KnownDifference KNOWN_DIFFERENCES[] = {
    {U'_', U' '},         {U'\u2409', U'T'},     {U'\u240C', U'F'}, {U'\u240D', U'R'}, {U'\u240A', U'L'},
    {U'\u2424', U'N'},    {U'\u240B', U'V'},     {U'\u2A7D', U'\u2264'}, {U'\u2A7E', U'\u2265'},
};

bool known_difference(Cell oracle, const Cell& ours) {
    for (const KnownDifference& known : KNOWN_DIFFERENCES) {
        if (oracle.character == known.oracle && ours.character == known.ours) {
            oracle.character = known.ours;
            return oracle == ours;
        }
    }
    return false;
}

std::string cell_text(const Cell& cell) {
    std::ostringstream out;
    out << "U+" << std::hex << static_cast<unsigned>(cell.character) << (cell.bold ? " bold" : "")
        << (cell.underline ? " underline" : "") << (cell.reverse ? " reverse" : "") << (cell.blink ? " blink" : "");
    return out.str();
}

class VtRenditionOracleTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access(VTTEST_PATH, X_OK) != 0) GTEST_SKIP() << VTTEST_PATH << " not installed";
        start_core(ROWS, COLUMNS);
        // The display tables the program loads at start-up from its folder.
        Install_folder = GetExecutableFolder();
        LoadUnicodeTables();
        std::string error;
        ASSERT_TRUE(host_.Start(VTTEST_PATH, &error)) << error;
        ASSERT_TRUE(connect(host_.port(), "vttest", "VT220", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
        ASSERT_TRUE(show_after(0, MENU_END));
    }
    void TearDown() override {
        host_.Stop();
        Install_folder.clear();
        LoopbackCoreTest::TearDown();
    }

    // Idle passes until the host has sent `text` after byte `from`, then
    // until it is quiet and the core has shown what came.
    bool show_after(std::size_t from, const char* text) {
        auto arrived = [&] {
            const std::string bytes = host_.Host_bytes();
            return bytes.size() > from && bytes.find(text, from) != std::string::npos;
        };
        if (!pass_until([&] { return arrived() || host_.Host_closed(); }, HOST_LIMIT, QUIET_POLL_MS)) return false;
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return arrived();
    }

    static void type_text(const std::string& text) {
        for (char c : text) Core().Handle_session_key(Current_session, static_cast<BYTE>(c));
        Core().Handle_session_key(Current_session, 0x0D);
    }

    Grid ours() const {
        Grid grid(ROWS, std::vector<Cell>(COLUMNS));
        for (int r = 0; r < ROWS; ++r) {
            for (int c = 0; c < COLUMNS; ++c) {
                const DWORD flags = *screen_->CellAttrAt(r, c) >> 16;
                Cell& out = grid[r][c];
                out.character = *screen_->CellCharAt(r, c);
                out.bold = flags & DISPLAY_BOLD;
                out.underline = flags & DISPLAY_UNDERLINE;
                out.reverse = flags & DISPLAY_REVERSE;
                out.blink = flags & DISPLAY_BLINK;
            }
        }
        return grid;
    }

    // Every differing cell (the known differences counted apart), the first
    // 40 listed.
    static std::string differences(const Grid& expected, const Grid& actual, int* count, int* known) {
        std::ostringstream out;
        *count = 0;
        *known = 0;
        for (int r = 0; r < ROWS; ++r) {
            for (int c = 0; c < COLUMNS; ++c) {
                if (expected[r][c] == actual[r][c]) continue;
                if (known_difference(expected[r][c], actual[r][c])) {
                    ++*known;
                    continue;
                }
                if (++*count <= 40)
                    out << "row " << r << " column " << c << ": oracle " << cell_text(expected[r][c]) << ", ours "
                        << cell_text(actual[r][c]) << "\n";
            }
        }
        return out.str();
    }

    // The menu item whose text follows its number, from the host's bytes.
    std::string item_number(const char* item_text) const {
        const std::string bytes = host_.Host_bytes();
        const std::size_t at = bytes.rfind(item_text);
        if (at == std::string::npos || at < 3) return "";
        std::size_t start = at - 2;  // before ". "
        while (start > 0 && std::isdigit(static_cast<unsigned char>(bytes[start - 1]))) --start;
        return bytes.substr(start, at - 2 - start);
    }

    // The number of cells that differ only as known.
    int expect_same_as_oracle(const char* screen_name) {
        int count = 0;
        int known = 0;
        const std::string listed = differences(oracle_grid(host_.Host_bytes()), ours(), &count, &known);
        EXPECT_EQ(count, 0) << screen_name << ": cells that differ from the oracle:\n" << listed;
        return known;
    }

    hosts::TelnetHost host_;
};

TEST_F(VtRenditionOracleTest, Vt100CharacterSetScreenMatchesTheOracleCellByCell) {
    std::size_t mark = host_.Host_bytes().size();
    type_text("3");
    ASSERT_TRUE(show_after(mark, "Test VT100 Character Sets"));
    const std::string item = item_number("Test VT100 Character Sets");
    ASSERT_FALSE(item.empty());
    mark = host_.Host_bytes().size();
    type_text(item);
    ASSERT_TRUE(show_after(mark, PUSH_RETURN));
    // The screen shows DEC special graphics: box-drawing characters among them.
    bool box_drawing = false;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) box_drawing |= *screen_->CellCharAt(r, c) == u'\u2500';
    EXPECT_TRUE(box_drawing);
    // The set is shown twice (G0 and G1): underscore, six control pictures
    // and the two comparison signs in each.
    EXPECT_EQ(expect_same_as_oracle("VT100 character sets"), 18);
}

TEST_F(VtRenditionOracleTest, GraphicRenditionScreenMatchesTheOracleCellByCell) {
    std::size_t mark = host_.Host_bytes().size();
    type_text("2");
    // Screen after screen of the screen-features test until the rendition
    // pattern on the dark background has been drawn.
    bool found = false;
    for (int screen = 0; screen < 16 && !found; ++screen) {
        ASSERT_TRUE(show_after(mark, PUSH_RETURN)) << "screen " << screen;
        found = host_.Host_bytes().find("Graphic rendition test pattern", mark) != std::string::npos;
        if (!found) {
            mark = host_.Host_bytes().size();
            type_text("");
        }
    }
    ASSERT_TRUE(found);
    bool bold = false, underline = false, reverse = false, blink = false;
    for (const auto& row : ours())
        for (const Cell& cell : row) {
            bold |= cell.bold;
            underline |= cell.underline;
            reverse |= cell.reverse;
            blink |= cell.blink;
        }
    EXPECT_TRUE(bold && underline && reverse && blink);
    EXPECT_EQ(expect_same_as_oracle("graphic rendition"), 0);
}

}  // namespace

#else
TEST(VtRenditionOracleTest, NeedsLibvterm) { GTEST_SKIP() << "libvterm-dev is not installed (scripts/setup-deps)"; }
#endif
