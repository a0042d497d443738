// Starting programs from an argument vector: arguments reach the program
// unchanged (no shell), the program path must be absolute, failures have
// clear error numbers, and the child gets its own working folder.
#include "platform/process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// A script that writes its arguments, one a line, and its folder to a file.
std::string echo_script(const TempDir& dir) {
    // The space in the file name is deliberate: the program path must not be split into words
    // either.
    const std::string path = dir.file("echo args");
    // The first redirection starts the file anew and pwd appends to it, so arguments come first
    // and the folder last. The exit code 3 shows that the script's own status comes back.
    WriteFileBytes(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir.file("out.txt") +
                             "\"\npwd >> \"" + dir.file("out.txt") + "\"\nexit 3\n");
    chmod(path.c_str(), 0700);
    return path;
}

TEST(Process, ArgumentsArriveUnchangedAndNoShellReadsThem) {
    TempDir dir;
    TempDir work;
    ProcessLaunch command;
    command.program = echo_script(dir);
    // A shell would run the touch, split at the semicolon and strip the quotes. The empty last
    // argument must still arrive, as an empty line.
    command.arguments = {"two words", "$(touch " + dir.file("pwned") + ")", "; rm -rf /", "\"quoted\"", ""};
    command.working_folder = work.path();
    const ProcessStart start = StartProcess(command);
    ASSERT_GT(start.pid, 0) << start.error;
    EXPECT_EQ(WaitForProcess(start.pid), 3);
    // The path is made canonical because pwd prints the resolved folder, which differs if the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(ReadFileBytes(dir.file("out.txt")),
              "two words\n$(touch " + dir.file("pwned") + ")\n; rm -rf /\n\"quoted\"\n\n" +
                  std::filesystem::canonical(work.path()).string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(Process, FailuresAreReportedBeforeAnythingRuns) {
    TempDir dir;
    WriteFileBytes(dir.file("plain.txt"), "not a program");
    struct Case {
        const char* name;
        std::string program;
        std::string folder;
        int error;
    };
    // Relative names are refused without a search of PATH, so "sh" gives EINVAL. The last case has
    // a good program and fails on its folder alone.
    const Case cases[] = {
        {"relative path", "sh", "", EINVAL},
        {"empty path", "", "", EINVAL},
        {"missing program", dir.file("nothing"), "", ENOENT},
        {"not executable", dir.file("plain.txt"), "", EACCES},
        {"a folder", dir.path(), "", EACCES},
        {"missing working folder", "/bin/true", dir.file("no-such-folder"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessLaunch command;
        command.program = c.program;
        command.working_folder = c.folder;
        const ProcessStart start = StartProcess(command);
        EXPECT_EQ(start.pid, -1);
        EXPECT_EQ(start.error, c.error);
    }
}

TEST(Process, ExitStatusIsReportedOnce) {
    ProcessLaunch command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "exit 5"};
    const ProcessStart start = StartProcess(command);
    ASSERT_GT(start.pid, 0);
    EXPECT_EQ(WaitForProcess(start.pid), 5);
    EXPECT_EQ(PollProcess(start.pid), -1);  // already reaped
    // To waitpid, -1 means any child; here it is the pid of a failed start and must give -1 back.
    EXPECT_EQ(WaitForProcess(-1), -1);
}

}  // namespace
