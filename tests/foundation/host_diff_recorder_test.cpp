/*
 * Records the settings changed for one host and checks what reaches HostDffs.bin, byte for byte.
 * An editing session loads the chain with LoadHostDffs, names its host with
 * BeginHostDiffRecording, appends commands to a temporary recording file and ends with
 * EndHostDiffRecording. That last call stores the recording as the host's record or drops it, and
 * frees the chain. The remaining tests empty the hosts' records with ResetHostDffs, where the
 * number of loaded profiles and any loaded chain decide how many empty records are written.
 */
#include "foundation/host_diff_recorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/config_refresh.h"
#include "foundation/host_profile.h"
#include "foundation/record_chain.h"
#include "host_config_files.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using host_config_test::ChainBytes;
using host_config_test::Command;
using host_config_test::ConfigFile;
using host_config_test::ConfigFolder;
using host_config_test::FolderEntries;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// Passes the real size on, so data with zero bytes arrives whole and an oversized length reaches
// the recorder uncut; Command would narrow it to one byte.
bool Append(int group, int command, const std::string& data) {
    return AppendHostDiffRecord(static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(command),
                                reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// A profiles.dat with `count` profiles in the configuration folder, loaded
// into the profile store.
void LoadProfiles(const ConfigFolder& folder, int count) {
    // Drops the profiles of an earlier case, so that the count below is this call's alone.
    FreeHostProfiles();
    HostProfileList list;
    for (int i = 0; i < count; ++i) {
        list.push_back(NewHostProfileNode());
        HostProfileData& data = list.back()->data;
        std::snprintf(data.AliasName, sizeof data.AliasName, "host%d", i);
        std::snprintf(data.TerminalType, sizeof data.TerminalType, "VT220");
    }
    WriteFileBytes(folder.file("profiles.dat"), WriteProfilesText(list));
    SetHostProfileFolder(folder.path());
    ASSERT_EQ(LoadHostProfiles(), count);
    // The profiles now exist only in the store, so a reset that follows must take its count from
    // there.
    std::filesystem::remove(folder.file("profiles.dat"));
}

// Starts each test with no recording, no chain and no profiles. The recorder is also reset
// afterwards, because a failed assertion can leave a recording open.
class HostDiffRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetHostDiffRecorderForTesting();
        ResetHostProfilesForTesting();
    }
    void TearDown() override {
        ResetHostDiffRecorderForTesting();
        ResetHostProfilesForTesting();
        ResetConfigRefreshForTesting();
    }

    std::string dffs() const { return folder.file("HostDffs.bin"); }
    // The flag, not LocalSettingsChanged, tells the recorder whether to keep the recording.
    bool End(int changed) { return EndHostDiffRecording(folder.path().c_str(), "HostDffs.bin", changed); }

    ConfigFolder folder;
};

}  // namespace

// The 51 bytes are 37 of header text, 5 digits and 9 of commands: 3 + 1 for the first, 3 + 2 for
// the second. The digits count the commands only, so they have to be rewritten as the recording
// grows.
TEST_F(HostDiffRecorderTest, TwoAppendsCountNineCommandBytesInA51ByteFile) {
    BeginHostDiffRecording(0);
    ASSERT_TRUE(Append(0, 5, "\x01"));
    ASSERT_TRUE(Append(0, 6, "ab"));
    EXPECT_TRUE(LocalSettingsChanged);

    const std::string path = HostDiffRecordingPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(PathFolder(path), folder.path()) << "recorded in the configuration folder";
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), 51u);
    EXPECT_EQ(bytes.substr(0, 37), std::string("TERMINAL CONFIG FILE - VERSION 1.01 \x1a"));
    EXPECT_EQ(bytes.substr(37, 5), "00009");
    // The literal is split before "ab" because a and b are hex digits and would join the \x06
    // escape. The size 9 keeps the leading zero byte.
    EXPECT_EQ(bytes.substr(42), std::string("\x00\x01\x05\x01" "\x00\x02\x06" "ab", 9));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask covers the permission bits of group and others.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the recording is the owner's alone";
}

// The neighbours hold plain text that is no valid configuration, so they survive only if the
// recorder copies records without parsing them. The edited record is replaced, not extended: the
// old value 7 is gone.
TEST_F(HostDiffRecorderTest, AnEditingSessionReplacesOnlyTheEditedHostsRecord) {
    const std::string old1 = ConfigFile(Command(0, 10, "\x07"));
    WriteFileBytes(dffs(), ChainBytes({"host 0", old1, "host 2"}));
    ASSERT_TRUE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin"));
    BeginHostDiffRecording(1);
    ASSERT_TRUE(Append(0, 10, "\x03"));
    // Fetched before the recording ends, so the test can check that this very file was deleted.
    const std::string recording = HostDiffRecordingPath();
    EXPECT_TRUE(End(1));

    EXPECT_EQ(ReadFileBytes(dffs()), ChainBytes({"host 0", ConfigFile(Command(0, 10, "\x03")), "host 2"}));
    EXPECT_EQ(HostDiffChain, nullptr) << "the chain is freed";
    EXPECT_FALSE(FileExists(recording));
    EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"HostDffs.bin"}) << "no file left behind";
}

// Something was recorded, yet a 0 at the end discards it. That counts as success, and the chain
// and the recording file go just as they do after a save.
TEST_F(HostDiffRecorderTest, EndingWithoutChangesWritesNothing) {
    const std::string before = ChainBytes({"keep"});
    WriteFileBytes(dffs(), before);
    ASSERT_TRUE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin"));
    BeginHostDiffRecording(0);
    ASSERT_TRUE(Append(0, 10, "\x03"));
    EXPECT_TRUE(End(0));
    EXPECT_EQ(ReadFileBytes(dffs()), before);
    EXPECT_EQ(HostDiffChain, nullptr);
    EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"HostDffs.bin"});
}

// Marking a change creates no command. The host's old record is replaced by an empty one, which in
// the file is just a length of two zero bytes.
TEST_F(HostDiffRecorderTest, AChangedHostWithNothingRecordedGetsAnEmptyRecord) {
    WriteFileBytes(dffs(), ChainBytes({"host 0"}));
    EXPECT_TRUE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin"));
    BeginHostDiffRecording(0);
    MarkLocalSettingsChanged();
    EXPECT_TRUE(LocalSettingsChanged);
    EXPECT_TRUE(End(1));
    EXPECT_EQ(ReadFileBytes(dffs()), ChainBytes({""}));
}

// A failed load does not stop the session: the chain starts empty and is filled up to the host.
// Records 0 and 1 become two zero bytes each, so that the new one lands at index 2.
TEST_F(HostDiffRecorderTest, EditingAHostPastTheChainAppendsEmptyRecords) {
    EXPECT_FALSE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin")) << "no file yet";
    BeginHostDiffRecording(2);
    ASSERT_TRUE(Append(0, 1, "\x01"));
    EXPECT_TRUE(End(1));
    EXPECT_EQ(ReadFileBytes(dffs()), ChainBytes({"", "", ConfigFile(Command(0, 1, "\x01"))}));
}

TEST_F(HostDiffRecorderTest, CommandsTheFormatCannotHoldAreNotRecorded) {
    BeginHostDiffRecording(0);
    EXPECT_FALSE(Append(0, 1, std::string(256, 'x'))) << "the data length is one byte";
    EXPECT_FALSE(AppendHostDiffRecord(0, 1, nullptr, 4));
    EXPECT_FALSE(LocalSettingsChanged);

    // Commands of 258 bytes until the record would pass 65535 bytes.
    int recorded = 0;
    while (Append(0, 124, std::string(255, 'm'))) ++recorded;
    // Each command takes 3 + 255 = 258 bytes after the 42 of the header. 253 of them make 65316
    // bytes; one more would make 65574, past what the chain's 16-bit record length can hold.
    EXPECT_EQ(recorded, (65535 - 42) / 258);
    EXPECT_TRUE(End(1));
    std::string data;
    ASSERT_EQ(ReadChainRecord(dffs().c_str(), 0, &data), CHAIN_EXTRACT_OK);
    EXPECT_EQ(data.size(), 42u + 258u * static_cast<unsigned>(recorded)) << "every recorded command was kept";
}

// The recording file is created in the configuration folder, so without the folder the append
// fails and must not leave the change flag or a path behind.
TEST_F(HostDiffRecorderTest, NoRecordingWithoutAConfigurationFolder) {
    std::filesystem::remove_all(folder.path());
    BeginHostDiffRecording(0);
    EXPECT_FALSE(Append(0, 1, "\x01"));
    EXPECT_FALSE(LocalSettingsChanged);
    EXPECT_TRUE(HostDiffRecordingPath().empty());
}

// Appending works without a host, but the end has no record to store it in. It reports failure,
// keeps HostDffs.bin as it was and still removes the recording.
TEST_F(HostDiffRecorderTest, ARecordingWithoutAHostLeavesTheFileAlone) {
    const std::string before = ChainBytes({"host 0"});
    WriteFileBytes(dffs(), before);
    ASSERT_TRUE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin"));
    ASSERT_TRUE(Append(0, 1, "\x01"));  // no BeginHostDiffRecording: no host to store it for
    EXPECT_FALSE(End(1));
    EXPECT_EQ(ReadFileBytes(dffs()), before);
    EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"HostDffs.bin"});
}

// The first host's command must not end up in the second host's record. Host 0 gets an empty
// record only because host 1 needs one before it.
TEST_F(HostDiffRecorderTest, ABeginDiscardsARecordingLeftOpen) {
    BeginHostDiffRecording(0);
    ASSERT_TRUE(Append(0, 1, "\x01"));
    const std::string left_open = HostDiffRecordingPath();
    BeginHostDiffRecording(1);
    EXPECT_FALSE(FileExists(left_open));
    ASSERT_TRUE(Append(0, 2, "\x02"));
    EXPECT_TRUE(End(1));
    EXPECT_EQ(ReadFileBytes(dffs()), ChainBytes({"", ConfigFile(Command(0, 2, "\x02"))}));
}

TEST_F(HostDiffRecorderTest, ResetEmptiesEveryHostsRecord) {
    struct Case {
        const char* name;
        int profiles;
        std::vector<std::string> before;
        std::string after;
    };
    // Outside an editing session the profile count alone sets the size: 5 profiles give 5 empty
    // records of two bytes, more than the 3 that were there, and no profiles give an empty file.
    const Case cases[] = {
        {"more profiles than records", 5, {"a", "b", "c"}, std::string(10, '\0')},
        {"no profile list loaded yet", 0, {"a", "b"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadProfiles(folder, c.profiles);
        WriteFileBytes(dffs(), ChainBytes(c.before));
        EXPECT_TRUE(ResetHostDffs());
        EXPECT_EQ(ReadFileBytes(dffs()), c.after);
        EXPECT_EQ(HostDiffChain, nullptr) << "outside an editing session nothing stays allocated";
    }
}

// With a chain loaded, its records count as well: 2 profiles and 3 records give 3 empty records,
// or 6 bytes. The chain stays allocated because the editing session has not ended.
TEST_F(HostDiffRecorderTest, ResetDuringEditingEmptiesTheLoadedChainToo) {
    LoadProfiles(folder, 2);
    WriteFileBytes(dffs(), ChainBytes({"a", "b", "c"}));
    ASSERT_TRUE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin"));
    EXPECT_TRUE(ResetHostDffs());
    EXPECT_EQ(ReadFileBytes(dffs()), std::string(6, '\0')) << "records past the profile count are emptied too";
    EXPECT_NE(HostDiffChain, nullptr) << "the editor still holds its chain";
}

TEST_F(HostDiffRecorderTest, ResetFailsWhenTheFileCannotBeWritten) {
    std::filesystem::remove_all(folder.path());
    EXPECT_FALSE(ResetHostDffs());
}

// The install folder's HostCfgs.bin is new to the configuration folder, and the refresh answers by
// resetting the differences. No profiles are loaded here, so the result is an empty file, as in
// the zero-profile case above.
TEST_F(HostDiffRecorderTest, NewHostConfigurationsFromTheInstallFolderResetTheDifferences) {
    ResetConfigRefreshForTesting();  // the default hooks
    test_support::TempDir install;
    WriteFileBytes(install.file("HostCfgs.bin"), ChainBytes({ConfigFile(Command(0, 1, "\x01"))}));
    WriteFileBytes(dffs(), ChainBytes({ConfigFile(Command(0, 10, "\x03"))}));
    RefreshConfigFileSetIn(install.path(), folder.path());
    EXPECT_EQ(ReadFileBytes(dffs()), "") << "no host keeps a difference";
}
