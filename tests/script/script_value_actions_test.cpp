// The value actions run one at a time through the interpreter's frame:
// booleans, comparisons, string building and editing, arithmetic with its
// 32-bit wrap, conversions, the cuts at 4,299 bytes and the secret mark.

#include "script_engine_support.h"

#include <climits>

using namespace script_test;

namespace {

// Executes single actions inside a started script instance and checks the return code, the typed
// result and the log lines each one adds. SetUp starts a small script in slot 0 with a temporary
// file as its log, and Run executes an action there, frees it and returns an Outcome. Table tests
// feed rows of arguments through Run. The division test calls the interpreter directly because its
// action must survive several calls, and the persistent string test starts two instances of its
// own.
struct Outcome {
    int code = -1;
    EvaluatedValue result;
    std::string log;
};

class ValueActions : public ScriptEngineTest {
protected:
    void SetUp() override {
        ScriptEngineTest::SetUp();
        script_ = New_listed_script("Values");
        // Must come before the start below, because an instance gets its value entries from the
        // variables the script has at that moment.
        secret_ = Add_variable(script_, 1, "Secret");
        Append(script_, Act(T_RETURN));
        slot_ = Start_script_in_slot(script_, 0, false);
        // Run passes this slot on and the prompt checks use it. A fatal failure here keeps the
        // test body from running.
        ASSERT_EQ(slot_, 0);
        instance()->log_file = std::tmpfile();
    }
    ScriptInstance* instance() { return Script_instance_table[0].instances[slot_]; }

    // Executes `a` (owned by the test) as the instance's action.
    Outcome Run(ScriptAction* a) {
        Outcome o;
        ScriptAction* next = nullptr;
        // The log grows for the instance's whole life. Its earlier length is cut off afterwards,
        // so a check sees only what this action wrote.
        const std::string before = Read_log(instance()->log_file);
        o.code = Execute_script_actions(instance(), a, &next, &o.result, 0, slot_, 0);
        o.log = Read_log(instance()->log_file).substr(before.size());
        // The action is gone after this, so a caller must not use it again or free it.
        Free_script_action(a, 1);
        return o;
    }

    ScriptRecord* script_ = nullptr;
    ScriptVariable* secret_ = nullptr;
    int slot_ = -1;
};

TEST_F(ValueActions, NumbersWrapAndNeverTrap) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int32_t x, y, expected;
    };
    // Results keep the low 32 bits: 65536 * 65536 is 2^32 and leaves 0. Division and remainder fit
    // together: -7 / 2 gives -3, and -3 * 2 - 1 is -7 again. INT_MIN by -1 would be 2^31, which
    // does not fit and traps on x86 if divided directly, so it needs its own path. The set action
    // takes the first number and ignores the second.
    const Case cases[] = {
        {"plus wraps", 100, INT_MAX, 1, INT_MIN},
        {"minus wraps", 101, INT_MIN, 1, INT_MAX},
        {"multiply wraps", 102, 65536, 65536, 0},
        {"multiply negative", 102, -3, 7, -21},
        {"divide truncates toward zero", 103, -7, 2, -3},
        {"remainder has the sign of Number1", 104, -7, 2, -1},
        {"remainder positive", 104, 7, -2, 1},
        {"INT_MIN by -1 divides to INT_MIN", 103, INT_MIN, -1, INT_MIN},
        {"INT_MIN by -1 leaves no remainder", 104, INT_MIN, -1, 0},
        {"bitwise and", 171, 0x0F0F, 0x00FF, 0x000F},
        {"bitwise or", 172, 0x0F00, 0x00F0, 0x0FF0},
        {"bitwise xor", 173, -1, 0x0F, static_cast<std::int32_t>(0xFFFFFFF0u)},
        {"set", 99, -5, 0, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(Act(c.type, {N(c.x), N(c.y)}));
        EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
        EXPECT_EQ(o.result.type, SCRIPT_DATA_NUMBER);
        EXPECT_EQ(o.result.number, c.expected);
    }
    // Kept out of the table because it takes one operand; inverting all the bits of 0 gives -1.
    const Outcome o = Run(Act(174, {N(0)}));
    EXPECT_EQ(o.result.number, -1);
}

TEST_F(ValueActions, StringEditingEdgeCases) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<V> args;
        std::string expected;
    };
    // Positions count from 0, so middle 2 for 2 of "abcdef" skips a and b and gives "cd". A
    // negative start or length is not an error: it yields the whole text, or everything up to the
    // end. The ß stays in the upper-case result, as it has no single-unit capital in simple case
    // mapping. 0x10041 loses its upper half and leaves 0x41, which is A.
    const std::vector<Case> cases = {
        {"left 3", 67, {S("abcdef"), N(3)}, "abc"},
        {"left -1 is whole", 67, {S("abc"), N(-1)}, "abc"},
        {"right 5 of 3 is whole", 68, {S("abc"), N(5)}, "abc"},
        {"right 2", 68, {S("abcdef"), N(2)}, "ef"},
        {"middle 2 for 2", 69, {S("abcdef"), N(2), N(2)}, "cd"},
        {"middle at length is empty", 69, {S("abc"), N(3), N(1)}, ""},
        {"middle negative start is whole", 69, {S("abc"), N(-1), N(1)}, "abc"},
        {"middle N out of range runs to the end", 69, {S("abcdef"), N(1), N(-4)}, "bcdef"},
        {"replace ignoring case", 72, {S("aXbXc"), S("x"), S("--"), B(true)}, "a--b--c"},
        {"replace exact leaves it", 72, {S("aXbXc"), S("x"), S("--"), B(false)}, "aXbXc"},
        {"replace empty substring", 72, {S("abc"), S(""), S("-"), B(false)}, "abc"},
        {"upper counts UTF-16", 70, {S("straße é")}, "STRAßE É"},
        {"lower", 71, {S("ÀBC")}, "àbc"},
        {"only characters ignoring case", 73, {S("a1B2c3"), S("AB"), B(true)}, "aB"},
        {"strip characters", 74, {S("a1B2c3"), S("123"), B(false)}, "aBc"},
        {"trim start", 75, {S(" \t\r\nabc ")}, "abc "},
        {"trim end", 76, {S(" abc \v\f")}, " abc"},
        {"binary of -1", 77, {N(-1)}, std::string(32, '1')},
        {"octal of 8", 78, {N(8)}, "10"},
        {"decimal of -1", 79, {N(-1)}, "-1"},
        {"hex lower of -1", 80, {N(-1)}, "ffffffff"},
        {"hex upper of 255", 81, {N(255)}, "FF"},
        {"character of 0x10041 keeps the low 16 bits", 86, {N(0x10041)}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAction* a = New_action(c.type);
        // Rows differ in how many arguments they have, so values are written by index into a fresh
        // action.
        for (std::size_t i = 0; i < c.args.size(); ++i) Apply_value(a->values[i], c.args[i]);
        const Outcome o = Run(a);
        EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
        EXPECT_EQ(o.result.type, SCRIPT_DATA_STRING);
        EXPECT_EQ(o.result.text, c.expected);
    }
}

TEST_F(ValueActions, StringQueriesAndConversions) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<V> args;
        std::int32_t expected;
        const char* logged;  // a line the action must log, or null
    };
    // Searches return a 0-based index, or -1 when nothing is found. The length counts é as one
    // unit and the emoji as a surrogate pair, so 3. Parsing stops at the first invalid character
    // and keeps what came before: "1021" in binary is "10", or 2. Overflow keeps the low 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1. An index outside the text gives 0.
    const std::vector<Case> cases = {
        {"find first", 97, {S("banana"), S("an"), B(false)}, 1, nullptr},
        {"find last", 98, {S("banana"), S("an"), B(false)}, 3, nullptr},
        {"longer substring", 97, {S("ab"), S("abc"), B(false)}, -1, nullptr},
        {"empty substring at 0", 97, {S("abc"), S(""), B(false)}, 0, nullptr},
        {"find ignoring case", 97, {S("BANANA"), S("na"), B(true)}, 2, nullptr},
        {"length in UTF-16 units", 96, {S("é😀")}, 3, nullptr},
        {"hex with sign and prefix", 108, {S("-0x1f")}, -31, nullptr},
        {"binary stops at 2", 105, {S("1021")}, 2, "Invalid character '2' in binary number string."},
        {"octal", 106, {S("17")}, 15, nullptr},
        {"decimal with blanks and sign", 107, {S(" -42abc")}, -42, nullptr},
        {"decimal overflow wraps", 107, {S("4294967297")}, 1, nullptr},
        {"hex overflow wraps", 108, {S("0x1FFFFFFFF")}, -1, nullptr},
        {"character at index", 110, {S("AB"), N(1)}, 66, nullptr},
        {"character past the end", 110, {S("AB"), N(2)}, 0, nullptr},
        {"character at negative", 110, {S("AB"), N(-1)}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAction* a = New_action(c.type);
        for (std::size_t i = 0; i < c.args.size(); ++i) Apply_value(a->values[i], c.args[i]);
        const Outcome o = Run(a);
        EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
        EXPECT_EQ(o.result.number, c.expected);
        if (c.logged) {
            EXPECT_NE(o.log.find(c.logged), std::string::npos) << o.log;
        }
    }
}

TEST_F(ValueActions, ComparisonsWithLengthAndCase) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<V> args;
        bool expected;
    };
    // The number after the two texts limits how many units are compared, and 0 means all: "Abc"
    // and "abd" match over two units but not as a whole. Comparing é as signed bytes would place
    // it before a, which the third row rules out. In the rows for and and or the fifth value alone
    // decides, so an action that stopped reading sooner would fail.
    const std::vector<Case> cases = {
        {"equal first two ignoring case", 44, {S("Abc"), S("abd"), N(2), B(true)}, true},
        {"whole texts differ", 44, {S("Abc"), S("abd"), N(0), B(true)}, false},
        {"less than as unsigned units", 42, {S("a"), S("é"), N(0), B(false)}, true},
        {"shorter is less", 42, {S("ab"), S("abc"), N(0), B(false)}, true},
        {"greater or equal", 45, {S("b"), S("a"), N(0), B(false)}, true},
        {"not equal", 47, {S("a"), S("A"), N(0), B(false)}, true},
        {"empty", 41, {S("")}, true},
        {"number less", 48, {N(-1), N(0)}, true},
        {"number not equal", 53, {N(3), N(3)}, false},
        {"and needs all five", 37, {B(true), B(true), B(true), B(true), B(false)}, false},
        {"or needs one", 38, {B(false), B(false), B(false), B(false), B(true)}, true},
        {"boolean equal", 39, {B(false), B(false)}, true},
        {"not", 36, {B(false)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAction* a = New_action(c.type);
        for (std::size_t i = 0; i < c.args.size(); ++i) Apply_value(a->values[i], c.args[i]);
        const Outcome o = Run(a);
        EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
        EXPECT_EQ(o.result.type, SCRIPT_DATA_BOOLEAN);
        EXPECT_EQ(o.result.boolean != 0, c.expected);
    }
}

TEST_F(ValueActions, CombineKeeps4299BytesAndLogsTheLength) {
    const std::string k(1000, 'k');
    const Outcome o = Run(Act(T_STRING_COMBINE, {S(k), S(k), S(k), S(k), S(k)}));
    EXPECT_EQ(o.result.text.size(), 4299u);
    // The log reports the length before the cut, five times 1000, while the result holds 4299.
    EXPECT_NE(o.log.find("Combined string was 5000 characters long.  Maximum string length is 4299 characters."),
              std::string::npos);
}

TEST_F(ValueActions, CutsAt4299FallOnACharacterBoundary) {
    // "é" is two bytes and "😀" four: each cut would land inside one.
    struct Case {
        const char* name;
        std::string head;
        std::string tail;
        std::size_t expected;
    };
    // 4298 + 2 is 4300, so the limit falls inside é and the whole character goes, leaving 4298.
    // 4297 + 4 is 4301, so the emoji goes and 4297 stay. 4297 + 2 is exactly 4299 and nothing is
    // lost.
    const Case cases[] = {
        {"two-byte character across the cut", std::string(4298, 'a'), "é", 4298},
        {"four-byte character across the cut", std::string(4297, 'a'), "😀", 4297},
        {"character ending at the cut stays", std::string(4297, 'a'), "é", 4299},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome combined = Run(Act(T_STRING_COMBINE, {S(c.head), S(c.tail), S(""), S(""), S("")}));
        EXPECT_EQ(combined.result.text.size(), c.expected);
        // The same cut when the text goes through UTF-16 and back.
        const Outcome upper = Run(Act(70, {S(c.head + c.tail)}));
        EXPECT_LE(upper.result.text.size(), 4299u);
        // A character torn by the cut would not survive the trip to UTF-16 and back unchanged, so
        // equality shows that the text ends on a whole one.
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(upper.result.text)), upper.result.text);
        // And when a variable stores it.
        StringValueEntry* e = Find_instance_string_variable(instance(), secret_);
        const std::string text = c.head + c.tail;
        // Storing applies the same limit by itself, so text that reaches a variable by another way
        // than a string action is cut as well.
        Set_instance_string_value(e, text.data(), text.size());
        EXPECT_EQ(e->text.size(), c.expected);
    }
}

TEST_F(ValueActions, SecretTextsAreMaskedInTheLogAndStaySecret) {
    StringValueEntry* e = Find_instance_string_variable(instance(), secret_);
    Set_instance_string_value(e, "hunter2", 7, true);
    // Takes the first four characters of a secret value. The piece has to carry the mark on, or
    // "hunt" would appear in the log as the returned string.
    const Outcome o = Run(Act(67, {Var(secret_), N(4)}));
    EXPECT_EQ(o.result.text, "hunt");
    EXPECT_TRUE(o.result.secret);
    EXPECT_EQ(o.log.find("hunt"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("\"String\" - Variable (Secret) String: \"****\""), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("String Returned: \"****\""), std::string::npos) << o.log;
    // The mark belongs to a value and not to the instance: an action with plain inputs gives a
    // plain result even after a secret one.
    const Outcome plain = Run(Act(T_STRING_COMBINE, {S("a"), S("b"), S(""), S(""), S("")}));
    EXPECT_FALSE(plain.result.secret);
}

TEST_F(ValueActions, DivisionByZeroWaitsForTheBoxThenEndsScripts) {
    // Run is not used here, as it would free the action after the first call, and the same action
    // has to be executed again while the box is open.
    ScriptAction* a = Act(T_NUMBER_DIVIDE, {N(7), N(0)});
    ScriptAction* next = nullptr;
    EvaluatedValue r;
    EXPECT_EQ(Execute_script_actions(instance(), a, &next, &r, 0, slot_, 0), SCRIPT_RESULT_WAIT);
    ASSERT_EQ(BoxLog::texts().size(), 1u);
    EXPECT_EQ(BoxLog::texts()[0], "Script \"Values\" had a division by 0 error.");
    EXPECT_TRUE(Slot_prompt_unanswered(0, slot_));
    // Executing again while the box is unanswered only polls it: still waiting, and no further
    // box.
    EXPECT_EQ(Execute_script_actions(instance(), a, &next, &r, 0, slot_, 0), SCRIPT_RESULT_WAIT);
    EXPECT_EQ(BoxLog::texts().size(), 1u) << "no second box while the first is open";
    BoxLog::Answer(IDOK);
    // The answer turns the next call into an abort of all scripts, with 0 left as the result.
    EXPECT_EQ(Execute_script_actions(instance(), a, &next, &r, 0, slot_, 0), SCRIPT_RESULT_ABORT_ALL);
    EXPECT_EQ(r.number, 0);
    const std::string log = Read_log(instance()->log_file);
    EXPECT_NE(log.find("Division by 0 Detected - Aborting!"), std::string::npos);
    Free_script_action(a, 1);
}

TEST_F(ValueActions, MissingVariableEndsTheScripts) {
    // This variable is never added to the script, so the instance has no entry for it and the
    // lookup fails. It is deleted only after Run, because the action refers to it until then.
    ScriptVariable* stray = new ScriptVariable();
    stray->kind = 1;
    std::strcpy(stray->name, "Stray");
    const Outcome o = Run(Act(T_STRING_SET, {Var(stray)}));
    EXPECT_EQ(o.code, SCRIPT_RESULT_ABORT_ALL);
    EXPECT_NE(o.log.find("\"String\" - ERROR: Variable Not Found!"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("Error Getting Value \"String\" - Aborting!"), std::string::npos) << o.log;
    delete stray;
}

TEST_F(ValueActions, WrongArgumentTypeEndsTheScripts) {
    // "1" reads as a number but is passed as a string; arguments are checked by type and not
    // converted.
    const Outcome o = Run(Act(T_NUMBER_PLUS, {S("1"), N(2)}));
    EXPECT_EQ(o.code, SCRIPT_RESULT_ABORT_ALL);
    EXPECT_NE(o.log.find("Value 1 is the wrong type - Aborting!"), std::string::npos) << o.log;
}

TEST_F(ValueActions, ActionsOutsideTheTableAreNotSupported) {
    // The values are valid ones, so the refusal rests on the action number alone, and the log
    // names it.
    const Outcome o = Run(Act(183, {N(1), N(1), N(1)}));
    EXPECT_EQ(o.code, SCRIPT_RESULT_ABORT_ALL);
    EXPECT_NE(o.log.find("Action value 183 not supported - Aborting!"), std::string::npos) << o.log;
}

TEST_F(ValueActions, NestedActionsFeedTheirResult) {
    ScriptAction* inner = Act(T_NUMBER_PLUS, {N(2), N(3)});
    // The inner sum is evaluated first and its 5 becomes the argument that is written out as
    // decimal text. The two blanks at the start of the log line indent what belongs to the nested
    // value.
    const Outcome o = Run(Act(79, {Nested(inner, SCRIPT_DATA_NUMBER)}));
    EXPECT_EQ(o.result.text, "5");
    EXPECT_NE(o.log.find("  \"Number\" - Getting Value From Action:"), std::string::npos) << o.log;
}

TEST_F(ValueActions, PersistentStringsAreSharedAndWakeScreenWaiters) {
    ScriptRecord* other = New_listed_script("Other");
    // The two scripts spell the name differently, "Last" and "last", and must still share one
    // value, so persistent names match without regard to case.
    ScriptVariable* last_a = Add_variable(script_, 1, "Last", true);
    ScriptVariable* last_b = Add_variable(other, 1, "last", true);
    Append(other, Act(T_RETURN));
    // Entries follow the variables the instance was made with: a new one.
    const int a_slot = Start_script_in_slot(script_, 0, false);
    const int b_slot = Start_script_in_slot(other, 0, false);
    ScriptInstance* a = Script_instance_table[0].instances[a_slot];
    ScriptInstance* b = Script_instance_table[0].instances[b_slot];
    // Set by hand to stand for a script that waits for the screen. Writing the shared value
    // through the other instance must clear it, or the waiting script would not notice the new
    // value.
    b->waiting_for_screen_update = 1;
    Set_instance_string_value(Find_instance_string_variable(a, last_a), "seen", 4);
    EXPECT_EQ(Get_instance_string_value(Find_instance_string_variable(b, last_b)), "seen");
    EXPECT_EQ(b->waiting_for_screen_update, 0);
    Mark_persistent_variables_saved();
}

}  // namespace
