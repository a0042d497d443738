// The Debug Script command from the main menu, as a user reaches it: kelvara
// on an X server of the test's own (Xvfb), connected to a loopback Telnet
// host; a click on "Term" in the menu bar opens it, the keys S and D choose
// the scripting popup and its "Debug Script..." item (xdotool), and the
// script debugger's window comes up. A screenshot of the screen is left in
// the build's screenshots folder.
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::count_of;
using x_server_run::spawn;
using x_server_run::wait_for_count;

class DebugScriptMenuProgramTest : public x_server_run::XServerTest {
protected:
    // Whether a shown window's name starts with `name`, within the short limit.
    // xdotool's --sync waits until one shows; the tool is stopped at the short limit.
    bool wait_for_window(const std::string& name) {
        return xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + name});
    }
};

TEST_F(DebugScriptMenuProgramTest, TheScriptingPopupOpensTheDebuggerWindow) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "READY\\r\\n")));
    const Install install = make_install(dir_, host.port, "DebugMenu");
    const std::string runtime = dir_.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    Child program;
    program.pid = spawn({install.folder + "/kelvara", "/profile", install.profile},
                        {"KELVARA_HOME=" + dir_.file("home"), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_,
                         "XDG_RUNTIME_DIR=" + runtime},
                        dir_.file("kelvara.out"));
    // Connected: the scripting popup is in "Term" from now on.
    ASSERT_TRUE(wait_for_count(install.log, "New emulation type", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    EXPECT_FALSE(xdotool({"search", "--onlyvisible", "--name", "^Debug Script"})) << "open before the command";
    // "Term" is the menu bar's first item, at the window's top left.
    ASSERT_TRUE(xdotool({"getwindowfocus", "mousemove", "--window", "%1", "20", "10", "click", "1"}))
        << ReadFileBytes(dir_.file("tools.out"));
    ASSERT_TRUE(key("s"));
    ASSERT_TRUE(key("d"));
    EXPECT_TRUE(wait_for_window("Debug Script")) << ReadFileBytes(install.log);
    screenshot("debug_script_from_menu.png");
    EXPECT_EQ(count_of(ReadFileBytes(install.log), "could not be started"), 0u) << ReadFileBytes(install.log);
}

}  // namespace
