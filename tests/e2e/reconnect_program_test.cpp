// Connecting again from inside the program, as a user does: kelvara on an X
// server of the test's own with keys pressed through the server (xdotool).
// A host that ends the session leaves the "[Enter] to Connect" screen, where
// Enter connects the same profile again; a start without a profile shows
// that screen too, and with several profiles Enter there brings up the
// profile-selection dialog.
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::count_of;
using x_server_run::wait_for_count;

class ReconnectProgramTest : public x_server_run::XServerTest {};

// The host program: one line, then it ends (and with it the session).
std::string short_program(const TempDir& dir) {
    const std::string path = dir.file("short.sh");
    WriteFileBytes(path, "#!/bin/sh\nprintf 'short session\\r\\n'\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST_F(ReconnectProgramTest, EnterOnTheConnectScreenConnectsTheSameProfileAgain) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, short_program(dir_)));
    const Install install = make_install(dir_, host.port, "Short");
    Child program;
    start_program(program, install, {"/profile", install.profile});
    // The first session comes and goes.
    const std::string connected = "New emulation type";
    ASSERT_TRUE(wait_for_count(install.log, connected, 1)) << ReadFileBytes(install.log);
    // The host ends it (TCP event 4, host closed).
    ASSERT_TRUE(wait_for_count(install.log, "Received TCP EVENT: 4", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    screenshot("reconnect_enter_to_connect.png");
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(wait_for_count(install.log, connected, 2)) << ReadFileBytes(install.log);
    EXPECT_EQ(count_of(ReadFileBytes(install.log), "No Host Profile"), 0u);
}

TEST_F(ReconnectProgramTest, AStartWithoutAProfileOffersTheSelectionDialogOnEnter) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, short_program(dir_)));
    const Install install = make_install(dir_, host.port, "First");
    // Two profiles: the selection cannot take the only one by itself.
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   ReadFileBytes(install.folder + "/Config/profiles.dat") +
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Second\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=VT220\n");
    Child program;
    start_program(program, install, {});
    ASSERT_TRUE(wait_for_count(install.log, "Timers started.", 1)) << ReadFileBytes(install.log);
    // Nothing connects by itself; Enter on the connect screen brings up the
    // list of profiles.
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(program.pid), "--name",
                         "Select a Host Profile"}))
        << ReadFileBytes(dir_.file("tools.out")) << ReadFileBytes(install.log);
    screenshot("reconnect_profile_selection.png");
    EXPECT_EQ(count_of(ReadFileBytes(install.log), "New emulation type"), 0u);
}

}  // namespace
