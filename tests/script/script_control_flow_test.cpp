// Control flow run through the run loop: blocks matched at run time, Switch
// fall-through and nesting, Break and Continue, missing partners, calls with
// parameters, exchanged variables and return values.

#include "script_engine_support.h"

#include "support/temp_dir.h"

#include <fstream>
#include <sstream>

using namespace script_test;

namespace {

class ControlFlow : public ScriptEngineTest {
protected:
    // A script whose persistent string "Trace" records the marks it passes,
    // so the path can be read after the script ended.
    ScriptRecord* Traced(const char* name) {
        // Has to be called before Mark, which appends to the variable kept in trace_. Another call
        // moves trace_ to the new script's variable.
        ScriptRecord* s = New_listed_script(name);
        trace_ = Add_variable(s, 1, "Trace", true);
        return s;
    }
    void Mark(ScriptRecord* s, const char* text) {
        // Joins the present trace, the mark and three empty strings, and assigns the result back
        // to the trace, so marks pile up in the order they are passed.
        Append(s, Act(T_STRING_COMBINE, {Var(trace_), S(text), S(""), S(""), S("")}, trace_));
    }
    std::string Trace() {
        for (PersistentStringEntry* e = Persistent_variable_lists.strings; e; e = e->next)
            if (std::strcmp(e->variable.name, "Trace") == 0) return e->value;
        return {};
    }
    // Starts the script and runs passes until its slot is empty (at most 20).
    int Run_to_end(ScriptRecord* s) {
        const int slot = Start_script_in_slot(s, 0, false);
        EXPECT_GE(slot, 0);
        Attach_log(Script_instance_table[0].instances[slot]);
        int passes = 0;
        // The limit keeps a script that does not end from hanging the test; callers check
        // afterwards that the slot is empty.
        while (Script_instance_table[0].instances[slot] && passes < 20) {
            Pass();
            ++passes;
        }
        return passes;
    }
    // The engine owns the log file and closes it when the instance ends;
    // the test reads it back by its path.
    void Attach_log(ScriptInstance* in) {
        // Each attach opens a file with a new number, so Log reads just the lines of the latest
        // script.
        log_path_ = dir_.file("log" + std::to_string(++logs_));
        in->log_file = Open_script_log_file(log_path_, true);
        in->log_path = log_path_;
    }
    std::string Log() {
        // The engine may still have the file open with lines in its buffer. Flushing the output
        // streams makes them visible to the separate reader below.
        std::fflush(nullptr);
        std::ifstream in(log_path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void TearDown() override {
        Mark_persistent_variables_saved();
        ScriptEngineTest::TearDown();
    }
    ScriptVariable* trace_ = nullptr;
    test_support::TempDir dir_;
    std::string log_path_;
    int logs_ = 0;
};

// Each row is a script body; the trace says which marks were passed.
struct FlowCase {
    const char* name;
    // A plain function pointer, so the table's lambdas can capture nothing and receive the fixture
    // and the script as arguments.
    void (*build)(ControlFlow& t, ScriptRecord* s);
    const char* trace;
};

class ControlFlowTable : public ControlFlow {
public:
    // Mark is protected in the base fixture, and the lambdas hold a reference to that base. They
    // cast it to this class, which the running test derives from, and reach Mark through this
    // public wrapper.
    void Mark_(ScriptRecord* s, const char* text) { Mark(s, text); }
};

TEST_F(ControlFlowTable, PathsThroughBlocks) {
    const FlowCase cases[] = {
        {"switch falls through until Break",
         [](ControlFlow& t, ScriptRecord* s) {
             auto& m = static_cast<ControlFlowTable&>(t);
             // Case 1 is skipped and Case 2 matches. Case 3 is then run through without being
             // compared, and Break goes past Case 4 to the end, which gives 23E.
             Append(s, Act(T_SWITCH, {N(2)}));
             Append(s, Act(T_CASE, {N(1)}));
             m.Mark_(s, "1");
             Append(s, Act(T_CASE, {N(2)}));
             m.Mark_(s, "2");
             Append(s, Act(T_CASE, {N(3)}));
             m.Mark_(s, "3");
             Append(s, Act(T_BREAK));
             Append(s, Act(T_CASE, {N(4)}));
             m.Mark_(s, "4");
             Append(s, Act(T_END_SWITCH));
             m.Mark_(s, "E");
         },
         "23E"},
        {"nested switch inside a case does not end the outer search",
         [](ControlFlow& t, ScriptRecord* s) {
             auto& m = static_cast<ControlFlowTable&>(t);
             Append(s, Act(T_SWITCH, {S("b")}));
             Append(s, Act(T_CASE, {S("a")}));
             Append(s, Act(T_SWITCH, {N(1)}));
             // These would match the outer value b if the search did not skip the inner Switch as
             // a whole. The outer search must go on to the Case after the inner End_Switch.
             for (int i = 0; i < 3; ++i) Append(s, Act(T_CASE, {S("b")}));
             m.Mark_(s, "inner");
             Append(s, Act(T_END_SWITCH));
             Append(s, Act(T_BREAK));
             Append(s, Act(T_CASE, {S("b")}));
             m.Mark_(s, "B");
             Append(s, Act(T_BREAK));
             Append(s, Act(T_END_SWITCH));
             m.Mark_(s, "E");
         },
         "BE"},
        {"default matches when no case did",
         [](ControlFlow& t, ScriptRecord* s) {
             auto& m = static_cast<ControlFlowTable&>(t);
             Append(s, Act(T_SWITCH, {N(9)}));
             Append(s, Act(T_CASE, {N(1)}));
             m.Mark_(s, "1");
             // With the value 9 the Case for 1 fails, and the search then stops here.
             Append(s, Act(T_DEFAULT));
             m.Mark_(s, "D");
             Append(s, Act(T_END_SWITCH));
         },
         "D"},
        {"break in a while inside a switch leaves the while only",
         [](ControlFlow& t, ScriptRecord* s) {
             auto& m = static_cast<ControlFlowTable&>(t);
             Append(s, Act(T_SWITCH, {N(1)}));
             Append(s, Act(T_CASE, {N(1)}));
             Append(s, Act(T_WHILE, {B(true)}));
             m.Mark_(s, "w");
             // Leaves the innermost block, so w is marked once although the condition is
             // constantly true. The second Break, after the loop, belongs to the Switch and skips
             // Case 2.
             Append(s, Act(T_BREAK));
             Append(s, Act(T_END_WHILE));
             m.Mark_(s, "after");
             Append(s, Act(T_BREAK));
             Append(s, Act(T_CASE, {N(2)}));
             m.Mark_(s, "2");
             Append(s, Act(T_END_SWITCH));
             m.Mark_(s, "E");
         },
         "wafterE"},
        {"if false takes else, nested if skipped",
         [](ControlFlow& t, ScriptRecord* s) {
             auto& m = static_cast<ControlFlowTable&>(t);
             // The search for this If's Else has to pass over the inner If with its own Else and
             // End_If; stopping at the inner Else would mark y.
             Append(s, Act(T_IF, {B(false)}));
             Append(s, Act(T_IF, {B(true)}));
             m.Mark_(s, "x");
             Append(s, Act(T_ELSE));
             m.Mark_(s, "y");
             Append(s, Act(T_END_IF));
             Append(s, Act(T_ELSE));
             m.Mark_(s, "e");
             Append(s, Act(T_END_IF));
             // If_Not turns the test round, so FALSE enters the first branch and skips the Else.
             Append(s, Act(T_IF_NOT, {B(false)}));
             m.Mark_(s, "n");
             Append(s, Act(T_ELSE));
             m.Mark_(s, "z");
             Append(s, Act(T_END_IF));
         },
         "en"},
        {"goto jumps after its label",
         [](ControlFlow& t, ScriptRecord* s) {
             auto& m = static_cast<ControlFlowTable&>(t);
             Append(s, Act(T_GOTO, {S("there")}));
             m.Mark_(s, "skipped");
             Append(s, Act(T_LABEL, {S("there")}));
             m.Mark_(s, "L");
         },
         "L"},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a reset store and a newly connected session. The trace is compared
        // exactly, so marks left from the row before would fail this one.
        Reset_script_store();
        Scripts_on_connect(0);
        ScriptRecord* s = Traced("Flow");
        c.build(*this, s);
        Append(s, Act(T_RETURN));
        Run_to_end(s);
        EXPECT_EQ(Trace(), c.trace);
        // Shows that the script really ended, and that Run_to_end did not just reach its limit of
        // passes.
        EXPECT_EQ(Script_instance_table[0].instances[0], nullptr);
    }
}

TEST_F(ControlFlow, WhileWithContinueCountsToThree) {
    ScriptRecord* s = Traced("Count");
    ScriptVariable* n = Add_variable(s, 2, "N");
    ScriptVariable* less = Add_variable(s, 3, "Less");
    // The loop tests a stored boolean, so it has to be computed once before the While and again
    // inside the body.
    Append(s, Act(T_NUMBER_LESS, {Var(n), N(3)}, less));
    Append(s, Act(T_WHILE, {Var(less)}));
    Append(s, Act(T_NUMBER_PLUS, {Var(n), N(1)}, n));
    // Must stand before the Continue, which jumps back and skips the rest of the body. From N = 0
    // the body runs with N at 1, 2 and 3; at 3 this turns Less to FALSE, after the third i has
    // still been marked.
    Append(s, Act(T_NUMBER_LESS, {Var(n), N(3)}, less));
    Mark(s, "i");
    Append(s, Act(T_CONTINUE));
    Mark(s, "never");
    Append(s, Act(T_END_WHILE));
    Mark(s, "E");
    Append(s, Act(T_RETURN));
    Run_to_end(s);
    EXPECT_EQ(Trace(), "iiiE");
}

TEST_F(ControlFlow, MissingPartnersEndTheSessionsScripts) {
    struct Case {
        const char* name;
        std::uint32_t type;
        V value;
        const char* logged;
    };
    // If and While get FALSE so that they have to look for their missing end at once; TRUE would
    // enter the block instead.
    const Case cases[] = {
        {"if without end", T_IF, B(false), "End_If Not Found - Aborting!"},
        {"while without end", T_WHILE, B(false), "End_While Not Found - Aborting!"},
        {"goto without label", T_GOTO, S("nowhere"), "Label \"nowhere\" Not Found - Aborting!"},
        {"break outside blocks", T_BREAK, None(), "End_While or End_Switch Not Found - Aborting!"},
        {"end while without while", T_END_WHILE, None(), "While Not Found - Aborting!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_script_store();
        Scripts_on_connect(0);
        ScriptRecord* s = Traced("Broken");
        ScriptRecord* other = New_listed_script("Bystander");
        // Holds the bystander in place, so it is still running when the broken script fails. It
        // has no error of its own, and its end can only come from the session-wide abort.
        Append(other, Act(T_WAIT_SCREEN));
        Append(other, Act(T_RETURN));
        Start_script_in_slot(other, 0, false);
        Append(s, Act(c.type, {c.value}));
        Mark(s, "x");
        Append(s, Act(T_RETURN));
        Run_to_end(s);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_NE(Log().find("Script(s) Aborted"), std::string::npos);
        // Run_to_end watches just the broken script's slot, so the bystander is checked through
        // the count.
        EXPECT_EQ(Count_script_instances(0), 0) << "every script of the session ended";
        EXPECT_EQ(Script_instance_table[0].scripts_active, 0);
    }
}

TEST_F(ControlFlow, CallPassesParametersAndExchangesVariables) {
    ScriptRecord* sub = New_listed_script("Sub");
    ScriptVariable* p = Add_variable(sub, 2, "P");
    ScriptVariable* y = Add_variable(sub, 2, "Y");
    // The double quote stands for a number parameter, matching the kind of the variable P with the
    // same name.
    Add_parameter(sub, '"', "P");
    Append(sub, Act(T_NUMBER_PLUS, {Var(y), Var(p)}, y));
    Append(sub, Act(T_RETURN, {Var(y)}));

    ScriptRecord* main = Traced("Main");
    ScriptVariable* x = Add_variable(main, 2, "X");
    ScriptVariable* r = Add_variable(main, 2, "R");
    Append(main, Act(T_NUMBER_SET, {N(1)}, x));
    ScriptAction* call = Act(T_CALL, {S("Sub")}, r);
    // Has no name and is matched by position, so 10 arrives in P, Sub's first parameter.
    Set_number(Add_argument(call, "", false, true)->value, 10);
    // Matched by name: X goes in as Y = 1, Sub makes it 1 + 10 = 11, and the exchange carries 11
    // back into X. The same 11 is returned into R.
    Set_variable(Add_argument(call, "Y", true, false)->value, x);
    Append(main, call);
    // Stops Main after the call, so its instance still exists when the test looks at its
    // variables.
    Append(main, Act(T_WAIT_SCREEN));
    Append(main, Act(T_RETURN));

    const int slot = Start_script_in_slot(main, 0, false);
    ScriptInstance* in = Script_instance_table[0].instances[slot];
    Attach_log(in);
    Pass();  // Main runs to the Call; Sub runs and returns.
    ASSERT_EQ(Script_instance_table[0].instances[slot], in) << "the caller is back in its slot";
    EXPECT_EQ(Find_instance_number_variable(in, x)->value, 11) << "Y = 1 + 10 came back into X";
    EXPECT_EQ(Find_instance_number_variable(in, r)->value, 11) << "the return value";
    EXPECT_EQ(in->current_action, call->next) << "the caller continues after the Call";
    EXPECT_NE(Log().find("Return Value 11 assigned to variable R"), std::string::npos) << Log();
}

TEST_F(ControlFlow, ReturnTypeMismatchIsLoggedAndNothingAssigned) {
    struct Case {
        const char* name;
        std::uint32_t assigned_kind;  // 0 none
        V returned;
        const char* logged;
    };
    // The two type numbers in a message use different scales: the expected one is the variable's
    // kind and the returned one is the value's type. Boolean is therefore 0x3 when expected but
    // 0x4 when returned.
    const Case cases[] = {
        {"number into a string", 1, N(5),
         "Return type mismatch from script \"Sub\". Expected type String(0x1) but was returned type 0x2 - Ignoring!"},
        {"nothing into a boolean", 3, None(),
         "Return type mismatch from script \"Sub\". Expected type Boolean(0x3) but was returned type 0 - Ignoring!"},
        {"a value where none is wanted", 0, B(true),
         "Return type mismatch from script \"Sub\". Expected no return value, but was returned type 0x4 - Ignoring!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_script_store();
        Scripts_on_connect(0);
        ScriptRecord* sub = New_listed_script("Sub");
        Append(sub, Act(T_RETURN, {c.returned}));
        ScriptRecord* main = New_listed_script("Main");
        // Kind 0 leaves the call without a target, which is the case of a value nobody asked for.
        ScriptVariable* target = c.assigned_kind ? Add_variable(main, c.assigned_kind, "Target") : nullptr;
        Append(main, Act(T_CALL, {S("Sub")}, target));
        Append(main, Act(T_WAIT_SCREEN));
        Append(main, Act(T_RETURN));
        const int slot = Start_script_in_slot(main, 0, false);
        ScriptInstance* in = Script_instance_table[0].instances[slot];
        // A known text is put in first, so that an assignment made in spite of the mismatch would
        // be seen.
        if (target && target->kind == 1) Set_instance_string_value(Find_instance_string_variable(in, target), "kept", 4);
        Attach_log(in);
        Pass();
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        if (target && target->kind == 1) {
            EXPECT_EQ(Find_instance_string_variable(in, target)->text, "kept");
        }
        EXPECT_EQ(Script_instance_table[0].instances[slot], in);
        // The mismatch is not fatal: Main has moved past the Call and waits at its next action.
        EXPECT_EQ(in->current_action->type, T_WAIT_SCREEN);
    }
}

TEST_F(ControlFlow, CallToAMissingScriptWaitsForTheBoxThenEndsAll) {
    ScriptRecord* main = Traced("Main");
    Append(main, Act(T_CALL, {S("Nowhere")}));
    Append(main, Act(T_RETURN));
    const int slot = Start_script_in_slot(main, 0, false);
    Attach_log(Script_instance_table[0].instances[slot]);
    Pass();
    ASSERT_EQ(BoxLog::texts().size(), 1u);
    EXPECT_EQ(BoxLog::texts()[0], "Script \"Main\" tried to call script \"Nowhere\", but that script is not available.");
    // Two more passes with the box unanswered must neither end the script nor open a second box.
    // The count at the end of the test checks the latter.
    Pass();
    Pass();
    EXPECT_NE(Script_instance_table[0].instances[slot], nullptr) << "waits while the box is open";
    // The answer alone ends nothing; the script acts on it in the next pass.
    BoxLog::Answer(IDOK);
    Pass();
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
    EXPECT_EQ(BoxLog::texts().size(), 1u);
}

TEST_F(ControlFlow, RunawayRecursionWarnsAtTwoHundredAndEndsAtTheHardLimit) {
    ScriptRecord* r = Traced("Again");
    Append(r, Act(T_CALL, {S("Again")}));
    Append(r, Act(T_RETURN));
    const int slot = Start_script_in_slot(r, 0, false);
    int passes = 0;
    // The limit on passes is the test's own guard against a chain that does not stop, so the check
    // after the loop tells an ended chain from an exhausted loop.
    while (Script_instance_table[0].instances[slot] && passes < 200) {
        Pass();
        // Closes the box after each pass, since an open one could hold the script where it is.
        BoxLog::Answer(IDOK);
        ++passes;
    }
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr) << "the chain ended before memory did";
    // Further boxes may follow the first, so the number is left open and just the first text is
    // compared.
    ASSERT_GE(BoxLog::texts().size(), 1u);
    EXPECT_EQ(BoxLog::texts()[0], "Recursion limit was exceeded when script \"Again\" called script \"Again\".");
}

}  // namespace
