// Script validation: each check as a message box and as a build line, the
// build context's lines, and the block check over deep nests.

#include "script_editor_support.h"

#include "script/script_builders.h"
#include "script/script_store.h"
#include "script_editor/script_validation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace script_editor_test;
using namespace script_test;

namespace {

// Builds small scripts with one known fault or none and checks what the validation reports. The
// ScriptMessageTarget decides where messages go: with a buffer they are collected as build lines,
// without one they appear as message boxes, which the tests read through boxes(). File name and
// line numbers in build lines come from a build context kept outside the script, so
// Set_validation_build_context has to run before a check whose text shows them. Later tests call
// the interactive check, the call check and the block check directly.
class ScriptValidation : public ScriptEditorTest {};

void value_variable(ScriptValue& v, ScriptVariable* var) {
    v.type = 0x20 | (var->kind == 1 ? 1u : var->kind == 2 ? 2u : 4u);
    v.variable = var;
}
void value_number(ScriptValue& v, int n) {
    v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
    v.number = n;
}
void value_string(ScriptValue& v, const char* text) {
    v.type = SCRIPT_VALUE_CONSTANT_STRING;
    v.text = text;
}
// An empty name makes the argument positional. Arguments are appended, so the order of the calls
// is the order in which messages such as "Optional 1.1" count them. The value is a variable at
// first; a case that needs a constant replaces it afterwards.
ScriptArgument* add_argument(ScriptAction* call, const char* name, ScriptVariable* var, bool exchange) {
    ScriptArgument* a = New_script_argument();
    Set_script_name(a->name, name, std::strlen(name));
    a->positional = name[0] == 0;
    a->exchange = exchange ? 1 : 0;
    value_variable(a->value, var);
    append_node(&call->arguments, a);
    return a;
}

// One fault, with its text in both modes. A case may be valid and still have build_text, as
// warnings do not fail a script. An empty box next to a non-empty build_text means the box is not
// compared at all, whereas with both empty no box may appear.
struct Case {
    const char* name;
    std::function<void(ScriptRecord*)> build;  // on a script "S" with string t, number n, boolean b
    bool valid;
    std::string build_text;  // all build output ("" none)
    std::string box;         // the last box ("Caption|text"; "" none)
};

TEST_F(ScriptValidation, ChecksAsBoxesAndBuildLines) {
    const Case cases[] = {
        {"a valid script", [](ScriptRecord* s) { Add_action(s, 4); }, true, "", ""},
        {"blank line last",
         [](ScriptRecord* s) {
             Add_action(s, 4);
             // Type 0 is a blank line. Placed after the Return it becomes the last action, and a
             // script may not end with it.
             Add_action(s, 0);
         },
         false, "S.qvk : error QV2039: Action 2: Script ends with an invalid action. Try adding \"Return\" or deleting blank lines at the end.",
         "Error|Action 2:\n\nScript ends with an invalid action. Try adding \"Return\" or deleting blank lines at the end."},
        {"division by zero warns",
         [](ScriptRecord* s) {
             ScriptAction* d = Add_action(s, 103);
             // The result is assigned, so the warning about an unassigned result stays out and the
             // zero divisor is the only thing reported.
             d->assigned = s->number_variables;
             value_variable(d->values[0], s->number_variables);
             value_number(d->values[1], 0);
             Add_action(s, 4);
         },
         true, "S.qvk : warning QV1004: Action 1: Division by 0 is not allowed.\r\n",
         "Warning|Action 1:\n\nDivision by 0 is not allowed."},
        {"result not assigned warns",
         [](ScriptRecord* s) {
             Add_action(s, 92);
             Add_action(s, 4);
         },
         true, "S.qvk : warning QV1005: Action 1: No variable assigned the value for this action.\r\n",
         "Warning|Action 1:\n\nNo variable assigned the value for this action."},
        {"variable for an action without result",
         [](ScriptRecord* s) {
             Add_action(s, 24)->assigned = s->number_variables;
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Action 1: Variable assigned the value for an action with no return value.",
         "Error|Action 1:\n\nVariable assigned the value for an action with no return value."},
        {"positional and named exchange of one variable",
         [](ScriptRecord* s) {
             ScriptAction* c = Add_action(s, 30);
             value_string(c->values[0], "Sub");
             // One variable may take part both as a positional and as a named exchange; the next
             // case shows that two named exchanges of it are refused.
             add_argument(c, "", s->string_variables, true);
             add_argument(c, "Total", s->string_variables, true);
             Add_action(s, 4);
         },
         true, "", ""},
        {"two named exchanges of one variable",
         [](ScriptRecord* s) {
             ScriptAction* c = Add_action(s, 30);
             value_string(c->values[0], "Sub");
             add_argument(c, "A", s->string_variables, true);
             // The names differ but both would return into t. The message points at optional 1 of
             // action 1, the first of the pair.
             add_argument(c, "B", s->string_variables, true);
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Optional 1.1: Variable \"t\" is assigned a return value more than once.",
         "Error|Optional 1.1:\n\nVariable \"t\" is assigned a return value more than once."},
        {"one name given twice",
         [](ScriptRecord* s) {
             ScriptAction* c = Add_action(s, 30);
             value_string(c->values[0], "Sub");
             add_argument(c, "A", s->string_variables, false);
             // Different variables and no exchange, so the repeated name A is the only fault.
             add_argument(c, "A", s->number_variables, false);
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Optional 1.1:Called script variable \"A\" is assigned a value more than once.", ""},
        {"exchange of a constant",
         [](ScriptRecord* s) {
             ScriptAction* c = Add_action(s, 30);
             value_string(c->values[0], "Sub");
             ScriptArgument* a = add_argument(c, "A", s->string_variables, true);
             // The argument holds a variable from add_argument, so the value is cleared before it
             // becomes a constant. A constant gives the called script nothing to return into.
             Clear_script_value(&a->value);
             value_number(a->value, 5);
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Optional 1.1: Called script cannot return the value.", ""},
        {"optionals on another action",
         [](ScriptRecord* s) {
             ScriptAction* m = Add_action(s, 27);
             value_number(m->values[0], 5);
             // The action's own value is filled in properly, so only the argument list is at
             // fault; the cases above hang theirs on action 30, the call.
             add_argument(m, "A", s->string_variables, false);
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Action 1: Optionals not supported for this action.", ""},
        {"end of switch without switch",
         [](ScriptRecord* s) {
             Add_action(s, 179);
             Add_action(s, 4);
         },
         false, "S.qvk(5) : error QV2039: The End_Switch action does not have a matching Switch action.",
         "Error|Script \"S\":\n\nThe End_Switch action on line 5 does not have a matching Switch action."},
        {"break inside a case",
         [](ScriptRecord* s) {
             value_variable(Add_action(s, 176)->values[0], s->number_variables);
             value_number(Add_action(s, 177)->values[0], 1);
             // A Break needs a While or a Switch around it, and here the Switch is enough. The
             // missing Default is no fault either.
             Add_action(s, 17);
             Add_action(s, 179);
             Add_action(s, 4);
         },
         true, "", ""},
        {"if without end",
         [](ScriptRecord* s) {
             value_variable(Add_action(s, 9)->values[0], s->boolean_variables);
             value_variable(Add_action(s, 13)->values[0], s->boolean_variables);
             Add_action(s, 15);
             Add_action(s, 4);
         },
         false, "S.qvk(5) : error QV2039: The If action is missing an End_If action.", ""},
        {"while closed outside its if",
         [](ScriptRecord* s) {
             value_variable(Add_action(s, 9)->values[0], s->boolean_variables);
             value_variable(Add_action(s, 13)->values[0], s->boolean_variables);
             Add_action(s, 12);
             Add_action(s, 15);
             Add_action(s, 4);
         },
         false, "S.qvk(6) : error QV2039: The While action is missing an End_While action.", ""},
        {"second else",
         [](ScriptRecord* s) {
             value_variable(Add_action(s, 9)->values[0], s->boolean_variables);
             Add_action(s, 11);
             Add_action(s, 11);
             Add_action(s, 12);
             Add_action(s, 4);
         },
         false, "S.qvk(7) : error QV2039: The Else action is not valid.", ""},
        {"case outside a switch",
         [](ScriptRecord* s) {
             value_number(Add_action(s, 177)->values[0], 1);
             Add_action(s, 4);
         },
         false, "S.qvk(5) : error QV2039: The Case action cannot be outside of a Switch action block.", ""},
        {"two defaults",
         [](ScriptRecord* s) {
             value_variable(Add_action(s, 176)->values[0], s->number_variables);
             Add_action(s, 178);
             Add_action(s, 178);
             Add_action(s, 179);
             Add_action(s, 4);
         },
         false, "S.qvk(7) : error QV2039: Too many Default actions for the Switch action. There can only be one.", ""},
        {"continue outside a loop",
         [](ScriptRecord* s) {
             Add_action(s, 16);
             Add_action(s, 4);
         },
         false, "S.qvk(5) : error QV2039: The Continue action is not inside a While loop.", ""},
        {"break outside a loop",
         [](ScriptRecord* s) {
             Add_action(s, 17);
             Add_action(s, 4);
         },
         false, "S.qvk(5) : error QV2039: The Break action is not inside a While loop or a Switch block.", ""},
        {"labels of one text",
         [](ScriptRecord* s) {
             value_string(Add_action(s, 3)->values[0], "x");
             value_string(Add_action(s, 3)->values[0], "x");
             Add_action(s, 4);
         },
         false, "S.qvk(5), (6) : error QV2039: Both Goto Labels have the same value (\"x\").",
         "Error|Script \"S\"; Action 1 and Action 2:\n\nBoth Goto Labels have the same value (\"x\")."},
        {"goto without its label",
         [](ScriptRecord* s) {
             value_string(Add_action(s, 2)->values[0], "x");
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Goto action Label \"x\" not specified.", ""},
        {"empty name",
         [](ScriptRecord* s) {
             // The build line still starts with S.qvk, because the file name comes from the path
             // in the build context and not from the script's name.
             s->name[0] = 0;
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: The script name cannot be empty.", "Error|Script \"\":\n\nThe name cannot be empty."},
        {"variable names of two types",
         [](ScriptRecord* s) {
             // The script already has a string variable t. Names are compared without regard to
             // case and across types, so a number variable T clashes with it.
             Add_variable(s, 2, "T");
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: The variable \"t\" is already in use by a number variable.", ""},
        {"key modifier",
         [](ScriptRecord* s) {
             // The key is set as well, so that the modifier 3 is the only thing wrong with the
             // activation.
             s->on_key_key = 0x41;
             s->on_key_modifier = 3;
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: The key combination modifier is not valid.", ""},
        {"value of a nested action with a next",
         [](ScriptRecord* s) {
             ScriptAction* d = Add_action(s, 27);
             d->values[0].type = SCRIPT_VALUE_NUMBER_ACTION;
             d->values[0].action = New_action(92);
             // Not owned by the value (a nested action has no list).
             static ScriptAction second;
             second.type = 92;
             // A nested action must stand alone, so a next link is an error. The position 1.1.1
             // reads as action 1, value 1, and the action inside that value.
             d->values[0].action->next = &second;
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Action 1.1.1: A value can only have one action.", ""},
        {"value in a slot past the count",
         [](ScriptRecord* s) {
             ScriptAction* d = Add_action(s, 27);
             value_number(d->values[0], 1);
             // This action uses one value. Slots count from 0 here and from 1 in the message, so
             // values[3] is reported as value 4.
             value_number(d->values[3], 1);
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Action 1: Value 4 is not empty", ""},
        {"variable of another script",
         [](ScriptRecord* s) {
             // Static, because the script keeps a pointer to it after this function has returned.
             static ScriptVariable stranger;
             // The kind agrees with the value's type, so the check fails only because the variable
             // is not in the script's own list.
             stranger.kind = 2;
             ScriptAction* d = Add_action(s, 27);
             d->values[0].type = SCRIPT_VALUE_NUMBER_VARIABLE;
             d->values[0].variable = &stranger;
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Value 1.1: Number variable not found.", ""},
        {"string too long",
         [](ScriptRecord* s) {
             value_string(Add_action(s, 19)->values[0], "");
             // One character more than the 4299 that the writer's test stores and reads back.
             s->actions->values[0].text.assign(4300, 'x');
             Add_action(s, 4);
         },
         false, "S.qvk : error QV2039: Value 1.1: Constant string exceeds maximum length.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool build : {true, false}) {
            // A fresh script for each mode, so that neither run sees what the other left in it.
            OwnedScript s = Make_script("S");
            Add_variable(s.get(), 1, "t");
            Add_variable(s.get(), 2, "n");
            Add_variable(s.get(), 3, "b");
            c.build(s.get());
            // Called after the case has added its variables, as the line of the first action
            // depends on how many declarations come before it.
            Set_validation_build_context(s.get(), u"C:\\scripts\\S.qvk");
            // The box list outlives a run, so the boxes of the previous case are dropped before
            // this one is checked.
            boxes().clear();
            std::u16string out;
            ScriptMessageTarget target;
            if (build) {
                target.buffer = &out;
                target.capacity = 1000;
            }
            EXPECT_EQ(Validate_script(s.get(), target), c.valid) << build;
            if (build) {
                EXPECT_EQ(U(out), c.build_text);
                // In build mode no message may open a box as well, which would halt an unattended
                // build.
                EXPECT_TRUE(boxes().empty());
            } else if (!c.box.empty() || c.build_text.empty()) {
                // Only the last box is compared. The condition above leaves out cases that give a
                // build text but no box text.
                EXPECT_EQ(boxes().empty() ? "" : boxes().back(), c.box);
            }
        }
    }
}

TEST_F(ScriptValidation, BuildContextNamesTheLineOfTheFirstAction) {
    OwnedScript s = Make_script("Login");
    Add_variable(s.get(), 1, "a");
    Add_variable(s.get(), 1, "b");
    s->from_menu = 1;
    Add_action(s.get(), 17);
    Add_action(s.get(), 4);
    Set_validation_build_context(s.get(), u"C:\\scripts\\Login.qvk");
    EXPECT_EQ(Validation_build_context().file_name, "Login.qvk");
    EXPECT_EQ(Validation_build_context().first_action_line, 5u);
    std::u16string out;
    ScriptMessageTarget target;
    target.buffer = &out;
    target.capacity = 1000;
    EXPECT_FALSE(Validate_script(s.get(), target));
    EXPECT_EQ(U(out), "Login.qvk(5) : error QV2039: The Break action is not inside a While loop or a Switch block.");
    // The target also keeps the line of the fault as a number, so a caller need not parse it out
    // of the text.
    EXPECT_EQ(target.last_line, 5u);
    // A null script with an empty path resets the context, and lines count from 1 again.
    Set_validation_build_context(nullptr, u"");
    EXPECT_EQ(Validation_build_context().first_action_line, 1u);
}

// The same unfinished action passes the interactive check and fails as a build, so a change to the
// value check has to keep the two modes apart.
TEST_F(ScriptValidation, EmptyValueFailsOnlyInBuildMode) {
    OwnedScript s = Make_script("S");
    Add_action(s.get(), 19);  // Keypress_String with its text missing
    Add_action(s.get(), 4);
    EXPECT_TRUE(Validate_script_interactive(s.get(), nullptr));
    std::u16string out;
    ScriptMessageTarget target;
    target.buffer = &out;
    target.capacity = 1000;
    EXPECT_FALSE(Validate_script(s.get(), target));
    // No build context is set in this test, so the text starts with the separator and has no file
    // name in front.
    EXPECT_EQ(U(out), " : error QV2039: Value 1.1: Invalid type (0x00)");
}

// A single warning line takes close to 80 characters, so the second of the fifty is already cut
// partway. Running out of room does not make the script invalid, and the buffer ends at exactly
// 100 characters.
TEST_F(ScriptValidation, BuildBufferIsCutAtItsCapacity) {
    OwnedScript s = Make_script("S");
    for (int i = 0; i < 50; ++i) Add_action(s.get(), 92);
    Add_action(s.get(), 4);
    std::u16string out;
    ScriptMessageTarget target;
    target.buffer = &out;
    target.capacity = 100;
    EXPECT_TRUE(Validate_script(s.get(), target));
    EXPECT_EQ(out.size(), 100u);
}

TEST_F(ScriptValidation, CallsToScriptsThatAreNotLoaded) {
    // Emptied first, so that a script named Gone cannot be there by chance.
    Reset_script_store();
    OwnedScript s = Make_script("S");
    value_string(Add_action(s.get(), 30)->values[0], "Gone");
    // The script calls itself. It is not in the store either, yet no warning is expected for it: a
    // script's own name counts as existing.
    value_string(Add_action(s.get(), 30)->values[0], "S");
    Add_action(s.get(), 4);
    std::u16string out;
    ScriptMessageTarget target;
    target.buffer = &out;
    target.capacity = 1000;
    Check_script_calls(s.get(), target);
    EXPECT_EQ(U(out), " : warning QV1003: Action 1: Call to non-existing script \"Gone\".\r\n");
}

TEST_F(ScriptValidation, MissingHostProfileWarnsInAnErrorBox) {
    // Replaces the profile lookup, so the outcome depends only on this rule and not on profiles
    // set up elsewhere.
    Script_editor_hooks().Host_profile_exists = [](const std::string& name) { return name == "known"; };
    OwnedScript s = Make_script("S");
    Add_host_profile(s.get(), "known");
    Add_host_profile(s.get(), "gone");
    Add_action(s.get(), 4);
    // The box has the caption Error, but the script still counts as valid: a missing profile does
    // not fail the check.
    EXPECT_TRUE(Validate_script_interactive(s.get(), nullptr));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Error|Script \"S\":\n\nThe host profile \"gone\" does not exist.");
}

// The block check keeps its own stack: a nest far deeper than any call
// stack could recurse through is checked, and a fault at its bottom found.
TEST_F(ScriptValidation, DeepNestOfBlocks) {
    constexpr int depth = 100000;
    OwnedScript s = Make_script("S");
    ScriptVariable* b = Add_variable(s.get(), 3, "b");
    // Points at the link to fill next, first the script's head and then each new action's next, so
    // appending costs the same at every depth.
    ScriptAction** tail = &s->actions;
    const auto add = [&](std::uint32_t type) {
        ScriptAction* a = New_action(type);
        *tail = a;
        tail = &a->next;
        return a;
    };
    // Even levels are If and odd levels While. The depth is even, so the last level, 99999, is a
    // While, as the Continue below requires.
    for (int i = 0; i < depth; ++i) value_variable(add(i % 2 ? 13 : 9)->values[0], b);
    ScriptAction* middle = add(16);  // Continue: inside the innermost While
    // Closes the levels from the inside out, each with the end that fits its opening: 15 for a
    // While, 12 for an If.
    for (int i = depth - 1; i >= 0; --i) add(i % 2 ? 15 : 12);
    add(4);
    std::u16string out;
    ScriptMessageTarget target;
    target.buffer = &out;
    target.capacity = 1000;
    EXPECT_TRUE(Validate_script_blocks(s.get(), nullptr, nullptr, 1, false, false, false, target)) << U(out);
    // Changing the type in place reuses the whole nest; the blocks around the middle action stay
    // balanced.
    middle->type = 11;  // an Else in a While inside an If is accepted once
    EXPECT_TRUE(Validate_script_blocks(s.get(), nullptr, nullptr, 1, false, false, false, target)) << U(out);
    middle->type = 179;  // End_Switch with no Switch
    EXPECT_FALSE(Validate_script_blocks(s.get(), nullptr, nullptr, 1, false, false, false, target));
    EXPECT_EQ(U(out), "(100001) : error QV2039: The End_Switch action does not have a matching Switch action.");
}

}  // namespace
