// The engine's modules are loaded from the engine's own folder only when
// the folder, each folder on the way and the file belong to root or the
// user, nobody else may write them, and no link lies on the way.
#include "platform/dynamic_library.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

const std::string RUNTIME = "MeroSPEECH_Runtime/MeroSPEECHW2K.so";

class VoiceEngineLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = dir_.file("engine");
        ASSERT_EQ(::mkdir(engine_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((engine_ + "/MeroSPEECH_Runtime").c_str(), 0700), 0);
        WriteFileBytes(engine_ + "/" + RUNTIME, ReadFileBytes(std::string(KELVARA_VOICE_ENGINE_DIR) + "/" + RUNTIME));
        ::chmod((engine_ + "/" + RUNTIME).c_str(), 0600);
    }
    bool loads(const std::string& relative) {
        HMODULE module = LoadLibraryFromTrustedFolder(engine_, relative);
        if (!module) return false;
        const bool bound = GetProcAddress(module, "MVCopyString") != nullptr;
        FreeLibrary(module);
        return bound;
    }
    TempDir dir_;
    std::string engine_;
};

TEST_F(VoiceEngineLoadTest, APrivateFolderOfTheUserLoads) {
    EXPECT_TRUE(loads(RUNTIME)) << GetLastLibraryErrorText();
    EXPECT_TRUE(loads("MeroSPEECH_Runtime\\MeroSPEECHW2K.dll")) << "a backslash path and a .dll name";
    EXPECT_TRUE(IsTrustedLibraryFolder(engine_));
}

TEST_F(VoiceEngineLoadTest, WritableByOthersIsRefused) {
    const struct {
        const char* name;
        std::string path;
        mode_t mode;
    } cases[] = {
        {"engine folder writable by the group", engine_, 0770},
        {"engine folder writable by all", engine_, 0777},
        {"runtime folder writable by all", engine_ + "/MeroSPEECH_Runtime", 0757},
        {"module writable by the group", engine_ + "/" + RUNTIME, 0620},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before {};
        ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        EXPECT_FALSE(loads(RUNTIME));
        EXPECT_EQ(GetLastLibraryError(), ERROR_MODULE_OUTSIDE_FOLDER);
        ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
        EXPECT_TRUE(loads(RUNTIME));
    }
}

TEST_F(VoiceEngineLoadTest, LinksAndWaysOutAreRefused) {
    // The module as a link to a copy elsewhere.
    const std::string elsewhere = dir_.file("elsewhere.so");
    WriteFileBytes(elsewhere, ReadFileBytes(engine_ + "/" + RUNTIME));
    ::chmod(elsewhere.c_str(), 0600);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (engine_ + "/linked.so").c_str()), 0);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(engine_, "linked.so"), nullptr);
    EXPECT_EQ(GetLastLibraryError(), ERROR_MODULE_OUTSIDE_FOLDER);
    // A folder on the way as a link.
    ASSERT_EQ(::symlink((engine_ + "/MeroSPEECH_Runtime").c_str(), (engine_ + "/Runtime_link").c_str()), 0);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(engine_, "Runtime_link/MeroSPEECHW2K.so"), nullptr);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(engine_, "../engine/" + RUNTIME), nullptr);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(engine_, "missing.so"), nullptr);
    EXPECT_EQ(GetLastLibraryError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(dir_.file("no-such-folder"), RUNTIME), nullptr);
}

}  // namespace
