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

// Regression: only the engine folder and what lies below it were checked, so
// an engine under a folder another user owns (or anyone may write), or an
// engine path that is itself a link, was loaded. Every folder from the root
// down is checked now. A root-owned sticky folder above the engine, such as
// /tmp, may be writable by all: nobody may replace another user's entry there.
TEST_F(VoiceEngineLoadTest, EveryFolderFromTheRootDownIsChecked) {
    const uid_t stranger = 4321;  // the tests run as root: any other uid will do
    const std::string above = dir_.path();
    struct stat before {};
    ASSERT_EQ(::stat(above.c_str(), &before), 0);
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool loads;
    } cases[] = {
        {"a folder above writable by all", 0, 0777, false},
        {"a folder above writable by the group", 0, 0770, false},
        {"a folder above owned by another user", stranger, 0755, false},
        {"a folder above owned by another user, sticky and writable by all", stranger, 01777, false},
        {"a root-owned sticky folder above writable by all", 0, 01777, true},
        {"a private folder above", 0, 0700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(above.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
        EXPECT_EQ(loads(RUNTIME), c.loads) << GetLastLibraryErrorText();
        EXPECT_EQ(IsTrustedLibraryFolder(engine_), c.loads);
        if (!c.loads) {
            EXPECT_EQ(GetLastLibraryError(), ERROR_MODULE_OUTSIDE_FOLDER);
            EXPECT_EQ(GetLastLibraryErrorText(),
                      "a folder on the way is not owned by root or the user, or is writable by others: " + above);
        }
    }
    ASSERT_EQ(::chown(above.c_str(), before.st_uid, before.st_gid), 0);
    ASSERT_EQ(::chmod(above.c_str(), before.st_mode & 07777), 0);

    // The engine's path as a link, and a link above it.
    const std::string linked = dir_.file("engine_link");
    ASSERT_EQ(::symlink(engine_.c_str(), linked.c_str()), 0);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(linked, RUNTIME), nullptr);
    EXPECT_EQ(GetLastLibraryError(), ERROR_MODULE_OUTSIDE_FOLDER);
    EXPECT_EQ(GetLastLibraryErrorText(), "a link or not a folder on the way: " + linked);
    EXPECT_FALSE(IsTrustedLibraryFolder(linked));
    const std::string linked_above = dir_.file("above_link");
    ASSERT_EQ(::symlink(above.c_str(), linked_above.c_str()), 0);
    EXPECT_EQ(LoadLibraryFromTrustedFolder(linked_above + "/engine", RUNTIME), nullptr);
    EXPECT_EQ(GetLastLibraryError(), ERROR_MODULE_OUTSIDE_FOLDER);
    EXPECT_TRUE(loads(RUNTIME)) << GetLastLibraryErrorText();
}

}  // namespace
