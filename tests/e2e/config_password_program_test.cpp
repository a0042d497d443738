// "kelvara --set-config-password": the real program stores an installation
// password read from its standard input as a salted digest in HKLM of its
// KELVARA_HOME, which the password gate then accepts in any letter case;
// the text itself is nowhere in the home folder.
#include "platform/registry.h"
#include "shell/app/install_password.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Runs the program with `input` on its standard input; its exit code.
int run_set_password(const TempDir& dir, const std::string& which, const std::string& input) {
    const std::string in_path = dir.file("stdin.txt");
    WriteFileBytes(in_path, input);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("KELVARA_HOME", dir.file("home").c_str(), 1);
        const std::string program = std::string(KELVARA_BIN_DIR) + "/kelvara";
        ::execl(program.c_str(), program.c_str(), "--set-config-password", which.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ConfigPasswordProgram, SetConfigPasswordStoresOnlyADigest) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    EXPECT_EQ(run_set_password(dir, "advanced", "Gate-Keeper-5\n"), 0) << ReadFileBytes(dir.file("out.txt"));
    EXPECT_EQ(run_set_password(dir, "operator", "x\n"), 2);
    EXPECT_EQ(run_set_password(dir, "terminal", ""), 1) << "no password, nothing stored";

    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("home"))) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = ReadFileBytes(entry.path().string());
        EXPECT_EQ(bytes.find("Gate-Keeper"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("gate-keeper"), std::string::npos) << entry.path();
        EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::others_read,
                  std::filesystem::perms::none)
            << entry.path();
    }
    EXPECT_EQ(ReadFileBytes(dir.file("out.txt")).find("Gate-Keeper"), std::string::npos);

    ::setenv("KELVARA_HOME", dir.file("home").c_str(), 1);
    ResetRegistryCache();
    EXPECT_TRUE(HasInstallPassword(0));
    EXPECT_FALSE(HasInstallPassword(1));
    EXPECT_TRUE(CheckInstallPassword(0, u"gate-KEEPER-5"));
    EXPECT_FALSE(CheckInstallPassword(0, u"Gate-Keeper-"));
    ::unsetenv("KELVARA_HOME");
    ResetRegistryCache();
}

}  // namespace
