// The real program (offscreen) on a 5250 session to the scripted host's Sign
// On screen, with the stand-in device and network modules beside it and the
// session monitor configured, watched by the sm_console tool over 127.0.0.1.
// The console is told of the input the session takes: a key typed on the
// window (80), text typed into the field (84, here the console's own text
// under remote control), a scan handed over by tools/sendscan (83); and of
// the indicators' levels, as they stand when it starts watching and when the
// modules report new ones (140 signal, 141 battery; changed with devfeed).
#include "extctl_screen.h"
#include "scripts_run.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

const std::string DEVFEED = BIN_DIR + "/devfeed";
const std::string SENDSCAN = BIN_DIR + "/sendscan";
constexpr char PASSWORD[] = "e2e monitor password for the watch 3b71e0";

// The bodies (hex) of the frames of `type` the console printed, in order.
std::vector<std::string> bodies_of(const std::string& output, int type) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string mark, frame_type, session, length, body;
        words >> mark >> frame_type >> session >> length >> body;
        if (mark == "<" && frame_type == std::to_string(type)) out.push_back(body);
    }
    return out;
}

// Waits until the console tool has made the file `path` (its "touch" step)
// or the program ended.
bool wait_for_touch(const std::string& path, pid_t program) {
    return wait_for_file(path, RUN_LIMIT, program, [&](const std::string&) -> std::optional<bool> {
        if (::access(path.c_str(), F_OK) == 0) return true;
        return std::nullopt;
    });
}

// A console's 84 body: a 32-bit count, then the bytes.
std::string count_text(const std::string& text) {
    const std::string count = {char(text.size()), 0, 0, 0};
    return hex_of(count + text);
}

TEST(ConsoleWatchProgramTest, AWatchingConsoleHearsKeysTextScansAndIndicatorLevels) {
    TempDir dir;
    FlowHost host;
    std::string error;
    ASSERT_TRUE(host.start({"python3", std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/tn5250_host.py",
                            std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/signon_demo.flow",
                            "--flow-records", "1"},
                           dir.file("host.err"), &error))
        << error;
    Install install = make_install(dir, host.port, "Midrange");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Midrange\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, 227, PASSWORD),
                                         config_command(0, 229, std::string{char(port & 0xFF), char(port >> 8)})}));
    for (const char* module : {"kvdev.so", "kvnet.so"})
        link_or_copy(std::string(TEST_EXTENSION_DIR) + "/" + module, install.folder + "/" + module);
    const std::string home = dir.file("home");
    const std::string watched = dir.file("watched");
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys, "wait-connected\nwait-text Sign On\nwait-file " + watched + "\ntext 7\n");
    BackgroundProgram program;
    // A battery at 12 % (level 1) and a radio at 70 % (level 3).
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "KELVARA_KEY_SCRIPT=" + keys,
                               "KVSTANDIN_VALUES=GetPowerState=3;GetPowerStatePercent=12;GetAdapterSignalQuality=70"}));
    ASSERT_TRUE(wait_for_file_text(install.log, "Session monitor: listening on", RUN_LIMIT, program.pid))
        << ReadFileBytes(install.log).substr(0, 6000);
    // Two rounds of the power timer have asked the battery: the levels of the
    // first round are set.
    std::string calls;
    ASSERT_TRUE(wait_until(program, [&] {
        calls += run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output;
        std::size_t n = 0;
        for (std::size_t at = calls.find("GetPowerStatePercent"); at != std::string::npos;
             at = calls.find("GetPowerStatePercent", at + 1))
            ++n;
        return n >= 2;
    })) << calls;

    const std::string typed = dir.file("typed");
    const std::string scanned = dir.file("scanned");
    const std::string scan = "SCAN4711";
    auto console = std::async(std::launch::async, [&] {
        return scripts_run::run(
            {SM_CONSOLE_PATH, "--port", std::to_string(port), "login", "send", "48", "0", "-", "expect", "48",
             "touch", watched, "expect-body", "80", "3700",
             // Text typed into the field under remote control comes back as 84.
             "u32", "20", "0", "1", "send", "84", "0", count_text("hello"), "expect-body", "84", hex_of("hello") + "00",
             "u32", "20", "0", "0", "touch", typed, "expect-body", "83", "32000000" + hex_of(scan), "touch", scanned,
             "expect-body", "141", "04000000", "expect-body", "140", "01000000"},
            {{"KELVARA_MONITOR_PASSWORD", PASSWORD}}, dir.file("console.out"), RUN_LIMIT);
    });
    // The scan once the console has seen the typed text, with the remote
    // control given back.
    ASSERT_TRUE(wait_for_touch(typed, program.pid)) << ReadFileBytes(dir.file("console.out"));
    ASSERT_TRUE(wait_until(program, [&] {
        return run_tool(dir, {SENDSCAN, "--folder", home, "--code", "50", "--background", scan}, "sendscan.out")
                   .status == 0;
    }));
    // New levels once the console has seen the scan: 90 % (4) and 20 % (1).
    ASSERT_TRUE(wait_for_touch(scanned, program.pid)) << ReadFileBytes(dir.file("console.out"));
    EXPECT_EQ(0, run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "set", "GetPowerStatePercent", "90"}, "devfeed.out")
                     .status);
    EXPECT_EQ(0, run_tool(dir, {DEVFEED, "--folder", home, "kvnet", "set", "GetAdapterSignalQuality", "20"},
                          "devfeed.out")
                     .status);
    const scripts_run::Result r = console.get();
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install.log).substr(0, 6000);
    // Watching began with the levels as they stood, not "none".
    const std::vector<std::string> signal = bodies_of(r.output, 140);
    const std::vector<std::string> battery = bodies_of(r.output, 141);
    ASSERT_FALSE(signal.empty()) << r.output;
    ASSERT_FALSE(battery.empty()) << r.output;
    EXPECT_EQ("03000000", signal.front()) << r.output;
    EXPECT_EQ("01000000", battery.front()) << r.output;
    EXPECT_TRUE(program.Running());
}

}  // namespace
