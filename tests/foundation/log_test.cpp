/*
 * Drives the logger through configuration files and direct settings calls, then compares return
 * values and the exact bytes of the log files. The logger's state is shared by the whole process,
 * so the fixture resets it around each test, and tests that loop over configurations reset it
 * again in each round. A fake clock and the UTC time zone make time stamps predictable. Settings
 * must be in place before a line is logged: until then, and again after CloseLog, calls are
 * refused with a negative code. Refusals are told apart as -1 for the level, -2 for the mask and
 * -3 for a trace or dump bit that is off.
 */
#include "foundation/log.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// The fake clock starts at 2026-01-01 00:00:00.000 UTC with tick count 0.
constexpr const char* PREFIX_AT_START = "VE 2026-01-01 00:00:00.000 | ";

// Splits at CR LF only, so a lone LF would stay inside a line and show up in a comparison. A final
// line end adds no empty entry, but an empty line in the middle does: "a\r\n\r\n" gives "a" and
// "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The header is expected with the tag VE and the clock's start time, so this fits only logs opened
// before a test moves the clock.
std::string HeaderLine(const char* level_and_filter) {
    return std::string(PREFIX_AT_START) + "Tarnwick log file, " + level_and_filter;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library takes up the changed TZ with this call, which keeps the expected times
        // independent of the machine's zone.
        tzset();
        ResetLogForTesting();
        ClearQueuedMessageBoxes();
    }
    void TearDown() override {
        // The logger is reset before the files are deleted, so it no longer works with them when
        // they go.
        ResetLogForTesting();
        ClearQueuedMessageBoxes();
        for (const std::string& path : beside_executable_) {
            DeleteFilePath(path);
            // The first backup is removed too, in case a log beside the executable was rotated.
            DeleteFilePath(path + ".1");
        }
    }

    // The "executable" whose folder holds qvlogcfg.txt.
    std::string ModulePath() const { return dir_.file("kelvara"); }
    std::string LogPath() const { return dir_.file("test.log"); }
    void WriteConfig(const std::string& text) { WriteFileBytes(dir_.file("qvlogcfg.txt"), text); }
    std::vector<std::string> LogLines() const { return SplitLines(ReadFileBytes(LogPath())); }
    // A file the test makes beside the real executable, removed afterwards.
    std::string BesideExecutable(const std::string& name) {
        const std::string path = JoinPath(GetExecutableFolder(), name);
        // The path is noted before any file exists, so TearDown also cleans up when a test stops
        // early at a failed assertion.
        beside_executable_.push_back(path);
        return path;
    }
    // Settings as at start, but writing into the test's folder, so that a
    // configuration without "file=" keeps that name.
    void StartInTestFolder() { SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, LogPath().c_str(), 102400, 1); }

    test_support::TempDir dir_;
    ScopedFakeClock clock_;
    std::vector<std::string> beside_executable_;
};

TEST_F(LogTest, BeforeConfigurationEveryEntryPointWritesNothing) {
    EXPECT_EQ(LogLine(5, 0, "x"), -1);
    EXPECT_EQ(LogWrite(5, 0, "x"), -1);
    EXPECT_EQ(LogTrace(1, 0, nullptr, 1, "x"), -1);
    EXPECT_EQ(LogHexDump(0, "x", 1, nullptr), -1);
    EXPECT_FALSE(LogLevelEnabled(5));
    EXPECT_EQ(LogFileName, nullptr);
    // The table holds untyped pointers, so each cast has to match the width of its setting: the
    // first three are 32 bits wide and the backup count is 16.
    EXPECT_EQ(*static_cast<DWORD*>(LogSettingsTable[0]), LOG_LEVEL_OFF);
    EXPECT_EQ(*static_cast<DWORD*>(LogSettingsTable[1]), 0xFFFFFFFFu);
    EXPECT_EQ(*static_cast<DWORD*>(LogSettingsTable[2]), 102400u);
    EXPECT_EQ(*static_cast<WORD*>(LogSettingsTable[3]), 1u);
    // The same calls through the table of function pointers must be refused in the same way as the
    // direct ones.
    EXPECT_EQ(LogEntryPoints.write(5, 0, "x"), -1);
    EXPECT_EQ(LogEntryPoints.line(5, 0, "x"), -1);
    EXPECT_EQ(LogEntryPoints.trace(1, 0, nullptr, 1, "x"), -1);
    EXPECT_EQ(LogEntryPoints.hex_dump(0, "x", 1, nullptr), -1);
}

TEST_F(LogTest, WithoutConfigFileTheDefaultLogBesideTheExecutableHoldsOnlyTheHeader) {
    const std::string path = BesideExecutable("qvlog.log");
    // The test folder has no configuration file, so the defaults apply. The relative default name
    // is resolved against the real executable's folder and not against the module path given here.
    LoadLogConfig(ModulePath().c_str(), nullptr);
    EXPECT_STREQ(LogFileName, "qvlog.log");
    // Even the highest tagged level lies below the default threshold, which the header prints as
    // 4294967295.
    EXPECT_EQ(LogLine(5, 0, "never"), -1);
    EXPECT_EQ(ReadFileBytes(path), HeaderLine("level 4294967295, filter 0xFFFFFFFF") + "\r\n");
}

TEST_F(LogTest, LevelAndMaskDecideWhatIsWritten) {
    // A line passes when its level is at least 2 and all its mask bits are in the filter. 0x100040
    // fails because 0x40 is missing from 0x100000, although the other bit matches.
    WriteConfig("level=2\r\nfilter=0x100000\r\nfile=" + LogPath() + "\r\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    struct Case {
        const char* name;
        DWORD level;
        DWORD mask;
        bool written;
        int refused;
    };
    const Case cases[] = {
        {"level and mask enabled", 2, 0x100000, true, 0},
        {"one mask bit not in the filter", 2, 0x100040, false, -2},
        {"level below the configured one", 1, 0x100000, false, -1},
        {"mask 0 passes any filter", 2, 0, true, 0},
        {"higher level", 5, 0x100000, true, 0},
        {"level tested before mask", 0, 0x40, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each case, since the file already holds the header and the lines of
        // earlier cases.
        const std::size_t before = LogLines().size();
        const int result = LogLine(c.level, c.mask, "%s", c.name);
        if (c.written) {
            EXPECT_GT(result, 0);
            ASSERT_EQ(LogLines().size(), before + 1);
            EXPECT_NE(LogLines().back().find(c.name), std::string::npos);
        } else {
            EXPECT_EQ(result, c.refused);
            EXPECT_EQ(LogLines().size(), before);
        }
        // Empty text that passes both tests writes 0 bytes, so 0 means accepted and only negative
        // values mean refused. It also leaves the line count unchanged for the next case.
        EXPECT_EQ(LogWrite(c.level, c.mask, ""), c.written ? 0 : c.refused);
    }
    EXPECT_TRUE(LogLevelEnabled(2));
    EXPECT_FALSE(LogLevelEnabled(1));
}

TEST_F(LogTest, ConfigurationKeysAndNumberForms) {
    struct Case {
        const char* name;
        std::string config;
        DWORD level;
        DWORD filter;
        DWORD max_size;
        WORD backups;
    };
    // Numbers follow the C prefixes: 010 is 8 and 0x800 is 2048. The order of the steps shows in
    // backup=65537, which is first cut to 16 bits, giving 1, and then limited; limiting first
    // would give 1024. Expected values that a case does not set are those of StartInTestFolder.
    const Case cases[] = {
        {"octal level", "level=010\n", 8, 0xFFFFFFFF, 102400, 1},
        {"hexadecimal filter", "filter=0x100020\n", LOG_LEVEL_OFF, 0x100020, 102400, 1},
        {"backup taken to 16 bits", "backup=65537\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 1},
        {"max raised to 1024", "max=100\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 1024, 1},
        {"backup lowered to 1024", "backup=2000\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 1024},
        {"value past 32 bits saturates", "filter=4294967296\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 1},
        {"minus wraps as strtoul does", "level=-1\n", 0xFFFFFFFF, 0xFFFFFFFF, 102400, 1},
        {"digits end at the first other byte", "level=3x9\nmax=0x800g\n", 3, 0xFFFFFFFF, 2048, 1},
        {"key after blanks is ignored", "  level=2\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 1},
        {"key inside a line is ignored", "xlevel=2\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 1},
        {"keys are case-sensitive", "Level=2\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 1},
        {"blank lines and unknown keys skipped", "\r\n\r\ncolour=red\r\nlevel=0\r\n", 0, 0xFFFFFFFF, 102400, 1},
        // A tab is a control byte, so the key after it begins a line.
        {"key after a tab is read", "\tmax=5000\n", LOG_LEVEL_OFF, 0xFFFFFFFF, 5000, 1},
        {"last value wins", "level=1\nlevel=4\n", 4, 0xFFFFFFFF, 102400, 1},
        {"key at the very start", "backup=3", LOG_LEVEL_OFF, 0xFFFFFFFF, 102400, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the reset drops the previous case's values, the start settings give a
        // file name in the test folder, and only then is the configuration read on top.
        ResetLogForTesting();
        StartInTestFolder();
        WriteConfig(c.config);
        LoadLogConfig(ModulePath().c_str(), nullptr);
        const LogSettings s = GetLogSettings();
        EXPECT_EQ(s.level, c.level);
        EXPECT_EQ(s.filter, c.filter);
        EXPECT_EQ(s.max_size, c.max_size);
        EXPECT_EQ(s.backup_count, c.backups);
        EXPECT_EQ(s.file_name, LogPath());
    }
}

TEST_F(LogTest, OctalLevelEightWritesNothing) {
    WriteConfig("level=010\nfile=" + LogPath() + "\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    // Level 8 is above the highest tagged level, 5, so the log holds nothing but its header.
    EXPECT_EQ(LogLine(5, 0, "x"), -1);
    EXPECT_EQ(LogLines(), std::vector<std::string>{HeaderLine("level 8, filter 0xFFFFFFFF")});
}

TEST_F(LogTest, SwitchesForOtherSubsystemsAreSetAt16Bits) {
    StartInTestFolder();
    // 0x10002 does not fit into 16 bits; the upper part is dropped and 2 remains.
    WriteConfig("networklogging=1\nscreenreformatter=0x10002\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    EXPECT_EQ(g_nNetworkLogging, 1);
    EXPECT_EQ(g_nScreenReformatterLogging, 2);
}

TEST_F(LogTest, ConfigFileNameIsFoundWithoutRegardToCaseAndBackslashesWork) {
    // The name is written in capitals although the other tests use small letters, so an exact
    // lookup on a case-sensitive file system would miss it.
    WriteFileBytes(dir_.file("QVLOGCFG.TXT"), "level=3\n");
    StartInTestFolder();
    std::string module = ModulePath();
    // Turns each separator round, so the folder must be found in a path without a single forward
    // slash.
    for (char& ch : module)
        if (ch == '/') ch = '\\';
    LoadLogConfig(module.c_str(), nullptr);
    EXPECT_EQ(GetLogSettings().level, 3u);
}

TEST_F(LogTest, OnlyTheFirst2048BytesOfTheConfigAreRead) {
    StartInTestFolder();
    WriteConfig(std::string(2044, '\n') + "level=1\n" + "max=9999\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    // "level=1" begins at byte 2044 and is cut to "leve" at byte 2048.
    EXPECT_EQ(GetLogSettings().level, LOG_LEVEL_OFF);
    // The max line begins at byte 2044 + 8 = 2052, beyond the part that is read, so the start
    // value stays.
    EXPECT_EQ(GetLogSettings().max_size, 102400u);
}

TEST_F(LogTest, FileValueLimits) {
    struct Case {
        const char* name;
        std::string config;
        std::string expected;
    };
    const std::string folder = dir_.path();
    // The name lengths are worked out from the folder so that the whole value hits the limit:
    // folder, one slash and 259 - folder.size() letters make 260 bytes, which is refused, and one
    // letter fewer makes 259, which is taken. A refused value leaves the earlier name in place.
    const Case cases[] = {
        {"empty value ignored", "file=\n", LogPath()},
        {"value of 260 bytes ignored", "file=" + folder + "/" + std::string(259 - folder.size(), 'a') + "\n",
         LogPath()},
        {"value of 259 bytes taken", "file=" + folder + "/" + std::string(258 - folder.size(), 'b') + "\n",
         folder + "/" + std::string(258 - folder.size(), 'b')},
        {"value ends at a byte of 0x80 or above", "file=" + folder + "/x.log\xC3\xA9tc\n", folder + "/x.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLogForTesting();
        StartInTestFolder();
        WriteConfig(c.config);
        LoadLogConfig(ModulePath().c_str(), nullptr);
        EXPECT_EQ(GetLogSettings().file_name, c.expected);
    }
}

TEST_F(LogTest, PrependModuleGivesModuleUnderscoreFileInEitherOrder) {
    // Cuts the executable's name at its last dot. Without a dot rfind gives npos, and substr then
    // keeps the whole name.
    const std::string base = PathFileName(GetExecutablePath()).substr(0, PathFileName(GetExecutablePath()).rfind('.'));
    const std::string expected = base + "_trace.txt";
    const std::string path = BesideExecutable(expected);
    // Both orders must give the same name, so the prefix cannot depend on the file name having
    // been read already.
    const char* orders[] = {"file=trace.txt\nprepend_module=1\n", "prepend_module=1\nfile=trace.txt\n"};
    for (const char* config : orders) {
        SCOPED_TRACE(config);
        // Clears the name set by the first order, so that the second has to build it again.
        ResetLogForTesting();
        WriteConfig(config);
        LoadLogConfig(ModulePath().c_str(), nullptr);
        EXPECT_STREQ(LogFileName, expected.c_str());
        EXPECT_TRUE(FileExists(path));
    }
}

TEST_F(LogTest, PrependModuleWithoutFileOrWithZeroChangesNothing) {
    StartInTestFolder();
    // With no file line there is nothing to put the prefix on, and the name from StartInTestFolder
    // stays as it is.
    WriteConfig("prepend_module=1\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    EXPECT_EQ(GetLogSettings().file_name, LogPath());

    ResetLogForTesting();
    WriteConfig("prepend_module=0\nfile=" + dir_.file("plain.log") + "\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    EXPECT_EQ(GetLogSettings().file_name, dir_.file("plain.log"));
}

TEST_F(LogTest, PrependModuleTakesTheNameOfALoadedModule) {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so nothing new is
    // loaded. The handle still counts as a reference and needs its dlclose.
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    // Only the last extension is dropped, so "libc.so.6" becomes "libc.so". The log still goes
    // beside the executable and not beside the library.
    const std::string path = BesideExecutable("libc.so_trace.txt");
    WriteConfig("prepend_module=1\nfile=trace.txt\n");
    LoadLogConfig(ModulePath().c_str(), libc);
    // Closed only after the configuration is loaded, because the handle is what the module's name
    // is found from.
    dlclose(libc);
    EXPECT_STREQ(LogFileName, "libc.so_trace.txt");
    EXPECT_TRUE(FileExists(path));
}

TEST_F(LogTest, HeaderLineAndNoReopenOnLevelChangeAlone) {
    SetLogSettings(2, 0x100000, LogPath().c_str(), 102400, 1);
    EXPECT_EQ(LogLines(), std::vector<std::string>{HeaderLine("level 2, filter 0x00100000")});
    // The logging-level key passes the current name back with a new level.
    SetLogSettings(LOG_LEVEL_OFF, 0x100000, LogFileName, 102400, 1);
    // The temporary settings object lives until the end of the full statement, so the pointer from
    // c_str() stays valid during the call.
    SetLogSettings(0, 0x100000, GetLogSettings().file_name.c_str(), 102400, 1);
    // Still one line: the file was not opened again, which would have added a second header or
    // left a backup.
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_FALSE(FileExists(LogPath() + ".1"));
    EXPECT_GT(LogLine(0, 0, "after"), 0);
    EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(LogTest, ANewNameOrNullStartsAgain) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    LogLine(0, 0, "first");
    // A different name opens a new file, which begins with a header of its own; "first" stays
    // behind in the old one.
    SetLogSettings(0, 0xFFFFFFFF, dir_.file("other.log").c_str(), 102400, 1);
    EXPECT_EQ(SplitLines(ReadFileBytes(dir_.file("other.log"))).size(), 1u);
    // A null name detaches the file. The count checked below is the 29-byte prefix, the 7 letters
    // of "nowhere" and 2 bytes for CR LF, 38 in all, though nothing reaches the disk.
    SetLogSettings(0, 0xFFFFFFFF, nullptr, 102400, 1);
    EXPECT_EQ(LogFileName, nullptr);
    // Without a file lines are still formatted and counted.
    EXPECT_EQ(LogLine(0, 0, "nowhere"), static_cast<int>(std::strlen(PREFIX_AT_START) + 7 + 2));
    EXPECT_EQ(SplitLines(ReadFileBytes(dir_.file("other.log"))).size(), 1u);
}

TEST_F(LogTest, LineWithTimeStampAndTag) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    clock_.clock.Advance(3723456);  // 1 h 2 min 3.456 s
    const struct {
        DWORD level;
        const char* tag;
    } levels[] = {{0, "VE"}, {1, "CO"}, {2, "IN"}, {3, "WA"}, {4, "AS"}, {5, "CR"}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.tag);
        // The 16-bit string given for %ls must come out as UTF-8, so its second letter takes two
        // bytes. The return value counts bytes including CR LF, not characters.
        const int n = LogLine(l.level, 0x10000, "value %lu of %ls", DWORD{7}, u"w\u00e9");
        const std::string expected = std::string(l.tag) + " 2026-01-01 01:02:03.456 | value 7 of w\xC3\xA9";
        EXPECT_EQ(LogLines().back(), expected);
        EXPECT_EQ(n, static_cast<int>(expected.size() + 2));
    }
}

TEST_F(LogTest, ZeroMillisecondsAreReplacedByTheTickCountUntilTheClockShowsMilliseconds) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    // Calendar time on a whole second, tick count 1234.
    clock_.clock.now_ms = 1234;
    clock_.clock.epoch_ms = 1767225600000 - 1234;
    LogLine(0, 0, "a");
    EXPECT_EQ(LogLines().back(), "VE 2026-01-01 00:00:00.234 | a");
    // 1500 - 1234 = 266 ms past the whole second. This is the first line with real milliseconds,
    // and it ends the use of the tick count.
    clock_.clock.now_ms = 1500;  // calendar .266
    LogLine(0, 0, "b");
    EXPECT_EQ(LogLines().back(), "VE 2026-01-01 00:00:00.266 | b");
    // 2234 - 1234 = 1000, a whole second again. Now .000 has to be printed as it is; the tick
    // count would have given .234.
    clock_.clock.now_ms = 2234;  // calendar back on a whole second
    LogLine(0, 0, "c");
    EXPECT_EQ(LogLines().back(), "VE 2026-01-01 00:00:01.000 | c");
}

TEST_F(LogTest, LongTextIsCutTo4995BytesEndingInDots) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1000000, 1);
    // The prefix counts towards the limit of a line: with its 29 bytes, 4966 bytes of text just
    // fit. LogWrite adds no prefix, so there the full 4995 are free for text.
    const std::size_t prefix = std::strlen(PREFIX_AT_START);
    struct Case {
        const char* name;
        bool line;
        std::size_t text_length;
        std::size_t stored;  // without CR LF
        bool cut;
    };
    const Case cases[] = {
        {"line of 5000 bytes", true, 5000, 4995, true},
        {"line that just fits", true, 4995 - prefix, 4995, false},
        {"line one byte too long", true, 4996 - prefix, 4995, true},
        {"write of 5000 bytes", false, 5000, 4995, true},
        {"write that just fits", false, 4995, 4995, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on the bytes added and not on lines, because LogWrite ends no line and its text
        // would run into the next entry.
        const std::string before = ReadFileBytes(LogPath());
        const std::string text(c.text_length, 'x');
        const int n = c.line ? LogLine(0, 0, "%s", text.c_str()) : LogWrite(0, 0, "%s", text.c_str());
        const std::string added = ReadFileBytes(LogPath()).substr(before.size());
        const std::size_t total = c.stored + (c.line ? 2 : 0);
        EXPECT_EQ(n, static_cast<int>(total));
        ASSERT_EQ(added.size(), total);
        // The dots replace the last three bytes within the limit and are not added after it. Text
        // that just fits must still end in its own letters.
        EXPECT_EQ(added.substr(c.stored - 3, 3), c.cut ? "..." : "xxx");
        if (c.line) {
            EXPECT_EQ(added.substr(c.stored), "\r\n");
        } else {
            LogWrite(0, 0, "\r\n");
        }
    }
}

// Outside text reaches the log through callers' arguments; the writer keeps
// every line the log's own: a line break starts a new prefixed line, and no
// control character is written as it came.
TEST_F(LogTest, ControlCharactersAreEscapedAndEveryLineOfAnEntryIsPrefixed) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1000000, 1);
    const std::string p = PREFIX_AT_START;
    struct Case {
        const char* name;
        std::string argument;
        std::vector<std::string> lines;  // what the entry adds
    };
    const Case cases[] = {
        {"plain", "plain text", {p + "meta: plain text"}},
        {"ESC and BEL", "a\x1B[31mred\x07!", {p + "meta: a\\x1B[31mred\\x07!"}},
        {"a forged line", "x\r\nIN 2026-12-17 00:00:00.000 | FORGED HEADER LINE: y",
         {p + "meta: x", p + "IN 2026-12-17 00:00:00.000 | FORGED HEADER LINE: y"}},
        {"LF alone and a lone CR", "one\ntwo\rthree", {p + "meta: one", p + "two\\x0Dthree"}},
        {"a line break at the end adds no line", "last\r\n", {p + "meta: last"}},
        {"empty lines inside stay lines", "a\n\nb", {p + "meta: a", p, p + "b"}},
        {"tab, DEL and another C0", "\t\x7F\x01", {p + "meta: \\x09\\x7F\\x01"}},
        {"C1 control in UTF-8 and a stray C1 byte", "\xC2\x9B" "2J \x9B \xC3\xA9", {p + "meta: \\u009B2J \\x9B \xC3\xA9"}},
        {"another code page's letter stays", "caf\xE9", {p + "meta: caf\xE9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = LogLines().size();
        const int n = LogLine(0, 0, "meta: %s", c.argument.c_str());
        const std::vector<std::string> lines = LogLines();
        // Checked with ASSERT, because the loop below indexes that many new lines.
        ASSERT_EQ(lines.size(), before + c.lines.size());
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[before + i], c.lines[i]);
            // One call may write several lines, and its return value is the sum of them all, each
            // with its prefix and CR LF.
            bytes += c.lines[i].size() + 2;
        }
        EXPECT_EQ(n, static_cast<int>(bytes));
    }
}

// A dump handed over as one multi-line text ("HTTP Headers Received:\r\n"
// and the header lines) is one prefixed line a header; the verbatim form
// (no arguments) follows the same rule, and text without time stamp keeps
// to one line.
TEST_F(LogTest, ADumpIsPrefixedLineByLineAndTextWithoutTimeStampStaysOneLine) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1000000, 1);
    const std::string p = PREFIX_AT_START;
    LogLine(2, 0, "HTTP Headers Received:\r\n%s", "HTTP/1.1 200 OK\r\nX-A: \x1B]0;t\x07\r\n");
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    // Exchanges the two-letter tag of the prefix, since this entry has level 2.
    const std::string in = "IN" + p.substr(2);
    EXPECT_EQ(lines[lines.size() - 3], in + "HTTP Headers Received:");
    EXPECT_EQ(lines[lines.size() - 2], in + "HTTP/1.1 200 OK");
    EXPECT_EQ(lines[lines.size() - 1], in + "X-A: \\x1B]0;t\\x07");
    const std::size_t count = lines.size();
    // Without a time stamp a line break is escaped like any other control character. The result is
    // 4 + 4 + 9 + 4 = 21 bytes: two escapes, "IN forged" and a third escape.
    const int n = LogWrite(0, 0, "\r\nIN forged\x1B");
    EXPECT_EQ(n, static_cast<int>(std::strlen("\\x0D\\x0AIN forged\\x1B")));
    LogLine(0, 0, "end");
    lines = LogLines();
    // Only one line more, because the text from LogWrite had no line end and the next entry
    // follows on the same line.
    ASSERT_EQ(lines.size(), count + 1);
    EXPECT_EQ(lines.back(), "\\x0D\\x0AIN forged\\x1B" + p + "end");
}

// Escapes count towards the 4995-byte line: a line of control characters
// is cut like any other, and a cut never leaves more than the limit.
TEST_F(LogTest, EscapedTextIsCutAtTheLineLimit) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1000000, 1);
    // Each ESC becomes the four characters \x1B, so 3000 bytes grow to 12000. Measured before
    // escaping, the text would seem to fit.
    const std::string text(3000, '\x1B');
    const int n = LogLine(0, 0, "%s", text.c_str());
    EXPECT_EQ(n, 4995 + 2);
    const std::string last = LogLines().back();
    ASSERT_EQ(last.size(), 4995u);
    EXPECT_EQ(last.substr(last.size() - 3), "...");
    EXPECT_EQ(last.find('\x1B'), std::string::npos);
    // Many lines in one entry: each is a line of its own, none is lost.
    std::string many;
    // The 2000 short lines come to 18890 bytes, far more than 4995, so the limit must apply to
    // each line and not to the entry. The last LF adds no empty line.
    for (int i = 0; i < 2000; ++i) many += "line " + std::to_string(i) + "\n";
    LogLine(0, 0, "%s", many.c_str());
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines.back(), std::string(PREFIX_AT_START) + "line 1999");
    EXPECT_EQ(lines[lines.size() - 2000], std::string(PREFIX_AT_START) + "line 0");
}

TEST_F(LogTest, AFormatTheFormatterRefusesIsWrittenAsItStands) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    // %y is no conversion the formatter knows, and the entry must not be lost over it: the format
    // string itself is logged.
    EXPECT_GT(LogLine(0, 0, "bad %y format"), 0);
    EXPECT_EQ(LogLines().back(), std::string(PREFIX_AT_START) + "bad %y format");
}

TEST_F(LogTest, RotationKeepsThreeBackups) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1024, 3);
    // Header plus three lines of about 430 bytes pass 1024 bytes, so every
    // fourth line starts a new file.
    const std::string pad(400, '.');
    for (int i = 0; i < 15; ++i) LogLine(2, 0, "line %02d %s", i, pad.c_str());
    const char* header = "Tarnwick log file, level 0, filter 0xFFFFFFFF";
    const struct {
        std::string path;
        int first;
    } files[] = {{LogPath(), 12}, {LogPath() + ".1", 9}, {LogPath() + ".2", 6}, {LogPath() + ".3", 3}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const std::vector<std::string> lines = SplitLines(ReadFileBytes(f.path));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(lines[0].find(header), std::string::npos);
        for (int k = 0; k < 3; ++k) EXPECT_NE(lines[k + 1].find(FormatString("line %02d ", f.first + k)), std::string::npos);
    }
    EXPECT_FALSE(FileExists(LogPath() + ".4"));
}

TEST_F(LogTest, RotationWithoutBackupsRecreatesTheFile) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1024, 0);
    const std::string pad(400, '.');
    for (int i = 0; i < 4; ++i) LogLine(2, 0, "line %02d %s", i, pad.c_str());
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Tarnwick log file"), std::string::npos);
    EXPECT_NE(lines[1].find("line 03"), std::string::npos);
    EXPECT_FALSE(FileExists(LogPath() + ".1"));
}

TEST_F(LogTest, TextWithoutTimeStampNeverRotates) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 1024, 1);
    const std::string chunk(500, 'w');
    // Six writes of 500 bytes and the header pass three times the limit without a rotation. The
    // next LogLine then finds the file too large and rotates before it writes, so the new file
    // holds the header and "now".
    for (int i = 0; i < 6; ++i) LogWrite(0, 0, "%s", chunk.c_str());
    EXPECT_GT(FileSize(LogPath()), 3000);
    EXPECT_FALSE(FileExists(LogPath() + ".1"));
    LogLine(0, 0, "now");
    EXPECT_TRUE(FileExists(LogPath() + ".1"));
    EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(LogTest, FileThatCannotBeCreatedRaisesOneBoxAndLinesAreStillCounted) {
    // The folder "missing" does not exist, so the file cannot be created and the settings call
    // itself queues the box.
    const std::string path = dir_.file("missing/x.log");
    SetLogSettings(0, 0xFFFFFFFF, path.c_str(), 102400, 1);
    const std::vector<PlatformMessageBox> boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Utf8ToUtf16("Error 2 opening \"" + path + "\""));
    EXPECT_EQ(boxes[0].caption, Utf8ToUtf16(GetExecutablePath()));
    EXPECT_EQ(boxes[0].flags, MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
    // The count is the prefix, one letter and CR LF, the same as if the file had been opened.
    EXPECT_EQ(LogLine(0, 0, "x"), static_cast<int>(std::strlen(PREFIX_AT_START) + 3));
    EXPECT_FALSE(FileExists(path));
}

TEST_F(LogTest, HexDumpRowLayout) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    std::vector<BYTE> data;
    for (BYTE b = 0x41; b <= 0x50; ++b) data.push_back(b);
    // Brings the data to 20 bytes, so the second row has only four. 0x00 and 0x7F have no
    // printable form and appear as dots.
    data.insert(data.end(), {0x51, 0x52, 0x00, 0x7F});
    // With a null heading the dump starts right at its rows, without a time stamp; an empty line
    // still closes it.
    EXPECT_EQ(LogHexDump(0x20, data.data(), 16, nullptr), 1);
    EXPECT_EQ(LogHexDump(0x20, data.data(), static_cast<DWORD>(data.size()), "Received %d bytes", 20), 1);
    // A length of 0 gives the heading and the closing empty line but no row, and still counts as
    // written.
    EXPECT_EQ(LogHexDump(0x20, data.data(), 0, "Nothing"), 1);
    const std::string full_row = "   0:  41 42 43 44 45 46 47 48 : 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP";
    ASSERT_EQ(full_row.size(), 74u);
    // Offsets are hexadecimal, so the second row is marked 10. Its gap is 12 blanks for four
    // missing bytes, 2 in place of the colon, and 24 for the right half, which puts the character
    // column at position 58 as in a full row.
    const std::vector<std::string> expected = {
        HeaderLine("level 0, filter 0xFFFFFFFF"),
        full_row,
        "",
        std::string(PREFIX_AT_START) + "Received 20 bytes",
        full_row,
        "  10:  51 52 00 7F" + std::string(12, ' ') + "  " + std::string(24, ' ') + "  QR..",
        "",
        std::string(PREFIX_AT_START) + "Nothing",
        "",
    };
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(LogTest, HexDumpRowOfEightBytesHasNoSeparatorColon) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    const BYTE data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    LogHexDump(0, data, 8, nullptr);
    // The gap is again 2 for the missing colon, 24 for the empty right half and 2 before the
    // characters. Bytes 1 to 8 are control characters and show as dots.
    EXPECT_EQ(LogLines()[1], "   0:  01 02 03 04 05 06 07 08" + std::string(2 + 24 + 2, ' ') + "........");
}

TEST_F(LogTest, TraceAndDumpNeedLevelZeroAndTheirFilterBit) {
    struct Case {
        const char* name;
        DWORD level;
        DWORD filter;
        DWORD mask;
        int trace;
        int dump;
    };
    // Trace and dump lines count as level 0, so any higher configured level refuses them. Filter
    // bit 0x1 allows traces and 0x2 dumps. The mask is tested before these bits, so filter 0x3
    // gives -2 for mask 0x10000. A trace value of 0 in the table means that some positive length
    // is expected.
    const Case cases[] = {
        {"level 0, all bits", 0, 0xFFFFFFFF, 0x10000, 0, 1},
        {"configured level 1", 1, 0xFFFFFFFF, 0x10000, -1, -1},
        {"configured level 5", 5, 0xFFFFFFFF, 0x10000, -1, -1},
        {"mask not in filter", 0, 0x3, 0x10000, -2, -2},
        {"trace bit off", 0, 0x10002, 0x10000, -3, 1},
        {"dump bit off", 0, 0x10001, 0x10000, 0, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLogForTesting();
        SetLogSettings(c.level, c.filter, LogPath().c_str(), 102400, 1);
        const int trace = LogTrace(1, c.mask, nullptr, 1, "t");
        if (c.trace == 0)
            EXPECT_GT(trace, 0);
        else
            EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(LogHexDump(c.mask, "ab", 2, nullptr), c.dump);
    }
}

TEST_F(LogTest, TraceLinePrintsTheAddressAsPassed) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    // A made-up address, used only as a value to print. The expected text formats it with the same
    // %p.
    const void* address = reinterpret_cast<const void*>(std::uintptr_t{0x401000});
    // The first argument picks the arrow: 1 gives "-->" and 0 gives "<--".
    LogTrace(1, 0x10000, address, 42, "Open %s %d", "session", 2);
    LogTrace(0, 0x10000, address, 57, "Open");
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines[1], std::string(PREFIX_AT_START) + FormatString("--> %p (42): Open session 2", address));
    EXPECT_EQ(lines[2], std::string(PREFIX_AT_START) + FormatString("<-- %p (57): Open", address));
}

TEST_F(LogTest, MaskedDumpNeverHoldsTheSecret) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    const std::string command = "LOGIN user=alice password=hunter2! end";
    // The secret begins at offset 26 and is 8 bytes long, so it crosses a row end: six bytes lie
    // in the second row and two in the third. Both rows are checked below, in the hexadecimal and
    // in the character column.
    const DWORD at = static_cast<DWORD>(command.find("hunter2!"));
    EXPECT_EQ(LogHexDumpMasked(0x20, command.data(), static_cast<DWORD>(command.size()), at, 8, "Sending %s",
                               LOG_MASKED_SECRET),
              1);
    const std::string text = ReadFileBytes(LogPath());
    EXPECT_EQ(text.find("hunter"), std::string::npos);
    EXPECT_EQ(text.find("68 75 6E"), std::string::npos);  // "hun" in hexadecimal
    EXPECT_EQ(text.find("32 21"), std::string::npos);     // "2!"
    EXPECT_NE(text.find(" password=******"), std::string::npos);  // row 2 of the character column
    EXPECT_NE(text.find(" ** **"), std::string::npos);
    EXPECT_NE(text.find("Sending ********"), std::string::npos);
    EXPECT_NE(text.find("LOGIN user=alice"), std::string::npos);

    // Ranges past the data or wrapping 32 bits mask what they cover and no more.
    EXPECT_EQ(LogHexDumpMasked(0, "abc", 3, 2, 0xFFFFFFFF, nullptr), 1);
    // Here the start itself lies past the data, so all three bytes stay readable.
    EXPECT_EQ(LogHexDumpMasked(0, "abc", 3, 0xFFFFFFFF, 0xFFFFFFFF, nullptr), 1);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 4u);
    // Each dump without a heading ends in one row and an empty line, so the two rows are the
    // fourth and the second line from the end.
    EXPECT_EQ(lines[lines.size() - 4].substr(lines[lines.size() - 4].size() - 3), "ab*");
    EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 3), "abc");
}

TEST_F(LogTest, FailedAssertionIsLoggedAtLevelFour) {
    SetLogSettings(4, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    const int value = 2;
    // The expected number is that of the very next line. Nothing, not even a comment, may come
    // between the two, or the test fails.
    const int line = __LINE__ + 1;
    LOG_ASSERT(value == 1, 0x10000);
    LOG_ASSERT(value == 2, 0x10000);
    // The header and one entry: the assertion that holds writes nothing.
    EXPECT_EQ(LogLines().size(), 2u);
    EXPECT_EQ(LogLines().back(),
              FormatString("AS 2026-01-01 00:00:00.000 | Failed assert: value == 1, %05d", line));
}

TEST_F(LogTest, AfterCloseEverythingIsANoOp) {
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    LogLine(0, 0, "before");
    CloseLog();
    const std::string closed = ReadFileBytes(LogPath());
    EXPECT_EQ(LogFileName, nullptr);
    EXPECT_EQ(LogLine(5, 0, "x"), -1);
    EXPECT_EQ(LogWrite(5, 0, "x"), -1);
    EXPECT_EQ(LogTrace(1, 0, nullptr, 1, "x"), -1);
    EXPECT_EQ(LogHexDump(0, "x", 1, "h"), -1);
    EXPECT_EQ(LogHexDumpMasked(0, "x", 1, 0, 1, "h"), -1);
    EXPECT_FALSE(LogLevelEnabled(5));
    // A closed log stays closed, whether it is set up by a direct call or from a configuration
    // file. The file is neither written to nor rotated.
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 102400, 1);
    WriteConfig("level=0\nfile=" + LogPath() + "\n");
    LoadLogConfig(ModulePath().c_str(), nullptr);
    EXPECT_EQ(LogLine(5, 0, "x"), -1);
    EXPECT_EQ(ReadFileBytes(LogPath()), closed);
    EXPECT_FALSE(FileExists(LogPath() + ".1"));
    CloseLog();  // a second close is harmless
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    // The large limit keeps the log from rotating, so all 400 lines and the header can be counted
    // in one file.
    SetLogSettings(0, 0xFFFFFFFF, LogPath().c_str(), 10 * 1024 * 1024, 1);
    constexpr int THREADS = 4;
    constexpr int LINES = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            // The thread number is captured by value, since the loop variable has moved on by the
            // time the thread runs.
            for (int i = 0; i < LINES; ++i) LogLine(2, 0x10000, "thread %d line %03d %s", t, i, "payload");
        });
    for (std::thread& th : threads) th.join();
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u + THREADS * LINES);
    // Lines of different threads may mix in any order, so one counter per thread checks just that
    // its own lines come in sequence. Counting starts at index 1 to pass over the header.
    std::vector<int> next(THREADS, 0);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "IN 2026-01-01 00:00:00.000 | thread %d line %d payload", &t, &i), 2);
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    }
}

TEST_F(LogTest, RandomConfigurationBytesDoNotCrash) {
    // The fixed seed makes every run try the same configurations.
    std::mt19937 random(20261214);
    const char* keys[] = {"level=", "filter=", "max=", "backup=", "networklogging=", "screenreformatter=",
                          "prepend_module=", "0x", "\n", "\r\n", " "};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 60);
        for (int p = 0; p < pieces; ++p) {
            // About half the pieces are real keys, number prefixes or line ends, so the parser
            // gets past the key search often enough; the others are up to 11 arbitrary bytes.
            if (random() % 2)
                text += keys[random() % std::size(keys)];
            else
                for (int n = static_cast<int>(random() % 12); n > 0; --n) text += static_cast<char>(random() % 256);
        }
        // Now and then a run of 3000 digits goes past the 2048 bytes read and past the range of 32
        // bits.
        if (random() % 4 == 0) text += std::string(3000, '9');
        // No "file=" line, so the log stays in the test folder.
        for (std::size_t at; (at = text.find("file=")) != std::string::npos;) text[at] = 'F';
        ResetLogForTesting();
        StartInTestFolder();
        WriteConfig(text);
        LoadLogConfig(ModulePath().c_str(), nullptr);
        const LogSettings s = GetLogSettings();
        // The limits must hold whatever the bytes were: a size of at least 1024, at most 1024
        // backups, and the file name left alone.
        ASSERT_GE(s.max_size, 1024u);
        ASSERT_LE(s.backup_count, 1024u);
        ASSERT_EQ(s.file_name, LogPath());
    }
}

}  // namespace
