// The termination signals end the real program as the end of the user's
// session does: SIGTERM, SIGHUP or SIGINT during a connected session whose
// connection script has changed a persistent variable runs the terminate
// sequence from the message loop (its log lines in order), closes the
// session, saves the changed value (the timed save is two minutes away) and
// exits with 0, not with the signal.
#include "program_run.h"

#include "script/script_store.h"
#include "script_screen_waits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace program_run;
using namespace script_test;

// Enter of terminal type 20 (VT220, the profile's type).
constexpr std::int32_t VT220_ENTER = 0x14010018;
enum : std::uint32_t { KEYPRESS_STRING = 19, KEYPRESS_KEY = 20, NUMBER_SET = 99, NUMBER_VARIABLE = 2 };
constexpr std::int32_t VISITS = 4242;

// SCRIPTS.BIN with the connection script: the persistent number set, a line
// to the host to say so, then a wait that outlasts the test.
std::string scripts_file() {
    OwnedScript s = Make_script("Signalled");
    s->connection = 1;
    ScriptVariable* visits = Add_variable(s.get(), NUMBER_VARIABLE, "Visits", true);
    ScriptAction* set = Add_action(s.get(), NUMBER_SET);
    Set_number(set->values[0], VISITS);
    set->assigned = visits;
    Set_text(Add_action(s.get(), KEYPRESS_STRING)->values[0], "ready");
    Set_number(Add_action(s.get(), KEYPRESS_KEY)->values[0], VT220_ENTER);
    script_screen_waits::wait_for_text(s.get(), "NEVER SHOWN", 300000, 3);
    std::string image;
    EXPECT_TRUE(Build_scripts_image(s.get(), nullptr, &image));
    return image;
}

// The persistent file's entry for the number: kind, name, size 4, value.
std::string visits_entry() {
    std::string entry = "Visits";
    entry = std::string(1, static_cast<char>(entry.size())) + entry + '\x04';
    for (int shift = 0; shift < 32; shift += 8) entry += static_cast<char>((VISITS >> shift) & 0xFF);
    return entry;
}

struct SignalCase {
    const char* name;
    int signal;
};

class EndSessionSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndSessionSignal, RunsTheTerminateSequenceSavesPersistentValuesAndExitsWith0) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (inetutils-telnetd) is not installed";
    TempDir dir;
    // The host writes the first line it reads into a file.
    const std::string got = dir.file("line.txt");
    const std::string host_program = dir.file("line_host.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nprintf 'CONNECTED\\r\\n'\nread line\nprintf '%s' \"$line\" > " + got +
                                     ".part && mv " + got + ".part " + got + "\nexec sleep 300\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program));
    const Install install = make_install(dir, host.port, "signalled");
    const std::string scripts = install.folder + "/Config/SCRIPTS.BIN";
    WriteFileBytes(scripts, scripts_file());
    ::chmod(scripts.c_str(), 0600);

    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir));
    // The script has set the value once the host has its line.
    ASSERT_TRUE(wait_for_file_text(got, "ready", RUN_LIMIT, program.pid)) << ReadFileBytes(install.log).substr(0, 4000);
    const std::string persistent = install.folder + "/Config/PersistentVars.bin";
    ASSERT_EQ(ReadFileBytes(persistent).find(visits_entry()), std::string::npos) << "saved before the signal";

    ASSERT_EQ(::kill(program.pid, GetParam().signal), 0);
    const int status = program.Wait(RUN_LIMIT);
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);

    // The sequence's lines, in order, after the signal's.
    std::size_t at = 0;
    for (const std::string& line :
         {std::string(GetParam().name) + " (" + std::to_string(GetParam().signal) + ") received.",
          std::string("WM_ENDSESSION -> WM_KELVARACE_TERMINATE"), std::string("Beginning shutdown process."),
          std::string("Closing Telnet Session 0"), std::string("Destroying main window."),
          std::string("Main message loop")}) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n"
                                            << log.substr(at > 3000 ? at - 3000 : 0, 6000);
        at = found + line.size();
    }
    EXPECT_NE(ReadFileBytes(persistent).find(visits_entry()), std::string::npos)
        << "the persistent value changed since the last save is saved at the end";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSessionSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGINT", SIGINT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
