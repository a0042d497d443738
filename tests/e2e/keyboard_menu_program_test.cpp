// The keyboard's ways into the program's own screens, through the real
// program on an X server of the test's own with keys pressed through the
// server (xdotool): the menu key opens the menu bar while F10 still reaches
// the host, the session stays drawn behind an open menu, the local commands
// Alt+F and Alt+L of an XTERM session show catalogued texts and leave on
// Escape, Enter on the profile list connects its first profile, and under a
// real window manager (openbox) a message box offers neither minimise nor
// maximise. The session's host is the key-echo host, which records every
// byte it reads. The pictures stay in the build's screenshots folder.
#include "extctl_screen.h"
#include "web_program_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::spawn;

const char* const OPENBOX = "/usr/bin/openbox";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

class KeyboardMenuProgramTest : public x_server_run::XServerTest {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
            GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
        XServerTest::SetUp();
    }

    // The shown screen's rows, joined one a line.
    std::string screen() {
        std::string text;
        bool replied = false;
        for (const std::string& line : lines_of(screen_rows(dir_, dir_.file("home"), 24))) {
            if (line.rfind("reply ", 0) == 0) replied = true;
            else if (replied && line.rfind("text ", 0) == 0) text += line.substr(5) + "\n";
        }
        return text;
    }
    // Waits until the screen holds `text` (or, with `present` false, no
    // longer holds it): each look is paced by the program's answer to it,
    // never by a pause.
    bool wait_for_screen(const std::string& text, bool present = true) {
        return wait_until([] { return true; }, [&] { return (screen().find(text) != std::string::npos) == present; });
    }

    // The program's visible windows whose name matches `pattern`, newest last.
    std::vector<std::string> windows_named(const Child& program, const std::string& pattern) {
        const std::string out = dir_.file("windows.out");
        ::unlink(out.c_str());
        Child tool;
        // "--all": without it a window meeting any one condition is taken.
        tool.pid = spawn({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid), "--name",
                          pattern},
                         {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        return lines_of(ReadFileBytes(out));
    }
    // Waits for a window of the program named `pattern` and gives it the keys.
    std::string focus_window(const Child& program, const std::string& pattern) {
        x_server_run::WindowEvents events(display_);
        std::vector<std::string> found;
        if (!events.wait_until([&] { return !(found = windows_named(program, pattern)).empty(); }, SHORT_LIMIT))
            return "";
        if (!xdotool({"windowfocus", "--sync", found.back()})) return "";
        return found.back();
    }
    // An X property of a window as xprop prints it.
    std::string window_property(const std::string& window, const std::string& name) {
        const std::string out = dir_.file("xprop.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn({"xprop", "-id", window, name}, {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        return ReadFileBytes(out);
    }
    // The place of a window on the screen.
    Rect geometry_of(const std::string& window) {
        const std::string out = dir_.file("geometry.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn({"xdotool", "getwindowgeometry", "--shell", window}, {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        Rect r;
        for (const std::string& line : lines_of(ReadFileBytes(out))) {
            std::sscanf(line.c_str(), "X=%d", &r.x);
            std::sscanf(line.c_str(), "Y=%d", &r.y);
            std::sscanf(line.c_str(), "WIDTH=%d", &r.width);
            std::sscanf(line.c_str(), "HEIGHT=%d", &r.height);
        }
        return r;
    }

    // Waits for a window of the program that is not among `before` (a menu
    // that opened); its place, empty when none came.
    Rect new_window(const Child& program, const std::vector<std::string>& before) {
        x_server_run::WindowEvents events(display_);
        std::string added;
        const bool came = events.wait_until(
            [&] {
                for (const std::string& id : windows_named(program, ".*"))
                    if (std::find(before.begin(), before.end(), id) == before.end()) added = id;
                return !added.empty();
            },
            SHORT_LIMIT);
        return came ? geometry_of(added) : Rect{};
    }
    // Presses the menu key and waits for the menu to open; its place.
    Rect open_menu(const Child& program) {
        const std::vector<std::string> before = windows_named(program, ".*");
        if (!key("Menu")) return {};
        return new_window(program, before);
    }

    // A real window manager on the test's X server, running once it has
    // claimed the screen; false when it could not start.
    bool start_window_manager() {
        window_manager_.pid = spawn({OPENBOX}, {"DISPLAY=" + display_}, dir_.file("openbox.out"));
        x_server_run::WindowEvents events(display_);
        return events.wait_until(
            [&] {
                const std::string out = dir_.file("wm.out");
                ::unlink(out.c_str());
                Child tool;
                tool.pid = spawn({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {"DISPLAY=" + display_}, out);
                tool.wait(SHORT_LIMIT);
                return ReadFileBytes(out).find("window id") != std::string::npos;
            },
            SHORT_LIMIT);
    }

    void write_profiles(const Install& install, const std::string& profiles) {
        WriteFileBytes(install.folder + "/Config/profiles.dat", profiles);
    }
    static std::string xterm_profile(const std::string& name, int port) {
        return "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=" + name +
               "\nport_number=" + std::to_string(port) + "\ntelnet_terminal_type=XTERM\n";
    }

    // The key host recording into `record`, and the program on an XTERM
    // profile to it, its window focused once the host's banner shows.
    ::testing::AssertionResult start_session(const std::string& record, Host& host, Child& program,
                                             const std::string& first = "") {
        const std::string arguments = first.empty() ? record : "--first " + first + " " + record;
        if (!start_key_echo(host, dir_, arguments)) return ::testing::AssertionFailure() << "the key host did not start";
        install_ = make_install(dir_, host.port, "Keys");
        write_profiles(install_, xterm_profile("Keys", host.port));
        start_program(program, install_, {"/profile", "Keys"});
        if (!wait_for_screen("KEY ECHO READY")) return ::testing::AssertionFailure() << screen();
        if (!focus(program)) return ::testing::AssertionFailure() << "the window did not take the focus";
        return ::testing::AssertionSuccess();
    }

    // The host's first bytes: text in the middle of the screen, where an
    // open menu does not reach, as key_echo.py's --first argument.
    static std::string text_behind_the_menu() {
        std::string first;
        for (unsigned char c : std::string("\x1b[12;30HTEXT BEHIND THE MENU\x1b[1;1H")) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            first += hex;
        }
        return first;
    }

    // A picture of the screen once two in a row agree (a page still being
    // drawn changes between them); false when it never settled.
    bool settled_screenshot(const std::string& name) {
        const std::string path = BIN_DIR + "/../screenshots/" + name;
        QImage last;
        for (int i = 0; i < 40; ++i) {
            screenshot(name);
            const QImage now(QString::fromStdString(path));
            if (!now.isNull() && now == last) return true;
            last = now;
        }
        return false;
    }

    // Below the bar, outside the open menu, the two pictures agree, and the
    // session's text below the menu is lit in both alike.
    static void expect_drawn_behind(const std::string& before, const std::string& open, const Rect& menu) {
        const QImage a(QString::fromStdString(before));
        const QImage b(QString::fromStdString(open));
        ASSERT_FALSE(a.isNull());
        ASSERT_EQ(a.size(), b.size());
        long compared = 0, differing = 0;
        for (int y = menu.y; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (menu.contains(x, y)) continue;
                ++compared;
                if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
            }
        }
        long lit_before = 0, lit_open = 0;
        for (int y = menu.y + menu.height; y < std::min(a.height(), menu.y + menu.height + 300); ++y) {
            for (int x = menu.x; x < std::min(a.width(), menu.x + 800); ++x) {
                lit_before += qGray(a.pixel(x, y)) > 100;
                lit_open += qGray(b.pixel(x, y)) > 100;
            }
        }
        EXPECT_GT(lit_before, 100) << "the session's text was not in the first picture";
        EXPECT_EQ(lit_open, lit_before) << "the session's text behind the menu";
        EXPECT_LT(differing * 100, compared) << differing << " of " << compared << " pixels changed behind the menu";
    }

    Install install_;
    Child window_manager_;
};

// Alt+F (free cursor) and Alt+L (session linking) are local commands in an
// XTERM session too: Alt+F shows its catalogued text, never a "*Error"
// placeholder; Alt+L asks for the password and Escape leaves it with the
// session's screen back. Neither key nor the Escape reaches the host; the
// next letter does.
TEST_F(KeyboardMenuProgramTest, AltFAndAltLInAnXtermSessionShowTheirScreensAndEscapeLeaves) {
    const std::string record = dir_.file("keys.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_session(record, host, program));

    ASSERT_TRUE(key("alt+f"));
    ASSERT_TRUE(wait_for_file_text(install_.log, "Free Cursor ON", SHORT_LIMIT)) << ReadFileBytes(install_.log);
    screenshot("xterm_alt_f_free_cursor.png");
    ASSERT_TRUE(key("alt+f"));
    ASSERT_TRUE(wait_for_file_text(install_.log, "Free Cursor OFF", SHORT_LIMIT)) << ReadFileBytes(install_.log);
    EXPECT_EQ(ReadFileBytes(install_.log).find("*Error"), std::string::npos);

    ASSERT_TRUE(key("alt+l"));
    ASSERT_TRUE(wait_for_screen("Enter Password")) << screen();
    EXPECT_NE(screen().find("Link sessions:"), std::string::npos) << screen();
    screenshot("xterm_alt_l_link_password.png");
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(wait_for_screen("Enter Password", false)) << screen();
    ASSERT_TRUE(wait_for_screen("KEY ECHO READY")) << screen();
    screenshot("xterm_alt_l_after_escape.png");

    ASSERT_TRUE(key("z"));
    ASSERT_TRUE(wait_for_file_text(record, "z", SHORT_LIMIT)) << hex_of(ReadFileBytes(record));
    EXPECT_EQ(ReadFileBytes(record), "z") << hex_of(ReadFileBytes(record));
}

// The menu key opens the menu bar's first menu (its first item, chosen with
// Down and Enter, asks to disconnect), and while it is open the session's
// text stays drawn behind it: every pixel outside the open menu is as it
// was before. F10 is left to the host.
TEST_F(KeyboardMenuProgramTest, TheMenuKeyOpensTheMenuOverTheDrawnSessionAndF10ReachesTheHost) {
    const std::string record = dir_.file("keys.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_session(record, host, program, text_behind_the_menu()));
    ASSERT_TRUE(wait_for_screen("TEXT BEHIND THE MENU")) << screen();
    screenshot("menu_key_before.png");
    const Rect menu = open_menu(program);
    ASSERT_GT(menu.width, 0) << "no menu opened";
    screenshot("menu_key_term_menu_open.png");
    expect_drawn_behind(BIN_DIR + "/../screenshots/menu_key_before.png",
                        BIN_DIR + "/../screenshots/menu_key_term_menu_open.png", menu);

    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    ASSERT_FALSE(focus_window(program, "^Confirm Disconnect$").empty()) << "the menu's first item was not chosen";
    ASSERT_TRUE(key("Escape"));  // No
    x_server_run::WindowEvents closing(display_);
    ASSERT_TRUE(closing.wait_until([&] { return windows_named(program, "^Confirm Disconnect$").empty(); }, SHORT_LIMIT));
    ASSERT_TRUE(focus(program));
    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(wait_for_file_text(record, "\x1b[21~", SHORT_LIMIT)) << hex_of(ReadFileBytes(record));
    EXPECT_EQ(ReadFileBytes(record), "\x1b[21~") << hex_of(ReadFileBytes(record));
    // The host's line for the key went over the first row; the session is
    // still connected and drawn.
    EXPECT_TRUE(wait_for_screen("TEXT BEHIND THE MENU")) << screen();
    EXPECT_TRUE(wait_for_screen("[1B 5B 32 31 7E]")) << screen();
}

// Under openbox, the Term menu opened with the mouse leaves the session
// drawn behind it too.
TEST_F(KeyboardMenuProgramTest, TheTermMenuOpenedWithTheMouseUnderOpenboxLeavesTheSessionDrawn) {
    if (::access(OPENBOX, X_OK) != 0) GTEST_SKIP() << "openbox is not installed (package openbox, scripts/setup-deps)";
    ASSERT_TRUE(start_window_manager()) << ReadFileBytes(dir_.file("openbox.out"));
    const std::string record = dir_.file("keys.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_session(record, host, program, text_behind_the_menu()));
    ASSERT_TRUE(wait_for_screen("TEXT BEHIND THE MENU")) << screen();
    screenshot("term_menu_mouse_before.png");
    // The bar's first title, just inside the window's client area.
    const std::vector<std::string> mains = windows_named(program, "Kelvara");
    ASSERT_FALSE(mains.empty());
    const std::vector<std::string> before = windows_named(program, ".*");
    ASSERT_TRUE(xdotool({"mousemove", "--window", mains.front(), "--sync", "20", "8", "click", "1"}));
    const Rect menu = new_window(program, before);
    ASSERT_GT(menu.width, 0) << "no menu opened";
    screenshot("term_menu_mouse_open.png");
    expect_drawn_behind(BIN_DIR + "/../screenshots/term_menu_mouse_before.png",
                        BIN_DIR + "/../screenshots/term_menu_mouse_open.png", menu);
    ASSERT_TRUE(key("Escape"));
}

// From the menu key the arrows reach the View menu's Current Config: the
// host's Local Settings open on their font page (the picture shows the face
// in force in the font box), and Escape closes them.
TEST_F(KeyboardMenuProgramTest, TheMenuKeyAndArrowsReachTheLocalSettings) {
    const std::string record = dir_.file("keys.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_session(record, host, program));
    ASSERT_GT(open_menu(program).width, 0) << "no menu opened";
    for (const char* k : {"Right", "Down", "Down", "Return"}) ASSERT_TRUE(key(k));
    const std::string sheet = focus_window(program, "Local Settings$");
    screenshot("menu_key_local_settings.png");
    ASSERT_FALSE(sheet.empty()) << "the Local Settings did not open";
    ASSERT_TRUE(key("Escape"));
    x_server_run::WindowEvents closing(display_);
    EXPECT_TRUE(closing.wait_until([&] { return windows_named(program, "Local Settings$").empty(); }, SHORT_LIMIT));
}

// A web session's page stays drawn behind the Term menu too (its web popup
// among the items).
TEST_F(KeyboardMenuProgramTest, AWebPageStaysDrawnBehindTheTermMenu) {
    web_program_run::WebHost web;
    ASSERT_TRUE(web.Start(dir_));
    Install install = web_program_run::web_install(dir_, web.Url("/"));
    std::vector<std::string> env = web_program_run::engine_environment(dir_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DISPLAY=" + display_);
    BackgroundProgram started;
    ASSERT_TRUE(program_run::start_program(started, install, dir_, env));
    ASSERT_TRUE(web_program_run::wait_for_text(started, install.log, std::string("Browser settings applied: ")))
        << ReadFileBytes(dir_.file("kelvara.out"));
    // The helpers take the program as a child of the test; it is still
    // ended by its own record.
    Child program;
    program.pid = started.pid;
    const bool focused = focus(program);
    const bool titled = focused && wait_for_focus("Kelvara Start");
    const bool settled = titled && settled_screenshot("web_page_before_term_menu.png");
    const Rect menu = settled ? open_menu(program) : Rect{};
    screenshot("web_page_term_menu_open.png");
    program.pid = -1;
    ASSERT_TRUE(titled) << "the page's window did not take the focus";
    ASSERT_TRUE(settled) << "the page never stopped changing";
    ASSERT_GT(menu.width, 0) << "no menu opened";
    expect_drawn_behind(BIN_DIR + "/../screenshots/web_page_before_term_menu.png",
                        BIN_DIR + "/../screenshots/web_page_term_menu_open.png", menu);
    ASSERT_TRUE(key("Escape"));
}

// Two profiles and none named at start: Enter on the waiting screen opens
// the profile list with the first selected, and Enter at once connects it.
TEST_F(KeyboardMenuProgramTest, EnterOnTheProfileListConnectsTheFirstProfile) {
    const std::string record = dir_.file("keys.bin");
    Host host;
    ASSERT_TRUE(start_key_echo(host, dir_, record));
    install_ = make_install(dir_, host.port, "First");
    // The second profile's port has no listener: it is never connected.
    write_profiles(install_, xterm_profile("First", host.port) + xterm_profile("Second", 1));
    Child program;
    start_program(program, install_, {});
    // The waiting screen ("[Enter] to Connect") is drawn.
    ASSERT_TRUE(wait_for_file_text(install_.log, "Display_screen()", SHORT_LIMIT, program.pid)) << ReadFileBytes(install_.log);
    ASSERT_TRUE(focus(program));
    ASSERT_TRUE(key("Return"));
    const std::string list = focus_window(program, "^Select a Host Profile$");
    screenshot("profile_list_first_selected.png");
    ASSERT_FALSE(list.empty()) << "windows: " << windows_named(program, ".*").size() << "\n" << screen()
                               << ReadFileBytes(install_.log).substr(0, 6000);
    ASSERT_TRUE(key("Return"));
    x_server_run::WindowEvents closing(display_);
    EXPECT_TRUE(closing.wait_until([&] { return windows_named(program, "^Select a Host Profile$").empty(); }, SHORT_LIMIT));
    EXPECT_TRUE(wait_for_screen("KEY ECHO READY")) << screen();
}

// Under openbox a message box (the disconnect question, reached from the
// menu key) offers its close button only: the window manager's list of what
// the user may do with it has neither minimise nor maximise.
TEST_F(KeyboardMenuProgramTest, AMessageBoxUnderOpenboxOffersNoMinimiseOrMaximise) {
    if (::access(OPENBOX, X_OK) != 0) GTEST_SKIP() << "openbox is not installed (package openbox, scripts/setup-deps)";
    ASSERT_TRUE(start_window_manager()) << ReadFileBytes(dir_.file("openbox.out"));
    const std::string record = dir_.file("keys.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_session(record, host, program));
    ASSERT_GT(open_menu(program).width, 0) << "no menu opened";
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    const std::string box = focus_window(program, "^Confirm Disconnect$");
    ASSERT_FALSE(box.empty());
    x_server_run::WindowEvents events(display_);
    std::string actions;
    ASSERT_TRUE(events.wait_until(
        [&] { return (actions = window_property(box, "_NET_WM_ALLOWED_ACTIONS")).find("ACTION_CLOSE") != std::string::npos; },
        SHORT_LIMIT))
        << actions;
    screenshot("message_box_under_openbox.png");
    EXPECT_EQ(actions.find("MINIMIZE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
    ASSERT_TRUE(key("Escape"));
}

}  // namespace
