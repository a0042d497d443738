// The configuration archive: golden bytes written by hand, a round trip of
// every table row, refusals that must leave both folders byte-identical, and
// the restore's effects on companions, copies and CONFIG.TIM.
#include "archive/archive_folders.h"
#include "archive/config_archive.h"
#include "foundation/config_refresh.h"
#include "foundation/sha1.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

namespace {

// Reads two digits at a time; a single digit left over at the end is ignored.
std::string hex_bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Low byte first, whatever the host's byte order: 0x7FFFFFFF becomes FF FF FF 7F.
std::string u32le(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Returns the 20 raw bytes, not hex text, so the result compares directly with the header's digest
// and with a slot of Config.tim.
std::string sha1(const std::string& bytes) {
    Sha1Context c;
    Sha1Init(&c);
    Sha1Update(&c, bytes.data(), bytes.size());
    BYTE d[20];
    Sha1Final(d, &c);
    return std::string(reinterpret_cast<const char*>(d), 20);
}

// An archive built by hand from records (name as stored, content), with the
// right digest unless told otherwise, so a refusal is the name's or the
// size's doing and not the digest's.
std::string build_archive(const std::vector<std::pair<std::string, std::string>>& records, bool end_mark = true) {
    // Starts at zero and takes in each content's SHA-1 by xor. Names, sizes and the order of
    // records don't enter it, and an archive without records keeps 20 zero bytes.
    std::string digest(20, '\0');
    std::string body;
    for (const auto& [name, content] : records) {
        // The name's length is a single byte, so names given here must be shorter than 256
        // characters.
        body += static_cast<char>(name.size());
        body += name;
        body += u32le(static_cast<std::uint32_t>(content.size()));
        body += content;
        const std::string d = sha1(content);
        for (int i = 0; i < 20; ++i) digest[static_cast<std::size_t>(i)] ^= d[static_cast<std::size_t>(i)];
    }
    // The length 8 is given because the literal holds a NUL that the constructor would otherwise
    // stop at. Magic 8, version 4 and digest 20 bytes make a header of 32, so the first record
    // starts at offset 32.
    std::string out("QVKNARC\0", 8);
    out += u32le(1) + digest + body;
    // The end mark is a name length of zero, in the place where the next record would begin.
    if (end_mark) out += '\0';
    return out;
}

// Everything under a folder: relative path -> kind, mode and bytes (or the
// link's target), so "unchanged" means byte-identical, same modes, no new
// or missing entries (temporaries included).
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // lstat describes a link itself; stat would report the file it points to, and a link
        // swapped for a file with the same content could pass as unchanged.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode)) what += "link " + fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode)) what += ReadFileBytes(e.path().string());
        out[rel] = what;
    }
    return out;
}

class ArchiveTest : public ::testing::Test {
protected:
    // Config lies inside install, so one snapshot of install covers both folders. The archive lies
    // beside install, so writing it doesn't disturb a snapshot.
    void SetUp() override {
        install = dir.file("install");
        config = install + "/Config";
        fs::create_directories(config);
        archive = dir.file("settings.qvkna");
    }
    // The hooks outlive the fixture; a fault left in place would make restores in later tests
    // fail.
    void TearDown() override {
        Archive_restore_hooks().Write_fault = nullptr;
        Archive_restore_hooks().Rename_fault = nullptr;
    }
    std::string in_install(const std::string& name) const { return install + "/" + name; }
    std::string in_config(const std::string& name) const { return config + "/" + name; }
    bool restore(ArchiveProblem* problem = nullptr, ArchiveCheck* check = nullptr) {
        return RestoreConfigArchive(install.c_str(), config.c_str(), archive.c_str(), problem, check);
    }
    // Slot j takes bytes 20*j to 20*j+19, so slot 21 is bytes 420 to 439. A list too short for the
    // slot gives an empty string, which equals neither a digest nor a zero slot.
    std::string slot(int j) const {
        const std::string tim = ReadFileBytes(in_config("Config.tim"));
        if (tim.size() < static_cast<std::size_t>(20 * (j + 1))) return {};
        return tim.substr(static_cast<std::size_t>(20 * j), 20);
    }

    TempDir dir;
    std::string install, config, archive;
};

TEST_F(ArchiveTest, EmptySelectionWritesTheThirtyThreeByteArchive) {
    // Category 1 followed by the end number 8. None of its files exist here, so no record is
    // written and the size is 8 + 4 + 20 + 1 = 33 bytes.
    const DWORD selection[] = {1, 8};
    BYTE digest[20];
    // Filled with a value that is not zero, so the check below sees that the export really wrote
    // the digest.
    std::memset(digest, 0xAA, sizeof digest);
    ASSERT_TRUE(WriteConfigArchive(install.c_str(), config.c_str(), archive.c_str(), digest, selection));
    const std::string expected = std::string("QVKNARC\0", 8) + std::string("\x01\0\0\0", 4) + std::string(20, '\0') +
                                 std::string(1, '\0');
    EXPECT_EQ(ReadFileBytes(archive), expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 20), std::string(20, '\0'));
}

TEST_F(ArchiveTest, TwoFilesAndTheirDigestByHand) {
    WriteFileBytes(in_install("profiles.dat"), "abc");  // found without regard to case
    WriteFileBytes(in_config("TERMCFG.BIN"), "xy");
    BYTE digest[20];
    // A null selection exports every category. The records come out in the table's spelling and
    // order, not in the spelling found on the disk.
    ASSERT_TRUE(WriteConfigArchive(install.c_str(), config.c_str(), archive.c_str(), digest, nullptr));
    // SHA-1("abc") a9993e36... xor SHA-1("xy") 5f845998...
    const std::string combined = hex_bytes("f61d67ae6899e0f5f133bf832c7ae2ea79ba9372");
    // The first byte of the combined digest shows the xor: a9 and 5f give f6.
    std::string expected = std::string("QVKNARC\0", 8) + std::string("\x01\0\0\0", 4) + combined;
    expected += std::string("\x0C") + "PROFILES.DAT" + std::string("\x03\0\0\0", 4) + "abc";
    // The length 0x12 is 18, seven for the folder prefix and eleven for the file name. It stands
    // in a literal of its own because a hex escape takes every hex digit that follows, and the C
    // of Config is one.
    expected += std::string("\x12") + "Config\\TERMCFG.BIN" + std::string("\x02\0\0\0", 4) + "xy";
    expected += std::string(1, '\0');
    EXPECT_EQ(ReadFileBytes(archive), expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 20), combined);
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the archive carries the profile and SSH files";
}

// Each row gets content made from its own name and of a length tied to it, so a file restored
// under the wrong name or cut short shows up. TERMCFG.BIN, for example, gets 22 characters and
// then 11 * 97 = 1067 letters z.
TEST_F(ArchiveTest, EveryTableRowRoundTrips) {
    std::map<std::string, std::string> content;
    for (const ArchiveFileEntry& row : ArchiveFileTable) {
        const std::string name = row.name;
        const std::string text = "content of " + name + std::string(static_cast<std::size_t>(name.size()) * 97, 'z');
        content[name] = text;
        // The prefix "Config\" is seven characters; what follows is the file's name inside the
        // configuration folder.
        if (IsConfigFolderEntry(name)) WriteFileBytes(in_config(name.substr(7)), text);
        else WriteFileBytes(in_install(name), text);
    }
    BYTE digest[20];
    ASSERT_TRUE(WriteConfigArchive(install.c_str(), config.c_str(), archive.c_str(), digest, nullptr));

    TempDir other;
    const std::string b_install = other.file("install");
    // Here the configuration folder lies beside the install folder and not in it, so the restore
    // has to use both paths it is given.
    const std::string b_config = other.file("config");
    fs::create_directories(b_install);
    fs::create_directories(b_config);
    ArchiveProblem problem;
    ASSERT_TRUE(RestoreConfigArchive(b_install.c_str(), b_config.c_str(), archive.c_str(), &problem))
        << problem.Describe();
    for (const ArchiveFileEntry& row : ArchiveFileTable) {
        const std::string name = row.name;
        SCOPED_TRACE(name);
        if (IsConfigFolderEntry(name)) {
            EXPECT_EQ(ReadFileBytes(b_config + "/" + name.substr(7)), content[name]);
        } else {
            EXPECT_EQ(ReadFileBytes(b_install + "/" + name), content[name]);
            // A later "Config\" record of the same file wins in the configuration folder.
            const std::string later = content.count("Config\\" + name) ? content["Config\\" + name] : content[name];
            // A file restored to the install folder is copied to the configuration folder as well,
            // unless the archive has a separate record for it there.
            EXPECT_EQ(ReadFileBytes(b_config + "/" + name), later);
        }
    }
    // Every slot of the list holds the install folder's file's digest.
    const std::string tim = ReadFileBytes(b_config + "/Config.tim");
    // 500 bytes are 25 slots of 20.
    ASSERT_EQ(tim.size(), 500u);
    for (int j = 0; j < CONFIG_FILE_COUNT; ++j) {
        SCOPED_TRACE(g_ConfigFileSet[static_cast<std::size_t>(j)]);
        // The content map is keyed by the archive table's names, so the name from the
        // configuration list is put in upper case before the lookup.
        std::string upper = g_ConfigFileSet[static_cast<std::size_t>(j)];
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(tim.substr(static_cast<std::size_t>(20 * j), 20), sha1(content[upper]));
    }
    // The restored files are no one else's to read where they were not before.
    struct stat st {};
    ASSERT_EQ(::stat((b_install + "/SSHAUTH.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Mode 0640 differs from the 0600 that a newly made file gets, so the test tells a kept mode from
// a default one.
TEST_F(ArchiveTest, TheReplacedFilesModeIsKept) {
    WriteFileBytes(in_install("TERMCFG.BIN"), "old");
    ::chmod(in_install("TERMCFG.BIN").c_str(), 0640);
    WriteFileBytes(archive, build_archive({{"TERMCFG.BIN", "new"}}));
    ASSERT_TRUE(restore());
    struct stat st {};
    ASSERT_EQ(::stat(in_install("TERMCFG.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFileBytes(in_install("TERMCFG.BIN")), "new");
}

// ---- refusals: nothing changes ----

class ArchiveRefusalTest : public ArchiveTest {
protected:
    // The three records of the good archive cover an install file with dependent companions, a
    // file kept in both folders and one for the configuration folder alone. The old contents all
    // differ from the new ones, so a partial restore shows in the snapshot.
    void SetUp() override {
        ArchiveTest::SetUp();
        // What the device has now.
        WriteFileBytes(in_install("PROFILES.DAT"), "old profiles");
        WriteFileBytes(in_install("CERTLIST.PEM"), "old certificates");
        WriteFileBytes(in_install("TERMCFG.BIN"), "old terminal");
        WriteFileBytes(in_config("TERMCFG.BIN"), "old working terminal");
        WriteFileBytes(in_config("SCRIPTS.BIN"), "old scripts");
        WriteFileBytes(in_config("Config.tim"), std::string(500, '\x11'));
        good = build_archive({{"PROFILES.DAT", "new profiles"},
                              {"TERMCFG.BIN", "new terminal"},
                              {"Config\\SCRIPTS.BIN", "new scripts"}});
    }
    // Refused, and both folders byte-identical afterwards.
    void expect_refused(const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        WriteFileBytes(archive, bytes);
        // Taken after the archive is in place and right before the restore, so it also holds
        // whatever links or folders the test has planted.
        const auto before = snapshot(install);
        ArchiveProblem problem;
        EXPECT_FALSE(restore(&problem));
        EXPECT_FALSE(problem.reason.empty());
        EXPECT_EQ(snapshot(install), before);
    }
    std::string good;
};

// The counterpart of the refusals: the unchanged archive is accepted, so each refusal in the other
// tests comes from the one thing they alter.
TEST_F(ArchiveRefusalTest, TheIntactArchiveIsRestored) {
    WriteFileBytes(archive, good);
    ArchiveProblem problem;
    ASSERT_TRUE(restore(&problem)) << problem.Describe();
    EXPECT_EQ(ReadFileBytes(in_install("PROFILES.DAT")), "new profiles");
    // The archive has no Config\PROFILES.DAT record; this copy is made from the install folder's
    // record.
    EXPECT_EQ(ReadFileBytes(in_config("PROFILES.DAT")), "new profiles");
    EXPECT_EQ(ReadFileBytes(in_config("SCRIPTS.BIN")), "new scripts");
    // Nothing left behind beside the targets.
    for (const auto& e : fs::recursive_directory_iterator(install))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(ArchiveRefusalTest, EveryProperPrefixIsRefused) {
    // The good archive is 124 bytes, so the lengths run from the empty file to 123, where only the
    // end mark is missing.
    for (std::size_t n = 0; n < good.size(); ++n) expect_refused(good.substr(0, n), "prefix of " + std::to_string(n));
}

TEST_F(ArchiveRefusalTest, EachCorruptSizeIsRefused) {
    // The size fields of the three records.
    std::vector<std::size_t> size_offsets;
    // Walks the records from the end of the header. The first size field is at 32 + 1 + 12 = 45;
    // its content takes 12 bytes after the 4 of the size, so the next record starts at 61.
    std::size_t at = 32;
    while (good[at] != 0) {
        const std::size_t length = static_cast<unsigned char>(good[at]);
        size_offsets.push_back(at + 1 + length);
        // The lowest byte is enough as the size, because each content in this archive is shorter
        // than 256 bytes.
        const std::uint32_t size = static_cast<unsigned char>(good[at + 1 + length]);
        at += 1 + length + 4 + size;
    }
    ASSERT_EQ(size_offsets.size(), 3u);
    for (std::size_t offset : size_offsets) {
        const std::uint32_t size = static_cast<unsigned char>(good[offset]);
        // One too many, one too few and none at all shift where the next record is read. The two
        // large values run past the file's end, and the last one wraps in 32-bit sums: content
        // offset 49 plus 0xFFFFFFFF gives 48.
        for (std::uint32_t bad : {size + 1, size - 1, 0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            std::string bytes = good;
            bytes.replace(offset, 4, u32le(bad));
            expect_refused(bytes, "size at " + std::to_string(offset) + " = " + std::to_string(bad));
        }
    }
}

TEST_F(ArchiveRefusalTest, AFlippedContentByteFailsTheDigest) {
    std::string bytes = good;
    const std::size_t at = bytes.find("new terminal");
    // Turns the t of "terminal" into T. Sizes and names stay intact, so nothing but the digest can
    // give the damage away.
    bytes[at + 4] ^= 0x20;
    expect_refused(bytes, "flipped content byte");
    std::string digest = good;
    // Offset 12 is the digest's first byte, after the magic and the version.
    digest[12] ^= 1;
    expect_refused(digest, "flipped digest byte");
}

TEST_F(ArchiveRefusalTest, ABadHeaderOrEndIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        ArchiveCheck check;
    } cases[] = {
        {"no magic", "QVKNARX" + good.substr(7), ArchiveCheck::not_an_archive},
        {"version 2", good.substr(0, 8) + u32le(2) + good.substr(12), ArchiveCheck::other_version},
        {"no end mark", build_archive({{"PROFILES.DAT", "new"}}, false), ArchiveCheck::damaged},
        {"bytes after the end mark", good + "x", ArchiveCheck::damaged},
    };
    for (const Case& c : cases) {
        expect_refused(c.bytes, c.name);
        // The restore runs a second time on the archive that expect_refused left on the disk, this
        // time for its check value. It is preset to ok, so a refusal that forgot to set it would
        // fail the comparison.
        ArchiveCheck check = ArchiveCheck::ok;
        restore(nullptr, &check);
        EXPECT_EQ(check, c.check) << c.name;
    }
}

TEST_F(ArchiveRefusalTest, ADuplicateOrForeignNameIsRefused) {
    const struct {
        const char* what;
        // A std::string and not a C string, because one name holds a NUL. Its 14 characters would
        // read as plain PROFILES.DAT to code that stops at the NUL.
        std::string name;
    } names[] = {
        {"parent folder", "..\\x"},
        {"parent inside Config", "Config\\..\\x"},
        {"absolute name", "/etc/passwd"},
        {"absolute Windows name", "C:\\TERMCFG.BIN"},
        {"embedded NUL", std::string("PROFILES.DAT\0x", 14)},
        {"folder part of its own", "Keys\\EMVT.KB"},
    };
    for (const auto& n : names) {
        // The foreign record last: the good records before it are not restored either.
        expect_refused(build_archive({{"PROFILES.DAT", "new profiles"}, {n.name, "evil"}}), n.what);
    }
    // Names are compared without regard to case, so these two records mean the same file.
    expect_refused(build_archive({{"PROFILES.DAT", "one"}, {"profiles.dat", "two"}}), "duplicate name");
}

TEST_F(ArchiveRefusalTest, ALinkPlantedAtATargetIsRefused) {
    // The victim lies outside the install folder, where the snapshot can't see it, so its content
    // is checked separately after each restore.
    TempDir outside;
    const std::string victim = outside.file("victim");
    WriteFileBytes(victim, "outside");
    ::unlink(in_config("SCRIPTS.BIN").c_str());
    ASSERT_EQ(::symlink(victim.c_str(), in_config("SCRIPTS.BIN").c_str()), 0);
    expect_refused(good, "link at Config\\SCRIPTS.BIN");
    EXPECT_EQ(ReadFileBytes(victim), "outside");
    // A link under the name a fixed ".new" temporary would have had is never followed.
    ::unlink(in_config("SCRIPTS.BIN").c_str());
    WriteFileBytes(in_config("SCRIPTS.BIN"), "old scripts");
    // This link is at no target's name, so the restore has to succeed, and the victim shows that
    // nothing was written through it.
    ASSERT_EQ(::symlink(victim.c_str(), in_install("PROFILES.DAT.new").c_str()), 0);
    WriteFileBytes(archive, good);
    ASSERT_TRUE(restore());
    EXPECT_EQ(ReadFileBytes(victim), "outside");
    // A folder where a file should be is refused as well.
    ::unlink(in_install("PROFILES.DAT.new").c_str());
    ::unlink(in_install("TERMCFG.BIN").c_str());
    // The folder takes the place of the old file before the snapshot is made, so it must still be
    // there after the refusal.
    fs::create_directories(in_install("TERMCFG.BIN"));
    expect_refused(good, "folder at TERMCFG.BIN");
}

TEST_F(ArchiveRefusalTest, TheThirdFilesWriteFailingChangesNothing) {
    int calls = 0;
    // The hook returns false to make a write fail. Writes are numbered from 0, so number 2 is the
    // third.
    Archive_restore_hooks().Write_fault = [&calls](int number, const std::string&) {
        ++calls;
        return number != 2;
    };
    expect_refused(good, "third write fails");
    // Two writes pass and the third fails. A count above 3 would mean that writing went on after a
    // failure.
    EXPECT_EQ(calls, 3) << "the files after the failing one are not written";
}

TEST_F(ArchiveRefusalTest, ARenameFailingMidwayPutsBackWhatWasReplaced) {
    // The plan: PROFILES.DAT in both folders, TERMCFG.BIN in both, the
    // scripts, the companions and CONFIG.TIM; the fifth rename (the scripts)
    // fails after four files were put in place, two of them new.
    Archive_restore_hooks().Rename_fault = [](int number, const std::string&) { return number != 4; };
    // The equal snapshots cover both kinds of undoing: files that were replaced have their old
    // bytes and mode again, and files that were new are gone.
    expect_refused(good, "fifth rename fails");
    Archive_restore_hooks().Rename_fault = nullptr;
    WriteFileBytes(archive, good);
    ASSERT_TRUE(restore());
    EXPECT_EQ(ReadFileBytes(in_install("TERMCFG.BIN")), "new terminal");
    // The set-aside originals must be removed once the restore has succeeded.
    for (const auto& e : fs::recursive_directory_iterator(install))
        EXPECT_EQ(e.path().filename().string().find(".old"), std::string::npos) << e.path();
}

TEST_F(ArchiveRefusalTest, RandomDamageNeverHalfRestores) {
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(76);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(random() % 3);
        // Overwrites one to three places. A byte may happen to get its old value, or a place may
        // be hit twice, hence the comparison with the good archive on the next line.
        for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
        if (bytes == good) continue;
        WriteFileBytes(archive, bytes);
        const auto before = snapshot(install);
        // Damage need not mean refusal: the digest covers contents only, so a name whose letter
        // merely changed case, P to p, can still be restored. Only a refused archive has to leave
        // the folders as they were.
        if (!restore()) EXPECT_EQ(snapshot(install), before) << "round " << round;
        // A restore that passed must have passed the digest: put the device back.
        else SetUp();
    }
}

// ---- what a restore does ----

TEST_F(ArchiveTest, SelectionOfEmulationParametersWritesBothTerminalFiles) {
    WriteFileBytes(in_install("TERMCFG.BIN"), "install terminal");
    WriteFileBytes(in_config("TERMCFG.BIN"), "working terminal");
    WriteFileBytes(in_install("PROFILES.DAT"), "not selected");
    // Category 1 covers TERMCFG.BIN in both folders. PROFILES.DAT exists but belongs to another
    // category, so it must not appear in the archive.
    const DWORD selection[] = {1, 8};
    BYTE digest[20];
    ASSERT_TRUE(WriteConfigArchive(install.c_str(), config.c_str(), archive.c_str(), digest, selection));
    // Comparing with the hand-built archive checks the bytes as a whole, including that the
    // install folder's record comes before the configuration folder's.
    EXPECT_EQ(ReadFileBytes(archive),
              build_archive({{"TERMCFG.BIN", "install terminal"}, {"Config\\TERMCFG.BIN", "working terminal"}}));
    EXPECT_TRUE(ArchiveCategoryInSelection(1, selection));
    EXPECT_FALSE(ArchiveCategoryInSelection(0, selection));
    // Null means different things: for WriteConfigArchive it selects everything, but this query
    // answers false for it.
    EXPECT_FALSE(ArchiveCategoryInSelection(0, nullptr));
}

TEST_F(ArchiveTest, RestoreEffectsTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> records;
        // The letter before the slash picks the folder and the rest is the file's name there.
        std::map<std::string, std::string> expected;  // "I/x": install, "C/x": config; "" = empty
        // Uses the same "I/x" and "C/x" form and lists files whose mode and bytes must both
        // survive the restore.
        std::vector<std::string> unchanged;
    } cases[] = {
        {"profiles alone empty the companions",
         {{"PROFILES.DAT", "profiles"}},
         {{"I/PROFILES.DAT", "profiles"}, {"C/PROFILES.DAT", "profiles"}, {"I/CERTLIST.PEM", ""},
          {"I/SSHAUTH.DAT", ""}, {"I/WEBDATA.BIN", ""}},
         {"C/CERTLIST.PEM", "C/SSHAUTH.DAT"}},
        {"old profiles alone empty the new profiles too",
         {{"S24CFG.DAT", "old form"}},
         {{"I/S24CFG.DAT", "old form"}, {"I/PROFILES.DAT", ""}, {"I/CERTLIST.PEM", ""}, {"I/WEBDATA.BIN", ""}},
         {}},
        {"a carried companion is kept",
         {{"PROFILES.DAT", "profiles"}, {"SSHAUTH.DAT", "keys"}},
         {{"I/SSHAUTH.DAT", "keys"}, {"I/CERTLIST.PEM", ""}},
         {}},
        {"terminal configuration to both folders",
         {{"TERMCFG.BIN", "terminal"}},
         {{"I/TERMCFG.BIN", "terminal"}, {"C/TERMCFG.BIN", "terminal"}},
         {"I/PROFILES.DAT", "I/CERTLIST.PEM", "C/SCRIPTS.BIN"}},
        {"configuration-folder scripts alone",
         {{"Config\\SCRIPTS.BIN", "scripts"}},
         {{"C/SCRIPTS.BIN", "scripts"}},
         {"I/SCRIPTS.BIN", "I/PROFILES.DAT", "C/Config.tim"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder, since the restore of the case before has replaced
        // or emptied files.
        fs::remove_all(install);
        fs::create_directories(config);
        for (const char* name : {"PROFILES.DAT", "CERTLIST.PEM", "SSHAUTH.DAT", "WEBDATA.BIN", "SCRIPTS.BIN"}) {
            // The two folders get different contents, so a file wrongly copied from one to the
            // other is noticed.
            WriteFileBytes(in_install(name), std::string("before ") + name);
            WriteFileBytes(in_config(name), std::string("working ") + name);
        }
        WriteFileBytes(in_config("Config.tim"), std::string(500, '\x22'));
        const auto before = snapshot(install);
        WriteFileBytes(archive, build_archive(c.records));
        ArchiveProblem problem;
        ASSERT_TRUE(restore(&problem)) << problem.Describe();
        for (const auto& [where, bytes] : c.expected) {
            // "I/TERMCFG.BIN" becomes the file TERMCFG.BIN in the install folder; the two
            // characters in front are dropped.
            const std::string path = (where[0] == 'I' ? install : config) + "/" + where.substr(2);
            EXPECT_EQ(ReadFileBytes(path), bytes) << where;
        }
        for (const std::string& where : c.unchanged) {
            // Snapshot keys are relative to install, so a file of the configuration folder is
            // found under "Config/".
            const std::string rel = where[0] == 'I' ? where.substr(2) : "Config/" + where.substr(2);
            // The lookup with at() throws for a name that wasn't there before, so a misspelt row
            // can't pass by comparing nothing with nothing.
            EXPECT_EQ(snapshot(install)[rel], before.at(rel)) << where;
        }
    }
}

TEST_F(ArchiveTest, TerminalConfigurationSetsSlotZero) {
    // Filled with 0x33 so that a slot the restore leaves alone can be told from one it set to zero
    // or to a digest.
    WriteFileBytes(in_config("Config.tim"), std::string(500, '\x33'));
    WriteFileBytes(archive, build_archive({{"TERMCFG.BIN", "terminal"}, {"RESOURCE.BIN", ""}, {"CHARSET.BIN", "c"}}));
    ASSERT_TRUE(restore());
    EXPECT_EQ(slot(CONFIG_SLOT_TERMCFG), sha1("terminal"));
    // Zero bytes here, not the SHA-1 of empty input, which is not zero. The archive's own digest,
    // in contrast, does take in the SHA-1 of an empty content.
    EXPECT_EQ(slot(CONFIG_SLOT_RESOURCE), std::string(20, '\0')) << "an empty file has a zero slot";
    EXPECT_EQ(slot(CONFIG_SLOT_PROFILES), std::string(20, '\x33')) << "other slots are kept";
    EXPECT_EQ(ReadFileBytes(in_config("Config.tim")).size(), 500u);
}

TEST_F(ArchiveTest, MissingConfigTimIsCreatedWithTheRestoredSlots) {
    // The archive carries one file, and there is no Config.tim for its digest to go into.
    WriteFileBytes(archive, build_archive({{"EMVT.KB", "keys"}}));
    ASSERT_TRUE(restore());
    const int slot_emvt_kb = 21;
    // The slot number above is written out by hand, so this stops the test with a clear message if
    // the list's order changes.
    ASSERT_STREQ(g_ConfigFileSet[slot_emvt_kb], "EMVT.KB");
    EXPECT_EQ(slot(slot_emvt_kb), sha1("keys"));
    // Slots of files that the archive doesn't carry are zero in a newly made list.
    EXPECT_EQ(slot(0), std::string(20, '\0'));
}

TEST_F(ArchiveTest, AnExistingFileIsReplacedInItsOwnSpelling) {
    // On a file system that tells case apart, writing PROFILES.DAT would leave two files. The
    // restore has to find the existing name and replace that one.
    WriteFileBytes(in_install("Profiles.Dat"), "old");
    WriteFileBytes(archive, build_archive({{"PROFILES.DAT", "new"}}));
    ASSERT_TRUE(restore());
    EXPECT_EQ(ReadFileBytes(in_install("Profiles.Dat")), "new");
    EXPECT_FALSE(fs::exists(in_install("PROFILES.DAT")));
}

TEST_F(ArchiveTest, AMissingConfigurationFolderIsMadeAndGoesAgainOnFailure) {
    fs::remove_all(config);
    WriteFileBytes(archive, build_archive({{"TERMCFG.BIN", "terminal"}}));
    // TERMCFG.BIN is written to both folders. Write 0 passes and write 1 fails, so by then there
    // is something to clean up, the folder made for the restore included.
    Archive_restore_hooks().Write_fault = [](int number, const std::string&) { return number != 1; };
    EXPECT_FALSE(restore());
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(fs::exists(in_install("TERMCFG.BIN")));
    Archive_restore_hooks().Write_fault = nullptr;
    // The same restore without the fault: the failed attempt must have left nothing that stands in
    // its way.
    ASSERT_TRUE(restore());
    EXPECT_EQ(ReadFileBytes(in_config("TERMCFG.BIN")), "terminal");
}

TEST(ArchiveFolders, WithoutInstallDirTheCurrentFolderAndItsConfig) {
    TempDir dir;
    // The third argument is the current folder, and the configuration folder then follows from it
    // as its Config subfolder.
    const ArchiveFolders none = ChooseArchiveFolders(std::nullopt, std::nullopt, dir.path());
    EXPECT_EQ(none.install, dir.path());
    EXPECT_EQ(none.config, dir.path() + "/Config");
    // With both folders given the current one plays no part, so a path that is used nowhere else
    // can stand there.
    const ArchiveFolders both = ChooseArchiveFolders(dir.path(), dir.file("cfg"), "/nowhere");
    EXPECT_EQ(both.install, dir.path());
    EXPECT_EQ(both.config, dir.file("cfg"));
}

TEST_F(ArchiveTest, CheckArchiveFileTellsMagicFromVersion) {
    WriteFileBytes(archive, build_archive({}));
    EXPECT_TRUE(CheckArchiveFile(archive.c_str(), false));
    // Twelve bytes, magic and version, without digest or end mark: this check looks at no more
    // than the header.
    WriteFileBytes(archive, std::string("QVKNARC\0", 8) + u32le(2));
    EXPECT_FALSE(CheckArchiveFile(archive.c_str(), false));
    // With true as second argument the magic is enough and another version is accepted; with false
    // the version must match as well.
    EXPECT_TRUE(CheckArchiveFile(archive.c_str(), true));
    WriteFileBytes(archive, "PK\3\4 not ours");
    EXPECT_FALSE(CheckArchiveFile(archive.c_str(), true));
    EXPECT_FALSE(CheckArchiveFile(dir.file("missing").c_str(), true));
}

TEST_F(ArchiveTest, AFailedExportKeepsTheOlderArchive) {
    WriteFileBytes(archive, "older archive");
    // A file whose size does not fit the record's 32 bits (sparse: no disk used).
    {
        std::FILE* f = std::fopen(in_install("RESOURCE.BIN").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // 0x100000000 is 2 to the 32nd, one more than the largest size that four bytes can hold.
        // Extending the file with ftruncate gives it that size without writing the data.
        ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(0x100000000LL)), 0);
        std::fclose(f);
    }
    WriteFileBytes(in_install("PROFILES.DAT"), "abc");
    BYTE digest[20];
    ArchiveProblem problem;
    EXPECT_FALSE(WriteConfigArchive(install.c_str(), config.c_str(), archive.c_str(), digest, nullptr, &problem));
    // Checks the reason too, so that a failure with some other cause doesn't count as this
    // refusal.
    EXPECT_NE(problem.reason.find("4 GiB"), std::string::npos) << problem.reason;
    EXPECT_EQ(ReadFileBytes(archive), "older archive");
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The two entries are the install folder and the older archive.
    EXPECT_EQ(entries, 2u) << "no temporary is left beside the archive";
}

TEST_F(ArchiveTest, ProblemDescriptionNamesRecordOffsetAndReason) {
    WriteFileBytes(archive, build_archive({{"PROFILES.DAT", "p"}, {"..\\x", "evil"}}));
    ArchiveProblem problem;
    ASSERT_FALSE(restore(&problem));
    // Records are counted from 0 in the field, while Describe counts from 1, hence "record 2"
    // below.
    EXPECT_EQ(problem.record, 1);
    // Where the second record begins: header 32, length byte 1, name 12, size field 4 and content
    // 1 make 50.
    EXPECT_EQ(problem.offset, 32u + 1 + 12 + 4 + 1);
    EXPECT_EQ(problem.Describe(), "record 2 at offset 50: the name \"..\\x\" is not in the file table");
}

// A configuration file that is a FIFO (or a device, through a link) would
// hold the export for ever or never end: the export is refused, naming the
// file and the reason, and the older archive stays.
TEST_F(ArchiveTest, AnExportOfAFifoIsRefusedWithItsReason) {
    WriteFileBytes(archive, "older archive");
    WriteFileBytes(in_install("PROFILES.DAT"), "abc");
    const struct {
        const char* name;
        // Plants the unsuitable thing at the path it is given. The assertions inside leave only
        // the lambda, so the loop goes on after a failed one.
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name the export collects from the configuration folder, while PROFILES.DAT in the
        // install folder is an ordinary file that alone would export well.
        const std::string target = in_config("TERMCFG.BIN");
        fs::remove_all(target);
        c.make(target);
        BYTE digest[20];
        ArchiveProblem problem;
        EXPECT_FALSE(WriteConfigArchive(install.c_str(), config.c_str(), archive.c_str(), digest, nullptr, &problem));
        // The reason starts from the full path of the file on the disk and not from the name an
        // archive record would carry.
        EXPECT_NE(problem.reason.find(target + ": "), std::string::npos) << problem.reason;
        EXPECT_NE(problem.reason.find(c.name == std::string("a folder") ? "a folder, not a file" : "not a regular file"),
                  std::string::npos)
            << problem.reason;
        EXPECT_EQ(ReadFileBytes(archive), "older archive");
        // remove_all takes a link away without touching what it points to, so the /dev/zero case
        // is cleaned up like the others.
        fs::remove_all(target);
    }
    // An archive chosen for a restore that is a FIFO is no archive, at once.
    ASSERT_EQ(::mkfifo(dir.file("chosen.qvkna").c_str(), 0600), 0);
    // Even with true, which accepts other versions, the FIFO is refused. It has no writer, so a
    // plain blocking open for reading would wait here for ever.
    EXPECT_FALSE(CheckArchiveFile(dir.file("chosen.qvkna").c_str(), true));
    ArchiveProblem problem;
    EXPECT_EQ(ExamineArchiveHeader(dir.file("chosen.qvkna").c_str(), &problem), ArchiveCheck::not_an_archive);
    EXPECT_NE(problem.reason.find("not a regular file"), std::string::npos) << problem.reason;
    EXPECT_FALSE(RestoreConfigArchive(install.c_str(), config.c_str(), dir.file("chosen.qvkna").c_str(), &problem));
    EXPECT_NE(problem.reason.find("not a regular file"), std::string::npos) << problem.reason;
}

// "A newer version" is said of a newer version only: the magic alone, a
// version cut short and version 0 are no settings file of this client.
TEST_F(ArchiveTest, OnlyANewerVersionIsCalledNewer) {
    const struct {
        const char* name;
        // Adding a C literal stops at its first NUL, so the cut version contributes one byte and
        // that file is 9 bytes long.
        std::string bytes;
        ArchiveCheck header;
    } cases[] = {
        {"the magic alone", std::string("QVKNARC\0", 8), ArchiveCheck::not_an_archive},
        {"a version cut short", std::string("QVKNARC\0", 8) + "\x01\0", ArchiveCheck::not_an_archive},
        {"version 0", std::string("QVKNARC\0", 8) + u32le(0), ArchiveCheck::not_an_archive},
        {"version 2", std::string("QVKNARC\0", 8) + u32le(2), ArchiveCheck::other_version},
        {"version 1", build_archive({}), ArchiveCheck::ok},
        {"no magic", "PK\3\4 not ours", ArchiveCheck::not_an_archive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(archive, c.bytes);
        ArchiveProblem problem;
        EXPECT_EQ(ExamineArchiveHeader(archive.c_str(), &problem), c.header);
        ArchiveCheck check = ArchiveCheck::ok;
        // Only the version 1 row may succeed. It is an archive without records, so its restore is
        // accepted with nothing to put in place.
        EXPECT_EQ(restore(nullptr, &check), c.header == ArchiveCheck::ok);
        // For the other rows it is enough that the restore doesn't speak of another version; which
        // of the remaining values it gives is left open.
        if (c.header == ArchiveCheck::other_version) EXPECT_EQ(check, ArchiveCheck::other_version);
        else EXPECT_NE(check, ArchiveCheck::other_version);
    }
}

}  // namespace
