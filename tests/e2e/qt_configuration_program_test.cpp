// Where the real program takes Qt's configuration and plugins from: a
// qt.conf planted in its install folder, pointing Qt at a folder of plugins,
// is not read, and a plugin folder named by the environment is used only
// when nobody else may write it. The planted plugin leaves a mark when
// loaded; the mark never appears, and the log says why.
#include "program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
