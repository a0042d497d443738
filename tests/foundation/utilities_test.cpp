/*
 * Checks text, resource-string, registry, display, font and directory helpers, mostly through
 * tables of named cases run in a loop, where SCOPED_TRACE puts the case's name or value into a
 * failure message. Some helpers depend on state set beforehand: the resource string source, the
 * program key path and the display depth provider. A test that needs such state installs it
 * itself, before the calls that rely on it, and the fixture calls the reset around each test. The
 * last test feeds random bytes to the text functions and checks only that their counts stay within
 * the room given.
 */
#include "foundation/utilities.h"

#include "foundation/resource_strings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Resets on both sides: the first call shields a test from whatever ran earlier in the process,
// the second keeps an installed source or provider from reaching later tests.
class UtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override { ResetUtilitiesForTesting(); }
    void TearDown() override { ResetUtilitiesForTesting(); }
};

// The result counts the terminating 0 only when one was written: A, the four characters of <0D>, B
// and the 0 make 7. Text that fills the room gets no 0, so "AB" in a room of 2 returns 2 and the
// output is not a C string.
TEST_F(UtilitiesTest, EscapeUnprintable) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t room;
        std::string stored;  // without the 0
        int result;
        bool terminated;
    };
    // The literal is split before B because a hex escape takes every hex digit that follows it.
    // The explicit length 4 keeps the leading \x00, at which the plain string constructor would
    // stop. For the group cases, "A\x0D" needs 1 + 4 + 1 = 6 places; with 5 the whole group is
    // dropped.
    const Case cases[] = {
        {"carriage return between letters", "A\x0D" "B", 20, "A<0D>B", 7, true},
        {"high and low bytes", std::string("\x00\xFF~ ", 4), 20, "<00><FF>~ ", 11, true},
        {"empty input", "", 1, "", 1, true},
        {"exact fit leaves no room for the 0", "AB", 2, "AB", 2, false},
        {"group needs room for a 0 after it", "A\x0D", 5, "A", 1, false},
        {"group with its 0 just fits", "A\x0D", 6, "A<0D>", 6, true},
        {"output full stops the copy", "ABCDEF", 4, "ABCD", 4, false},
        {"no room at all", "A", 0, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[32];
        // The filler makes the place behind the text readable as evidence: a 0 there was written
        // by the call, a # was left alone. It also shows that a group which does not fit is not
        // written in part.
        std::memset(out, '#', sizeof out);
        const int n = EscapeUnprintable(out, c.room, c.input.data(), c.input.size());
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(std::string(out, c.stored.size()), c.stored);
        EXPECT_EQ(out[c.stored.size()], c.terminated ? '\0' : '#');
    }
}

// Counts follow the byte version: six characters and the 0 make 7. A null source of length 0 is
// valid and yields just the 0, while a room of 0 returns 0.
TEST_F(UtilitiesTest, EscapeUnprintableToWide) {
    char16_t out[20];
    EXPECT_EQ(EscapeUnprintableToWide(out, 20, "A\x0D" "B", 3), 7);
    EXPECT_EQ(std::u16string(out), u"A<0D>B");
    out[0] = u'#';
    EXPECT_EQ(EscapeUnprintableToWide(out, 20, nullptr, 0), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(EscapeUnprintableToWide(out, 0, "A", 1), 0);
}

// A < or ( followed by two hex digits becomes one byte. The return value is the only length, since
// a decoded byte may itself be 0, so the result is compared by count and not as a C string.
TEST_F(UtilitiesTest, UnescapeHexText) {
    struct Case {
        const char* name;
        const char* source;
        std::size_t room;
        std::string expected;
    };
    // In "<4G" the G breaks the group: the bracket and the 4 are lost and G is copied as plain
    // text. In "<41)" the group is complete after 41, and the ) stays because it does not match
    // the <. The room counts output bytes, not source characters, so twelve characters with a room
    // of 2 give "AB".
    const Case cases[] = {
        {"angle brackets", "<0D>", 16, "\x0D"},
        {"parentheses", "(41)", 16, "A"},
        {"a non-digit breaks the group and is kept", "<4G", 16, "G"},
        {"closing bracket is optional", "x<41y", 16, "xAy"},
        {"a closing bracket of the other form is kept", "<41)", 16, "A)"},
        {"lower-case digits", "a<ff>b", 16, "a\xFF" "b"},
        {"a bracket breaking a group starts a new one", "<<41>", 16, "A"},
        {"group cut at the end of the text", "ab(4", 16, "ab"},
        {"lone bracket at the end", "ab<", 16, "ab"},
        {"plain text", "hello", 16, "hello"},
        {"output limit", "ABCDEF", 3, "ABC"},
        {"output limit inside groups", "<41><42><43>", 2, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE out[16] = {};
        const std::size_t n = UnescapeHexText(out, c.source, c.room);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), n), c.expected);
    }
}

// Anything that is not a hex digit gives 0, the same as '0', so a caller has to test for a digit
// separately. The value 0x100 + '1' must not be cut to a byte first, which would give 1.
TEST_F(UtilitiesTest, HexCharValue) {
    const struct {
        int c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}, {'g', 0}, {'G', 0}, {' ', 0}, {0x100 + '1', 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(HexCharValue(c.c), c.value);
    }
}

// Positions count from the start of the text: "Host " takes 5 characters, "Profile " 8 more, and
// the accented word with its blank 4 more, giving 5, 13 and 17. A null or empty pattern matches at
// the start.
TEST_F(UtilitiesTest, FindTextNoCase) {
    const char16_t* text = u"Host Profile \u00C9t\u00E9 List";
    struct Case {
        const char* name;
        const char16_t* pattern;
        std::ptrdiff_t at;  // -1 absent
    };
    const Case cases[] = {
        {"ASCII other case", u"PROFILE", 5},
        {"accented letters", u"\u00E9T\u00C9", 13},
        {"at the very end", u"list", 17},
        {"absent", u"missing", -1},
        {"longer than the rest", u"List and more", -1},
        {"empty pattern", u"", 0},
        {"null pattern", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char16_t* found = FindTextNoCase(text, c.pattern);
        if (c.at < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, text + c.at);
    }
    EXPECT_EQ(FindTextNoCase(nullptr, u"x"), nullptr);
    EXPECT_EQ(FindTextNoCase(u"", u"x"), nullptr);
}

// An empty pattern matches at the start of a text that has characters, but an empty text gives
// null even for an empty pattern.
TEST_F(UtilitiesTest, FindTextNoCaseA) {
    const char* text = "Session Monitor";
    EXPECT_EQ(FindTextNoCaseA(text, "MONITOR"), text + 8);
    EXPECT_EQ(FindTextNoCaseA(text, "session"), text);
    EXPECT_EQ(FindTextNoCaseA(text, "Monitors"), nullptr);
    EXPECT_EQ(FindTextNoCaseA(text, ""), text);
    EXPECT_EQ(FindTextNoCaseA("", ""), nullptr);
    EXPECT_EQ(FindTextNoCaseA(nullptr, "a"), nullptr);
    // Bytes above 0x7F are compared as they are.
    EXPECT_EQ(FindTextNoCaseA("caf\xC3\xA9", "\xC3\x89"), nullptr);
}

// The five bytes become four characters, and elements 4 to 14 must be 0: the terminator and ten
// spare places, so a caller can append up to ten characters in place and still have a terminated
// text.
TEST_F(UtilitiesTest, DupToWideLeavesRoomBehindTheText) {
    std::unique_ptr<char16_t[]> wide = DupToWide("caf\xC3\xA9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide.get()), u"caf\u00E9");
    for (int k = 4; k < 4 + 11; ++k) EXPECT_EQ(wide[k], 0) << k;
    EXPECT_EQ(DupToWide(nullptr), nullptr);
}

// The size includes the terminating 0, the result does not. Six bytes of text need a size of 7;
// with 6 only five are usable, and the three-byte last character no longer fits behind the first
// three, so it is dropped whole.
TEST_F(UtilitiesTest, WideToBytesNeverSplitsACharacter) {
    const char16_t* text = u"a\u00E9\u20AC";  // 1 + 2 + 3 bytes in UTF-8
    struct Case {
        std::size_t size;
        std::string expected;
    };
    const Case cases[] = {{16, "a\xC3\xA9\xE2\x82\xAC"}, {7, "a\xC3\xA9\xE2\x82\xAC"}, {6, "a\xC3\xA9"},
                          {3, "a"}, {1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(WideToBytes(out, text, c.size), c.expected.size());
        EXPECT_EQ(std::string(out), c.expected);
    }
    // A null target with size 0 asks for the length. The answer leaves out the 0, so a buffer for
    // the text needs one byte more.
    EXPECT_EQ(WideToBytes(nullptr, text, 0), 6u);
}

TEST_F(UtilitiesTest, ResourceStringsComeFromTheInstalledSource) {
    const std::map<UINT, std::u16string> table = {
        {124, u"Software\\Tarnwick\\"}, {49, u"Properties"}, {300, std::u16string(250, u'x')}};
    // The table is captured by copy, so the installed source does not depend on the local
    // variable.
    SetResourceStringSource([table](UINT number) -> std::optional<std::u16string> {
        const auto it = table.find(number);
        if (it == table.end()) return std::nullopt;
        return it->second;
    });
    const char16_t* own_text = u"Own text";
    struct Case {
        const char* name;
        TextOrStringNumber source;
        std::u16string expected;
    };
    const Case cases[] = {
        {"string number", TextOrStringNumber(124u), u"Software\\Tarnwick\\"},
        {"address of a text", own_text, u"Own text"},
        {"missing number", TextOrStringNumber(125u), u""},
        {"zero", TextOrStringNumber(0u), u""},
        {"null text", static_cast<const char16_t*>(nullptr), u""},
        {"above the numbers", TextOrStringNumber(5001u), u""},
        {"cut to 200 characters", TextOrStringNumber(300u), std::u16string(200, u'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-empty text shows that a number without a string clears the target
        // instead of leaving the old value.
        std::u16string target = u"old value";
        SetStringFromResource(target, c.source);
        EXPECT_EQ(target, c.expected);
    }

    // The form with a target returns an empty text for a missing number; the form without one
    // returns nullopt, which tells a missing string from an empty one.
    std::u16string target = u"old";
    EXPECT_EQ(LoadResourceString(49, target), u"Properties");
    EXPECT_EQ(target, u"Properties");
    EXPECT_EQ(LoadResourceString(50, target), u"");
    EXPECT_EQ(LoadResourceString(49), std::optional<std::u16string>(u"Properties"));
    EXPECT_EQ(LoadResourceString(50), std::nullopt);

    SetResourceStringSource({});
    EXPECT_EQ(LoadResourceString(49), std::nullopt);
}

TEST_F(UtilitiesTest, ProgramKeyAndRegistryStrings) {
    test_support::ScopedKelvaraHome home;
    HKEY key = nullptr;
    EXPECT_FALSE(OpenProgramKey(nullptr, &key, KEY_READ)) << "no program key set yet";

    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet", u"InstallDir", u"/opt/kelvara"));
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet\\Paths", u"ConfigDir",
                                    u"/var/lib/k\u00E9lvara"));
    // Stored with the low byte first, the number is the bytes 41 00 42 00, which read as UTF-16
    // are "AB".
    ASSERT_TRUE(RegistryWriteDword(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet", u"Count", 0x00420041));

    struct Case {
        const char* name;
        const char16_t* subkey;
        const char16_t* value;
        bool found;
        std::u16string expected;
    };
    const Case cases[] = {
        {"program key itself", u"", u"InstallDir", true, u"/opt/kelvara"},
        {"null subkey", nullptr, u"installdir", true, u"/opt/kelvara"},
        {"subkey", u"Paths", u"ConfigDir", true, u"/var/lib/k\u00E9lvara"},
        {"any type is read as text", nullptr, u"Count", true, u"AB"},
        {"missing value", u"Paths", u"FlashDir", false, u""},
        {"missing key", u"Nowhere", u"InstallDir", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string target = u"previous";
        EXPECT_EQ(ReadProgramRegistryString(c.subkey, c.value, target), c.found);
        EXPECT_EQ(target, c.expected);
    }

    // The order matters: opening for reading fails while the key is absent, opening for writing
    // creates it, and only then can the later read succeed.
    EXPECT_FALSE(OpenProgramKey(u"Created", &key, KEY_READ));
    ASSERT_TRUE(OpenProgramKey(u"Created", &key, KEY_WRITE));
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueEx(key, u"Flag", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet\\Created", u"Flag"), 1u);
    ASSERT_TRUE(OpenProgramKey(u"Created", &key, KEY_READ));
    EXPECT_NE(RegSetValueEx(key, u"Flag", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS)
        << "a key opened for reading refuses changes";
    RegCloseKey(key);
}

TEST_F(UtilitiesTest, DisplayBitsPerPixel) {
    EXPECT_EQ(GetDisplayBitsPerPixel(true), 2);
    EXPECT_EQ(GetDisplayBitsPerPixel(false), 24);
    // The provider replaces the default of 24, but a true argument still gives 2 whatever the
    // provider says.
    SetDisplayDepthProvider([] { return 16; });
    EXPECT_EQ(GetDisplayBitsPerPixel(false), 16);
    EXPECT_EQ(GetDisplayBitsPerPixel(true), 2);
}

TEST_F(UtilitiesTest, CourierFontChoice) {
    struct Case {
        const char* name;
        std::vector<FontFace> faces;
        std::string chosen;
        std::size_t visited;
    };
    const Case cases[] = {
        {"Courier New wins and ends the enumeration",
         {{"Courier", true}, {"Courier New", true}, {"Liberation Mono", true}}, "Courier New", 2},
        {"Courier when there is no Courier New", {{"Arial", false}, {"Courier", true}, {"Mono", true}}, "Courier", 3},
        {"proportional faces are skipped", {{"Courier New", false}, {"Courier", false}}, "", 2},
        {"none", {{"DejaVu Sans Mono", true}}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string chosen;
        std::size_t visited = 0;
        // Plays the part of the font enumeration, which ends when the callback returns 0. A plain
        // Courier is noted but the search goes on, because Courier New may still follow and
        // replaces it; hence 2 visits in the first case and 3 in the second.
        for (const FontFace& face : c.faces) {
            ++visited;
            if (!CourierFontEnumProc(face, &chosen)) break;
        }
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(visited, c.visited);
    }
}

TEST_F(UtilitiesTest, CreateDirectoryPathCreatesEveryLevel) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        std::string check;
    };
    std::string backslashed = dir.path() + "\\one\\two\\three";
    // The last case repeats the path of the first and relies on running after it, when the levels
    // already exist.
    const Case cases[] = {
        {"three levels with slashes", dir.path() + "/a/b/c", dir.path() + "/a/b/c"},
        {"three levels with backslashes", backslashed, dir.path() + "/one/two/three"},
        {"leading quote and trailing separator", "\"" + dir.path() + "/q/r/", dir.path() + "/q/r"},
        {"levels that exist already", dir.path() + "/a/b/c", dir.path() + "/a/b/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CreateDirectoryPath(c.path.c_str()));
        EXPECT_TRUE(DirectoryExists(c.check));
    }
    // A regular file in the middle of the path makes the call fail.
    test_support::WriteFileBytes(dir.file("file"), "x");
    EXPECT_FALSE(CreateDirectoryPath((dir.path() + "/file/sub/dir").c_str()));
    EXPECT_FALSE(DirectoryExists(dir.path() + "/file/sub"));
    // A path without a separator returns true although no directory appears, so success alone does
    // not prove that the directory exists.
    EXPECT_TRUE(CreateDirectoryPath("plainname"));
    EXPECT_FALSE(DirectoryExists("plainname"));
    EXPECT_FALSE(CreateDirectoryPath(nullptr));
}

TEST_F(UtilitiesTest, RandomBytesDoNotCrashTheTextFunctions) {
    // The fixed seed repeats the same 500 inputs on every run, so a failure can be reproduced.
    std::mt19937 random(129);
    for (int round = 0; round < 500; ++round) {
        std::string bytes;
        for (int n = static_cast<int>(random() % 80); n > 0; --n) {
            const char pick[] = "<>()0aF9";
            // Two bytes in three come from the brackets and digits, so that groups, whole and
            // broken, turn up often. The index stops at 7 to leave out the literal's own 0.
            bytes += random() % 3 ? pick[random() % 8] : static_cast<char>(random() % 256);
        }
        const std::size_t room = random() % 40;
        char out[40];
        const int n = EscapeUnprintable(out, room, bytes.data(), bytes.size());
        ASSERT_LE(n, static_cast<int>(room));
        char16_t wide[40];
        ASSERT_LE(EscapeUnprintableToWide(wide, room, bytes.data(), bytes.size()), static_cast<int>(room));
        BYTE raw[40];
        // Cut at the first 0 byte, since UnescapeHexText takes a C string without a length.
        const std::string text(bytes.c_str());
        ASSERT_LE(UnescapeHexText(raw, text.c_str(), room), room);
        FindTextNoCaseA(text.c_str(), "(a");
    }
    NoOperation();
}

}  // namespace
