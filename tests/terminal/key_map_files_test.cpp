// Key-map files, character data and Unicode tables: the line syntax, the
// sections and tags, the sticky section, the saved form read back, the
// backups of a save, and damaged or hostile files.
#include "core_test_support.h"

#include "foundation/config_refresh.h"
#include "foundation/log.h"
#include "foundation/utilities.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "session/session_values.h"
#include "session/unicode_tables.h"
#include "terminal/key_map_files.h"
#include "terminal/key_names.h"
#include "terminal/key_tables.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace {

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// Feeds key-map texts, character-data images and Unicode table files to their readers, saves
// edited key maps, and checks the global state that results. The fixture points the registry's
// install and configuration folders into a temporary folder, so a test writes files there, calls a
// loader or the saver, then reads the key tables, sticky mask, description, file path and queued
// message boxes. That state outlives a single call, so the fixture resets it around tests, and
// tests that loop over cases reset what they compare.
class KeyMapFiles : public core_test::CoreTest {
protected:
    void SetUp() override {
        core_test::CoreTest::SetUp();
        // Two sibling folders let a test tell which of them a file was read from or saved into.
        std::filesystem::create_directory(root_.file("install"));
        std::filesystem::create_directory(root_.file("config"));
        Install_folder = root_.file("install");
        const std::string config = root_.file("config");
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with
        // folders that were not registered.
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"InstallDir", Utf8ToUtf16(Install_folder)));
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir", Utf8ToUtf16(config)));
        Set_default_key_tables();
        Reset_key_map_files();
        Reset_unicode_tables();
        ClearQueuedMessageBoxes();
    }
    // Repeats the resets of SetUp, so that later tests in the same process do not inherit edited
    // tables or waiting messages. The base class goes last, in the reverse order of SetUp.
    void TearDown() override {
        Set_default_key_tables();
        Reset_key_map_files();
        Reset_unicode_tables();
        ClearQueuedMessageBoxes();
        Install_folder.clear();
        ResetUtilitiesForTesting();
        core_test::CoreTest::TearDown();
    }
    std::string install(const std::string& name) const { return root_.file("install/" + name); }
    std::string config(const std::string& name) const { return root_.file("config/" + name); }

    test_support::ScopedKelvaraHome home_;
    // As a member it exists before SetUp runs and is destroyed after TearDown, so the folders stay
    // valid for the whole test.
    test_support::TempDir root_;
};

// The third argument is the most digits allowed after an optional prefix of 0, 0x or 0X. That is
// why 041 fits in two digits, while a lone 0 fails: it is taken as the prefix and nothing is left,
// and 00 gives 0. Reading stops at the first character that is no hex digit (7g gives 7), but too
// many digits fail instead of being cut.
TEST_F(KeyMapFiles, HexNumbers) {
    const struct {
        const char* text;
        int digits;
        int ok;
        WORD value;
    } cases[] = {
        {"41", 2, 1, 0x41},      {"0x41", 2, 1, 0x41},   {"0X41", 2, 1, 0x41}, {"041", 2, 1, 0x41},
        {"0", 4, 0, 0},          {"00", 4, 1, 0},        {"0x", 4, 0, 0},      {"x41", 2, 0, 0},
        {"0061 // a", 4, 1, 0x61}, {"ffFF", 4, 1, 0xFFFF}, {"12345", 4, 0, 0},  {"100", 2, 0, 0},
        {"7g", 2, 1, 7},         {"", 2, 0, 0},          {"0x0041", 4, 1, 0x41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WORD value = 0;
        EXPECT_EQ(Parse_hex_number(c.text, &value, c.digits), c.ok);
        // The output is compared on success only; what a failed parse leaves in it is not part of
        // the contract checked here.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// An assignment needs a name before the equals sign and a value after it; blanks do not count as a
// value. A comment line is turned down even when it contains a full assignment. U+0x00E9 is a good
// value, a bare +1 is not.
TEST_F(KeyMapFiles, AssignmentLineTest) {
    const struct {
        const char* line;
        bool ok;
    } cases[] = {
        {"41=0061", true},  {"41 = 0061", true}, {"0x41 = U+0x00E9", true}, {"CONTROL = TRUE", true},
        {"41 0061", false}, {"// 41=0061", false}, {"; x=1", false},       {"41=", false},
        {"41= ", false},    {"=41", false},       {"41=+1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Is_assignment_line(c.line), c.ok);
    }
}

// One text applied to fresh tables, and the single entry looked at afterwards. A case that expects
// no effect gives the built-in value as expected.
struct MapCase {
    const char* name;
    const char* text;
    KeyTableSet* set;
    int table;  // 0 default, 1 shift, 2 ctrl, 3 alt
    int key;
    std::uint32_t expected;
};

// The order of the array must match the numbering in MapCase::table. Neither index is checked, so
// a case has to stay within 0 to 3 and within the size of a table.
std::uint32_t entry_of(const KeyTableSet& set, int table, int key) {
    const std::uint32_t* tables[4] = {set._translateKey, set.ShiftKeys, set.CtrlKeys, set.AltKeys};
    return tables[table][key];
}

// A section line picks the table, a tag line picks the set, and without a tag the mapping goes to
// the sets in general. A Unicode mark sets the top bit of the entry: 41=U+00E9 is stored as
// 0x80000000 + 0xE9 = 0x800000E9. Keys of more than two digits and values of more than four are
// skipped, not shortened.
TEST_F(KeyMapFiles, MappingLines) {
    Set_default_key_tables();
    // Taken from the live tables right after the reset, so the cases for untouched sets compare
    // with the real defaults and not with numbers copied into the test.
    const std::uint32_t shift_a = Key_tables_5250.ShiftKeys[0x41];
    const std::uint32_t vt_f1 = Key_tables_vt._translateKey[0x70];
    const MapCase cases[] = {
        {"shift section, every set", "[SHIFT]\n41=0061\n", &Key_tables_3270, 1, 0x41, 0x61},
        {"shift section reaches the web set too", "[SHIFT]\n41=0061\n", &Key_tables_web, 1, 0x41, 0x61},
        {"after a tag only that set", "{3270}\n[SHIFT]\n41=0061\n", &Key_tables_3270, 1, 0x41, 0x61},
        {"after a tag other sets keep theirs", "{3270}\n[SHIFT]\n41=0061\n", &Key_tables_5250, 1, 0x41, shift_a},
        {"Unicode mark", "[DEFAULT]\n41=U+00E9\n", &Key_tables_vt, 0, 0x41, 0x800000E9},
        {"Unicode mark without plus, lower case", "[DEFAULT]\n41=u00E9\n", &Key_tables_vt, 0, 0x41, 0x800000E9},
        {"lone 0 is no number", "[DEFAULT]\n41=0\n", &Key_tables_default, 0, 0x41, 'a'},
        {"00 stores 0", "[DEFAULT]\n41=00\n", &Key_tables_default, 0, 0x41, 0},
        {"lower-case tag with blanks and a comment", "   [alt] // alt keys\n41=1234\n", &Key_tables_hp, 3, 0x41, 0x1234},
        {"[CTRL] is the control section", "  [CTRL]   x\n41=0001\n", &Key_tables_web, 2, 0x41, 1},
        {"[CONTROL] too", "[CONTROL]\n42=0002\n", &Key_tables_web, 2, 0x42, 2},
        {"before any section: ignored", "41=1234\n", &Key_tables_default, 0, 0x41, 'a'},
        {"CR LF lines", "[DEFAULT]\r\n41=1234\r\n", &Key_tables_default, 0, 0x41, 0x1234},
        {"saved form with its comment", "[DEFAULT]\r\n0x41 = 0x0061 // A -> Lower-Case A\r\n", &Key_tables_5250, 0,
         0x41, 0x61},
        {"saved Unicode form", "[DEFAULT]\r\n0x41 = U+0x00E9 // A -> Unicode Value 0x00E9\r\n", &Key_tables_5250, 0,
         0x41, 0x800000E9},
        {"{HP} and {VTHP} are the HP set", "{HP}\n[DEFAULT]\n70=1111\n", &Key_tables_vt, 0, 0x70, vt_f1},
        {"{VTHP}", "{VTHP}\n[DEFAULT]\n70=1111\n", &Key_tables_hp, 0, 0x70, 0x1111},
        {"{WEB}", "{web}\n[DEFAULT]\n70=1111\n", &Key_tables_web, 0, 0x70, 0x1111},
        {"{5250}", "{5250}\n[DEFAULT]\n70=1111\n", &Key_tables_5250, 0, 0x70, 0x1111},
        {"no tag returns to all sets", "{VT}\n[DEFAULT]\n{5250}\n70=1111\n", &Key_tables_vt, 0, 0x70, vt_f1},
        {"key of three digits is skipped", "[DEFAULT]\n141=1111\n", &Key_tables_default, 0, 0x41, 'a'},
        {"value of five digits is skipped", "[DEFAULT]\n41=11111\n", &Key_tables_default, 0, 0x41, 'a'},
        {"sticky lines are not mappings", "[STICKY]\n41=1111\n", &Key_tables_default, 0, 0x41, 'a'},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Apply_key_map_text writes into the global sets. Without a reset here, a case expecting
        // 'a' at 0x41 would find the value stored by an earlier case.
        Set_default_key_tables();
        Apply_key_map_text(c.text);
        EXPECT_EQ(entry_of(*c.set, c.table, c.key), c.expected);
    }
}

TEST_F(KeyMapFiles, TextAfterANulIsNotRead) {
    // The explicit length is needed because building the string from the literal alone would stop
    // at the NUL. The 27 bytes run up to the last digit of 42=2222, so that mapping is really
    // present behind the NUL.
    Apply_key_map_text(std::string("[DEFAULT]\n41=1111\n\0\n42=2222\n", 27));
    EXPECT_EQ(Key_tables_default._translateKey[0x41], 0x1111u);
    EXPECT_EQ(Key_tables_default._translateKey[0x42], static_cast<std::uint32_t>('b'));
}

// A true value sets the bit of its key and a false one clears nothing, so a mask of 1 is still 1
// after ALT = FALSE. The four keys together give 0x17, which is 1 + 2 + 4 + 0x10. A single T is
// enough for true, and names outside the four have no effect.
TEST_F(KeyMapFiles, StickySectionAddsBitsOnly) {
    const struct {
        const char* name;
        const char* text;
        DWORD before, expected;
    } cases[] = {
        {"all four", "[STICKY]\nCONTROL = TRUE\nALT = true\nSHIFT = T\nFUNCTION = TRUE\n", 0, 0x17},
        {"CTRL prefix", "[STICKY]\nCTRL=yes-not-t\nCTRLKEY = TRUE\n", 0, 2},
        {"FALSE leaves a bit set", "[STICKY]\nALT = FALSE\n", 1, 1},
        {"outside the section nothing", "[DEFAULT]\nALT = TRUE\n", 0, 0},
        {"unknown name", "[STICKY]\nMETA = TRUE\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds the mask for each case; since the reader only adds bits, those of the case before
        // would otherwise remain.
        Sticky_key_mask = c.before;
        Apply_key_map_text(c.text);
        EXPECT_EQ(Sticky_key_mask, c.expected);
    }
}

// Only a comment on the first line counts as the description. Its leading slashes, semicolons and
// blanks are dropped, so "  ;;; /  Mixed" gives "Mixed", and 150 characters come back as 99.
TEST_F(KeyMapFiles, Description) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"slashes", "// Warehouse keyboard\r\n[DEFAULT]\r\n", "Warehouse keyboard"},
        {"semicolons and blanks first", "  ;;; /  Mixed\n", "Mixed"},
        {"not a comment: none", "[DEFAULT]\n// later\n", ""},
        {"cut at 99", "//" + std::string(150, 'x') + "\n", std::string(99, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that the case without a description cannot pass or fail on text left by the
        // case before it.
        Keymap_description[0] = 0;
        Apply_key_map_text(c.text);
        EXPECT_EQ(std::string(Keymap_description), c.expected);
    }
}

TEST_F(KeyMapFiles, LoadKeyMapsPrefersTheConfigurationFolderAndNamesTheFile) {
    // Confirms that the registry value from SetUp is the folder in use; the order of search tested
    // below would mean nothing otherwise.
    ASSERT_EQ(GetConfigurationFolder(), root_.file("config"));
    WriteFileBytes(install("KeyMap.asc"), "[DEFAULT]\n41=1111\n");
    LoadKeyMaps();
    EXPECT_EQ(Key_tables_vt._translateKey[0x41], 0x1111u);
    EXPECT_EQ(Utf16ToUtf8(Keymap_file_path), install("KeyMap.asc"));
    // The file starts with a section and not a comment, so the loader supplies this text itself;
    // Apply_key_map_text alone leaves the description empty.
    EXPECT_STREQ(Keymap_description, "Device Keymap File");
    // The lower-case name is deliberate: the file is found whatever its case, and the path
    // reported below has the spelling on disk.
    WriteFileBytes(config("keymap.asc"), "// Mine\n[DEFAULT]\n41=2222\n");
    LoadKeyMaps();
    EXPECT_EQ(Key_tables_vt._translateKey[0x41], 0x2222u);
    EXPECT_EQ(Utf16ToUtf8(Keymap_file_path), config("keymap.asc"));
    EXPECT_STREQ(Keymap_description, "Mine");
    EXPECT_TRUE(QueuedMessageBoxes().empty());
}

// A device that names a layout asks for its .kmp file first. When that is missing, the user is
// told and the map for its key count is loaded, here 36KeyMap.asc for 36 keys. With no file at all
// a different message appears and the built-in tables stay in force.
TEST_F(KeyMapFiles, MissingKeyMapsAreReported) {
    KeyMapDevice device;
    device.loaded = true;
    device.key_count = 36;
    device.layout_id = "Layout7";
    WriteFileBytes(install("36KeyMap.asc"), "[DEFAULT]\n41=3636\n");
    LoadKeyMaps(device);
    EXPECT_EQ(Key_tables_default._translateKey[0x41], 0x3636u);
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].text, u"Keymap file Layout7.kmp not found, the default keymap will be used.");
    EXPECT_EQ(QueuedMessageBoxes()[0].caption, u"Keymap Error");

    // Empties the queue so that the count of 1 below covers the second load alone.
    ClearQueuedMessageBoxes();
    std::filesystem::remove(install("36KeyMap.asc"));
    LoadKeyMaps();
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].text, u"Keymap file KeyMap.asc not found.\nNo keymap file loaded.");
    // The first load had stored 0x3636 here, so finding 'a' shows that a load goes back to the
    // defaults even when it finds no file.
    EXPECT_EQ(Key_tables_default._translateKey[0x41], static_cast<std::uint32_t>('a'));
}

// Tests both sides of the limit: one byte over it is refused whole, exactly at it is read. The
// padding is blanks behind a valid mapping, so size is the only difference between the two files.
TEST_F(KeyMapFiles, FilesOverTheLimitAreNotRead) {
    std::string text = "[DEFAULT]\n41=1111\n";
    text.resize(KEY_MAP_FILE_LIMIT + 1, ' ');
    WriteFileBytes(install("KeyMap.asc"), text);
    LoadKeyMaps();
    EXPECT_EQ(Key_tables_default._translateKey[0x41], static_cast<std::uint32_t>('a'));
    text.resize(KEY_MAP_FILE_LIMIT);
    WriteFileBytes(install("KeyMap.asc"), text);
    LoadKeyMaps();
    EXPECT_EQ(Key_tables_default._translateKey[0x41], 0x1111u);
}

// Writes the low byte first by shifting, so the images are the same whatever the byte order of the
// machine running the test.
std::string u32le(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// One 12-byte entry. In the cases below, selector 0 reaches the default table and selector 7 the
// shift table.
std::string char_entry(std::uint32_t selector, std::uint32_t key, std::uint32_t value) {
    return u32le(selector) + u32le(key) + u32le(value);
}

// An image is a 4-byte count followed by the entries. The result is the number of entries stored,
// or -1 when the count is 0 or asks for more bytes than there are, and then no table changes. An
// entry with a key out of range is skipped without stopping the rest, so two entries with one bad
// key give 1.
TEST_F(KeyMapFiles, CharacterData) {
    const std::string two = u32le(2) + char_entry(0, 0x41, 0x1111) + char_entry(7, 0x42, 0x2222);
    const struct {
        const char* name;
        std::string image;
        int result;
        std::uint32_t a, shift_b;
    } cases[] = {
        {"two entries: default and shift tables", two, 2, 0x1111, 0x2222},
        {"short file: nothing", two.substr(0, two.size() - 1), -1, 'a', 'B'},
        {"count only, short", u32le(1), -1, 'a', 'B'},
        {"count cut short", std::string("\x01\x00", 2), -1, 'a', 'B'},
        {"count 0", u32le(0) + char_entry(0, 0x41, 0x1111), -1, 'a', 'B'},
        // 12 x 0x15555556 is 8 in 32 bits: the file holds 8 bytes of entries.
        {"count that wraps in 32 bits", u32le(0x15555556) + std::string(8, '\0'), -1, 'a', 'B'},
        {"key 300 skipped, the rest applied", u32le(2) + char_entry(0, 300, 0x9999) + char_entry(0, 0x41, 0x1111), 1,
         0x1111, 'B'},
        {"extra bytes after the entries ignored", u32le(1) + char_entry(0, 0x41, 0x1111) + "xyz", 1, 0x1111, 'B'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Set_default_key_tables();
        EXPECT_EQ(Apply_char_data(c.image), c.result);
        // The list of sets ends with a null pointer. Character data has no tags, so the same
        // values are expected in each set of the list.
        for (KeyTableSet* const* set = Key_table_sets; *set; ++set) {
            EXPECT_EQ((*set)->_translateKey[0x41], c.a);
            EXPECT_EQ((*set)->ShiftKeys[0x42], c.shift_b);
        }
    }
}

TEST_F(KeyMapFiles, CharacterDataFileOfTheDeviceComesFirst) {
    WriteFileBytes(install("CharData.bin"), u32le(1) + char_entry(0, 0x41, 0x1111));
    WriteFileBytes(install("CharData12.bin"), u32le(1) + char_entry(0, 0x41, 0x1212));
    // An empty key map is enough to be found and adds no mapping that could hide the character
    // data.
    WriteFileBytes(install("KeyMap.asc"), "");
    LoadKeyMaps();
    EXPECT_EQ(Key_tables_web._translateKey[0x41], 0x1111u);
    KeyMapDevice device;
    device.loaded = true;
    device.key_count = 12;
    LoadKeyMaps(device);
    // 0x1212 shows that the file numbered after the key count is preferred, and that the general
    // CharData.bin is not applied on top of it.
    EXPECT_EQ(Key_tables_web._translateKey[0x41], 0x1212u);
}

TEST_F(KeyMapFiles, CharacterDataRandomImagesKeepTheTablesInRange) {
    // A fixed seed makes a failing round repeat exactly.
    std::mt19937 random(2842);
    for (int round = 0; round < 300; ++round) {
        std::string image(random() % 80, '\0');
        for (char& c : image) c = static_cast<char>(random());
        // A random 32-bit count nearly always asks for more than these images hold and would be
        // refused at once. Every third round therefore gets a count from 0 to 7, which an image of
        // up to 79 bytes can often satisfy: (79 - 4) / 12 is 6 entries.
        if (round % 3 == 0 && image.size() >= 4) image.replace(0, 4, u32le(static_cast<std::uint32_t>(random() % 8)));
        const int stored = Apply_char_data(image);
        // A refused image returns -1 and passes as well; the bound catches more entries reported
        // than the bytes could contain.
        EXPECT_LE(stored, static_cast<int>(image.size() / 12));
    }
}

TEST_F(KeyMapFiles, UnicodeTables) {
    // Two good lines in different styles, then two to be skipped. If 1FF were cut to one byte it
    // would land on 0xFF, which is why that entry is checked below.
    WriteFileBytes(install("VTUni.asc"), "// VT\r\n0x80 = 0x20AC\r\n10=2500 // line\r\n1FF=1234\r\nzz=1\r\n");
    WriteFileBytes(install("ibmuni.asc"), "41=0391\n");
    // Spoils an entry the file does not mention; it comes back as 0x50 only if the load starts
    // from the identity table.
    Vt_unicode_table[0x50] = 0x9999;  // identity first
    LoadUnicodeTables();
    EXPECT_EQ(Vt_unicode_table[0x80], 0x20ACu);
    EXPECT_EQ(Vt_unicode_table[0x10], 0x2500u);
    EXPECT_EQ(Vt_unicode_table[0x50], 0x50u);
    EXPECT_EQ(Vt_unicode_table[0xFF], 0xFFu);
    EXPECT_EQ(Ibm_unicode_table[0x41], 0x0391u);
    std::filesystem::remove(install("VTUni.asc"));
    LoadUnicodeTables();
    // With the file gone, a reload gives the identity again and does not keep 0x20AC from the load
    // before.
    EXPECT_EQ(Vt_unicode_table[0x80], 0x80u);
}

TEST_F(KeyMapFiles, UnicodeTableOfControlCharactersIsReported) {
    // Every printable byte mapped to a control character once gave a blank
    // screen and not a word about why.
    std::string text;
    // Covers 0x20 to 0x7E, 95 bytes, and gives them values from 1 to 0x1F. For 0x41 that is 1 + 65
    // % 31 = 4, the value checked below.
    for (int b = 0x20; b < 0x7F; ++b) text += FormatString("%X=%X\n", b, 1 + b % 0x1F);
    WriteFileBytes(install("VTUni.asc"), text);
    const std::string log = root_.file("unicode.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    LoadUnicodeTables();
    ResetLogForTesting();
    EXPECT_EQ(Vt_unicode_table[0x41], 0x04u);
    EXPECT_NE(ReadFileBytes(log).find("maps 95 of the 95 printable bytes to control characters"), std::string::npos)
        << ReadFileBytes(log);
    // A FIFO in its place is refused, never waited on.
    std::filesystem::remove(install("VTUni.asc"));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(install("VTUni.asc").c_str(), 0600), 0);
    LoadUnicodeTables();
    EXPECT_EQ(Vt_unicode_table[0x41], 0x41u);
}

TEST_F(KeyMapFiles, RandomKeyMapTextsChangeNothingOutsideTheSets) {
    std::mt19937 random(77);
    // Fragments of the real syntax, so that random texts often form sections, tags and assignments
    // and get past the first checks of the parser. The width of 12 must hold the longest piece and
    // its NUL.
    const char pieces[][12] = {"[DEFAULT]", "[SHIFT]", "[CTRL]", "[ALT]", "[STICKY]", "{VT}", "{WEB}", "=", "U+",
                               "0x",        "41",      "FFFF",   "\n",    "\r\n",     " ",    "//",    "T",  "0"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) {
            // One piece in four is a raw byte, which may be a NUL or lie outside ASCII.
            if (random() % 4 == 0) text += static_cast<char>(random());
            else text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        }
        Apply_key_map_text(text);
        EXPECT_LT(std::strlen(Keymap_description), KEYMAP_DESCRIPTION_SIZE);
        // The mask is not cleared between rounds, so a stray bit set in one round would also show
        // in those after it. 0x17 is the four known sticky bits.
        EXPECT_EQ(Sticky_key_mask & ~0x17u, 0u);
    }
}

// Random edits of the six working sets and the sticky mask, saved and loaded
// again, give the same sets.
TEST_F(KeyMapFiles, SavedKeyMapsLoadBackToTheSameSets) {
    std::mt19937 random(1234);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        KeyTableSet fresh[6];
        // Each round starts again from the built-in sets, so that the edits of one round do not
        // pile up in the next.
        Fresh_key_table_sets(fresh);
        for (int i = 0; i < 6; ++i) Keymap_edit_sets[i].CopyFrom(fresh[i]);
        const int edits = 1 + static_cast<int>(random() % 40);
        for (int e = 0; e < edits; ++e) {
            const int set = static_cast<int>(random() % 6);
            std::uint32_t* tables[4] = {Keymap_edit_sets[set]._translateKey, Keymap_edit_sets[set].ShiftKeys,
                                        Keymap_edit_sets[set].CtrlKeys, Keymap_edit_sets[set].AltKeys};
            // Limited to 16 bits because the file form of a value has at most four hex digits; a
            // larger one could not be read back.
            std::uint32_t value = random() % 0x10000;
            if (random() % 5 == 0) value |= KEY_ENTRY_UNICODE;
            // Often the same edit in every set, as the editor's "All" does.
            const int key = static_cast<int>(random() % 256);
            const int table = static_cast<int>(random() % 4);
            // The shared edits, about one in three, are mixed with edits to a single set, so the
            // saver has to handle sets that agree in some entries and differ in others.
            if (random() % 3 == 0) {
                for (KeyTableSet& s : Keymap_edit_sets) {
                    std::uint32_t* t[4] = {s._translateKey, s.ShiftKeys, s.CtrlKeys, s.AltKeys};
                    t[table][key] = value;
                }
            } else {
                tables[table][key] = value;
            }
        }
        // Once, a VT set equal to the edited default set.
        if (round == 5) Keymap_edit_sets[KEY_KIND_VT].CopyFrom(Keymap_edit_sets[KEY_KIND_DEFAULT]);
        // About half of the rounds have no sticky key at all; the others take a random mix of the
        // four, which may also be empty.
        Keymap_edit_sticky = random() % 2 ? (random() % 2 ? STICKY_ALT : 0) | (random() % 2 ? STICKY_CTRL : 0) |
                                                (random() % 2 ? STICKY_SHIFT : 0) | (random() % 2 ? STICKY_FUNCTION : 0)
                                          : 0;
        std::snprintf(Keymap_description, sizeof Keymap_description, "Round %d", round);
        ASSERT_EQ(SaveKeyMap(Utf8ToUtf16(config("KeyMap.asc"))), 1);

        // Clears the mask and the description, so the values compared below must come from the
        // file and not from memory.
        Sticky_key_mask = 0;
        Keymap_description[0] = 0;
        LoadKeyMaps();
        EXPECT_EQ(Utf16ToUtf8(Keymap_file_path), config("KeyMap.asc"));
        // The edit sets and Key_table_sets have to be in the same order, since they are compared
        // by index.
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(Key_table_sets[i]->Equals(Keymap_edit_sets[i]));
        }
        EXPECT_EQ(Sticky_key_mask, Keymap_edit_sticky);
        EXPECT_EQ(std::string(Keymap_description), "Round " + std::to_string(round));
    }
}

// Pins the saved text byte for byte. Only entries that differ from the fresh sets are written,
// under the tag of their set and the section of their table, so two edits to the VT set give one
// tag and two sections. An empty path saves to KeyMap.asc in the configuration folder.
TEST_F(KeyMapFiles, SavedLinesAndParts) {
    KeyTableSet fresh[6];
    Fresh_key_table_sets(fresh);
    for (int i = 0; i < 6; ++i) Keymap_edit_sets[i].CopyFrom(fresh[i]);
    Keymap_edit_sets[KEY_KIND_VT].ShiftKeys[0x41] = 0x61;
    // The top bit makes this a Unicode entry, written as U+0x00E9; the plain 0x61 above is written
    // as 0x0061.
    Keymap_edit_sets[KEY_KIND_VT]._translateKey[0x42] = 0x800000E9;
    Keymap_edit_sticky = STICKY_CTRL | STICKY_FUNCTION;
    std::snprintf(Keymap_description, sizeof Keymap_description, "Test");
    ASSERT_EQ(SaveKeyMap(u""), 1);
    EXPECT_EQ(ReadFileBytes(config("KeyMap.asc")),
              "// Test\r\n\r\n"
              "// Does the keyboard have built-in sticky key support?\r\n[STICKY]\r\n"
              "CONTROL = TRUE\r\nALT = FALSE\r\nSHIFT = FALSE\r\nFUNCTION = TRUE\r\n"
              "\r\n{VT}\r\n[DEFAULT]\r\n0x42 = U+0x00E9 // B -> Unicode Value 0x00E9\r\n"
              "\r\n[SHIFT]\r\n0x41 = 0x0061 // Shift + A -> Lower-Case A\r\n");
    // The file is its owner's only, and no temporary file is left.
    struct stat info {};
    ASSERT_EQ(stat(config("KeyMap.asc").c_str(), &info), 0);
    // The mask 077 covers the permission bits of group and others, which must all be clear.
    EXPECT_EQ(info.st_mode & 077, 0u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_.file("config"))) {
        (void)entry;
        ++files;
    }
    // No earlier file existed, so there is no backup either, and a second entry could only be
    // something the save left behind.
    EXPECT_EQ(files, 1);
}

// A backup is never overwritten. The first save moves the original text to .bak; the second finds
// .bak taken and puts the text of the first save in .bak1, so the oldest version survives.
TEST_F(KeyMapFiles, SavingTwiceKeepsBakThenBak1) {
    KeyTableSet fresh[6];
    Fresh_key_table_sets(fresh);
    for (int i = 0; i < 6; ++i) Keymap_edit_sets[i].CopyFrom(fresh[i]);
    WriteFileBytes(config("KeyMap.asc"), "original");
    std::snprintf(Keymap_description, sizeof Keymap_description, "first");
    // Only the file name of this path is used; the file still goes to the configuration folder, as
    // the reads below show.
    ASSERT_EQ(SaveKeyMap(Utf8ToUtf16("C:\\somewhere\\KeyMap.asc")), 1);
    EXPECT_EQ(ReadFileBytes(config("KeyMap.asc.bak")), "original");
    std::snprintf(Keymap_description, sizeof Keymap_description, "second");
    ASSERT_EQ(SaveKeyMap(Utf8ToUtf16("C:\\somewhere\\KeyMap.asc")), 1);
    EXPECT_EQ(ReadFileBytes(config("KeyMap.asc.bak")), "original");
    EXPECT_EQ(ReadFileBytes(config("KeyMap.asc.bak1")).substr(0, 8), "// first");
    EXPECT_EQ(ReadFileBytes(config("KeyMap.asc")).substr(0, 9), "// second");
}

TEST_F(KeyMapFiles, SaveIntoAFolderThatCannotBeWrittenFailsAndKeepsTheOldFile) {
    WriteFileBytes(config("KeyMap.asc"), "original");
    // Without write permission on the folder, no file can be created or renamed in it, so neither
    // a backup nor a new key map can be put in place.
    chmod(root_.file("config").c_str(), 0500);
    // Root is not held back by permission bits, so as root the save may succeed and the checks are
    // left out.
    const bool root_user = geteuid() == 0;
    const int result = SaveKeyMap(u"");
    // Restored before anything is checked, so the temporary folder can be removed even when an
    // expectation fails.
    chmod(root_.file("config").c_str(), 0700);
    if (!root_user) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadFileBytes(config("KeyMap.asc")), "original");
    }
}

TEST_F(KeyMapFiles, BackupSearchIsBounded) {
    KeyTableSet fresh[6];
    Fresh_key_table_sets(fresh);
    for (int i = 0; i < 6; ++i) Keymap_edit_sets[i].CopyFrom(fresh[i]);
    WriteFileBytes(config("KeyMap.asc"), "original");
    WriteFileBytes(config("KeyMap.asc.bak"), "b");
    // Takes the numbered names up to and including the limit, so that together with .bak no backup
    // name is left to use.
    for (unsigned n = 1; n <= KEYMAP_BACKUP_LIMIT; ++n) WriteFileBytes(config("KeyMap.asc.bak" + std::to_string(n)), "b");
    // With no free backup name the save gives up, reports it to the user and leaves the existing
    // key map as it was, rather than replace a file it could not back up.
    EXPECT_EQ(SaveKeyMap(u""), 0);
    EXPECT_EQ(ReadFileBytes(config("KeyMap.asc")), "original");
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].text, u"An error occurred while saving the updated keymap file.");
    EXPECT_EQ(QueuedMessageBoxes()[0].caption, u"Keymap Editor");
}

}  // namespace
