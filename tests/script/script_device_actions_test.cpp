// The device and application actions: Run_Application against real child
// programs (exit code, a missing path, one start while it is waited for),
// the command-line splitting of its flags, the printer's gathered jobs and
// the memory load.

#include "script_action_fixture.h"

#include "platform/memory_status.h"
#include "script/script_action_state.h"
#include "session/device_port.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace script_test;
using test_support::ReadFileBytes;
using test_support::TempDir;

namespace {

// Google Test builds a new fixture object for each test, so every test has its own directory and
// starts its program numbers again at 1. The tests pass an action built by Act to Exec, then look
// at the result value and the log text it gives back.
class DeviceActions : public ActionTest {
protected:
    // Writes a shell script and returns its absolute path, which Run_Application needs. The
    // counter gives program1.sh, program2.sh and so on, so a second call in one test does not
    // overwrite a script that may still be running. Without the execute bits set by chmod, the
    // system would refuse to start the file.
    std::string Program(const std::string& body) {
        const std::string path = dir_.file("program" + std::to_string(++programs_) + ".sh");
        test_support::WriteFileBytes(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    TempDir dir_;
    int programs_ = 0;
};

TEST_F(DeviceActions, SplitCommandLineFollowsTheQuotingRules) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"blanks separate", "a  b\tc", {"a", "b", "c"}},
        {"quotes group", "\"a b\" c", {"a b", "c"}},
        {"an escaped quote", "a\\\"b", {"a\"b"}},
        {"backslashes before a quote are halved", "\"a\\\\\" b", {"a\\", "b"}},
        {"backslashes elsewhere stay", "C:\\dir\\file", {"C:\\dir\\file"}},
        {"a doubled quote inside quotes", "\"a\"\"b\"", {"a\"b"}},
        {"an empty quoted argument", "\"\" x", {"", "x"}},
        {"shell characters are plain text", "$(id) ; rm -rf /", {"$(id)", ";", "rm", "-rf", "/"}},
        {"nothing", "   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split_command_line(c.line), c.args);
    }
}

TEST_F(DeviceActions, RunApplicationWithoutWaitingAndWithABadPath) {
    const std::string out = dir_.file("args");
    // The program writes each argument in brackets on its own line, so the file shows where one
    // argument ends and the next begins.
    const std::string program = Program("for a in \"$@\"; do echo \"[$a]\" >> " + out + "; done\n");
    // The values are the path, the argument line and whether to wait. With false, 0 means only
    // that the start worked, as the program may still be running.
    Outcome o = Exec(Act(146, {S(program), S("one \"two three\" $HOME"), B(false)}));
    EXPECT_EQ(o.result.number, 0);
    EXPECT_NE(o.log.find("Application started successfully"), std::string::npos);
    // A failed start must give -1 at once even though waiting is asked for, because there is no
    // child to wait for.
    o = Exec(Act(146, {S(dir_.file("missing")), S(""), B(true)}));
    EXPECT_EQ(o.result.number, -1);
    EXPECT_NE(o.log.find("ShellExecuteEx() failed with error"), std::string::npos);
    o = Exec(Act(146, {S("relative/program"), S(""), B(false)}));
    EXPECT_EQ(o.result.number, -1) << "only absolute paths";
    // The first program has its arguments as split, with nothing expanded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFileBytes(out).size() < 25 && std::chrono::steady_clock::now() < deadline) Reap_script_applications();
    // The three lines are 6, 12 and 8 bytes long, so the file grows from 0 to 6, 18 and 26 bytes.
    // The loop above therefore leaves at 26, with all lines written, or after 20 seconds.
    EXPECT_EQ(ReadFileBytes(out), "[one]\n[two three]\n[$HOME]\n");
}

// Waiting for the end: the program starts once, the action stays current
// and gives way after each execution, then gives the exit code.
TEST_F(DeviceActions, RunApplicationWaitsAndReturnsTheExitCode) {
    // The program blocks on this pipe until the test writes to it, so the test decides when the
    // program ends and needs no sleep.
    const std::string fifo = dir_.file("gate");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each start of the program adds a line here, so a second start would show up in the last
    // check.
    const std::string starts = dir_.file("starts");
    const std::string program = Program("echo started >> " + starts + "\nread line < " + fifo + "\nexit 42\n");
    ScriptRecord* s = New_listed_script("Runner");
    ScriptVariable* code = Add_variable(s, 2, "Code");
    ScriptAction* run = Act(146, {S(program), S(""), B(true)}, code);
    Append(s, run);
    // The Delay keeps the instance alive after the program has ended. Without an action that waits
    // here, the script would finish and its slot and variables would be gone before the exit code
    // could be read.
    Append(s, Act(T_DELAY, {N(1000000)}));
    const int slot = Start_script_in_slot(s, 0, false);
    ASSERT_GE(slot, 0);
    std::FILE* log = std::tmpfile();
    Script_instance_table[0].instances[slot]->log_file = log;
    // The gate is still closed, so the program cannot have ended in these passes. Each pass has to
    // return, leaving the script in its slot on the same action.
    for (int i = 0; i < 5; ++i) {
        Pass();
        ASSERT_NE(Script_instance_table[0].instances[slot], nullptr);
        EXPECT_EQ(Script_instance_table[0].instances[slot]->current_action, run) << "pass " << i;
    }
    // Let the program go on and end.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    // Opening a pipe for writing blocks until a reader has it open, so the program has reached its
    // read by now. One newline completes that read and lets it exit with 42.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "\n", 1), 1);
    ::close(writer);
    ScriptInstance* in = Script_instance_table[0].instances[slot];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This entry is the running instance's value of the variable, not the variable's record in the
    // script. The loop polls it until the action has assigned 42.
    NumberValueEntry* result = Find_instance_number_variable(in, code);
    while (Get_instance_number_value(result) != 42 && std::chrono::steady_clock::now() < deadline) Pass();
    EXPECT_EQ(Get_instance_number_value(result), 42) << Read_log(log);
    EXPECT_NE(in->wake_up_tick, 0u) << "the script went on to its Delay";
    EXPECT_NE(Read_log(log).find("Application closed with an exit code of 42."), std::string::npos) << Read_log(log);
    EXPECT_EQ(ReadFileBytes(starts), "started\n") << "started once\n" << Read_log(log);
}

TEST_F(DeviceActions, PrinterDataGathersOneJobAndRepeatsIt) {
    // Static, so the lambdas below can use them without a capture.
    static std::vector<std::string> jobs;
    static bool open = false;
    jobs.clear();
    // Scripts print without a reprint copy.
    Devices().Open_print_job_no_reprint = [](int) {
        open = true;
        jobs.emplace_back();
        return true;
    };
    Devices().Print_job_data = [](int, const BYTE* data, int length) {
        if (open) jobs.back().append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return true;
    };
    Devices().Close_print_job = [](int) { open = false; };
    EXPECT_EQ(Exec(Act(169)).result.boolean, 0) << "nothing to repeat yet";
    // Action 168 adds its text to the gathered job, and its second value says whether to print
    // now. "A" with false succeeds but opens no job, then "B" with true prints both as the single
    // job "AB".
    EXPECT_EQ(Exec(Act(168, {S("A"), B(false)})).result.boolean, 1);
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(Exec(Act(168, {S("B"), B(true)})).result.boolean, 1);
    EXPECT_EQ(Exec(Act(169)).result.boolean, 1);
    // The printed text stays available to action 169 but is not the start of the next job, so this
    // prints "C" and not "ABC".
    EXPECT_EQ(Exec(Act(168, {S("C"), B(true)})).result.boolean, 1);
    EXPECT_EQ(jobs, (std::vector<std::string>{"AB", "AB", "C"}));
    // Action 170 also drops the job kept for repeating, so the next 169 has nothing to print.
    EXPECT_EQ(Exec(Act(170)).result.boolean, 1);
    EXPECT_EQ(Exec(Act(169)).result.boolean, 0) << "cancelled: nothing to repeat";
    EXPECT_EQ(Exec(Act(168, {S(""), B(true)})).result.boolean, 0) << "nothing gathered";
    Devices().Open_print_job_no_reprint = [](int) { return false; };
    EXPECT_EQ(Exec(Act(168, {S("D"), B(true)})).result.boolean, 0) << "the job cannot start";
}

TEST_F(DeviceActions, MemoryLoadFromMeminfo) {
    const std::string meminfo = dir_.file("meminfo");
    test_support::WriteFileBytes(meminfo, "MemTotal:       1000 kB\nMemFree:  100 kB\nMemAvailable:    250 kB\n");
    SetMeminfoPathForTesting(meminfo);
    // The load is the share that is not available: (1000 - 250) / 1000 is 75 percent. Had it used
    // MemFree, the result would be 90.
    EXPECT_EQ(Exec(Act(180)).result.number, 75);
    SetMeminfoPathForTesting("");
}

TEST_F(DeviceActions, RestartSupportingActionsIndexes) {
    static std::vector<std::pair<int, bool>> calls;
    calls.clear();
    // Starts from the port now bound and replaces one function, so the others keep working.
    ScriptHostPort p = Script_host();
    p.Restart_supporting_actions = [](int, int index, const void* keep) {
        calls.emplace_back(index, keep != nullptr);
        return true;
    };
    Bind_script_host_port(p);
    EXPECT_EQ(Exec(Act(182, {N(0), B(false)})).result.boolean, 1);
    EXPECT_EQ(Exec(Act(182, {N(3), B(true)})).result.boolean, 1);
    EXPECT_EQ(Exec(Act(182, {N(-1), B(false)})).result.boolean, 0);
    // The script's 3 reaches the port as 2, while 0 stays 0. The pointer is non-null only when the
    // second value is true. The call with -1 is refused before it reaches the port and leaves no
    // entry.
    EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{0, false}, {2, true}}));
}

// Reboot and Suspend go the way every reboot and suspend of the program goes,
// so the device module is asked first: never the system directly.
TEST_F(DeviceActions, RebootAndSuspendGoThroughTheTerminalsDevicePath) {
    static std::vector<std::string> calls;
    static bool answer;
    calls.clear();
    Terminal().RebootDeviceFromAction = [](bool ask) {
        calls.push_back(std::string("reboot") + (ask ? " ask" : ""));
        return answer;
    };
    Terminal().ConfirmAndSuspendDevice = [](bool ask, bool hibernate, bool force) {
        calls.push_back(std::string("suspend") + (ask ? " ask" : "") + (hibernate ? " hibernate" : "") +
                        (force ? " force" : ""));
        return answer;
    };
    answer = false;
    // Reboot reports a refusal only in its log, whereas Suspend gives it as a boolean result.
    EXPECT_NE(Exec(Act(134, {B(true)})).log.find("Reboot failed."), std::string::npos);
    EXPECT_EQ(Exec(Act(135, {B(true), B(false)})).result.boolean, 0);
    answer = true;
    EXPECT_EQ(Exec(Act(134, {B(false)})).log.find("Reboot failed."), std::string::npos);
    EXPECT_EQ(Exec(Act(135, {B(false), B(true)})).result.boolean, 1);
    // No entry has "ask", even where Reboot was given true, so neither action requests a
    // confirmation. Suspend's first value arrives as hibernate and its second as force.
    EXPECT_EQ(calls, (std::vector<std::string>{"reboot", "suspend hibernate", "reboot", "suspend force"}));
}

}  // namespace
