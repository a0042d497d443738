/*
 * Exercises the refresh that copies a fixed list of configuration files from an install folder to
 * a working folder and records a SHA-1 digest per file in Config.tim. Most tests write install
 * files into a temporary folder, run the refresh once or more, and compare the working copies and
 * the 20-byte digest slots with what they expect. What a second refresh does depends on the
 * Config.tim left by the first, so the order of writes, edits and refreshes within a test matters.
 * The last two tests leave the fixture aside: one checks how the folders are chosen, the other
 * runs the whole refresh with folders read from the registry.
 */
#include "foundation/config_refresh.h"

#include "foundation/log.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>

namespace {

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// Computes the value a slot should hold for given install contents. Empty input returns 20 zero
// bytes instead of the SHA-1 of an empty string, because the refresh records an empty file just
// like a missing one.
std::string sha1_of(const std::string& data) {
    std::string digest(SHA1_DIGEST_LENGTH, '\0');
    if (data.empty()) return digest;
    Sha1Context context;
    Sha1Init(&context);
    Sha1Update(&context, data.data(), data.size());
    Sha1Final(reinterpret_cast<BYTE*>(digest.data()), &context);
    return digest;
}

// Expected slot of a file that is missing or empty, so a slot alone cannot tell these two cases
// apart.
const std::string ZERO_SLOT(SHA1_DIGEST_LENGTH, '\0');

// The hooks are plain function pointers and cannot capture a fixture, so what they record goes
// into globals. SetUp clears the call count and the patched path before each test.
int g_reset_calls = 0;
std::string g_reset_folder;
bool count_reset(const char* config_folder) {
    ++g_reset_calls;
    g_reset_folder = config_folder;
    return true;
}
std::string g_patched;
void record_patch(const char* path) {
    g_patched = path;
}

// The temporary root itself is the install folder, and the working folder is its Config subfolder.
// Each test gets a fresh pair, so a first refresh starts without a Config.tim unless the test puts
// one there.
class ConfigRefresh : public ::testing::Test {
protected:
    // The working folder must exist before a test writes files into it, and the hooks must be in
    // place before the first refresh so that resets and patches are recorded here.
    void SetUp() override {
        std::filesystem::create_directory(config());
        g_reset_calls = 0;
        g_patched.clear();
        ConfigRefreshHooks hooks;
        hooks.reset_host_dffs = count_reset;
        hooks.patch_pe_machine = record_patch;
        Config_refresh_hooks() = hooks;
    }
    void TearDown() override { ResetConfigRefreshForTesting(); }

    std::string install() const { return root.path(); }
    std::string config() const { return root.file("Config"); }
    std::string in_install(const std::string& name) const { return install() + "/" + name; }
    std::string in_config(const std::string& name) const { return config() + "/" + name; }

    // Passes both folders directly, which keeps the registry lookup and the choice of folders out
    // of the fixture's tests.
    void refresh() { RefreshConfigFileSetIn(install(), config()); }

    std::string tim() const { return ReadFileBytes(in_config("Config.tim")); }
    // Slot i covers bytes i * 20 to i * 20 + 19; slot 23, for example, starts at byte 460.
    // Config.tim is read afresh on each call, so the result reflects the latest refresh. substr
    // throws if the file ends before the slot starts.
    std::string slot(int i) const { return tim().substr(std::size_t(i) * 20, 20); }

    test_support::TempDir root;
};

}  // namespace

// Pins the layout of the record: 25 slots, 500 bytes, with a file's position in the list fixing
// its slot. Reordering the list would make existing records match digests to the wrong files.
TEST_F(ConfigRefresh, FirstStartCopiesEveryFileAndRecordsItsDigest) {
    WriteFileBytes(in_install("TERMCFG.BIN"), "terminal v1");
    WriteFileBytes(in_install("profiles.dat"), "");  // found without regard to case; empty
    WriteFileBytes(in_install("EMWEB.KB"), "web keys");

    refresh();

    EXPECT_EQ(tim().size(), 25u * 20);
    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "terminal v1");
    EXPECT_EQ(slot(0), sha1_of("terminal v1"));
    EXPECT_TRUE(FileExists(in_config("PROFILES.DAT")));  // created in the list's spelling
    EXPECT_EQ(slot(1), ZERO_SLOT);                       // empty file
    EXPECT_EQ(slot(2), ZERO_SLOT);                       // missing file
    EXPECT_EQ(ReadFileBytes(in_config("EMWEB.KB")), "web keys");
    EXPECT_EQ(slot(23), sha1_of("web keys"));
}

// A start with nothing to copy records every slot as missing (written
// without waiting for the disk: the next refresh would make the same
// record), leaves no file of its own beside it, and the next refresh copies
// what was deployed since.
TEST_F(ConfigRefresh, AStartWithNothingToCopyRecordsTheMissingFilesAndTheNextOneCopiesNewOnes) {
    refresh();
    EXPECT_EQ(tim(), std::string(25u * 20, '\0'));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(config())) {
        EXPECT_EQ(entry.path().filename(), "Config.tim");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    WriteFileBytes(in_install("TERMCFG.BIN"), "deployed");
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "deployed");
    EXPECT_EQ(slot(0), sha1_of("deployed"));
    EXPECT_EQ(slot(1), ZERO_SLOT);
}

// A copy is triggered by a digest that differs from the recorded slot, not by comparing the two
// files. That is why a local edit survives while its install file stays the same, and is lost once
// the install file changes.
TEST_F(ConfigRefresh, NewUnchangedChangedMissingAndUncopyableFiles) {
    WriteFileBytes(in_install("TERMCFG.BIN"), "terminal v1");
    WriteFileBytes(in_install("SCRIPTS.BIN"), "scripts v1");
    WriteFileBytes(in_install("WEBDATA.BIN"), "web v1");
    refresh();

    // Unchanged install copy: a working copy edited locally survives.
    WriteFileBytes(in_config("TERMCFG.BIN"), "edited here");
    // Changed install copy: replaces the working copy.
    WriteFileBytes(in_install("SCRIPTS.BIN"), "scripts v2");
    // New install file.
    WriteFileBytes(in_install("REFORMAT.BIN"), "reformat v1");
    // Removed from the install folder after it was copied.
    std::filesystem::remove(in_install("WEBDATA.BIN"));
    refresh();

    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "edited here");
    EXPECT_EQ(ReadFileBytes(in_config("SCRIPTS.BIN")), "scripts v2");
    EXPECT_EQ(slot(5), sha1_of("scripts v2"));
    EXPECT_EQ(ReadFileBytes(in_config("REFORMAT.BIN")), "reformat v1");
    EXPECT_EQ(slot(8), sha1_of("reformat v1"));
    EXPECT_EQ(ReadFileBytes(in_config("WEBDATA.BIN")), "web v1");  // the copy failed, the working copy stays
    // Although the copy failed, the slot is zeroed, since the file is gone from the install
    // folder. The next refresh again finds a missing file, matches the zero slot and leaves the
    // working copy alone.
    EXPECT_EQ(slot(9), ZERO_SLOT);

    // Next time nothing happens for the removed file.
    WriteFileBytes(in_config("WEBDATA.BIN"), "web edited");
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("WEBDATA.BIN")), "web edited");

    // A working copy that cannot be replaced (here a folder is in its way):
    // the digest is not recorded, so the copy is tried again next time.
    WriteFileBytes(in_install("SCRIPTS.BIN"), "scripts v3");
    // The file has to go first, as create_directory cannot make a folder where a file of that name
    // exists.
    std::filesystem::remove(in_config("SCRIPTS.BIN"));
    std::filesystem::create_directory(in_config("SCRIPTS.BIN"));
    refresh();
    // Unlike the removed file above, this one still exists in the install folder, so the old
    // digest is kept. Recording v3 here would make the next refresh see a match and skip the copy
    // that is still owed.
    EXPECT_EQ(slot(5), sha1_of("scripts v2"));
    std::filesystem::remove(in_config("SCRIPTS.BIN"));
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("SCRIPTS.BIN")), "scripts v3");
    EXPECT_EQ(slot(5), sha1_of("scripts v3"));
}

// A matching digest is not enough to skip the copy; the working copy must exist too.
TEST_F(ConfigRefresh, DeletedWorkingCopyIsCopiedAgainWithAnUnchangedDigest) {
    WriteFileBytes(in_install("EM5250.KBB"), "layout");
    refresh();
    std::filesystem::remove(in_config("EM5250.KBB"));
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("EM5250.KBB")), "layout");
}

TEST_F(ConfigRefresh, WorkingCopyIsFoundWithoutRegardToCase) {
    WriteFileBytes(in_install("termcfg.bin"), "v1");
    WriteFileBytes(in_config("TermCfg.Bin"), "old");
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("TermCfg.Bin")), "v1");  // overwritten in its own spelling
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(config())) {
        if (entry.path().filename() != "Config.tim") ++entries;
    }
    EXPECT_EQ(entries, 1);  // no second copy in the list's spelling
}

// A cut slot counts as no slot. With 30 bytes left, slot 0 is whole and its edited file survives,
// slot 1 has only 10 of its 20 bytes, and EMHP.KB lies past the cut, so its edit is overwritten.
TEST_F(ConfigRefresh, ShortConfigTimCountsMissingSlotsAsDiffering) {
    WriteFileBytes(in_install("TERMCFG.BIN"), "v1");
    WriteFileBytes(in_install("EMHP.KB"), "hp");
    refresh();
    WriteFileBytes(in_config("TERMCFG.BIN"), "edited");
    WriteFileBytes(in_config("EMHP.KB"), "edited");
    // Local edits do not touch Config.tim, so this is still the record of the first refresh. The
    // install files stay the same, so the second refresh must rebuild exactly these bytes.
    const std::string full = tim();
    WriteFileBytes(in_config("Config.tim"), full.substr(0, 30));  // slot 0 whole, slot 1 cut
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "edited");
    EXPECT_EQ(ReadFileBytes(in_config("EMHP.KB")), "hp");
    EXPECT_EQ(tim(), full);
}

// A folder in the place of Config.tim means digests can be neither read nor stored. Every refresh
// then treats the install file as changed, so local edits are lost each time, and the folder
// itself is left standing.
TEST_F(ConfigRefresh, UnopenableConfigTimStillCopiesButNeverCompares) {
    std::filesystem::create_directory(in_config("Config.tim"));
    WriteFileBytes(in_install("TERMCFG.BIN"), "v1");
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "v1");
    WriteFileBytes(in_config("TERMCFG.BIN"), "edited");
    refresh();
    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "v1");
    EXPECT_TRUE(DirectoryExists(in_config("Config.tim")));
}

// The two names differ by one letter: HostCfgs.bin is the listed install file, HostCfg.bin the
// record that goes stale when it changes. Both the deletion and the reset hang on a fresh copy, so
// an unchanged HostCfgs.bin leaves them alone.
TEST_F(ConfigRefresh, NewHostConfigurationsDropTheExtractedRecordAndLocalDifferences) {
    WriteFileBytes(in_install("HostCfgs.bin"), "hosts v1");
    WriteFileBytes(in_config("HostCfg.bin"), "extracted record");
    refresh();
    EXPECT_FALSE(FileExists(in_config("HostCfg.bin")));
    EXPECT_EQ(g_reset_calls, 1);
    EXPECT_EQ(g_reset_folder, config()) << "the differences of the refreshed folder are reset";

    WriteFileBytes(in_config("HostCfg.bin"), "extracted record");
    refresh();  // unchanged: nothing reset
    EXPECT_TRUE(FileExists(in_config("HostCfg.bin")));
    EXPECT_EQ(g_reset_calls, 1);
}

// The hook must get the path of the working copy, not of the install file, and only when the file
// was actually copied.
TEST_F(ConfigRefresh, NewResourceFileIsPatchedInTheConfigurationFolder) {
    WriteFileBytes(in_install("RESOURCE.BIN"), "MZ resources");
    refresh();
    EXPECT_EQ(g_patched, in_config("RESOURCE.BIN"));
    g_patched.clear();
    refresh();
    EXPECT_EQ(g_patched, "");
}

// The write permission is restored on the install file as well as on the working copy, and on the
// working copy even when no copy is due.
TEST_F(ConfigRefresh, ReadOnlyFilesBecomeWritable) {
    using std::filesystem::perms;
    WriteFileBytes(in_install("EMVT.KB"), "vt");
    std::filesystem::permissions(in_install("EMVT.KB"), perms::owner_read | perms::group_read);
    refresh();
    const auto working = std::filesystem::status(in_config("EMVT.KB")).permissions();
    EXPECT_NE(working & perms::owner_write, perms::none);
    EXPECT_NE(std::filesystem::status(in_install("EMVT.KB")).permissions() & perms::owner_write, perms::none);

    std::filesystem::permissions(in_config("EMVT.KB"), perms::owner_read);
    refresh();  // unchanged, but the working copy's read-only attribute is cleared
    EXPECT_NE(std::filesystem::status(in_config("EMVT.KB")).permissions() & perms::owner_write, perms::none);
}

// The originals have mode 644, so a copy that simply carried the mode over would fail here; the
// working copies must end up as 600. The names mix upper and lower case as the install folder may.
TEST_F(ConfigRefresh, CredentialFilesAreCopiedForTheOwnerOnly) {
    using std::filesystem::perms;
    const char* const names[] = {"SSHAUTH.DAT", "PROFILES.DAT", "s24cfg.dat", "TERMCFG.BIN", "HostCfgs.bin"};
    for (const char* name : names) {
        WriteFileBytes(in_install(name), "secret");
        std::filesystem::permissions(in_install(name), perms::owner_read | perms::owner_write | perms::group_read |
                                                           perms::others_read);
    }
    refresh();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFileBytes(in_config(name)), "secret");
        EXPECT_EQ(std::filesystem::status(in_config(name)).permissions() & perms::all,
                  perms::owner_read | perms::owner_write);
    }
}

// Regression: install copies that can hold passwords, readable by every
// user, were copied to private working copies without a word about the
// originals. Each is now named once in the log, with its mode.
TEST_F(ConfigRefresh, ReadableOriginalsHoldingPasswordsAreLoggedOnce) {
    using std::filesystem::perms;
    const std::string log = root.file("refresh.log");
    SetLogSettings(3, 0xFFFFFFFF, log.c_str(), 102400, 1);
    const perms shared = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const struct {
        const char* name;
        perms mode;
        bool logged;
    } cases[] = {
        {"TERMCFG.BIN", shared, true},
        {"PROFILES.DAT", shared, true},
        {"SSHAUTH.DAT", perms::owner_read | perms::owner_write | perms::group_read, true},
        {"HostCfgs.bin", perms::owner_read | perms::owner_write, false},  // already private
        {"EMVT.KB", shared, false},                                        // holds no password
    };
    // Modes are set after the files are written, and before the first refresh, which is when the
    // originals are first looked at.
    for (const auto& c : cases) {
        WriteFileBytes(in_install(c.name), "v1");
        std::filesystem::permissions(in_install(c.name), c.mode);
    }
    refresh();
    // New contents force a second copy of each file, so the refresh passes the readable originals
    // again and a repeated warning would show up in the log.
    for (const auto& c : cases) WriteFileBytes(in_install(c.name), "v2");  // copied again
    refresh();
    const std::string text = ReadFileBytes(log);
    ResetLogForTesting();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = "Configuration file " + in_install(c.name) + " can hold passwords and is readable by other users";
        const std::size_t first = text.find(line);
        EXPECT_EQ(first != std::string::npos, c.logged) << text;
        if (first != std::string::npos) {
            // Searching from first + 1 finds a second occurrence of the same line, if there is
            // one.
            EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged twice";
        }
    }
    // The mode is logged in octal: read and write for the owner give 6, read for the group 4 and
    // read for others 4.
    EXPECT_NE(text.find("(mode 644)"), std::string::npos) << text;
}

// The seed is fixed, so a failing round can be repeated. Lengths run from 0 to 699 bytes, covering
// records that are empty, cut inside a slot, or longer than the 500 bytes in use.
TEST_F(ConfigRefresh, RandomConfigTimContentsDoNotCrash) {
    WriteFileBytes(in_install("TERMCFG.BIN"), "v1");
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round) {
        std::string bytes(random() % 700, '\0');
        for (char& c : bytes) c = char(random());
        WriteFileBytes(in_config("Config.tim"), bytes);
        // With the working copy gone, the copy is due whatever slot 0 happens to contain.
        std::filesystem::remove(in_config("TERMCFG.BIN"));
        refresh();
        const std::string after = tim();
        // Stops the test before substr(500) below, which would throw on a shorter file.
        ASSERT_GE(after.size(), 500u);
        EXPECT_EQ(after.substr(0, 20), sha1_of("v1"));
        if (bytes.size() > 500) {
            EXPECT_EQ(after.substr(500), bytes.substr(500));  // kept as it was
        }
    }
}

TEST(ConfigRefreshFolders, ChoiceOfFolders) {
    test_support::TempDir root;
    const std::string install = root.path();
    const std::string flash = root.file("flash");
    const std::string other = root.file("work");
    std::filesystem::create_directory(flash);
    const std::string program = "/opt/kelvara/bin";
    // Spells the install folder with a leading backslash and in capitals, so it equals the
    // original only if both case and slash direction are ignored.
    std::string upper_install = "\\" + install.substr(1);
    for (char& c : upper_install) c = char(std::toupper(static_cast<unsigned char>(c)));
    // An empty optional stands for a setting that is not given.
    struct Case {
        const char* name;
        std::optional<std::string> install_dir, config_dir, flash_dir;
        std::string source, config;
    };
    // The source is the install folder if it exists on disk, else the flash folder, else the
    // program folder. The working folder may be absent, as "work" is here, but must differ from
    // the install folder, or source and working copy would be the same file; the fallback is then
    // Config below the install folder. Without a usable install folder that fallback sits below
    // the program folder, even when flash is the source.
    const Case cases[] = {
        {"all given", install, other, flash, install, other},
        {"no configuration folder", install, std::nullopt, std::nullopt, install, install + "/Config"},
        {"configuration equals install", install, install + "\\", std::nullopt, install, install + "/Config"},
        {"configuration equals install ignoring case", install, upper_install, std::nullopt, install,
         install + "/Config"},
        {"no install folder: flash", std::nullopt, other, flash, flash, other},
        {"install folder missing on disk", root.file("gone"), std::nullopt, flash, flash, program + "/Config"},
        {"nothing: the program folder", std::nullopt, std::nullopt, std::nullopt, program, program + "/Config"},
        {"backslashes", std::nullopt, "C:\\Config\\Work", std::nullopt, program, "C:/Config/Work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigRefreshFolders folders = ChooseConfigRefreshFolders(c.install_dir, c.config_dir, c.flash_dir, program);
        EXPECT_EQ(folders.source, c.source);
        EXPECT_EQ(folders.config, c.config);
    }
}

// Runs the refresh without arguments, so the folders can only come from the values written here.
// The key path has to be set first, since both the writes and the lookup go through it.
TEST(ConfigRefreshRegistry, ReadsTheFoldersFromTheProgramKey) {
    test_support::ScopedKelvaraHome home;
    test_support::TempDir root;
    std::filesystem::create_directory(root.file("Work"));
    WriteFileBytes(root.file("TERMCFG.BIN"), "from install");
    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"InstallDir",
                                    std::u16string(root.path().begin(), root.path().end())));
    const std::string work = root.file("Work");
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir",
                                    std::u16string(work.begin(), work.end())));
    RefreshConfigFileSet();
    EXPECT_EQ(ReadFileBytes(root.file("Work/TERMCFG.BIN")), "from install");
    EXPECT_EQ(ReadFileBytes(root.file("Work/Config.tim")).substr(0, 20), sha1_of("from install"));
    ResetUtilitiesForTesting();
}
