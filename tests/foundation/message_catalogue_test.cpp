/*
 * Tests a catalogue of fixed-width message records along its whole path: source text parsed into
 * groups, groups written as a binary image, the image loaded from a file, and records looked up by
 * group and index. Most loader tests build one good image, patch or cut its bytes, and check both
 * the load status and what a lookup then returns. The loaded catalogue is state shared by the
 * whole process, so the fixture frees it after each test. Inserting an argument into a message is
 * tested apart, on plain buffers. Random inputs with fixed seeds look for crashes in the loader,
 * the lookups and the parser.
 */
#include "foundation/message_catalogue.h"

#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Catalogue with group 3 of width 30 holding two records, group 7 of width 5
// holding one all-blank record, and group 99 of width 4 with one record.
MessageCatalogueGroups sample_groups() {
    MessageCatalogueGroups groups;
    groups[3].width = 30;
    groups[3].texts = {"  Hello, world", "second"};
    groups[7].width = 5;
    groups[7].texts = {""};
    groups[99].width = 4;
    groups[99].texts = {"last"};
    return groups;
}

// Uses EXPECT because ASSERT returns without a value and so compiles only in functions returning
// void. If writing fails, the test is marked failed and goes on with whatever image it got.
std::string sample_image() {
    std::string image, error;
    EXPECT_TRUE(WriteMessageCatalogueImage(sample_groups(), &image, &error)) << error;
    return image;
}

// Writes images into its own temporary directory. The free in TearDown matters: a test that
// expects "*Error2*" before its first load would otherwise see the catalogue of the test run
// before it.
class MessageCatalogue : public ::testing::Test {
protected:
    void TearDown() override { FreeMessageFile(); }

    int load(const std::string& image) {
        test_support::WriteFileBytes(dir.file("emulate.msg"), image);
        return LoadMessageFileFromPath(dir.file("emulate.msg"));
    }

    // The buffer starts full of 0x7F, not 0, so a lookup that forgot its terminating 0 would show
    // up as trailing 0x7F characters in the comparison. The result is cut at the first 0.
    std::string text(int group, int index, int length, int flags, std::size_t size = 256) {
        std::string out(size, '\x7F');
        GetMessageText(group, index, out.data(), length, flags, size);
        return std::string(out.c_str());
    }

    test_support::TempDir dir;
};

}  // namespace

// Pins the file layout byte by byte, so that a change made alike in writer and loader, which a
// round trip would not notice, still fails here.
TEST_F(MessageCatalogue, WriterProducesTheDocumentedBytes) {
    MessageCatalogueGroups groups;
    groups[2].width = 3;
    groups[2].texts = {"ab", "xyz"};
    std::string image, error;
    ASSERT_TRUE(WriteMessageCatalogueImage(groups, &image, &error)) << error;

    // 676 is the 76-byte header plus 100 group entries of 6 bytes. Whatever is not set below must
    // be 0, the entries of the 99 unused groups included.
    std::string expected(676, '\0');
    std::memcpy(expected.data(), "ZOQ MSG file -", 15);  // with its 0
    expected[67] = 2;                                   // version
    expected[68] = char(0xA4);                          // base 676 = 0x02A4
    expected[69] = 0x02;
    expected[74] = char(1191 & 0xFF);  // check value 0x04A7
    expected[75] = char(1191 >> 8);
    // Group 2 entry at 76 + 12: offset 0 from the base, width 3, two records.
    expected[88 + 4] = 3;
    expected[88 + 5] = 2;
    // Records lie back to back without separators, each filled with blanks to the group's width:
    // "ab" becomes "ab " at width 3, followed directly by "xyz".
    expected += "ab xyz";
    EXPECT_EQ(image, expected);
}

// Each kind of damage has its own status: 1 for a file that cannot be read, 2 for sizes that do
// not fit, 3 for the signature, 4 for the version, 5 for the check value.
TEST_F(MessageCatalogue, LoadStatuses) {
    const std::string good = sample_image();
    struct Case {
        const char* name;
        std::string image;
        int expected;
    };
    std::string bad_signature = good, bad_signature_end = good, version3 = good, check1190 = good, both = good;
    bad_signature[0] = 'X';
    bad_signature_end[14] = ' ';  // the terminating 0 is compared too
    version3[67] = 3;
    // Only the low byte changes, from 0xA7 to 0xA6; the high byte stays 4, which gives 1190 in
    // place of 1191.
    check1190[74] = char(1190 & 0xFF);
    both[1] = 'X';
    both[67] = 9;  // the signature is checked first
    const Case cases[] = {
        {"valid", good, 0},
        {"shorter than the header", good.substr(0, 75), 2},
        {"header without its group table", good.substr(0, 76), 2},
        {"group table cut short", good.substr(0, 675), 2},
        {"wrong signature", bad_signature, 3},
        {"signature without its 0", bad_signature_end, 3},
        {"version 3", version3, 4},
        {"check value 1190", check1190, 5},
        {"signature before version", both, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.image), c.expected);
        // The valid case runs first, so the case after it also shows that a refused file does not
        // leave the earlier catalogue loaded.
        EXPECT_EQ(IsMessageFileLoaded(), c.expected == 0);
    }
    EXPECT_EQ(LoadMessageFileFromPath(dir.file("missing.msg")), 1);
}

TEST_F(MessageCatalogue, FileLargerThanTheLimitIsRefused) {
    std::string image = sample_image();
    // The blanks go after the last record, so the header, table and records stay valid and the
    // size alone causes the refusal.
    image.resize(MESSAGE_FILE_MAX_BYTES + 1, ' ');
    EXPECT_EQ(load(image), 2);
}

// A failed load does not fall back to the old catalogue: callers get "*Error2*" until a later load
// succeeds.
TEST_F(MessageCatalogue, FailedLoadFreesThePreviousCatalogue) {
    ASSERT_EQ(load(sample_image()), 0);
    EXPECT_EQ(text(3, 1, 0, MESSAGE_TRIM), "second");
    std::string bad = sample_image();
    bad[67] = 3;
    EXPECT_EQ(load(bad), 4);
    EXPECT_EQ(text(3, 1, 0, MESSAGE_TRIM), "*Error2*");
}

// Covers the three error texts: "*Error1*" for a group outside 0 to 99, "*Error2*" when nothing is
// loaded, "*Error4*" for an index at or past the group's count.
TEST_F(MessageCatalogue, LookupsPadTrimAndReportErrors) {
    EXPECT_EQ(text(3, 0, 0, 0), "*Error2*");  // nothing loaded yet
    ASSERT_EQ(load(sample_image()), 0);
    struct Case {
        const char* name;
        int group, index, length, flags;
        std::string expected;
    };
    // Length 0 stands for the group's width, so the 14-character record comes back with 16 blanks
    // to make 30. Lengths and indexes keep their low 8 bits: 262 acts as 6 and 257 as 1. The group
    // number is not reduced this way, as -1 and 100 are refused.
    const Case cases[] = {
        {"own width", 3, 0, 0, 0, "  Hello, world                "},
        {"longer than the record is blank-filled", 3, 0, 40, 0, "  Hello, world" + std::string(26, ' ')},
        {"trimmed", 3, 0, 40, MESSAGE_TRIM, "Hello, world"},
        {"shorter than the record", 3, 0, 7, 0, "  Hello"},
        {"shorter and trimmed", 3, 0, 7, MESSAGE_TRIM, "Hello"},
        {"all blank trimmed is empty", 7, 0, 0, MESSAGE_TRIM, ""},
        {"length taken as 8 bits", 3, 1, 256 + 6, 0, "second"},
        {"index taken as 8 bits", 3, 256 + 1, 6, 0, "second"},
        {"last group", 99, 0, 0, 0, "last"},
        {"group 100", 100, 0, 0, 0, "*Error1*"},
        {"negative group", -1, 0, 0, 0, "*Error1*"},
        {"index equal to the count", 3, 2, 0, 0, "*Error4*"},
        {"empty group", 4, 0, 0, 0, "*Error4*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.group, c.index, c.length, c.flags), c.expected);
    }
    FreeMessageFile();
    EXPECT_EQ(text(3, 0, 0, 0), "*Error2*");
}

// The size counts the terminating 0: size 6 leaves five characters, "  Hel". The 'Z' just past the
// size shows that nothing was written beyond it.
TEST_F(MessageCatalogue, OutputNeverExceedsItsSize) {
    ASSERT_EQ(load(sample_image()), 0);
    char out[8];
    std::memset(out, 'Z', sizeof out);
    GetMessageText(3, 0, out, 40, 0, 6);
    EXPECT_STREQ(out, "  Hel");
    EXPECT_EQ(out[6], 'Z');
    std::memset(out, 'Z', sizeof out);
    GetMessageText(100, 0, out, 0, 0, 4);  // an error text is cut as well
    EXPECT_STREQ(out, "*Er");
    EXPECT_EQ(out[4], 'Z');
}

TEST_F(MessageCatalogue, LookupUsesTheSharedBufferAndCapsTheLength) {
    ASSERT_EQ(load(sample_image()), 0);
    // 250 is asked for but 199 characters come back, the record followed by blanks. The cap
    // applies to the length after its 8-bit cut, which leaves 250 as it is.
    char* first = LookupMessage(3, 0, 250, 0);
    EXPECT_EQ(std::strlen(first), 199u);
    EXPECT_EQ(std::string(first, 14), "  Hello, world");
    char* second = LookupMessage(3, 1, 0, MESSAGE_TRIM);
    EXPECT_EQ(first, second);  // one buffer, overwritten by every lookup
    EXPECT_STREQ(second, "second");
    // Handing the shared buffer back as the output with a larger size stays
    // inside the buffer.
    GetMessageText(3, 0, second, 255, 0, 1000);
    EXPECT_EQ(std::strlen(second), 199u);
}

TEST_F(MessageCatalogue, TruncatedOrCorruptCataloguesAreRefusedWhole) {
    // The image is 745 bytes: 676 up to the records, then 2 x 30, 1 x 5 and 1 x 4. The longest
    // prefix tried, 744 bytes, lacks only the last byte of group 99.
    const std::string good = sample_image();
    // Every proper prefix cuts a record, so every one is refused (a cut-short
    // catalogue once loaded and showed "*Error4*" for its lost messages).
    for (std::size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(load(good.substr(0, length)), 2);
        EXPECT_EQ(text(3, 1, 0, MESSAGE_TRIM), "*Error2*");
    }

    // Offsets, widths and counts that put records past the end are refused
    // the same way.
    struct Corruption {
        const char* name;
        std::size_t offset;
        std::string bytes;
    };
    // The entries changed belong to group 3. The two 4 GiB cases catch sums done in 32 bits:
    // offset 0xFFFFFFFF plus base 676 would wrap to 675 and seem to lie inside the file. Width 255
    // needs 2 x 255 bytes and count 255 needs 255 x 30, both past the 745 bytes.
    const Corruption corruptions[] = {
        {"offset near 4 GiB", 76 + 3 * 6, "\xFF\xFF\xFF\xFF"},
        {"base near 4 GiB", 68, "\xFF\xFF\xFF\xFF"},
        {"width larger than the file", 76 + 3 * 6 + 4, "\xFF"},
        {"count larger than the file", 76 + 3 * 6 + 5, "\xFF"},
    };
    for (const auto& c : corruptions) {
        SCOPED_TRACE(c.name);
        std::string image = good;
        image.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_EQ(load(image), 2);
        EXPECT_EQ(text(3, 0, 0, MESSAGE_TRIM), "*Error2*");
    }
}

TEST_F(MessageCatalogue, RandomImagesDoNotCrash) {
    std::mt19937 random(20261214);
    const std::string good = sample_image();
    for (int round = 0; round < 200; ++round) {
        // The 76 header bytes stay valid, so signature, version and check value pass and only
        // statuses 0 and 2 can come out. At least 600 random bytes follow, enough to fill the
        // group table.
        std::string image = good.substr(0, 76);
        const std::size_t extra = 600 + random() % 800;
        for (std::size_t i = 0; i < extra; ++i) image += char(random());
        // Keep small offsets often enough that some records land inside.
        for (int g = 0; g < 100; ++g) {
            // Clearing the two high bytes of the little-endian offset brings it below 65536.
            if (random() % 2) image[76 + g * 6 + 2] = image[76 + g * 6 + 3] = 0;
        }
        if (random() % 2) image.replace(68, 4, std::string(4, '\0'));
        const int status = load(image);
        ASSERT_TRUE(status == 0 || status == 2) << status;
        // Lookups run after refused loads too, and group 100 is included to reach the range check.
        // The output size is at least 1, which leaves room for the terminating 0.
        for (int g = 0; g < 101; ++g) {
            for (int i = 0; i < 256; i += 1 + int(random() % 40)) {
                text(g, i, int(random() % 300), int(random() % 2), 1 + random() % 256);
                LookupMessage(g, i, int(random() % 300), int(random() % 2));
            }
        }
    }
}

// The message is first cut to limit - argument length + 3, the 3 being the placeholder that the
// argument replaces. With limit 15 and "123456" that is 12 characters, "abcde%%1ABCD", which
// become 5 + 6 + 4 = 15. The cut comes even when no placeholder is found, and a negative result,
// as 5 - 10 + 3, empties the message.
TEST(InsertMessageArgument, ReplacesThePlaceholderWithinTheLimit) {
    struct Case {
        const char* name;
        std::string message;
        int digit;
        std::string argument;
        int limit;
        std::string expected;
    };
    // 18 characters, placeholder for digit 1 at position 5.
    const std::string eighteen = "abcde%%1ABCDEFGHIJ";
    const Case cases[] = {
        {"fits", eighteen, 1, "123456", 40, "abcde123456ABCDEFGHIJ"},
        {"message cut first", eighteen, 1, "123456", 15, "abcde123456ABCD"},
        {"other digit is left alone", eighteen, 2, "123456", 40, eighteen},
        {"no placeholder, no cut needed", "plain text", 1, "xy", 40, "plain text"},
        {"no placeholder, cut to limit - argument + 3", "plain text", 1, "xyz", 8, "plain te"},
        {"placeholder beyond the cut stays unreplaced", "0123456789%%1", 1, "abc", 10, "0123456789"},
        {"argument exactly fills the limit", "ab%%1cd", 1, "0123", 6, "ab0123"},
        {"first placeholder only", "%%1 and %%1", 1, "X", 40, "X and %%1"},
        {"empty argument", "a%%1b", 1, "", 10, "ab"},
        {"argument longer than limit + 3", "ab%%1", 1, "0123456789", 5, ""},
        {"digit 0", "[%%0]", 0, "zero", 20, "[zero]"},
        {"digit out of range", "[%%1]", 10, "x", 20, "[%%1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.message;
        // The text is edited in place and may grow, so the buffer needs room for the limit and a
        // terminating 0, not just for the message.
        buffer.resize(std::max<std::size_t>(buffer.size(), std::size_t(c.limit)) + 1, '\0');
        InsertMessageArgument(buffer.data(), c.digit, c.argument.c_str(), c.limit);
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
        // The 3 extra characters are reachable: with an empty argument and no placeholder, the cut
        // leaves up to limit + 3.
        EXPECT_LE(std::strlen(buffer.c_str()), std::size_t(c.limit) + 3);
    }
}

// Also covers what the parser tolerates: comments, empty lines, CR LF ends, blanks before a group
// line or after the closing quote, and groups in any order.
TEST(MessageCatalogueSource, ParsesGroupsAndRecords) {
    const std::string source =
        "# comment\n"
        "\n"
        "group 5 width 10\r\n"
        "\"  two \"\"\"   \n"
        "\"\"\n"
        "  group 0 width 3\n"
        "\"abc\"\n";
    MessageCatalogueGroups groups;
    std::string error;
    ASSERT_TRUE(ParseMessageCatalogueSource(source, &groups, &error)) << error;
    EXPECT_EQ(groups[5].width, 10);
    ASSERT_EQ(groups[5].texts.size(), 2u);
    EXPECT_EQ(groups[5].texts[0], "  two \"\"");  // runs to the last quote
    EXPECT_EQ(groups[5].texts[1], "");
    EXPECT_EQ(groups[0].texts, std::vector<std::string>{"abc"});
    EXPECT_TRUE(groups[1].texts.empty());
}

// Width and group limits follow from the image: a width is stored in one byte, so 256 cannot be
// held, and the table has entries for groups 0 to 99 only.
TEST(MessageCatalogueSource, RefusesBadLinesWithTheirNumber) {
    struct Case {
        const char* name;
        std::string source;
        std::string error_start;
    };
    const Case cases[] = {
        {"text before a group", "\"x\"\n", "line 1:"},
        {"text too long", "group 1 width 3\n\"abcd\"\n", "line 2:"},
        {"width 0", "group 1 width 0\n", "line 1:"},
        {"width 256", "group 1 width 256\n", "line 1:"},
        {"group 100", "group 100 width 3\n", "line 1:"},
        {"group twice", "group 1 width 3\ngroup 1 width 3\n", "line 2:"},
        {"missing quote", "group 1 width 3\n\"ab\n", "line 2:"},
        {"trailing junk", "group 1 width 3\n\"ab\" x\n", "line 2:"},
        {"non-ASCII", "group 1 width 9\n\"caf\xC3\xA9\"\n", "line 2:"},
        {"unknown line", "groups 1 width 3\n", "line 1:"},
        {"number with junk", "group 1x width 3\n", "line 1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCatalogueGroups groups;
        std::string error;
        EXPECT_FALSE(ParseMessageCatalogueSource(c.source, &groups, &error));
        // Only the start is compared, so the wording after the line number may change freely.
        EXPECT_EQ(error.substr(0, c.error_start.size()), c.error_start) << error;
    }
}

TEST(MessageCatalogueSource, RandomBytesDoNotCrash) {
    std::mt19937 random(7);
    // The alphabet favours characters the grammar uses, with 0xFF as a non-ASCII byte, so that
    // random text gets further into the parser than evenly spread bytes would.
    const std::string alphabet = "group width 0123456789\"\n# \r\t\xFFx";
    for (int round = 0; round < 500; ++round) {
        std::string source;
        const std::size_t length = random() % 200;
        for (std::size_t i = 0; i < length; ++i) source += alphabet[random() % alphabet.size()];
        MessageCatalogueGroups groups;
        std::string error, image;
        // Whatever the parser accepts, the writer must accept as well.
        if (ParseMessageCatalogueSource(source, &groups, &error)) {
            EXPECT_TRUE(WriteMessageCatalogueImage(groups, &image, &error)) << error;
        }
    }
}
