/*
 * Checks the data edit rule parser by feeding it command texts and comparing what comes out with
 * expected strings. Parse hands the commands one after another to a single rule list, Describe
 * turns each resulting rule into one line, and Escaped makes unprintable bytes readable in that
 * line. The table test covers both accepted and refused syntax. The remaining tests cover the
 * input limit, freeing the three lists of a terminal record, and random input, where the parsed
 * rules must still respect their length limits.
 */
#include "foundation/data_edit_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/terminal_config.h"

namespace {

// Bytes from 0x20 to 0x7E are copied and others become a backslash with two upper-case hex digits,
// so a zero byte prints as \00. A backslash is printable and is copied single. The length is
// passed in because rule texts may contain zero bytes.
std::string Escaped(const char* bytes, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// One line per rule, list order (newest first).
std::string Describe(const DataEditRule& r) {
    // The key is printed as its number, and a trailing "!" on the length range marks
    // UseOriginalLength, as in "key 1 len 10-12!".
    std::string s = "key " + std::to_string(r.Key) + " len " + std::to_string(r.MinLength) + "-" +
                    std::to_string(r.MaxLength) + (r.UseOriginalLength ? "!" : "");
    // The condition is shown when it has a text or a nonzero position. A condition with position 0
    // and no text therefore prints the same as no condition.
    if (r.TestText[0] || r.TestPosition) s += " test " + std::to_string(r.TestPosition) + " '" + r.TestText + "'";
    s += " ";
    s.push_back(static_cast<char>(r.Op));
    // There is no default branch: an operation outside this list prints as its bare character,
    // which matches no expected line in the table.
    switch (r.Op) {
    case 'A':
    case 'P':
        s += " '" + Escaped(r.Text, r.TextLength) + "'";
        break;
    case 'C':
        // Start is the stored value, one less than the number in the command: "[CAB;3;4]" prints
        // "start 2 count 4".
        s += " '" + Escaped(r.Text, r.TextLength) + "' start " + std::to_string(r.Start) + " count " +
             std::to_string(r.Count);
        break;
    case 'I':
        s += " at " + std::to_string(r.Position) + " anchor " + std::string(1, static_cast<char>(r.Anchor)) + " '" +
             Escaped(r.Text, r.TextLength) + "'";
        break;
    case 'R':
        // One byte is read at the address of From and of To, so a replacement byte that is
        // unprintable still shows up as hex.
        s += " " + Escaped(reinterpret_cast<const char*>(&r.From), 1) + " to " +
             Escaped(reinterpret_cast<const char*>(&r.To), 1);
        break;
    case 'S':
        s += " keep " + std::to_string(r.Keep) + " anchor " + std::string(1, static_cast<char>(r.Anchor)) +
             " remove " + std::to_string(r.Remove);
        break;
    case 'X':
        s += " '" + Escaped(r.FromText, r.FromTextLength) + "' to '" + Escaped(r.ToText, r.ToTextLength) + "'";
        break;
    }
    return s;
}

// All commands share one list head, so rules of a later command end up in front of those of an
// earlier one. The rules are turned into strings before the list is freed, and the result holds no
// pointers into it.
std::vector<std::string> Parse(const std::vector<std::string>& commands) {
    DataEditRule* list = nullptr;
    for (const std::string& text : commands) {
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[text.size()]);  // exact: no terminator to lean on
        // For an empty command the array has zero elements but its pointer is not null, so the
        // parser is tested with length 0 rather than with a null pointer.
        std::memcpy(bytes.get(), text.data(), text.size());
        ParseDataEditRules(&list, bytes.get(), text.size());
    }
    std::vector<std::string> out;
    for (const DataEditRule* r = list; r; r = r->Next) out.push_back(Describe(*r));
    FreeDataEditRuleList(&list);
    return out;
}

// The commands are parsed in order into one list; the expected rules are in list order. An empty
// rules vector means that nothing at all was accepted.
struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<std::string> rules;
};

// The expected keys show the numbering: A to C give 0 to 2, the digit 0 gives 26, lower-case a
// gives 52 and # gives 255. Overlong texts are handled in two ways: condition texts are cut to 60
// and exchange texts to 40, while an append text of 61 characters refuses the rule.
TEST(DataEditRulesTest, RuleTextsToParsedRules) {
    // A doubled backslash in these literals is one backslash in the command, so "\\2C" is the
    // three-character escape for a comma. The two cases with an embedded zero byte pass the length
    // 9 explicitly, because a std::string built from a plain literal would stop at that byte.
    const Case cases[] = {
        {"append to everything", {"A(0-0)[AXYZ]"}, {"key 0 len 0-0 A 'XYZ'"}},
        {"replace comma by full stop, original length", {"B(!10-12)[R\\2C\\2E]"}, {"key 1 len 10-12! R , to ."}},
        {"one number sets both bounds", {"C(8)[Pab]"}, {"key 2 len 8-8 P 'ab'"}},
        {"lower-case and digit keys", {"a(0)[A1]", "0(0)[A2]"}, {"key 52 len 0-0 A '2'", "key 26 len 0-0 A '1'"}},
        {"other first character", {"#(0)[A1]"}, {"key 255 len 0-0 A '1'"}},
        {"newest first across commands", {"A(0)[A1]", "A(0)[A2]"}, {"key 0 len 0-0 A '2'", "key 0 len 0-0 A '1'"}},
        {"several rules in one command", {"A(0)[A1]B(2-3)[P2]"}, {"key 1 len 2-3 P '2'", "key 0 len 0-0 A '1'"}},
        {"condition", {"A(0){3,AB}[ax]"}, {"key 0 len 0-0 test 3 'AB' A 'x'"}},
        {"condition position only", {"A(0){4}[Ax]"}, {"key 0 len 0-0 test 4 '' A 'x'"}},
        {"condition text cut to 60", {"A(0){0," + std::string(70, 't') + "}[Ax]"},
         {"key 0 len 0-0 test 0 '" + std::string(60, 't') + "' A 'x'"}},
        {"cut", {"A(0)[CAB;3;4]"}, {"key 0 len 0-0 C 'AB' start 2 count 4"}},
        {"insert from the end", {"A(0)[I2eXY]"}, {"key 0 len 0-0 I at 2 anchor E 'XY'"}},
        {"insert without a number", {"A(0)[ISabc]"}, {"key 0 len 0-0 I at 0 anchor S 'abc'"}},
        {"strip with keep", {"A(0)[S3E2]"}, {"key 0 len 0-0 S keep 3 anchor E remove 2"}},
        {"strip without keep", {"A(0)[Ss4]"}, {"key 0 len 0-0 S keep 0 anchor S remove 4"}},
        {"strip operands are not decoded", {"A(0)[S\\5]"}, {"key 0 len 0-0 S keep 0 anchor \\ remove 5"}},
        {"exchange", {"A(0)[XAB;CD]"}, {"key 0 len 0-0 X 'AB' to 'CD'"}},
        {"exchange with escapes", {"A(0)[X\\3B;\\5C\\5C]"}, {"key 0 len 0-0 X ';' to '\\\\'"}},
        {"exchange texts cut to 40", {"A(0)[X" + std::string(50, 'f') + ";" + std::string(45, 't') + "]"},
         {"key 0 len 0-0 X '" + std::string(40, 'f') + "' to '" + std::string(40, 't') + "'"}},
        {"escaped backslash and byte", {"A(0)[A\\\\\\41\\00]"}, {"key 0 len 0-0 A '\\A\\00'"}},
        {"lower-case operation letter", {"A(0)[rab]"}, {"key 0 len 0-0 R a to b"}},
        {"a later rule's condition stays with it", {"A(0)[A1]B(0){2,X}[A2]"},
         {"key 1 len 0-0 test 2 'X' A '2'", "key 0 len 0-0 A '1'"}},
        {"length saturates", {"A(300-999)[A1]"}, {"key 0 len 255-255 A '1'"}},
        // Refused rules: the rule and everything after it in the command.
        {"empty prepend text", {"A(5)[P]"}, {}},
        {"empty brackets", {"A(5)[]"}, {}},
        {"no brackets", {"A(1-9)"}, {}},
        {"no brackets before the next rule", {"A(1-9)B(0)[A1]"}, {}},
        {"no closing parenthesis", {"A(1[A1]"}, {}},
        {"no opening parenthesis", {"A1)[A1]"}, {}},
        {"unknown letter ends parsing", {"A(0)[Q1]B(0)[A2]"}, {}},
        {"rules before a bad one stay", {"A(0)[A1]B(0)[Q1]C(0)[A3]"}, {"key 0 len 0-0 A '1'"}},
        {"digit key ends a command", {"A(0)[A1]0(0)[A2]"}, {"key 0 len 0-0 A '1'"}},
        {"text longer than 60", {"A(0)[A" + std::string(61, 'x') + "]"}, {}},
        {"text of 60", {"A(0)[A" + std::string(60, 'x') + "]"}, {"key 0 len 0-0 A '" + std::string(60, 'x') + "'"}},
        {"escape error: bad hex", {"A(0)[A\\4G]"}, {}},
        {"escape error: backslash then letter", {"A(0)[A\\n]"}, {}},
        {"escape error: lone backslash at end", {"A(0)[A1\\]"}, {}},
        {"escape error: one hex digit at end", {"A(0)[Ax\\4]"}, {}},
        {"escape error in exchange", {"A(0)[Xa;\\zz]"}, {}},
        {"escape error in cut", {"A(0)[C\\q;1;1]"}, {}},
        {"replace needs exactly two bytes", {"A(0)[Rabc]"}, {}},
        {"insert needs three bytes", {"A(0)[I1S]"}, {}},
        {"insert needs an anchor", {"A(0)[I123]"}, {}},
        {"strip needs two characters", {"A(0)[S1]"}, {}},
        {"strip with digit needs three", {"A(0)[S1E]"}, {}},
        {"exchange needs a semicolon after the first character", {"A(0)[X;ab]"}, {}},
        {"cut needs both semicolons", {"A(0)[CAB;3]"}, {}},
        {"cut start is 1-based", {"A(0)[CAB;0;2]"}, {}},
        {"empty text", {""}, {}},
        {"a terminator ends the text", {std::string("A(0)[A1]\0", 9)}, {"key 0 len 0-0 A '1'"}},
        {"a 0 byte inside a rule cuts it", {std::string("A(0)[A1\0]", 9)}, {}},
    };
    for (const Case& c : cases) {
        // Without the trace a failure would show two vectors of strings but not which row they
        // came from. EXPECT_EQ lets the rows after a failure run too.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.commands), c.rules);
    }
}

// Each repeated rule is 47 bytes long, so five of them make 235 bytes and a sixth would pass 255.
// The extra rule adds 37 bytes for 272 in total; its closing bracket lies past the limit, so five
// rules are expected.
TEST(DataEditRulesTest, OnlyTheFirst255BytesAreParsed) {
    std::string text = "A(0)[A" + std::string(40, 'x') + "]";
    std::string command;
    while (command.size() + text.size() <= 255) command += text;
    // Taken before the extra rule is appended, while the command is still an exact multiple of the
    // rule's length.
    const std::size_t whole = command.size() / text.size();
    command += "A(0)[A" + std::string(30, 'y') + "]";  // starts inside the limit, ends past it
    ASSERT_GT(command.size(), 255u);
    EXPECT_EQ(Parse({command}).size(), whole);
}

TEST(DataEditRulesTest, FreeDataEditRuleListsEmptiesAllThree) {
    auto record = std::make_unique<TerminalConfig>();
    const std::string text = "A(0)[A1]B(0)[A2]";
    // The text holds two rules, so each of the three lists has more than one node to free.
    ParseDataEditRules(&record->ScanDataRules, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    ParseDataEditRules(&record->RfidDataRules, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    ParseDataEditRules(&record->Code100DataRules, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    FreeDataEditRuleLists(record.get());
    EXPECT_EQ(record->ScanDataRules, nullptr);
    EXPECT_EQ(record->RfidDataRules, nullptr);
    EXPECT_EQ(record->Code100DataRules, nullptr);
}

TEST(DataEditRulesTest, RandomBytesDoNotCrash) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(4242);
    const char alphabet[] = "AB0a(){}[]!-,;\\4FxSERIPCX19";
    std::uniform_int_distribution<int> length(0, 255);
    // sizeof counts the terminating zero, so subtracting 2 gives the index of the last real
    // character: 28 bytes give indexes 0 to 26.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> any(0, 255);
    DataEditRule* list = nullptr;
    for (int round = 0; round < 5000; ++round) {
        std::size_t n = static_cast<std::size_t>(length(random));
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[n]);
        // Odd rounds draw from the rule alphabet, which gets deeper into the parser, and even
        // rounds draw from all 256 byte values.
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(round % 2 ? alphabet[pick(random)] : any(random));
        ParseDataEditRules(&list, bytes.get(), n);
        // The walk covers rules left from earlier rounds too, so damage a later parse does to an
        // older node can be noticed.
        for (const DataEditRule* r = list; r; r = r->Next) {
            // strchr also finds the terminating zero of its string, so a zero Op needs the second
            // test to be rejected.
            ASSERT_TRUE(std::strchr("APCIRSX", r->Op) && r->Op);
            ASSERT_LE(r->TextLength, 60);
            ASSERT_LE(r->FromTextLength, 40);
            ASSERT_LE(r->ToTextLength, 40);
        }
        // Rules pile up for up to a hundred rounds before they are freed. The next round parses
        // into the same head, so freeing must leave it usable as an empty list.
        if (round % 100 == 0) FreeDataEditRuleList(&list);
    }
    // Rounds 4901 to 4999 come after the last free inside the loop, so their rules are released
    // here.
    FreeDataEditRuleList(&list);
}

}  // namespace
