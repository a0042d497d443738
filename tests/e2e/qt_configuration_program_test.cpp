// Where the real program takes Qt's configuration and plugins from: a
// qt.conf planted in its install folder, pointing Qt at a folder of plugins,
// is not read, a plugin folder named by the environment is used only when
// nobody else may write it, and the program's own folder is searched for
// plugins only under the same rule. The planted plugin leaves a mark when
// loaded; the mark never appears where the folder is open to others, and
// the log says why.
#include "program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace program_run;

class QtConfigurationProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string program = write_program(dir_, "hello from the host\\r\\n");
        ASSERT_TRUE(start_host(host_, dir_, program));
        install_ = make_install(dir_, host_.port, "plain host");
        // Another user's folder of plugins: a "platforms" folder holding
        // the marker plugin, which claims the offscreen platform.
        plugins_ = dir_.file("planted");
        ::mkdir(plugins_.c_str(), 0777);
        ::mkdir((plugins_ + "/platforms").c_str(), 0777);
        ::chmod(plugins_.c_str(), 0777);
        ::chmod((plugins_ + "/platforms").c_str(), 0777);
        link_or_copy(QT_MARKER_PLUGIN, plugins_ + "/platforms/libqmarker.so");
        marker_ = dir_.file("marker");
    }
    TempDir dir_;
    Host host_;
    Install install_;
    BackgroundProgram program_;
    std::string plugins_;
    std::string marker_;
};

// Regression: with a qt.conf in the install folder ("[Paths] Plugins=" a
// folder of another user's), Qt loaded that folder's platform plugin into
// the program: another user's code ran in it.
TEST_F(QtConfigurationProgramTest, QtConfInTheInstallFolderIsNotRead) {
    WriteFileBytes(install_.folder + "/qt.conf", "[Paths]\nPlugins=" + plugins_ + "\n");
    ASSERT_TRUE(start_program(program_, install_, dir_, {"KELVARA_TEST_QT_MARKER=" + marker_}));
    // Past the platform plugin, its window drawn, the emulations started.
    ASSERT_TRUE(wait_for_file_text(install_.log, "Emulations started.", RUN_LIMIT, program_.pid))
        << ReadFileBytes(dir_.file("kelvara.out")) << ReadFileBytes(install_.log);
    EXPECT_TRUE(program_.Running()) << ReadFileBytes(dir_.file("kelvara.out"));
    EXPECT_NE(::access(marker_.c_str(), F_OK), 0) << "the planted plugin was loaded";
    EXPECT_NE(std::string::npos,
              ReadFileBytes(install_.log).find(install_.folder + "/qt.conf not read: the program's Qt paths are built in"))
        << ReadFileBytes(install_.log);
}

// A plugin folder in QT_PLUGIN_PATH or QT_QPA_PLATFORM_PLUGIN_PATH that
// others may write is not used either.
TEST_F(QtConfigurationProgramTest, PluginFoldersOthersMayWriteAreNotUsed) {
    ASSERT_TRUE(start_program(program_, install_, dir_,
                              {"KELVARA_TEST_QT_MARKER=" + marker_, "QT_PLUGIN_PATH=" + plugins_,
                               "QT_QPA_PLATFORM_PLUGIN_PATH=" + plugins_ + "/platforms"}));
    ASSERT_TRUE(wait_for_file_text(install_.log, "Emulations started.", RUN_LIMIT, program_.pid))
        << ReadFileBytes(dir_.file("kelvara.out")) << ReadFileBytes(install_.log);
    EXPECT_NE(::access(marker_.c_str(), F_OK), 0) << "the planted plugin was loaded";
    const std::string log = ReadFileBytes(install_.log);
    EXPECT_NE(std::string::npos, log.find("QT_PLUGIN_PATH folder " + plugins_ + " not used: ")) << log;
    EXPECT_NE(std::string::npos, log.find("QT_QPA_PLATFORM_PLUGIN_PATH=" + plugins_ + "/platforms not used: ")) << log;
}

// A platform-theme plugin written into the program's own install folder
// ("platformthemes" beside the program, as Qt looks for it): loaded only when
// the folder is trusted. An install folder others may write is not searched.
struct InstallFolderCase {
    const char* name;
    mode_t mode;
    // Another user's folder (chown, so only when the test runs as root).
    bool other_owner;
    bool loaded;
};

constexpr uid_t OTHER_USER = 23456;

class QtPluginBesideTheProgramTest : public ::testing::TestWithParam<InstallFolderCase> {};

// Regression: Qt searched the program's folder for plugins, and a
// "platformthemes/libeviltheme.so" that another user wrote into an install
// folder open to all ran in the program, while the program's own module
// loader refused that folder.
TEST_P(QtPluginBesideTheProgramTest, ThemePluginRunsOnlyFromATrustedInstallFolder) {
    const InstallFolderCase& c = GetParam();
    if (c.other_owner && ::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempDir dir;
    Host host;
    const std::string program = write_program(dir, "hello from the host\\r\\n");
    ASSERT_TRUE(start_host(host, dir, program));
    const Install install = make_install(dir, host.port, "plain host");
    ::mkdir((install.folder + "/platformthemes").c_str(), 0755);
    link_or_copy(QT_MARKER_THEME_PLUGIN, install.folder + "/platformthemes/libeviltheme.so");
    ::chmod(install.folder.c_str(), c.mode);
    if (c.other_owner) ASSERT_EQ(0, ::chown(install.folder.c_str(), OTHER_USER, OTHER_USER));
    const std::string marker = dir.file("marker");
    BackgroundProgram running;
    ASSERT_TRUE(start_program(running, install, dir, {"KELVARA_TEST_QT_MARKER=" + marker}));
    // The plugins are chosen while the application object is built; the
    // first line the application main writes comes after that, and the
    // program goes on (or ends) from there.
    ASSERT_TRUE(wait_for_file_text(install.log, "Device type:", RUN_LIMIT, running.pid))
        << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(install.log);
    const std::string log = ReadFileBytes(install.log);
    const std::string refusal = "Qt plugins beside the program (" + install.folder + ") not used: ";
    if (c.loaded) {
        EXPECT_EQ(0, ::access(marker.c_str(), F_OK)) << "the plugin of a trusted install folder was not loaded";
        EXPECT_EQ(std::string::npos, log.find(refusal)) << log;
    } else {
        EXPECT_NE(0, ::access(marker.c_str(), F_OK)) << "the planted plugin was loaded";
        EXPECT_NE(std::string::npos, log.find(refusal + "folder not owned by root or the user, or writable by others"))
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(InstallFolders, QtPluginBesideTheProgramTest,
                         ::testing::Values(InstallFolderCase{"open_to_all", 0777, false, false},
                                           InstallFolderCase{"writable_by_its_group", 0775, false, false},
                                           InstallFolderCase{"another_users", 0755, true, false},
                                           InstallFolderCase{"trusted", 0755, false, true}),
                         [](const ::testing::TestParamInfo<InstallFolderCase>& info) { return std::string(info.param.name); });

}  // namespace
