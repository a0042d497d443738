// The kelvara program end to end: started headless (Qt's offscreen platform)
// with a temporary KELVARA_HOME, ended by a second "kelvara /shutdown", and
// the single-instance rule between two programs of one store and of two.
//
// Each test makes its own install folder: the program's files from the build
// folder, linked (or copied), and a log configuration that writes the log
// into the test's folder, so tests that run at the same time never share a
// log or a lock. Waits are woken by the log's changes and the child's end, bounded.
#include "foundation/menu_commands.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "program_run.h"
#include "session/main_window_messages.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

const char* const PROGRAM_FILES[] = {"kelvara",     "Ostravin.kvc", "emulate.msg", "EBCDIC.BIN",
                                     "CHARSET.BIN", "VTUni.asc",    "KeyMap.asc"};
constexpr auto START_LIMIT = std::chrono::seconds(60);
constexpr auto END_LIMIT = std::chrono::seconds(60);

void link_or_copy(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return;
    WriteFileBytes(to, ReadFileBytes(from));
    ::chmod(to.c_str(), 0755);
}

// An install folder of the program with its own log.
struct InstallFolder {
    std::string folder;
    std::string log;
};

InstallFolder make_install(const TempDir& dir, const std::string& name, bool with_resource_module = true) {
    InstallFolder out;
    out.folder = dir.file(name);
    ::mkdir(out.folder.c_str(), 0755);
    for (const char* file : PROGRAM_FILES) {
        if (!with_resource_module && std::string(file) == "Ostravin.kvc") continue;
        link_or_copy(std::string(KELVARA_BIN_DIR) + "/" + file, out.folder + "/" + file);
    }
    out.log = dir.file(name + ".log");
    WriteFileBytes(out.folder + "/qvlogcfg.txt", "file=" + out.log + "\nlevel=0\nfilter=0xFFFFFFFF\n");
    return out;
}

struct Child {
    pid_t pid = -1;
    std::string output;  // standard output and error
};

Child start(const InstallFolder& install, const std::string& home, const std::vector<std::string>& args,
            const std::string& output) {
    Child child;
    child.output = output;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string program = install.folder + "/kelvara";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    child.pid = pid;
    return child;
}

// The exit code, or -1 when the child did not end within the limit (it is
// then killed, so no test leaves a program behind).
int wait_exit(Child& child, std::chrono::seconds limit) {
    const int status = program_run::wait_for_exit(child.pid, limit);
    if (status < 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
    child.pid = -1;
    return status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool running(const Child& child) {
    if (child.pid <= 0) return false;
    int status = 0;
    return ::waitpid(child.pid, &status, WNOHANG) == 0;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the log holds `text` (while the child runs); false on time-out
// or when the child ended first.
bool wait_for_log(const InstallFolder& install, const Child& child, const std::string& text) {
    return program_run::wait_for_file_text(install.log, text, START_LIMIT, child.pid);
}

// The messages of the log's lines ("TAG date time | message"), in order.
std::vector<std::string> log_messages(const std::string& log) {
    std::vector<std::string> out;
    std::stringstream in(read_text(log));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t bar = line.find(" | ");
        if (bar != std::string::npos) out.push_back(line.substr(bar + 3));
    }
    return out;
}

// Index of the first message at or after `from` that starts with `text`, or -1.
int find_message(const std::vector<std::string>& messages, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(messages.size()); ++i)
        if (messages[i].rfind(text, 0) == 0) return i;
    return -1;
}

class KelvaraProgramTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (Child* c : children_)
            if (c->pid > 0) wait_exit(*c, std::chrono::seconds(0));
    }
    Child& keep(Child child) {
        owned_.push_back(std::make_unique<Child>(std::move(child)));
        children_.push_back(owned_.back().get());
        return *owned_.back();
    }
    TempDir dir_;
    std::vector<std::unique_ptr<Child>> owned_;
    std::vector<Child*> children_;
};

TEST_F(KelvaraProgramTest, StartsHeadlessAndEndsCleanlyWhenASecondProgramAsksForShutdown) {
    const InstallFolder first = make_install(dir_, "first");
    const InstallFolder second = make_install(dir_, "second");
    const std::string home = dir_.file("home");
    Child& program = keep(start(first, home, {}, dir_.file("first.out")));
    ASSERT_TRUE(wait_for_log(first, program, "Main message loop started.")) << read_text(program.output);
    struct stat channel{};
    ASSERT_EQ(::stat((home + "/kelvara-instance.sock").c_str(), &channel), 0);
    EXPECT_TRUE(S_ISSOCK(channel.st_mode));
    EXPECT_EQ(channel.st_mode & 0777, 0600u);

    Child& stopper = keep(start(second, home, {"/shutdown"}, dir_.file("second.out")));
    EXPECT_EQ(wait_exit(stopper, END_LIMIT), 0) << read_text(stopper.output);
    ASSERT_EQ(wait_exit(program, END_LIMIT), 0) << read_text(program.output);

    const std::vector<std::string> messages = log_messages(first.log);
    const char* const steps[] = {
        "Tarnwick log file",
        "Resource module loaded.",
        "Refreshing the configuration file set.",
        "Background worker started.",
        "Loading the terminal configuration.",
        "Windows created.",
        // The splash is painted while start-up waits, not once the loop runs.
        "First frame drawn",
        "Starting the emulations.",
        "Emulations started.",
        "Emulator objects created: 4.",
        "Main message loop started.",
        "Timers started.",
        // The second program asks twice: the device-management message
        // ends the program; its terminate request comes in while that end
        // runs, or finds the channel already closed, so its line has no
        // fixed place.
        "ID_FORCED_EXIT -> WM_KELVARACE_TERMINATE",
        "Destroying main window.",
        "Main Window destroyed.  Sending Quit message.",
        "Stopping the emulations.",
        "Emulations stopped.",
        "Run returned 0.",
        "Application object freed.",
        "Stopping the background worker.",
        "WSACleanup()",
        "FreeGlobalValues()",
        "FreeLibrary(g_hResInstance)",
        "Log closed.",
    };
    int at = 0;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        const int found = find_message(messages, step, at);
        ASSERT_GE(found, 0) << read_text(first.log);
        at = found + 1;
    }
    // The log closes last: nothing follows its closing line.
    EXPECT_EQ(messages.back(), "Log closed.");
    // The channel is gone with the program; the start-up lock file stays.
    struct stat st{};
    EXPECT_NE(::stat((home + "/kelvara-instance.sock").c_str(), &st), 0);
    EXPECT_EQ(::stat((home + "/Tarnwick_Telnet_Initialization_Mutex.lock").c_str(), &st), 0);
}

TEST_F(KelvaraProgramTest, WithoutTheResourceModuleItReportsTheMissingComponentAndEnds) {
    const InstallFolder install = make_install(dir_, "bare", false);
    Child& program = keep(start(install, dir_.file("home"), {}, dir_.file("bare.out")));
    EXPECT_EQ(wait_exit(program, END_LIMIT), 0);
    EXPECT_NE(read_text(program.output).find("Missing Critical component-001"), std::string::npos)
        << read_text(program.output);
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_GE(find_message(messages, "Missing Critical component-001"), 0);
    EXPECT_LT(find_message(messages, "Windows created."), 0);
    EXPECT_EQ(messages.back(), "Log closed.");
}

TEST_F(KelvaraProgramTest, ResourceModuleIsFoundInTheRegisteredInstallFolder) {
    // The program's own folder lacks the module; "InstallDir" names a folder
    // that has it.
    const InstallFolder bare = make_install(dir_, "bare", false);
    const InstallFolder full = make_install(dir_, "full");
    const std::string home = dir_.file("home");
    {
        const char* old = std::getenv("KELVARA_HOME");
        const std::string saved = old ? old : "";
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        ResetRegistryCache();
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet", u"InstallDir",
                                        Utf8ToUtf16(full.folder)));
        ResetRegistryCache();
        if (old) ::setenv("KELVARA_HOME", saved.c_str(), 1); else ::unsetenv("KELVARA_HOME");
    }
    Child& program = keep(start(bare, home, {}, dir_.file("bare.out")));
    ASSERT_TRUE(wait_for_log(bare, program, "Main message loop started.")) << read_text(program.output);
    EXPECT_GE(find_message(log_messages(bare.log), "Resource module loaded."), 0);
    Child& stopper = keep(start(full, home, {"/shutdown"}, dir_.file("stop.out")));
    EXPECT_EQ(wait_exit(stopper, END_LIMIT), 0);
    EXPECT_EQ(wait_exit(program, END_LIMIT), 0) << read_text(program.output);
}

TEST_F(KelvaraProgramTest, ShutdownWithNothingRunningFailsWithoutAWindowAndSaysWhy) {
    const InstallFolder install = make_install(dir_, "only");
    Child& program = keep(start(install, dir_.file("home"), {"-SHUTDOWN"}, dir_.file("only.out")));
    EXPECT_EQ(wait_exit(program, END_LIMIT), 6) << read_text(program.output);
    const std::string said = read_text(dir_.file("only.out"));
    // One line of its own says why (Qt may write lines of its own before it).
    const std::size_t reason = said.find("kelvara: shutdown not delivered: no program is running");
    ASSERT_NE(reason, std::string::npos) << said;
    EXPECT_TRUE(reason == 0 || said[reason - 1] == '\n') << said;
    EXPECT_EQ(said.find('\n', reason), said.size() - 1) << said;
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_LT(find_message(messages, "Windows created."), 0);
    EXPECT_EQ(messages.back(), "Log closed.");
}

TEST_F(KelvaraProgramTest, SecondInstanceBringsTheFirstToTheFrontAndEnds) {
    const InstallFolder first = make_install(dir_, "first");
    const InstallFolder second = make_install(dir_, "second");
    const std::string home = dir_.file("home");
    Child& program = keep(start(first, home, {}, dir_.file("first.out")));
    ASSERT_TRUE(wait_for_log(first, program, "Main message loop started.")) << read_text(program.output);

    Child& again = keep(start(second, home, {}, dir_.file("second.out")));
    EXPECT_EQ(wait_exit(again, END_LIMIT), 1) << read_text(again.output);
    EXPECT_TRUE(wait_for_log(first, program, "Brought to the front by another instance."));
    EXPECT_TRUE(running(program));
    EXPECT_LT(find_message(log_messages(second.log), "Windows created."), 0);

    Child& stopper = keep(start(second, home, {"/Shutdown"}, dir_.file("stop.out")));
    EXPECT_EQ(wait_exit(stopper, END_LIMIT), 0);
    EXPECT_EQ(wait_exit(program, END_LIMIT), 0) << read_text(program.output);
}

TEST_F(KelvaraProgramTest, ProgramsOfSeparateStoresDoNotSeeEachOther) {
    const InstallFolder first = make_install(dir_, "first");
    const InstallFolder second = make_install(dir_, "second");
    Child& one = keep(start(first, dir_.file("home1"), {}, dir_.file("one.out")));
    Child& two = keep(start(second, dir_.file("home2"), {}, dir_.file("two.out")));
    ASSERT_TRUE(wait_for_log(first, one, "Main message loop started.")) << read_text(one.output);
    ASSERT_TRUE(wait_for_log(second, two, "Main message loop started.")) << read_text(two.output);

    // Ending the first store's program leaves the second's running.
    const InstallFolder third = make_install(dir_, "third");
    Child& stop_one = keep(start(third, dir_.file("home1"), {"/shutdown"}, dir_.file("stop1.out")));
    EXPECT_EQ(wait_exit(stop_one, END_LIMIT), 0);
    EXPECT_EQ(wait_exit(one, END_LIMIT), 0);
    EXPECT_TRUE(running(two));
    Child& stop_two = keep(start(third, dir_.file("home2"), {"/shutdown"}, dir_.file("stop2.out")));
    EXPECT_EQ(wait_exit(stop_two, END_LIMIT), 0);
    EXPECT_EQ(wait_exit(two, END_LIMIT), 0);
}

TEST_F(KelvaraProgramTest, ShutdownSentAsTheFirstProgramStartsEndsIt) {
    // The request goes out as soon as the first program has written its
    // first log line, long before its channel is open or its loop runs; it
    // must end the program every time.
    constexpr int ATTEMPTS = 20;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::string name = "try" + std::to_string(attempt);
        const InstallFolder first = make_install(dir_, name + "_first");
        const InstallFolder second = make_install(dir_, name + "_second");
        const std::string home = dir_.file(name + "_home");
        Child& program = keep(start(first, home, {}, dir_.file(name + "_first.out")));
        ASSERT_TRUE(wait_for_log(first, program, "Tarnwick log file")) << read_text(program.output);
        Child& stopper = keep(start(second, home, {"/shutdown"}, dir_.file(name + "_second.out")));
        EXPECT_EQ(wait_exit(stopper, END_LIMIT), 0) << read_text(stopper.output);
        EXPECT_EQ(wait_exit(program, END_LIMIT), 0) << read_text(program.output);
        EXPECT_GE(find_message(log_messages(first.log), "Destroying main window."), 0);
    }
}

}  // namespace
