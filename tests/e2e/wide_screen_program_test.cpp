// A session wider than the screen, on an X server of the test's own (Xvfb,
// 1280 pixels wide): a VT host switches to 132 columns, and the program's
// main window stays within the screen instead of running past its right
// edge. The font keeps its size, so the view pans over the wider screen and
// keeps the cursor in sight (at the end of the row here, the first columns
// out of view to the left). A picture is left in the build's screenshots
// folder.
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace program_run;

using XServerTest = x_server_run::XServerTest;
using x_server_run::Child;
using x_server_run::spawn;
using x_server_run::wait_for_count;

class WideScreenProgramTest : public XServerTest {
protected:
    std::string output_of(const std::vector<std::string>& command) {
        const std::string out = dir_.file("tool-output.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn(command, {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        return ReadFileBytes(out);
    }
    // The window's outer rectangle (left, top, width, height), frame included.
    bool geometry(const std::string& window, int* left, int* top, int* width, int* height) {
        const std::string text = output_of({"xwininfo", "-id", window});
        const std::size_t x_at = text.find("Absolute upper-left X:");
        const std::size_t y_at = text.find("Absolute upper-left Y:");
        const std::size_t w_at = text.find("Width:");
        const std::size_t h_at = text.find("Height:");
        if (x_at == std::string::npos || y_at == std::string::npos || w_at == std::string::npos ||
            h_at == std::string::npos)
            return false;
        return std::sscanf(text.c_str() + x_at, "Absolute upper-left X: %d", left) == 1 &&
               std::sscanf(text.c_str() + y_at, "Absolute upper-left Y: %d", top) == 1 &&
               std::sscanf(text.c_str() + w_at, "Width: %d", width) == 1 &&
               std::sscanf(text.c_str() + h_at, "Height: %d", height) == 1;
    }
};

TEST_F(WideScreenProgramTest, OneHundredThirtyTwoColumnsFitAScreenOf1280Pixels) {
    Host host;
    // 80 columns first; after a line from the keyboard, DECCOLM on (132
    // columns) and a row that reaches the last column.
    const std::string row = std::string(122, '-') + "END OF 132";
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "READY AT 80", "\\033[?3h" + row)));
    Install install = make_install(dir_, host.port, "Wide");
    Child program;
    start_program(program, install, {"/profile", install.profile});
    ASSERT_TRUE(wait_for_count(install.log, "New emulation type", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    std::vector<std::string> ids;
    for (const std::string& line :
         lines_of(output_of({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid), ".*"})))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
    ASSERT_EQ(ids.size(), 1u);
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(geometry(ids.front(), &left, &top, &width, &height));
    const int width_at_80 = width;

    ASSERT_TRUE(key("Return"));
    // The window takes its new size a moment after the screen's: woken by
    // the server's reports of the window's new size.
    x_server_run::WindowEvents events(display_);
    bool measured = true;
    events.wait_until(
        [&] {
            measured = geometry(ids.front(), &left, &top, &width, &height);
            return !measured || width != width_at_80;
        },
        SHORT_LIMIT);
    ASSERT_TRUE(measured);
    ASSERT_NE(width, width_at_80) << "the window kept its 80-column size";
    // The screen drawn again at its new size before the picture: a redraw
    // logged after the view first placed itself on the 132 columns (the log
    // is written behind, so the redraw may already be in it or still to come).
    const bool redrawn = wait_for_file(install.log, SHORT_LIMIT, program.pid, [](const std::string& log) -> std::optional<bool> {
        const std::size_t layout = log.find("presentation_width = 132");
        if (layout != std::string::npos && log.find("Display_screen()", layout) != std::string::npos) return true;
        return std::nullopt;
    });
    ASSERT_TRUE(redrawn) << ReadFileBytes(install.log);
    screenshot("wide_screen_132_columns.png");
    std::cout << "132 columns: window " << width << "x" << height << " at " << left << "," << top << "\n";
    EXPECT_GE(left, 0);
    EXPECT_LE(left + width, 1280) << "the window runs past the right edge of the screen";
    EXPECT_GE(top, 0);
    EXPECT_LE(top + height, 1024);
    program.stop();
}

}  // namespace
