// The program's boxes belong to its main window, on an X server of the test's
// own (Xvfb) with keys and clicks through the X server (xdotool): a box's
// WM_TRANSIENT_FOR names the main window, so a window manager keeps it above
// that window. It named an invisible 1x1 stand-in before, and one click on the
// terminal hid "No Host Profile" or "Confirm Disconnect" behind the main
// window, which then looked frozen. After a click on the terminal the box is
// still above the main window in the stacking order. Pictures are left in the
// build's screenshots folder.
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace program_run;

using XServerTest = x_server_run::XServerTest;
using x_server_run::Child;
using x_server_run::spawn;

class BoxOwnerProgramTest : public XServerTest {
protected:
    // A tool's standard output, run against the test's X server.
    std::string output_of(const std::vector<std::string>& command) {
        const std::string out = dir_.file("tool-output.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn(command, {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        return ReadFileBytes(out);
    }
    // The window ids a search printed (xdotool also says how it searches).
    static std::vector<std::string> ids_of(const std::string& text) {
        std::vector<std::string> ids;
        for (const std::string& line : lines_of(text))
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
        return ids;
    }
    // The visible windows named `title`, waited for as the program shows them.
    // xdotool's --sync waits until one shows; the tool is stopped at the short limit.
    std::string wait_for_window(const std::string& title) {
        const std::vector<std::string> found =
            ids_of(output_of({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}));
        return found.empty() ? std::string() : found.front();
    }
    // The window's WM_TRANSIENT_FOR as a decimal id, or "" without one.
    std::string transient_for(const std::string& window) {
        const std::string text = output_of({"xprop", "-id", window, "WM_TRANSIENT_FOR"});
        const std::size_t at = text.find("window id # ");
        if (at == std::string::npos) return "";
        return std::to_string(std::stoul(text.substr(at + 12), nullptr, 16));
    }
    // Top-level windows from the bottom of the stack to its top.
    std::vector<std::string> stacking_order() {
        std::vector<std::string> ids;
        for (const std::string& line : lines_of(output_of({"xwininfo", "-root", "-children"}))) {
            const std::size_t at = line.find("0x");
            if (at == std::string::npos || line.find("child") != std::string::npos) continue;
            ids.push_back(std::to_string(std::stoul(line.substr(at), nullptr, 16)));
        }
        // xwininfo lists the top of the stack first.
        return std::vector<std::string>(ids.rbegin(), ids.rend());
    }
    // A click in the middle of the terminal; the box is still above the
    // main window afterwards. Leaves a picture.
    void click_terminal_and_check_box_on_top(const std::string& main_window, const std::string& box,
                                             const std::string& title, const std::string& picture) {
        const std::string geometry = output_of({"xdotool", "getwindowgeometry", main_window});
        int x = 0, y = 0, width = 0, height = 0;
        const std::size_t at = geometry.find("Position: ");
        const std::size_t size_at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        ASSERT_NE(size_at, std::string::npos) << geometry;
        ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y), 2) << geometry;
        ASSERT_EQ(std::sscanf(geometry.c_str() + size_at, "Geometry: %dx%d", &width, &height), 2) << geometry;
        ASSERT_TRUE(
            xdotool({"mousemove", std::to_string(x + width / 2), std::to_string(y + height * 3 / 4), "click", "1"}));
        // The box still answers (its window is found again) after the click.
        ASSERT_EQ(wait_for_window(title), box);
        const std::vector<std::string> order = stacking_order();
        EXPECT_LT(place_of(order, main_window), place_of(order, box)) << "the box is above the main window";
        EXPECT_LT(place_of(order, box), order.size());
        screenshot(picture);
    }
    // The program's only visible window.
    std::string main_window_of(const Child& program) {
        const std::vector<std::string> ids =
            ids_of(output_of({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid), ".*"}));
        return ids.size() == 1 ? ids.front() : std::string();
    }
    // True once no visible window has that id (woken by the server's reports
    // of windows hidden), false when it is still shown at the short limit.
    bool wait_for_window_gone(const std::string& window) {
        x_server_run::WindowEvents events(display_);
        return events.wait_until(
            [&] {
                for (const std::string& id : ids_of(output_of({"xdotool", "search", "--onlyvisible", "--name", ".*"})))
                    if (id == window) return false;
                return true;
            },
            SHORT_LIMIT);
    }
    // Waits until the program shows more than `count` windows (a menu opened
    // beside the main window).
    bool wait_for_more_windows(const Child& program, std::size_t count) {
        x_server_run::WindowEvents events(display_);
        return events.wait_until(
            [&] {
                return ids_of(output_of({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(program.pid), ".*"}))
                           .size() > count;
            },
            SHORT_LIMIT);
    }
    static std::size_t place_of(const std::vector<std::string>& order, const std::string& window) {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == window) return i;
        return order.size();
    }
};

TEST_F(BoxOwnerProgramTest, NoHostProfileBoxBelongsToTheMainWindowAndStaysAboveItAfterAClickOnTheTerminal) {
    // No profiles at all: Enter on "[Enter] to Connect" offers the editor.
    Install install = make_install(dir_, 1, "None");
    WriteFileBytes(install.folder + "/Config/profiles.dat", "");
    Child program;
    start_program(program, install, {});
    ASSERT_TRUE(wait_for_file_text(install.log, "Display_screen()", SHORT_LIMIT, program.pid)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    const std::string main_window = main_window_of(program);
    ASSERT_FALSE(main_window.empty()) << "the main window alone";

    ASSERT_TRUE(key("Return"));
    const std::string box = wait_for_window("No Host Profile");
    ASSERT_FALSE(box.empty()) << ReadFileBytes(install.log);
    EXPECT_EQ(transient_for(box), main_window) << "the box's owner";

    click_terminal_and_check_box_on_top(main_window, box, "No Host Profile", "box_owner_no_host_profile.png");

    ASSERT_TRUE(key("Escape"));
    program.stop();
}

// Term > Disconnect Session on a connected VT session: the question comes in
// a box of the main window's, and stays above it after a click.
TEST_F(BoxOwnerProgramTest, ConfirmDisconnectBoxBelongsToTheMainWindowAndStaysAboveItAfterAClickOnTheTerminal) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "CONNECTED")));
    Install install = make_install(dir_, host.port, "One");
    Child program;
    start_program(program, install, {"/profile", install.profile});
    ASSERT_TRUE(wait_for_file_text(install.log, "New emulation type", SHORT_LIMIT, program.pid)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    const std::string main_window = main_window_of(program);
    ASSERT_FALSE(main_window.empty());

    // Term (the menu bar's first menu), its first item: Disconnect Session.
    const std::string geometry = output_of({"xdotool", "getwindowgeometry", main_window});
    int x = 0, y = 0;
    const std::size_t at = geometry.find("Position: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y), 2) << geometry;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 20), std::to_string(y + 8), "click", "1"}));
    ASSERT_TRUE(wait_for_more_windows(program, 1)) << "the Term menu did not open";
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    const std::string box = wait_for_window("Confirm Disconnect");
    ASSERT_FALSE(box.empty()) << ReadFileBytes(install.log);
    EXPECT_EQ(transient_for(box), main_window) << "the box's owner";
    click_terminal_and_check_box_on_top(main_window, box, "Confirm Disconnect", "box_owner_confirm_disconnect.png");

    // Yes: the session closes and the screen says so ("Disconnected.").
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", box}));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(x_server_run::wait_for_after(install.log, "Closing Telnet Session 0", 1, "Display_screen()"))
        << ReadFileBytes(install.log);
    screenshot("disconnected_from_the_term_menu.png");
    program.stop();
}

// Alt+T asks "Confirm Disconnect" in a box the program gives no owner: it
// belongs to the main window all the same and is modal to it for the window
// manager, its title bar offers no minimise or maximise, keys typed at the
// main window meanwhile do not reach the host, and Escape answers No (the
// session stays connected).
TEST_F(BoxOwnerProgramTest, ConfirmDisconnectFromTheKeyboardIsModalAndEscapeIsNo) {
    Host host;
    // The host writes the first line it reads into a file.
    const std::string got = dir_.file("line.txt");
    const std::string host_program = dir_.file("line_host.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nprintf 'CONNECTED\\r\\n'\nread line\nprintf '%s' \"$line\" > " + got +
                                     ".part && mv " + got + ".part " + got + "\nexec sleep 300\n");
    ::chmod(host_program.c_str(), 0755);
    ASSERT_TRUE(start_host(host, dir_, host_program));
    Install install = make_install(dir_, host.port, "One");
    Child program;
    start_program(program, install, {"/profile", install.profile});
    ASSERT_TRUE(wait_for_file_text(install.log, "New emulation type", SHORT_LIMIT, program.pid)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    const std::string main_window = main_window_of(program);
    ASSERT_FALSE(main_window.empty());

    ASSERT_TRUE(key("alt+t"));
    const std::string box = wait_for_window("Confirm Disconnect");
    ASSERT_FALSE(box.empty()) << ReadFileBytes(install.log);
    EXPECT_EQ(transient_for(box), main_window) << "the box's owner";
    EXPECT_NE(output_of({"xprop", "-id", box, "_NET_WM_STATE"}).find("_NET_WM_STATE_MODAL"), std::string::npos)
        << output_of({"xprop", "-id", box, "_NET_WM_STATE"});
    // The window manager's hints: decorations without minimise (0x20) and
    // maximise (0x40), the third of the five numbers.
    const std::string hints = output_of({"xprop", "-id", box, "_MOTIF_WM_HINTS"});
    unsigned flags = 0, functions = 0, decorations = 0;
    const std::size_t at = hints.find("= ");
    ASSERT_NE(at, std::string::npos) << hints;
    ASSERT_EQ(std::sscanf(hints.c_str() + at, "= 0x%x, 0x%x, 0x%x", &flags, &functions, &decorations), 3) << hints;
    EXPECT_EQ(decorations & 0x60u, 0u) << hints;
    screenshot("box_confirm_disconnect_from_the_keyboard.png");

    // A line typed at the main window while the box is up is not taken.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", main_window}));
    for (const char* k : {"x", "Return"}) ASSERT_TRUE(key(k));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", box}));
    ASSERT_TRUE(key("Escape"));
    // The box went with No: the session is still connected, and the first
    // line the host gets is the one typed now.
    ASSERT_TRUE(wait_for_window_gone(box)) << "the box is still shown after Escape";
    ASSERT_TRUE(focus(program));
    for (const char* k : {"y", "Return"}) ASSERT_TRUE(key(k));
    ASSERT_TRUE(wait_for_file_text(got, "y", SHORT_LIMIT, program.pid)) << ReadFileBytes(install.log);
    EXPECT_EQ(ReadFileBytes(got), "y");
    EXPECT_EQ(ReadFileBytes(install.log).find("Closing Telnet Session 0"), std::string::npos);
    program.stop();
}

}  // namespace
