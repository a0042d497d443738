// HP 700/92 sessions against curses programs end to end: the real
// terminal core connected to the system's telnetd serving `dialog --msgbox`,
// `dialog --menu` and vim with edits typed through the HP key handler, under
// TERM=hp70092 (tools/hosts/dialog_msgbox.py, its link dialog_menu.py and
// vim_edit.py). The reference is the same program, size and input under
// TERM=vt220 on a pty of the test's own, its output rendered by libvterm (an
// outside oracle, which reads only that VT stream). Characters are compared cell by cell, line-drawing pieces by
// class (any box-drawing character matches any other), since the two
// terminal descriptions draw the same box from different character sets.
#include "emulation/hp/hp_keyboard.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"

#include "platform/files.h"
#include "session/session_values.h"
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
constexpr auto HOST_LIMIT = std::chrono::seconds(120);  // a hang limit: each wait ends on its event
constexpr int QUIET_POLL_MS = 300;  // no byte within this long: the program has drawn its screen
constexpr const char* DIALOG_PATH = "/usr/bin/dialog";
constexpr const char* VIM_PATH = "/usr/bin/vim";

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

// Reads the pty until the program is quiet (bounded): at least one byte, then
// none for QUIET_POLL_MS.
void read_until_quiet(int master, std::string& out) {
    const std::size_t before = out.size();
    const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, out.size() == before ? 1000 : QUIET_POLL_MS) <= 0) {
            if (out.size() != before) return;
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The reference: the host program under TERM=vt220 on a 24 x 80 pty of the
// test's own; each group of keys is typed once the program is quiet.
std::string reference_stream(const std::string& script, const std::vector<std::string>& keys, std::string* error) {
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
        setenv("HOST_TERM", "vt220", 1);
        execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    read_until_quiet(master, out);
    for (const std::string& group : keys) {
        if (write(master, group.data(), group.size()) != static_cast<ssize_t>(group.size())) break;
        read_until_quiet(master, out);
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

class HpCursesOracleTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        for (const char* tool : {DIALOG_PATH, VIM_PATH}) {
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " not installed (scripts/setup-deps)";
        }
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

    // The cells whose classes differ (the first 20), with both pictures; empty
    // when none does.
    static std::string differences(const Grid& expected, const Grid& actual) {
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
        if (differing == 0) return {};
        return cells.str() + "reference:\n" + picture(expected) + "ours:\n" + picture(actual);
    }

    hosts::TelnetHost host_;
};

class HpDialogOracleTest : public HpCursesOracleTest, public ::testing::WithParamInterface<Program> {};

TEST_P(HpDialogOracleTest, ScreenMatchesTheVt220ReferenceCellByCell) {
    const std::string script = script_path(GetParam());
    std::string error;
    ASSERT_TRUE(host_.Start(script, &error)) << error;
    ASSERT_TRUE(connect(host_.port(), "dialog", "HP", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    const std::string reference = reference_stream(script, {}, &error);
    ASSERT_FALSE(reference.empty()) << error;
    const Grid expected = oracle_grid(reference);

    ASSERT_TRUE(show_when_quiet());
    // On a loaded machine the host can pause mid-drawing for longer than the
    // quiet poll: keep taking its output until the screens agree or the
    // host's limit passes.
    const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
    while (!differences(expected, ours()).empty() && std::chrono::steady_clock::now() < deadline) pass(QUIET_POLL_MS);
    const Grid actual = ours();

    EXPECT_EQ("", differences(expected, actual));
    // The box is there at all: its corners are line-drawing pieces on both sides.
    bool box = false;
    for (const std::u32string& row : expected) box = box || row.find(U'\u250C') != std::u32string::npos;
    EXPECT_TRUE(box) << picture(expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, HpDialogOracleTest, ::testing::ValuesIn(PROGRAMS),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// vim's edits typed one group at a time on both sides: delete a character,
// insert at a line's start, open a line, scroll three lines.
TEST_F(HpCursesOracleTest, VimEditsMatchTheVt220ReferenceCellByCell) {
    const std::string script = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/vim_edit.py";
    const std::vector<std::string> keys = {"x", "jjiNEW \x1b", "jjoan opened line\x1b", "\x05\x05\x05"};
    std::string error;
    ASSERT_TRUE(host_.Start(script, &error)) << error;
    ASSERT_TRUE(connect(host_.port(), "vim", "HP", HOST_LIMIT)) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(show_when_quiet());
    for (const std::string& group : keys) {
        const std::size_t before = host_.Host_bytes().size();
        for (char c : group) Handle_hp_key(static_cast<WORD>(static_cast<unsigned char>(c)));
        ASSERT_TRUE(pass_until([&] { return host_.Host_bytes().size() > before; }, HOST_LIMIT, 100));
        ASSERT_TRUE(show_when_quiet());
    }
    const Grid actual = ours();
    const std::string reference = reference_stream(script, keys, &error);
    ASSERT_FALSE(reference.empty()) << error;
    EXPECT_EQ("", differences(oracle_grid(reference), actual));
    // vim draws these edits with line insertion and cursor addressing.
    EXPECT_NE(std::string::npos, host_.Host_bytes().find("\x1bL"));
    // The edits themselves, not only agreement: three lines scrolled away, the inserted text on top.
    EXPECT_EQ(std::u32string(U"line 04"), actual[0].substr(0, 7)) << picture(actual);
    EXPECT_EQ(std::u32string(U"NEW line 05"), actual[1].substr(0, 11)) << picture(actual);
}

}  // namespace

#else
TEST(HpDialogOracleTest, NeedsLibvterm) { GTEST_SKIP() << "libvterm not installed (scripts/setup-deps)"; }
#endif
