// The script model: the action table, copy, compare and free of records,
// and the nesting limit.

#include "script/script_action_table.h"
#include "script/script_model.h"
#include "script_builders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace script_test;

namespace {

TEST(ScriptActionTable, SignaturesOfTellingRows) {
    struct Case {
        const char* name;
        std::uint32_t type;
        int count;
        std::uint32_t result;
        std::uint32_t codes[5];
        std::uint8_t flag;
    };
    // The count is the number of codes in use, and the codes after them are 0. "field row text",
    // for example, has three codes followed by two zeros.
    const Case cases[] = {
        {"blank line", 0, 0, 0, {0, 0, 0, 0, 0}, 0},
        {"return", 4, 1, 0, {0xFF, 0, 0, 0, 0}, 0},
        {"call", 30, 5, 0, {0x11, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
        {"boolean and", 37, 5, 0x14, {0xF4, 0xF4, 0xF4, 0xF4, 0xF4}, 0},
        {"string combine", 66, 5, 0x11, {0xF1, 0xF1, 0xF1, 0xF1, 0xF1}, 0},
        {"field row text", 113, 3, 0x12, {0xF1, 0xF4, 0xF4, 0, 0}, 0},
        {"speech to text", 143, 2, 0x14, {0x21, 0xF1, 0, 0, 0}, 0},
        {"speech no wait", 152, 3, 0x14, {0x24, 0x21, 0xF1, 0, 0}, 0},
        {"key capture", 161, 3, 0, {0xF2, 0xF1, 0x24, 0, 0}, 0},
        {"button", 31, 5, 0, {0xF1, 0xF2, 0xF2, 0xF2, 0x24}, 0},
        {"switch", 176, 1, 0, {0x33, 0, 0, 0, 0}, 0},
        {"memory load", 180, 0, 0x12, {0, 0, 0, 0, 0}, 0},
        {"restart supporting", 182, 2, 0x14, {0xF2, 0xF4, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with values no row expects, so one that the call leaves unwritten is
        // noticed. All five codes must be written, even for an action without arguments.
        std::uint32_t result = 99;
        std::uint32_t codes[5] = {9, 9, 9, 9, 9};
        std::uint8_t flag = 9;
        EXPECT_EQ(Get_action_signature(c.type, &result, codes, &flag), c.count);
        EXPECT_EQ(result, c.result);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(codes[i], c.codes[i]) << i;
        EXPECT_EQ(flag, c.flag);
    }
}

TEST(ScriptActionTable, TypeAboveTheTableFillsNothing) {
    std::uint32_t result = 77;
    std::uint32_t codes[5] = {7, 7, 7, 7, 7};
    std::uint8_t flag = 7;
    // 183 is the first type past the table. The call returns -1 and must leave the caller's
    // variables as they were.
    EXPECT_EQ(Get_action_signature(183, &result, codes, &flag), -1);
    EXPECT_EQ(result, 77u);
    EXPECT_EQ(codes[0], 7u);
    EXPECT_EQ(flag, 7);
    // With a type out of range the outputs are not touched, so null pointers are allowed here.
    EXPECT_EQ(Get_action_signature(0xFFFFFFFF, nullptr, nullptr, nullptr), -1);
}

TEST(ScriptActionTable, ParallelTablesAgree) {
    std::set<std::string> names;
    for (int type = 0; type < SCRIPT_ACTION_TYPES; ++type) {
        SCOPED_TRACE(type);
        const ScriptActionNames& n = Script_action_names[type];
        ASSERT_NE(n.name, nullptr);
        // The insert reports false when the name is already in the set, which catches two types
        // with the same name.
        EXPECT_TRUE(names.insert(n.name).second) << "duplicate name " << n.name;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(n.arguments[i] != nullptr, Script_action_signatures[type].codes[i] != 0) << i;
        ASSERT_NE(Script_action_help[type].text, nullptr);
        EXPECT_GT(std::strlen(Script_action_help[type].text), 10u);
        // Only type 30, Call, carries the flag.
        EXPECT_EQ(Script_action_signatures[type].flag, type == 30 ? 1 : 0);
    }
}

TEST(ScriptActionTable, HelpFlagsMarkTheirActions) {
    std::set<std::string> ends, waits;
    int ignored = 0;
    for (int type = 0; type < SCRIPT_ACTION_TYPES; ++type) {
        if (Script_action_help[type].ends_script) ends.insert(Script_action_names[type].name);
        if (Script_action_help[type].waits) waits.insert(Script_action_names[type].name);
        // Adds the flag as 0 or 1, so the sum is the number of actions whose result may be
        // ignored.
        ignored += Script_action_help[type].result_ignored;
    }
    EXPECT_EQ(ends, (std::set<std::string>{"Return", "Abort", "Abort_All", "Disconnect", "Exit_Application"}));
    EXPECT_EQ(waits.size(), 10u);
    EXPECT_TRUE(waits.count("Call"));
    EXPECT_TRUE(waits.count("Ask_Number"));
    EXPECT_EQ(ignored, 22);
    EXPECT_TRUE(Script_action_help[64].result_ignored);  // Escape_Sequence
    EXPECT_TRUE(std::strstr(Script_action_help[159].text, "Vantrell"));
}

TEST(ScriptActionTable, ResultTypesByRange) {
    // Most pairs sit at the edges of a range, where an off-by-one would show: 34 gives no result
    // and 35 a boolean, 56 is still boolean and 57 a string. Type 183, past the table, gives 0 as
    // well.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0},      {34, 0},     {35, 0x14},  {56, 0x14},  {57, 0x11},  {86, 0x11},  {87, 0x12},
        {120, 0x12}, {121, 0x14}, {128, 0x11}, {131, 0},    {146, 0x12}, {150, 0x11}, {153, 0},
        {157, 0x14}, {159, 0x11}, {160, 0},    {165, 0x12}, {167, 0x11}, {170, 0x14}, {175, 0x12},
        {179, 0},    {180, 0x12}, {182, 0x14}, {183, 0},
    };
    for (const auto& [type, result] : cases) EXPECT_EQ(Script_action_result_type(type), result) << type;
}

// A script with a string variable and an action whose values use it.
OwnedScript script_with_variable_use() {
    OwnedScript s = Make_script("Source");
    ScriptVariable* name = Add_variable(s.get(), 1, "Name");
    ScriptAction* a = Add_action(s.get(), 65);  // String_Set
    // The same variable is used as a value and as the assigned target, so a copy has to rebind it
    // in both places.
    Set_variable(a->values[0], name);
    a->assigned = name;
    return s;
}

TEST(ScriptModel, CopyIntoScriptWithoutTheVariableKeepsTypeWithNullVariable) {
    OwnedScript source = script_with_variable_use();
    OwnedScript target = Make_script("Target");
    ScriptAction* copy = New_script_action();
    // The third argument is the script in which the copy looks for its variables. Target has none
    // called "Name", so the value keeps its type but loses its pointer, and a reader of a variable
    // value must be ready for null.
    Copy_script_action(copy, source->actions, target.get());
    EXPECT_EQ(copy->values[0].type, SCRIPT_VALUE_STRING_VARIABLE);
    EXPECT_EQ(copy->values[0].variable, nullptr);
    EXPECT_EQ(copy->assigned, nullptr);
    // Comparing such a value never follows the null variable.
    EXPECT_FALSE(Compare_script_actions(copy, source->actions));
    EXPECT_FALSE(Compare_script_actions(source->actions, copy));
    Free_script_action(copy, 1);
}

TEST(ScriptModel, CopyRebindsVariablesByNameIgnoringCase) {
    OwnedScript source = script_with_variable_use();
    OwnedScript target = Make_script("Target");
    // The copy must point to this variable of the target, although the case differs. A pointer to
    // the source's variable would dangle once the source script is freed.
    ScriptVariable* other = Add_variable(target.get(), 1, "NAME");
    ScriptAction* copy = New_script_action();
    Copy_script_action(copy, source->actions, target.get());
    EXPECT_EQ(copy->values[0].variable, other);
    EXPECT_EQ(copy->assigned, other);
    Free_script_action(copy, 1);
}

TEST(ScriptModel, BreakOnStartIsNotCompared) {
    OwnedScript a = script_with_variable_use();
    OwnedScript b = Make_script("x");
    Copy_script(b.get(), a.get());
    EXPECT_EQ(b->break_on_start, 0);
    // The flags are set one after the other. The first leaves the scripts equal, so the later
    // difference comes from from_other_script alone.
    b->break_on_start = 1;
    EXPECT_TRUE(Compare_scripts(a.get(), b.get()));
    b->from_other_script = 1;
    EXPECT_FALSE(Compare_scripts(a.get(), b.get()));
}

TEST(ScriptModel, UnnamedPositionalArgumentMatchesNamedOne) {
    struct Case {
        const char* name;
        const char* left_name;
        bool left_positional;
        const char* right_name;
        bool right_positional;
        bool equal;
    };
    // The positional flags must agree first. A positional argument without a name then matches any
    // name, and otherwise the names must be identical, including case, unlike the lookup of
    // variables.
    const Case cases[] = {
        {"positional without name vs named", "", true, "Count", true, true},
        {"both named alike", "Count", false, "Count", false, true},
        {"both named differently", "Count", false, "Other", false, false},
        {"positional flags differ", "", true, "Count", false, false},
        {"names differ in case", "count", false, "Count", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptArgument* x = New_script_argument();
        ScriptArgument* y = New_script_argument();
        // Both values are 5, so only the names and flags can decide the result.
        Set_number(x->value, 5);
        Set_number(y->value, 5);
        Set_script_name(x->name, c.left_name, std::strlen(c.left_name));
        Set_script_name(y->name, c.right_name, std::strlen(c.right_name));
        x->positional = c.left_positional;
        y->positional = c.right_positional;
        EXPECT_EQ(Compare_script_arguments(x, y), c.equal);
        Free_script_argument(x, 1);
        Free_script_argument(y, 1);
    }
}

TEST(ScriptModel, ReturnTypeIsThatOfTheLastReturn) {
    OwnedScript s = Make_script("R");
    EXPECT_EQ(Get_script_return_type(s.get()), 0u);
    Set_number(Add_action(s.get(), 4)->values[0], 3);
    // An action other than Return stands between the two and must not affect the type.
    Add_action(s.get(), 23);
    Set_text(Add_action(s.get(), 4)->values[0], "done");
    EXPECT_EQ(Get_script_return_type(s.get()), SCRIPT_VALUE_CONSTANT_STRING);
    // The last Return has no value, so the type falls back to 0 even though earlier ones returned
    // a number and a string.
    Add_action(s.get(), 4);
    EXPECT_EQ(Get_script_return_type(s.get()), 0u);
}

TEST(ScriptModel, ParametersMarkTheirVariables) {
    OwnedScript s = Make_script("P");
    ScriptVariable* text = Add_variable(s.get(), 1, "Text");
    ScriptVariable* count = Add_variable(s.get(), 2, "Count");
    ScriptVariable* flag = Add_variable(s.get(), 3, "Flag");
    // The code '!' stands for a string parameter here. "TEXT" marks the variable "Text", so names
    // are matched without regard to case.
    Add_parameter(s.get(), '!', "TEXT");
    Add_parameter(s.get(), '"', "Flag");  // a number parameter does not mark a boolean
    Mark_parameter_variables(s.get());
    EXPECT_EQ(text->parameter, 1);
    EXPECT_EQ(count->parameter, 0);
    EXPECT_EQ(flag->parameter, 0);
}

// A chain of String_Upper actions, each the value of the one before.
ScriptAction* nested_chain(int depth) {
    ScriptAction* top = New_action(70);
    ScriptAction* a = top;
    // Starts at 1 because the top action already counts: a depth of 3 adds two inner actions, and
    // the innermost holds "x". The loop does not recurse, so it can build chains of any length the
    // tests need.
    for (int i = 1; i < depth; ++i) {
        ScriptAction* inner = New_action(70);
        Set_action(a->values[0], inner, SCRIPT_DATA_STRING);
        a = inner;
    }
    Set_text(a->values[0], "x");
    return top;
}

// Counts the actions along the first values, the top one included. It ends at a value that is not
// a string action or at a null action.
int chain_depth(const ScriptAction* a) {
    int depth = 0;
    while (a) {
        ++depth;
        a = a->values[0].type == SCRIPT_VALUE_STRING_ACTION ? a->values[0].action : nullptr;
    }
    return depth;
}

TEST(ScriptModel, CopyAndCompareStopAtTheNestingLimit) {
    // A chain of exactly the limit must still be copied whole and compare equal.
    ScriptAction* shallow = nested_chain(SCRIPT_NESTING_LIMIT);
    ScriptAction* shallow_copy = New_script_action();
    Copy_script_action(shallow_copy, shallow, nullptr);
    EXPECT_EQ(chain_depth(shallow_copy), SCRIPT_NESTING_LIMIT);
    EXPECT_TRUE(Compare_script_actions(shallow, shallow_copy));

    // Eight levels too many. The copy ends early, at most one action past the limit, instead of
    // failing.
    ScriptAction* deep = nested_chain(SCRIPT_NESTING_LIMIT + 8);
    ScriptAction* deep_copy = New_script_action();
    Copy_script_action(deep_copy, deep, nullptr);
    EXPECT_LE(chain_depth(deep_copy), SCRIPT_NESTING_LIMIT + 1);
    // Even compared with itself, a chain that is too deep is reported as different: the comparison
    // gives up at the limit and does not assume that the rest is equal.
    EXPECT_FALSE(Compare_script_actions(deep, deep));
    for (ScriptAction* a : {shallow, shallow_copy, deep, deep_copy}) Free_script_action(a, 1);
}

TEST(ScriptModel, FreeingAVeryDeepChainDoesNotRecurse) {
    // Deep enough to overflow the stack if freeing recursed per level.
    Free_script_action(nested_chain(200000), 1);
    ScriptValue* v = new ScriptValue();
    // The value owns the chain, so freeing the value has to free the nested actions too.
    Set_action(*v, nested_chain(1000), SCRIPT_DATA_STRING);
    Free_script_value(v, 1);
}

TEST(ScriptModel, ClearKeepsOrDropsTheLink) {
    ScriptAction* first = New_action(23);
    ScriptAction* second = New_action(24);
    first->next = second;
    Set_text(first->values[0], "hello");
    Add_argument(first, "a", true, false);
    // With 1 the action is emptied but stays linked in its list, so it can be filled again in
    // place.
    Clear_script_action(first, 1);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(first->type, 0u);
    EXPECT_EQ(first->values[0].type, 0u);
    EXPECT_EQ(first->values[0].kind, SCRIPT_KIND_VALUE);
    EXPECT_EQ(first->arguments, nullptr);
    // With 0 the link is dropped as well, but the next action is not freed. The test still owns it
    // and frees it below.
    Clear_script_action(first, 0);
    EXPECT_EQ(first->next, nullptr);
    Free_script_action(first, 1);
    Free_script_action(second, 1);
}

TEST(ScriptModel, FindVariableIgnoresCase) {
    OwnedScript s = Make_script("F");
    Add_variable(s.get(), 2, "Alpha");
    ScriptVariable* beta = Add_variable(s.get(), 2, "Beta");
    EXPECT_EQ(Find_script_variable(s->number_variables, "bETA"), beta);
    EXPECT_EQ(Find_script_variable(s->number_variables, "Gamma"), nullptr);
    // A null head is an empty list, so the search finds nothing.
    EXPECT_EQ(Find_script_variable(nullptr, "Beta"), nullptr);
}

}  // namespace
