// Script validation and its messages (box and build-line forms).

#include "platform/text_kit.h"
#include "script_editor/script_validation.h"

#include "foundation/host_profile.h"
#include "platform/message_box.h"
#include "platform/seam_table.h"
#include "script/script_action_table.h"
#include "script/script_store.h"
#include "script_editor/script_editor_internal.h"

#include <cstring>
#include <unordered_map>
#include <vector>

using namespace script_editor_detail;

namespace {

// Checks a script record and words its findings twice, as message box text and as a build line.
// Validate_script goes from names and variables through the actions and their nested values to
// labels, Goto targets and block structure; it stops at the first error, while warnings let it go
// on. The checks run on a Checker that holds the script and the message target, and a target with
// a buffer selects the build form. File name and first action line come from this one shared
// context, so Set_validation_build_context has to run before the checks of a build.
ScriptBuildContext build_context;

// Gives the messages a printable word for a missing script, since the message that reports a null
// script is itself formatted with the script's name.
const char* script_name_of(const ScriptRecord* script) { return script ? script->name : "null"; }

// One check's messages: the box text and the build line (without the file
// name, which is put in front here).
struct Checker {
    // variable() and s() accept null here. value() and action() read the variable lists through
    // it, so they need a real script.
    const ScriptRecord* script;
    ScriptMessageTarget& target;

    bool build() const { return target.buffer != nullptr; }
    const std::string& file() const { return build_context.file_name; }

    // Returns false in both forms, so that a check can report and fail in one return statement. An
    // `at_line` of 0 means that the finding has no single line.
    bool error(const std::string& box, const std::string& line, std::uint32_t at_line = 0) {
        // Code and line are stored apart from the text, so a caller still gets them when the
        // buffer has no room left for the message.
        target.last_code = SCRIPT_VALIDATION_ERROR;
        target.last_line = at_line;
        if (build())
            Report_build_message(u"Error", to_wide(line), target);
        else
            Report_build_message(u"Error", to_wide(box), target);
        return false;
    }
    // Returns nothing because a warning does not end a check. It leaves target.last_line as it
    // was.
    void warning(std::uint32_t code, const std::string& box, const std::string& line, const char16_t* caption = u"Warning") {
        target.last_code = code;
        // More messages may follow a warning in the same buffer, so its build line gets its own
        // line end here; error(), which ends the check, adds none.
        const std::u16string text = to_wide(build() ? line + "\r\n" : box);
        // The caption picks the icon of the box. A missing host profile is passed with "Error" and
        // so shows the error icon, although it counts as a warning and the check goes on.
        if (std::u16string_view(caption) == u"Warning")
            Report_build_warning(text, target);
        else
            Report_build_message(caption, text, target);
    }
    // "%s : error QV2039: " + text.
    std::string e(const std::string& text) const {
        // The text is appended after formatting and not used as a format, so a percent sign in a
        // variable name or label stays a plain character.
        return format("%s : error QV%u: ", file().c_str(), SCRIPT_VALIDATION_ERROR) + text;
    }
    std::string e_at(std::uint32_t line, const std::string& text) const {
        return format("%s(%u) : error QV%u: ", file().c_str(), line, SCRIPT_VALIDATION_ERROR) + text;
    }
    std::string w(std::uint32_t code, const std::string& text) const {
        return format("%s : warning QV%u: ", file().c_str(), code) + text;
    }
    // The heading of the box form, set apart from the finding by a blank line.
    std::string s(const std::string& text) const {
        return format("Script \"%s\":\n\n", script_name_of(script)) + text;
    }

    bool value(const ScriptValue* v, std::uint32_t mask, const std::string& p, int depth);
    bool action(const ScriptAction* a, bool top, const std::string& p, int depth);
    bool variable(const ScriptVariable* v, std::uint32_t kind);
    bool blocks(const std::vector<const ScriptAction*>& actions, std::size_t from, std::size_t to,
                const std::vector<std::uint32_t>& lines, bool in_if, bool in_while, bool in_switch);
};

// Compares addresses, not names: a variable of another record does not count as this script's,
// even when the two names are equal.
bool in_list(const ScriptVariable* list, const ScriptVariable* v) {
    for (; list; list = list->next)
        if (list == v) return true;
    return false;
}

// Checks the variable's own name and kind first, then that no other variable of the script has the
// same name, whatever its type.
bool Checker::variable(const ScriptVariable* v, std::uint32_t kind) {
    if (!v || !script)
        return error(s("ValidateVariable internal error!"), e("ValidateVariable internal error."));
    // The bounded search stays inside the name's array. A result of SCRIPT_NAME_SIZE means that no
    // terminator was found, and such a name must not reach the %s formats below.
    const std::size_t length = strnlen(v->name, SCRIPT_NAME_SIZE);
    if (length == 0 || length >= SCRIPT_NAME_SIZE)
        return error(s("A variable has an invalid name."), e("A variable has an invalid name."));
    if (v->kind != kind)
        return error(s(format("The variable \"%s\" is not valid.", v->name)),
                     e(format("The variable \"%s\" is not valid.", v->name)));
    const ScriptVariable* lists[3] = {script->string_variables, script->number_variables, script->boolean_variables};
    const char* kinds[3] = {"string", "number", "boolean"};
    for (int k = 0; k < 3; ++k) {
        // All three lists are searched because names are shared across types and case does not
        // count. With a string variable "Host" and a number variable "host", checking "Host"
        // passes over itself by address, then finds "host" in the second list and reports a clash
        // with a number variable.
        for (const ScriptVariable* other = lists[k]; other; other = other->next) {
            if (other == v || !Equal_no_case(other->name, v->name)) continue;
            return error(s(format("The variable name \"%s\" is already in use by a %s variable.", v->name, kinds[k])),
                         e(format("The variable \"%s\" is already in use by a %s variable.", v->name, kinds[k])));
        }
    }
    return true;
}

// `mask` holds the type bits the place allows, and `p` is the dotted path shown in messages. A
// mask of 0xFF is the lenient case: it waives the kind test here and the unknown-type error
// further down. Nested actions are checked before the mask, so a fault inside one is reported
// ahead of a type mismatch of the value that holds it.
bool Checker::value(const ScriptValue* v, std::uint32_t mask, const std::string& p, int depth) {
    const char* label = p.c_str();
    if (!v || (v->kind != SCRIPT_KIND_VALUE && mask != 0xFF))
        return error(format("Value %s:\n\nValidateValue internal error!", label),
                     e(format("Value %s: ValidateValue internal error!", label)));
    switch (v->type) {
    case SCRIPT_VALUE_CONSTANT_STRING:
        // The limit counts bytes of the stored text, not characters: 4299 bytes pass and 4300 do
        // not.
        if (v->text.size() >= 4300)
            return error(format("Value %s:\n\nConstant string exceeds maximum length.", label),
                         e(format("Value %s: Constant string exceeds maximum length.", label)));
        break;
    case SCRIPT_VALUE_STRING_VARIABLE:
    case SCRIPT_VALUE_NUMBER_VARIABLE:
    case SCRIPT_VALUE_BOOLEAN_VARIABLE: {
        const char* kind = v->type == SCRIPT_VALUE_STRING_VARIABLE   ? "String"
                           : v->type == SCRIPT_VALUE_NUMBER_VARIABLE ? "Number"
                                                                     : "Boolean";
        // Tested before the list search so that a reference that was not set gets a message
        // different from one that leads to a variable outside the script.
        if (!v->variable)
            return error(format("Value %s:\n\n%s variable not initialized.", label, kind),
                         e(format("Value %s: %s variable not initialized.", label, kind)));
        // The list follows the value's type, so a value marked as a string variable but pointing
        // to a number variable is reported as not found.
        const ScriptVariable* list = v->type == SCRIPT_VALUE_STRING_VARIABLE   ? script->string_variables
                                     : v->type == SCRIPT_VALUE_NUMBER_VARIABLE ? script->number_variables
                                                                               : script->boolean_variables;
        if (!in_list(list, v->variable))
            return error(format("Value %s:\n\n%s variable not found.", label, kind),
                         e(format("Value %s: %s variable not found.", label, kind)));
        break;
    }
    case SCRIPT_VALUE_STRING_ACTION:
    case SCRIPT_VALUE_NUMBER_ACTION:
    case SCRIPT_VALUE_BOOLEAN_ACTION:
        if (!v->action)
            return error(format("Value %s:\n\nAction not initialized.", label),
                         e(format("Value %s: Action not initialized.", label)));
        if (!action(v->action, false, p + ".1", depth + 1)) return false;
        break;
    case SCRIPT_VALUE_CONSTANT_NUMBER:
    case SCRIPT_VALUE_CONSTANT_BOOLEAN:
        break;
    default:
        // The box text is empty because this branch runs in the build form alone. In the box form
        // an unknown type falls through to the mask test below.
        if (build() && mask != 0xFF)
            return error("", e(format("Value %s: Invalid type (0x%02X)", label, v->type)));
        break;
    }
    // Every bit of the type must be in the mask. Type 0x21 under mask 0x11 leaves 0x20 and fails;
    // under mask 0x31 nothing is left and it passes.
    if ((v->type & ~mask) != 0)
        return error(format("Value %s:\n\nType 0x%02X does not match allowed type of 0x%02X", label, v->type, mask),
                     e(format("Value %s: Type 0x%02X does not match allowed type of 0x%02X", label, v->type, mask)));
    return true;
}

// `top` tells an action of the script's own list from one that supplies a value; the two have
// different rules for results and for `next`. The tests go from the shape of the record to its
// meaning, since the later ones index tables by the type and rely on the value slots.
bool Checker::action(const ScriptAction* a, bool top, const std::string& p, int depth) {
    const char* label = p.c_str();
    const ActionTypes& t = types();
    // The depth test bounds the recursion between action() and value(), so a very deep nest in a
    // record ends in an error and does not use up the call stack.
    if (!a || a->kind != SCRIPT_KIND_ACTION || depth > SCRIPT_NESTING_LIMIT)
        return error(format("Action %s:\n\nValidateAction internal error!", label),
                     e(format("Action %s: ValidateAction internal error!", label)));
    // Must come before the type is used as an index into Script_action_help and passed to the
    // signature lookup.
    if (a->type >= SCRIPT_ACTION_TYPES)
        return error(format("Action %s:\n\nInvalid type (0x%02X)", label, a->type),
                     e(format("Action %s: Invalid type (0x%02X)", label, a->type)));
    const int type = static_cast<int>(a->type);
    // The label checks in Validate_script read values[0].text of labels and Gotos directly, and
    // they can do so because this test has made sure it is a constant that is not empty.
    if ((type == t.go_to || type == t.label || type == t.call) &&
        (a->values[0].type != SCRIPT_VALUE_CONSTANT_STRING || a->values[0].text.empty()))
        return error(format("Action %s:\n\nValue 1 must be a non-empty constant string.", label),
                     e(format("Action %s: Value 1 must be a non-empty constant string.", label)));
    // Catches a divisor written as the constant 0. One that comes from a variable or an action has
    // no known value here, so it passes without a warning.
    if ((type == t.number_divide || type == t.number_divide_remainder) &&
        a->values[1].type == SCRIPT_VALUE_CONSTANT_NUMBER && a->values[1].number == 0)
        warning(SCRIPT_WARNING_DIVISION_BY_ZERO, format("Action %s:\n\nDivision by 0 is not allowed.", label),
                w(SCRIPT_WARNING_DIVISION_BY_ZERO, format("Action %s: Division by 0 is not allowed.", label)));
    std::uint32_t result = 0;
    std::uint32_t masks[5] = {};
    std::uint8_t optional_flag = 0;
    // The signature gives the number of values, a type mask for each, the result type (0 for none)
    // and whether arguments are allowed. The tests below work from these.
    const int count = Get_action_signature(a->type, &result, masks, &optional_flag);
    if (top) {
        // The help table marks actions whose result may be dropped; the others get a warning when
        // no variable takes the result.
        if (result != 0 && !a->assigned && !Script_action_help[type].result_ignored)
            warning(SCRIPT_WARNING_RESULT_UNUSED,
                    format("Action %s:\n\nNo variable assigned the value for this action.", label),
                    w(SCRIPT_WARNING_RESULT_UNUSED, format("Action %s: No variable assigned the value for this action.", label)));
        // A Call is exempt here and in the assignment test below, so the variable it assigns is
        // not compared with the signature.
        if (result == 0 && a->assigned && type != t.call)
            return error(format("Action %s:\n\nVariable assigned the value for an action with no return value.", label),
                         e(format("Action %s: Variable assigned the value for an action with no return value.", label)));
        // In the script's own list a null `next` marks the last action, which must be of a kind
        // that the help table allows at the end.
        if (!a->next && !Script_action_help[type].ends_script)
            return error(format("Action %s:\n\nScript ends with an invalid action. Try adding \"Return\" or deleting "
                                "blank lines at the end.",
                                label),
                         e(format("Action %s: Script ends with an invalid action. Try adding \"Return\" or deleting "
                                  "blank lines at the end.",
                                  label)));
    } else if (a->next) {
        return error(format("Action %s:\n\nA value can only have one action.", label),
                     e(format("Action %s: A value can only have one action.", label)));
    }
    // The result type selects the list that must hold the assigned variable. A nested action
    // without a result skips the test above, but it has no list here and so fails all the same.
    if (a->assigned && type != t.call) {
        const ScriptVariable* list = result == SCRIPT_VALUE_CONSTANT_STRING   ? script->string_variables
                                     : result == SCRIPT_VALUE_CONSTANT_NUMBER ? script->number_variables
                                     : result == SCRIPT_VALUE_CONSTANT_BOOLEAN ? script->boolean_variables
                                                                               : nullptr;
        if (!list || !in_list(list, a->assigned))
            return error(format("Action %s:\n\nThe assignment variable is the wrong type.", label),
                         e(format("Action %s: The assignment variable is the wrong type.", label)));
    }
    // Labels count from 1: the second value of action 4 is "4.2". The depth is passed on unchanged
    // because a value adds no level by itself.
    for (int i = 0; i < count; ++i)
        if (!value(&a->values[i], masks[i], format("%s.%d", label, i + 1), depth)) return false;
    // Slots beyond the signature's count must be empty. For an action that takes two values, a
    // leftover in the third slot is reported as value 3.
    for (int i = count; i < SCRIPT_ACTION_VALUES; ++i)
        if (a->values[i].type != SCRIPT_VALUE_EMPTY)
            return error(format("Action %s:\n\nValue %d is not empty", label, i + 1),
                         e(format("Action %s: Value %d is not empty", label, i + 1)));
    if (!a->arguments) return true;
    if (!optional_flag)
        return error(format("Action %s:\n\nOptionals not supported for this action.", label),
                     e(format("Action %s: Optionals not supported for this action.", label)));
    int n = 0;
    for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next) {
        ++n;
        if (arg->kind != SCRIPT_KIND_ARGUMENT)
            return error(format("Optional %s.%d:\n\nUnrecognized optional type %d.", label, n, static_cast<int>(arg->kind)),
                         e(format("Optional %s.%d: Unrecognized optional type %d.", label, n, static_cast<int>(arg->kind))));
        if (type != t.call)
            return error(format("Optional %s.%d:\n\nVariable Exchange requires a Call action.", label, n),
                         e(format("Optional %s.%d: Variable Exchange requires a Call action.", label, n)));
        // Mask 0xF7 allows every type bit but 0x08. The argument's value gets ".1" after the
        // argument's own number, so the second argument of action 4 is checked as "4.2.1".
        if (!value(&arg->value, 0xF7, format("%s.%d.1", label, n), depth)) return false;
        // An argument that hands a value back needs a variable to receive it, and types with 2 in
        // the high half of the byte are the ones taken as variables: 0x21 passes, 0x11 does not.
        if (arg->exchange && (arg->value.type & 0xF0) != 0x20)
            return error(format("Optional %s.%d:\n\nCalled script cannot return the value.", label, n),
                         e(format("Optional %s.%d: Called script cannot return the value.", label, n)));
        // A positional argument starts no comparison with the ones after it; the duplicate tests
        // below begin from named arguments.
        if (arg->positional) continue;
        // Looks at later arguments alone, so no pair is compared twice.
        for (const ScriptArgument* later = arg->next; later; later = later->next) {
            // An entry of the wrong kind is passed over here because the outer loop reports it
            // when it gets there.
            if (later->kind != SCRIPT_KIND_ARGUMENT) continue;
            // This comparison is case-sensitive, unlike the one for the script's own variable
            // names.
            if (std::strcmp(later->name, arg->name) == 0)
                return error(format("Optional %s.%d:\n\nCalled script variable \"%s\" is assigned a value more than once.",
                                    label, n, arg->name),
                             e(format("Optional %s.%d:Called script variable \"%s\" is assigned a value more than once.",
                                      label, n, arg->name)));
            // Two arguments may read the same variable, but both may not return into it, since one
            // returned value would replace the other.
            if (arg->exchange && later->exchange && (arg->value.type & 0xF0) == 0x20 &&
                (later->value.type & 0xF0) == 0x20 && arg->value.variable &&
                arg->value.variable == later->value.variable)
                return error(format("Optional %s.%d:\n\nVariable \"%s\" is assigned a return value more than once.",
                                    label, n, arg->value.variable->name),
                             e(format("Optional %s.%d: Variable \"%s\" is assigned a return value more than once.",
                                      label, n, arg->value.variable->name)));
        }
    }
    return true;
}

bool is_opener(int type, const ActionTypes& t) {
    return type == t.if_ || type == t.if_not || type == t.while_ || type == t.while_not || type == t.switch_;
}

// The closer of an opener's kind and the kind's name pair.
int closer_of(int type, const ActionTypes& t) {
    if (type == t.if_ || type == t.if_not) return t.end_if;
    if (type == t.while_ || type == t.while_not) return t.end_while;
    // Any type other than an If or While form ends up here as a Switch, so the caller must test
    // with is_opener first.
    return t.end_switch;
}

// The walk keeps one frame per open block body on its own stack, so a deep
// nest from a file cannot exhaust the call stack. Each opener's closer is
// found once, by counting its own kind from the opener (the first closer of
// the kind at depth 0), exactly as a forward search would.
bool Checker::blocks(const std::vector<const ScriptAction*>& actions, std::size_t from, std::size_t to,
                     const std::vector<std::uint32_t>& lines, bool in_if, bool in_while, bool in_switch) {
    const ActionTypes& t = types();
    const std::size_t n = actions.size();
    // Indexed by position in `actions`; SIZE_MAX marks an opener for which no closer was found.
    std::vector<std::size_t> match(n, SIZE_MAX);
    {
        // One stack per kind, so the kinds do not see each other at this stage. For If, While, End
        // If, End While at 0 to 3, If is matched with 2 and While with 3; the crossing comes out
        // in the walk, where 3 lies beyond the end of the If body. A closer without an opener is
        // passed over here and reported by the walk.
        std::vector<std::size_t> open_if, open_while, open_switch;
        for (std::size_t i = from; i < to; ++i) {
            const int type = static_cast<int>(actions[i]->type);
            if (type == t.if_ || type == t.if_not) open_if.push_back(i);
            else if (type == t.while_ || type == t.while_not) open_while.push_back(i);
            else if (type == t.switch_) open_switch.push_back(i);
            else if (type == t.end_if && !open_if.empty()) { match[open_if.back()] = i; open_if.pop_back(); }
            else if (type == t.end_while && !open_while.empty()) { match[open_while.back()] = i; open_while.pop_back(); }
            else if (type == t.end_switch && !open_switch.empty()) { match[open_switch.back()] = i; open_switch.pop_back(); }
        }
    }
    // `next` and `end` bound the part of a body still to be walked, with `end` itself outside it.
    // The in_ flags tell which kinds of block surround the body; the two seen flags belong to this
    // body alone.
    struct Frame {
        std::size_t next, end;
        bool in_if, in_while, in_switch, else_seen, default_seen;
    };
    std::vector<Frame> stack;
    // The caller's flags stand for blocks around the range, so a range taken from inside a While
    // may hold a Continue.
    stack.push_back({from, to, in_if, in_while, in_switch, false, false});
    const char* name_of_script = script_name_of(script);
    while (!stack.empty()) {
        Frame& f = stack.back();
        // The body is finished; dropping its frame resumes the enclosing one, whose `next` already
        // points behind the closer.
        if (f.next >= f.end) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = f.next++;
        const int type = static_cast<int>(actions[i]->type);
        const std::uint32_t line = lines[i];
        // This walk can be called without action() having checked the types, so the name table is
        // read after a range test.
        const char* name = type < SCRIPT_ACTION_TYPES ? Script_action_names[type].name : "";
        if (is_opener(type, t)) {
            const int closer = closer_of(type, t);
            const char* closer_name = Script_action_names[closer].name;
            // The second test catches a closer that lies outside the enclosing body, which means
            // that two blocks cross.
            if (match[i] == SIZE_MAX || match[i] >= f.end)
                return error(format("Script \"%s\":\n\nThe %s action on line %u is missing an %s action.", name_of_script,
                                    name, line, closer_name),
                             e_at(line, format("The %s action is missing an %s action.", name, closer_name)), line);
            // The flags of outer blocks are copied, so a Continue in an If within a While is still
            // seen as inside the loop. The seen flags start fresh, which gives a nested Switch its
            // own Default.
            Frame body{i + 1, match[i], f.in_if, f.in_while, f.in_switch, false, false};
            if (closer == t.end_if) body.in_if = true;
            else if (closer == t.end_while) body.in_while = true;
            else body.in_switch = true;
            // Moves the outer frame past the closer and must be done before the push, which may
            // move the frames in memory and leave `f` dangling. Since matched closers are skipped
            // this way, one that the walk does reach has no opener.
            f.next = match[i] + 1;
            stack.push_back(body);  // f is not used after this
            continue;
        }
        if (type == t.else_) {
            // A second Else in the same body is refused with the same message as an Else outside
            // an If.
            if (!f.in_if || f.else_seen)
                return error(format("Script \"%s\":\n\nThe %s action on line %u is not valid.", name_of_script, name, line),
                             e_at(line, format("The %s action is not valid.", name)), line);
            f.else_seen = true;
        } else if (type == t.case_ || type == t.default_) {
            if (!f.in_switch)
                return error(format("Script \"%s\":\n\nThe %s action on line %u cannot be outside of a Switch action block.",
                                    name_of_script, name, line),
                             e_at(line, format("The %s action cannot be outside of a Switch action block.", name)), line);
            if (type == t.default_) {
                if (f.default_seen)
                    return error(format("Script \"%s\":\n\nToo many Default actions for the Switch action, on line %u. "
                                        "There can only be one.",
                                        name_of_script, line),
                                 e_at(line, "Too many Default actions for the Switch action. There can only be one."), line);
                f.default_seen = true;
            }
        } else if (type == t.continue_) {
            if (!f.in_while)
                return error(format("Script \"%s\":\n\nThe %s action on line %u is not inside a While loop.", name_of_script,
                                    name, line),
                             e_at(line, format("The %s action is not inside a While loop.", name)), line);
        } else if (type == t.brk) {
            // A Switch alone is enough here, while Continue above needs a While.
            if (!f.in_while && !f.in_switch)
                return error(format("Script \"%s\":\n\nThe %s action on line %u is not inside a While loop or a Switch block.",
                                    name_of_script, name, line),
                             e_at(line, format("The %s action is not inside a While loop or a Switch block.", name)), line);
        } else if (type == t.end_if || type == t.end_while || type == t.end_switch) {
            // Names the plain form of the opener, although If and While each have a negated form
            // that the same closer ends.
            const char* opener = type == t.end_if ? "If" : type == t.end_while ? "While" : "Switch";
            return error(format("Script \"%s\":\n\nThe %s action on line %u does not have a matching %s action.",
                                name_of_script, name, line, opener),
                         e_at(line, format("The %s action does not have a matching %s action.", name, opener)), line);
        }
    }
    return true;
}

// The line of each top-level action in the text writer's layout: one line
// per action, and one more per named argument of a Call.
std::vector<std::uint32_t> action_lines(const std::vector<const ScriptAction*>& actions, std::uint32_t first) {
    std::vector<std::uint32_t> lines;
    lines.reserve(actions.size());
    std::uint32_t line = first;
    for (const ScriptAction* a : actions) {
        lines.push_back(line);
        ++line;
        for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next)
            if (!arg->positional) ++line;
    }
    return lines;
}

// Copies the linked list from `from` up to but not including `end` into a vector, since the block
// check needs actions by index. A null `end` takes the rest of the list. The script keeps
// ownership of the actions.
std::vector<const ScriptAction*> action_vector(const ScriptAction* from, const ScriptAction* end) {
    std::vector<const ScriptAction*> out;
    for (const ScriptAction* a = from; a && a != end; a = a->next) out.push_back(a);
    return out;
}

}  // namespace

int Script_platform_message_box(void*, const std::u16string& text, const std::u16string& caption) {
    // Any caption other than "Warning" gets the error icon.
    const UINT icon = caption == u"Warning" ? MB_ICONWARNING : MB_ICONERROR;
    return ShowPlatformMessageBox(text, caption, MB_OK | icon);
}

bool Script_host_profile_in_store(const std::string& name) {
    const int count = LoadHostProfiles();
    // The comparison is exact, case included, and uses the display name converted to UTF-8, the
    // form in which the script holds its profile names.
    for (int i = 0; i < count; ++i)
        if (to_utf8(GetHostProfileDisplayName(i)) == name) return true;
    return false;
}

// The checks reach the message box and the profile lookup through this table, so both can be
// replaced without a change to the checks.
ScriptEditorHooks& Script_editor_hooks() { return Seam_table<ScriptEditorHooks>(); }

// Puts the hooks back to their defaults and clears the build context, so that a file name from an
// earlier build does not appear in later messages.
void Reset_script_validation() {
    Script_editor_hooks() = {};
    build_context = ScriptBuildContext{};
}

void Set_validation_build_context(const ScriptRecord* script, std::u16string_view path) {
    // Cleared before the null test, so a call without a script also removes the context of the
    // previous build.
    build_context = ScriptBuildContext{};
    if (!script) return;
    // Either kind of slash ends the folder part: "/tmp/login.qvk" gives "login.qvk", and a path
    // without one is used whole.
    const std::size_t cut = path.find_last_of(u"\\/");
    build_context.file_name = to_utf8(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
    // Counts the declaration lines in the way the text writer lays them out. The variable lists
    // are counted whole, parameter variables included, so the separate parameter list is not
    // added.
    std::uint32_t count = 0;
    for (const ScriptVariable* v = script->string_variables; v; v = v->next) ++count;
    for (const ScriptVariable* v = script->number_variables; v; v = v->next) ++count;
    for (const ScriptVariable* v = script->boolean_variables; v; v = v->next) ++count;
    for (const ScriptHostProfile* p = script->host_profiles; p; p = p->next) ++count;
    // Each activation takes one line, under the same conditions as in the writer; On_Input needs
    // both of its variables. A declaration added to one side must be added to the other, or the
    // reported lines shift.
    count += script->from_menu ? 1 : 0;
    count += script->connection ? 1 : 0;
    count += script->screen_update ? 1 : 0;
    count += script->from_other_script ? 1 : 0;
    count += script->on_key_key ? 1 : 0;
    count += (script->on_input_string && script->on_input_number) ? 1 : 0;
    build_context.first_action_line = 2 + count;
}

const ScriptBuildContext& Validation_build_context() { return build_context; }

int Report_build_message(const std::u16string& caption, std::u16string text, ScriptMessageTarget& target) {
    // Without a buffer the message goes to the box hook and its answer is returned; with one there
    // is nobody to ask, and the result is IDOK.
    if (!target.buffer) return Script_editor_hooks().Message_box(target.owner, text, caption);
    // Turns the first blank-line break of a box text into a space, so that heading and finding
    // stay on one line of the build output.
    const std::size_t pair = text.find(u"\n\n");
    if (pair != std::u16string::npos) text.replace(pair, 2, u" ");
    std::u16string& out = *target.buffer;
    // Text that does not fit is cut: with a capacity of 100 and 90 units used, 10 more are taken.
    // The test also keeps the subtraction from wrapping when the buffer is already over its
    // capacity.
    if (out.size() < target.capacity) out.append(text, 0, target.capacity - out.size());
    return IDOK;
}

int Report_build_warning(const std::u16string& text, ScriptMessageTarget& target) {
    return Report_build_message(u"Warning", text, target);
}

bool Validate_variable(const ScriptVariable* variable, const ScriptRecord* script, std::uint32_t expected_kind,
                       ScriptMessageTarget& target) {
    Checker c{script, target};
    return c.variable(variable, expected_kind);
}

bool Validate_script_value(const ScriptValue* value, const ScriptRecord* script, std::uint32_t allowed_mask,
                           const std::string& label, ScriptMessageTarget& target) {
    Checker c{script, target};
    // Depth 0 starts the count at this value, so the nesting limit applies to what lies below it
    // and not to where it sits in a script.
    return c.value(value, allowed_mask, label, 0);
}

bool Validate_script_action(const ScriptAction* action, const ScriptRecord* script, bool top_level,
                            const std::string& label, ScriptMessageTarget& target) {
    Checker c{script, target};
    return c.action(action, top_level, label, 0);
}

bool Validate_script_blocks(const ScriptRecord* script, const ScriptAction* start, const ScriptAction* end,
                            std::uint32_t start_line, bool in_if, bool in_while, bool in_switch,
                            ScriptMessageTarget& target) {
    // Without a script there are no blocks to be wrong, so this passes, while Validate_script
    // reports a null script as an error.
    if (!script) return true;
    // `start` itself is not checked; the range begins with the action after it and `start_line` is
    // that action's line. A null `start` means the whole script, and then the line comes from the
    // build context instead of the argument.
    const ScriptAction* first = start ? start->next : script->actions;
    if (!start) start_line = build_context.first_action_line;
    const std::vector<const ScriptAction*> actions = action_vector(first, end);
    Checker c{script, target};
    return c.blocks(actions, 0, actions.size(), action_lines(actions, start_line), in_if, in_while, in_switch);
}

// The order of the steps matters: the label and Goto checks read values that the action checks
// have proved to be constant text, and the block check comes last. A warning does not change the
// result, so true can come with warnings in the target.
bool Validate_script(const ScriptRecord* script, ScriptMessageTarget& target) {
    Checker c{script, target};
    if (!script) return c.error(c.s("ValidateScript internal error!"), c.e("ValidateScript internal error."));
    const std::size_t length = strnlen(script->name, SCRIPT_NAME_SIZE);
    if (length == 0) return c.error(c.s("The name cannot be empty."), c.e("The script name cannot be empty."));
    if (length >= SCRIPT_NAME_SIZE) return c.error(c.s("The name is too long."), c.e("The script name is too long."));
    for (const ScriptHostProfile* p = script->host_profiles; p; p = p->next) {
        // A missing profile is no reason to fail: the loop reports each one and goes on.
        if (Script_editor_hooks().Host_profile_exists(p->name)) continue;
        c.warning(SCRIPT_WARNING_NO_SUCH_PROFILE, c.s(format("The host profile \"%s\" does not exist.", p->name)),
                  c.w(SCRIPT_WARNING_NO_SUCH_PROFILE, format("The host profile \"%s\" does not exist.", p->name)), u"Error");
    }
    for (const ScriptVariable* v = script->string_variables; v; v = v->next)
        if (!Validate_variable(v, script, SCRIPT_KIND_STRING_VARIABLE, target)) return false;
    for (const ScriptVariable* v = script->number_variables; v; v = v->next)
        if (!Validate_variable(v, script, SCRIPT_KIND_NUMBER_VARIABLE, target)) return false;
    for (const ScriptVariable* v = script->boolean_variables; v; v = v->next)
        if (!Validate_variable(v, script, SCRIPT_KIND_BOOLEAN_VARIABLE, target)) return false;
    // 0 stands for no modifier; 16, 17 and 18 are the ones the text writer spells as Shift, Ctrl
    // and Alt.
    const std::uint8_t m = script->on_key_modifier;
    if (m != 0 && m != 16 && m != 17 && m != 18)
        return c.error(c.s("The key combination modifier is not valid."), c.e("The key combination modifier is not valid."));
    // Applies when both variables are set, which is also when the text writer emits the On_Input
    // line. The first must be of the string kind and the second of the number kind.
    if (script->on_input_string && script->on_input_number) {
        if (!c.variable(script->on_input_string, SCRIPT_KIND_STRING_VARIABLE)) return false;
        if (!c.variable(script->on_input_number, SCRIPT_KIND_NUMBER_VARIABLE)) return false;
    }
    const std::vector<const ScriptAction*> actions = action_vector(script->actions, nullptr);
    // Actions are labelled from 1 in list order, and that number is the first part of each label
    // below them.
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (!c.action(actions[i], true, format("%zu", i + 1), 0)) return false;
    const std::vector<std::uint32_t> lines = action_lines(actions, build_context.first_action_line);
    const ActionTypes& t = types();
    // Labels: the first label whose text another label repeats.
    std::unordered_map<std::string, std::vector<std::size_t>> labels;
    // Positions are added in ascending order, so entry 0 of a group is the first label with that
    // text and entry 1 its first repeat.
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (static_cast<int>(actions[i]->type) == t.label) labels[actions[i]->values[0].text].push_back(i);
    // Walks the actions and not the map, whose order is not defined, so the same script gives the
    // same message each time. With labels A, B, B, A at actions 2, 3, 5 and 9 it reports 2 and 9,
    // since A is the first label that has a repeat.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (static_cast<int>(actions[i]->type) != t.label) continue;
        const std::vector<std::size_t>& same = labels[actions[i]->values[0].text];
        if (same.size() < 2) continue;
        const std::size_t j = same[1];
        const char* text = actions[i]->values[0].text.c_str();
        // The build line names both places, so it is formatted here and not by e_at, which takes
        // one line. The target gets the line of the first label.
        return c.error(format("Script \"%s\"; Action %zu and Action %zu:\n\nBoth Goto Labels have the same value (\"%s\").",
                              script->name, i + 1, j + 1, text),
                       format("%s(%u), (%u) : error QV%u: Both Goto Labels have the same value (\"%s\").",
                              build_context.file_name.c_str(), lines[i], lines[j], SCRIPT_VALIDATION_ERROR, text),
                       lines[i]);
    }
    // All labels are in the map by now, so a Goto may lead forward as well as back. The text must
    // match exactly, case included.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (static_cast<int>(actions[i]->type) != t.go_to) continue;
        const std::string& text = actions[i]->values[0].text;
        if (labels.count(text)) continue;
        // The build line shows no line number, but the target's last_line does receive the line of
        // the Goto.
        return c.error(format("Script \"%s\"; Action %zu:\n\nGoto action Label \"%s\" not specified.", script->name, i + 1,
                              text.c_str()),
                       c.e(format("Goto action Label \"%s\" not specified.", text.c_str())), lines[i]);
    }
    // Null bounds and false flags check the whole list as a body with no block around it.
    return Validate_script_blocks(script, nullptr, nullptr, build_context.first_action_line, false, false, false,
                                  target);
}

bool Validate_script_interactive(const ScriptRecord* script, void* owner) {
    // Fills in the owner and no buffer, so the findings appear as message boxes.
    ScriptMessageTarget target;
    target.owner = owner;
    return Validate_script(script, target);
}

// Separate from Validate_script and without a result: a Call to a script that is not in the store
// is a warning, and the walk goes on to report the others.
void Check_script_calls(const ScriptRecord* script, ScriptMessageTarget& target) {
    if (!script) return;
    Checker c{script, target};
    const int call = types().call;
    int number = 0;
    for (const ScriptAction* a = script->actions; a; a = a->next) {
        // Counts all actions of the list and not just the Calls, so that the number agrees with
        // the action labels of Validate_script.
        ++number;
        // Tests the value's type itself because this function can run on a script that has not
        // been validated.
        if (static_cast<int>(a->type) != call || a->values[0].type != SCRIPT_VALUE_CONSTANT_STRING) continue;
        const std::string& name = a->values[0].text;
        // A script that calls itself is accepted without a search, so it need not be in the store
        // yet.
        if (name == script->name) continue;
        bool found = false;
        for (const ScriptRecord* s = Script_store().script_list; s && !found; s = s->next) found = name == s->name;
        if (found) continue;
        c.warning(SCRIPT_WARNING_NO_SUCH_SCRIPT,
                  format("Action %d:\n\nCall to non-existing script \"%s\".", number, name.c_str()),
                  c.w(SCRIPT_WARNING_NO_SUCH_SCRIPT,
                      format("Action %d: Call to non-existing script \"%s\".", number, name.c_str())));
    }
}
