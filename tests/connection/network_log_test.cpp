// The network trace log against real files in a private configuration
// folder: where a configured name lands, rotation, append, the dump format
// and the file's protection.
#include "connection/network_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/connection_folders.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "support/temp_dir.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Each case gets its own temporary configuration folder, its own configuration record and a fake
// clock, so a file or setting left by one case cannot reach the next.
struct LogEnv {
    TempDir config;
    std::unique_ptr<TerminalConfig> record = std::make_unique<TerminalConfig>();
    ScopedFakeClock clock;
    std::string netlog(const std::string& name) const { return config.file("NetLog/" + name); }
    // The search resumes one character after each hit, so overlapping matches would be counted
    // too.
    std::size_t count(const std::string& text, const std::string& what) const {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

// The space after the number matters: "record 1 " is not a prefix of "record 10 ", so a search for
// one record cannot hit another.
std::string record_text(int i) {
    // 100 bytes each, numbered so a record's file can be told.
    std::string text = "record " + std::to_string(i) + " ";
    // 98 characters plus CR LF make the 100 bytes that the rotation arithmetic in the cases rests
    // on.
    text.resize(98, 'x');
    return text + "\r\n";
}

// The name goes into the failure trace, and run receives an environment that the Cases test has
// already wired to the log.
struct LogCase {
    const char* name;
    std::function<void(LogEnv&)> run;
};

const LogCase kCases[] = {
    {"rotation at limit x 1024 - 100 replaces an older backup",
     [](LogEnv& env) {
         env.record->NetworkLogMaxKb = 1;  // switch once 924 bytes are counted
         // The folder has to exist before the test can plant files in it; cases that plant nothing
         // there leave its creation to the log.
         CreateOneDirectory(env.config.file("NetLog"));
         WriteFileBytes(env.netlog("net.log.bak"), "an older backup");
         WriteFileBytes(env.netlog("net.log"), "the previous run");
         Netlog_set_file_name("net.log");
         // The banner (34 bytes) and nine records make 934: the tenth switches.
         for (int i = 1; i <= 9; ++i) ASSERT_EQ(Netlog_write(record_text(i).c_str(), true), 1);
         // The open without append kept the previous run as the backup.
         EXPECT_EQ(ReadFileBytes(env.netlog("net.log.bak")), "the previous run");
         // The count stands at 34 + 9 x 100 = 934, past 924, so this write switches files before
         // it stores its record. Time stamps of 27 bytes are not counted: with them eight records
         // would already make 34 + 8 x 127 = 1050, and the ninth would land in the new file.
         ASSERT_EQ(Netlog_write(record_text(10).c_str(), true), 1);
         const std::string old_file = ReadFileBytes(env.netlog("net.log.bak"));
         const std::string new_file = ReadFileBytes(env.netlog("net.log"));
         // The old file, now the backup, holds the banner, the records up to the ninth and the
         // switching notice.
         EXPECT_EQ(env.count(old_file, "Telnet Started - Version 7.3.299\r\n"), 1u);
         EXPECT_NE(old_file.find(record_text(9)), std::string::npos);
         EXPECT_NE(old_file.find("Logging file maximum size reached.  Switching to a new file.\r\n"),
                   std::string::npos);
         EXPECT_EQ(old_file.find(record_text(10)), std::string::npos);
         // A file begun by rotation gets no second banner, since the log was not opened anew. The
         // banner therefore marks the start of a log and not of each file.
         EXPECT_EQ(new_file.find("Telnet Started"), std::string::npos);
         EXPECT_NE(new_file.find(record_text(10)), std::string::npos);
         EXPECT_EQ(new_file.find(record_text(9)), std::string::npos);
     }},
    {"append mode counts from 0 on an existing file",
     [](LogEnv& env) {
         env.record->NetworkLogMaxKb = 1;
         CreateOneDirectory(env.config.file("NetLog"));
         const std::string earlier(2000, 'E');
         WriteFileBytes(env.netlog("net.log"), earlier);
         // Append is set before the name and before the first write, so it is in force however
         // early the file is opened.
         Netlog_set_append(1);
         Netlog_set_file_name("net.log");
         for (int i = 1; i <= 9; ++i) ASSERT_EQ(Netlog_write(record_text(i).c_str(), true), 1);
         // Past the limit by its earlier size, and still one file.
         const std::string grown = ReadFileBytes(env.netlog("net.log"));
         EXPECT_EQ(grown.substr(0, earlier.size()), earlier);
         // 2000 earlier bytes and nine records of 100 make 2900 before the banner and the stamps,
         // which push the size above it. The limit here is 1 KB, so a count that began at the
         // file's size would have switched long before.
         EXPECT_GT(grown.size(), 2900u);
         EXPECT_FALSE(FileExists(env.netlog("net.log.bak")));
         // The new bytes alone reach 934, so the tenth write switches just as in the case without
         // append, and the earlier content moves into the backup with the rest.
         ASSERT_EQ(Netlog_write(record_text(10).c_str(), true), 1);
         EXPECT_EQ(ReadFileBytes(env.netlog("net.log.bak")).substr(0, earlier.size()), earlier);
     }},
    {"a 20-byte dump as golden text",
     [](LogEnv& env) {
         Netlog_set_file_name("dump.log");
         // The literal is split after \x7F because a hex escape takes in every hex digit that
         // follows, and "AB" would become part of it. The bytes are 16 + 2 + 2 = 20; the
         // terminating null is not dumped.
         const char bytes[] = "0123456789ABCDEF\x01\x7F" "AB";
         Netlog_hex_dump(bytes, 20, false);
         const std::string expected =
             "   0:  30 31 32 33 34 35 36 37 : 38 39 41 42 43 44 45 46  0123456789ABCDEF\r\n"
             "  10:  01 7F 41 42                                        ..AB\r\n";
         // Offsets are printed in hex, so the second line, at byte 16, reads 10. A short line pads
         // its hex columns so that the text column stays aligned.
         EXPECT_EQ(Netlog_format_hex_dump(bytes, 20, false), expected);
         const std::string file = ReadFileBytes(env.netlog("dump.log"));
         ASSERT_GE(file.size(), expected.size());
         // Only the tail is compared, because the banner precedes the dump in the file.
         EXPECT_EQ(file.substr(file.size() - expected.size()), expected);
         // With the last argument true the text column is read as EBCDIC while the hex columns
         // keep the raw bytes. 4B is a real full stop there; the three dots after it stand for
         // bytes without a printable character.
         const unsigned char ebcdic[] = {0xC8, 0x85, 0x93, 0x93, 0x96, 0x40, 0x4B, 0xBC, 0xFF, 0x00};
         EXPECT_EQ(Netlog_format_hex_dump(ebcdic, 10, true),
                   "   0:  C8 85 93 93 96 40 4B BC : FF 00                    Hello ....\r\n");
     }},
    {"the same name set twice does not close the log; an empty name changes nothing",
     [](LogEnv& env) {
         Netlog_set_file_name("same.log");
         Netlog_write("first\r\n", true);
         Netlog_set_file_name("same.log");
         Netlog_set_file_name("");
         Netlog_write("second\r\n", true);
         const std::string file = ReadFileBytes(env.netlog("same.log"));
         EXPECT_EQ(env.count(file, "Telnet Started"), 1u);
         EXPECT_EQ(env.count(file, "Telnet Done"), 0u);
         EXPECT_NE(file.find("second\r\n"), std::string::npos);
         // Without append, a reopen would have moved the file to a backup, so the missing backup
         // is further proof that the log stayed open.
         EXPECT_FALSE(FileExists(env.netlog("same.log.bak")));
         // A different name closes the old file with its closing line.
         Netlog_set_file_name("other.log");
         EXPECT_EQ(env.count(ReadFileBytes(env.netlog("same.log")), "Telnet Done\r\n"), 1u);
     }},
    {"names with folders keep only their last component",
     [](LogEnv& env) {
         // Both the slash and the backslash separate folders here, whatever the platform's own
         // rule is.
         Netlog_set_file_name("/var/log/sub\\trace.txt");
         ASSERT_EQ(Netlog_write("x\r\n", true), 1);
         EXPECT_EQ(Netlog_file_path(), env.netlog("trace.txt"));
         EXPECT_TRUE(FileExists(env.netlog("trace.txt")));
     }},
    {"\"..\" names no file and a configuration file's name lands in NetLog",
     [](LogEnv& env) {
         // This file lies one level above NetLog, exactly where a name with ".." would lead if its
         // folders were kept.
         WriteFileBytes(env.config.file("TERMCFG.BIN"), "configuration");
         Netlog_set_file_name("..");
         EXPECT_FALSE(Netlog_is_enabled());
         // The last component is what counts: "sub/." comes down to ".", which names no file any
         // more than ".." does.
         Netlog_set_file_name("sub/.");
         EXPECT_FALSE(Netlog_is_enabled());
         Netlog_set_file_name("..\\TERMCFG.BIN");
         ASSERT_EQ(Netlog_write("x\r\n", true), 1);
         Netlog_set_file_name("../TERMCFG.BIN.bak");
         Netlog_write("y\r\n", true);
         EXPECT_EQ(ReadFileBytes(env.config.file("TERMCFG.BIN")), "configuration");
         EXPECT_FALSE(FileExists(env.config.file("TERMCFG.BIN.bak")));
         EXPECT_TRUE(FileExists(env.netlog("TERMCFG.BIN")));
     }},
    {"a symbolic link at the name is not followed",
     [](LogEnv& env) {
         CreateOneDirectory(env.config.file("NetLog"));
         WriteFileBytes(env.config.file("target.txt"), "keep");
         ASSERT_EQ(::symlink(env.config.file("target.txt").c_str(), env.netlog("net.log").c_str()), 0);
         // Appending would write through the link: the open fails instead.
         Netlog_set_append(1);
         Netlog_set_file_name("net.log");
         // The failed open shows in three ways: the write returns 0, the log turns itself off, and
         // one message box is queued.
         EXPECT_EQ(Netlog_write("typed text\r\n", true), 0);
         EXPECT_FALSE(Netlog_is_enabled());
         const auto boxes = QueuedMessageBoxes();
         ASSERT_EQ(boxes.size(), 1u);
         EXPECT_EQ(boxes[0].caption, u"Log File Error");
         EXPECT_EQ(ReadFileBytes(env.config.file("target.txt")), "keep");
         // Without append the link is moved aside, never written through.
         Netlog_set_append(0);
         // The folder part is dropped, so this differently spelled name leads to the same path,
         // where the link still stands.
         Netlog_set_file_name("fresh/net.log");
         EXPECT_EQ(Netlog_write("typed text\r\n", true), 1);
         EXPECT_EQ(ReadFileBytes(env.config.file("target.txt")), "keep");
         struct stat st {};
         // lstat looks at the name itself and not at a link's target, so a regular file here means
         // that the link is gone from this name.
         ASSERT_EQ(::lstat(env.netlog("net.log").c_str(), &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
     }},
    {"the file is mode 0600, also an existing one",
     [](LogEnv& env) {
         CreateOneDirectory(env.config.file("NetLog"));
         WriteFileBytes(env.netlog("wide.log"), "old");
         ::chmod(env.netlog("wide.log").c_str(), 0644);
         // Appending opens the file that is already there, and a creation mode has no effect on an
         // existing file. The mode has to be narrowed from 0644 explicitly.
         Netlog_set_append(1);
         Netlog_set_file_name("wide.log");
         ASSERT_EQ(Netlog_write("typed text\r\n", true), 1);
         struct stat st {};
         ASSERT_EQ(::stat(env.netlog("wide.log").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0600u);
     }},
    {"writes after the final close do nothing",
     [](LogEnv& env) {
         Netlog_set_file_name("final.log");
         Netlog_write("before\r\n", true);
         Netlog_close(true);
         EXPECT_FALSE(Netlog_is_enabled());
         EXPECT_EQ(Netlog_write("after\r\n", true), 0);
         // The text column of a dump would show "after" as well, so the one search below covers
         // both the write and the dump.
         Netlog_hex_dump("after", 5, false);
         const std::string file = ReadFileBytes(env.netlog("final.log"));
         EXPECT_EQ(file.find("after"), std::string::npos);
         // The closing line is 13 bytes long with its CR LF, and nothing may follow it.
         EXPECT_EQ(file.substr(file.size() - 13), "Telnet Done\r\n");
     }},
};

// Runs the table with the process-wide state pointed at a fresh environment, then puts it back. A
// fatal assertion inside a case returns from its lambda only, so the clean-up below still runs.
TEST(NetworkLogTest, Cases) {
    for (const LogCase& c : kCases) {
        SCOPED_TRACE(c.name);
        LogEnv env;
        ResetTerminalConfig(env.record.get());
        TerminalConfig* saved = pConfig;
        pConfig = env.record.get();
        Reset_network_log();
        ClearQueuedMessageBoxes();
        Set_connection_config_folder(env.config.path());
        env.clock.clock.Advance(1234);
        c.run(env);
        // The log is reset while the temporary folder and the record still exist; both are
        // destroyed with env at the end of this round.
        Reset_network_log();
        ClearQueuedMessageBoxes();
        Set_connection_config_folder("");
        // Restored before env goes, or pConfig would point at a freed record.
        pConfig = saved;
    }
}

TEST(NetworkLogTest, RecordsAreTimeStampedAndDumpsComeInEightLineWrites) {
    TempDir config;
    ScopedFakeClock clock;
    // 4567 ms leave 567 in the milliseconds field, which the stamp check looks for.
    clock.clock.Advance(4567);
    Reset_network_log();
    Set_connection_config_folder(config.path());
    Netlog_set_file_name("stamp.log");
    Netlog_write("Session 1 - Opened Connection\r\n", true);
    std::string bytes(300, 'a');
    Netlog_hex_dump(bytes.data(), static_cast<int>(bytes.size()), false);
    const std::string file = ReadFileBytes(config.file("NetLog/stamp.log"));
    // "\r\nYYYY-MM-DD hh:mm:ss.mmm: " before each stamped record.
    const std::size_t at = file.find("Session 1 - Opened Connection");
    ASSERT_NE(at, std::string::npos);
    // The stamp is 2 bytes of line end, 23 of date and time, and 2 of colon and space: 27 in all.
    // The check keeps at - 27 from wrapping below zero.
    ASSERT_GE(at, 27u);
    const std::string stamp = file.substr(at - 27, 27);
    EXPECT_EQ(stamp.substr(0, 2), "\r\n");
    // Position 21 is 2 for the line end plus 19 for the date and time down to whole seconds.
    EXPECT_EQ(stamp.substr(21, 6), ".567: ");
    // 300 bytes: 19 lines, no stamps between them.
    EXPECT_EQ(Netlog_format_hex_dump(bytes.data(), 300, false).size(), 18u * 76u + 72u);  // 18 full lines, one of 12
    // The formatted dump must appear as one unbroken run, so a stamp between any two of its lines
    // would fail here.
    EXPECT_NE(file.find(Netlog_format_hex_dump(bytes.data(), 300, false)), std::string::npos);
    Reset_network_log();
    Set_connection_config_folder("");
}

// A device clock that reports whole seconds only, beside a running tick.
class WholeSecondClock : public ClockSource {
public:
    std::uint64_t tick = 7654321;
    std::uint64_t MonotonicMs() override { return tick; }
    // A multiple of 1000, so the milliseconds of the wall clock are zero and cannot supply the
    // digits expected below.
    std::int64_t EpochMs() override { return 1767225600000; }
};

TEST(NetworkLogTest, AClockWithoutMillisecondsGetsThemFromTheTick) {
    TempDir config;
    WholeSecondClock clock;
    SetClockSource(&clock);
    Reset_network_log();
    Set_connection_config_folder(config.path());
    Netlog_set_file_name("ticks.log");
    Netlog_write("one\r\n", true);
    // 7654321 + 45 = 7654366, so the last three digits move from 321 to 366 while the wall clock
    // stands still.
    clock.tick += 45;
    Netlog_write("two\r\n", true);
    // The local clock is taken out before the checks, so no failing check can leave the platform
    // holding a pointer to it.
    SetClockSource(nullptr);
    const std::string file = ReadFileBytes(config.file("NetLog/ticks.log"));
    EXPECT_NE(file.find(".321: one\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find(".366: two\r\n"), std::string::npos) << file;
    Reset_network_log();
    Set_connection_config_folder("");
}

}  // namespace
