// A VT session end to end: the terminal core's session table and idle loop,
// the connection manager with Telnet, the VT/HP layer with the VT parser and
// the screen object, all real, connected to the system's telnetd on
// 127.0.0.1 serving Debian's vttest. The test reads the screen object after
// the core's display update, as the terminal window would paint it, and
// compares it row for row with what vttest is meant to draw.
//
// Fakes stand in only for the screen object's surroundings (window, font,
// canvas). The per-host configuration loader is the real one: with no
// TERMCFG.BIN its defaults leave the VT level at 0 (HP), so the profile's
// terminal type must still decide the level when the session is set up.
// Keys reach the session the way the idle loop hands one over:
// Handle_session_key.
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* VTTEST_PATH = "/usr/bin/vttest";
constexpr int ROWS = 24;
constexpr int COLUMNS = 80;
// Bounds of the waits on the host (each well above what vttest needs on a
// loaded machine, and together far below the test's time-out).
constexpr auto HOST_LIMIT = std::chrono::seconds(10);
constexpr int QUIET_POLL_MS = 100;  // no byte within this long: the host has drawn its screen

// A screen as rows of text plus the cursor (0-based).
struct Picture {
    std::vector<std::string> rows;
    int cursor_row = 0;
    int cursor_column = 0;
};

// An expected row shorter than the screen is blank to the right; a row that
// ends in "..." is compared only up to the dots (text that changes with the
// vttest version or the line speed).
constexpr const char* ANY_REST = "...";

bool is_prefix_row(const std::string& expected) {
    const std::size_t n = std::strlen(ANY_REST);
    return expected.size() >= n && expected.compare(expected.size() - n, n, ANY_REST) == 0;
}

bool row_matches(const std::string& expected, const std::string& actual) {
    if (is_prefix_row(expected)) {
        const std::size_t n = expected.size() - std::strlen(ANY_REST);
        return actual.compare(0, n, expected, 0, n) == 0;
    }
    std::string padded = expected;
    if (padded.size() < actual.size()) padded.resize(actual.size(), ' ');
    return padded == actual;
}

std::vector<int> differing_rows(const Picture& expected, const Picture& actual) {
    std::vector<int> rows;
    for (std::size_t r = 0; r < std::max(expected.rows.size(), actual.rows.size()); ++r) {
        const bool both = r < expected.rows.size() && r < actual.rows.size();
        if (!both || !row_matches(expected.rows[r], actual.rows[r])) rows.push_back(static_cast<int>(r));
    }
    return rows;
}

bool same_cursor(const Picture& a, const Picture& b) {
    return a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column;
}

// Both pictures between bars, then the rows that differ one above the other.
std::string describe(const Picture& expected, const Picture& actual) {
    std::ostringstream out;
    auto picture = [&out](const char* title, const Picture& p) {
        out << title << " (cursor row " << p.cursor_row << ", column " << p.cursor_column << "; 0-based):\n";
        for (std::size_t r = 0; r < p.rows.size(); ++r)
            out << (r < 10 ? " " : "") << r << " |" << p.rows[r] << "|\n";
    };
    picture("expected", expected);
    picture("actual", actual);
    const std::vector<int> rows = differing_rows(expected, actual);
    out << "rows that differ:" << (rows.empty() ? " none" : "") << "\n";
    for (int r : rows) {
        const auto at = static_cast<std::size_t>(r);
        out << (r < 10 ? " " : "") << r << " expected |" << (at < expected.rows.size() ? expected.rows[at] : "")
            << "|\n   actual   |" << (at < actual.rows.size() ? actual.rows[at] : "") << "|\n";
    }
    if (!same_cursor(expected, actual))
        out << "cursor: expected (" << expected.cursor_row << ", " << expected.cursor_column << "), actual ("
            << actual.cursor_row << ", " << actual.cursor_column << ")\n";
    return out.str();
}

std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B) out += "ESC";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += "<" + tcp_test::hex(&c, 1) + ">";
    }
    return out;
}

// The first menu, as vttest lays it out: a heading from row 2, column 9, the
// numbered tests from row 6, column 10, and the prompt with the cursor after it.
const Picture MENU = {
    {
        "",
        "",
        "         VT100 test program, version ...",
        "         Line speed ...",
        "         Choose test type:",
        "",
        "          0. Exit",
        "          1. Test of cursor movements",
        "          2. Test of screen features",
        "          3. Test of character sets",
        "          4. Test of double-sized characters",
        "          5. Test of keyboard",
        "          6. Test of terminal reports",
        "          7. Test of VT52 mode",
        "          8. Test of VT102 features (Insert/Delete Char/Line)",
        "          9. Test of known bugs",
        "          10. Test of reset and self-test",
        "          11. Test non-VT100 (e.g., VT220, XTERM) terminals",
        "          12. Modify test-parameters",
        "",
        "          Enter choice number (0 - 12): ",
        "",
        "",
        "",
    },
    20,
    40,
};

// The cursor-movement test's first screen: a border of '*' on the outermost
// rows and columns and of '+' inside it, a frame of E's left from the
// screen-alignment pattern in the middle, and the text inside the frame with
// one free position around it; the cursor after the text's last character.
const Picture CURSOR_MOVEMENT = {
    {
        "********************************************************************************",
        "*++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+        EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE        +*",
        "*+        E                                                          E        +*",
        "*+        E The screen should be cleared,  and have an unbroken bor- E        +*",
        "*+        E der of *'s and +'s around the edge,   and exactly in the E        +*",
        "*+        E middle  there should be a frame of E's around this  text E        +*",
        "*+        E with  one (1) free position around it.    Push <RETURN>  E        +*",
        "*+        E                                                          E        +*",
        "*+        EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE        +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*+                                                                            +*",
        "*++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++*",
        "********************************************************************************",
    },
    13,
    67,
};

// Text that ends each screen in vttest's output: once the relay has seen it,
// the whole screen is on its way to the client.
constexpr const char* MENU_END = "Enter choice number (0 - 12): ";
constexpr const char* CURSOR_MOVEMENT_END = "Push <RETURN>";

struct Level {
    const char* name;
    const char* terminal_type;  // the profile's, told to the host
    const char* attributes_reply;  // what the VT layer answers to ESC [ 0 c
};

// Names the parameter in test output.
void PrintTo(const Level& level, std::ostream* out) { *out << level.name; }

const Level LEVELS[] = {
    {"Vt100", "VT100", "\x1b[?1;2c"},
    {"Vt220", "VT220", "\x1b[?62;1;2;6;8;9c"},
};

class VtSessionTest : public loopback_core::LoopbackCoreTest, public ::testing::WithParamInterface<Level> {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        if (::access(VTTEST_PATH, X_OK) != 0)
            GTEST_SKIP() << VTTEST_PATH << " not installed (package vttest; scripts/setup-deps installs it)";
        start_core(ROWS, COLUMNS);
    }

    bool connect(std::uint16_t port) {
        return LoopbackCoreTest::connect(port, "vttest", GetParam().terminal_type, HOST_LIMIT);
    }

    // Idle passes until the host has sent `text`, then until nothing more
    // arrives and the core has shown what came.
    bool show_screen_ending_with(hosts::TelnetHost& host, const char* text) {
        const bool sent = pass_until(
            [&] { return host.Host_bytes().find(text) != std::string::npos || host.Host_closed(); }, HOST_LIMIT,
            QUIET_POLL_MS);
        if (!sent) return false;
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return host.Host_bytes().find(text) != std::string::npos;
    }

    Picture shown() const {
        return {ScreenText(*screen_), screen_->GetCursorRow(), screen_->GetCursorColumn()};
    }

    // A key typed on the session, through the core's dispatch by emulation.
    static void type(WORD key) { Core().Handle_session_key(Current_session, key); }

    static std::string host_stream(const hosts::TelnetHost& host) { return visible(host.Host_bytes()); }
};

TEST_P(VtSessionTest, FirstMenuIsShownRowForRow) {
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(VTTEST_PATH, &error)) << error;
    ASSERT_TRUE(connect(host.port())) << Get_telnet_session(0)->status_text;
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_VTHP);

    ASSERT_TRUE(show_screen_ending_with(host, MENU_END)) << "host so far: " << host_stream(host);
    EXPECT_NE(host.Client_bytes().find(GetParam().attributes_reply), std::string::npos)
        << "the VT layer answered the device-attributes request; client sent: " << visible(host.Client_bytes());
    const Picture actual = shown();
    EXPECT_TRUE(differing_rows(MENU, actual).empty() && same_cursor(MENU, actual)) << describe(MENU, actual);
}

TEST_P(VtSessionTest, CursorMovementTestsFirstScreenIsShownRowForRow) {
    hosts::TelnetHost host;
    std::string error;
    ASSERT_TRUE(host.Start(VTTEST_PATH, &error)) << error;
    ASSERT_TRUE(connect(host.port())) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(show_screen_ending_with(host, MENU_END)) << "host so far: " << host_stream(host);

    // Choice 1, ended with Return.
    type('1');
    type(0x0D);
    ASSERT_TRUE(show_screen_ending_with(host, CURSOR_MOVEMENT_END))
        << "client sent: " << visible(host.Client_bytes()) << "\nhost so far: " << host_stream(host);
    const Picture actual = shown();
    EXPECT_TRUE(differing_rows(CURSOR_MOVEMENT, actual).empty() && same_cursor(CURSOR_MOVEMENT, actual))
        << describe(CURSOR_MOVEMENT, actual);
}

INSTANTIATE_TEST_SUITE_P(Levels, VtSessionTest, ::testing::ValuesIn(LEVELS),
                         [](const ::testing::TestParamInfo<Level>& info) { return std::string(info.param.name); });

}  // namespace
