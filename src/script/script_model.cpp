// Create, copy, compare and free of the script records, and the queries on
// them. Called by the stores, the editor, capture and the interpreter.
//
// Nested value actions: copy and compare stop at SCRIPT_NESTING_LIMIT (a copy
// leaves the too-deep value empty, a compare answers "different"); freeing
// keeps a work list instead of recursing, so any depth is freed without
// growing the stack.

#include "script/script_model.h"

#include "script/script_action_table.h"
#include "platform/text_kit.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Nested actions met while freeing are queued here rather than freed
// recursively; the outermost free drains the queue.
thread_local std::vector<ScriptAction*>* free_queue = nullptr;

// Takes ownership of the action. The outermost call on a thread publishes its local queue through
// free_queue; clearing an action then comes back here through Clear_script_value for each nested
// one and only appends. For A holding B holding C, clearing A queues B and clearing B queues C, so
// the call depth is the same for one level or thousands.
void release_nested_action(ScriptAction* action) {
    if (!action) return;
    if (free_queue) {
        free_queue->push_back(action);
        return;
    }
    std::vector<ScriptAction*> queue{action};
    free_queue = &queue;
    while (!queue.empty()) {
        // Taken out and popped before the clear, because the clear may append to this same vector
        // and move its storage.
        ScriptAction* next = queue.back();
        queue.pop_back();
        Clear_script_action(next, 0);
        delete next;
    }
    // The queue is a local, so the pointer must be reset before return; otherwise the next free on
    // this thread would append to a dead vector.
    free_queue = nullptr;
}

// Puts the fields back to an empty value without freeing the nested action. The caller must have
// handed `action` to release_nested_action first, or the last pointer to it is lost here.
void reset_value(ScriptValue* value) {
    value->kind = SCRIPT_KIND_VALUE;
    value->type = SCRIPT_VALUE_EMPTY;
    value->text.clear();
    value->text.shrink_to_fit();
    value->number = 0;
    value->boolean = 0;
    value->variable = nullptr;
    value->action = nullptr;
    value->number_flag = 0;
}

// For records that own nothing beyond themselves: host profiles, variables and parameters. Actions
// and arguments own nested records and go through their own free functions instead.
template <typename Node>
void free_list(Node* node) {
    while (node) {
        Node* next = node->next;
        delete node;
        node = next;
    }
}

// Copies a list in its order. `tail` addresses the link to fill next, so the first node needs no
// special case; a node that cannot be allocated is left out and the following ones are still
// linked.
ScriptVariable* copy_variables(const ScriptVariable* source) {
    ScriptVariable* head = nullptr;
    ScriptVariable** tail = &head;
    for (; source; source = source->next) {
        auto* copy = new (std::nothrow) ScriptVariable(*source);
        if (!copy) continue;
        // The copy constructor also took the source's `next`; without this reset the new list
        // would run on into the source's nodes.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

void copy_value_at(ScriptValue* target, const ScriptValue* source, ScriptRecord* target_script, int depth);

// Replaces the target's contents but keeps its `next`, so an action can be overwritten while it
// stays in its list. The target is cleared before the source is read, so the source must not be
// the target or lie inside it. A null source leaves the target cleared.
void copy_action_at(ScriptAction* target, const ScriptAction* source, ScriptRecord* target_script, int depth) {
    Clear_script_action(target, 1);
    if (!source) return;
    target->type = source->type;
    // Variables belong to their script, so the pointer is not copied: the variable of the same
    // name and kind is looked up in the target script. With no target script, or no such variable,
    // `assigned` stays null.
    if (source->assigned && target_script)
        target->assigned =
            Find_script_variable(Script_variable_list(target_script, source->assigned->kind), source->assigned->name);
    // The count is -1 for a type outside the action table, and then the loop copies no values.
    // Values past the last one the signature uses are not copied either.
    const int count = Get_action_signature(source->type, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) copy_value_at(&target->values[i], &source->values[i], target_script, depth);
    ScriptArgument** tail = &target->arguments;
    for (const ScriptArgument* a = source->arguments; a; a = a->next) {
        if (a->kind != SCRIPT_KIND_ARGUMENT) continue;
        ScriptArgument* copy = New_script_argument();
        if (!copy) continue;
        // Arguments are at the same depth as the action's own values; only stepping into a value
        // action adds a level.
        copy_value_at(&copy->value, &a->value, target_script, depth);
        std::memcpy(copy->name, a->name, sizeof copy->name);
        copy->name[SCRIPT_NAME_MAX] = 0;
        copy->exchange = a->exchange;
        copy->positional = a->positional;
        *tail = copy;
        tail = &copy->next;
    }
    // Debugger state travels with the copy, although compare_actions_at ignores these three
    // fields, so actions differing only in a breakpoint still compare equal.
    target->source_line = source->source_line;
    target->breakpoint = source->breakpoint;
    target->step_pending = source->step_pending;
}

// Frees what the target held, then copies only the field that the source's type selects; the other
// fields stay at their empty defaults. The target must not be the source, since it is cleared
// first.
void copy_value_at(ScriptValue* target, const ScriptValue* source, ScriptRecord* target_script, int depth) {
    Clear_script_value(target);
    if (!source) return;
    target->type = source->type;
    switch (source->type) {
    case SCRIPT_VALUE_CONSTANT_STRING:
        target->text = source->text;
        break;
    case SCRIPT_VALUE_CONSTANT_NUMBER:
        target->number = source->number;
        target->number_flag = source->number_flag;
        break;
    case SCRIPT_VALUE_CONSTANT_BOOLEAN:
        // Any nonzero boolean is stored as 1.
        target->boolean = source->boolean ? 1 : 0;
        break;
    // The low four bits of the type choose the list: 0x21 gives 1 (string), 0x22 gives 2 (number)
    // and 0x24 gives 4, which Script_variable_list accepts as boolean beside the record kind 3.
    case SCRIPT_VALUE_STRING_VARIABLE:
    case SCRIPT_VALUE_NUMBER_VARIABLE:
    case SCRIPT_VALUE_BOOLEAN_VARIABLE:
        // A variable missing in the target keeps the type with no variable;
        // every user of the value checks for that.
        if (source->variable && target_script)
            target->variable =
                Find_script_variable(Script_variable_list(target_script, source->type & 0x0F) ,
                                     source->variable->name);
        break;
    case SCRIPT_VALUE_STRING_ACTION:
    case SCRIPT_VALUE_NUMBER_ACTION:
    case SCRIPT_VALUE_BOOLEAN_ACTION: {
        // Values of the outermost action are at depth 0, so 32 levels of nested actions are
        // copied; a value at depth 32 that holds yet another action becomes empty. Testing here,
        // before allocating, also covers an action type whose pointer is null.
        if (!source->action || depth >= SCRIPT_NESTING_LIMIT) {
            target->type = SCRIPT_VALUE_EMPTY;
            break;
        }
        ScriptAction* nested = New_script_action();
        if (!nested) {
            target->type = SCRIPT_VALUE_EMPTY;
            break;
        }
        // A nested copy is made with the same target script, so variables used deep inside an
        // expression are rebound too.
        copy_action_at(nested, source->action, target_script, depth + 1);
        target->action = nested;
        break;
    }
    // An unknown type code was already stored in the target above; it is replaced by empty so that
    // no value is left with a type that no field backs.
    default:
        target->type = SCRIPT_VALUE_EMPTY;
        break;
    }
}

bool compare_actions_at(const ScriptAction* a, const ScriptAction* b, int depth);

// Two values are equal when kind, type and the field chosen by the type agree. Two nulls count as
// different.
bool compare_values_at(const ScriptValue* a, const ScriptValue* b, int depth) {
    if (!a || !b) return false;
    if (a->kind != b->kind || a->type != b->type) return false;
    switch (a->type) {
    case SCRIPT_VALUE_EMPTY:
        return true;
    case SCRIPT_VALUE_CONSTANT_STRING:
        return a->text == b->text;
    case SCRIPT_VALUE_CONSTANT_NUMBER:
        return a->number == b->number && a->number_flag == b->number_flag;
    case SCRIPT_VALUE_CONSTANT_BOOLEAN:
        return a->boolean == b->boolean;
    case SCRIPT_VALUE_STRING_VARIABLE:
    case SCRIPT_VALUE_NUMBER_VARIABLE:
    case SCRIPT_VALUE_BOOLEAN_VARIABLE:
        // A variable reference without a variable equals nothing, not even itself. Names must
        // match in case here, whereas Find_script_variable ignores case.
        return a->variable && b->variable && std::strcmp(a->variable->name, b->variable->name) == 0;
    case SCRIPT_VALUE_STRING_ACTION:
    case SCRIPT_VALUE_NUMBER_ACTION:
    case SCRIPT_VALUE_BOOLEAN_ACTION:
        if (depth >= SCRIPT_NESTING_LIMIT) return false;
        return compare_actions_at(a->action, b->action, depth + 1);
    default:
        return false;
    }
}

bool compare_arguments_at(const ScriptArgument* a, const ScriptArgument* b, int depth) {
    if (!a || !b || a->kind != SCRIPT_KIND_ARGUMENT || b->kind != SCRIPT_KIND_ARGUMENT) return false;
    if (!compare_values_at(&a->value, &b->value, depth)) return false;
    // A positional argument has no name until it is bound, so one unnamed side is enough to skip
    // the name test: an unnamed positional argument matches a positional one already named "Count"
    // if values and flags agree.
    const bool unnamed_positional = (a->positional && !a->name[0]) || (b->positional && !b->name[0]);
    if (!unnamed_positional && std::strcmp(a->name, b->name) != 0) return false;
    return a->exchange == b->exchange && a->positional == b->positional;
}

// Compares what the action does: type, assigned variable, the values its signature uses and the
// arguments in order. The source line and debugger fields do not count.
bool compare_actions_at(const ScriptAction* a, const ScriptAction* b, int depth) {
    if (!a || !b) return false;
    if (a->kind != b->kind || a->type != b->type) return false;
    if ((a->assigned == nullptr) != (b->assigned == nullptr)) return false;
    if (a->assigned && std::strcmp(a->assigned->name, b->assigned->name) != 0) return false;
    const int count = Get_action_signature(a->type, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i)
        if (!compare_values_at(&a->values[i], &b->values[i], depth)) return false;
    const ScriptArgument* x = a->arguments;
    const ScriptArgument* y = b->arguments;
    for (; x && y; x = x->next, y = y->next)
        if (!compare_arguments_at(x, y, depth)) return false;
    // Both lists must end together; a leftover argument on either side makes the actions
    // different.
    return x == nullptr && y == nullptr;
}

// Position matters: the same variables declared in another order give a different list.
bool equal_variable_lists(const ScriptVariable* a, const ScriptVariable* b) {
    for (; a && b; a = a->next, b = b->next)
        if (a->kind != b->kind || std::strcmp(a->name, b->name) != 0 || a->persistent != b->persistent ||
            a->parameter != b->parameter)
            return false;
    return a == nullptr && b == nullptr;
}

}  // namespace

// Zero-fills the rest of the field, so no bytes of a longer earlier name remain. A length of 120
// is cut to 99 bytes plus one zero; null text gives an empty name. The text needs no terminator,
// but `length` bytes of it must be readable.
void Set_script_name(char (&field)[SCRIPT_NAME_SIZE], const char* text, std::size_t length) {
    if (!text) length = 0;
    if (length > SCRIPT_NAME_MAX) length = SCRIPT_NAME_MAX;
    if (length) std::memcpy(field, text, length);
    std::memset(field + length, 0, SCRIPT_NAME_SIZE - length);
}

ScriptRecord* New_script() { return new (std::nothrow) ScriptRecord(); }

// With free_record 0 the record itself survives with empty lists, while its name, flags and `next`
// stay as they were; Copy_script relies on this to refill a record in place. `next` is not
// followed, so a script still linked in a list must be unlinked before it is deleted.
void Free_script(ScriptRecord* script, std::uint8_t free_record) {
    if (!script) return;
    free_list(script->host_profiles);
    free_list(script->string_variables);
    free_list(script->number_variables);
    free_list(script->boolean_variables);
    // The variables are already gone at this point. That works because freeing an action only
    // nulls its variable pointers and does not look through them.
    for (ScriptAction* a = script->actions; a;) {
        ScriptAction* next = a->next;
        Free_script_action(a, 1);
        a = next;
    }
    free_list(script->parameters);
    // A kept record must not point at freed nodes: a second free or a refill has to find empty
    // lists. The two on_input pointers refer to variables of the lists just freed, so they are
    // dropped as well.
    script->host_profiles = nullptr;
    script->string_variables = script->number_variables = script->boolean_variables = nullptr;
    script->actions = nullptr;
    script->parameters = nullptr;
    script->on_input_string = script->on_input_number = nullptr;
    if (free_record) delete script;
}

ScriptAction* New_script_action() { return new (std::nothrow) ScriptAction(); }

// Empties the action for reuse. A nonzero keep_link preserves `next`, for an action that stays in
// its list; 0 detaches it. All five values are cleared whatever the type's signature says, so
// nothing owned by an unused slot is left behind.
void Clear_script_action(ScriptAction* action, std::uint8_t keep_link) {
    if (!action) return;
    for (ScriptValue& v : action->values) Clear_script_value(&v);
    for (ScriptArgument* a = action->arguments; a;) {
        ScriptArgument* next = a->next;
        Free_script_argument(a, 1);
        a = next;
    }
    ScriptAction* link = action->next;
    action->kind = SCRIPT_KIND_ACTION;
    action->type = 0;
    action->assigned = nullptr;
    action->arguments = nullptr;
    action->source_line = 0;
    action->breakpoint = 0;
    action->step_pending = 0;
    action->next = keep_link ? link : nullptr;
}

void Free_script_action(ScriptAction* action, std::uint8_t free) {
    if (!action) return;
    Clear_script_action(action, 0);
    if (free) delete action;
}

// Only the 0x4x types own their action, which has to be released before reset_value nulls the
// pointer. Called while a free is draining, this merely queues the action.
void Clear_script_value(ScriptValue* value) {
    if (!value) return;
    if ((value->type & 0xF0) == 0x40) release_nested_action(value->action);
    reset_value(value);
}

// Pass a nonzero `free` only for a value allocated on its own; the values inside actions and
// arguments are part of those records and may only be cleared.
void Free_script_value(ScriptValue* value, std::uint8_t free) {
    Clear_script_value(value);
    if (free) delete value;
}

ScriptArgument* New_script_argument() { return new (std::nothrow) ScriptArgument(); }

void Clear_script_argument(ScriptArgument* argument, std::uint8_t keep_link) {
    if (!argument) return;
    ScriptArgument* link = argument->next;
    // A record of another kind keeps its contents; only its link is handled.
    if (argument->kind == SCRIPT_KIND_ARGUMENT) {
        Clear_script_value(&argument->value);
        std::memset(argument->name, 0, sizeof argument->name);
        argument->exchange = 0;
        argument->positional = 0;
    }
    argument->next = keep_link ? link : nullptr;
}

void Free_script_argument(ScriptArgument* argument, std::uint8_t free) {
    if (!argument) return;
    Clear_script_argument(argument, 0);
    if (free) delete argument;
}

void Copy_script_value(ScriptValue* target_value, const ScriptValue* source_value, ScriptRecord* target_script) {
    if (!target_value) return;
    copy_value_at(target_value, source_value, target_script, 0);
}

void Copy_script_action(ScriptAction* target_action, const ScriptAction* source_action,
                        ScriptRecord* target_script) {
    if (!target_action) return;
    copy_action_at(target_action, source_action, target_script, 0);
}

// The target is cleared first and keeps its place in its list. If the source is null or either
// record is not an argument, it stays that way.
void Copy_script_argument(ScriptArgument* target, const ScriptArgument* source, ScriptRecord* target_script) {
    if (!target) return;
    Clear_script_argument(target, 1);
    if (!source || target->kind != SCRIPT_KIND_ARGUMENT || source->kind != SCRIPT_KIND_ARGUMENT) return;
    copy_value_at(&target->value, &source->value, target_script, 0);
    std::memcpy(target->name, source->name, sizeof target->name);
    target->name[SCRIPT_NAME_MAX] = 0;
    target->exchange = source->exchange;
    target->positional = source->positional;
}

// Makes the target a deep copy of the source while leaving its own `next` alone, so a script can
// be replaced without relinking it.
void Copy_script(ScriptRecord* target, const ScriptRecord* source) {
    // Copying a script onto itself must stop here, since the next step frees the target's contents
    // and with them the source's.
    if (!target || !source || target == source) return;
    Free_script(target, 0);
    std::memcpy(target->name, source->name, sizeof target->name);
    target->name[SCRIPT_NAME_MAX] = 0;
    ScriptHostProfile** profile_tail = &target->host_profiles;
    for (const ScriptHostProfile* p = source->host_profiles; p; p = p->next) {
        auto* copy = new (std::nothrow) ScriptHostProfile(*p);
        if (!copy) continue;
        copy->next = nullptr;
        *profile_tail = copy;
        profile_tail = &copy->next;
    }
    // The variable lists must be complete before the actions are copied: Copy_script_action looks
    // names up in the target, and with the lists still empty every variable reference would end up
    // null.
    target->string_variables = copy_variables(source->string_variables);
    target->number_variables = copy_variables(source->number_variables);
    target->boolean_variables = copy_variables(source->boolean_variables);
    ScriptAction** action_tail = &target->actions;
    for (const ScriptAction* a = source->actions; a; a = a->next) {
        ScriptAction* copy = New_script_action();
        if (!copy) continue;
        Copy_script_action(copy, a, target);
        *action_tail = copy;
        action_tail = &copy->next;
    }
    target->from_menu = source->from_menu;
    target->connection = source->connection;
    target->screen_update = source->screen_update;
    target->on_key_key = source->on_key_key;
    target->on_key_modifier = source->on_key_modifier;
    // The input variables are taken over only as a pair and are rebound to the target's own
    // variables. Otherwise both remain null, as Free_script left them.
    if (source->on_input_string && source->on_input_number) {
        target->on_input_string = Find_script_variable(target->string_variables, source->on_input_string->name);
        target->on_input_number = Find_script_variable(target->number_variables, source->on_input_number->name);
    }
    target->break_on_start = source->break_on_start;
    target->from_other_script = source->from_other_script;
    ScriptParameter** parameter_tail = &target->parameters;
    for (const ScriptParameter* p = source->parameters; p; p = p->next) {
        auto* copy = new (std::nothrow) ScriptParameter(*p);
        if (!copy) continue;
        copy->next = nullptr;
        *parameter_tail = copy;
        parameter_tail = &copy->next;
    }
}

// Lists are compared in step, so order counts, and names must match exactly including case. Two
// null scripts are not equal.
bool Compare_scripts(const ScriptRecord* a, const ScriptRecord* b) {
    if (!a || !b) return false;
    if (a->kind != b->kind || std::strcmp(a->name, b->name) != 0) return false;
    const ScriptHostProfile* p = a->host_profiles;
    const ScriptHostProfile* q = b->host_profiles;
    for (; p && q; p = p->next, q = q->next)
        if (std::strcmp(p->name, q->name) != 0) return false;
    if (p || q) return false;
    if (!equal_variable_lists(a->string_variables, b->string_variables) ||
        !equal_variable_lists(a->number_variables, b->number_variables) ||
        !equal_variable_lists(a->boolean_variables, b->boolean_variables))
        return false;
    const ScriptAction* x = a->actions;
    const ScriptAction* y = b->actions;
    for (; x && y; x = x->next, y = y->next)
        if (!Compare_script_actions(x, y)) return false;
    if (x || y) return false;
    if (a->from_menu != b->from_menu || a->connection != b->connection || a->screen_update != b->screen_update ||
        a->on_key_key != b->on_key_key || a->on_key_modifier != b->on_key_modifier ||
        a->from_other_script != b->from_other_script)
        return false;
    // Only a complete pair counts as an input trigger, as in Copy_script: a script with just one
    // of the two variables set is treated like one with neither.
    const bool a_input = a->on_input_string && a->on_input_number;
    const bool b_input = b->on_input_string && b->on_input_number;
    if (a_input != b_input) return false;
    if (a_input && (std::strcmp(a->on_input_string->name, b->on_input_string->name) != 0 ||
                    std::strcmp(a->on_input_number->name, b->on_input_number->name) != 0))
        return false;
    const ScriptParameter* m = a->parameters;
    const ScriptParameter* n = b->parameters;
    for (; m && n; m = m->next, n = n->next)
        if (m->kind != n->kind || m->type_character != n->type_character || m->variable_kind != n->variable_kind ||
            std::strcmp(m->name, n->name) != 0)
            return false;
    return m == nullptr && n == nullptr;
}

bool Script_names_equal(const char* a, const char* b) { return a && b && Equal_no_case(a, b); }

bool Compare_script_actions(const ScriptAction* a, const ScriptAction* b) { return compare_actions_at(a, b, 0); }

bool Compare_script_arguments(const ScriptArgument* a, const ScriptArgument* b) {
    return compare_arguments_at(a, b, 0);
}

// Returns the first match, ignoring ASCII case. The variable still belongs to its list, so the
// pointer is valid only until that list is freed.
ScriptVariable* Find_script_variable(ScriptVariable* list, const char* name) {
    if (!name) return nullptr;
    for (; list; list = list->next)
        if (Equal_no_case(list->name, name)) return list;
    return nullptr;
}

// Takes either a record kind (1, 2, 3) or a data-type bit (1, 2, 4). The two numberings agree for
// strings and numbers, and boolean is accepted as 3 or 4. A null result can also mean that the
// list is empty.
ScriptVariable* Script_variable_list(const ScriptRecord* script, std::uint32_t kind) {
    if (!script) return nullptr;
    switch (kind) {
    case SCRIPT_KIND_STRING_VARIABLE:
        return script->string_variables;
    case SCRIPT_KIND_NUMBER_VARIABLE:
        return script->number_variables;
    case SCRIPT_KIND_BOOLEAN_VARIABLE:
        return script->boolean_variables;
    case SCRIPT_DATA_BOOLEAN:  // the data-type bit of a boolean value
        return script->boolean_variables;
    default:
        return nullptr;
    }
}

// Returns how many value slots the type uses, or -1 for a type outside the table, in which case
// the outputs are not written. Each output may be null; codes_out needs room for five entries.
int Get_action_signature(std::uint32_t type, std::uint32_t* result_type_out, std::uint32_t* codes_out,
                         std::uint8_t* flag_out) {
    if (type >= SCRIPT_ACTION_TYPES) return -1;
    const ScriptActionSignature& s = Script_action_signatures[type];
    if (result_type_out) *result_type_out = Script_action_result_type(type);
    if (codes_out)
        for (int i = 0; i < 5; ++i) codes_out[i] = s.codes[i];
    if (flag_out) *flag_out = s.flag;
    // The count runs to the last nonzero code rather than counting the nonzero ones: with codes in
    // slots 0 and 2 only, it is 3, so copy and compare still visit the gap.
    int count = 0;
    for (int i = 0; i < 5; ++i)
        if (s.codes[i] != 0) count = i + 1;
    return count;
}

// The last Return in list order decides, and Returns nested inside values are not searched. The
// result is the full value type with its source bits, e.g. 0x12 for a constant number, and 0 when
// there is no Return or its value is empty.
std::uint32_t Get_script_return_type(const ScriptRecord* script) {
    if (!script) return 0;
    const ScriptAction* last = nullptr;
    for (const ScriptAction* a = script->actions; a; a = a->next)
        if (a->type == SCRIPT_ACTION_RETURN) last = a;
    return last ? last->values[0].type : 0;
}

// Sets the `parameter` flag on the variable each parameter names. The type character alone selects
// the list; an unknown character leaves the list null, and then, as with a name that is not found,
// nothing is marked. Flags already set are not cleared.
void Mark_parameter_variables(ScriptRecord* script) {
    if (!script) return;
    for (const ScriptParameter* p = script->parameters; p; p = p->next) {
        ScriptVariable* list = nullptr;
        switch (p->type_character) {
        case '!':
            list = script->string_variables;
            break;
        case '"':
            list = script->number_variables;
            break;
        case '$':
            list = script->boolean_variables;
            break;
        default:
            break;
        }
        if (ScriptVariable* v = Find_script_variable(list, p->name)) v->parameter = 1;
    }
}
