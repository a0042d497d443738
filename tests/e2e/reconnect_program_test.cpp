// Connecting again from inside the program, as a user does: kelvara on an X
// server of the test's own with keys pressed through the server (xdotool).
// A host that ends the session leaves the "[Enter] to Connect" screen, where
// Enter connects the same profile again; a start without a profile shows
// that screen too, and with several profiles Enter there brings up the
// profile-selection dialog (a plain list or icons), which takes the keys
// typed at it.
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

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
    // The host ends it. Its end comes as "host closed" (TCP event 4) or, when
    // the host went while our replies to its options were still unread, as a
    // reset, "failed" (event 3); either way the session is closed, and the
    // connect screen shown, before the next key is read.
    ASSERT_TRUE(wait_for_count(install.log, "Closing Telnet Session 0", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    screenshot("reconnect_enter_to_connect.png");
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(wait_for_count(install.log, connected, 2)) << ReadFileBytes(install.log);
    EXPECT_EQ(count_of(ReadFileBytes(install.log), "No Host Profile"), 0u);
}

// A host program that leaves a mark when a session reaches it.
std::string marking_program(const TempDir& dir, const std::string& mark) {
    const std::string path = dir.file("marking.sh");
    WriteFileBytes(path, "#!/bin/sh\n: > '" + mark + "'\nprintf 'marked session\\r\\n'\nexec sleep 300\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Woken by the file's creation in its folder.
bool wait_for_file(const std::string& path) {
    return program_run::wait_for_file(path, SHORT_LIMIT, -1, [&](const std::string&) -> std::optional<bool> {
        if (::access(path.c_str(), F_OK) == 0) return true;
        return std::nullopt;
    });
}

// Two profiles, "First" and "Second", each on a host of its own that marks
// the session's arrival; the program started without a profile.
class ProfileChoiceTest : public ReconnectProgramTest {
protected:
    void start(bool icon_list, const std::string& more_profiles = "") {
        first_mark_ = dir_.file("first.mark");
        second_mark_ = second_dir_.file("second.mark");
        ASSERT_TRUE(start_host(first_, dir_, marking_program(dir_, first_mark_)));
        ASSERT_TRUE(start_host(second_, second_dir_, marking_program(second_dir_, second_mark_)));
        install_ = make_install(dir_, first_.port, "First");
        WriteFileBytes(install_.folder + "/Config/profiles.dat",
                       ReadFileBytes(install_.folder + "/Config/profiles.dat") +
                           "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Second\nport_number=" +
                           std::to_string(second_.port) + "\ntelnet_terminal_type=VT220\n" + more_profiles);
        // Group 9 command 174: the profiles as a list of icons.
        if (icon_list)
            WriteFileBytes(install_.folder + "/Config/TERMCFG.BIN",
                           scripts_run::terminal_config_file({scripts_run::config_command(9, 174, "\x01")}));
        start_program(program_, install_, {});
        ASSERT_TRUE(wait_for_count(install_.log, "Timers started.", 1)) << ReadFileBytes(install_.log);
        // Nothing connects by itself; Enter on the connect screen brings up
        // the profiles to choose from.
        ASSERT_TRUE(focus(program_)) << ReadFileBytes(dir_.file("tools.out"));
        ASSERT_TRUE(key("Return"));
        ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(program_.pid), "--name",
                             "Select a Host Profile"}))
            << ReadFileBytes(dir_.file("tools.out")) << ReadFileBytes(install_.log);
        ASSERT_TRUE(wait_for_focus("Select a Host Profile")) << ReadFileBytes(dir_.file("focus.out"));
        EXPECT_EQ(count_of(ReadFileBytes(install_.log), "New emulation type"), 0u);
    }

    // The keys typed next reach the dialog as they reach any window: the
    // Enter that opened it does not take the focus back to the terminal.
    void expect_second_chosen() {
        EXPECT_TRUE(wait_for_file(second_mark_)) << ReadFileBytes(install_.log);
        EXPECT_TRUE(wait_for_count(install_.log, "New emulation type", 1)) << ReadFileBytes(install_.log);
        EXPECT_NE(::access(first_mark_.c_str(), F_OK), 0);
    }

    TempDir second_dir_;
    Host first_;
    Host second_;
    Install install_;
    Child program_;
    std::string first_mark_;
    std::string second_mark_;
};

TEST_F(ProfileChoiceTest, TheProfileListTakesTypedKeys) {
    start(false);
    screenshot("reconnect_profile_selection.png");
    // The list starts on the first profile: Down to the second, Enter to
    // connect it.
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    expect_second_chosen();
}

TEST_F(ProfileChoiceTest, TheProfileIconsTakeTypedKeys) {
    start(true);
    // The focus stands on the first icon; Right moves to the second.
    ASSERT_TRUE(key("Right"));
    screenshot("reconnect_profile_icons.png");
    ASSERT_TRUE(key("Return"));
    expect_second_chosen();
}

// A profile that cannot be used is in the list, after the others, with why;
// Enter on it says so in a box and connects nothing. (That the list stays for
// another choice after the box is the selection dialog's own test.)
TEST_F(ProfileChoiceTest, AProfileThatCannotBeUsedIsListedAndChoosingItSaysWhy) {
    start(false, "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Broken\nport_number=70000\n"
                 "telnet_terminal_type=VT220\n");
    screenshot("profile_list_with_unusable_profile.png");
    // Up wraps to the last row, the profile that cannot be used.
    ASSERT_TRUE(key("Up"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(xdotool({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(program_.pid), "--name",
                         "^Selection Error$", "windowfocus", "--sync"}))
        << ReadFileBytes(dir_.file("tools.out")) << ReadFileBytes(install_.log);
    ASSERT_TRUE(wait_for_focus("Selection Error")) << ReadFileBytes(dir_.file("focus.out"));
    screenshot("profile_list_unusable_profile_box.png");
    // Nothing was connected.
    EXPECT_EQ(count_of(ReadFileBytes(install_.log), "New emulation type"), 0u);
    EXPECT_NE(::access(first_mark_.c_str(), F_OK), 0);
    EXPECT_NE(::access(second_mark_.c_str(), F_OK), 0);
}

}  // namespace
