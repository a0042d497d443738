/*
 * Builds one random script from a seed, in an order the later steps depend on: variables first,
 * then labels, then the actions that refer to both. Top-level actions are appended by emit, which
 * writes whole blocks for structured types and passes the others to simple. Argument values come
 * from value and nested, which call each other through fill_values and carry the number of open
 * argument lists to bound the recursion. The pointers kept in vars_ belong to the script and are
 * not cleared, so a generator is good for one call of Generate.
 */
#pragma once
// A seeded generator of valid scripts for round trips: every action type
// with values that fit its argument types, nests of argument lists up to the
// compiler's limit, constant texts of up to 4,299 bytes of every byte but 0,
// labels holding quotes and backslashes, and Calls with positional and named
// arguments. What it makes is in the form the compiler makes: Calls carry
// their positional values in the argument list, a key constant names its
// key table by the compiler's index, parameter variables head their lists.

#include "platform/text_kit.h"
#include "script/script_action_table.h"
#include "script/script_key_names.h"
#include "script/script_model.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <random>
#include <string>
#include <vector>

namespace script_editor_test {

class ScriptGenerator {
public:
    explicit ScriptGenerator(std::uint32_t seed) : rng_(seed) {}

    ScriptRecord* Generate() {
        s_ = New_script();
        const std::string name = "Generated " + std::to_string(pick(100000));
        Set_script_name(s_->name, name.data(), name.size());
        // The count is drawn once in the initialiser; a pick in the condition would draw again on
        // each pass.
        for (int i = 0, n = pick(3); i < n; ++i) {
            auto* p = new ScriptHostProfile();
            const std::string host = "Host " + std::to_string(i);
            Set_script_name(p->name, host.data(), host.size());
            append(&s_->host_profiles, p);
        }
        // Parameters first: their variables head the lists, as the
        // compiler makes them.
        for (int i = 0, n = pick(5); i < n; ++i) {
            const int kind = 1 + pick(3);
            auto* p = new ScriptParameter();
            // Kinds 1, 2 and 3 are string, number and boolean, as in add_variable.
            p->type_character = kind == 1 ? '!' : kind == 2 ? '"' : '$';
            p->variable_kind = static_cast<std::uint32_t>(kind);
            const std::string pname = "p" + std::to_string(i);
            Set_script_name(p->name, pname.data(), pname.size());
            append(&s_->parameters, p);
            add_variable(kind, pname, false, true);
            s_->from_other_script = 1;
        }
        // At least one variable of each kind is made whatever the parameters were. variable_of and
        // the input variables below index these lists without checking for an empty one.
        for (int kind = 1; kind <= 3; ++kind)
            for (int i = 0, n = 1 + pick(3); i < n; ++i)
                add_variable(kind, std::string(kind == 1 ? "s" : kind == 2 ? "n" : "b") + std::to_string(i), chance(30), false);
        s_->from_menu = chance(50);
        s_->connection = chance(30);
        s_->screen_update = chance(30);
        if (chance(30)) s_->from_other_script = 1;
        if (chance(50)) {
            // Gives 1 to 65535: it fits the 16-bit field and is never 0, which would read as no
            // key.
            s_->on_key_key = static_cast<std::uint16_t>(1 + pick(0xFFFF));
            const std::uint8_t modifiers[] = {0, 16, 17, 18};
            s_->on_key_modifier = modifiers[pick(4)];
        }
        if (chance(50)) {
            s_->on_input_string = vars_[0][static_cast<std::size_t>(pick(static_cast<int>(vars_[0].size())))];
            s_->on_input_number = vars_[1][static_cast<std::size_t>(pick(static_cast<int>(vars_[1].size())))];
        }
        for (int i = 0, n = 1 + pick(3); i < n; ++i) labels_.push_back(label_text(i));
        // Each type number is emitted once, in random order. How std::shuffle uses the generator
        // is left to the library, so a seed repeats its script only with the same standard
        // library.
        std::vector<int> order;
        for (int t = 0; t < SCRIPT_ACTION_TYPES; ++t) order.push_back(t);
        std::shuffle(order.begin(), order.end(), rng_);
        for (int t : order) emit(t);
        deep_chain();
        // The last action is of type 4, wherever the shuffle put the earlier one.
        emit(4);
        // Ownership passes to the caller; the generator keeps no pointer to the script itself.
        ScriptRecord* out = s_;
        s_ = nullptr;
        return out;
    }

private:
    std::mt19937 rng_;
    ScriptRecord* s_ = nullptr;
    // Borrowed pointers to the script's variables, indexed by kind minus 1.
    std::vector<ScriptVariable*> vars_[3];
    std::vector<std::string> labels_;
    // How many more long texts may be made. simple sets it to 4 for each action, which keeps
    // deeply nested values from making a script huge.
    int long_budget_ = 0;

    // From 0 to n - 1. For n of 1 or less it gives 0 without drawing a number.
    int pick(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    // Walks the links rather than the nodes, so an empty list needs no special case. The node's
    // own next must be null.
    template <typename Node>
    static void append(Node** head, Node* node) {
        while (*head) head = &(*head)->next;
        *head = node;
    }

    void add_variable(int kind, const std::string& name, bool persistent, bool parameter) {
        auto* v = new ScriptVariable();
        v->kind = static_cast<std::uint32_t>(kind);
        Set_script_name(v->name, name.data(), name.size());
        v->persistent = persistent ? 1 : 0;
        v->parameter = parameter ? 1 : 0;
        append(kind == 1 ? &s_->string_variables : kind == 2 ? &s_->number_variables : &s_->boolean_variables, v);
        vars_[kind - 1].push_back(v);
    }

    // Turns a type bit into a list index: 1, 2 and 4 become 0, 1 and 2.
    ScriptVariable* variable_of(std::uint32_t bit) {
        const int k = bit == 1 ? 0 : bit == 2 ? 1 : 2;
        return vars_[k][static_cast<std::size_t>(pick(static_cast<int>(vars_[k].size())))];
    }

    std::string label_text(int i) {
        static const char chars[] = "abcXYZ019\"\\/_-+*:";
        // The index keeps labels distinct whatever follows: with at most three of them, the second
        // character is 0, 1 or 2.
        std::string t = "L" + std::to_string(i);
        // sizeof counts the closing zero of the array, which must not get into a label.
        for (int k = 0, n = 1 + pick(6); k < n; ++k) t.push_back(chars[pick(static_cast<int>(sizeof chars) - 1)]);
        return t;
    }

    std::string comment_text() {
        static const char* const pieces[] = {"a", "Z", "9", " ", "\t", "\"", "\\", "(", ")", ",", "=", ";", "\xC3\xA9",
                                             "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "//", "<---"};
        // The fixed letters at both ends keep the text from being empty or from starting or ending
        // with a blank, quote or slash. Multi-byte characters are added whole, so it stays valid
        // UTF-8, unlike string_text.
        std::string t = "c";
        for (int k = 0, n = pick(20); k < n; ++k) t += pieces[pick(static_cast<int>(std::size(pieces)))];
        return t + "x";
    }

    std::string string_text() {
        std::string t;
        int length = pick(24);
        // Normally 0 to 23 bytes. One text in ten is long while the budget lasts, and half of
        // those have exactly the greatest length, 4299, so the limit itself is hit often.
        if (long_budget_ > 0 && chance(10)) {
            --long_budget_;
            length = chance(50) ? 4299 : 1 + pick(4299);
        }
        for (int i = 0; i < length; ++i) t.push_back(static_cast<char>(1 + pick(255)));
        return t;
    }

    void constant(ScriptValue& v, std::uint32_t bit) {
        if (bit == SCRIPT_DATA_STRING) {
            v.type = SCRIPT_VALUE_CONSTANT_STRING;
            v.text = string_text();
        } else if (bit == SCRIPT_DATA_NUMBER) {
            v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
            v.number = static_cast<std::int32_t>(rng_());
            // The full 32-bit range is kept half the time; otherwise the remainder leaves -999 to
            // 999.
            if (chance(50)) v.number %= 1000;
            v.number_flag = chance(30);
        } else {
            v.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
            v.boolean = chance(50);
        }
    }

    // A type whose result is `bit`, that may be a nested value.
    int nested_type(std::uint32_t bit, bool with_arguments) {
        // The action table must hold a type for each result bit both with and without arguments,
        // because the choice below takes for granted that something fits.
        std::vector<int> fits;
        for (int t = 0; t < SCRIPT_ACTION_TYPES; ++t) {
            if ((Script_action_result_type(static_cast<std::uint32_t>(t)) & 0x0F) != bit) continue;
            if (t == 35 || t == 65 || t == 99) continue;  // a Set is only its value in text
            const int count = Get_action_signature(static_cast<std::uint32_t>(t), nullptr, nullptr, nullptr);
            if ((count > 0) == with_arguments) fits.push_back(t);
        }
        return fits[static_cast<std::size_t>(pick(static_cast<int>(fits.size())))];
    }

    ScriptAction* nested(std::uint32_t bit, int lists, bool with_arguments) {
        ScriptAction* a = New_script_action();
        a->type = static_cast<std::uint32_t>(nested_type(bit, with_arguments));
        if (chance(20)) a->assigned = variable_of(bit);
        // Only an action with arguments opens another list. One without has nothing to fill, which
        // ends the recursion.
        fill_values(a, lists + (with_arguments ? 1 : 0));
        return a;
    }

    // A value for an argument of type `mask` inside `lists` open lists.
    void value(ScriptValue& v, std::uint32_t mask, int lists) {
        // The low bits of a mask name the data types, the high ones the permitted forms: 0x10
        // constant, 0x20 variable, 0x40 action, all four for any form. So 0x33 is a string or
        // number, given as a constant or variable but not as an action.
        const bool any = (mask & 0xF0) == 0xF0;
        const bool constants = any || (mask & 0x10);
        const bool variables = any || (mask & 0x20);
        const bool actions = any || (mask & 0x40);
        std::vector<std::uint32_t> bits;
        for (std::uint32_t b : {1u, 2u, 4u})
            if (mask & b) bits.push_back(b);
        const std::uint32_t bit = bits[static_cast<std::size_t>(pick(static_cast<int>(bits.size())))];
        // With every form allowed, 0 to 24 gives an action, 25 to 54 a variable and the rest a
        // constant. Where actions are barred, as with 0x33, 0 to 54 gives a variable.
        const int roll = pick(100);
        if (actions && roll < 25) {
            // At 30 open lists only actions without arguments are chosen. Top-level values start
            // at 1, so a value in list 29 may open list 30 and nothing deeper.
            const bool with_arguments = lists < 30 && chance(60);
            v.action = nested(bit, lists, with_arguments);
            v.type = 0x40 | bit;
        } else if (variables && (roll < 55 || !constants)) {
            ScriptVariable* var = variable_of(bit);
            v.type = 0x20 | bit;
            v.variable = var;
        } else {
            constant(v, bit);
        }
    }

    void fill_values(ScriptAction* a, int lists) {
        std::uint32_t masks[5] = {};
        const int count = Get_action_signature(a->type, nullptr, masks, nullptr);
        for (int i = 0; i < count; ++i) value(a->values[i], masks[i], lists);
        // Keypress_Key: a constant from 0x10000 on is a key by terminal and
        // name; below that it is a key code.
        if (a->type == 20 && (chance(50) || (a->values[0].type == SCRIPT_VALUE_CONSTANT_NUMBER &&
                                             a->values[0].number >= 0x10000)))
            key_constant(a->values[0]);
    }

    // A key by terminal and name, as the compiler makes it.
    void key_constant(ScriptValue& v) {
        // fill_values has already put a value here, possibly a nested action, which must go before
        // the slot is reused.
        Clear_script_value(&v);
        static const std::uint32_t indexes[] = {7, 17, 18, 20, 21, 26};
        const std::uint32_t index = indexes[pick(6)];
        const ScriptKeyName* table = Script_key_name_tables[index];
        // A row with key_id 0 ends the table and is not counted.
        int rows = 0;
        while (table[rows].key_id) ++rows;
        const ScriptKeyName& row = table[pick(rows)];
        // The compiler takes the first row of a name, ignoring case.
        std::uint32_t id = row.key_id;
        for (const ScriptKeyName* r = table; r->key_id; ++r)
            if (Equal_no_case(r->name, row.name)) {
                id = r->key_id;
                break;
            }
        v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
        // The table index fills the top byte: index 7 with id 5 would be 0x07000005. Even the
        // smallest index puts the number above 0x10000, so it is read as a key by terminal and
        // name.
        v.number = static_cast<std::int32_t>((index << 24) | id);
        v.number_flag = 1;
    }

    ScriptAction* add(std::uint32_t type) {
        ScriptAction* a = New_script_action();
        a->type = type;
        append(&s_->actions, a);
        return a;
    }

    void simple(int type) {
        long_budget_ = 4;
        ScriptAction* a = add(static_cast<std::uint32_t>(type));
        const std::uint32_t result = Script_action_result_type(a->type) & 0x0F;
        switch (type) {
        case 1:
            a->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
            a->values[0].text = comment_text();
            return;
        case 2:
            a->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
            a->values[0].text = labels_[static_cast<std::size_t>(pick(static_cast<int>(labels_.size())))];
            return;
        case 4:
            // Half the time the action stays without a value, since both forms are valid.
            if (chance(50)) value(a->values[0], 0xFF, 1);
            return;
        case 30:
            call(a);
            return;
        case 35:
        case 65:
        case 99: {
            a->assigned = variable_of(result);
            value(a->values[0], 0xF0 | result, 1);
            // Its text is "x = value": a nested action there names its own
            // variable, else the line reads as that action.
            if (a->values[0].action) a->values[0].action->assigned = variable_of(result);
            return;
        }
        default:
            break;
        }
        if (result && chance(70)) a->assigned = variable_of(result);
        fill_values(a, 1);
    }

    void call(ScriptAction* a) {
        a->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
        a->values[0].text = "Sub" + string_text();
        // "Sub" in front of a 4299-byte text would make 4302, so the sum is cut back to 4299.
        a->values[0].text.resize(std::min<std::size_t>(a->values[0].text.size(), 4299));
        if (chance(30)) a->assigned = variable_of(1u << pick(3));
        for (int i = 0, n = pick(5); i < n; ++i) {
            ScriptArgument* arg = New_script_argument();
            arg->positional = 1;
            value(arg->value, 0xF7, 1);
            // A positional variable is always exchanged; for named ones below it is left to
            // chance.
            arg->exchange = (arg->value.type & 0xF0) == 0x20;
            append(&a->arguments, arg);
        }
        // Among the named arguments a variable is exchanged at most once, so two of them never
        // write back to the same one.
        std::vector<ScriptVariable*> exchanged;
        for (int i = 0, n = pick(4); i < n; ++i) {
            ScriptArgument* arg = New_script_argument();
            const std::string name = "arg" + std::to_string(i);
            Set_script_name(arg->name, name.data(), name.size());
            value(arg->value, 0xF7, 1);
            // nested may have given this action a variable; as the value of a named argument it
            // must not have one.
            if ((arg->value.type & 0xF0) == 0x40 && arg->value.action) arg->value.action->assigned = nullptr;
            if ((arg->value.type & 0xF0) == 0x20 && chance(50) &&
                std::find(exchanged.begin(), exchanged.end(), arg->value.variable) == exchanged.end()) {
                arg->exchange = 1;
                exchanged.push_back(arg->value.variable);
            }
            append(&a->arguments, arg);
        }
    }

    // Types that are labels, refer to labels or form blocks. body leaves them out, so blocks do
    // not nest and no label is defined twice.
    bool is_structure(int type) const {
        return (type >= 2 && type <= 3) || (type >= 9 && type <= 17) || (type >= 176 && type <= 179);
    }

    void body() {
        for (int i = 0, n = pick(3); i < n; ++i) {
            int t;
            do t = pick(SCRIPT_ACTION_TYPES);
            while (is_structure(t));
            simple(t);
        }
    }

    void emit(int type) {
        // All labels are defined here in one place, once each, so any label that a type 2 action
        // names exists somewhere in the script.
        if (type == 3) {
            for (const std::string& l : labels_) {
                ScriptAction* a = add(3);
                a->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
                a->values[0].text = l;
            }
            return;
        }
        // The condition is a boolean in any form. The part opened by 11 is optional, the closing
        // 12 is not.
        if (type == 9 || type == 10) {
            value(add(static_cast<std::uint32_t>(type))->values[0], 0xF4, 1);
            body();
            if (chance(50)) {
                add(11);
                body();
            }
            add(12);
            return;
        }
        if (type == 13 || type == 14) {
            value(add(static_cast<std::uint32_t>(type))->values[0], 0xF4, 1);
            body();
            // 16 or 17 is placed between two bodies, so it always has an enclosing 13 or 14.
            add(chance(50) ? 16 : 17);
            body();
            add(15);
            return;
        }
        // One to three branches, each ended by 17, then perhaps a 178 branch, then the closing
        // 179.
        if (type == 176) {
            value(add(176)->values[0], 0x33, 1);
            for (int i = 0, n = 1 + pick(3); i < n; ++i) {
                value(add(177)->values[0], 0x33, 1);
                body();
                add(17);
            }
            if (chance(50)) {
                add(178);
                body();
            }
            add(179);
            return;
        }
        // The remaining structure types would be invalid alone. Type 2 counts as structure only
        // for body and is made by simple here.
        if (type != 2 && is_structure(type)) return;  // inside the blocks above
        simple(type);
    }

    // Delay( Number_Plus( Number_Plus( ... ) ) ): thirty argument lists.
    void deep_chain() {
        ScriptAction* delay = add(27);
        // slot is the value still to be filled. Each pass puts an addition there and moves on to
        // its first argument, while the second gets a constant. Type 27 opens the first list and
        // the 29 passes open the others, a depth that random nesting would seldom reach.
        ScriptValue* slot = &delay->values[0];
        for (int lists = 1; lists < 30; ++lists) {
            ScriptAction* plus = New_script_action();
            plus->type = 100;
            slot->type = SCRIPT_VALUE_NUMBER_ACTION;
            slot->action = plus;
            constant(plus->values[1], SCRIPT_DATA_NUMBER);
            slot = &plus->values[0];
        }
        // The innermost slot gets a plain number, which closes the chain.
        constant(*slot, SCRIPT_DATA_NUMBER);
    }
};

}  // namespace script_editor_test
