/*
 * Pins down the text helpers with tables of inputs and expected answers. The compares fold only A
 * to Z onto a to z, in byte strings, in UTF-16 strings and in wide text set against a byte name.
 * The hex helpers are run in both directions, so that Hex_bytes reads back what Hex_string writes.
 * Wiping is checked through pointers taken before the wipe, since the strings themselves are empty
 * afterwards.
 */
#include "platform/text_kit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

TEST(TextKit, CaseFoldsAsciiLettersOnly) {
    struct Case { const char* name; std::string a, b; bool equal; };
    // Upper and lower case differ by 0x20, but so do @ (0x40) and ` (0x60), [ and {, and the bytes
    // C4 and E4. Folding by that bit without a range check would call those pairs equal. The
    // embedded zero needs the explicit length 3, or the literal would end after "a".
    const Case cases[] = {
        {"letters", "Content-Length", "content-LENGTH", true},
        {"empty", "", "", true},
        {"lengths differ", "abc", "abcd", false},
        {"digits and marks exact", "a-1", "A_1", false},
        {"Latin-1 letters stay apart", "\xC4", "\xE4", false},
        {"UTF-8 bytes compare exactly", "\xC3\x84x", "\xC3\x84X", true},
        {"@ and ` are not letters", "@[", "`{", false},
        {"embedded zero", std::string("a\0b", 3), std::string("A\0B", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Equal_no_case(c.a, c.b), c.equal);
    }
}

// A locale that folds Latin-1 letters must not change the answer.
TEST(TextKit, CompareIgnoresTheLocale) {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because a later setlocale may overwrite the storage it points to. It is
    // needed at the end, as the locale belongs to the whole process and would leak into other
    // tests.
    const std::string saved = before ? before : "C";
    std::setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_FALSE(Equal_no_case("\xC4", "\xE4"));
    EXPECT_TRUE(Equal_no_case("Key.MAP", "key.map"));
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(TextKit, WideCompareFoldsOnlyAscii) {
    EXPECT_TRUE(Equal_no_case(u"Scanner.DLL", u"scanner.dll"));
    EXPECT_FALSE(Equal_no_case(u"\u00C4", u"\u00E4"));
    EXPECT_FALSE(Equal_no_case(u"\u0130", u"i"));  // dotted capital I is not folded
    EXPECT_FALSE(Equal_no_case(u"ab", u"abc"));
}

TEST(TextKit, PrefixAndEnding) {
    EXPECT_TRUE(Starts_no_case("JavaScript:go()", "javascript:"));
    EXPECT_FALSE(Starts_no_case("java", "javascript:"));
    EXPECT_TRUE(Starts_no_case("", ""));
    EXPECT_TRUE(Ends_no_case("scan.DLL", ".dll"));
    // The text is shorter than the ending; the answer must be no, without looking in front of the
    // text's start.
    EXPECT_FALSE(Ends_no_case("ll", ".dll"));
    EXPECT_TRUE(Starts_no_case(u"JAVASCRIPT:x", u"javascript:"));
    EXPECT_TRUE(Ends_no_case(u"voice.SO", u".so"));
    EXPECT_FALSE(Ends_no_case(u"o", u".so"));
}

TEST(TextKit, ContainsAnywhereIgnoringCase) {
    struct Case { const char* name; std::string text, part; bool found; };
    // An empty part is found in every text. For "abc" in "ab" the lengths must be compared first,
    // because 2 - 3 in unsigned sizes wraps to a huge number of start positions.
    const Case cases[] = {
        {"middle", "Send the COOKIE header", "cookie", true},
        {"at the end", "progress bar", "BAR", true},
        {"at the start", "Sound", "so", true},
        {"empty part", "x", "", true},
        {"empty text", "", "a", false},
        {"part longer than text", "ab", "abc", false},
        {"Latin-1 letters stay apart", "caf\xC9", "\xE9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Contains_no_case(c.text, c.part), c.found);
    }
}

TEST(TextKit, WideTextAgainstAByteName) {
    struct Case { const char* name; std::u16string text; std::string word; bool equal, starts; };
    // A byte stands for the code unit of the same value, so E9 matches U+00E9 and is not decoded
    // as UTF-8. The unit must not be narrowed to a byte instead: U+0141 would become 0x41 and
    // match "A".
    const Case cases[] = {
        {"letters", u"On_KEY", "on_key", true, true},
        {"prefix only", u"Action:Beep", "action:", false, true},
        {"shorter text", u"act", "action:", false, false},
        {"Latin-1 byte is its own unit", u"caf\u00E9", "caf\xE9", true, true},
        {"Latin-1 letters stay apart", u"\u00C9", "\xE9", false, false},
        {"a unit past Latin-1 is no byte", u"\u0141", "A", false, false},
        {"empty", u"", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Equal_no_case(c.text, c.word), c.equal);
        EXPECT_EQ(Starts_no_case(c.text, c.word), c.starts);
    }
}

TEST(TextKit, HexValueOfEveryKindOfCharacter) {
    struct Case { const char* name; char32_t c; int value; };
    // The marks sit directly beside the accepted ranges: / is 0x2F and : is 0x3A, around the
    // digits. 'A' + 0x100 is 0x141, which cut to eight bits would be 0x41 and wrongly read as 10.
    const Case cases[] = {
        {"0", U'0', 0}, {"9", U'9', 9}, {"a", U'a', 10}, {"F", U'F', 15},
        {"g", U'g', -1}, {"G", U'G', -1}, {"slash before 0", U'/', -1}, {"colon after 9", U':', -1},
        {"@ before A", U'@', -1}, {"backtick before a", U'`', -1},
        {"fullwidth A", U'\uFF21', -1}, {"A plus 0x100", U'A' + 0x100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex_value(c.c), c.value);
        EXPECT_EQ(Is_hex_digit(c.c), c.value >= 0);
    }
    // A byte with its high bit set arrives as a negative char.
    EXPECT_EQ(Hex_value('\xB0'), -1);
    EXPECT_EQ(Hex_value(u'\u0661'), -1);  // an Arabic-Indic digit is not one of ours
}

TEST(TextKit, HexStringRoundTripsAndOddTextIsRefused) {
    // The length is given because the first byte is zero; without it the string would be empty.
    const std::string bytes("\x00\x7F\x80\xFF\x1A", 5);
    EXPECT_EQ(Hex_string(bytes), "007F80FF1A");
    EXPECT_EQ(Hex_string(bytes, false), "007f80ff1a");
    // Only the low four bits count: 0x1C gives the digit for 0xC.
    EXPECT_EQ(Hex_digit(0x1C), 'C');
    std::string out;
    EXPECT_TRUE(Hex_bytes("007f80FF1a", &out));
    EXPECT_EQ(out, bytes);

    struct Case { const char* name; std::string text; };
    // Apart from the first, every text has an even count, so the character itself must cause the
    // refusal. "0G" also shows that the second digit of a pair is checked.
    const Case refused[] = {{"odd count", "ABC"}, {"not a digit", "0G"}, {"space", "0 1F"}, {"high byte", "\xB0\xB0"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Old content shows that a refusal empties the output instead of leaving it or a partial
        // result.
        out = "stale";
        EXPECT_FALSE(Hex_bytes(c.text, &out));
        EXPECT_TRUE(out.empty());
    }
    // Empty text is valid and gives empty output, so callers must tell it from a refusal by the
    // return value.
    EXPECT_TRUE(Hex_bytes("", &out));
    EXPECT_TRUE(out.empty());
}

TEST(TextKit, WipeSecretClearsTheWholeAllocation) {
    std::string secret(40, 'p');
    const char* storage = secret.data();
    // Shrinking keeps the buffer: it writes a terminator at index 3 and leaves the 'p' at 4 to 39.
    // A wipe that went by size would miss those.
    secret.resize(3);  // an earlier, longer value is still in the allocation
    Wipe_secret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), storage);  // the same memory, not a new buffer
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(storage[i], '\0') << i;

    std::u16string wide(30, u'k');
    // The 30 units take 60 bytes, so a wipe that took the unit count for a byte count would clear
    // only half.
    const char16_t* units = wide.data();
    Wipe_secret(wide);
    EXPECT_TRUE(wide.empty());
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(units[i], u'\0') << i;

    unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Wipe_secret(key, sizeof key);
    for (unsigned char b : key) EXPECT_EQ(b, 0);
    Wipe_secret(nullptr, 4);  // nothing to wipe, no crash
}
