// An HP 700/92 session against a curses program end to end: the real
// terminal core connected to the system's telnetd serving `dialog --msgbox`
// and `dialog --menu` under TERM=hp70092 (tools/hosts/dialog_msgbox.py and
// its link dialog_menu.py). The reference is the
// same program, size and text under TERM=vt220 on a pty of the test's own,
// its output rendered by libvterm (an outside oracle, which reads only that
// VT stream). Characters are compared cell by cell, line-drawing pieces by
// class (any box-drawing character matches any other), since the two
// terminal descriptions draw the same box from different character sets.
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"

#include "platform/files.h"
#include "terminal/key_map_files.h"

#include <gtest/gtest.h>

#if __has_include(<vterm.h>)
#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int ROWS = 24;
constexpr int COLUMNS = 80;
constexpr auto HOST_LIMIT = std::chrono::seconds(20);
constexpr int QUIET_POLL_MS = 300;  // no byte within this long: the program has drawn its screen
constexpr const char* DIALOG_PATH = "/usr/bin/dialog";

struct Program {
    const char* name;
    const char* script;  // under tools/hosts
};
const Program PROGRAMS[] = {{"Msgbox", "dialog_msgbox.py"}, {"Menu", "dialog_menu.py"}};

std::string script_path(const Program& program) {
    return std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/" + program.script;
}

using Grid = std::vector<std::u32string>;

// A cell's class: blanks alike, every box-drawing piece alike, other
// characters as they are.
char32_t cell_class(char32_t c) {
    if (c == 0 || c == U' ') return U' ';
    if (c >= 0x2500 && c <= 0x257F) return U'#';
    return c;
}

// The reference: the host program under TERM=vt220 on a 24 x 80 pty, read
// until it is quiet (bounded), then ended.
std::string reference_stream(const std::string& script, std::string* error) {
    int master = -1;
    winsize size{};
    size.ws_row = ROWS;
    size.ws_col = COLUMNS;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        *error = "forkpty failed";
        return {};
    }
    if (child == 0) {
        setenv("DIALOG_TERM", "vt220", 1);
        execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, out.empty() ? 1000 : QUIET_POLL_MS) <= 0) {
            if (!out.empty()) break;
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    kill(child, SIGTERM);
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

Grid oracle_grid(const std::string& bytes) {
    VTerm* vt = vterm_new(ROWS, COLUMNS);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    Grid grid(ROWS, std::u32string(COLUMNS, U' '));
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            grid[r][c] = cell.chars[0] ? cell.chars[0] : U' ';
        }
    }
    vterm_free(vt);
    return grid;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string picture(const Grid& grid) {
    std::string out;
    for (const std::u32string& row : grid) {
        out += "|";
        for (char32_t c : row) out += utf8(c);
        out += "|\n";
    }
    return out;
}

class HpDialogOracleTest : public loopback_core::LoopbackCoreTest, public ::testing::WithParamInterface<Program> {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access(DIALOG_PATH, X_OK) != 0) GTEST_SKIP() << DIALOG_PATH << " not installed (scripts/setup-deps)";
        start_core(ROWS, COLUMNS);
        // The display tables the program loads at start-up from its folder.
        Install_folder = GetExecutableFolder();
        LoadUnicodeTables();
    }
    void TearDown() override {
        host_.Stop();
        Install_folder.clear();
        LoopbackCoreTest::TearDown();
    }

    // Idle passes until the host has sent something and then stayed quiet,
    // and the core has shown it.
    bool show_when_quiet() {
        if (!pass_until([&] { return !host_.Host_bytes().empty() || host_.Host_closed(); }, HOST_LIMIT, 100))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return true;
    }

    Grid ours() const {
        Grid grid(ROWS, std::u32string(COLUMNS, U' '));
        for (int r = 0; r < ROWS; ++r) {
            for (int c = 0; c < COLUMNS; ++c) grid[r][c] = *screen_->CellCharAt(r, c);
        }
        return grid;
    }

    hosts::TelnetHost host_;
};

TEST_P(HpDialogOracleTest, ScreenMatchesTheVt220ReferenceCellByCell) {
    const std::string script = script_path(GetParam());
    std::string error;
    ASSERT_TRUE(host_.Start(script, &error)) << error;
    ASSERT_TRUE(connect(host_.port(), "dialog", "HP", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(show_when_quiet());
    const Grid actual = ours();

    const std::string reference = reference_stream(script, &error);
    ASSERT_FALSE(reference.empty()) << error;
    const Grid expected = oracle_grid(reference);

    int differing = 0;
    std::ostringstream cells;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            if (cell_class(expected[r][c]) == cell_class(actual[r][c])) continue;
            if (++differing <= 20) {
                cells << "row " << r << " column " << c << ": reference " << utf8(expected[r][c]) << ", ours "
                      << utf8(actual[r][c]) << "\n";
            }
        }
    }
    EXPECT_EQ(0, differing) << cells.str() << "reference:\n" << picture(expected) << "ours:\n" << picture(actual);
    // The box is there at all: its corners are line-drawing pieces on both sides.
    bool box = false;
    for (const std::u32string& row : expected) box = box || row.find(U'\u250C') != std::u32string::npos;
    EXPECT_TRUE(box) << picture(expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, HpDialogOracleTest, ::testing::ValuesIn(PROGRAMS),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace

#else
TEST(HpDialogOracleTest, NeedsLibvterm) { GTEST_SKIP() << "libvterm not installed (scripts/setup-deps)"; }
#endif
