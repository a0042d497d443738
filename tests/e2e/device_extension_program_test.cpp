// The device module through the real program: kelvara with the stand-in
// device module (kvdev.so) in its folder, on a VT session to a loopback
// host. The host's bell reaches the module's tone entry; the battery the
// module reports drives the low-battery warning; the taskbar mode of the
// configuration hides the taskbar through the module at start and shows it
// again at exit; a web page's reboot and suspend actions are asked of the
// module. What the module was asked is read back with tools/devfeed (the
// module hands out its recorded calls once).
#include "extctl_screen.h"
#include "scripts_run.h"
#include "web_program_run.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace program_run;

const std::string DEVFEED = BIN_DIR + "/devfeed";
using Program = program_run::BackgroundProgram;

TEST(DeviceExtensionProgramTest, TheHostsBellSoundsThroughTheDeviceModule) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "ring\\a\\r\\n")));
    Install install = make_install(dir, host.port, "BELLHOST");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    // The module hands out what it recorded once: the calls are gathered.
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output;
        return calls.find("GenerateToneVolume ") != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_EQ(calls.find("GenerateToneAlt"), std::string::npos) << "the volume entry is preferred\n" << calls;
    EXPECT_TRUE(program.Running());
}

// A battery the module reports low (state 3, 12 %) under a warning level of
// 20 % is warned of; the machine's own supply (no battery here) would not be.
TEST(DeviceExtensionProgramTest, TheModulesLowBatteryIsWarnedOf) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "on battery\\r\\n")));
    Install install = make_install(dir, host.port, "BATTERY");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(9, 62, std::string(1, char(20)))}));
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "KVSTANDIN_VALUES=GetPowerState=3;GetPowerStatePercent=12"}));
    EXPECT_TRUE(wait_for_file_text(install.log, "WARNING: Low Battery", RUN_LIMIT)) << ReadFileBytes(install.log);
    const std::string calls = run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output;
    EXPECT_NE(calls.find("GetPowerStatePercent"), std::string::npos) << calls;
    EXPECT_TRUE(program.Running());
}

// Taskbar mode 2 hides the taskbar through the module when the main window
// is made (after the window registered with the taskbar service), and the
// program shows it again when it ends (the Exit command).
TEST(DeviceExtensionProgramTest, TheTaskbarModeHidesTheTaskbarUntilTheProgramEnds) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "taskbar\\r\\n")));
    Install install = make_install(dir, host.port, "TASKBAR");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    const std::string mode = {2, 0, 0, 0};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 196, mode)}));
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys, "wait-connected\nwait-text taskbar\ncommand 40027\n");
    const int status = run_program(install, dir, {"KELVARA_HOME=" + dir.file("home"), "KELVARA_KEY_SCRIPT=" + keys},
                                   RUN_LIMIT);
    EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    const std::string log = ReadFileBytes(install.log);
    const std::size_t registered = log.find("RegisterWithTaskbarService returned");
    const std::size_t hidden = log.find("ShowTaskbar( TELNET_SHOWTASKBAR_HIDDEN )");
    const std::size_t answered = log.find("ShowTaskbar result 1");  // the module's answer
    const std::size_t shown = log.find("CDeviceExtensionInterface::ShowTaskbar: nShowState 0");
    ASSERT_NE(registered, std::string::npos) << log;
    ASSERT_NE(hidden, std::string::npos) << log;
    ASSERT_NE(answered, std::string::npos) << log;
    ASSERT_NE(shown, std::string::npos) << "not shown again at the end\n" << log;
    EXPECT_LT(registered, hidden);
    EXPECT_LT(hidden, answered);
    EXPECT_LT(answered, shown);
}

// A page of the start host reboots and suspends the device by its META ZUM
// actions: both are asked of the module (reboot mode 1; suspend neither
// hibernating nor forced), which answers that it did them, so the system is
// asked for neither and no "Reboot Error" box follows.
TEST(DeviceExtensionProgramTest, APagesRebootAndSuspendAreAskedOfTheDeviceModule) {
    if (web_program_run::tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    web_program_run::WebHost host;
    ASSERT_TRUE(host.Start(dir));
    Install install = web_program_run::web_install(dir, host.Url("/zum?do=ZUM_COLDBOOT&do=ZUM_SUSPEND"));
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    const std::string home = dir.file("home");
    const std::string script = dir.file("keys.txt");
    const std::string asked = dir.file("asked");
    WriteFileBytes(script, "answer ok\nwait-title Zum Page\nwait-file " + asked + "\ncommand 40027\n");
    std::vector<std::string> env = web_program_run::engine_environment(dir);
    env.push_back("KELVARA_HOME=" + home);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, env));
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output;
        return calls.find("RebootDevice 1") != std::string::npos && calls.find("SuspendDevice 0 0") != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_LT(calls.find("RebootDevice 1"), calls.find("SuspendDevice 0 0")) << "in the page's order\n" << calls;
    WriteFileBytes(asked, "asked");
    EXPECT_EQ(program.Wait(RUN_LIMIT), 0);
    const std::string log = ReadFileBytes(install.log);
    const std::string output = ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_NE(log.find("| ZUM_COLDBOOT\r\n"), std::string::npos) << log;
    EXPECT_EQ(output.find("power: reboot refused"), std::string::npos) << output.substr(0, 4000);
    EXPECT_EQ(output.find("power: suspend refused"), std::string::npos) << output.substr(0, 4000);
    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_EQ(transcript.find("Reboot Error"), std::string::npos) << transcript;
}

// The signal and battery indicators, configured for the notification area,
// go there through the device module's own notification-icon entry: the
// signal at the level of the network module's quality (64: "Good"), the
// battery at the device module's 80 % ("Very Good").
TEST(DeviceExtensionProgramTest, TrayIconsGoThroughTheDeviceModuleAtTheModulesLevels) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "tray\\r\\n")));
    Install install = make_install(dir, host.port, "TRAY");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvnet.so", install.folder + "/kvnet.so");
    // Signal (240) and battery (239) indicators always shown, in the
    // notification area (241).
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 240, std::string(1, char(2))),
                                                      scripts_run::config_command(0, 239, std::string(1, char(2))),
                                                      scripts_run::config_command(0, 241, std::string(1, char(3)))}));
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home,
                               "KVSTANDIN_VALUES=GetPowerState=2;GetPowerStatePercent=80;GetAdapterSignalQuality=64"}));
    const std::string signal = "TaskbarNotifyIcon 0 id 101 icon 244 extra 1 tip Network: Good\n";
    const std::string battery = "TaskbarNotifyIcon 0 id 102 icon 238 extra 1 tip Battery: Very Good\n";
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output;
        return calls.find(signal) != std::string::npos && calls.find(battery) != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_TRUE(program.Running());
}

// A session-monitor console that logs in and leaves takes the signal and
// battery indicators back to none: their tray icons are removed (through
// the device module) when it closes, and the next reading brings them back.
TEST(DeviceExtensionProgramTest, TheIndicatorsStartAfreshWhenTheConsoleCloses) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "tray\\r\\n")));
    Install install = make_install(dir, host.port, "TRAY");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvnet.so", install.folder + "/kvnet.so");
    const int monitor_port = test_support::FreeLoopbackPort();
    ASSERT_GT(monitor_port, 0);
    const std::string password = "e2e indicators monitor password 5b1c";
    const std::string port_bytes = {char(monitor_port & 0xFF), char(monitor_port >> 8)};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 240, std::string(1, char(2))),
                                                      scripts_run::config_command(0, 239, std::string(1, char(2))),
                                                      scripts_run::config_command(0, 241, std::string(1, char(3))),
                                                      scripts_run::config_command(0, 227, password),
                                                      scripts_run::config_command(0, 229, port_bytes)}));
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home,
                               "KVSTANDIN_VALUES=GetPowerState=2;GetPowerStatePercent=80;GetAdapterSignalQuality=64"}));
    auto take_calls = [&] { return run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output; };
    std::string calls;
    ASSERT_TRUE(wait_until(program, [&] {
        calls += take_calls();
        return calls.find("TaskbarNotifyIcon 0 id 101 ") != std::string::npos &&
               calls.find("TaskbarNotifyIcon 0 id 102 ") != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 6000);
    ASSERT_TRUE(wait_for_file_text(install.log, "Session monitor: listening on", RUN_LIMIT, program.pid));
    calls = take_calls();
    EXPECT_EQ(calls.find("TaskbarNotifyIcon 2 "), std::string::npos) << "removed before the console came\n" << calls;
    const scripts_run::Result console =
        scripts_run::run({SM_CONSOLE_PATH, "--port", std::to_string(monitor_port), "login"},
                         {{"KELVARA_MONITOR_PASSWORD", password.c_str()}}, dir.file("console.out"), RUN_LIMIT);
    ASSERT_EQ(console.status, 0) << console.output;
    calls.clear();
    EXPECT_TRUE(wait_until(program, [&] {
        calls += take_calls();
        const std::size_t signal_gone = calls.find("TaskbarNotifyIcon 2 id 101 ");
        const std::size_t battery_gone = calls.find("TaskbarNotifyIcon 2 id 102 ");
        return signal_gone != std::string::npos && battery_gone != std::string::npos &&
               calls.find("TaskbarNotifyIcon 0 id 101 ", signal_gone) != std::string::npos &&
               calls.find("TaskbarNotifyIcon 0 id 102 ", battery_gone) != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_TRUE(program.Running());
}

// The key map the module's keyboard asks for: its layout's ".kmp" file
// when it names one, else the map for its number of keys, before the
// plain KeyMap.asc; the chosen file's own description is the one kept.
TEST(DeviceExtensionProgramTest, TheModulesKeyboardChoosesTheKeyMap) {
    struct Row {
        const char* name;
        const char* values;
        const char* chosen;
    } rows[] = {
        {"a key count with its own map", "GetDeviceKeyCount=12", "KeyMap12.asc"},
        {"a layout named by the module", "GetDeviceKeyCount=12;GetKeyboardLayoutId=5", "Layout5.kmp"},
        {"a key count without a map of its own", "GetDeviceKeyCount=30", "KeyMap.asc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Host host;
        ASSERT_TRUE(start_host(host, dir, write_program(dir, "keys\\r\\n")));
        Install install = make_install(dir, host.port, "KEYMAP");
        link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
        const std::string plain = ReadFileBytes(install.folder + "/KeyMap.asc");
        ASSERT_FALSE(plain.empty());
        WriteFileBytes(install.folder + "/KeyMap12.asc", "// Twelve-key map\r\n" + plain);
        WriteFileBytes(install.folder + "/Layout5.kmp", "// Layout five map\r\n" + plain);
        const std::string keys = dir.file("keys.txt");
        WriteFileBytes(keys, "wait-connected\nwait-text keys\ncommand 40027\n");
        const int status = run_program(
            install, dir,
            {"KELVARA_HOME=" + dir.file("home"), "KELVARA_KEY_SCRIPT=" + keys, std::string("KVSTANDIN_VALUES=") + row.values},
            RUN_LIMIT);
        EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
        const std::string log = ReadFileBytes(install.log);
        EXPECT_NE(log.find("Key map file: " + install.folder + "/" + row.chosen), std::string::npos) << log;
    }
}

}  // namespace
