// The real program started on a settings folder (KELVARA_HOME) that another
// user could have written into: it is refused with a message that names it,
// and nothing in it is read. The folder holds a machine store that would put
// the session monitor on every interface; the program never gets that far.
#include "program_run.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace program_run;

constexpr uid_t OTHER_USER = 23456;

struct FolderCase {
    const char* name;
    mode_t mode;
    // Another user's folder (chown, so only when the test runs as root).
    bool other_owner;
    const char* reason;
};

class SettingsFolderProgramTest : public ::testing::TestWithParam<FolderCase> {};

// Regression: a KELVARA_HOME that was open to all (or another user's) was
// logged as "not the user's own folder; it was left as it is" and used: a
// planted store's MonitorListenAddress=0.0.0.0 put the monitor on every
// interface.
TEST_P(SettingsFolderProgramTest, AForeignSettingsFolderIsRefusedByName) {
    const FolderCase& c = GetParam();
    if (c.other_owner && ::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempDir dir;
    Host host;
    const std::string program = write_program(dir, "hello from the host\\r\\n");
    ASSERT_TRUE(start_host(host, dir, program));
    const Install install = make_install(dir, host.port, "plain host");
    // The planted store, written while the folder is still a private one.
    const std::string home = dir.file("planted-home");
    ASSERT_EQ(0, ::mkdir(home.c_str(), 0700));
    const char* saved = std::getenv("KELVARA_HOME");
    const std::string saved_home = saved ? saved : "";
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const bool planted = RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet",
                                             u"MonitorListenAddress", u"0.0.0.0");
    if (saved) ::setenv("KELVARA_HOME", saved_home.c_str(), 1);
    else ::unsetenv("KELVARA_HOME");
    ASSERT_TRUE(planted);
    ASSERT_EQ(0, ::chmod(home.c_str(), c.mode));
    if (c.other_owner) ASSERT_EQ(0, ::chown(home.c_str(), OTHER_USER, OTHER_USER));

    const int code = run_program(install, dir, {"KELVARA_HOME=" + home}, RUN_LIMIT);
    const std::string out = ReadFileBytes(dir.file("kelvara.out"));
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(0, code) << out;
    const std::string why = home + " " + c.reason;
    EXPECT_NE(std::string::npos, log.find("Settings folder refused: " + why)) << log;
    // The box the user sees names the folder and the reason.
    EXPECT_NE(std::string::npos, out.find("The settings folder cannot be used: " + why)) << out;
    // Nothing from the folder was read: the program stopped before its
    // resource module, its settings and its monitor.
    EXPECT_EQ(std::string::npos, log.find("Resource module loaded.")) << log;
    EXPECT_EQ(std::string::npos, log.find("0.0.0.0")) << log;
    EXPECT_EQ(std::string::npos, log.find("Session monitor")) << log;

    // A shutdown request on that folder says it was not delivered.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(dir.file("shutdown.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) ::dup2(out, 2);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string kelvara = install.folder + "/kelvara";
        ::execl(kelvara.c_str(), kelvara.c_str(), "/shutdown", nullptr);
        ::_exit(127);
    }
    const int status = wait_for_exit(pid, RUN_LIMIT);
    ASSERT_GE(status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << status;
    EXPECT_NE(std::string::npos, ReadFileBytes(dir.file("shutdown.out")).find("kelvara: shutdown not delivered"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsFolderProgramTest,
    ::testing::Values(FolderCase{"open_to_all", 0777, false, "may be written by other users"},
                      FolderCase{"writable_by_its_group", 0770, false, "may be written by other users"},
                      FolderCase{"another_users", 0777, true, "is not the user's own folder (its owner is uid 23456)"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The same program on a folder of its own starts and reads its store.
TEST(SettingsFolderProgramStartTest, APrivateSettingsFolderIsUsed) {
    TempDir dir;
    Host host;
    const std::string program = write_program(dir, "hello from the host\\r\\n");
    ASSERT_TRUE(start_host(host, dir, program));
    const Install install = make_install(dir, host.port, "plain host");
    const std::string home = dir.file("own-home");
    ASSERT_EQ(0, ::mkdir(home.c_str(), 0700));
    BackgroundProgram running;
    ASSERT_TRUE(start_program(running, install, dir, {"KELVARA_HOME=" + home}));
    ASSERT_TRUE(wait_for_file_text(install.log, "Emulations started.", RUN_LIMIT, running.pid))
        << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(install.log);
    EXPECT_EQ(std::string::npos, ReadFileBytes(install.log).find("Settings folder refused")) ;
}

}  // namespace
