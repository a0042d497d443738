// The voice engine's project-file collection: the reader against images
// written by hand and by the writer, every proper prefix, corrupt lengths,
// the name rule, the project rewrite, and the extraction into the private
// folder (identical files left alone, a planted link not followed).
#include "devices/voice_sdk_files.h"

#include "foundation/log.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes the lowest byte first by shifting, so the bytes are the same whatever the order of the
// machine: 0x7FFFFFFF gives FF FF FF 7F.
std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// The header takes 36 bytes: a tag of 24 letters and spaces padded with four NULs to 28, then the
// version at offset 28 and the entry count at 32. The length 28 is given because a string built
// from the bare literal would end at the first NUL.
std::string header(std::uint32_t version, std::uint32_t count) {
    return std::string("Tarnwick Data Collection\0\0\0\0", 28) + le32(version) + le32(count);
}

// Each of the three parts has its own 32-bit length in front, so an entry takes 12 bytes plus its
// contents: "b.xml" with no skip and "short" as data makes 22. Nothing checks the lengths here,
// and the corrupt cases below build their bad entries from le32 directly.
std::string entry(const std::string& name, const std::string& skip, const std::string& data) {
    return le32(static_cast<std::uint32_t>(name.size())) + name + le32(static_cast<std::uint32_t>(skip.size())) + skip +
           le32(static_cast<std::uint32_t>(data.size())) + data;
}

// The entries are kept next to the result because a read that fails may already have handed out
// whole entries, and the tests check both.
struct Read {
    SdkFilesResult result;
    Entries entries;
};

Read read(const std::string& image) {
    Read out;
    // An exact-size heap copy, so the sanitizer sees any read past the end.
    std::vector<std::uint8_t> bytes(image.begin(), image.end());
    // Name and data are copied into strings of their own, since the buffer they were read from
    // ends with this function.
    out.result = Read_sdk_files(bytes.data(), bytes.size(), [&](const SdkFileEntry& e) {
        out.entries.emplace_back(std::string(e.name), std::string(e.data));
    });
    return out;
}

// The XML declaration in front matters to the rewrite test: it holds the first '>' of the text.
const char PROJECT[] = "<?xml version=\"1.0\"?><Project Name=\"old\" Version=\"3\"><Screen/></Project>";

// The two entries differ in their skip part, four bytes and none, and neither may show in what the
// reader hands out. The grammar's data starts with a NUL, so its length of 3 is given; without it
// the string would be empty.
TEST(VoiceSdkFilesTest, GoldenImageWrittenByHandReadsItsEntries) {
    const std::string image =
        header(1, 2) + entry("orders.xml", "SKIP", PROJECT) + entry("orders.vbin", "", std::string("\0\1\2", 3));
    const Read r = read(image);
    EXPECT_EQ(r.result, SdkFilesResult::complete);
    const Entries expected = {{"orders.xml", PROJECT}, {"orders.vbin", std::string("\0\1\2", 3)}};
    EXPECT_EQ(r.entries, expected);
    // The writer's image of the same entries, byte for byte.
    const std::string zeros(4, '\0');
    // The second argument is the size of the skip part, which the writer fills with zero bytes in
    // every entry; hence the four zeros where the image above had "SKIP" and nothing.
    EXPECT_EQ(Write_sdk_files(expected, 4),
              header(1, 2) + entry("orders.xml", zeros, PROJECT) + entry("orders.vbin", zeros, std::string("\0\1\2", 3)));
}

// The tables cover the edges: no entries, where a header with count 0 must read as complete, then
// empty data, bytes of 0xFF and a single NUL.
TEST(VoiceSdkFilesTest, WhatTheWriterWritesTheReaderReadsBack) {
    const std::vector<Entries> tables = {
        {},
        {{"a.xml", ""}},
        {{"orders.xml", PROJECT}, {"orders.vbin", std::string(3000, '\xFF')}, {"x", std::string("\0", 1)}},
    };
    for (const Entries& table : tables) {
        for (std::uint32_t skip : {0u, 8u}) {
            const Read r = read(Write_sdk_files(table, skip));
            EXPECT_EQ(r.result, SdkFilesResult::complete);
            EXPECT_EQ(r.entries, table);
        }
    }
}

TEST(VoiceSdkFilesTest, EveryProperPrefixIsRefusedOrCutCleanly) {
    const std::string image = Write_sdk_files({{"orders.xml", PROJECT}, {"orders.vbin", "grammar"}}, 8);
    for (std::size_t n = 0; n < image.size(); ++n) {
        SCOPED_TRACE(n);
        const Read r = read(image.substr(0, n));
        EXPECT_NE(r.result, SdkFilesResult::complete);
        // Comparing the two conditions checks both directions: below 36 bytes the header itself is
        // cut, and from 36 on the failure must be a different one, even at 36 exactly, where no
        // entry follows.
        EXPECT_EQ(r.result == SdkFilesResult::bad_header, n < 36);
        // Only whole entries come out.
        for (const auto& [name, data] : r.entries)
            EXPECT_TRUE(data == PROJECT || data == "grammar") << name;
    }
}

// The expected count shows how far the read got. A wrong version or tag gives 0 although a good
// entry follows, while a bad second entry still leaves the first delivered. The length 0xFFFFFF00
// plus 1,000 would come out as 744 in 32 bits and seem to fit. The 1,000-byte name is there in
// full, but the image ends right after it.
TEST(VoiceSdkFilesTest, CorruptLengthsEndTheReadBeforeAnyUse) {
    const std::string good = entry("first.xml", "", PROJECT);
    const struct {
        const char* name;
        std::string image;
        std::size_t entries;
    } cases[] = {
        {"version 2", header(2, 1) + good, 0},
        {"wrong tag", std::string("Tarnwick Data Collectio!\0\0\0\0", 28) + le32(1) + le32(1) + good, 0},
        // A data length that would wrap D + 1,000 in 32 bits.
        {"data length near 2^32", header(1, 2) + good + le32(5) + "b.xml" + le32(0) + le32(0xFFFFFF00u), 1},
        {"data past the end", header(1, 2) + good + le32(5) + "b.xml" + le32(0) + le32(100) + "short", 1},
        {"skip past the end", header(1, 2) + good + le32(5) + "b.xml" + le32(0x7FFFFFFFu), 1},
        {"name of 1,000 bytes", header(1, 2) + good + le32(1000) + std::string(1000, 'a'), 1},
        {"more entries than the file holds", header(1, 5) + good, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read(c.image);
        EXPECT_NE(r.result, SdkFilesResult::complete);
        EXPECT_EQ(r.entries.size(), c.entries);
    }
}

TEST(VoiceSdkFilesTest, OnlyPlainProjectAndGrammarNamesAreExtracted) {
    const struct {
        const char* name;
        bool taken;
    } cases[] = {
        {"orders.xml", true},     {"Orders.XML", true},        {"o-r_d.e.rs.vbin", true}, {"orders.VBIN", true},
        {"orders.txt", false},    {".hidden.xml", false},      {"../up.xml", false},     {"sub/dir.xml", false},
        {"sub\\dir.xml", false},  {"c:drive.xml", false},      {"quo\"te.xml", false},   {"", false},
        {"xml", false},           {"space .xml", false},       {"amp&.xml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Is_sdk_file_name(c.name), c.taken);
    }
    // The length 8 keeps the NUL inside the name. It ends in ".xml" as a string, but a system call
    // taking it as a path would stop at "nul".
    EXPECT_FALSE(Is_sdk_file_name(std::string("nul\0.xml", 8)));
}

// Everything up to and including the first '>' gives way to the new tag. In PROJECT that is the
// XML declaration, so the old Project tag stays; in "<P>" it is the whole text. The grammar path
// is the folder, the name without its ending and ".vbin" joined as they are, so the folder must
// end in a slash.
TEST(VoiceSdkFilesTest, AProjectIsRewrittenToPointAtItsGrammar) {
    std::string out;
    ASSERT_TRUE(Rewrite_sdk_project(PROJECT, "orders.xml", "/run/k/Parlwise_SDK/", &out));
    EXPECT_EQ(out, "<Project Name=\"orders\" GrammarPath=\"/run/k/Parlwise_SDK/orders.vbin\"><Project Name=\"old\" "
                   "Version=\"3\"><Screen/></Project>");
    // A folder with characters that mean something in an attribute.
    ASSERT_TRUE(Rewrite_sdk_project("<P>", "a.xml", "/tmp/\"q&<>/", &out));
    EXPECT_EQ(out, "<Project Name=\"a\" GrammarPath=\"/tmp/&quot;q&amp;&lt;&gt;/a.vbin\">");
    EXPECT_FALSE(Rewrite_sdk_project("no bracket", "a.xml", "/f/", &out));
}

class VoiceExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The closing slash is needed because file names are appended to this folder directly.
        sdk_ = dir_.file("run/Parlwise_SDK") + "/";
        bin_ = dir_.file("sdkfiles.bin");
    }
    TempDir dir_;
    std::string sdk_;
    std::string bin_;
};

TEST_F(VoiceExtractTest, ExtractsProjectsAndGrammarsIntoAPrivateFolder) {
    WriteFileBytes(bin_, Write_sdk_files({{"orders.xml", PROJECT},
                                          {"orders.vbin", "grammar"},
                                          {"notes.txt", "skipped"},
                                          {"broken.xml", "no bracket"},
                                          {"../escape.xml", "<x>"}},
                                         8));
    // The result 1 is not a number of files: two of the five entries are written here.
    EXPECT_EQ(ExtractFiles(bin_, sdk_), 1);
    struct stat info {};
    ASSERT_EQ(::stat(sdk_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFileBytes(sdk_ + "orders.vbin"), "grammar");
    // Searching backwards from position 0 can match only at the start, so this tests how the file
    // begins.
    EXPECT_EQ(ReadFileBytes(sdk_ + "orders.xml").rfind("<Project Name=\"orders\" GrammarPath=\"" + sdk_ + "orders.vbin\"", 0),
              0u);
    EXPECT_NE(::access((sdk_ + "notes.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access((sdk_ + "broken.xml").c_str(), F_OK), 0) << "a project without '>' is not written";
    EXPECT_NE(::access(dir_.file("run/escape.xml").c_str(), F_OK), 0);
}

TEST_F(VoiceExtractTest, AnIdenticalFileIsLeftAloneAndAChangedOneReplaced) {
    WriteFileBytes(bin_, Write_sdk_files({{"orders.vbin", "grammar"}}));
    ASSERT_EQ(ExtractFiles(bin_, sdk_), 1);
    struct stat first {}, second {};
    ASSERT_EQ(::stat((sdk_ + "orders.vbin").c_str(), &first), 0);
    ASSERT_EQ(ExtractFiles(bin_, sdk_), 1);
    ASSERT_EQ(::stat((sdk_ + "orders.vbin").c_str(), &second), 0);
    // Two files that exist together on one file system have different inode numbers, so an equal
    // number shows that no new file was moved over the old one.
    EXPECT_EQ(first.st_ino, second.st_ino) << "not written again";
    WriteFileBytes(bin_, Write_sdk_files({{"orders.vbin", "grammar 2"}}));
    ASSERT_EQ(ExtractFiles(bin_, sdk_), 1);
    EXPECT_EQ(ReadFileBytes(sdk_ + "orders.vbin"), "grammar 2");
}

TEST_F(VoiceExtractTest, ALinkPlantedAtATargetIsNotFollowed) {
    // An empty collection is accepted too, and extracting it creates the folder in which the link
    // is then planted.
    WriteFileBytes(bin_, Write_sdk_files({}));
    ASSERT_EQ(ExtractFiles(bin_, sdk_), 1);
    const std::string victim = dir_.file("victim.txt");
    WriteFileBytes(victim, "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), (sdk_ + "orders.vbin").c_str()), 0);
    WriteFileBytes(bin_, Write_sdk_files({{"orders.vbin", "grammar"}}));
    EXPECT_EQ(ExtractFiles(bin_, sdk_), 1);
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    struct stat info {};
    // The link itself must be examined: stat would follow it and report the victim, a regular
    // file, even if the link were still there.
    ASSERT_EQ(::lstat((sdk_ + "orders.vbin").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFileBytes(sdk_ + "orders.vbin"), "grammar");
}

TEST_F(VoiceExtractTest, VersionTwoExtractsNothingAndACutFileKeepsWhatCameBefore) {
    std::string v2 = Write_sdk_files({{"orders.vbin", "grammar"}});
    // Offset 28 is the lowest byte of the version, so this turns 1 into 2 and leaves the rest of
    // the image valid.
    v2[28] = 2;
    WriteFileBytes(bin_, v2);
    EXPECT_EQ(ExtractFiles(bin_, sdk_), 0);
    EXPECT_NE(::access((sdk_ + "orders.vbin").c_str(), F_OK), 0);
    const std::string whole = Write_sdk_files({{"a.vbin", "first"}, {"b.vbin", "second"}});
    // Two bytes less leave "seco" where the length promises six bytes, so only the second entry is
    // incomplete.
    WriteFileBytes(bin_, whole.substr(0, whole.size() - 2));
    EXPECT_EQ(ExtractFiles(bin_, sdk_), 1) << "the header was accepted";
    EXPECT_EQ(ReadFileBytes(sdk_ + "a.vbin"), "first");
    EXPECT_NE(::access((sdk_ + "b.vbin").c_str(), F_OK), 0);
    EXPECT_EQ(ExtractFiles(dir_.file("missing.bin"), sdk_), 0);
}

// A file in sdkfiles.bin's place that is refused says so in the log, with
// the file and the reason: a FIFO, a folder, a file that is no SDK archive.
TEST_F(VoiceExtractTest, ARefusedFileIsLoggedWithItsReason) {
    const std::string log_file = dir_.file("voice.log");
    // The log settings outlast this test, so logging is switched off again before the log is read.
    SetLogSettings(3, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    const std::string fifo = dir_.file("fifo.bin");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
    // refusal must come without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.file("folder.bin");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The text is longer than the 36 bytes of a header, so it is refused for its content and not
    // for being too short.
    WriteFileBytes(bin_, "not an archive at all, long enough to hold a header and more");
    EXPECT_EQ(ExtractFiles(fifo, sdk_), 0);
    EXPECT_EQ(ExtractFiles(folder, sdk_), 0);
    EXPECT_EQ(ExtractFiles(bin_, sdk_), 0);
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 0);
    const std::string log = ReadFileBytes(log_file);
    for (const std::string& line : {"\"" + fifo + "\" refused: not a regular file",
                                    "\"" + folder + "\" refused: a folder, not a file",
                                    "\"" + bin_ + "\" refused: not an SDK files archive"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
