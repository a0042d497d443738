/*
 * Checks the record chain, a file of records that each consist of a two-byte length, low byte
 * first, and that many data bytes. ReadRecordChain turns such a file into a linked list, while
 * ReadChainRecord and ExtractChainRecordToFile fetch one record by its index, counted from 0. The
 * list functions take the address of the head pointer, since they may replace the head. Several
 * tests run both readers over the same damaged bytes, because they must agree on where the last
 * whole record ends. Lists are held in a small owner that frees them at the end of its scope.
 */
#include "foundation/record_chain.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host_config_files.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using host_config_test::ChainBytes;

// Flattens a list into strings by length, not up to a zero byte, so zeros inside a record are
// kept. On the way it checks each node for the rule that the data pointer is null exactly when the
// length is 0.
std::vector<std::string> Records(const RecordChainNode* node) {
    std::vector<std::string> out;
    for (; node; node = node->Next) {
        EXPECT_EQ(node->Data == nullptr, node->Length == 0) << "an empty record has no data block";
        out.emplace_back(node->Data ? std::string(reinterpret_cast<const char*>(node->Data.get()), node->Length) : "");
    }
    return out;
}

// Owns a chain for the length of a test.
struct Chain {
    RecordChainNode* head = nullptr;
    // Runs on early returns from ASSERT macros too, and with a null head once a list has been
    // emptied. A Chain must not be copied, as both copies would free the same nodes.
    ~Chain() { FreeRecordChain(&head); }
};

// Keeps just the nine permission bits, leaving out the file type that st_mode also carries.
unsigned Permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class RecordChainTest : public ::testing::Test {
protected:
    // One test points the log into dir. TearDown runs before the fixture's members are destroyed,
    // so the log is reset while that directory still exists.
    void TearDown() override { ResetLogForTesting(); }
    TempDir dir;
};

}  // namespace

// The length 2 + 3 + 2 + 2 = 9 is given explicitly because the literal contains zero bytes and
// would otherwise end at the first one. The literal is also split before "abc", since those
// letters would be read as more hex digits. The bytes 03 00 pin the order of the length field; 01
// 01 means 257 either way round.
TEST_F(RecordChainTest, ReadsHandWrittenChainBytes) {
    // Three records: "abc", an empty one, then 0x101 bytes (length bytes 01 01).
    std::string bytes("\x03\x00" "abc" "\x00\x00" "\x01\x01", 2 + 3 + 2 + 2);
    bytes += std::string(0x101, 'z');
    WriteFileBytes(dir.file("HostCfgs.bin"), bytes);

    Chain chain;
    EXPECT_EQ(ReadRecordChain(dir.file("HostCfgs.bin").c_str(), &chain.head), 3);
    EXPECT_EQ(Records(chain.head), (std::vector<std::string>{"abc", "", std::string(0x101, 'z')}));
}

TEST_F(RecordChainTest, WriteThenReadGivesTheSameRecordsAndBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"no records", {}},
        {"one empty record", {""}},
        {"empty records before a host's record", {"", "", "xyz"}},
        {"zero bytes inside a record", {std::string("a\0b", 3), "c"}},
        {"longest record", {std::string(RECORD_CHAIN_MAX_RECORD, 'q'), "tail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain built;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const std::string source = dir.file("record.bin");
            WriteFileBytes(source, c.records[i]);
            // The index equals the number of records so far, so each call appends exactly one. An
            // empty source file gives a record of length 0.
            ASSERT_EQ(SetChainRecordFromFile(&built.head, static_cast<int>(i), source.c_str()), 0);
        }
        const std::string path = dir.file("chain.bin");
        EXPECT_EQ(WriteRecordChain(path.c_str(), &built.head), static_cast<int>(c.records.size()));
        // The bytes are compared as well as read back, since a writer and a reader that shared a
        // wrong layout would still agree with each other.
        EXPECT_EQ(ReadFileBytes(path), ChainBytes(c.records));

        Chain read;
        EXPECT_EQ(ReadRecordChain(path.c_str(), &read.head), static_cast<int>(c.records.size()));
        EXPECT_EQ(Records(read.head), c.records);
    }
}

TEST_F(RecordChainTest, EveryPrefixOfAChainYieldsOnlyItsWholeRecords) {
    const std::vector<std::string> records = {"first", "", "third record", "4"};
    const std::string bytes = ChainBytes(records);
    const std::string path = dir.file("prefix.bin");
    // The chain is 7 + 2 + 14 + 3 = 26 bytes long and is cut at 0 to 25. A cut at 8 leaves one
    // whole record, because the empty second one needs its length bytes up to 9; a cut at 9 leaves
    // two. The empty file at cut 0 is a valid chain without records.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteFileBytes(path, bytes.substr(0, cut));
        // Whole records that fit in the prefix.
        std::vector<std::string> expected;
        std::size_t end = 0;
        for (const std::string& r : records) {
            // The two bytes are the length field. Stopping at the first record that does not fit
            // is right even if a later one is shorter, since its start can only be reached through
            // this one.
            if (end + 2 + r.size() > cut) break;
            end += 2 + r.size();
            expected.push_back(r);
        }
        Chain chain;
        EXPECT_EQ(ReadRecordChain(path.c_str(), &chain.head), static_cast<int>(expected.size()));
        EXPECT_EQ(Records(chain.head), expected);
        for (std::size_t n = 0; n < records.size(); ++n) {
            // The old content shows that a failed read clears the output string and does not leave
            // a previous result behind.
            std::string data = "stale";
            const int result = ReadChainRecord(path.c_str(), static_cast<int>(n), &data);
            if (n < expected.size()) {
                EXPECT_EQ(result, CHAIN_EXTRACT_OK);
                EXPECT_EQ(data, records[n]);
            } else {
                EXPECT_EQ(result, CHAIN_EXTRACT_NO_RECORD);
                EXPECT_EQ(data, "");
            }
        }
    }
}

TEST_F(RecordChainTest, LengthPastTheEndCutsTheChainWithALogLine) {
    const std::string log = dir.file("chain.log");
    // The log has to be set up before the read, as the message about the damaged record is part of
    // what is checked.
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 0);
    // Record 1 claims 500 bytes; three follow.
    WriteFileBytes(dir.file("damaged.bin"), ChainBytes({"ok"}) + std::string("\xF4\x01" "abc", 5));

    Chain chain;
    EXPECT_EQ(ReadRecordChain(dir.file("damaged.bin").c_str(), &chain.head), 1);
    EXPECT_EQ(Records(chain.head), std::vector<std::string>{"ok"});
    // A null output pointer is accepted when just the result code matters.
    EXPECT_EQ(ReadChainRecord(dir.file("damaged.bin").c_str(), 1, nullptr), CHAIN_EXTRACT_NO_RECORD);
    // A damaged record before the wanted one cannot be skipped either.
    EXPECT_EQ(ReadChainRecord(dir.file("damaged.bin").c_str(), 2, nullptr), CHAIN_EXTRACT_NO_RECORD);
    // The length bytes F4 01 stand for 0x01F4 = 500, while "abc" is all that follows. The index in
    // the message counts from 0, so the damaged second record is record 1.
    EXPECT_NE(ReadFileBytes(log).find("record 1 claims 500 bytes but only 3 remain"), std::string::npos)
        << ReadFileBytes(log);
}

TEST_F(RecordChainTest, ReadingFreesTheOldChainAndStopsAtTheRecordLimit) {
    Chain chain;
    WriteFileBytes(dir.file("one.bin"), ChainBytes({"x", "y"}));
    ASSERT_EQ(ReadRecordChain(dir.file("one.bin").c_str(), &chain.head), 2);
    EXPECT_EQ(ReadRecordChain(dir.file("missing.bin").c_str(), &chain.head), 0);
    EXPECT_EQ(chain.head, nullptr) << "the old chain is freed even when the file is missing";

    // Two zero bytes make one empty record, so this file holds five records more than the limit.
    // The reader stops at the limit and returns what it has, without reporting an error.
    WriteFileBytes(dir.file("long.bin"), std::string(2 * (RECORD_CHAIN_RECORD_LIMIT + 5), '\0'));
    EXPECT_EQ(ReadRecordChain(dir.file("long.bin").c_str(), &chain.head), RECORD_CHAIN_RECORD_LIMIT);
    // With no place to put the list, the result is 0 even though the file has two records.
    EXPECT_EQ(ReadRecordChain(dir.file("one.bin").c_str(), nullptr), 0);
}

TEST_F(RecordChainTest, ChainFileNamesAreFoundWithoutRegardToCase) {
    WriteFileBytes(dir.file("HOSTCFGS.BIN"), ChainBytes({"rec"}));
    Chain chain;
    EXPECT_EQ(ReadRecordChain(dir.file("HostCfgs.bin").c_str(), &chain.head), 1);
    std::string data;
    EXPECT_EQ(ReadChainRecord(dir.file("hostcfgs.bin").c_str(), 0, &data), CHAIN_EXTRACT_OK);
    EXPECT_EQ(data, "rec");
    // The writer looks for an existing name in another case first. Otherwise a second file would
    // appear next to HOSTCFGS.BIN, and later reads could find either one.
    EXPECT_EQ(WriteRecordChain(dir.file("HostCfgs.bin").c_str(), &chain.head), 1);
    EXPECT_FALSE(FileExists(dir.file("HostCfgs.bin"))) << "the existing spelling is rewritten";
}

TEST_F(RecordChainTest, SettingARecordPastTheEndAppendsEmptyRecords) {
    WriteFileBytes(dir.file("new.bin"), "new");
    Chain chain;
    ASSERT_EQ(SetChainRecordFromFile(&chain.head, 0, dir.file("new.bin").c_str()), 0);
    EXPECT_EQ(Records(chain.head), std::vector<std::string>{"new"}) << "the first record of an empty chain";

    // On a list of one record, index 1 is the next free place, so the null path appends a single
    // empty record.
    ASSERT_EQ(SetChainRecordFromFile(&chain.head, 1, nullptr), 0);
    // The list has two records here, so records 2, 3 and 4 are added empty before record 5 gets
    // the data. This keeps the index equal to the position in the file.
    ASSERT_EQ(SetChainRecordFromFile(&chain.head, 5, dir.file("new.bin").c_str()), 0);
    EXPECT_EQ(Records(chain.head), (std::vector<std::string>{"new", "", "", "", "", "new"}));

    ASSERT_EQ(SetChainRecordFromFile(&chain.head, 0, nullptr), 0);
    EXPECT_EQ(Records(chain.head), (std::vector<std::string>{"", "", "", "", "", "new"})) << "null path empties";
}

TEST_F(RecordChainTest, SettingARecordRefusesBadArgumentsAndFiles) {
    Chain chain;
    WriteFileBytes(dir.file("keep.bin"), "keep");
    // Record 0 starts with data, so the check at the end can tell an emptied record from one that
    // was left alone.
    ASSERT_EQ(SetChainRecordFromFile(&chain.head, 0, dir.file("keep.bin").c_str()), 0);

    struct Case {
        const char* name;
        int n;
        std::string file;  // written to dir/file.bin unless empty
        bool missing;
        int expected;
    };
    const Case cases[] = {
        {"negative index", -1, "", false, CHAIN_BAD_ARGUMENT},
        {"index at the record limit", RECORD_CHAIN_RECORD_LIMIT, "", false, CHAIN_BAD_ARGUMENT},
        {"missing file", 0, "", true, CHAIN_CANNOT_OPEN},
        {"file longer than a record", 0, std::string(RECORD_CHAIN_MAX_RECORD + 1, 'L'), false, CHAIN_RECORD_TOO_LONG},
    };
    // The rows share one list, so the final check sees their joint effect. The two bad indexes
    // added no record, and the failing files left record 0 empty although it held "keep" before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.missing ? dir.file("none.bin") : dir.file("file.bin");
        // The rows with a bad index still get a readable file, so their error can only come from
        // the index.
        if (!c.missing) WriteFileBytes(path, c.file);
        EXPECT_EQ(SetChainRecordFromFile(&chain.head, c.n, path.c_str()), c.expected);
    }
    EXPECT_EQ(SetChainRecordFromFile(nullptr, 0, nullptr), CHAIN_BAD_ARGUMENT);
    // A failing file leaves the record empty, never half-filled.
    EXPECT_EQ(Records(chain.head), std::vector<std::string>{""});
}

TEST_F(RecordChainTest, DeletingUnlinksOneRecord) {
    Chain chain;
    WriteFileBytes(dir.file("c.bin"), ChainBytes({"a", "b", "c"}));
    ASSERT_EQ(ReadRecordChain(dir.file("c.bin").c_str(), &chain.head), 3);
    // Takes out the middle record, which means linking "a" directly to "c". The next call removes
    // the first record and so has to move the head pointer itself.
    EXPECT_TRUE(DeleteChainRecord(&chain.head, 1));
    EXPECT_EQ(Records(chain.head), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(DeleteChainRecord(&chain.head, 0));
    EXPECT_EQ(Records(chain.head), std::vector<std::string>{"c"});
    // One record is left, so index 1 is past the end. A failed delete returns false and leaves the
    // list as it was, as the successful delete of record 0 then shows.
    EXPECT_FALSE(DeleteChainRecord(&chain.head, 1));
    EXPECT_FALSE(DeleteChainRecord(&chain.head, -1));
    EXPECT_TRUE(DeleteChainRecord(&chain.head, 0));
    EXPECT_EQ(chain.head, nullptr);
}

TEST_F(RecordChainTest, AFailedWriteLeavesTheOldFile) {
    Chain chain;
    ASSERT_EQ(SetChainRecordFromFile(&chain.head, 0, nullptr), 0);
    // The parent directory does not exist, so the file cannot be created. The result -1 keeps this
    // apart from 0, which is a valid count for an empty list.
    EXPECT_EQ(WriteRecordChain(dir.file("missing/chain.bin").c_str(), &chain.head), -1);
    EXPECT_EQ(WriteRecordChain(dir.file("chain.bin").c_str(), nullptr), 0);
    EXPECT_FALSE(FileExists(dir.file("chain.bin"))) << "nothing is written for a null chain pointer";

    WriteFileBytes(dir.file("old.bin"), "old");
    // A directory stands where the chain file should go. The write must fail without removing it.
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(WriteRecordChain(dir.file("folder").c_str(), &chain.head), -1);
    EXPECT_TRUE(DirectoryExists(dir.file("folder")));
}

TEST_F(RecordChainTest, ExtractingCopiesOneRecordOrReportsWhy) {
    const std::string chain = dir.file("HostCfgs.bin");
    WriteFileBytes(chain, ChainBytes({"zero", "", "two"}));
    // The rows show when an output file appears. Without a chain file none is created, but a
    // missing record or a negative index leaves an empty one. Since an empty record also gives an
    // empty file, callers have to go by the result code and not by the file.
    struct Case {
        const char* name;
        std::string chain;
        int n;
        std::string out;
        int expected;
        bool out_exists;
        std::string out_bytes;
    };
    const Case cases[] = {
        {"first record", chain, 0, dir.file("out0.bin"), CHAIN_EXTRACT_OK, true, "zero"},
        {"empty record gives an empty file", chain, 1, dir.file("out1.bin"), CHAIN_EXTRACT_OK, true, ""},
        {"record after skipped ones", chain, 2, dir.file("out2.bin"), CHAIN_EXTRACT_OK, true, "two"},
        {"past the last record", chain, 3, dir.file("out3.bin"), CHAIN_EXTRACT_NO_RECORD, true, ""},
        {"negative index", chain, -1, dir.file("outm.bin"), CHAIN_EXTRACT_NO_RECORD, true, ""},
        {"no chain file", dir.file("none.bin"), 0, dir.file("outn.bin"), CHAIN_EXTRACT_NO_CHAIN, false, ""},
        {"output not creatable", chain, 0, dir.file("missing/out.bin"), CHAIN_EXTRACT_NO_OUTPUT, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractChainRecordToFile(c.chain.c_str(), c.n, c.out.c_str()), c.expected);
        EXPECT_EQ(FileExists(c.out), c.out_exists);
        if (c.out_exists) {
            EXPECT_EQ(ReadFileBytes(c.out), c.out_bytes);
            // Mode 0600 lets the owner alone read and write. It is checked for empty outputs too,
            // not just for those with data.
            EXPECT_EQ(Permissions(c.out), 0600u) << "a record may carry configuration passwords";
        }
    }
}

// Fixed seed: random files never crash the readers, and the two readers agree
// record for record.
TEST_F(RecordChainTest, RandomBytesNeverCrashAndBothReadersAgree) {
    std::mt19937 rng(1103);
    const std::string path = dir.file("random.bin");
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 0 to 299, so empty files and files of a single byte occur as well.
        std::string bytes(rng() % 300, '\0');
        // With fully random bytes the first length would mostly be larger than the file, since a
        // high byte of 2 already means at least 512. On even rounds byte 1, the high byte of the
        // first length, is therefore cleared, which limits that length to 255. A file of one byte
        // has its byte 0 cleared instead.
        for (char& b : bytes) b = static_cast<char>(rng());
        // Small lengths now and then, so some records are whole.
        if (!bytes.empty() && round % 2 == 0) bytes[std::min<std::size_t>(1, bytes.size() - 1)] = 0;
        WriteFileBytes(path, bytes);
        Chain chain;
        const int count = ReadRecordChain(path.c_str(), &chain.head);
        ASSERT_GE(count, 0);
        const std::vector<std::string> records = Records(chain.head);
        ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
        // The loop goes one past the last record on purpose: both readers must also agree on where
        // the chain ends.
        for (int n = 0; n <= count; ++n) {
            std::string data;
            const int result = ReadChainRecord(path.c_str(), n, &data);
            if (n < count) {
                EXPECT_EQ(result, CHAIN_EXTRACT_OK);
                EXPECT_EQ(data, records[static_cast<std::size_t>(n)]);
            } else {
                EXPECT_EQ(result, CHAIN_EXTRACT_NO_RECORD);
            }
        }
    }
}
