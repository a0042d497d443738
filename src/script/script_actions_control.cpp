// The actions that steer execution: labels and jumps, If and While blocks
// with Continue and Break, Switch blocks, ending a script, calling another
// script and returning from it, and the waits. Blocks are matched at run
// time by scanning the action list; a missing partner ends the session's
// scripts. Waits only set instance fields and yield: the run loop skips the
// instance until its wait is over.

#include "script/script_engine.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/format.h"
#include "script/script_store.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_values.h"

#include <cstring>
#include <strings.h>

namespace {

// Runs one control action for the script interpreter: Perform_control_action reads the evaluated
// arguments from the context and answers through c.code, c.result, or c.next together with
// c.chosen. Jumps come from forward scans over the linked action list, so no block table has to be
// kept in step with the script. What must outlast a single action sits in the instance (switch
// stack, wake-up tick, timed-wait flag) or in the slot's message box. A Call puts a new instance
// into the slot with a link to its caller, and Return uses that link to hand values back.
constexpr std::uint32_t GOTO = 2, LABEL = 3, RETURN = 4, ABORT = 5, ABORT_ALL = 6, DISCONNECT = 7,
                        EXIT_APPLICATION = 8, IF = 9, IF_NOT = 10, ELSE = 11, END_IF = 12, WHILE = 13,
                        WHILE_NOT = 14, END_WHILE = 15, CONTINUE = 16, BREAK = 17, WAIT_SCREEN = 26, DELAY = 27,
                        CALL = 30, WAIT_SCREEN_TIMEOUT = 158, CANCEL_OTHERS = 165, SWITCH = 176, CASE = 177,
                        DEFAULT = 178, END_SWITCH = 179;

bool is_while(const ScriptAction* a) { return a->type == WHILE || a->type == WHILE_NOT; }

// Gives the place where a failed If goes on. Nested Ifs are counted, so their Else and End_If are
// passed over. With If, If, Else, End_If, Else the count goes to 1, the inner Else is skipped, the
// inner End_If brings it back to 0 and the last Else is returned.
const ScriptAction* find_else_or_end_if(const ScriptAction* from) {
    int count = 0;
    for (const ScriptAction* a = from->next; a; a = a->next) {
        if (a->type == IF || a->type == IF_NOT) ++count;
        else if (count == 0 && (a->type == ELSE || a->type == END_IF)) return a;
        else if (a->type == END_IF) --count;
    }
    return nullptr;
}

// Used from an Else. An Else met on the way is ignored, so the result is the End_If of the block
// that holds the starting action, or null when the list ends first.
const ScriptAction* find_end_if(const ScriptAction* from) {
    int count = 0;
    for (const ScriptAction* a = from->next; a; a = a->next) {
        if (a->type == IF || a->type == IF_NOT) ++count;
        else if (a->type == END_IF) {
            if (count == 0) return a;
            --count;
        }
    }
    return nullptr;
}

// The scan begins after the given action, so it works both from a While itself and from a Continue
// inside the body: either way the first End_While without a While of its own in between is the
// right one.
const ScriptAction* find_end_while(const ScriptAction* from) {
    int count = 0;
    for (const ScriptAction* a = from->next; a; a = a->next) {
        if (is_while(a)) ++count;
        else if (a->type == END_WHILE) {
            if (count == 0) return a;
            --count;
        }
    }
    return nullptr;
}

// The Case, Default or End_Switch at which a Case that did not match goes on.
const ScriptAction* find_next_case(const ScriptAction* from) {
    int count = 0;
    for (const ScriptAction* a = from->next; a; a = a->next) {
        // Cases of a nested Switch are hidden while count is above 0. Without this an outer value
        // would be tested against the inner Switch's Cases, for which no frame has been pushed
        // yet.
        if (a->type == SWITCH) ++count;
        else if (count == 0 && (a->type == CASE || a->type == DEFAULT || a->type == END_SWITCH)) return a;
        else if (a->type == END_SWITCH) --count;
    }
    return nullptr;
}

// The While or While_Not that the End_While closes.
const ScriptAction* find_while_of(const ScriptRecord* script, const ScriptAction* end_while) {
    // Searches from the top of the script and asks each While for its own End_While, comparing
    // addresses. An inner loop therefore cannot be taken for the outer one. Each try is a scan of
    // its own, so the cost grows with the number of loops before the right one.
    for (const ScriptAction* a = script->actions; a; a = a->next) {
        if (is_while(a) && find_end_while(a) == end_while) return a;
    }
    return nullptr;
}

// Makes the given action the next one to run. It may be null: callers pass target->next, which is
// null when the matched action is the last of the script.
void go_to(ActionContext& c, const ScriptAction* a) {
    *c.next = const_cast<ScriptAction*>(a);
    // Set even for a null action, so a jump past the end can be told from no jump at all.
    c.chosen = true;
}

// Leaves c.next alone; the result code alone ends the scripts.
void not_found(ActionContext& c, const char* what) {
    Log_instance(c.instance, c.depth, "%s Not Found - Aborting!", what);
    c.code = SCRIPT_RESULT_ABORT_ALL;
}

// Pops the innermost frame and does nothing on an empty stack, so an End_Switch reached by a Goto
// without its Switch is harmless.
void free_switch_frame(ScriptInstance* in) {
    if (SwitchFrame* top = in->switch_stack) {
        in->switch_stack = top->next;
        delete top;
    }
}

// For log lines only. Whatever is neither string nor number reads as Boolean, so this must not be
// used to check a type.
const char* type_name(std::uint32_t data) {
    return data == SCRIPT_DATA_STRING ? "String" : data == SCRIPT_DATA_NUMBER ? "Number" : "Boolean";
}

// Maps the type of an evaluated value to the number of the variable list that holds such values: 1
// strings, 2 numbers, 3 booleans. 0 means that there is no such list, and the caller must give up.
std::uint32_t kind_of_data(std::uint32_t data) {
    return data == SCRIPT_DATA_STRING ? 1 : data == SCRIPT_DATA_NUMBER ? 2 : data == SCRIPT_DATA_BOOLEAN ? 3 : 0;
}

// Copies the called instance's variable into the caller's on Return.
void exchange_back(ActionContext& c, ScriptInstance* caller, const ScriptAction* call) {
    // Here the context belongs to the script that is returning, so its instance is the source and
    // the caller is the target.
    ScriptInstance* in = c.instance;
    for (const ScriptArgument* arg = call->arguments; arg; arg = arg->next) {
        // Takes part only if the argument is marked for exchange and refers to a variable. A
        // constant has nowhere to put a value coming back.
        if (arg->kind != SCRIPT_KIND_ARGUMENT || !arg->exchange || !arg->value.variable) continue;
        const std::uint32_t t = arg->value.type;
        if (t != SCRIPT_VALUE_STRING_VARIABLE && t != SCRIPT_VALUE_NUMBER_VARIABLE && t != SCRIPT_VALUE_BOOLEAN_VARIABLE)
            continue;
        const ScriptVariable* target = arg->value.variable;
        // The kind comes from the caller's variable and the name from the argument, so a variable
        // of the same name but another kind in the called script is not found and the argument is
        // skipped. For positional arguments the name is the one perform_call wrote in.
        const ScriptVariable* own = Find_script_variable(Script_variable_list(in->script, target->kind), arg->name);
        if (!own) continue;
        if (target->kind == 1) {
            auto* from = Find_instance_string_variable(in, own);
            auto* to = Find_instance_string_variable(caller, target);
            if (!from || !to) continue;
            // The secret mark travels with the text into the caller's variable and also decides
            // how the value appears in the log.
            bool secret = false;
            const std::string v = Get_instance_string_value(from, &secret);
            Set_instance_string_value(to, v.data(), v.size(), secret);
            Log_instance(in, c.depth + 1, "Returning value \"%s\" to calling script variable \"%s\".",
                         Logged_text(v, secret), target->name);
        } else if (target->kind == 2) {
            auto* from = Find_instance_number_variable(in, own);
            auto* to = Find_instance_number_variable(caller, target);
            if (!from || !to) continue;
            const std::int32_t v = Get_instance_number_value(from);
            Set_instance_number_value(to, v);
            Log_instance(in, c.depth + 1, "Returning value %d to calling script variable \"%s\".", v, target->name);
        } else {
            auto* from = Find_instance_boolean_variable(in, own);
            auto* to = Find_instance_boolean_variable(caller, target);
            if (!from || !to) continue;
            const std::uint8_t v = Get_instance_boolean_value(from);
            Set_instance_boolean_value(to, v);
            Log_instance(in, c.depth + 1, "Returning value %s to calling script variable \"%s\".", v ? "TRUE" : "FALSE",
                         target->name);
        }
    }
}

void perform_return(ActionContext& c) {
    ScriptInstance* in = c.instance;
    // A script that was not called has nobody to give values to, so its Return simply ends it.
    if (in->caller) {
        // A Return without a value stores an empty one, so nothing from before can be taken for
        // the result.
        in->return_value = c.args[0].type != EVALUATED_NONE ? c.args[0] : EvaluatedValue{};
        // The caller's current action is taken to be its Call, whose argument list says what to
        // copy back. This has to happen before the result code ends the instance.
        if (in->caller->current_action) exchange_back(c, in->caller, in->caller->current_action);
    }
    c.code = SCRIPT_RESULT_ENDED;
}

// Writes into the called instance but logs under the caller, which is still the one running. A
// type, variable or entry that cannot be found is logged and skipped; the call itself goes on.
void assign_called_variable(ActionContext& c, ScriptInstance* called, const char* name, const EvaluatedValue& v) {
    ScriptInstance* in = c.instance;
    const std::uint32_t kind = kind_of_data(v.type);
    if (kind == 0) {
        Log_instance(in, c.depth + 2, "Internal error value type %d not recognized - Ignoring!", static_cast<int>(v.type));
        return;
    }
    const char* kind_word = kind == 1 ? "string" : kind == 2 ? "number" : "boolean";
    const ScriptVariable* var = Find_script_variable(Script_variable_list(called->script, kind), name);
    if (!var) {
        Log_instance(in, c.depth + 2, "Called script \"%s\" does not have a %s variable \"%s\" - Ignoring!",
                     called->script->name, kind_word, name);
        return;
    }
    // Tells a finished assignment from a variable that the script declares but the instance has no
    // entry for. Only the second is logged as an internal error.
    bool stored = false;
    if (kind == 1) {
        if (auto* e = Find_instance_string_variable(called, var)) {
            Set_instance_string_value(e, v.text.data(), v.text.size(), v.secret);
            stored = true;
        }
    } else if (kind == 2) {
        if (auto* e = Find_instance_number_variable(called, var)) {
            Set_instance_number_value(e, v.number);
            stored = true;
        }
    } else if (auto* e = Find_instance_boolean_variable(called, var)) {
        Set_instance_boolean_value(e, v.boolean);
        stored = true;
    }
    if (stored) Log_instance(in, c.depth + 2, "Value assigned to %s variable \"%s\".", kind_word, name);
    else Log_instance(in, c.depth + 2, "Internal error getting %s variable \"%s\" value - Ignoring!", kind_word, name);
}

// Checks the depth, finds the script, fills in its variables and swaps the instances as the last
// step. Until that swap the slot still holds the caller, so each earlier exit leaves the chain as
// it was. The Call may run several times while a message box is open.
void perform_call(ActionContext& c) {
    ScriptInstance* in = c.instance;
    ScriptSessionState& s = Script_instance_table[c.session];
    const std::string& wanted = c.args[0].text;

    // Tested before anything is created. A chain already at the limit cannot grow by one more,
    // which stops endless recursion.
    if (in->chain_length >= SCRIPT_CALL_HARD_LIMIT) {
        Log_instance(in, c.depth, "Script nesting limit (%d) reached when calling script \"%s\".  Scripts aborted.",
                     SCRIPT_CALL_HARD_LIMIT, wanted.c_str());
        c.code = SCRIPT_RESULT_ABORT_ALL;
        return;
    }
    // Passing the threshold only warns: the call below still goes ahead.
    if (in->chain_length >= SCRIPT_CALL_WARNING_DEPTH) {
        // A reference to the slot's own pointer, so setting it to null below empties the slot.
        PendingPromptRecord*& held = s.message_box[c.slot];
        if (!held) {
            const std::string text = FormatString("Recursion limit was exceeded when script \"%s\" called script \"%s\".",
                                                  in->script->name, wanted.c_str());
            // Not tied to the Call: the slot waits for it from the next pass on.
            if (PendingPromptRecord* r = Show_slot_message_box(c.session, c.slot, c.action, text.c_str(), "Script Error", 0x10))
                r->action = nullptr;
            Log_instance(in, c.depth, "Script nesting threshold (%d) passed.", SCRIPT_CALL_WARNING_DEPTH);
        } else if (held->done && held->action == nullptr) {
            // The user has closed the warning. Freeing it here empties the slot, so a later Call
            // above the threshold can warn again.
            delete held;
            held = nullptr;
        }
    }

    ScriptRecord* target = nullptr;
    // Names are compared exactly, including case, and the first script in the list wins.
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
        if (wanted == r->name) {
            target = r;
            break;
        }
    }
    // The first run shows the box and waits. The same Call is then run again and finds its own
    // box: still open means wait on, closed means free it and end the scripts.
    if (!target) {
        PendingPromptRecord*& held = s.message_box[c.slot];
        if (held && held->action == c.action) {
            if (held->done) {
                delete held;
                held = nullptr;
                c.code = SCRIPT_RESULT_ABORT_ALL;
            } else {
                c.code = SCRIPT_RESULT_WAIT;
            }
            return;
        }
        const std::string text = FormatString("Script \"%s\" tried to call script \"%s\", but that script is not available.",
                                              in->script->name, wanted.c_str());
        Log_instance(in, c.depth, "Error: Script \"%s\" not available.  Script aborted.", wanted.c_str());
        // If no box could be shown there is nothing to wait for, so the scripts end at once.
        c.code = Show_slot_message_box(c.session, c.slot, c.action, text.c_str(), "Script Error", 0x10)
                     ? SCRIPT_RESULT_WAIT
                     : SCRIPT_RESULT_ABORT_ALL;
        return;
    }

    ScriptInstance* called = New_script_instance(c.session, target);
    if (!called) {
        Log_instance(in, c.depth, "Unable to start called script \"%s\": out of memory.  Scripts aborted.", target->name);
        c.code = SCRIPT_RESULT_ABORT_ALL;
        return;
    }

    // Positional arguments take the names of the called script's parameters.
    int passed = 0;
    // Counted separately because the loop below walks the arguments and may stop using parameters
    // early. With 3 values for 2 parameters, passed is 3 and parameters is 2; the third value gets
    // no name and the difference is logged.
    int parameters = 0;
    for (const ScriptParameter* p = target->parameters; p; p = p->next) ++parameters;
    {
        const ScriptParameter* p = target->parameters;
        for (ScriptArgument* arg = c.action->arguments; arg; arg = arg->next) {
            if (arg->kind != SCRIPT_KIND_ARGUMENT || !arg->positional) continue;
            ++passed;
            if (!p) continue;
            // Only the low four bits of both codes hold the basic type that is compared; the bits
            // above them, such as those that mark a variable, must not cause a mismatch.
            const std::uint32_t given = arg->value.type & 0xF;
            const std::uint32_t want = p->type_character & 0xF;
            if (given == want) {
                // The name is written into the Call's own argument, not into a copy. The
                // assignment loop below and exchange_back at Return both look the variable up by
                // it.
                Set_script_name(arg->name, p->name, std::strlen(p->name));
            } else {
                Log_instance(in, c.depth + 1,
                             "Called script \"%s\" parameter-%d type(%s) doesn't match type passed(%s) - Ignoring!",
                             target->name, passed, type_name(want), type_name(given));
            }
            // Moves on after a mismatch too, so the remaining arguments keep their positions.
            p = p->next;
        }
    }
    if (passed != parameters) {
        Log_instance(in, c.depth + 1, "Called script \"%s\" number of parameters(%d) doesn't match number passed(%d) - Ignoring!",
                     target->name, parameters, passed);
    }
    for (ScriptArgument* arg = c.action->arguments; arg; arg = arg->next) {
        // A positional argument that still has no name matched no parameter, so there is no
        // variable to assign it to.
        if (arg->kind != SCRIPT_KIND_ARGUMENT || (arg->positional && arg->name[0] == 0)) continue;
        EvaluatedValue v;
        // Evaluated in the caller's instance, because the arguments refer to the caller's
        // variables. Any result other than 0 is a failure and costs just this one argument.
        if (Evaluate_script_value(in, c.session, c.slot, "Variable Exchange", &arg->value, c.depth + 1, &v) != 0) {
            Log_instance(in, c.depth + 1, "Error Getting Variable Exchange Value - Ignoring!");
            continue;
        }
        assign_called_variable(c, called, arg->name, v);
    }

    // The caller's log is closed before the called script takes over the slot.
    if (in->log_file) Close_instance_log(in, "Suspended");
    called->caller = in;
    called->chain_length = in->chain_length + 1;
    // From here on the slot runs the called script; the caller is reached only through
    // called->caller.
    s.instances[c.slot] = called;
    // Keeps the caller at its Call rather than the action after it, since perform_return reads the
    // arguments from the caller's current action.
    go_to(c, c.action);
    c.code = SCRIPT_RESULT_CALL;
}

// Both type and value must agree: the number 5 does not match the text "5", and text is compared
// with case. A boolean Case value matches nothing.
bool case_matches(const SwitchFrame& frame, const EvaluatedValue& v) {
    if (v.type == SCRIPT_DATA_NUMBER) return frame.test.type == SCRIPT_DATA_NUMBER && frame.test.number == v.number;
    if (v.type == SCRIPT_DATA_STRING) return frame.test.type == SCRIPT_DATA_STRING && frame.test.text == v.text;
    return false;
}

}  // namespace

// Returns true for each type handled here, even when the action failed, since failure is told
// through c.code. False means that the type belongs elsewhere. An action that neither jumps nor
// sets a code lets execution go on with the action after it.
bool Perform_control_action(ActionContext& c) {
    ScriptInstance* in = c.instance;
    const ScriptAction* a = c.action;
    switch (a->type) {
        case 0: case 1: case LABEL: case END_IF: return true;
        case GOTO: {
            // Searches from the top, so labels before and after the Goto are both found and the
            // first of two equal labels wins. Only labels with a constant name count, as their
            // values are not evaluated here.
            for (const ScriptAction* x = in->script->actions; x; x = x->next) {
                if (x->type == LABEL && x->values[0].type == SCRIPT_VALUE_CONSTANT_STRING &&
                    x->values[0].text == c.args[0].text) {
                    go_to(c, x->next);
                    return true;
                }
            }
            Log_instance(in, c.depth, "Label \"%s\" Not Found - Aborting!", c.args[0].text.c_str());
            c.code = SCRIPT_RESULT_ABORT_ALL;
            return true;
        }
        case RETURN: perform_return(c); return true;
        // Ends this script as Return does, but without a return value and without copying
        // variables back to a caller.
        case ABORT: c.code = SCRIPT_RESULT_ENDED; return true;
        case ABORT_ALL: c.code = SCRIPT_RESULT_ABORT_ALL; return true;
        case DISCONNECT: c.code = SCRIPT_RESULT_DISCONNECT; return true;
        case EXIT_APPLICATION:
            // Set before the message is posted, so the code is in place when the window acts on
            // it.
            Program_exit_code = c.args[0].number;
            if (LogLevelEnabled(0)) LogWrite(0, 0x1000, "Scripting Shutdown initiated.");
            Post_main_window_message(WM_KELVARACE_TERMINATE);
            c.code = SCRIPT_RESULT_ABORT_ALL;
            return true;
        case IF: case IF_NOT: {
            // One comparison serves both actions. If_Not with a FALSE condition gives false ==
            // false, which is true, so its block runs.
            const bool go_on = (c.args[0].boolean != 0) == (a->type == IF);
            if (go_on) return true;
            // The jump goes past the action found. Landing on the Else itself would run it, and it
            // would skip the very branch that is wanted.
            const ScriptAction* target = find_else_or_end_if(a);
            if (!target) not_found(c, "End_If");
            else go_to(c, target->next);
            return true;
        }
        case ELSE: {
            // Reached in normal flow when the first branch has run to its end, so the second
            // branch is skipped.
            const ScriptAction* target = find_end_if(a);
            if (!target) not_found(c, "End_If");
            else go_to(c, target->next);
            return true;
        }
        case WHILE: case WHILE_NOT: {
            const bool go_on = (c.args[0].boolean != 0) == (a->type == WHILE);
            if (go_on) return true;
            // The jump goes past the End_While, because running it would lead straight back to
            // this While.
            const ScriptAction* target = find_end_while(a);
            if (!target) not_found(c, "End_While");
            else go_to(c, target->next);
            return true;
        }
        case END_WHILE: {
            // Goes back to the While itself, not to the first action of the body, so the condition
            // is tested again.
            const ScriptAction* w = find_while_of(in->script, a);
            if (!w) not_found(c, "While");
            else go_to(c, w);
            return true;
        }
        case CONTINUE: {
            const ScriptAction* end = find_end_while(a);
            if (!end) {
                not_found(c, "End_While");
                return true;
            }
            // The enclosing While lies behind the Continue, so it is found by way of the End_While
            // that closes the loop.
            const ScriptAction* w = find_while_of(in->script, end);
            if (!w) not_found(c, "While");
            else go_to(c, w);
            return true;
        }
        case BREAK: {
            // Loops and Switches are counted apart, and the first end without a start of its own
            // closes the innermost block around the Break. In a While inside a Switch that is the
            // End_While, so only the loop is left.
            int whiles = 0;
            int switches = 0;
            for (const ScriptAction* x = a->next; x; x = x->next) {
                if (is_while(x)) ++whiles;
                else if (x->type == SWITCH) ++switches;
                else if (x->type == END_WHILE) {
                    if (whiles == 0) {
                        go_to(c, x->next);
                        return true;
                    }
                    --whiles;
                } else if (x->type == END_SWITCH) {
                    if (switches == 0) {
                        // Goes to the End_Switch and not past it, because running it is what
                        // removes the Switch's frame. The End_While case above must go past, or
                        // the loop would start again.
                        go_to(c, x);
                        return true;
                    }
                    --switches;
                }
            }
            Log_instance(in, c.depth, "%s or %s Not Found - Aborting!", "End_While", "End_Switch");
            c.code = SCRIPT_RESULT_ABORT_ALL;
            return true;
        }
        case SWITCH: {
            // The value is stored once and the Cases compare against this copy, so changing the
            // variable inside the block has no influence. The new frame hides that of an outer
            // Switch until End_Switch pops it.
            auto* frame = new SwitchFrame();
            frame->test = c.args[0];
            frame->next = in->switch_stack;
            in->switch_stack = frame;
            return true;
        }
        case CASE: {
            SwitchFrame* top = in->switch_stack;
            // Once a Case has matched, later Cases are passed through as in C: if Case 1 matches
            // and has no Break, the actions under Case 2 run too.
            if (!top || top->matched) return true;
            if (case_matches(*top, c.args[0])) {
                top->matched = 1;
                return true;
            }
            // Goes to the next Case itself so that it is tested in turn, or to the End_Switch,
            // which then frees the frame.
            const ScriptAction* target = find_next_case(a);
            if (!target) not_found(c, "End_Switch");
            else go_to(c, target);
            return true;
        }
        case DEFAULT:
            // Marks the Switch as matched, so Cases placed after the Default are passed through
            // without a test. A Default placed before a fitting Case therefore wins.
            if (in->switch_stack) in->switch_stack->matched = 1;
            return true;
        case END_SWITCH: free_switch_frame(in); return true;
        case WAIT_SCREEN:
            in->waiting_for_screen_update = 1;
            c.code = SCRIPT_RESULT_YIELD;
            return true;
        case DELAY: {
            DWORD tick = GetTickCount() + static_cast<DWORD>(c.args[0].number);
            // A tick of 0 stands for no deadline, so a sum that wraps to exactly 0 is moved to 1.
            // For example 4294967196 + 100 wraps to 0 and becomes 1, one millisecond late.
            in->wake_up_tick = tick ? tick : 1;
            Note_deadline(in->wake_up_tick);
            // Yield, not Wait: Wait has the same action run again, which here would set a new
            // deadline each time.
            c.code = SCRIPT_RESULT_YIELD;
            return true;
        }
        case CALL: perform_call(c); return true;
        case WAIT_SCREEN_TIMEOUT: {
            // The first run starts the wait and asks to be run again; timed_wait tells the second
            // run that it has to report the outcome.
            if (!in->timed_wait) {
                in->waiting_for_screen_update = 1;
                const DWORD tick = GetTickCount() + static_cast<DWORD>(c.args[0].number);
                in->wake_up_tick = tick ? tick : 1;
                Note_deadline(in->wake_up_tick);
                in->timed_wait = 1;
                c.code = SCRIPT_RESULT_WAIT;
                return true;
            }
            c.result->type = SCRIPT_DATA_BOOLEAN;
            // TRUE when the deadline is still set at the second run, FALSE when it has been
            // cleared by then.
            c.result->boolean = in->wake_up_tick != 0 ? 1 : 0;
            // All three fields are reset, so the same action in a loop starts a new wait next
            // time.
            in->waiting_for_screen_update = 0;
            in->wake_up_tick = 0;
            in->timed_wait = 0;
            return true;
        }
        case CANCEL_OTHERS: {
            const int n = Cancel_scripts_by_name(c.session, c.args[0].text.c_str(), in);
            Log_instance(in, c.depth, "Cancelled %d script(s).", n);
            c.result->type = SCRIPT_DATA_NUMBER;
            c.result->number = n;
            c.code = SCRIPT_RESULT_YIELD;
            return true;
        }
        default: return false;
    }
}
