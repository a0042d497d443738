// The interpreter's common frame: one action of one instance is executed by
// evaluating its arguments (constants, variables or nested actions), checking
// their types, handing it to its action family, checking and logging the
// result and storing it in the assigned variable. Also the instance's
// variable values, including the persistent ones every script shares.
//
// Called by the run loop on the user-interface thread. Never sleeps: an
// action that has to wait returns SCRIPT_RESULT_WAIT and runs again later.

#include "platform/text_kit.h"
#include "script/script_engine.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "script/script_action_table.h"
#include "script/script_store.h"
#include "session/session_state.h"

#include <cstring>
#include <strings.h>

namespace {

// Until a time stamp has had non-zero milliseconds the clock is taken to
// have no millisecond resolution and the short form is written.
bool stamp_had_milliseconds = false;

const char* truth(std::uint8_t b) { return b ? "TRUE" : "FALSE"; }

// Once one stamp has shown non-zero milliseconds, later stamps carry them too. A first stamp at
// .000 is written short, one at .015 then switches the form, and a later one at .000 is written as
// ".000". The line goes through Log_instance, so a muted repeat of a wait adds no stamp either.
void log_time_stamp(ScriptInstance* instance) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    if (t.wMilliseconds != 0) stamp_had_milliseconds = true;
    if (stamp_had_milliseconds) {
        Log_instance(instance, 0, "[%04u-%02u-%02u %02u:%02u:%02u.%03u]", t.wYear, t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond, t.wMilliseconds);
    } else {
        Log_instance(instance, 0, "[%04u-%02u-%02u %02u:%02u:%02u]", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                     t.wSecond);
    }
}

// Matches by the address of the variable, not by its name: an instance's entries point at the same
// ScriptVariable objects that its actions refer to. A null variable gives null, so callers can
// pass an unset reference and treat it as not found.
template <typename Entry>
Entry* find_entry(Entry* list, const ScriptVariable* variable) {
    if (!variable) return nullptr;
    for (Entry* e = list; e; e = e->next) {
        if (e->variable == variable) return e;
    }
    return nullptr;
}

// Persistent entries hold their own copy of the variable, so addresses cannot match and the name
// decides, without regard to case. That is how two scripts that each declare "Counter" and
// "COUNTER" come to share one value. The variable must not be null; callers check that first.
template <typename Entry>
Entry* find_persistent(Entry* list, const ScriptVariable* variable) {
    for (Entry* e = list; e; e = e->next) {
        if (Equal_no_case(e->variable.name, variable->name)) return e;
    }
    return nullptr;
}

// A persistent value changed (or appeared): save later, and wake the scripts
// that wait for a screen update on the session on the screen.
void persistent_changed() {
    Mark_persistent_variables_changed();
    Scripts_on_screen_update(Current_session);
}

// Puts a new entry at the head of the shared list and leaves its value at the default. The caller
// must store the value and report the change through persistent_changed.
template <typename Entry>
Entry* new_persistent(Entry*& head, const ScriptVariable* variable) {
    auto* e = new Entry();
    e->variable = *variable;
    // The copied link would still point into the declaring script's own variable list, so it is
    // cut.
    e->variable.next = nullptr;
    e->next = head;
    head = e;
    return e;
}

bool web_warning_action(std::uint32_t type) {
    switch (type) {
        case 22: case 56: case 59: case 60: case 61: case 87: case 88: case 89: case 90: return true;
        default: return false;
    }
}

// Compares the low four bits of the value's type with those of the code the action's signature
// asks for; the exceptions follow one by one. A refusal makes execute end with
// SCRIPT_RESULT_ABORT_ALL.
bool type_accepted(std::uint32_t action_type, std::uint32_t code, const EvaluatedValue& value, int index,
                   const ScriptInstance* instance) {
    const std::uint32_t got = value.type & 0xF;
    if (got == (code & 0xF)) return true;
    // execute evaluates only the first argument of a Call, so the others arrive here with no type.
    // The first one still has to match.
    if (action_type == SCRIPT_ACTION_CALL && index > 0 && value.type == EVALUATED_NONE) return true;
    if (action_type == SCRIPT_ACTION_RETURN) return true;
    // Actions nested inside a Return's value are let through with it, whatever the types of their
    // own arguments.
    if (instance->current_action && instance->current_action->type == SCRIPT_ACTION_RETURN) return true;
    // For these two types the code is a set of allowed bits. With code 6, a number (2) passes
    // because 2 & 6 is 2, while a string (1) fails because 1 & 6 is 0. A value without a type is
    // refused.
    if ((action_type == 176 || action_type == 177) && got != 0 && (got & code) == got) return true;
    return false;
}

// Logging_On and Logging_Off.
void perform_logging(ActionContext& c) {
    ScriptInstance* in = c.instance;
    // Ends logging for good: the path is cleared as well, because a path left behind stands for a
    // log that is only suspended during a called script.
    if (c.action->type == 29) {
        Close_instance_log(in, "Terminated");
        in->log_path.clear();
        return;
    }
    // A box from an earlier failure that the user has now closed: go on
    // without a log.
    PendingPromptRecord* held = Script_instance_table[c.session].message_box[c.slot];
    // The slot has a single message-box field, so the record counts as this action's answer only
    // when it names this action. The arguments were copied out of the record by execute before
    // this point, so deleting it leaves them intact.
    if (held && held->action == c.action) {
        if (!held->done) {
            c.code = SCRIPT_RESULT_WAIT;
            return;
        }
        delete held;
        Script_instance_table[c.session].message_box[c.slot] = nullptr;
        return;
    }
    const std::string& path = c.args[0].text;
    const bool overwrite = c.args[1].boolean != 0;
    // An instance has one log at a time. The old one is closed before the new one is opened, which
    // also covers a script that names the same file again.
    if (in->log_file) Close_instance_log(in, "Terminated");
    // A file that is not there yet starts with its byte-order mark.
    const bool needs_mark = overwrite || !FileExists(NormalizePath(path));
    std::FILE* file = Open_script_log_file(path, overwrite);
    if (!file) {
        in->log_path.clear();
        const std::string text = FormatString("Error opening the logging file \"%s\"", path.c_str());
        // With the box on the screen the action waits and is run again until the box is closed.
        // When no box can be shown, the code stays SCRIPT_RESULT_DONE and the script goes on
        // without a log.
        if (Show_slot_message_box(c.session, c.slot, c.action, text.c_str(), "File Error", 0x30)) {
            c.code = SCRIPT_RESULT_WAIT;
        }
        return;
    }
    if (needs_mark) std::fwrite("\xEF\xBB\xBF", 1, 3, file);
    in->log_file = file;
    in->log_path = path;
    // The heading belongs in the new file even when this run repeats a wait and the instance is
    // muted, so the mute is lifted for this one line and then put back.
    const bool muted = in->log_muted;
    in->log_muted = false;
    Log_instance(in, 0, "Logging Started for script \"%s\" at %s", in->script->name, Script_log_time().c_str());
    in->log_muted = muted;
}

// The web-emulation warning: true when the action may run now.
bool web_warning_allows(ActionContext& c) {
    // Sessions without web emulation, and scripts whose user has turned the warnings off, pass at
    // once. Otherwise false means that c.code already holds the result for execute to return: a
    // wait, or the end of the script.
    ScriptInstance* in = c.instance;
    if (in->web_warnings_off || !Is_web_session(c.session)) return true;
    if (!web_warning_action(c.action->type)) return true;
    // A reference to the table's field, so that setting it to null below also clears the slot and
    // no later run finds the deleted record.
    PendingPromptRecord*& held = Script_instance_table[c.session].message_box[c.slot];
    if (held && held->action == c.action) {
        if (!held->done) {
            c.code = SCRIPT_RESULT_WAIT;
            return false;
        }
        const int answer = held->answer;
        delete held;
        held = nullptr;
        // 6 is IDYES and 7 is IDNO. Yes leaves the warnings on, so the next such action asks
        // again; No silences them for the rest of this instance. Any other answer, a closed box's
        // IDCANCEL included, ends the script.
        if (answer == 6) {
            Log_instance(in, c.depth, "User Ignored WEB Emulation Warning.");
        } else if (answer == 7) {
            Log_instance(in, c.depth, "User Turned Off WEB Emulation Warnings.");
            in->web_warnings_off = 1;
        } else {
            Log_instance(in, c.depth, "User Aborted Script After WEB Emulation Warning.");
            in->web_warnings_off = 1;
            c.code = SCRIPT_RESULT_ENDED;
            return false;
        }
        return true;
    }
    const std::string text = FormatString(
        "The action \"%s\" is not valid when using WEB emulation.\n\nSelect \"Yes\" to continue executing the "
        "script with warnings.\nSelect \"No\" to continue executing the script without warnings.\nSelect "
        "\"Cancel\" to exit the script.",
        Script_action_names[c.action->type].name);
    // Yes/No/Cancel, warning icon, third button the default.
    if (Show_slot_message_box(c.session, c.slot, c.action, text.c_str(), "WEB Emulation Warning", 0x3 | 0x30 | 0x200)) {
        c.code = SCRIPT_RESULT_WAIT;
        return false;
    }
    // A box that cannot be shown holds nothing up: the action runs, and the warnings stay on for
    // the next one.
    return true;
}

// Runs one action from start to finish. Nested actions come back here through
// Evaluate_script_value and Execute_script_actions, and each level adds two to the depth: the
// outer action logs at 0, its arguments at 1, an action used as an argument at 2, and that one's
// arguments at 3. Only depth 0 is the script's own step, which is why the time stamp and the
// unmuting look for it.
int execute(ScriptInstance* instance, ScriptAction* action, ScriptAction** next_out, EvaluatedValue* result_out,
            int session, int slot, int depth) {
    if (!instance) return SCRIPT_RESULT_ABORT_ALL;
    if (!next_out || !result_out) {
        Log_instance(instance, depth, "PerformAction Internal Error - Aborting!");
        return SCRIPT_RESULT_ABORT_ALL;
    }
    *next_out = nullptr;
    *result_out = EvaluatedValue{};
    // No action means the start of the script; a script with no actions at all ends right away.
    if (!action) action = instance->script ? instance->script->actions : nullptr;
    if (!action) return SCRIPT_RESULT_ENDED;

    if (depth == 0) log_time_stamp(instance);
    const std::uint32_t type = action->type;
    // The type comes from the script's data, so it is checked against the table's size before it
    // is used as an index.
    const char* name = type < SCRIPT_ACTION_TYPES ? Script_action_names[type].name : "?";
    Log_instance(instance, depth, "Action \"%s\":", name);

    std::uint32_t result_type = 0;
    std::uint32_t codes[5] = {};
    const int count = Get_action_signature(type, &result_type, codes, nullptr);
    if (count < 0) {
        Log_instance(instance, depth, "Action value %d not supported - Aborting!", static_cast<int>(type));
        return SCRIPT_RESULT_ABORT_ALL;
    }

    EvaluatedValue args[SCRIPT_ACTION_VALUES];
    if (count > 0) {
        // A session or slot outside the table leaves this null: no box is looked up and the
        // arguments are evaluated afresh.
        ScriptSessionState* s = (session >= 0 && session < SCRIPT_SESSIONS && slot >= 0 && slot < SCRIPT_SLOTS)
                                    ? &Script_instance_table[session]
                                    : nullptr;
        // An action that already waits for its box gets the arguments it had when it asked.
        // Evaluating them again would repeat the nested actions among them and could pick up
        // changed variables.
        PendingPromptRecord* saved = nullptr;
        if (s && s->message_box[slot] && s->message_box[slot]->action == action) saved = s->message_box[slot];
        else if (s && s->input_box[slot] && s->input_box[slot]->action == action) saved = s->input_box[slot];
        if (saved) {
            for (int i = 0; i < count; ++i) args[i] = saved->values[i];
        } else {
            for (int i = 0; i < count; ++i) {
                // The remaining arguments of a Call are left without a type here, and
                // type_accepted lets them pass in that state.
                if (type == SCRIPT_ACTION_CALL && i > 0) break;
                // A Return without a value is allowed; its argument keeps type none.
                if (type == SCRIPT_ACTION_RETURN && action->values[i].type == SCRIPT_VALUE_EMPTY) break;
                const char* label = Script_action_names[type].arguments[i];
                const int r = Evaluate_script_value(instance, session, slot, label ? label : "", &action->values[i],
                                                    depth + 1, &args[i]);
                // A nested action is waiting, so this one waits too. The box belongs to the nested
                // action, so the next run finds no saved arguments for this one and evaluates them
                // again from the first.
                if (r == 2) return SCRIPT_RESULT_WAIT;
                if (r != 0) {
                    Log_instance(instance, depth, "Error Getting Value \"%s\" - Aborting!", label ? label : "");
                    return SCRIPT_RESULT_ABORT_ALL;
                }
            }
        }
        // Saved arguments go through the same check as fresh ones.
        for (int i = 0; i < count; ++i) {
            if (!type_accepted(type, codes[i], args[i], i, instance)) {
                Log_instance(instance, depth, "Value %d is the wrong type - Aborting!", i + 1);
                return SCRIPT_RESULT_ABORT_ALL;
            }
        }
    }

    ScriptAction* chosen = nullptr;
    // An action that steers the script sets `chosen` and writes its target through `next`. The
    // flag is separate from the pointer because a null target is a valid choice: it starts the
    // script over.
    ActionContext c{instance, action, args, result_out, &chosen, false, session, slot, depth, SCRIPT_RESULT_DONE};
    if (!web_warning_allows(c)) return c.code;

    // The two logging actions are handled here. For the rest, each family is asked in turn and the
    // first that owns the type ends the chain, so exactly one of them performs the action.
    if (type == 28 || type == 29) {
        perform_logging(c);
    } else if (!Perform_control_action(c) && !Perform_boolean_action(c) && !Perform_string_action(c) &&
               !Perform_number_action(c) && !Perform_prompt_action(c) && !Perform_terminal_action(c) &&
               !Perform_device_action(c) && !Perform_speech_action(c)) {
        Log_instance(instance, depth, "Action value %d not supported - Aborting!", static_cast<int>(type));
        return SCRIPT_RESULT_ABORT_ALL;
    }

    // A Call leaves before the result is checked or assigned, and with the next action still null:
    // the called script has yet to run, so there is no value to store.
    if (c.code == SCRIPT_RESULT_CALL) return c.code;
    *next_out = c.chosen ? chosen : action->next;
    if (c.code == SCRIPT_RESULT_WAIT) {
        // Keep the arguments with the box, so the action runs again on them
        // and not on values that changed meanwhile.
        if (count > 0 && session >= 0 && session < SCRIPT_SESSIONS && slot >= 0 && slot < SCRIPT_SLOTS) {
            // Only a box that names this action receives the arguments; a box opened by a nested
            // action keeps its own.
            for (PendingPromptRecord* held :
                 {Script_instance_table[session].message_box[slot], Script_instance_table[session].input_box[slot]})
                if (held && held->action == action)
                    for (int i = 0; i < count; ++i) held->values[i] = args[i];
        }
        Log_instance(instance, depth,
                     type == SCRIPT_ACTION_SPEECH_FROM_TEXT ? "Waiting until the text is spoken."
                                                            : "Waiting for a response from the user.");
        Log_instance(instance, 0, "%s", "");
        return SCRIPT_RESULT_WAIT;
    }
    // The run that ends a wait starts out muted like the repeats before it. Lifting the mute here
    // gets its result into the log. A nested action that finishes does not lift it, since the
    // outer action may still be waiting.
    if (depth == 0) instance->log_muted = false;
    // An action without a result must leave type 0, and one with a result must deliver the
    // declared type, whatever result code it returns. Call is exempt because its value depends on
    // the called script.
    if (type != SCRIPT_ACTION_CALL && (result_out->type & 0xF) != (result_type & 0xF)) {
        Log_instance(instance, depth, "Wrong type returned by the action - Aborting!");
        return SCRIPT_RESULT_ABORT_ALL;
    }
    switch (result_out->type) {
        case SCRIPT_DATA_STRING:
            Log_instance(instance, depth, "String Returned: \"%s\"", Logged_text(result_out->text, result_out->secret));
            break;
        case SCRIPT_DATA_NUMBER: Log_instance(instance, depth, "Number Returned: %d", result_out->number); break;
        case SCRIPT_DATA_BOOLEAN: Log_instance(instance, depth, "Boolean Returned: %s", truth(result_out->boolean)); break;
        default: break;
    }
    // The value is stored only in a variable of the same type that this instance holds. A variable
    // that is not found is logged, but the script goes on.
    if (action->assigned && result_out->type != EVALUATED_NONE) {
        bool stored = false;
        switch (result_out->type) {
            case SCRIPT_DATA_STRING:
                if (auto* e = Find_instance_string_variable(instance, action->assigned)) {
                    Set_instance_string_value(e, result_out->text.data(), result_out->text.size(), result_out->secret);
                    stored = true;
                }
                break;
            case SCRIPT_DATA_NUMBER:
                if (auto* e = Find_instance_number_variable(instance, action->assigned)) {
                    Set_instance_number_value(e, result_out->number);
                    stored = true;
                }
                break;
            case SCRIPT_DATA_BOOLEAN:
                if (auto* e = Find_instance_boolean_variable(instance, action->assigned)) {
                    Set_instance_boolean_value(e, result_out->boolean);
                    stored = true;
                }
                break;
            default: break;
        }
        if (stored) Log_instance(instance, depth, "Value assigned to variable %s", action->assigned->name);
        else Log_instance(instance, depth, "Unable to assign value to variable %s", action->assigned->name);
    }
    Log_instance(instance, 0, "%s", "");
    return c.code;
}

}  // namespace

// The entry point for the run loop and for nested actions. At depth 0 it wraps execute with the
// muting of repeated waits; nested runs pass straight through and share the outer action's mute.
int Execute_script_actions(ScriptInstance* instance, ScriptAction* action, ScriptAction** next_out,
                           EvaluatedValue* result_out, int session, int slot, int depth) {
    if (!instance || depth != 0) return execute(instance, action, next_out, result_out, session, slot, depth);
    // Resolved the same way as in execute, so that a first action passed as null is recognised
    // when it waits and runs again.
    ScriptAction* const resolved = action ? action : (instance->script ? instance->script->actions : nullptr);
    // A wait was logged once; while the same action still waits its runs
    // again add nothing.
    instance->log_muted = resolved && instance->wait_logged_action == resolved;
    const int code = execute(instance, action, next_out, result_out, session, slot, depth);
    // Remembered only while the action waits. Any other result forgets it, so a loop that comes
    // back to the same action logs it in full again.
    instance->wait_logged_action = code == SCRIPT_RESULT_WAIT ? resolved : nullptr;
    instance->log_muted = false;
    return code;
}

// Returns 0 with the value in `out`, 1 for an error and 2 when a nested action has to wait. On 1,
// execute ends the session's scripts; on 2, it passes the wait on.
int Evaluate_script_value(ScriptInstance* instance, int session, int slot, const char* label,
                          const ScriptValue* value, int depth, EvaluatedValue* out) {
    *out = EvaluatedValue{};
    if (!value) return 1;
    switch (value->type) {
        case SCRIPT_VALUE_CONSTANT_STRING:
            out->type = SCRIPT_DATA_STRING;
            out->text = value->text;
            // Cut to the same limit as variable values, so a constant is never longer than a
            // variable could hold.
            Cut_utf8_text(out->text);
            Log_instance(instance, depth, "\"%s\" - Constant String: \"%s\"", label, out->text.c_str());
            return 0;
        case SCRIPT_VALUE_CONSTANT_NUMBER:
            out->type = SCRIPT_DATA_NUMBER;
            out->number = value->number;
            Log_instance(instance, depth, "\"%s\" - Constant Number: %d", label, out->number);
            return 0;
        case SCRIPT_VALUE_CONSTANT_BOOLEAN:
            out->type = SCRIPT_DATA_BOOLEAN;
            out->boolean = value->boolean ? 1 : 0;
            Log_instance(instance, depth, "\"%s\" - Constant Boolean: %s", label, truth(out->boolean));
            return 0;
        case SCRIPT_VALUE_STRING_VARIABLE: {
            StringValueEntry* e = Find_instance_string_variable(instance, value->variable);
            // Leaves the switch for the "Variable Not Found" line at the end. An unset variable
            // reference ends here too, before its name would be read for the log.
            if (!e) break;
            out->type = SCRIPT_DATA_STRING;
            // The secret mark travels with the value, so an action that takes this argument can
            // keep it out of the log as well.
            out->text = Get_instance_string_value(e, &out->secret);
            Log_instance(instance, depth, "\"%s\" - Variable (%s) String: \"%s\"", label, value->variable->name,
                         Logged_text(out->text, out->secret));
            return 0;
        }
        case SCRIPT_VALUE_NUMBER_VARIABLE: {
            NumberValueEntry* e = Find_instance_number_variable(instance, value->variable);
            if (!e) break;
            out->type = SCRIPT_DATA_NUMBER;
            out->number = Get_instance_number_value(e);
            Log_instance(instance, depth, "\"%s\" - Variable (%s) Number: %d", label, value->variable->name,
                         out->number);
            return 0;
        }
        case SCRIPT_VALUE_BOOLEAN_VARIABLE: {
            BooleanValueEntry* e = Find_instance_boolean_variable(instance, value->variable);
            if (!e) break;
            out->type = SCRIPT_DATA_BOOLEAN;
            out->boolean = Get_instance_boolean_value(e);
            Log_instance(instance, depth, "\"%s\" - Variable (%s) Boolean: %s", label, value->variable->name,
                         truth(out->boolean));
            return 0;
        }
        case SCRIPT_VALUE_STRING_ACTION:
        case SCRIPT_VALUE_NUMBER_ACTION:
        case SCRIPT_VALUE_BOOLEAN_ACTION: {
            Log_instance(instance, depth, "\"%s\" - Getting Value From Action:", label);
            // The depth here is 1 for an argument of the outer action, 3 for an argument of an
            // action nested in it, then 5, and so on. The limit stops a chain of nested actions
            // from using up the stack.
            if (depth > SCRIPT_NESTING_LIMIT + 1 || !value->action) {
                Log_instance(instance, depth, "Error Performing Action");
                return 1;
            }
            ScriptAction* next = nullptr;
            // The nested action's choice of a next action is dropped: a value cannot steer the
            // script. Only SCRIPT_RESULT_DONE yields a value; every code other than that and a
            // wait, such as a call or the end of the script, counts as an error.
            const int r = Execute_script_actions(instance, value->action, &next, out, session, slot, depth + 1);
            if (r == SCRIPT_RESULT_WAIT) return 2;
            if (r == SCRIPT_RESULT_DONE) return 0;
            Log_instance(instance, depth, "Error Performing Action");
            return 1;
        }
        default:
            Log_instance(instance, depth, "\"%s\" - ERROR: Invalid Value Type %d", label, static_cast<int>(value->type));
            return 1;
    }
    Log_instance(instance, depth, "\"%s\" - ERROR: Variable Not Found!", label);
    return 1;
}

StringValueEntry* Find_instance_string_variable(ScriptInstance* instance, const ScriptVariable* variable) {
    return instance ? find_entry(instance->strings, variable) : nullptr;
}
NumberValueEntry* Find_instance_number_variable(ScriptInstance* instance, const ScriptVariable* variable) {
    return instance ? find_entry(instance->numbers, variable) : nullptr;
}
BooleanValueEntry* Find_instance_boolean_variable(ScriptInstance* instance, const ScriptVariable* variable) {
    return instance ? find_entry(instance->booleans, variable) : nullptr;
}

// The entry's own text is used for ordinary variables only. A persistent one is looked up in the
// shared list at each read, so a value stored by another script is seen at once; one that nobody
// has stored yet reads as empty.
std::string Get_instance_string_value(const StringValueEntry* entry, bool* secret) {
    // Reads and writes both give a due save its chance, so no timer is needed here for it.
    Save_persistent_variables_if_due();
    if (secret) *secret = false;
    if (!entry) return {};
    if (!entry->variable || !entry->variable->persistent) {
        if (secret) *secret = entry->secret;
        return entry->text;
    }
    const PersistentStringEntry* p = find_persistent(Persistent_variable_lists.strings, entry->variable);
    return p ? p->value : std::string();
}

// Works like the string reader: persistent values come from the shared list, and a missing entry
// or a value never stored reads as 0.
std::int32_t Get_instance_number_value(const NumberValueEntry* entry) {
    Save_persistent_variables_if_due();
    if (!entry) return 0;
    if (!entry->variable || !entry->variable->persistent) return entry->value;
    const PersistentNumberEntry* p = find_persistent(Persistent_variable_lists.numbers, entry->variable);
    return p ? p->value : 0;
}

// As for numbers; a missing entry or a value never stored reads as false.
std::uint8_t Get_instance_boolean_value(const BooleanValueEntry* entry) {
    Save_persistent_variables_if_due();
    if (!entry) return 0;
    if (!entry->variable || !entry->variable->persistent) return entry->value;
    const PersistentBooleanEntry* p = find_persistent(Persistent_variable_lists.booleans, entry->variable);
    return p ? p->value : 0;
}

// Stores the value in the instance's entry and, for a persistent variable, in the shared list too.
// A null text stores an empty one whatever the length says.
void Set_instance_string_value(StringValueEntry* entry, const char* text, std::size_t length, bool secret) {
    if (!entry) return;
    entry->text.assign(text ? text : "", text ? length : 0);
    // Cut before the comparison below. A text of 5,000 bytes is shortened to at most 4,299, and
    // storing the same text again then compares equal and counts as no change.
    Cut_utf8_text(entry->text);
    entry->secret = secret;
    if (entry->variable && entry->variable->persistent) {
        PersistentStringEntry* p = find_persistent(Persistent_variable_lists.strings, entry->variable);
        bool changed = false;
        if (!p) {
            p = new_persistent(Persistent_variable_lists.strings, entry->variable);
            // A new entry counts as a change even when its value equals the default: storing an
            // empty text for the first time must still get the variable saved.
            changed = true;
        }
        if (p->value != entry->text) {
            p->value = entry->text;
            changed = true;
        }
        // Storing an equal value neither schedules a save nor wakes the waiting scripts.
        if (changed) persistent_changed();
    }
    Save_persistent_variables_if_due();
}

// Follows the string setter. A first store of 0 is reported as a change because the entry is new;
// a second store of 0 is not.
void Set_instance_number_value(NumberValueEntry* entry, std::int32_t value) {
    if (!entry) return;
    entry->value = value;
    if (entry->variable && entry->variable->persistent) {
        PersistentNumberEntry* p = find_persistent(Persistent_variable_lists.numbers, entry->variable);
        bool changed = false;
        if (!p) {
            p = new_persistent(Persistent_variable_lists.numbers, entry->variable);
            changed = true;
        }
        if (p->value != value) {
            p->value = value;
            changed = true;
        }
        if (changed) persistent_changed();
    }
    Save_persistent_variables_if_due();
}

void Set_instance_boolean_value(BooleanValueEntry* entry, std::uint8_t flag) {
    if (!entry) return;
    // Reduced to 0 or 1 before it is stored and compared, so that storing 5 over 1 is no change.
    const std::uint8_t v = flag ? 1 : 0;
    entry->value = v;
    if (entry->variable && entry->variable->persistent) {
        PersistentBooleanEntry* p = find_persistent(Persistent_variable_lists.booleans, entry->variable);
        bool changed = false;
        if (!p) {
            p = new_persistent(Persistent_variable_lists.booleans, entry->variable);
            changed = true;
        }
        if (p->value != v) {
            p->value = v;
            changed = true;
        }
        if (changed) persistent_changed();
    }
    Save_persistent_variables_if_due();
}

// Back to the short form until a stamp again shows non-zero milliseconds.
void Reset_script_time_stamps() { stamp_had_milliseconds = false; }
