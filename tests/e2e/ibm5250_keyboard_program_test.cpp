// A 5250 session of the real program typed on as a user types: kelvara on an
// X server of the test's own (Xvfb), keys pressed through the X server
// (xdotool) into its window, against the scripted TN5250 host playing its
// own Sign On screen. The host compares every record the program sends
// with the one the trace expects (signon_typed.trace: the sign-on record
// with user and password, a command line typed in mixed case with caps lock and the
// arrow keys, an operator error reset with Escape). Screenshots of the
// screens are left in the build's screenshots folder. On the demo host's
// Sign On, whose user field is monocase, a user name typed in lower case
// shows in upper case as it is typed.
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_run;

const std::string TRACE = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/signon_typed.trace";
const std::string HOST = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/tn5250_host.py";
const std::string DEMO_FLOW = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/signon_demo.flow";

using XServerTest = x_server_run::XServerTest;
using x_server_run::Child;
using x_server_run::count_of;
using x_server_run::spawn;
using x_server_run::wait_for_after;
using x_server_run::wait_for_count;

class Ibm5250KeyboardProgramTest : public XServerTest {};

TEST_F(Ibm5250KeyboardProgramTest, SignOnTypedOnTheWindowSendsTheRecordsTheTraceExpects) {
    // The host: the trace, with a bound on its waits so that a wrong key ends it.
    const std::string host_out = dir_.file("host.out");
    Child host;
    host.pid = spawn({"python3", HOST, TRACE, "--limit", "120"}, {}, host_out);
    ASSERT_TRUE(wait_for_count(host_out, "port ", 1)) << ReadFileBytes(host_out);
    int port = 0;
    ASSERT_EQ(std::sscanf(ReadFileBytes(host_out).c_str(), "port %d", &port), 1);

    Install install = make_install(dir_, port, "Midrange");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Midrange\nport_number=" +
                       std::to_string(port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    Child program;
    start_program(program, install, {"/profile", install.profile});
    const std::string record_end = "End of the dspt packet";
    ASSERT_TRUE(wait_for_count(install.log, record_end, 1)) << ReadFileBytes(install.log) << ReadFileBytes(host_out);
    // The keys go to the program's window.
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));

    // Sign On: user, Tab, password, keypad Enter.
    ASSERT_TRUE(type("DEMOUSR"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(type("DEMOPWD"));
    ASSERT_TRUE(key("KP_Enter"));
    ASSERT_TRUE(wait_for_count(install.log, record_end, 2)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // Main Menu: mixed case, caps lock for one word, arrows inside the field.
    ASSERT_TRUE(type("Call "));
    ASSERT_TRUE(key("Caps_Lock"));
    ASSERT_TRUE(type("qcmd"));
    // Every key so far has reached the session (16 on the Sign On, 9 here)
    // before the picture is taken.
    ASSERT_TRUE(wait_for_after(install.log, "5250 key ", 25, "Display_screen()")) << ReadFileBytes(install.log);
    screenshot("ibm5250_keyboard_caps_lock.png");
    ASSERT_TRUE(key("Caps_Lock"));
    ASSERT_TRUE(xdotool({"key", "--delay", "30", "Left", "Left", "Left", "Right"}));
    ASSERT_TRUE(key("KP_Enter"));
    ASSERT_TRUE(wait_for_count(install.log, record_end, 3)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // A letter in a numeric-only field is an operator error, shown with its
    // catalogue text under the wait line (the bare wait line once replaced
    // it); Escape resets it.
    ASSERT_TRUE(type("A"));
    ASSERT_TRUE(wait_for_after(install.log, "User error 0009h", 1, "Display_screen()")) << ReadFileBytes(install.log);
    const std::string log = ReadFileBytes(install.log);
    const std::string after_error = log.substr(log.find("User error 0009h"));
    EXPECT_EQ(count_of(after_error, "Display_zoq_message()"), 1u) << after_error;
    EXPECT_NE(after_error.find(" 1:Operator Error 0009"), std::string::npos) << after_error;
    EXPECT_NE(after_error.find(" 2:Field accepts"), std::string::npos) << after_error;
    EXPECT_NE(after_error.find(" 3:numbers only."), std::string::npos) << after_error;
    screenshot("ibm5250_keyboard_operator_error.png");
    const std::size_t keys_before = count_of(ReadFileBytes(install.log), "5250 key ");
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(wait_for_after(install.log, "5250 key ", keys_before + 1, "Display_screen()"))
        << ReadFileBytes(install.log);
    screenshot("ibm5250_keyboard_operator_error_reset.png");
    ASSERT_TRUE(type("5"));
    ASSERT_TRUE(key("KP_Enter"));
    ASSERT_TRUE(wait_for_count(install.log, record_end, 4)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // The program leaves; the host has compared every record by then.
    program.stop();
    EXPECT_EQ(host.wait(SHORT_LIMIT), 0) << ReadFileBytes(host_out);
    EXPECT_NE(ReadFileBytes(host_out).find(", 0 differences"), std::string::npos) << ReadFileBytes(host_out);
    // What was typed at the password prompt never reached the log.
    EXPECT_EQ(ReadFileBytes(install.log).find("DEMOPWD"), std::string::npos);
}

TEST_F(Ibm5250KeyboardProgramTest, AMonocaseFieldShowsLowerCaseTypingInUpperCase) {
    const std::string host_out = dir_.file("host.out");
    Child host;
    host.pid = spawn({"python3", HOST, DEMO_FLOW, "--wait-client", "--limit", "120"}, {}, host_out);
    ASSERT_TRUE(wait_for_count(host_out, "port ", 1)) << ReadFileBytes(host_out);
    int port = 0;
    ASSERT_EQ(std::sscanf(ReadFileBytes(host_out).c_str(), "port %d", &port), 1);
    Install install = make_install(dir_, port, "Demo");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Demo\nport_number=" +
                       std::to_string(port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    Child program;
    start_program(program, install, {"/profile", install.profile});
    ASSERT_TRUE(wait_for_count(install.log, "End of the dspt packet", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));

    ASSERT_TRUE(type("demousr"));
    // The user field's row (row 7 of the 5250 screen, 6 counted from 0) as
    // the window shows it, once all seven keys have gone in.
    const std::string home = dir_.file("home");
    std::string row;
    const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && program.wait(std::chrono::seconds(0)) == -1) {
        const scripts_run::Result r = scripts_run::run({BIN_DIR + "/extctl", "--folder", home, "--timeout", "20000", "13", "6"},
                                                       {}, dir_.file("extctl.out"), SHORT_LIMIT);
        row = r.output;
        if (row.find("DEMOUSR") != std::string::npos) break;
    }
    EXPECT_NE(row.find("DEMOUSR"), std::string::npos) << row;
    EXPECT_EQ(row.find("demousr"), std::string::npos) << row;
    screenshot("ibm5250_monocase_user.png");
    program.stop();
}

}  // namespace
