// The install-folder search, the resource module's search order and the
// global setting strings.
#include "shell/install_folder.h"

#include "foundation/resource_strings.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shell/app/app_globals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <sys/stat.h>

namespace {

using test_support::TempDir;
using test_support::WriteFileBytes;

// Makes one level only, so parents have to be made first ("a" before "a/b"). The result is not
// looked at.
void make_folder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

TEST(SearchFolderForFileTest, FindsTheFolderThatHoldsTheFile) {
    TempDir dir;
    make_folder(dir.file("a"));
    make_folder(dir.file("a/b"));
    make_folder(dir.file(".hidden"));
    make_folder(dir.file("z"));
    // The mixed-case name on disk is what the search for "KELVARA" has to match.
    WriteFileBytes(dir.file("a/b/Kelvara"), "x");
    WriteFileBytes(dir.file(".hidden/kelvara"), "x");
    make_folder(dir.file("z/kelvara"));  // a folder of that name is no hit

    struct Case {
        const char* name;
        std::string start;
        std::string file;
        bool found;
        // What the folder argument holds after the call: the folder of the hit, or the unchanged
        // start when nothing is found.
        std::string folder;
    } const cases[] = {
        {"below, without regard to case", dir.path(), "KELVARA", true, dir.file("a/b")},
        {"in the folder itself", dir.file("a/b"), "kelvara", true, dir.file("a/b")},
        {"dot folders are skipped", dir.file("z"), "kelvara", false, dir.file("z")},
        {"missing", dir.path(), "nothing", false, dir.path()},
        {"no folder", "", "kelvara", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SearchFolderForFile takes its start from this variable and writes the hit back to it, so
        // each case works on a copy.
        std::string folder = c.start;
        EXPECT_EQ(SearchFolderForFile(folder, c.file), c.found);
        EXPECT_EQ(folder, c.folder);
    }
}

// Both folders hold a "target". A search that went down into "a" before looking at the files
// beside it would answer "a".
TEST(SearchFolderForFileTest, FilesOfAFolderComeBeforeItsSubfolders) {
    TempDir dir;
    make_folder(dir.file("a"));
    WriteFileBytes(dir.file("a/target"), "x");
    WriteFileBytes(dir.file("target"), "x");
    std::string folder = dir.path();
    ASSERT_TRUE(SearchFolderForFile(folder, "target"));
    EXPECT_EQ(folder, dir.path());
}

TEST(FindInstallFolderTest, IsTheExecutablesFolder) {
    // A value that is not empty, to show that the call replaces it instead of adding to it or
    // keeping it.
    std::string folder = "old";
    ASSERT_TRUE(FindInstallFolder(folder));
    EXPECT_EQ(folder, GetExecutableFolder());
}

// The loader records each attempt and succeeds only for the paths allowed.
struct FakeLoader {
    // The tests pass the loader with std::ref, so the attempts are recorded in their own object. A
    // copied loader would leave this list empty for the checks.
    std::vector<std::string> tried;
    // While this is empty every path is refused, yet the attempt is still recorded.
    std::string accept_folder;
    bool operator()(const std::string& path) {
        tried.push_back(path);
        return !accept_folder.empty() && PathFolder(path) == accept_folder;
    }
};

TEST(LocateResourceModuleTest, SearchOrder) {
    TempDir dir;
    // Written in another case than the name asked for below ("OSTRAVIN.KVC"). The path returned
    // must carry the spelling on disk.
    WriteFileBytes(dir.file("Ostravin.kvc"), "module");
    const std::string exe_folder = GetExecutableFolder();
    // The plain-name search looks beside the running program, so the module has to exist in that
    // real folder and not just in the temporary one.
    WriteFileBytes(JoinPath(exe_folder, "frame_test_module.kvc"), "module");

    {
        SCOPED_TRACE("by plain name, beside the program; the registry is not asked");
        // Set by the callback that supplies the install folder. It must stay false when the first
        // place already gives a module, so the registry is read only if needed.
        bool asked = false;
        FakeLoader loader{{}, exe_folder};
        const std::string found = LocateResourceModule(
            "frame_test_module.kvc", [&] { asked = true; return dir.path(); }, std::ref(loader));
        EXPECT_FALSE(found.empty());
        EXPECT_FALSE(asked);
    }
    {
        SCOPED_TRACE("by plain name, beside the program");
        FakeLoader loader{{}, exe_folder};
        const std::string found = LocateResourceModule("frame_test_module.kvc", [&] { return dir.path(); }, std::ref(loader));
        EXPECT_EQ(found, JoinPath(exe_folder, "frame_test_module.kvc"));
        EXPECT_EQ(loader.tried.size(), 1u);
    }
    {
        SCOPED_TRACE("from the registered install folder when the plain name fails");
        FakeLoader loader{{}, dir.path()};
        const std::string found = LocateResourceModule("OSTRAVIN.KVC", [&] { return dir.path(); }, std::ref(loader));
        EXPECT_EQ(found, dir.file("Ostravin.kvc"));
    }
    {
        SCOPED_TRACE("an install folder that does not exist: the program's folder");
        FakeLoader loader;
        // Only the program's folder is left, and its module was tried already.
        const std::string found =
            LocateResourceModule("frame_test_module.kvc", [&] { return dir.file("gone"); }, std::ref(loader));
        EXPECT_TRUE(found.empty());
        // An ASSERT, since the next line reads the first entry. One attempt in all means the
        // fallback does not load the same path a second time.
        ASSERT_EQ(loader.tried.size(), 1u);
        EXPECT_EQ(PathFolder(loader.tried[0]), exe_folder);
    }
    {
        SCOPED_TRACE("absent everywhere");
        FakeLoader loader{{}, dir.path()};
        EXPECT_TRUE(LocateResourceModule("absent.kvc", [&] { return dir.path(); }, std::ref(loader)).empty());
        // The loader accepts dir, but it is not even called: a path whose file does not exist is
        // not tried.
        EXPECT_TRUE(loader.tried.empty());
    }
    // The program's folder is no TempDir, so the module placed there has to be removed by hand.
    DeleteFilePath(JoinPath(exe_folder, "frame_test_module.kvc"));
}

class GlobalValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Numbers that are not in the map give nullopt, so InitGlobalValues sees them as strings
        // the resources lack.
        SetResourceStringSource([](UINT number) -> std::optional<std::u16string> {
            static const std::map<UINT, std::u16string> strings = {
                {124, u"SOFTWARE\\Tarnwick\\"}, {142, u"MainClass"}, {143, u"Main Title"},
                {144, u"TermClass"},            {145, u"Term Title"}, {165, u"white"}};
            const auto it = strings.find(number);
            if (it == strings.end()) return std::nullopt;
            return it->second;
        });
    }
    // The string source, the globals and the key path outlive a test object, so they are put back
    // here. Otherwise the next test would start with the values of this one.
    void TearDown() override {
        SetResourceStringSource(nullptr);
        ResetAppGlobalsForTesting();
        g_ProgramKeyPath.clear();
        ResetRegistryCache();
    }
    void set(const char16_t* name, const std::string& value) {
        // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Telnet", name, Utf8ToUtf16(value)));
    }
    test_support::ScopedKelvaraHome home_;
    TempDir dir_;
};

TEST_F(GlobalValuesTest, StringsAndFolders) {
    set(u"InstallDir", dir_.path());
    // The values have to be in the registry before this call, which reads them into GlobalValues.
    // Later changes show only after another call.
    ASSERT_TRUE(InitGlobalValues());
    EXPECT_EQ(GlobalValues.version, u"7.3.299");
    EXPECT_EQ(GlobalValues.registry_key, u"SOFTWARE\\Tarnwick\\Telnet");
    EXPECT_EQ(g_ProgramKeyPath, u"SOFTWARE\\Tarnwick\\Telnet");
    EXPECT_EQ(GlobalValues.main_class, u"MainClass");
    EXPECT_EQ(GlobalValues.terminal_title, u"Term Title");
    EXPECT_EQ(GlobalInstallFolder(), dir_.path());
    EXPECT_EQ(GlobalValues.install_folder_copy, GlobalValues.install_folder);
    // No ConfigDir is set here, so the configuration folder is derived as "/Config" below the
    // install folder.
    EXPECT_EQ(GlobalConfigFolder(), dir_.path() + "/Config");
    EXPECT_TRUE(GlobalValues.white_background);
    EXPECT_TRUE(GlobalValues.command140_document.empty());
}

TEST_F(GlobalValuesTest, MissingInstallFolderFallsBackToTheProgramsFolder) {
    set(u"InstallDir", dir_.file("gone"));
    ASSERT_TRUE(InitGlobalValues());
    EXPECT_EQ(GlobalInstallFolder(), GetExecutableFolder());
}

TEST_F(GlobalValuesTest, ConfigurationFolder) {
    struct Case {
        const char* name;
        std::string config_dir;  // "" leaves the value out
        std::string expected;
    };
    // The install path with a to z raised by 32 places ('a' 97 becomes 'A' 65) and all other bytes
    // kept. ConfigDir then names the install folder in another spelling, which must count as the
    // same folder and give its "/Config".
    std::string upper = dir_.path();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // The folder "cfg" is not made beforehand: a ConfigDir is taken as it stands, whereas an
    // InstallDir that does not exist falls back to the program's folder.
    const Case cases[] = {
        {"missing", "", dir_.path() + "/Config"},
        {"the install folder in another case", upper, dir_.path() + "/Config"},
        {"a folder of its own", dir_.file("cfg"), dir_.file("cfg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(u"InstallDir", dir_.path());
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Telnet", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        // The cases share one registry, so the ConfigDir of the case before is removed first. The
        // result is ignored because the first case has none to delete. InstallDir is written above
        // so that the key exists to be opened.
        RegDeleteValue(key, u"ConfigDir");
        RegCloseKey(key);
        if (!c.config_dir.empty()) set(u"ConfigDir", c.config_dir);
        ASSERT_TRUE(InitGlobalValues());
        EXPECT_EQ(GlobalConfigFolder(), c.expected);
    }
}

TEST_F(GlobalValuesTest, FlashFolderThatDoesNotExistBecomesTheInstallSetting) {
    set(u"InstallDir", dir_.path());
    set(u"FlashDir", dir_.file("no-flash"));
    ASSERT_TRUE(InitGlobalValues());
    // A missing FlashDir falls back to the InstallDir value, here the temporary folder, and not to
    // the program's folder.
    EXPECT_EQ(Utf16ToUtf8(GlobalValues.flash_folder), dir_.path());
}

TEST(RegisteredAppMessagesTest, RegisteredInOrderAndFound) {
    RegisterAppMessages();
    for (int i = 0; i < REGISTERED_APP_MESSAGE_COUNT; ++i) {
        SCOPED_TRACE(i);
        // Registered window messages get numbers from 0xC000 up, apart from the system's and a
        // window class's own.
        EXPECT_GE(g_RegisteredAppMessages[i], 0xC000u);
        // Looking each number up also proves them distinct: if two entries shared a number, the
        // lookup could return only one index and the other would fail.
        EXPECT_EQ(FindRegisteredAppMessage(g_RegisteredAppMessages[i]), i);
    }
    // Numbers below the registered range belong to no entry and give -1, which callers can tell
    // from index 0.
    EXPECT_EQ(FindRegisteredAppMessage(0), -1);
    EXPECT_EQ(FindRegisteredAppMessage(1025), -1);
    ResetAppGlobalsForTesting();
}

}  // namespace
