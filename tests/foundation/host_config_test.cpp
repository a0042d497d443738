/*
 * Drives Load_host_config and ReloadHostConfig against real files in a temporary configuration
 * folder and compares the records they fill: pConfig for a session, HostBaseConfig and
 * HostLocalConfig for the editor. The fixture replaces the services the loader calls with
 * functions that append to g_calls, so a test can check which ran and in what order. WriteLayers
 * gives each file its own values, which makes a setting's value show the file it came from. Other
 * tests cover the log, list ownership, a load during a recording and damaged chains. The
 * FormatLetterTemplate tests at the end need neither the folder nor the fixture.
 */
#include "foundation/host_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/data_edit_rules.h"
#include "foundation/host_diff_recorder.h"
#include "foundation/log.h"
#include "foundation/record_chain.h"
#include "foundation/terminal_config.h"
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

// Services the loader calls, recorded as text.
std::vector<std::string> g_calls;
// What choose_profile answers; -1 stands for no host picked.
int g_chosen = -1;
int g_session = 0;

void record_watchdog(bool reset) { g_calls.push_back(reset ? "watchdog reset" : "watchdog"); }
void record_msr() { g_calls.push_back("apply msr"); }
int choose_profile() {
    g_calls.push_back("choose profile");
    return g_chosen;
}
int current_session() { return g_session; }
// Answers true so that a test can tell an installed service from the default one, with which the
// post reports false.
bool post_command(std::uint16_t command, std::intptr_t lparam) {
    g_calls.push_back("post " + std::to_string(command) + " " + std::to_string(lparam));
    return true;
}

// The three settings whose values tell which file set them: TERMCFG.BIN
// sets all three to 1, the host's HostCfgs.bin record the last two to 2, its
// HostDffs.bin record the last one to 3.
struct Layers {
    int swap;   // 0/1 SwapEnterNewLine
    int beeps;  // 0/6 BeepsOff
    int count;  // 0/10 MessageBeepCount
    bool operator==(const Layers&) const = default;
};
Layers Of(const TerminalConfig& r) { return {r.SwapEnterNewLine, r.BeepsOff, r.MessageBeepCount}; }
// Lets a failed comparison print the three values. It has to stay in the namespace of Layers,
// where gtest's printer finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Layers& l) {
    return out << "{" << l.swap << ", " << l.beeps << ", " << l.count << "}";
}

// Texts in link order, so a test also sees which layer's macros come first.
std::vector<std::string> MacroTexts(const TerminalConfig& r) {
    std::vector<std::string> out;
    for (const KeyMacro* m = r.KeyMacros; m; m = m->Next) out.push_back(m->Bytes);
    return out;
}

// Counts from 0, so this is the third record of each chain. It is also the last one in the
// HostDffs.bin that WriteLayers writes, which makes host 3 a case of a record past the end.
constexpr int HOST = 2;

// Each test starts with default services, empty globals and a fresh folder. The folder is a
// member, so the registry already names it when SetUp runs and still does during TearDown.
class HostConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfigServices();
        ResetConfigCommandGlobals();
        ResetHostDiffRecorderForTesting();
        ResetLogForTesting();
        g_calls.clear();
        g_chosen = -1;
        g_session = 0;
        // The recorders go in after ResetConfigServices above; in the other order the reset would
        // drop them again.
        ConfigServices& services = GetConfigServices();
        services.CheckActivityTimeouts = record_watchdog;
        services.ApplyMsrConfig = record_msr;
        services.ChooseHostProfile = choose_profile;
        services.Get_current_session = current_session;
        services.Post_main_window_command = post_command;
    }
    void TearDown() override {
        // The current record is allocated by the first load and would outlive the test. Tests here
        // rely on pConfig being null until something loads it.
        FreeCurrentTerminalConfig();
        ResetTerminalConfig(&HostBaseConfig);
        ResetTerminalConfig(&HostLocalConfig);
        ResetHostDiffRecorderForTesting();
        ResetLogForTesting();
        ResetConfigServices();
    }

    // The three layers for host HOST; other hosts' records set other values,
    // so a record taken from the wrong host shows.
    void WriteLayers() {
        // Command(0, 1, "\x01") gives the bytes 00 01 01 01: group 0, one data byte, command 1,
        // value 1.
        WriteFileBytes(folder.file("TERMCFG.BIN"),
                       ConfigFile(Command(0, 1, "\x01") + Command(0, 6, "\x01") + Command(0, 10, "\x01")));
        // By host: 0 sets the swap to 9, 1 is empty, 2 sets beeps and count to 2, 3 sets the swap
        // to 8. Host 2 leaves the swap alone, so TERMCFG.BIN's 1 has to show through.
        WriteFileBytes(folder.file("HostCfgs.bin"),
                       ChainBytes({ConfigFile(Command(0, 1, "\x09")), "",
                                   ConfigFile(Command(0, 6, "\x02") + Command(0, 10, "\x02")),
                                   ConfigFile(Command(0, 1, "\x08"))}));
        // By host: 0 sets beeps to 7, 1 is empty, 2 sets the count to 3. The chain ends there.
        WriteFileBytes(folder.file("HostDffs.bin"),
                       ChainBytes({ConfigFile(Command(0, 6, "\x07")), "", ConfigFile(Command(0, 10, "\x03"))}));
    }

    std::string StartLog() {
        const std::string path = log_dir.file("host.log");
        SetLogSettings(0, 0xFFFFFFFF, path.c_str(), 1 << 20, 0);
        return path;
    }

    ConfigFolder folder;
    // Kept apart from the configuration folder, whose entries are compared by exact name; a log
    // file in it would break those checks.
    test_support::TempDir log_dir;
};

}  // namespace

TEST_F(HostConfigTest, EachModeLayersTheFilesInItsOrder) {
    WriteLayers();

    Load_host_config(0, HOST, HOST_CONFIG_BASE, false);
    ASSERT_NE(pConfig, nullptr) << "the current record is allocated on first use";
    EXPECT_EQ(Of(*pConfig), (Layers{1, 1, 1})) << "TERMCFG.BIN alone";

    // For host 2 the values go from {1, 1, 1} after TERMCFG.BIN to {1, 2, 2} after the host record
    // and {1, 2, 3} after the differences. Another order of layers would end with a different
    // count.
    Load_host_config(0, HOST, HOST_CONFIG_CURRENT, false);
    EXPECT_EQ(Of(*pConfig), (Layers{1, 2, 3})) << "host record over TERMCFG.BIN, differences over both";

    // The editor's mode fills two records in one load: the base stops after the host record, and
    // the local one adds the differences.
    Load_host_config(0, HOST, HOST_CONFIG_LOCAL_EDIT, false);
    EXPECT_EQ(Of(HostBaseConfig), (Layers{1, 2, 2})) << "the reference copy has no local differences";
    EXPECT_EQ(Of(HostLocalConfig), (Layers{1, 2, 3}));
    EXPECT_EQ(Of(*pConfig), (Layers{1, 2, 3})) << "the current record is not touched";

    EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{"HostCfgs.bin", "HostDffs.bin", "TERMCFG.BIN"}))
        << "every temporary file is deleted";
}

TEST_F(HostConfigTest, MissingRecordsKeepTheLayersBelow) {
    WriteLayers();
    struct Case {
        const char* name;
        int host;
        Layers expected;
    };
    // Host 3 has a HostCfgs.bin record that sets the swap to 8, but HostDffs.bin ends at record 2,
    // so only the swap differs from TERMCFG.BIN. A negative index has no record in either chain
    // and still leaves a usable configuration.
    const Case cases[] = {
        {"empty HostCfgs.bin record, no HostDffs.bin record", 1, {1, 1, 1}},
        {"HostCfgs.bin record, past the end of HostDffs.bin", 3, {8, 1, 1}},
        {"past the end of both chains", 7, {1, 1, 1}},
        {"negative host index", -1, {1, 1, 1}},
    };
    // The cases share one current record. TERMCFG.BIN sets all three values again on each load, so
    // the 8 from host 3 must not reach the case after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load_host_config(0, c.host, HOST_CONFIG_CURRENT, false);
        EXPECT_EQ(Of(*pConfig), c.expected);
    }
}

TEST_F(HostConfigTest, AMissingHostRecordIsLoggedAndAMissingDifferenceIsNot) {
    WriteLayers();
    const std::string log = StartLog();
    Load_host_config(0, 7, HOST_CONFIG_CURRENT, false);
    const std::string text = ReadFileBytes(log);
    EXPECT_NE(text.find("Loading perhost (7)"), std::string::npos) << text;
    EXPECT_NE(text.find("failed (-3): record 7 of "), std::string::npos) << text;
    EXPECT_NE(text.find("the file ends before the record"), std::string::npos) << text;
    // The second search starts one character past the first hit, so it finds nothing only if the
    // text occurs once. HostDffs.bin lacks record 7 as well, so a second line would be its own.
    EXPECT_EQ(text.find("failed (-3)", text.find("failed (-3)") + 1), std::string::npos)
        << "the HostDffs.bin record is not logged";

    // With the file gone the code in the log changes from -3, a chain that ends too early, to -1,
    // a file that cannot be opened.
    std::filesystem::remove(folder.file("HostCfgs.bin"));
    Load_host_config(0, HOST, HOST_CONFIG_CURRENT, false);
    EXPECT_NE(ReadFileBytes(log).find("failed (-1): record " + std::to_string(HOST) + " of "), std::string::npos);
    EXPECT_NE(ReadFileBytes(log).find("HostCfgs.bin: the file cannot be opened"), std::string::npos)
        << "the line says which file failed and why";
    // The host layer is lost, so beeps stay at TERMCFG.BIN's 1, but the differences still apply
    // and set the count to 3.
    EXPECT_EQ(Of(*pConfig), (Layers{1, 1, 3}));

    // Host 0 has a record in HostDffs.bin while HostCfgs.bin is gone. The search covers the whole
    // log, so none of the loads in this test may have written this text.
    Load_host_config(0, 0, HOST_CONFIG_CURRENT, false);
    EXPECT_EQ(ReadFileBytes(log).find("success/applying"), std::string::npos);
}

// The order matters in the second check: the settings are applied before the watchdog is reset. An
// unknown mode returns before either, even when asked to apply.
TEST_F(HostConfigTest, LoadingEndsWithTheWatchdogAndAppliesOnlyWhenAsked) {
    WriteLayers();
    Load_host_config(0, HOST, HOST_CONFIG_CURRENT, false);
    EXPECT_EQ(g_calls, std::vector<std::string>{"watchdog reset"});
    g_calls.clear();
    Load_host_config(0, HOST, HOST_CONFIG_BASE, true);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"apply msr", "watchdog reset"}));
    g_calls.clear();
    Load_host_config(0, HOST, 3, true);
    EXPECT_TRUE(g_calls.empty()) << "an unknown mode loads nothing";
}

TEST_F(HostConfigTest, TheLocalCopyOwnsItsListsAndTexts) {
    // Lists and heap texts in every layer: a key macro, a scan rule, a monitor
    // peer and a text in TERMCFG.BIN, a macro in the host record and one in
    // the differences.
    WriteFileBytes(folder.file("TERMCFG.BIN"),
                   ConfigFile(Command(0, 124, std::string("\x41\x00\x04" "base", 7)) +
                              Command(0, 128, "A(0-0)[AXYZ]") + Command(0, 228, "10.0.0.1") +
                              Command(8, 12, "out of range")));
    // The explicit sizes 7 and 8 keep the zero byte, at which a plain literal would end: three
    // leading bytes plus the four letters of "host" or the five of "local". The third byte matches
    // the length of the text.
    WriteFileBytes(folder.file("HostCfgs.bin"),
                   ChainBytes({ConfigFile(Command(0, 124, std::string("\x42\x00\x04" "host", 7)))}));
    WriteFileBytes(folder.file("HostDffs.bin"),
                   ChainBytes({ConfigFile(Command(0, 124, std::string("\x43\x00\x05" "local", 8)))}));

    // Twice: the second load resets both records, which frees what the
    // first load gave each of them; shared lists would be freed twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ReloadHostConfig(0), 0);
        // The macros of a later layer come before those of the layers below it, so the local copy
        // starts with "local" and ends with "base".
        EXPECT_EQ(MacroTexts(HostBaseConfig), (std::vector<std::string>{"host", "base"}));
        EXPECT_EQ(MacroTexts(HostLocalConfig), (std::vector<std::string>{"local", "host", "base"}));
        ASSERT_NE(HostLocalConfig.ScanDataRules, nullptr);
        // Equal contents at different addresses: the local record holds its own copy of the list
        // and does not point into the base record's.
        EXPECT_NE(HostLocalConfig.ScanDataRules, HostBaseConfig.ScanDataRules);
        EXPECT_EQ(std::string(HostLocalConfig.ScanDataRules->Text, HostLocalConfig.ScanDataRules->TextLength), "XYZ");
        ASSERT_NE(HostLocalConfig.MonitorPeers, nullptr);
        EXPECT_NE(HostLocalConfig.MonitorPeers, HostBaseConfig.MonitorPeers);
        EXPECT_STREQ(HostLocalConfig.MonitorPeers->Text, "10.0.0.1");
        EXPECT_EQ(HostLocalConfig.NetworkOutOfRangeText, std::optional<std::string>("out of range"));
    }
    EXPECT_EQ(pConfig, nullptr) << "the editor's load leaves the current record alone";

    // Resetting both records frees each list once (the sanitizers check it).
    ResetTerminalConfig(&HostBaseConfig);
    // Read after the base record is freed. A node or text shared with it would be freed memory by
    // now.
    EXPECT_EQ(MacroTexts(HostLocalConfig), (std::vector<std::string>{"local", "host", "base"}));
    ResetTerminalConfig(&HostLocalConfig);
    EXPECT_EQ(HostLocalConfig.KeyMacros, nullptr);
    EXPECT_EQ(HostBaseConfig.ScanDataRules, nullptr);
}

TEST_F(HostConfigTest, ReloadingWhileRecordingLeavesTheRecordingAlone) {
    WriteLayers();
    // The chain is loaded before the recording starts; EndHostDiffRecording later puts the new
    // record into it and writes it back.
    ASSERT_TRUE(LoadHostDffs(folder.path().c_str(), "HostDffs.bin"));
    BeginHostDiffRecording(HOST);
    const std::uint8_t first = 4;
    ASSERT_TRUE(AppendHostDiffRecord(0, 10, &first, 1));
    // A session connects meanwhile and loads its host with the differences.
    Load_host_config(1, HOST, HOST_CONFIG_CURRENT, true);
    // The session still gets the count 3 from HostDffs.bin. The recorded 4 reaches that file only
    // when the recording ends.
    EXPECT_EQ(Of(*pConfig), (Layers{1, 2, 3}));
    ASSERT_TRUE(FileExists(HostDiffRecordingPath()));
    const std::uint8_t second = 5;
    ASSERT_TRUE(AppendHostDiffRecord(0, 6, &second, 1));
    ASSERT_TRUE(EndHostDiffRecording(folder.path().c_str(), "HostDffs.bin", 1));

    std::string record;
    ASSERT_EQ(ReadChainRecord(folder.file("HostDffs.bin").c_str(), HOST, &record), CHAIN_EXTRACT_OK);
    EXPECT_EQ(record, ConfigFile(Command(0, 10, "\x04") + Command(0, 6, "\x05"))) << "both commands were kept";
    ASSERT_EQ(ReloadHostConfig(HOST), HOST);
    // TERMCFG.BIN and the host record give {1, 2, 2}; the stored recording then sets the count to
    // 4 and beeps to 5.
    EXPECT_EQ(Of(HostLocalConfig), (Layers{1, 5, 4}));
}

// With -1 the chooser decides, and its answer is both the host loaded and the value returned. The
// current session is 3, so a 3 coming back would show that the session was used in its place.
TEST_F(HostConfigTest, ReloadPicksAHostWhenNoneIsGiven) {
    WriteLayers();
    g_session = 3;
    EXPECT_EQ(ReloadHostConfig(-1), -1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"choose profile"}) << "nothing is loaded when no host is picked";

    g_calls.clear();
    g_chosen = HOST;
    EXPECT_EQ(ReloadHostConfig(-1), HOST);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"choose profile", "watchdog reset"}));
    EXPECT_EQ(Of(HostLocalConfig), (Layers{1, 2, 3}));

    // g_chosen is still HOST here, so a call that reached the recorder would return 2 and not -1.
    GetConfigServices().ChooseHostProfile = ConfigServices{}.ChooseHostProfile;  // nothing installed
    EXPECT_EQ(ReloadHostConfig(-1), -1);
}

// The argument travels as the message's second value, the 1 in the recorded text. The result is
// the service's own, so it is false when no main window is installed.
TEST_F(HostConfigTest, EmulationParametersArePostedToTheMainWindow) {
    EXPECT_TRUE(PostEmulationParametersCommand(1));
    EXPECT_EQ(g_calls, std::vector<std::string>{"post 40158 1"});
    GetConfigServices().Post_main_window_command = ConfigServices{}.Post_main_window_command;  // no main window
    EXPECT_FALSE(PostEmulationParametersCommand(0));
}

// Fixed seed: damaged chains and records never crash a load, and every
// temporary file is gone afterwards.
TEST_F(HostConfigTest, RandomChainsNeverCrashALoad) {
    std::mt19937 rng(1103);
    // The length runs from 0 to limit - 1, so empty records and empty files come up too.
    auto random_bytes = [&](std::size_t limit) {
        std::string bytes(rng() % limit, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        return bytes;
    };
    WriteFileBytes(folder.file("TERMCFG.BIN"), ConfigFile(Command(0, 1, "\x01")));
    for (int round = 0; round < 150; ++round) {
        // Either raw bytes, or a chain of valid lengths around random records
        // (half of them behind a valid header, so their commands are walked).
        std::vector<std::string> records;
        for (int i = 0; i < 3; ++i) {
            std::string record = random_bytes(120);
            if (rng() % 2) record = TerminalConfigFileHeader(record.size()) + record;
            records.push_back(record);
        }
        // Of every three rounds, one has a raw HostCfgs.bin, one a raw HostDffs.bin and one has
        // two well-formed chains. The mode alternates by twos, so within six rounds each kind of
        // damage meets both modes.
        WriteFileBytes(folder.file("HostCfgs.bin"), round % 3 == 0 ? random_bytes(200) : ChainBytes(records));
        WriteFileBytes(folder.file("HostDffs.bin"), round % 3 == 1 ? random_bytes(200) : ChainBytes(records));
        // Three records and four hosts: host 3 lies past the end of a well-formed chain.
        const int host = static_cast<int>(rng() % 4);
        Load_host_config(0, host, round % 2 ? HOST_CONFIG_CURRENT : HOST_CONFIG_LOCAL_EDIT, false);
    }
    EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{"HostCfgs.bin", "HostDffs.bin", "TERMCFG.BIN"}));
}

TEST(FormatLetterTemplate, ExpandsLettersWidthsAndPercentSigns) {
    struct Case {
        const char* name;
        const char* text_template;
        std::size_t size;
        const char* expected;
    };
    // Here %a stands for "7" and %b for "xyz". A width pads with zeros on the left and never
    // shortens: %3a gives 007, while %2b keeps all of xyz. With size 4, %5a would be 00007, of
    // which three characters and the terminator fit.
    const Case cases[] = {
        {"letters, width, percent, unknown letter", "%3a-%b-%%-%c", 32, "007-xyz-%-"},
        {"width not longer than the text", "%2b|%0a", 32, "xyz|7"},
        {"percent at the very end stops", "ab%", 32, "ab"},
        {"width at the very end stops", "ab%12", 32, "ab"},
        {"output cut with its terminator", "%5a", 4, "000"},
        {"plain text cut", "abcdef", 3, "ab"},
        {"huge width saturates", "%99999999999999999999a", 6, "00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.size + 1, '#');  // the extra byte shows a write past out_size
        EXPECT_EQ(FormatLetterTemplate(out.data(), c.size, c.text_template, "ab", "7", "xyz"), out.data());
        EXPECT_STREQ(out.data(), c.expected);
        EXPECT_EQ(out[c.size - 1], '\0');
        EXPECT_EQ(out[c.size], '#');
    }
}

// Texts pair with letters by position, so the four empty texts for o to r are needed to keep "2"
// on s and "NOID" on t.
TEST(FormatLetterTemplate, DeviceNameLettersAndMissingTexts) {
    char out[64];
    FormatLetterTemplate(out, sizeof out, "%a.%b.%c.%d-%m%n-S%s-%t", "abcdmnopqrst", "10", "0", "0", "7", "00", "1A",
                         "", "", "", "", "2", "NOID");
    EXPECT_STREQ(out, "10.0.0.7-001A-S2-NOID");
    FormatLetterTemplate(out, sizeof out, "[%a][%b][%c]", "abc", "x", static_cast<const char*>(nullptr));
    EXPECT_STREQ(out, "[x][][]") << "a null text and a letter without a text insert nothing";
    // One byte leaves room for the terminator alone.
    char one[1] = {'#'};
    FormatLetterTemplate(one, sizeof one, "abc", "a", "x");
    EXPECT_EQ(one[0], '\0');
}
