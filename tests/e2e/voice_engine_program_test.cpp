// The real program with the stand-in voice engine (tools/voice_engine) in a
// private engine folder named by the registry, a voice project configured
// (9/70 "orders"), on a VT session to the key-echo host: the engine gets the
// extracted project, the session opened and activated and each new screen;
// a semantic request types "hello" to the host; with scans wanted a scan
// from tools/sendscan goes to the engine and comes back into the session on
// the engine's 0x1006; the external-control commands 11 and 10 select a
// project and read it back.
#include "tool_runs.h"

#include "devices/voice_sdk_files.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using Program = program_run::BackgroundProgram;

const std::string EXTCTL = BIN_DIR + "/extctl";
const std::string SENDSCAN = BIN_DIR + "/sendscan";
using tool_runs::run_tool;
using tool_runs::screen_rows;

bool wait_until(Program& program, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && program.Running())
        if (check()) return true;
    return false;
}

// The bytes the key-echo host reported, in order, as hex pairs joined by blanks.
std::string echoed(const std::string& rows) {
    std::string out;
    static const std::regex line("[0-9]{3} \\[([0-9A-F ]+)\\]");
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), line); it != std::sregex_iterator(); ++it) {
        if (!out.empty()) out += ' ';
        out += (*it)[1].str();
    }
    return out;
}

using tool_runs::count_of;

// The engine's folder, private to the user, with its project files, named
// by the registry of the program's home (returned).
std::string make_engine_folder(const TempDir& dir) {
    const std::string engine = dir.file("engine");
    for (const char* folder : {"", "/MeroSPEECH_Runtime", "/MeroSPEECH_SDK", "/MeroSPEECH_SDK/TAP"})
        ::mkdir((engine + folder).c_str(), 0700);
    for (const char* module :
         {"/MVDesktopTEInterface.so", "/MeroSPEECH_Runtime/MeroSPEECHW2K.so", "/MeroSPEECH_SDK/TAP/TEVAP.so"}) {
        WriteFileBytes(engine + module, ReadFileBytes(std::string(KELVARA_VOICE_ENGINE_DIR) + module));
        ::chmod((engine + module).c_str(), 0600);
    }
    WriteFileBytes(engine + "/sdkfiles.bin",
                   Write_sdk_files({{"orders.xml", "<Project Name=\"x\"><Screen Name=\"echo\"/></Project>"},
                                    {"orders.vbin", "grammar"},
                                    {"returns.xml", "<Project Name=\"y\"/>"},
                                    {"returns.vbin", "grammar 2"}},
                                   8));
    const std::string home = dir.file("home");
    ::mkdir(home.c_str(), 0700);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    ResetRegistryCache();
    RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Merovan Voice", u"Path", Utf8ToUtf16(engine));
    return home;
}

Install key_echo_install(const TempDir& dir, Host& host) {
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    EXPECT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "KEYECHO");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(9, 70, "orders")}));
    return install;
}

TEST(VoiceEngineProgramTest, TheEngineFollowsTheSessionTypesScansAndSwitchesProjects) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    const Install install = key_echo_install(dir, host);
    const std::string home = make_engine_folder(dir);
    const std::string runtime = dir.file("runtime");
    const std::string sdk = runtime + "/kelvara/Parlwise_SDK/";

    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime}));
    const auto engine_calls = [&](const char* module) { return tool_runs::devfeed(dir, home, module, {"calls"}).output; };
    const auto to_engine = [&](const std::vector<std::string>& request) {
        return tool_runs::devfeed(dir, home, "mvinterface", request).output;
    };
    std::string calls;
    ASSERT_TRUE(wait_until(program, [&] {
        calls += engine_calls("mvinterface");
        return calls.find("MVTEFindField") != std::string::npos &&
               screen_rows(dir, home).find("KEY ECHO READY") != std::string::npos;
    })) << calls << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_NE(calls.find("MVTEInit " + sdk + "orders.xml\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("MVTESession 1 2\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("MVTESession 1 0\n"), std::string::npos) << calls;
    EXPECT_NE(ReadFileBytes(sdk + "orders.xml").find("GrammarPath=\"" + sdk + "orders.vbin\""), std::string::npos);
    const std::size_t screens_before = count_of(calls, "MVTEFindScreen\n");
    EXPECT_GE(screens_before, 1u);

    // The engine types "hello" into the session: the host receives it, and
    // the echo is a new screen the engine is told of.
    EXPECT_EQ(to_engine({"semantic", "4", "0", "hello"}), "result 1\n");
    std::string rows;
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return echoed(rows).find("68 65 6C 6C 6F") != std::string::npos;
    })) << rows;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += engine_calls("mvinterface");
        return count_of(calls, "MVTEFindScreen\n") > screens_before;
    })) << calls;

    // Scans wanted: a scan goes to the engine, not to the host, until the
    // engine's 0x1006 hands it back into the session.
    EXPECT_EQ(to_engine({"key", "0x1005"}), "ok\n");
    engine_calls("mvruntime");
    EXPECT_EQ(run_tool(dir, {SENDSCAN, "--folder", home, "--code", "55", "--background", "SCAN1"}, "sendscan.out")
                  .status,
              0);
    std::string spoken;
    EXPECT_TRUE(wait_until(program, [&] {
        spoken += engine_calls("mvruntime");
        return spoken.find("MVCopyString SCAN1\n") != std::string::npos;
    })) << spoken;
    EXPECT_EQ(echoed(screen_rows(dir, home)).find("53 43 41 4E 31"), std::string::npos) << "held for the engine";
    EXPECT_EQ(to_engine({"key", "0x1006"}), "ok\n");
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return echoed(rows).find("53 43 41 4E 31") != std::string::npos;
    })) << rows;

    // External control: command 11 selects another project, 10 reads the
    // one in use back once the engine has it.
    const auto selected = run_tool(dir, {EXTCTL, "--folder", home, "--timeout", "20000", "11", "returns"}, "extctl.out");
    EXPECT_NE(selected.output.find("reply 11 0"), std::string::npos) << selected.output;
    std::string in_use;
    EXPECT_TRUE(wait_until(program, [&] {
        in_use = run_tool(dir, {EXTCTL, "--folder", home, "--timeout", "20000", "10"}, "extctl.out").output;
        return in_use.find("text " + sdk + "returns.xml") != std::string::npos;
    })) << in_use;
    calls += engine_calls("mvinterface");
    EXPECT_NE(calls.find("MVTEInit " + sdk + "returns.xml\n"), std::string::npos) << calls;
    EXPECT_TRUE(program.Running());
}

// The program ends from its menu with the engine loaded and a project in
// use: the voice application is told, the voice thread ends and the engine
// closes the project, and the exit is clean (status 0, nothing from the
// sanitizers).
TEST(VoiceEngineProgramTest, ExitWithTheEngineLoadedIsClean) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    const Install install = key_echo_install(dir, host);
    const std::string home = make_engine_folder(dir);
    const std::string keys = dir.file("keys.txt");
    // Exit (menu command 40027) once the host's banner is on the screen and
    // the program has been quiet a moment.
    WriteFileBytes(keys, "wait-connected\nwait-text KEY ECHO READY\nwait-quiet 1500\ncommand 40027\n");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                               "KELVARA_KEY_SCRIPT=" + keys}));
    EXPECT_EQ(program.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(RUN_LIMIT)), 0)
        << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(keys + ".out");
    const std::string out = ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    const std::string log = ReadFileBytes(install.log);
    for (const char* line : {"Merovan TE Voice supported.", "MVTEInit() returned 0x00000000",
                             "Notifying TAP of impending exit.", "Merovan TE Voice thread told to close.",
                             "Merovan TE Voice thread closing.", "TAP notified of impending exit (2)."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// With the voice application running, the terminate sequence tells it the
// program ends before the sessions close and the window goes, and its
// close entry is called (the line after it) once.
TEST(VoiceEngineProgramTest, ExitWithTheVoiceApplicationRunningTellsItFirst) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    const Install install = key_echo_install(dir, host);
    const std::string home = make_engine_folder(dir);
    const std::string keys = dir.file("keys.txt");
    // Run the voice application (menu command 40205), then Exit.
    WriteFileBytes(keys, "wait-connected\nwait-text KEY ECHO READY\nwait-quiet 1500\ncommand 40205\n"
                         "wait-quiet 500\ncommand 40027\n");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                               "KELVARA_KEY_SCRIPT=" + keys}));
    EXPECT_EQ(program.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(RUN_LIMIT)), 0)
        << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(keys + ".out");
    const std::string log = ReadFileBytes(install.log);
    const std::size_t told = log.find("TAP notified of impending exit (1).");
    const std::size_t destroying = log.find("Destroying main window.");
    ASSERT_NE(told, std::string::npos) << log;
    ASSERT_NE(destroying, std::string::npos) << log;
    EXPECT_LT(told, destroying);
    EXPECT_LT(log.find("Beginning shutdown process."), told);
    EXPECT_EQ(count_of(log, "Notifying TAP of impending exit."), 1u) << log;
}

}  // namespace
