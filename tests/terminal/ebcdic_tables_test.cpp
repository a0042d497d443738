// EBCDIC.BIN: the loader's codes for each kind of damage, the default file the
// build writes, and random files.

#include "core_test_support.h"

#include "platform/files.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "session/emulation_port.h"
#include "session/session_values.h"

#include <cstring>
#include <random>

namespace {

using core_test::calls;
using core_test::record;

// Both tables are one-to-one and differ from each other at every index, since i ^ 0xA5 never
// equals 255 - i. A loader that swapped them would be caught: byte 0x20 gives 0x85 in the first
// table but 0xDF in the second.
std::string valid_image() {
    BYTE e2a[256];
    BYTE a2e[256];
    for (int i = 0; i < 256; ++i) {
        e2a[i] = static_cast<BYTE>(i ^ 0xA5);
        a2e[i] = static_cast<BYTE>(255 - i);
    }
    return Ebcdic_file_image(e2a, a2e);
}

class EbcdicTablesTest : public core_test::CoreTest {
protected:
    // The base SetUp runs first, then the 5250 port's entry is replaced by a recorder, so a notice
    // to that layer shows up in calls as text.
    void SetUp() override {
        CoreTest::SetUp();
        Emulation_port(EMULATION_5250).Set_attribute_range = [](BYTE first) { record("attribute range %02X", first); };
    }
    // Loads an image from a file and returns the code and the log.
    int load(const std::string& image, std::string* log = nullptr) {
        const std::string path = dir_.file("EBCDIC.BIN");
        test_support::WriteFileBytes(path, image);
        const std::string log_file = dir_.file("core.log");
        SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
        const int code = Load_ebcdic_tables_from(path);
        CloseLog();
        if (log) *log = test_support::ReadFileBytes(log_file);
        ResetLogForTesting();
        return code;
    }
    test_support::TempDir dir_;
};

TEST_F(EbcdicTablesTest, ValidFileFillsBothTablesAndTellsThe5250Layer) {
    std::string log;
    ASSERT_EQ(0, load(valid_image() + "trailing bytes are ignored", &log));
    EXPECT_EQ(0x20 ^ 0xA5, Ebcdic_tables().E2A[0x20]);
    EXPECT_EQ(0xFF, Ebcdic_tables().A2E[0x00]);
    EXPECT_EQ(0x00, Ebcdic_tables().A2E[0xFF]);
    // The recorded 85 is the value the E2A table holds for 0x20: 0x20 ^ 0xA5 = 0x85.
    EXPECT_EQ(std::vector<std::string>{"attribute range 85"}, calls);
    EXPECT_NE(std::string::npos, log.find("Read in the Code Page Tables"));
}

TEST_F(EbcdicTablesTest, DamagedFilesGiveTheirCodesAndLeaveTheTables) {
    // Byte 19 is the signature's terminating NUL. A comparison of the text alone would accept this
    // image, so the case holds the loader to comparing the NUL as well.
    std::string wrong_nul = valid_image();
    wrong_nul[19] = ' ';
    std::string wrong_text = valid_image();
    wrong_text[0] = 'z';
    std::string version_1 = valid_image();
    version_1[EBCDIC_VERSION_OFFSET] = 1;
    std::string version_3 = valid_image();
    version_3[EBCDIC_VERSION_OFFSET] = 3;
    // The codes follow the layout of the file: 4 for a header that is short or has the wrong
    // signature, 5 for the version byte, 6 for table data that is missing or short. The last case
    // lacks just one byte.
    const struct {
        const char* name;
        std::string image;
        int code;
        const char* log_text;
    } cases[] = {
        {"empty file", "", 4, "Error reading Code Page Header"},
        {"header cut short", valid_image().substr(0, 72), 4, "Error reading Code Page Header"},
        {"signature differs in its NUL", wrong_nul, 4, "Error reading Code Page Header"},
        {"signature differs in its text", wrong_text, 4, "Error reading Code Page Header"},
        {"version 1", version_1, 5, "Invalid Code Page Version 01"},
        {"version 3", version_3, 5, "Invalid Code Page Version 03"},
        {"no data", valid_image().substr(0, EBCDIC_HEADER_SIZE), 6, "Error reading Code Page Data"},
        {"data cut short", valid_image().substr(0, EBCDIC_FILE_SIZE - 1), 6, "Error reading Code Page Data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a good file loaded before stays.
        ASSERT_EQ(0, load(valid_image()));
        // The good load above has itself recorded an attribute range. Without this the final check
        // for no calls would fail on that entry.
        calls.clear();
        std::string log;
        EXPECT_EQ(c.code, load(c.image, &log));
        EXPECT_NE(std::string::npos, log.find(c.log_text)) << log;
        EXPECT_EQ(0x20 ^ 0xA5, Ebcdic_tables().E2A[0x20]);
        EXPECT_EQ(0xFF, Ebcdic_tables().A2E[0x00]);
        EXPECT_TRUE(calls.empty());
    }
}

// This test sets up the log itself because load() writes the file first and so cannot produce a
// missing one.
TEST_F(EbcdicTablesTest, MissingFileIsCode3) {
    const std::string log_file = dir_.file("core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    EXPECT_EQ(3, Load_ebcdic_tables_from(dir_.file("none.bin")));
    CloseLog();
    EXPECT_NE(std::string::npos, test_support::ReadFileBytes(log_file).find("Error opening Code Page File 2"));
}

// Lengths run from 0 to one byte short of the full image. Only a nonzero code is asked for, as the
// code changes with the place of the cut.
TEST_F(EbcdicTablesTest, EveryProperPrefixIsRefused) {
    const std::string image = valid_image();
    for (std::size_t n = 0; n < image.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(0, load(image.substr(0, n)));
    }
}

TEST_F(EbcdicTablesTest, InstallFolderFileIsFoundWithoutRegardToCase) {
    Install_folder = dir_.path();
    // The name is written in lower case on purpose, while the other tests use EBCDIC.BIN, so an
    // exact match on a case-sensitive file system would miss it.
    test_support::WriteFileBytes(dir_.file("ebcdic.bin"), valid_image());
    EXPECT_EQ(0, Load_ebcdic_tables());
    // A folder that does not exist gives the same code 3 as a missing file, and the earlier
    // successful load is no substitute.
    Install_folder = dir_.file("missing");
    EXPECT_EQ(3, Load_ebcdic_tables());
}

// The file the build installs beside the program: host page 37 for display
// page 1252, with the 32 5250 attribute bytes on display bytes 0xE0-0xFF.
TEST_F(EbcdicTablesTest, DefaultFileLoadsWithCodePage37) {
    const std::string path = JoinPath(GetExecutableFolder(), EBCDIC_FILE_NAME);
    ASSERT_TRUE(FileExists(path)) << path;
    ASSERT_EQ(0, Load_ebcdic_tables_from(path));
    // The values are read here, after the load has succeeded. The two attribute rows check both
    // ends of the range: 0x20 goes to 0xE0 and 0x3F, 31 further on, to 0xFF.
    const struct {
        const char* name;
        BYTE value;
        BYTE expected;
    } cases[] = {
        {"E2A[C1] A", Ebcdic_tables().E2A[0xC1], 'A'},      {"E2A[81] a", Ebcdic_tables().E2A[0x81], 'a'},
        {"E2A[F9] 9", Ebcdic_tables().E2A[0xF9], '9'},      {"E2A[40] blank", Ebcdic_tables().E2A[0x40], ' '},
        {"E2A[4B] .", Ebcdic_tables().E2A[0x4B], '.'},      {"E2A[6A] broken bar", Ebcdic_tables().E2A[0x6A], 0xA6},
        {"E2A[20] attribute", Ebcdic_tables().E2A[0x20], 0xE0}, {"E2A[3F] attribute", Ebcdic_tables().E2A[0x3F], 0xFF},
        {"A2E[41] A", Ebcdic_tables().A2E['A'], 0xC1},      {"A2E[20] blank", Ebcdic_tables().A2E[' '], 0x40},
        {"A2E[E0] attribute", Ebcdic_tables().A2E[0xE0], 0x20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.value);
    }
    // Every printable ASCII character goes to the host and back unchanged.
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        EXPECT_EQ(ch, Ebcdic_tables().E2A[Ebcdic_tables().A2E[ch]]) << ch;
    }
}

TEST_F(EbcdicTablesTest, RandomFilesDoNotCrash) {
    // The fixed seed makes each run produce the same files, so a failing round can be repeated.
    std::mt19937 random(20261214);
    for (int round = 0; round < 200; ++round) {
        // Even rounds are pure noise of 0 to 699 bytes. Odd rounds start from a valid image, so
        // they get past the header more often, and then have one byte overwritten.
        std::string image = round % 2 ? valid_image() : std::string();
        const std::size_t extra = random() % 700;
        for (std::size_t i = 0; i < extra; ++i) image.push_back(static_cast<char>(random()));
        if (round % 2) image[random() % image.size()] = static_cast<char>(random());
        const int code = load(image);
        // Code 0 is allowed because the overwritten byte can fall in the tables or in the ignored
        // tail. Code 3 is not, since load() has just written the file.
        EXPECT_TRUE(code == 0 || (code >= 4 && code <= 6)) << code;
    }
}

}  // namespace
