// Typing ahead while the host holds the keyboard, with the terminal
// configuration set to hold input while the keyboard is inhibited (group 9
// command 162), on the real program: kelvara
// on an X server of the test's own (Xvfb), keys pressed through the X server
// (xdotool), against the scripted TN3270 and TN5250 hosts playing their
// "typeahead" traces. After the first Enter the host holds its answer (the
// one that unlocks the keyboard) until the test lets it go, and meanwhile the
// test types a command and Enter. While the keyboard is held (ten seconds):
// - the program uses next to no processor time (a typed key once kept the
//   idle loop spinning at most of a core until the unlock, and could leave
//   the window frozen for good);
// - nothing is sent to the host, and the window still opens its menu.
// Once the host lets go, the typed keys reach the host in the order typed,
// and the program closes as the window manager asks it to (Alt+F4); asked
// while the keyboard is still held, it closes as well (both hosts). The time
// each close took is printed; the wait's limit only ends a hung run. The
// screens are left in the build's screenshots folder.
#include "held_keyboard.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace held_keyboard;

using XServerTest = x_server_run::XServerTest;
using x_server_run::count_of;

// The processor time the process has used (user and system), in clock ticks.
long cpu_ticks(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long user = -1, system = -1;
    // Field 3 (the state) comes first; 14 and 15 are the user and system times.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) user = std::stol(field);
        if (number == 15) system = std::stol(field);
    }
    return user < 0 || system < 0 ? -1 : user + system;
}

// The EBCDIC (page 37) of capitals, digits and blanks.
std::string ebcdic_hex(const std::string& text) {
    std::string out;
    char two[3];
    for (char c : text) {
        int code = 0x40;
        if (c >= 'A' && c <= 'I') code = 0xC1 + (c - 'A');
        else if (c >= 'J' && c <= 'R') code = 0xD1 + (c - 'J');
        else if (c >= 'S' && c <= 'Z') code = 0xE2 + (c - 'S');
        else if (c >= '0' && c <= '9') code = 0xF0 + (c - '0');
        std::snprintf(two, sizeof two, "%02x", code);
        out += two;
    }
    return out;
}

struct LockCase {
    const char* name;
    const char* host;           // under tools/hosts
    const char* trace;          // under tools/hosts
    const char* terminal_type;  // of the profile
    const char* screen_mark;    // a log line each host screen leaves
    std::vector<std::string> before;  // typed before the host holds: text, or "key:" and a key name
    std::string typed_ahead;          // typed while the host holds
    const char* enter;                // the key that sends it
    bool closed_while_held = false;   // Alt+F4 while the host still holds the keyboard
};

class TypeaheadLockProgramTest : public XServerTest, public ::testing::WithParamInterface<LockCase> {
protected:
    bool press(const std::string& what) {
        return what.rfind("key:", 0) == 0 ? key(what.substr(4)) : type(what);
    }

    // The ids of the program's visible windows (the main window first).
    std::vector<std::string> visible_windows(const Child& program) {
        const std::string out = dir_.file("windows.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid), ".*"},
                         {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        // Only the ids: xdotool says on the same output how it searches.
        std::vector<std::string> ids;
        for (const std::string& line : lines_of(ReadFileBytes(out)))
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
        return ids;
    }

    // Clicks the menu bar's first menu (Term) of the window.
    bool click_first_menu(const std::string& window) {
        const std::string out = dir_.file("geometry.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn({"xdotool", "getwindowgeometry", window}, {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        const std::string geometry = ReadFileBytes(out);
        const std::size_t at = geometry.find("Position: ");
        int x = 0, y = 0;
        if (at == std::string::npos || std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y) != 2) return false;
        return xdotool({"mousemove", std::to_string(x + 20), std::to_string(y + 8), "click", "1"});
    }

    // What a window manager does for Alt+F4: asks the window to close.
    bool close_as_window_manager_does(const std::string& window) {
        Display* display = XOpenDisplay(display_.c_str());
        if (!display) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(window);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
        return sent != 0;
    }
};

TEST_P(TypeaheadLockProgramTest, KeysTypedWhileTheHostHoldsTheKeyboardCostNothingAndGoInOrderAtTheUnlock) {
    const LockCase& c = GetParam();
    const std::string host_out = dir_.file("host.out");
    const std::string release = dir_.file("release");
    const std::string records = dir_.file("records");
    std::vector<std::string> host_arguments{c.host,         c.trace, "--limit",     "120",
                                            "--hold-until", release, "--hold-tick", "1"};
    if (std::string(c.host) == "tn3270_host.py") {
        host_arguments.insert(host_arguments.end(), {"--wait-client", "--record", records});
    }
    Child host;
    const int port = start_held_host(host, host_arguments, host_out);
    ASSERT_NE(port, 0) << ReadFileBytes(host_out);

    const Install install = held_install(dir_, port, c.terminal_type, true);
    Child program;
    start_held_program(program, install, dir_.file("home"), display_, dir_.file("kelvara.out"));
    ASSERT_TRUE(wait_for_count(install.log, c.screen_mark, 1)) << ReadFileBytes(install.log) << ReadFileBytes(host_out);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    const std::vector<std::string> windows = visible_windows(program);
    ASSERT_FALSE(windows.empty());

    // The first Enter: the host answers only when the test lets it.
    for (const std::string& what : c.before) ASSERT_TRUE(press(what)) << what;
    ASSERT_TRUE(wait_for_count(host_out, "held", 1)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // Typed while the keyboard is held: every key reaches the window.
    const std::size_t keys_before = count_of(ReadFileBytes(install.log), "WM_KEYDOWN");
    ASSERT_TRUE(type(c.typed_ahead));
    ASSERT_TRUE(key(c.enter));
    ASSERT_TRUE(wait_for_count(install.log, "WM_KEYDOWN", keys_before + c.typed_ahead.size() + 1))
        << ReadFileBytes(install.log);
    screenshot(std::string("typeahead_held_") + c.name + ".png");

    // The host holds the keyboard with the keys typed ahead for ten more of
    // its "still held" lines (one a second of its own clock), while the program's
    // processor time is counted (a spin once took most of a core from the
    // first key to the unlock). Closing while held needs only a short hold.
    const long ticks_before = cpu_ticks(program.pid);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t host_seconds = c.closed_while_held ? 3 : 10;
    ASSERT_TRUE(wait_for_count(host_out, "still held", count_of(ReadFileBytes(host_out), "still held") + host_seconds))
        << ReadFileBytes(host_out);
    const long ticks_after = cpu_ticks(program.pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(ticks_before, 0);
    const double share = static_cast<double>(ticks_after - ticks_before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                         seconds;
    std::cout << c.name << ": " << ticks_after - ticks_before << " ticks in " << seconds << " s while held\n";
    // A spin takes most of a core; an idle program a few percent, more on a
    // busy machine and over the short hold (the clock counts in 10 ms ticks).
    EXPECT_LT(share, 0.25) << "share of a core while the keyboard is held";
    const std::string log_while_held = ReadFileBytes(install.log);

    // The window answers its menu meanwhile: a click opens Term.
    x_server_run::WindowEvents events(display_);
    ASSERT_TRUE(click_first_menu(windows.front()));
    const bool menu_shown =
        events.wait_until([&] { return visible_windows(program).size() > windows.size(); }, SHORT_LIMIT);
    EXPECT_TRUE(menu_shown) << "the Term menu did not open while the keyboard was held";
    screenshot(std::string("typeahead_menu_") + c.name + ".png");
    ASSERT_TRUE(key("Escape"));
    // Nothing of what was typed left for the host yet.
    if (std::string(c.host) == "tn3270_host.py") {
        EXPECT_EQ(count_of(ReadFileBytes(records), "\n"), 1u);
    }

    if (c.closed_while_held) {
        // Alt+F4 while the keyboard is still held: the program ends promptly.
        const std::string log_before_close = ReadFileBytes(install.log);
        ASSERT_TRUE(close_as_window_manager_does(windows.front()));
        const auto asked = std::chrono::steady_clock::now();
        const int status = program.wait(RUN_LIMIT);
        std::cout << c.name << ": ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
                  << " s after the close, the keyboard still held\n";
        const std::string log = ReadFileBytes(install.log);
        EXPECT_EQ(status, 0) << "the program did not end after the close; the log ends:\n"
                             << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_LT(count_of(log_before_close, "Display_zoq_message()"), 50u) << "the wait line was shown again and again";
        return;
    }

    // The host lets go: the keys go on, in the order typed.
    WriteFileBytes(release, "go\n");
    if (std::string(c.host) == "tn3270_host.py") {
        ASSERT_TRUE(wait_for_count(records, "\n", 2)) << ReadFileBytes(install.log);
        const std::vector<std::string> sent = lines_of(ReadFileBytes(records));
        ASSERT_EQ(sent.size(), 2u);
        // Enter (7d), the cursor, then the field at row 2 column 9 with the text.
        EXPECT_EQ(sent[1].substr(0, 2), "7d");
        EXPECT_EQ(sent[1].substr(6), "11c2e9" + ebcdic_hex(c.typed_ahead)) << sent[1];
    } else {
        // The host compares the record with the one its trace expects.
        ASSERT_TRUE(wait_for_count(host_out, "played ", 1)) << ReadFileBytes(install.log);
        EXPECT_NE(ReadFileBytes(host_out).find(", 0 differences"), std::string::npos) << ReadFileBytes(host_out);
    }
    ASSERT_TRUE(wait_for_count(install.log, c.screen_mark, 3)) << ReadFileBytes(install.log);
    screenshot(std::string("typeahead_after_") + c.name + ".png");

    // Alt+F4 as the window manager passes it on: the program ends promptly.
    ASSERT_TRUE(close_as_window_manager_does(windows.front()));
    const auto asked = std::chrono::steady_clock::now();
    const int status = program.wait(RUN_LIMIT);
    std::cout << c.name << ": ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s after the close\n";
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 0) << "the program did not end after the close; the log ends:\n"
                         << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_LT(count_of(log_while_held, "Display_zoq_message()"), 50u) << "the wait line was shown again and again";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TypeaheadLockProgramTest,
    ::testing::Values(LockCase{"3270", "tn3270_host.py", "traces3270/typeahead.trace", "IBM-3278-2",
                               "Write Command, WCC", {"key:Return"}, "TYPED AHEAD 42", "Return"},
                      LockCase{"5250", "tn5250_host.py", "traces5250/typeahead.trace", "IBM-3179-2",
                               "End of the dspt packet",
                               {"DEMOUSR", "key:Tab", "DEMOPWD", "key:KP_Enter"},
                               "Call QCMD",
                               "KP_Enter"},
                      LockCase{"3270ClosedWhileHeld", "tn3270_host.py", "traces3270/typeahead.trace", "IBM-3278-2",
                               "Write Command, WCC", {"key:Return"}, "TYPED AHEAD 42", "Return", true},
                      LockCase{"5250ClosedWhileHeld", "tn5250_host.py", "traces5250/typeahead.trace", "IBM-3179-2",
                               "End of the dspt packet",
                               {"DEMOUSR", "key:Tab", "DEMOPWD", "key:KP_Enter"},
                               "Call QCMD",
                               "KP_Enter",
                               true}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string("Ibm") + info.param.name; });

}  // namespace
