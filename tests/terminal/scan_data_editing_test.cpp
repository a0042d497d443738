// Scan data editing: the rule operations with their limits, the strip counts,
// the symbology-100 affixes, Bookland numbers and random rule lists over
// random data. Buffers are exactly capacity + 1 bytes on the heap, so the
// sanitizer sees any byte written past them.
#include "terminal/scan_data_editing.h"

#include "foundation/data_edit_rules.h"
#include "foundation/terminal_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Points pConfig at a fresh configuration for the life of the object and puts the old pointer back
// afterwards, so that a test's settings don't reach the next test.
struct ConfigScope {
    TerminalConfig config{};
    // Member initializers run before the constructor body, so this holds the old pointer when the
    // body replaces it.
    TerminalConfig* saved = pConfig;
    ConfigScope() { pConfig = &config; }
    ~ConfigScope() {
        // The lists hang on this configuration and end with it. Rules that a test links into them
        // need no cleanup of their own.
        FreeDataEditRuleLists(&config);
        pConfig = saved;
    }
};

// The data in an exact-size buffer of capacity + 1 bytes.
struct ScanBuffer {
    int capacity;
    std::unique_ptr<BYTE[]> bytes;
    WORD length = 0;
    // The parts are set up in the order they are declared, so capacity is known before the block
    // is allocated.
    ScanBuffer(const std::string& data, int capacity_) : capacity(capacity_), bytes(new BYTE[capacity_ + 1]) {
        // A nonzero filler, so that a missing terminator doesn't pass for one that was written.
        std::memset(bytes.get(), 0xEE, static_cast<std::size_t>(capacity) + 1);
        // Data longer than the capacity is cut, which keeps the terminator below at index capacity
        // at most.
        length = static_cast<WORD>(std::min<std::size_t>(data.size(), static_cast<std::size_t>(capacity)));
        std::memcpy(bytes.get(), data.data(), length);
        bytes[length] = 0;
    }
    // Built from the length and not up to the first NUL, so embedded NULs can be compared.
    std::string text() const { return std::string(reinterpret_cast<const char*>(bytes.get()), length); }
};

// Builds a rule with an operation letter and its text. The text has to fit the Text array, and its
// length an 8-bit field.
DataEditRule text_rule(char op, const std::string& text) {
    DataEditRule rule;
    // Key 0 applies the rule without a symbology test. Otherwise the key is the symbology plus
    // one.
    rule.Key = 0;
    rule.Op = static_cast<std::uint8_t>(op);
    std::memcpy(rule.Text, text.data(), text.size());
    rule.TextLength = static_cast<std::uint8_t>(text.size());
    return rule;
}

// Runs one rule on a copy of the data. Whatever the rule does, it also checks that the length
// stays within the capacity and that the data ends with a NUL there.
std::string apply_rule(const DataEditRule& rule, const std::string& data, int capacity = 4299, int symbology = 0) {
    ScanBuffer buffer(data, capacity);
    // The current length is passed as the arrival length too, so UseOriginalLength makes no
    // difference through this helper.
    const WORD arrival = buffer.length;
    Apply_scan_replace_rule(symbology, rule, buffer.bytes.get(), &buffer.length, arrival, capacity);
    EXPECT_LE(buffer.length, capacity);
    EXPECT_EQ(buffer.bytes[buffer.length], 0) << "not terminated at its length";
    return buffer.text();
}

TEST(ScanDataEditing, OperationsOfTheRuleTable) {
    DataEditRule comma = text_rule('R', "");
    comma.From = ',';
    comma.To = '.';
    // In ABCDEFG the first two characters stay, CDE goes and FG follows, which gives ABFG.
    DataEditRule strip_start = text_rule('S', "");
    strip_start.Keep = 2;
    strip_start.Remove = 3;
    strip_start.Anchor = 'S';
    // Counted from the other end: FG stays and the three before it go. Here that gives the same
    // ABFG, and the longer strips below tell the two anchors apart.
    DataEditRule strip_end = strip_start;
    strip_end.Anchor = 'E';
    DataEditRule strip_all = strip_start;
    strip_all.Remove = 30;
    DataEditRule strip_all_end = strip_end;
    strip_all_end.Remove = 30;
    // The text must stand at the front for the cut to happen. From "]C112345XYZ" it skips 3
    // characters and takes 5, "12345". "]C1123" has 6 characters where 3 + 5 = 8 are needed, so it
    // is left alone instead of being cut short.
    DataEditRule cut = text_rule('C', "]C1");
    cut.Start = 3;
    cut.Count = 5;
    // Position 2 from the end puts the text before the last two characters: 123-45.
    DataEditRule insert_end = text_rule('I', "-");
    insert_end.Anchor = 'E';
    insert_end.Position = 2;
    DataEditRule insert_start = insert_end;
    insert_start.Anchor = 'S';
    // Far past the two characters of data, so the position is limited to the end and the text is
    // appended.
    insert_start.Position = 99;
    DataEditRule insert_other = insert_end;
    // Neither S nor E. The text goes in front, and the position of 2 has no effect.
    insert_other.Anchor = 'Q';
    // ABcABAB becomes xyzcxyzxyz: three matches, each one character longer, take the length from 7
    // to 10. Replaced text is not searched again.
    DataEditRule swap = text_rule('X', "");
    std::memcpy(swap.FromText, "AB", 2);
    swap.FromTextLength = 2;
    std::memcpy(swap.ToText, "xyz", 3);
    swap.ToTextLength = 3;
    // An empty from-text would match at any position, so the rule must do nothing.
    DataEditRule swap_empty = text_rule('X', "");
    DataEditRule unknown = text_rule('Q', "zz");

    struct Row {
        const char* name;
        DataEditRule rule;
        std::string data;
        std::string expected;
    } rows[] = {
        {"R comma to full stop", comma, "1,5", "1.5"},
        {"S keep 2 remove 3 from the start", strip_start, "ABCDEFG", "ABFG"},
        {"S keep 2 remove 3 before the end", strip_end, "ABCDEFG", "ABFG"},
        {"S removing past the end keeps the first characters", strip_all, "ABCDEFG", "AB"},
        {"S removing past the start keeps the last characters", strip_all_end, "ABCDEFG", "FG"},
        {"C ]C1 start 3 count 5", cut, "]C112345XYZ", "12345"},
        {"C without its text leaves the data", cut, "]C212345XYZ", "]C212345XYZ"},
        {"C too short leaves the data", cut, "]C1123", "]C1123"},
        {"A appends", text_rule('A', "#"), "12", "12#"},
        {"P prefixes", text_rule('P', "<"), "12", "<12"},
        {"I two from the end", insert_end, "12345", "123-45"},
        {"I start position past the end appends", insert_start, "12", "12-"},
        {"I other anchor inserts in front", insert_other, "12", "-12"},
        {"X replaces every occurrence", swap, "ABcABAB", "xyzcxyzxyz"},
        {"X with an empty from-text leaves the data", swap_empty, "ABC", "ABC"},
        {"unknown letter changes nothing", unknown, "ABC", "ABC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(apply_rule(row.rule, row.data), row.expected);
    }
}

TEST(ScanDataEditing, ConditionsOfARule) {
    DataEditRule rule = text_rule('A', "!");
    rule.Key = 4;  // symbology 3 only
    // In the rows below, each case that isn't applied fails in one way, so a wrong condition can
    // be told by its name. ABCD has the maximum length of 4 and passes, so that limit is
    // inclusive.
    rule.MinLength = 2;
    rule.MaxLength = 4;
    std::strcpy(rule.TestText, "BC");
    // Counted from 0: in ABCD the text BC starts at position 1, in BCDE at 0.
    rule.TestPosition = 1;
    struct Row {
        const char* name;
        int symbology;
        std::string data;
        bool applied;
    } rows[] = {
        {"all conditions met", 3, "ABCD", true},
        {"another symbology", 2, "ABCD", false},
        {"too long", 3, "ABCDE", false},
        {"text elsewhere", 3, "BCDE", false},
        // The test text may not be read past the data: "AB" holds only "B" at 1.
        {"test text past the data", 3, "AB", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(apply_rule(rule, row.data, 4299, row.symbology), row.applied ? row.data + "!" : row.data);
    }
}

TEST(ScanDataEditing, TestPositionAtItsLimitComparesWithinTheDataOnly) {
    DataEditRule rule = text_rule('A', "!");
    std::strcpy(rule.TestText, "X");
    // The highest position an 8-bit field can hold.
    rule.TestPosition = 255;
    // 255 characters occupy positions 0 to 254, so nothing is left to compare at 255. With one
    // more character the X stands exactly there and the rule applies.
    EXPECT_EQ(apply_rule(rule, std::string(255, 'a')), std::string(255, 'a'));
    EXPECT_EQ(apply_rule(rule, std::string(255, 'a') + "X"), std::string(255, 'a') + "X!");
    // Data shorter than the position, in a buffer of the fallback capacity.
    EXPECT_EQ(apply_rule(rule, "short", 50), "short");
}

// The data may have been changed by earlier rules. With this flag the limits are tested against
// the length it arrived with.
TEST(ScanDataEditing, UseOriginalLengthTestsTheArrivalLength) {
    DataEditRule rule = text_rule('A', "!");
    rule.MinLength = 3;
    rule.MaxLength = 3;
    rule.UseOriginalLength = 1;
    ScanBuffer buffer("ABCDE", 100);
    // Five characters are in the buffer but 3 is passed as the arrival length. The limits of 3 to
    // 3 are met by the second number alone.
    Apply_scan_replace_rule(0, rule, buffer.bytes.get(), &buffer.length, 3, 100);
    EXPECT_EQ(buffer.text(), "ABCDE!");
}

// Each growing operation at capacity - 1, capacity and capacity + 1 (data
// plus text), for the full buffer and the fallback one.
TEST(ScanDataEditing, GrowingOperationsStopAtTheCapacity) {
    for (int capacity : {50, 4299}) {
        for (char op : {'A', 'P', 'I'}) {
            for (int total : {capacity - 1, capacity, capacity + 1}) {
                SCOPED_TRACE(std::string(1, op) + " capacity " + std::to_string(capacity) + " total " +
                             std::to_string(total));
                DataEditRule rule = text_rule(op, "0123456789");
                // Anchor and position matter to the insert; the other two operations ignore them.
                rule.Anchor = 'S';
                rule.Position = 1;
                // The rule's text has ten characters, so data of total - 10 brings the result to
                // exactly the total.
                const std::string data(static_cast<std::size_t>(total - 10), 'd');
                const std::string result = apply_rule(rule, data, capacity);
                // A total equal to the capacity still fits, because the terminator has a byte of
                // its own. One more and the operation is refused as a whole, with no part of the
                // text added.
                if (total <= capacity) {
                    EXPECT_EQ(result.size(), static_cast<std::size_t>(total));
                } else {
                    EXPECT_EQ(result, data) << "refused operations leave the data";
                }
            }
        }
    }
}

// Each 'a' becomes three characters, so the data may outgrow the buffer in the middle of the
// replacement.
TEST(ScanDataEditing, ReplacementThatGrowsStaysWithinTheCapacity) {
    DataEditRule rule = text_rule('X', "");
    rule.FromText[0] = 'a';
    rule.FromTextLength = 1;
    std::memcpy(rule.ToText, "bbb", 3);
    rule.ToTextLength = 3;
    for (int length : {15, 16, 17, 50}) {
        SCOPED_TRACE(length);
        const std::string result = apply_rule(rule, std::string(static_cast<std::size_t>(length), 'a'), 50);
        EXPECT_LE(result.size(), 50u);
        // 16 characters grow to 48 and fit; 17 would need 51. Above the limit the test asks just
        // for a length within the capacity.
        if (length * 3 <= 50) {
            EXPECT_EQ(result, std::string(static_cast<std::size_t>(length) * 3, 'b'));
        }
    }
}

TEST(ScanDataEditing, CutWithStartWrittenAsZeroDoesNotWrap) {
    // The rule parser stores a start written as 0 as 65535; with a count of 5
    // a 16-bit sum would be 4 and the cut would read far past the data.
    DataEditRule rule = text_rule('C', "");
    rule.Start = 65535;
    rule.Count = 5;
    EXPECT_EQ(apply_rule(rule, "]C112345XYZ"), "]C112345XYZ");
    // Now the count is at its limit. 65535 characters from position 0 are more than the three
    // there are, so the cut is refused and not shortened.
    rule.Start = 0;
    rule.Count = 0xFFFF;
    EXPECT_EQ(apply_rule(rule, "ABC"), "ABC");
}

TEST(ScanDataEditing, DataHoldingANulKeepTheirTail) {
    // The length is given because the literal holds a NUL; without it the string would end after
    // AB.
    const std::string data("AB\0CD", 5);
    // The append must go by the stored length and put # at index 5. Going by the NUL would put it
    // at index 2 and lose CD.
    EXPECT_EQ(apply_rule(text_rule('A', "#"), data), std::string("AB\0CD#", 6));
    EXPECT_EQ(apply_rule(text_rule('P', "#"), data), std::string("#AB\0CD", 6));
    DataEditRule replace = text_rule('R', "");
    replace.From = 'D';
    replace.To = 'd';
    EXPECT_EQ(apply_rule(replace, data), std::string("AB\0Cd", 5));
    DataEditRule swap = text_rule('X', "");
    swap.FromText[0] = 'C';
    swap.FromTextLength = 1;
    swap.ToText[0] = 'c';
    swap.ToTextLength = 1;
    EXPECT_EQ(apply_rule(swap, data), std::string("AB\0cD", 5));
}

// Data without a symbology uses the Code100 settings: first the strip counts, then the prefix and
// the suffix.
TEST(ScanDataEditing, SymbologyHundredStripsAndAffixes) {
    ConfigScope scope;
    scope.config.Code100StripStart = 1;
    scope.config.Code100Suffix[0] = '#';
    scope.config.Code100SuffixLength = 1;
    ScanBuffer buffer("12345", 4299);
    Apply_scan_handlers(buffer.bytes.get(), SCAN_SYMBOLOGY_NONE, &buffer.length, 4299);
    // The strip takes the 1 away before the suffix is added. Had it been left in, the result would
    // have six characters.
    EXPECT_EQ(buffer.text(), "2345#");
    EXPECT_EQ(buffer.length, 5);

    // No strip from here on, so the lengths in the rows are those the affixes are tested against.
    scope.config.Code100StripStart = 0;
    std::memcpy(scope.config.Code100Prefix, "<<<", 3);
    scope.config.Code100PrefixLength = 3;
    // The prefix is tried first. At 47 either affix would fit alone, 47 + 3 or 47 + 1, but the
    // prefix fills the buffer to 50 and the suffix no longer fits.
    struct Row {
        int length;
        std::string expected_ends;  // first and last character
    } rows[] = {{46, "<#"}, {47, "<d"}, {49, "d#"}, {50, "dd"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // 46 + 3 + 1 = 50 fits both; at 47 only the prefix fits, at 49 only the
        // suffix, at 50 neither: a refused affix leaves the data whole.
        ScanBuffer small(std::string(static_cast<std::size_t>(row.length), 'd'), 50);
        Apply_scan_handlers(small.bytes.get(), SCAN_SYMBOLOGY_NONE, &small.length, 50);
        const std::string text = small.text();
        EXPECT_LE(text.size(), 50u);
        EXPECT_EQ(std::string() + text.front() + text.back(), row.expected_ends);
        EXPECT_EQ(small.bytes[small.length], 0);
    }
}

TEST(ScanDataEditing, StripCountsPerSymbologyAndForAll) {
    ConfigScope scope;
    // A symbology's own count takes the place of the count for all and is not added to it. ABCDEF
    // loses 2 at the start and 1 at the end, leaving CDE.
    scope.config.ScanStripStart[3] = 2;
    scope.config.ScanStripEndAll = 1;
    // Used where a symbology has no start count of its own: 12 characters less 9 and 1 leave JK.
    // If it were used for symbology 3 as well, ABCDEF would come out empty.
    scope.config.ScanStripStartAll = 9;
    struct Row {
        int symbology;
        std::string data;
        std::string expected;
    } rows[] = {
        {3, "ABCDEF", "CDE"},        // own start count, end count for all
        {4, "ABCDEFGHIJKL", "JK"},   // both counts for all
        {101, "ABCDEF", "ABCDEF"},   // untouched
        {3, "AB", ""},               // strip reaching the length empties it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        ScanBuffer buffer(row.data, 4299);
        Apply_scan_handlers(buffer.bytes.get(), row.symbology, &buffer.length, 4299);
        EXPECT_EQ(buffer.text(), row.expected);
    }
}

// The 978 and the old check digit are dropped and a new check digit is worked out. For 030640615,
// weights 10 down to 2 give 130; 130 mod 11 is 9, and 11 - 9 gives the 2. For 123456789 the sum is
// 210 with remainder 1, and the resulting 10 is written as X.
TEST(ScanDataEditing, BooklandNumbers) {
    struct Row {
        std::string data;
        bool hyphenate;
        std::string expected;
    } rows[] = {
        {"9780306406157", false, "0306406152"},
        {"9780306406157", true, "0-306-40615-2"},
        {"9781558607101", true, "1-55860-710-2"},   // group 1, 5-digit publisher
        {"9781234567897", true, "1-23456789-X"},    // group 1 below 5500: no publisher hyphen; check X
        {"9788020000009", true, "80-2000000-3"},   // 2-digit group
        {"9789995000004", true, "99950-0000-8"},    // 5-digit group
        {"978030640615", false, ""},                // 12 characters
        {"9790306406157", false, ""},               // not 978
        {"97803064061A7", false, ""},               // not digits
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        // Zeroed, so that a refused number reads as an empty string.
        char result[ISBN_RESULT_SIZE] = {};
        Bookland_to_isbn(reinterpret_cast<const BYTE*>(row.data.data()), static_cast<int>(row.data.size()), result,
                         row.hyphenate);
        EXPECT_EQ(std::string(result), row.expected);
    }
    ConfigScope scope;
    // The same conversion through the handlers, where the data shrinks from 13 to 10 characters
    // and the buffer's length must follow.
    scope.config.BooklandToIsbn = 1;
    ScanBuffer buffer("9780306406157", 4299);
    Apply_scan_handlers(buffer.bytes.get(), 5, &buffer.length, 4299);
    EXPECT_EQ(buffer.text(), "0306406152");
}

// Checks no particular result, just that length and terminator stay in range whatever the rules
// do. The fixed seed makes a failing round repeatable.
TEST(ScanDataEditing, RandomRuleListsOverRandomDataStayInRange) {
    std::mt19937 random(0x5CA11);
    // One byte in four is a NUL and the rest are A to D. So small an alphabet makes rule texts and
    // search texts match the data often.
    auto byte = [&]() { return static_cast<char>(random() % 4 == 0 ? 0 : 'A' + random() % 4); };
    for (int round = 0; round < 3000; ++round) {
        ConfigScope scope;
        // A third of the rounds use the small buffer, where growing operations soon reach the
        // limit.
        const int capacity = round % 3 == 0 ? 50 : 4299;
        const int symbology = round % 7 == 0 ? SCAN_SYMBOLOGY_NONE : static_cast<int>(random() % 60);
        // The rules must go into the list that the chosen symbology reads, or they would not run
        // at all.
        DataEditRule** list = symbology == SCAN_SYMBOLOGY_NONE ? &scope.config.Code100DataRules
                                                                : &scope.config.ScanDataRules;
        const int rules = static_cast<int>(random() % 6);
        for (int r = 0; r < rules; ++r) {
            // Belongs to the configuration once linked in, and is released when the round's
            // ConfigScope ends.
            auto* rule = new DataEditRule;
            // At least a third of the rules get key 0 and pass the symbology test. The others
            // match only when the key happens to be the symbology plus one.
            rule->Key = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random() % 62);
            // Q is no known operation, so the path that changes nothing is taken as well.
            rule->Op = static_cast<std::uint8_t>("APCIRSXQ"[random() % 8]);
            rule->MinLength = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
            rule->MaxLength = static_cast<std::uint8_t>(random());
            rule->UseOriginalLength = static_cast<std::uint8_t>(random() % 2);
            rule->TestPosition = static_cast<std::uint8_t>(random());
            if (random() % 3 == 0) rule->TestText[0] = 'A';
            rule->TextLength = static_cast<std::uint8_t>(random() % 61);
            for (int i = 0; i < rule->TextLength; ++i) rule->Text[i] = byte();
            // Half of the values span all 16 bits, so that start plus count can pass 65535. The
            // other half stay below 40, where cuts can succeed.
            rule->Start = static_cast<std::uint16_t>(random() % 2 ? random() : random() % 40);
            rule->Count = static_cast<std::uint16_t>(random() % 2 ? random() : random() % 40);
            rule->Position = static_cast<std::uint16_t>(random());
            rule->Anchor = static_cast<std::uint8_t>("SEQ"[random() % 3]);
            rule->From = static_cast<std::uint8_t>(byte());
            rule->To = static_cast<std::uint8_t>(byte());
            rule->Keep = static_cast<std::uint16_t>(random() % 80);
            rule->Remove = static_cast<std::uint16_t>(random() % 80);
            // 0 to 3 characters, which includes the empty from-text that must not match.
            rule->FromTextLength = static_cast<std::uint8_t>(random() % 4);
            for (int i = 0; i < rule->FromTextLength; ++i) rule->FromText[i] = byte();
            // Up to 40 characters can replace as few as one, so the replacement can grow the data
            // well past the small buffer.
            rule->ToTextLength = static_cast<std::uint8_t>(random() % 41);
            for (int i = 0; i < rule->ToTextLength; ++i) rule->ToText[i] = byte();
            // Linked in at the front, so the list holds the rules in the reverse of the order they
            // were made.
            rule->Next = *list;
            *list = rule;
        }
        scope.config.Code100StripStart = static_cast<std::uint8_t>(random() % 5);
        scope.config.Code100StripEnd = static_cast<std::uint8_t>(random() % 5);
        scope.config.Code100PrefixLength = static_cast<std::uint8_t>(random() % 21);
        scope.config.Code100SuffixLength = static_cast<std::uint8_t>(random() % 21);
        scope.config.ScanStripStartAll = static_cast<std::uint8_t>(random() % 5);
        scope.config.ScanStripEndAll = static_cast<std::uint8_t>(random() % 5);
        scope.config.BooklandToIsbn = static_cast<std::uint8_t>(random() % 2);
        // Lengths run from 0 to the full capacity, so empty and completely full buffers both
        // occur.
        std::string data(random() % (capacity + 1), 'A');
        for (char& c : data) c = byte();
        ScanBuffer buffer(data, capacity);
        Apply_scan_handlers(buffer.bytes.get(), symbology, &buffer.length, capacity);
        // Stops the test on failure, because the next line uses the length as an index and would
        // read outside the buffer.
        ASSERT_LE(buffer.length, capacity);
        ASSERT_EQ(buffer.bytes[buffer.length], 0);
    }
}

}  // namespace
